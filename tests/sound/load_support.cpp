/*
 * Builds S3M, MOD and XM modules in memory, passes them to the loader through a temporary file,
 * and reads back what the loader left on the card and in the packed patterns. Each builder lays
 * out the file in its on-disk order, fills in pointers and lengths from the parts it was given,
 * and notes where the data ended, so that a test can cut or damage the file at a known place. The
 * fixture resets the loader's global state before each test, and the pattern reader works on that
 * same global song, so it needs a module loaded first.
 */
#include "load_support.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "platform/machine.h"
#include "sound/load/loader.h"
#include "sound/card/settings.h"
#include "sound/load/song.h"
#include "sound/load/upload.h"
#include "sound/card/gus.h"
#include "sound/sound.h"

namespace load_test {

// A file that cannot be opened gives an empty result, the same as an empty file; callers that need
// the file must check for that.
Bytes ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes low byte first and grows the buffer with zeros when the word lies past its end. Growing
// may move the bytes, so pointers into the buffer must be taken again afterwards.
void PutWord(Bytes& b, size_t at, uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

void PutDword(Bytes& b, size_t at, uint32_t v) {
  PutWord(b, at, uint16_t(v));
  PutWord(b, at + 2, uint16_t(v >> 16));
}

uint16_t GetWord(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

namespace {

// The random name keeps test processes that run at the same time out of each other's files.
std::string FreshFolder() {
  std::random_device random;
  auto dir = std::filesystem::temp_directory_path() /
             ("zunda-load-" + std::to_string(random()) + std::to_string(random()));
  std::filesystem::create_directories(dir);
  return dir.string();
}

// The song, loader, upload and card settings are globals, so without this a test would start with
// what the one before it left.
void ResetAll() {
  sound::ResetSong();
  sound::ResetLoader();
  sound::ResetUpload();
  sound::ResetCardSettings();
}

}  // namespace

LoadTest::LoadTest() : LoadTest(testing_support::VirtualConfig()) {}

LoadTest::LoadTest(const machine::MachineConfig& config) : folder(FreshFolder()), machine_(config) {
  ResetAll();
}

LoadTest::~LoadTest() {
  std::error_code ignored;
  // The error code overload is used because an exception must not leave a destructor.
  std::filesystem::remove_all(folder, ignored);
}

std::string LoadTest::Write(const std::string& name, const Bytes& bytes) {
  const std::string path = folder + "/" + name;
  // Loading again in one test writes the same file name; truncating keeps the tail of a longer
  // earlier module out of the new one. The stream closes on return, so the bytes are on file
  // before the loader opens it.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

uint8_t LoadTest::Load(const Bytes& bytes, uint8_t dma) {
  return sound::LoadModule(Write("module", bytes).c_str(), 0, dma);
}

Bytes CardBytes(uint32_t address, uint32_t count) {
  Bytes out(count);
  // The mask makes a range past FFFFFh go on at address 0.
  for (uint32_t i = 0; i < count; ++i) out[i] = sound::GusPeek((address + i) & 0xFFFFF);
  return out;
}

// Each cell is a flag byte with the channel in its low bits, then the fields it announces. Cell
// {9, 1, 30h, 2, 20} becomes 61h 30h 02h 14h. With no cells the body is 64 zero bytes, one for
// each row.
Bytes PackS3mPattern(const std::vector<S3mCell>& cells) {
  Bytes body;
  size_t next = 0;
  for (int row = 0; row < 64; ++row) {
    // The index only moves forward, so the cells must be in row order: one that comes too late is
    // never written and holds back those after it.
    for (; next < cells.size() && cells[next].row == row; ++next) {
      const S3mCell& c = cells[next];
      uint8_t flag = uint8_t(c.channel);
      if (c.note >= 0) flag |= 0x20;
      if (c.volume >= 0) flag |= 0x40;
      if (c.command >= 0) flag |= 0x80;
      body.push_back(flag);
      if (c.note >= 0) {
        body.push_back(uint8_t(c.note));
        body.push_back(uint8_t(c.instrument));
      }
      if (c.volume >= 0) body.push_back(uint8_t(c.volume));
      if (c.command >= 0) {
        body.push_back(uint8_t(c.command));
        body.push_back(uint8_t(c.param));
      }
    }
    // A zero byte ends the row, so a cell on channel 0 must have a note, volume or command to give
    // it a flag other than 0.
    body.push_back(0);
  }
  return body;
}

S3mFile::S3mFile() {
  // Channels 0–3 get 0–3, channels 4–7 get 8–11, and FFh turns the others off.
  for (int c = 0; c < 32; ++c) channels[c] = c < 8 ? uint8_t(c < 4 ? c : c + 4) : 0xFF;
}

namespace {

// S3M pointers count units of 16 bytes, so each part they name must start on such a boundary. A
// size of 61h grows to 70h; 70h stays.
void AlignTo16(Bytes& b) { b.resize((b.size() + 15) / 16 * 16); }

// The length counts samples, not bytes: 600 bytes of 16-bit data give 300. A length set by the
// test is written as it is, even if the data does not match.
uint32_t SampleLength(const S3mInstrument& ins) {
  if (ins.length != 0xFFFFFFFF) return ins.length;
  return uint32_t(ins.flags & 4 ? ins.data.size() / 2 : ins.data.size());
}

}  // namespace

Bytes S3mFile::Build() const {
  Bytes f(0x60, 0);
  for (size_t i = 0; i < name.size() && i < 28; ++i) f[i] = uint8_t(name[i]);
  f[0x1C] = 0x1A;
  f[0x1D] = 16;
  // The override fields change only the counts in the header; the tables below keep the size of
  // the real lists, which is how a test gets a header that disagrees with its file.
  PutWord(f, 0x20, uint16_t(orderCountField >= 0 ? orderCountField : int(orders.size())));
  PutWord(f, 0x22, uint16_t(instrumentCountField >= 0 ? instrumentCountField : int(instruments.size())));
  PutWord(f, 0x24, uint16_t(patternCountField >= 0 ? patternCountField : int(patterns.size())));
  PutWord(f, 0x26, flags);
  PutWord(f, 0x28, tracker);
  PutWord(f, 0x2A, 2);
  std::copy_n("SCRM", 4, f.begin() + 0x2C);
  f[0x30] = globalVolume;
  f[0x31] = speed;
  f[0x32] = tempo;
  f[0x33] = masterVolume;
  f[0x35] = defaultPan;
  std::copy_n(channels, 32, f.begin() + 0x40);
  f.insert(f.end(), orders.begin(), orders.end());
  const size_t instrumentPointers = f.size();
  f.resize(f.size() + 2 * instruments.size());
  const size_t patternPointers = f.size();
  f.resize(f.size() + 2 * patterns.size());
  // The pan table exists in the file only when the header announces it with FCh.
  if (defaultPan == 0xFC) f.insert(f.end(), pans, pans + 32);

  std::vector<size_t> headers;
  for (size_t i = 0; i < instruments.size(); ++i) {
    AlignTo16(f);
    PutWord(f, instrumentPointers + 2 * i, uint16_t(f.size() / 16));
    headers.push_back(f.size());
    // Space for the header is reserved now and filled in the last loop, once the place of its
    // sample data is known.
    f.resize(f.size() + 80, 0);
  }
  for (size_t p = 0; p < patterns.size(); ++p) {
    AlignTo16(f);
    PutWord(f, patternPointers + 2 * p, uint16_t(f.size() / 16));
    PutWord(f, f.size(), uint16_t(patterns[p].size()));
    f.insert(f.end(), patterns[p].begin(), patterns[p].end());
  }
  // Cleared so that building again does not add to the offsets of the last time.
  sampleOffsets.clear();
  for (size_t i = 0; i < instruments.size(); ++i) {
    const S3mInstrument& ins = instruments[i];
    AlignTo16(f);
    uint8_t* h = f.data() + headers[i];
    h[0] = ins.type;
    const uint32_t data = uint32_t(f.size() / 16);
    // The data pointer has 24 bits, the high byte apart from the low word: offset 123450h is unit
    // 12345h, stored as 01h here and 2345h at 0Eh.
    h[0x0D] = uint8_t(data >> 16);
    PutWord(f, headers[i] + 0x0E, uint16_t(data));
    PutDword(f, headers[i] + 0x10, SampleLength(ins));
    PutDword(f, headers[i] + 0x14, ins.loopStart);
    PutDword(f, headers[i] + 0x18, ins.loopEnd);
    h = f.data() + headers[i];
    h[0x1C] = ins.volume;
    h[0x1F] = ins.flags;
    PutDword(f, headers[i] + 0x20, ins.c4Speed);
    for (size_t k = 0; k < ins.name.size() && k < 28; ++k) f[headers[i] + 0x30 + k] = uint8_t(ins.name[k]);
    std::copy_n("SCRS", 4, f.begin() + long(headers[i]) + 0x4C);
    sampleOffsets.push_back(uint32_t(f.size()));
    f.insert(f.end(), ins.data.begin(), ins.data.end());
  }
  end = uint32_t(f.size());
  return f;
}

// ---- MOD files.

namespace {

// MOD words have the high byte first. Unlike PutWord this does not grow the buffer, so the place
// must exist.
void PutBigWord(Bytes& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v >> 8);
  b[at + 1] = uint8_t(v);
}

}  // namespace

Bytes ModFile::Build() const {
  // 20 bytes of title, 31 sample records of 30, the song length, the restart byte, 128 orders and
  // the 4-byte tag make 1084.
  Bytes f(1084, 0);
  std::copy_n(title.begin(), std::min<size_t>(title.size(), 20), f.begin());
  for (size_t i = 0; i < samples.size(); ++i) {
    const ModSample& s = samples[i];
    const size_t at = 20 + 30 * i;
    std::copy_n(s.name.begin(), std::min<size_t>(s.name.size(), 22), f.begin() + long(at));
    // Lengths are in words, so an odd last byte is in the file but not in the count.
    PutBigWord(f, at + 22, uint16_t(s.lengthWords >= 0 ? s.lengthWords : int(s.data.size() / 2)));
    f[at + 24] = s.finetune;
    f[at + 25] = s.volume;
    PutBigWord(f, at + 26, s.loopStartWords);
    PutBigWord(f, at + 28, s.loopLengthWords);
  }
  f[950] = songLength;
  f[951] = restart;
  std::copy_n(orders, 128, f.begin() + 952);
  std::copy_n(tag.begin(), 4, f.begin() + 1080);
  int patterns = 0;
  // The pattern count comes from all 128 orders, whatever the song length. Orders 0 and 2 give
  // three patterns, for 4 channels 3 × 4 × 256 = 3072 bytes. A cell must belong to a pattern
  // within this count, or it would land outside the buffer.
  for (uint8_t o : orders) patterns = std::max(patterns, o + 1);
  f.resize(1084 + size_t(patterns) * size_t(channels) * 256, 0);
  for (const ModCell& c : cells) {
    uint8_t* cell = f.data() + 1084 + (size_t(c.pattern) * 64 + size_t(c.row)) * size_t(channels) * 4 +
                    size_t(c.channel) * 4;
    // The sample number is split over two bytes: sample 1Fh, period 1ACh, command Ch and parameter
    // 40h give 11h ACh FCh 40h. The period must stay below 1000h.
    cell[0] = uint8_t((c.sample & 0xF0) | (c.period >> 8));
    cell[1] = uint8_t(c.period);
    cell[2] = uint8_t((c.sample & 0x0F) << 4 | (c.command & 0x0F));
    cell[3] = c.param;
  }
  sampleOffsets.clear();
  for (const ModSample& s : samples) {
    sampleOffsets.push_back(uint32_t(f.size()));
    f.insert(f.end(), s.data.begin(), s.data.end());
  }
  end = uint32_t(f.size());
  return f;
}

// ---- XM files.

namespace {

void PutText(Bytes& b, size_t at, const std::string& text, size_t max) {
  for (size_t i = 0; i < text.size() && i < max; ++i) b[at + i] = uint8_t(text[i]);
}

// Stores each value as the difference from the one before, starting from 0: 10, 13, 5 become 0Ah,
// 03h, F8h. Differences wrap at the sample width, and adding them up with the same wrap restores
// the values.
Bytes DeltaCoded(const XmSample& s) {
  Bytes out;
  int previous = 0;
  for (int v : s.values) {
    const int delta = v - previous;
    previous = v;
    out.push_back(uint8_t(delta));
    if (s.sixteenBit) out.push_back(uint8_t(delta >> 8));
  }
  if (s.extraByte >= 0) out.push_back(uint8_t(s.extraByte));
  return out;
}

void AppendInstrument(Bytes& f, const XmInstrument& ins) {
  const size_t at = f.size();
  // A claimed sample count above 0 also gets the long header, so a test can announce samples that
  // the file does not have.
  const bool hasSamples = !ins.samples.empty() || ins.sampleCountField > 0;
  const size_t headerSize = hasSamples ? 263 : 29;
  f.resize(at + headerSize, 0);
  PutDword(f, at, uint32_t(headerSize));
  PutText(f, at + 4, ins.name, 22);
  PutWord(f, at + 27, uint16_t(ins.sampleCountField >= 0 ? ins.sampleCountField : int(ins.samples.size())));
  if (hasSamples) {
    PutDword(f, at + 29, 40);
    if (!ins.header.empty()) {
      // The given bytes replace the keymap and what follows it; they must fit in the 230 bytes
      // left in the header.
      std::copy(ins.header.begin(), ins.header.end(), f.begin() + long(at) + 33);
    } else {
      std::copy_n(ins.keymap, 96, f.begin() + long(at) + 33);
    }
  }
  // The data is held back because all sample headers of an instrument come before the first
  // sample's data.
  std::vector<Bytes> data;
  for (const XmSample& s : ins.samples) {
    const size_t h = f.size();
    f.resize(h + 40, 0);
    data.push_back(DeltaCoded(s));
    PutDword(f, h, s.lengthField >= 0 ? uint32_t(s.lengthField) : uint32_t(data.back().size()));
    PutDword(f, h + 4, s.loopStart);
    PutDword(f, h + 8, s.loopLength);
    f[h + 12] = s.volume;
    f[h + 13] = uint8_t(s.finetune);
    f[h + 14] = uint8_t(s.loopType | (s.sixteenBit ? 0x10 : 0));
    f[h + 15] = s.pan;
    f[h + 16] = uint8_t(s.relativeNote);
    PutText(f, h + 18, s.name, 22);
  }
  for (const Bytes& d : data) f.insert(f.end(), d.begin(), d.end());
}

}  // namespace

Bytes XmFile::Build() const {
  Bytes f(60 + 20 + 256, 0);
  std::copy_n("Extended Module: ", 17, f.begin());
  PutText(f, 17, name, 20);
  f[37] = 0x1A;
  PutText(f, 38, "test tracker", 20);
  PutWord(f, 58, version);
  // The header size is counted from this field on: 20 bytes of fields and 256 of orders, which is
  // also the most the order list may hold.
  PutDword(f, 60, 276);
  PutWord(f, 64, uint16_t(songLengthField >= 0 ? songLengthField : int(orders.size())));
  PutWord(f, 66, restart);
  PutWord(f, 68, channels);
  PutWord(f, 70, uint16_t(patterns.size()));
  PutWord(f, 72, uint16_t(instruments.size()));
  PutWord(f, 74, flags);
  PutWord(f, 76, tempo);
  PutWord(f, 78, bpm);
  std::copy(orders.begin(), orders.end(), f.begin() + 80);
  for (const XmPattern& p : patterns) {
    const size_t at = f.size();
    f.resize(at + 9, 0);
    // The 9 bytes are this size, a packing type left at 0, the row count and the size of the
    // packed data.
    PutDword(f, at, 9);
    PutWord(f, at + 5, p.rows);
    PutWord(f, at + 7, uint16_t(p.data.size()));
    f.insert(f.end(), p.data.begin(), p.data.end());
  }
  for (const XmInstrument& ins : instruments) AppendInstrument(f, ins);
  end = uint32_t(f.size());
  return f;
}

std::ostream& operator<<(std::ostream& os, const Slot& s) {
  return os << std::hex << "{note " << int(s.note) << " ins " << int(s.instrument) << " cmd "
            << int(s.command) << " param " << int(s.param) << " vol " << int(s.volume) << "}";
}

// Rows have no fixed length, so the search decodes from the start of the pattern. The row must
// exist, as nothing here stops the walk at the pattern's end.
Slot SlotAt(int pattern, int row, int channel) {
  using namespace sound;
  const Slot empty = {kNoNote, kNoInstrument, kNoCommand, 0, kNoVolume};
  const uint8_t* p = song.patterns[pattern];
  for (int r = 0;; ++r) {
    while (*p != 0) {
      const uint8_t flag = *p++;
      Slot s = empty;
      if (flag & kEntryNote) {
        s.note = *p++;
        s.instrument = *p++;
      }
      if (flag & kEntryCommand) {
        // The top bit of the command byte tells whether a parameter byte follows: A0h 11h is
        // command 20h with parameter 11h. Without the bit the parameter stays 0.
        s.command = *p & 0x7F;
        if (*p++ & kCommandHasParam) s.param = *p++;
      }
      if (flag & kEntryVolume) s.volume = *p++;
      // Compared only after the whole entry is read, since the next entry starts where this one's
      // last field ends.
      if (r == row && (flag & kEntryChannelMask) == channel) return s;
    }
    // Steps over the zero that ended the row.
    ++p;
    if (r == row) return empty;
  }
}

}  // namespace load_test
