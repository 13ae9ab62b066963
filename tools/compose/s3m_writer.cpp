// The S3M file writer. It writes the fields Scream Tracker 3.20 writes for a
// module of sampled instruments only; AdLib instruments, 16-bit and stereo
// samples, and the special-data pointer are not written.
#include "tools/compose/s3m_writer.h"

#include <algorithm>
#include <cstring>

namespace compose {
namespace {

// Turns a checked module into S3M bytes in two passes over one growing buffer. The writer first
// sets down the header, order list, a zeroed pointer table and pan bytes, then goes back to fill
// in each pointer once the part it names has been placed. Instrument headers come before the
// samples they point to, so their space is reserved and they are copied in at the end. The checks
// stand apart from the writing: CheckModule returns the first problem as text and WriteS3m does
// not call it, so the caller has to run it first.
constexpr uint32_t kInstrumentHeaderBytes = 0x50;
constexpr uint8_t kFileType = 16;         // S3M module
constexpr uint16_t kTrackerVersion = 0x1320;
constexpr uint16_t kUnsignedSamples = 2;  // sample format field
constexpr uint8_t kPanValuesFollow = 0xFC;
constexpr uint8_t kExplicitPan = 0x20;
constexpr uint8_t kChannelUnused = 0xFF;
constexpr uint8_t kOrderEnd = 0xFF;
constexpr uint8_t kSampledType = 1;
constexpr uint8_t kLoopFlag = 1;
constexpr uint8_t kEntryNote = 0x20, kEntryVolume = 0x40, kEntryCommand = 0x80;

// Output buffer for little-endian fields: 0x1320 goes out as 0x20, 0x13.
class Bytes {
 public:
  void U8(uint8_t v) { out.push_back(v); }
  void U16(uint16_t v) { U8(v & 0xFF), U8(v >> 8); }
  void U32(uint32_t v) { U16(v & 0xFFFF), U16(v >> 16); }
  // Cuts or zero-pads to exactly width bytes; a text that fills the field gets no closing zero.
  void Text(const std::string& s, size_t width) {
    for (size_t i = 0; i < width; ++i) U8(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
  }
  void Zeros(size_t n) { out.insert(out.end(), n, 0); }
  // At 101 bytes this adds 11 zeros to reach 112; at 112 the outer remainder turns 16 into 0 and
  // nothing is added.
  void Align16() { Zeros((16 - out.size() % 16) % 16); }
  size_t Size() const { return out.size(); }
  // Drops any remainder, so it names the current position only straight after Align16.
  uint16_t Paragraph() const { return static_cast<uint16_t>(out.size() / 16); }
  // Overwrites two bytes that must already be there; it never grows the buffer.
  void Patch16(size_t at, uint16_t v) { out[at] = v & 0xFF, out[at + 1] = v >> 8; }
  void Append(const std::vector<uint8_t>& v) { out.insert(out.end(), v.begin(), v.end()); }
  std::vector<uint8_t> out;
};

// Commands whose effect the show's fixed 60 ms rows and order sequence cannot
// survive: set speed, jump, break, set tempo, and the S sub-commands pattern
// loop (SBx) and pattern delay (SEx).
std::string TimingProblem(const Cell& c) {
  if (c.command == Command('A') || c.command == Command('B') || c.command == Command('C') ||
      c.command == Command('T'))
    return std::string("command ") + static_cast<char>('A' + c.command - 1);
  // The sub-command is the high half of the parameter: SB2 has parameter 0xB2, and 0xB2 >> 4 is
  // 0xB.
  if (c.command == Command('S') && ((c.param >> 4) == 0xB || (c.param >> 4) == 0xE))
    return "pattern loop or pattern delay";
  if (c.command > Command('Z')) return "unknown command";
  return {};
}

std::string CheckCell(const Cell& c) {
  if (std::string t = TimingProblem(c); !t.empty()) return t;
  if (c.volume != kNoVolume && c.volume > 64) return "volume above 64";
  // A note byte holds the octave in its high half and the semitone in its low half, so 0x4B passes
  // and 0x4C does not.
  if (c.note != kNoNote && c.note != kNoteCut && ((c.note & 0x0F) > 11 || (c.note >> 4) > 9))
    return "bad note";
  // A zero parameter takes the channel's last one, which may belong to another command.
  if (c.command != kNoCommand && c.param == 0) return "command with parameter 0";
  return {};
}

std::string CheckInstrument(const Instrument& in, size_t count) {
  if (in.data.empty() || in.data.size() > kMaxSampleBytes) return "sample size";
  // loopEnd is exclusive: it may equal the data size, and an empty loop is refused.
  if (in.loop && (in.loopStart >= in.loopEnd || in.loopEnd > in.data.size())) return "loop";
  if (in.volume > 64 || in.c4Speed == 0) return "volume or rate";
  // 27 characters leave at least one zero in the 28-byte name field.
  if (in.name.size() > 27 || count > 8) return "name or count";
  return {};
}

std::string CheckPatterns(const Module& m) {
  for (size_t p = 0; p < m.positions.size(); ++p) {
    for (int r = 0; r < kRows; ++r) {
      for (int ch = 0; ch < kChannels; ++ch) {
        const Cell& c = m.positions[p].rows[r][ch];
        std::string t = CheckCell(c);
        // Instrument numbers start at 1, so with 8 instruments 8 is accepted and 9 is refused.
        if (t.empty() && c.instrument > m.instruments.size()) t = "no such instrument";
        if (!t.empty())
          return "position " + std::to_string(p) + " row " + std::to_string(r) + " channel " +
                 std::to_string(ch) + ": " + t;
      }
    }
  }
  return {};
}

// The distinct patterns in order of first use, and each position's pattern.
void Deduplicate(const Module& m, std::vector<const Pattern*>& unique,
                 std::vector<uint8_t>& orders) {
  // Positions A, B, A give orders 0, 1, 0. The stored pointers refer into m.positions, so the
  // module must outlive them.
  for (const Pattern& p : m.positions) {
    auto same = [&](const Pattern* u) { return *u == p; };
    auto it = std::find_if(unique.begin(), unique.end(), same);
    // Taken before push_back, while the iterator is still valid; for a new pattern it equals the
    // index the pattern is about to get.
    orders.push_back(static_cast<uint8_t>(it - unique.begin()));
    if (it == unique.end()) unique.push_back(&p);
  }
}

// Writes exactly 96 bytes, the 32 channel bytes included, so the order list starts at offset 96.
void WriteHeader(Bytes& b, const Module& m, size_t orderBytes, size_t patterns) {
  b.Text(m.name, 28);
  b.U8(0x1A), b.U8(kFileType), b.U16(0);
  b.U16(static_cast<uint16_t>(orderBytes));
  b.U16(static_cast<uint16_t>(m.instruments.size()));
  b.U16(static_cast<uint16_t>(patterns));
  b.U16(0);  // flags
  b.U16(kTrackerVersion), b.U16(kUnsignedSamples);
  b.Text("SCRM", 4);
  b.U8(m.globalVolume), b.U8(m.speed), b.U8(m.tempo), b.U8(m.masterVolume);
  b.U8(0), b.U8(kPanValuesFollow);  // click removal, default pan
  b.Zeros(8), b.U16(0);             // reserved, special pointer
  for (int c = 0; c < 32; ++c) b.U8(c < kChannels ? m.channelSettings[c] : kChannelUnused);
}

// The fields must add up to kInstrumentHeaderBytes (80), because the result is copied over a gap
// of that size.
void WriteInstrumentHeader(Bytes& b, const Instrument& in, uint16_t dataParagraph) {
  b.U8(kSampledType);
  b.Text(in.name.substr(0, 12), 12);  // DOS file name field
  // The sample pointer has its high byte first, then the low word; a 16-bit paragraph leaves the
  // high byte 0.
  b.U8(0), b.U16(dataParagraph);
  b.U32(static_cast<uint32_t>(in.data.size()));
  b.U32(in.loop ? in.loopStart : 0), b.U32(in.loop ? in.loopEnd : 0);
  b.U8(in.volume), b.U8(0), b.U8(0), b.U8(in.loop ? kLoopFlag : 0);
  b.U32(in.c4Speed);
  b.Zeros(12);
  b.Text(in.name, 28);
  b.Text("SCRS", 4);
}

}  // namespace

std::string CheckModule(const Module& m) {
  // With at most 254 positions the pattern numbers end at 253, clear of the order list's special
  // values 254 and 255.
  if (m.positions.size() < 49 || m.positions.size() > 254) return "order count";
  if (m.speed != 3 || m.tempo != 127 || !(m.masterVolume & 0x80)) return "speed, tempo or stereo";
  for (const Instrument& in : m.instruments)
    if (std::string t = CheckInstrument(in, m.instruments.size()); !t.empty())
      return "instrument " + in.name + ": " + t;
  return CheckPatterns(m);
}

std::vector<uint8_t> PackPattern(const Pattern& pattern) {
  Bytes b;
  b.U16(0);
  for (const auto& row : pattern.rows) {
    for (int ch = 0; ch < kChannels; ++ch) {
      const Cell& c = row[ch];
      if (c.Empty()) continue;
      const bool noteOrInstrument = c.note != kNoNote || c.instrument != kNoInstrument;
      // Channel 2 with a note and a volume gives 2 | 0x20 | 0x40 = 0x62, followed by note,
      // instrument and volume. One of the upper bits keeps even channel 0's flag from reading as
      // the 0 that ends a row.
      uint8_t flag = static_cast<uint8_t>(ch);
      if (noteOrInstrument) flag |= kEntryNote;
      if (c.volume != kNoVolume) flag |= kEntryVolume;
      if (c.command != kNoCommand) flag |= kEntryCommand;
      b.U8(flag);
      // The two bytes travel together: an instrument without a note still writes kNoNote before
      // it.
      if (noteOrInstrument) b.U8(c.note), b.U8(c.instrument);
      if (c.volume != kNoVolume) b.U8(c.volume);
      if (c.command != kNoCommand) b.U8(c.command), b.U8(c.param);
    }
    b.U8(0);
  }
  // The length word counts itself, as Scream Tracker writes it.
  b.Patch16(0, static_cast<uint16_t>(b.Size()));
  return b.out;
}

std::vector<uint8_t> WriteS3m(const Module& m) {
  std::vector<const Pattern*> unique;
  std::vector<uint8_t> orders;
  Deduplicate(m, unique, orders);
  orders.push_back(kOrderEnd);
  if (orders.size() % 2) orders.push_back(kOrderEnd);  // an even order count, as the tracker keeps it

  Bytes b;
  WriteHeader(b, m, orders.size(), unique.size());
  for (uint8_t o : orders) b.U8(o);
  // With 49 positions the list is 50 bytes long, so the table starts at 96 + 50 = 146. Instruments
  // take the first entries and patterns follow.
  const size_t pointers = b.Size();
  b.Zeros(2 * (m.instruments.size() + unique.size()));
  for (int c = 0; c < 32; ++c) b.U8(c < kChannels ? kExplicitPan | m.pans[c] : 0);

  std::vector<size_t> headerAt;
  for (size_t i = 0; i < m.instruments.size(); ++i) {
    b.Align16();
    b.Patch16(pointers + 2 * i, b.Paragraph());
    headerAt.push_back(b.Size());
    // Only a gap for now: the header needs its sample's paragraph, which is not known until all
    // patterns are placed.
    b.Zeros(kInstrumentHeaderBytes);
  }
  for (size_t p = 0; p < unique.size(); ++p) {
    b.Align16();
    b.Patch16(pointers + 2 * (m.instruments.size() + p), b.Paragraph());
    b.Append(PackPattern(*unique[p]));
  }
  for (size_t i = 0; i < m.instruments.size(); ++i) {
    b.Align16();
    Bytes header;
    // b has just been aligned and not yet extended, so its paragraph is where this sample will
    // start.
    WriteInstrumentHeader(header, m.instruments[i], b.Paragraph());
    std::copy(header.out.begin(), header.out.end(), b.out.begin() + headerAt[i]);
    b.Append(m.instruments[i].data);
  }
  return b.out;
}

}  // namespace compose
