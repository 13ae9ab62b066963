// Small seed modules for the fuzzer: a few patterns of four to eight
// channels with random notes, instruments, volumes and effect commands, and
// short samples with and without loops (16-bit ones in S3M and XM, XM
// instruments with envelopes). A real module takes milliseconds to convert
// and upload; these take a fraction of that, so the fuzzer spends its time
// mutating structure rather than packing rows. The same files on every run.
//
//   make_seeds DIR   writes DIR/mod/, DIR/s3m/ and DIR/xm/
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kSeedsPerFormat = 12;

// One generator feeds all the choices of a format's seeds, so adding, dropping or moving a draw
// changes every byte drawn after it, in later files too. Below needs n above 0, since n is the
// divisor.
struct Maker {
  std::mt19937 random;
  int Below(int n) { return int(random() % uint32_t(n)); }
  bool Chance(int percent) { return Below(100) < percent; }
};

// Appends exactly width bytes whatever the text's length: shorter text is filled up with zeros,
// longer text is cut, and no terminator is added. The fixed field offsets of all three formats
// depend on this.
void Put(Bytes& b, const std::string& text, size_t width) {
  for (size_t i = 0; i < width; ++i) b.push_back(i < text.size() ? uint8_t(text[i]) : 0);
}
void Le16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Le32(Bytes& b, uint32_t v) {
  Le16(b, v & 0xFFFF);
  Le16(b, v >> 16);
}
// MOD keeps its 16-bit words high byte first, unlike S3M and XM.
void Be16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
// Overwrites two bytes that must already exist; MakeS3m uses it to fill in pointers once the
// position of a block is known.
void SetLe16(Bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

Bytes Wave(Maker& m, size_t bytes) {
  Bytes data(bytes);
  for (auto& v : data) v = uint8_t(m.Below(256));
  return data;
}

// ---- MOD: 31 samples, "M.K." or "8CHN", 64 rows of 4-byte cells.

Bytes MakeMod(Maker& m) {
  const int channels = m.Chance(70) ? 4 : 8, patterns = 1 + m.Below(3), samples = 1 + m.Below(3);
  Bytes b;
  Put(b, "seed mod", 20);
  std::vector<uint32_t> words;
  for (int s = 0; s < 31; ++s) {
    // Lengths count 16-bit words, 16 to 215. The unused slots still get their 30-byte header, with
    // length 0, because the format has room for exactly 31.
    const uint32_t length = s < samples ? uint32_t(16 + m.Below(200)) : 0;
    words.push_back(length);
    Put(b, "sample", 22);
    Be16(b, length);
    b.push_back(uint8_t(m.Below(16)));  // finetune
    b.push_back(uint8_t(m.Below(65)));
    const bool loop = length > 0 && m.Chance(50);
    // Start and length are in words too, and the loop ends within the sample: length 100 gives
    // start 25 and length 50, so it ends at 75. A loop length of 1 is the format's way to say that
    // there is none.
    Be16(b, loop ? length / 4 : 0);
    Be16(b, loop ? length / 2 : 1);
  }
  b.push_back(uint8_t(patterns + m.Below(2)));
  b.push_back(127);
  // Every entry names a stored pattern, as Below(patterns) stays under the count.
  for (int i = 0; i < 128; ++i) b.push_back(uint8_t(i < patterns + 1 ? m.Below(patterns) : 0));
  // The tag has to land at offset 1080, where loaders look for it: 20 for the title, 31 × 30 for
  // the samples, 2 single bytes and 128 orders.
  Put(b, channels == 4 ? "M.K." : "8CHN", 4);
  // The draw below uses the literal 15, which must stay equal to the number of entries here.
  static const uint16_t kPeriods[] = {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 214, 113};
  for (int c = 0; c < patterns * 64 * channels; ++c) {
    const bool note = m.Chance(40);
    const uint16_t period = note ? kPeriods[m.Below(15)] : 0;
    const uint8_t instrument = note ? uint8_t(1 + m.Below(samples)) : 0;
    const uint8_t command = m.Chance(40) ? uint8_t(m.Below(16)) : 0;
    const uint8_t param = command ? uint8_t(m.Below(256)) : 0;
    // The period's upper four bits share a byte with the instrument's high nibble, and the
    // instrument's low nibble shares one with the command. Period 856 (358h), instrument 2 and
    // command Ch become 03 58 2C, then the parameter.
    b.push_back(uint8_t((instrument & 0xF0) | (period >> 8)));
    b.push_back(uint8_t(period));
    b.push_back(uint8_t((instrument << 4) | command));
    b.push_back(param);
  }
  // Sample data follows the patterns in header order, two bytes per word; slots of length 0 add
  // nothing.
  for (uint32_t w : words) {
    const Bytes data = Wave(m, 2 * w);
    b.insert(b.end(), data.begin(), data.end());
  }
  return b;
}

// ---- S3M: header, orders, parapointers, instruments, packed patterns.

Bytes S3mPattern(Maker& m, int channels, int instruments) {
  Bytes body;
  for (int row = 0; row < 64; ++row) {
    for (int c = 0; c < channels; ++c) {
      // The low five bits carry the channel; 20h announces note and instrument, 40h a volume, 80h
      // a command with its parameter. The fields must follow in that order.
      uint8_t what = uint8_t(c);
      if (m.Chance(35)) what |= 0x20;
      if (m.Chance(20)) what |= 0x40;
      if (m.Chance(35)) what |= 0x80;
      // A cell without fields is left out. For channel 0 its byte would be 0, which ends the row,
      // and the rest of the row would be read as the next one.
      if (what == c) continue;
      body.push_back(what);
      if (what & 0x20) {
        // FEh is a note cut; otherwise the octave sits in the high nibble and the semitone in the
        // low one, so octave 4, semitone 9 is 49h.
        body.push_back(m.Chance(5) ? 0xFE : uint8_t(m.Below(8) << 4 | m.Below(12)));
        body.push_back(uint8_t(m.Below(instruments + 1)));
      }
      if (what & 0x40) body.push_back(uint8_t(m.Below(65)));
      if (what & 0x80) {
        body.push_back(uint8_t(1 + m.Below(26)));
        body.push_back(uint8_t(m.Below(256)));
      }
    }
    body.push_back(0);
  }
  Bytes pattern;
  // The length word counts its own two bytes, so 64 empty rows give 66.
  Le16(pattern, uint32_t(body.size() + 2));
  pattern.insert(pattern.end(), body.begin(), body.end());
  return pattern;
}

// S3M pointers count 16-byte paragraphs, so a block must start on a multiple of 16 before its
// position is divided by 16 and stored.
void Align16(Bytes& b) {
  while (b.size() % 16) b.push_back(0);
}

Bytes MakeS3m(Maker& m) {
  const int channels = 4 + m.Below(5), patterns = 1 + m.Below(3), instruments = 1 + m.Below(3);
  const int orders = patterns + 1;
  Bytes b;
  Put(b, "seed s3m", 28);
  b.push_back(0x1A);
  b.push_back(16);
  Le16(b, 0);
  Le16(b, uint32_t(orders));
  Le16(b, uint32_t(instruments));
  Le16(b, uint32_t(patterns));
  Le16(b, 0);       // flags
  Le16(b, 0x1320);  // tracker
  Le16(b, 2);       // unsigned samples
  Put(b, "SCRM", 4);
  for (uint8_t v : {uint8_t(64), uint8_t(6), uint8_t(125), uint8_t(0xB0), uint8_t(0), uint8_t(m.Chance(50) ? 0xFC : 0)})
    b.push_back(v);
  Put(b, "", 10);
  // Even channels take the left settings 0, 1, 2 and so on, odd ones the right settings from 8:
  // channels 0 to 3 get 0, 8, 1, 9. FFh marks an unused channel.
  for (int c = 0; c < 32; ++c) b.push_back(c < channels ? uint8_t(c % 2 ? 8 + c / 2 : c / 2) : 0xFF);
  for (int i = 0; i < orders; ++i) b.push_back(i + 1 < orders ? uint8_t(m.Below(patterns)) : 0xFF);
  const size_t pointers = b.size();
  // Room for one 16-bit pointer per instrument, then one per pattern. Each is filled in when its
  // block is placed.
  Put(b, "", size_t(2 * (instruments + patterns)));
  // Offset 35h is the last of the six bytes written after the tag at 2Ch. When it is FCh, a
  // 32-byte panning table must follow the pointers directly; bit 20h marks an entry as set.
  if (b[0x35] == 0xFC) {
    for (int c = 0; c < 32; ++c) b.push_back(uint8_t(0x20 | m.Below(16)));
  }
  // Holds the offset of each instrument's three-byte sample pointer, not of the length, which lies
  // three bytes further on.
  std::vector<size_t> lengthAt;
  for (int i = 0; i < instruments; ++i) {
    Align16(b);
    SetLe16(b, pointers + 2 * i, uint32_t(b.size() / 16));
    const bool sixteen = m.Chance(30), loop = m.Chance(50);
    const uint32_t length = uint32_t(16 + m.Below(300));
    b.push_back(1);
    Put(b, "", 12);
    lengthAt.push_back(b.size());
    Put(b, "", 3);  // memory segment, set below
    Le32(b, length);
    Le32(b, loop ? length / 4 : 0);
    Le32(b, loop ? length : 0);
    b.push_back(uint8_t(m.Below(65)));
    b.push_back(0);
    b.push_back(0);
    b.push_back(uint8_t((loop ? 1 : 0) | (sixteen ? 4 : 0)));
    Le32(b, uint32_t(4000 + m.Below(30000)));
    Put(b, "", 12);
    Put(b, "instrument", 28);
    Put(b, "SCRS", 4);
  }
  for (int p = 0; p < patterns; ++p) {
    Align16(b);
    SetLe16(b, pointers + 2 * (instruments + p), uint32_t(b.size() / 16));
    const Bytes pattern = S3mPattern(m, channels, instruments);
    b.insert(b.end(), pattern.begin(), pattern.end());
  }
  for (int i = 0; i < instruments; ++i) {
    Align16(b);
    const uint32_t segment = uint32_t(b.size() / 16);
    // The pointer's top byte comes first, then its low word in little-endian order: paragraph 12Ah
    // is stored as 00 2A 01.
    b[lengthAt[i]] = uint8_t(segment >> 16);
    SetLe16(b, lengthAt[i] + 1, segment & 0xFFFF);
    const size_t at = lengthAt[i] + 3;
    // Two bytes are enough, as lengths stay at or below 315. The length counts samples, so the
    // 16-bit flag, 15 bytes after it, doubles the bytes to write.
    const uint32_t length = b[at] | b[at + 1] << 8;
    const Bytes data = Wave(m, length * ((b[at + 15] & 4) ? 2 : 1));
    b.insert(b.end(), data.begin(), data.end());
  }
  return b;
}

// ---- XM: header, patterns (packed and plain notes), instruments with samples.

Bytes XmPattern(Maker& m, int channels, int rows, int instruments) {
  Bytes data;
  for (int i = 0; i < rows * channels; ++i) {
    if (m.Chance(40)) {
      data.push_back(0x80);  // empty, packed
      continue;
    }
    const uint8_t fields[5] = {uint8_t(m.Chance(5) ? 97 : 1 + m.Below(96)), uint8_t(m.Below(instruments + 1)),
                               uint8_t(m.Chance(50) ? 0x10 + m.Below(0xF0) : 0), uint8_t(m.Below(36)),
                               uint8_t(m.Below(256))};
    if (m.Chance(50)) {
      // A plain cell starts with its note, at most 97, so bit 7 is clear; that bit is how a reader
      // tells it from a packed cell's mask.
      data.insert(data.end(), fields, fields + 5);
      continue;
    }
    // Bits 0 to 4 say which of the five fields follow, in order: 83h means note and instrument
    // only. If no bit is drawn, the cell is an empty one.
    uint8_t mask = 0x80;
    for (int f = 0; f < 5; ++f) {
      if (m.Chance(60)) mask |= uint8_t(1 << f);
    }
    data.push_back(mask);
    for (int f = 0; f < 5; ++f) {
      if (mask & (1 << f)) data.push_back(fields[f]);
    }
  }
  Bytes pattern;
  // The header's 9 bytes include this length field. The data size fits its 16 bits: 64 rows of 8
  // channels at 6 bytes make 3072 at most.
  Le32(pattern, 9);
  pattern.push_back(0);
  Le16(pattern, uint32_t(rows));
  Le16(pattern, uint32_t(data.size()));
  pattern.insert(pattern.end(), data.begin(), data.end());
  return pattern;
}

// All 12 points are written however many the instrument later declares in use. Each step is at
// least 1, so positions strictly rise, to 440 at most.
void XmEnvelope(Maker& m, Bytes& b) {
  uint32_t x = 0;
  for (int p = 0; p < 12; ++p) {
    Le16(b, x);
    Le16(b, uint32_t(m.Below(65)));
    x += uint32_t(1 + m.Below(40));
  }
}

Bytes XmInstrument(Maker& m) {
  const int samples = m.Chance(10) ? 0 : 1 + m.Below(2);
  Bytes b;
  // Both sizes count from this field: 29 ends after the sample count, and 263 adds the sample
  // header size, note map, envelopes, settings and padding. A change to any of those fields must
  // change 263 as well.
  Le32(b, samples ? 263 : 29);
  Put(b, "instrument", 22);
  b.push_back(0);
  Le16(b, uint32_t(samples));
  if (samples == 0) return b;
  Le32(b, 40);
  for (int k = 0; k < 96; ++k) b.push_back(uint8_t(m.Below(samples)));
  XmEnvelope(m, b);
  XmEnvelope(m, b);
  // Order is the file layout. Point counts are 2 to 11, within the 12 stored, and each loop's
  // start (0 or 1) never passes its end (1 to 3).
  for (int v : {2 + m.Below(10), 2 + m.Below(10), m.Below(4), m.Below(2), 1 + m.Below(3), m.Below(4), m.Below(2),
                1 + m.Below(3), m.Below(8), m.Below(8), m.Below(4), m.Below(256), m.Below(16), m.Below(64)})
    b.push_back(uint8_t(v));
  Le16(b, uint32_t(m.Below(4096)));
  Put(b, "", 22);
  // Kept back because all sample headers of an instrument come before the first sample's data.
  std::vector<Bytes> data;
  for (int s = 0; s < samples; ++s) {
    const bool sixteen = m.Chance(30);
    // XM lengths and loop points are in bytes, so 16-bit samples double the count here and Wave
    // needs no further factor.
    const uint32_t length = uint32_t(16 + m.Below(300)) * (sixteen ? 2 : 1);
    const int loop = m.Below(3);
    Le32(b, length);
    Le32(b, loop ? length / 4 : 0);
    Le32(b, loop ? length / 2 : 0);
    b.push_back(uint8_t(m.Below(65)));
    b.push_back(uint8_t(m.Below(256)));
    b.push_back(uint8_t(loop | (sixteen ? 0x10 : 0)));
    b.push_back(uint8_t(m.Below(256)));
    // A signed relative note from −24 to 23, stored in two's complement: −24 becomes E8h.
    b.push_back(uint8_t(m.Below(48) - 24));
    b.push_back(0);
    Put(b, "sample", 22);
    data.push_back(Wave(m, length));
  }
  for (const Bytes& d : data) b.insert(b.end(), d.begin(), d.end());
  return b;
}

Bytes MakeXm(Maker& m) {
  const int channels = 2 * (2 + m.Below(3)), patterns = 1 + m.Below(3), instruments = 1 + m.Below(3);
  Bytes b;
  Put(b, "Extended Module: ", 17);
  Put(b, "seed xm", 20);
  b.push_back(0x1A);
  Put(b, "FastTracker v2.00", 20);
  Le16(b, 0x0104);
  // Counted from this field itself: 4 bytes, eight 16-bit words and 256 orders make 276.
  Le32(b, 276);
  Le16(b, uint32_t(patterns + 1));
  Le16(b, 0);
  Le16(b, uint32_t(channels));
  Le16(b, uint32_t(patterns));
  Le16(b, uint32_t(instruments));
  Le16(b, m.Chance(80) ? 1 : 0);  // linear frequencies
  Le16(b, 6);
  Le16(b, 125);
  for (int i = 0; i < 256; ++i) b.push_back(i <= patterns ? uint8_t(m.Below(patterns)) : 0);
  for (int p = 0; p < patterns; ++p) {
    const Bytes pattern = XmPattern(m, channels, 16 + m.Below(49), instruments);
    b.insert(b.end(), pattern.begin(), pattern.end());
  }
  for (int i = 0; i < instruments; ++i) {
    const Bytes instrument = XmInstrument(m);
    b.insert(b.end(), instrument.begin(), instrument.end());
  }
  return b;
}

bool WriteSeed(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // A failed open or write leaves the stream in error, and the flush brings out failures still
  // hidden by buffering, so one test covers all three.
  return bool(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_seeds DIR\n", stderr);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  struct Format {
    const char* name;
    Bytes (*make)(Maker&);
  } formats[] = {{"mod", MakeMod}, {"s3m", MakeS3m}, {"xm", MakeXm}};
  for (const Format& f : formats) {
    std::error_code error;
    // The error is not examined here; without the directory, the first WriteSeed fails and reports
    // the path.
    std::filesystem::create_directories(dir / f.name, error);
    // A fresh generator with a fixed seed for each format keeps its files independent of what the
    // other formats draw.
    Maker m{std::mt19937(2024)};
    for (int i = 0; i < kSeedsPerFormat; ++i) {
      const auto path = dir / f.name / ("seed" + std::to_string(i) + "." + f.name);
      if (!WriteSeed(path, f.make(m))) {
        std::fprintf(stderr, "make_seeds: cannot write %s\n", path.c_str());
        return 1;
      }
    }
  }
  return 0;
}
