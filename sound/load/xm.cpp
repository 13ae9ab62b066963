// The XM loader: header and order table, patterns of any row count (packed
// and unpacked cells), instruments with their keymap, envelopes,
// auto-vibrato and fadeout, the sample headers, and the delta-coded 8- and
// 16-bit sample data, placed bank by bank on the card (16-bit data stored
// 8-bit where no bank has room). Leaves out everything of the format that
// the song has no field for (the tracker name, packing type, instrument type).
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "sound/card/memory.h"
#include "sound/load/loader.h"
#include "sound/load/upload.h"
#include "sound/sound.h"

namespace sound {

namespace {

// Header offsets.
constexpr uint16_t kNameAt = 17;
constexpr uint16_t kNameBytes = 20;
constexpr uint16_t kVersionAt = 58;
constexpr uint16_t kHeaderSizeAt = 60;
constexpr uint16_t kSongLengthAt = 64;
constexpr uint16_t kRestartAt = 66;
constexpr uint16_t kChannelsAt = 68;
constexpr uint16_t kPatternCountAt = 70;
constexpr uint16_t kInstrumentCountAt = 72;
constexpr uint16_t kFlagsAt = 74;
constexpr uint16_t kTempoAt = 76;
constexpr uint16_t kBpmAt = 78;
constexpr uint16_t kOrderTableAt = 80;
constexpr uint16_t kLowestVersion = 0x0104;
constexpr uint16_t kLinearFlag = 0x01;

// Pattern header: its size in the first 4 bytes, then these.
constexpr uint16_t kPatternHeaderBytes = 9;
constexpr uint16_t kRowsAt = 5;
constexpr uint16_t kPackedSizeAt = 7;

// Instrument header.
constexpr uint16_t kInstrumentHeaderBytes = 241;
constexpr uint16_t kInstrumentNameAt = 4;
constexpr uint16_t kSampleCountAt = 27;
constexpr uint16_t kSampleHeaderSizeAt = 29;
constexpr uint16_t kKeymapAt = 33;
constexpr uint16_t kVolumeEnvelopeAt = 129;
constexpr uint16_t kPanEnvelopeAt = 177;
constexpr uint16_t kVolumePointsAt = 225;
constexpr uint16_t kPanPointsAt = 226;
constexpr uint16_t kVolumeSustainAt = 227;
constexpr uint16_t kPanSustainAt = 230;
constexpr uint16_t kVolumeTypeAt = 233;
constexpr uint16_t kPanTypeAt = 234;
constexpr uint16_t kVibratoAt = 235;
constexpr uint16_t kFadeoutAt = 239;
constexpr unsigned kMaxSamples = 16;
constexpr uint8_t kMaxEnvelopePoints = 12;

// Sample header.
constexpr uint16_t kSampleHeaderBytes = 40;
constexpr uint16_t kLengthAt = 0;
constexpr uint16_t kLoopStartAt = 4;
constexpr uint16_t kLoopLengthAt = 8;
constexpr uint16_t kVolumeAt = 12;
constexpr uint16_t kFinetuneAt = 13;
constexpr uint16_t kTypeAt = 14;
constexpr uint16_t kPanAt = 15;
constexpr uint16_t kRelativeNoteAt = 16;
constexpr uint16_t kSampleNameAt = 18;
constexpr uint8_t kType16Bit = 0x10;

// Packed cell: bit 7 set, then which of the five fields follow.
constexpr uint8_t kPackedCell = 0x80;
constexpr uint8_t kHasNote = 0x01;
constexpr uint8_t kHasInstrument = 0x02;
constexpr uint8_t kHasVolume = 0x04;
constexpr uint8_t kHasEffect = 0x08;
constexpr uint8_t kHasParam = 0x10;
constexpr uint8_t kAllFields = 0x1F;
constexpr uint8_t kKeyOffNote = 97;

uint16_t Word(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Dword(const uint8_t* p) { return uint32_t(Word(p)) | uint32_t(Word(p + 2)) << 16; }

// What the data step needs to know of each sample of an instrument.
struct SampleData {
  uint32_t fileLength;  // bytes in the file
  uint32_t fileEnd;     // bytes of the file's data within the play end
  uint32_t nextCard;    // where the next uploaded byte goes
  bool placed;
};

struct XmLoad {
  // File position of the next header or data. Sizes from the file add up
  // in 64 bits: a sum past 4 GB must not wrap round to data already read.
  uint64_t position;
  SampleData samples[kMaxSamples];
};
XmLoad xm;

// Moves to `position`; one past what a 32-bit file position reaches is a
// failed seek.
void SeekTo(uint64_t position) {
  if (position > 0xFFFFFFFFu) {
    SetLoadError(kReadFailed);
    return;
  }
  FileSeek(uint32_t(position));
}

// Reads a header whose size (low word of its first 4 bytes, the 4 bytes
// included) is stored in it, as far as the probe buffer holds; fields
// beyond its size read as 0. Returns the size; `position` moves past it.
uint32_t ReadSizedHeader(uint16_t needed) {
  SeekTo(xm.position);
  FileRead(ProbeBuffer, 4);
  const uint16_t size = Word(ProbeBuffer);
  const uint16_t read = std::min<uint16_t>(size, kProbeSize);
  if (read > 4) FileRead(ProbeBuffer + 4, uint16_t(read - 4));
  const uint16_t have = std::max<uint16_t>(read, 4);
  if (have < needed) std::memset(ProbeBuffer + have, 0, needed - have);
  xm.position += size;
  return size;
}

// ---- Header.

// Counts outside the song tables (1–256 orders, 1–32 channels, 256
// patterns, 128 instruments) are refused as a format this player does not
// support.
bool CountsSupported(const uint8_t* h) {
  const uint16_t orders = Word(h + kSongLengthAt);
  const uint16_t channels = Word(h + kChannelsAt);
  return orders >= 1 && orders <= 256 && channels >= 1 && channels <= 32 &&
         Word(h + kPatternCountAt) <= 256 && Word(h + kInstrumentCountAt) <= 128;
}

void SetFixedFields() {
  song.initialGlobalVolume = 64;
  song.periodMax = 0x6B00;
  song.periodMin = 4;
  song.stereo = 1;
  song.fastVolumeSlides = 0;
  song.s3mTiming = 0;
  song.portaKeepsSample = 1;
  song.offsetPastEndStops = 1;
  song.instrumentBytes = 0;
  std::fill(std::begin(bankFill), std::end(bankFill), 0u);
  for (unsigned c = 0; c < 32; ++c) ChannelPanCode[c] = (c % 4 == 0 || c % 4 == 3) ? 0 : 2;
}

bool ReadHeader() {
  FileSeek(0);
  FileRead(ProbeBuffer, kOrderTableAt);
  const uint8_t* h = ProbeBuffer;
  if (Word(h + kVersionAt) < kLowestVersion) {
    SetLoadError(kOldXmVersion);
    return false;
  }
  if (!CountsSupported(h)) {
    SetLoadError(kUnknownFormat);
    return false;
  }
  SetFixedFields();
  std::memset(song.songName, 0, sizeof song.songName);
  std::memcpy(song.songName, h + kNameAt, kNameBytes);
  song.songNameEnd = 0;
  xm.position = uint64_t(kHeaderSizeAt) + Dword(h + kHeaderSizeAt);
  song.orderCount = Word(h + kSongLengthAt);
  song.restartOrder = Word(h + kRestartAt);
  song.channelCount = Word(h + kChannelsAt);
  song.patternCount = Word(h + kPatternCountAt);
  song.instrumentCount = Word(h + kInstrumentCountAt);
  song.linearFrequencies = (Word(h + kFlagsAt) & kLinearFlag) ? 1 : 0;
  song.initialSpeed = h[kTempoAt];
  song.initialTempo = h[kBpmAt];
  FileRead(song.orders, song.orderCount);
  song.patternsUsed = uint16_t(*std::max_element(song.orders, song.orders + song.orderCount) + 1);
  return true;
}

// ---- Cell conversion.

using EffectRule = void (*)(RowSlot& slot);

void SameNumber(RowSlot&) {}
void NoEffect(RowSlot& slot) { slot.command = kNoCommand; }

// C moves to the volume column when the cell has no volume of its own.
void SetVolume(RowSlot& slot) {
  slot.param = std::min<uint8_t>(slot.param, 0x40);
  if (slot.volume == kNoVolume) {
    slot.volume = slot.param;
    slot.command = kNoCommand;
    slot.param = 0;
  } else {
    slot.command = kSetVolume;
  }
}

void PatternBreak(RowSlot& slot) {
  slot.command = kPatternBreak;
  slot.param = uint8_t((slot.param >> 4) * 10 + (slot.param & 0x0F));
}

void Extended(RowSlot& slot) {
  slot.command = uint8_t(kFilter + (slot.param >> 4));
  slot.param &= 0x0F;
}

void SpeedOrTempo(RowSlot& slot) {
  slot.command = fSpeedOnly == 1 || slot.param < 0x20 ? kSetSpeed : kSetTempo;
}

void KeyOff(RowSlot& slot) {
  slot.note = kKeyOff;
  slot.command = kNoCommand;
  slot.param = 0;  // the tick is not used
}

// X1y and X2y are the extra-fine slides; other X values mean nothing (taking
// 20h + x shr 4 for them would make them tremor or global-volume commands).
void ExtraFine(RowSlot& slot) {
  const uint8_t sub = slot.param >> 4;
  if (sub != 1 && sub != 2) {
    slot.command = kNoCommand;
    return;
  }
  slot.command = uint8_t(0x20 + sub);
  slot.param &= 0x0F;
}

template <uint8_t kCommand>
void Becomes(RowSlot& slot) {
  slot.command = kCommand;
}

// One rule per XM effect 0–Z (00h–23h); SameNumber keeps the effect's
// number (0–9, A and B are the internal numbers).
constexpr EffectRule kEffectRules[36] = {
    SameNumber, SameNumber, SameNumber, SameNumber, SameNumber, SameNumber,  // 0–5
    SameNumber, SameNumber, SameNumber, SameNumber, SameNumber, SameNumber,  // 6–B
    SetVolume, PatternBreak, Extended, SpeedOrTempo,                        // C–F
    Becomes<kSetGlobalVolume>, Becomes<kGlobalVolumeSlide>, NoEffect, NoEffect,  // G–J
    KeyOff, Becomes<kSetEnvelopePosition>, NoEffect, NoEffect,                // K–N
    NoEffect, Becomes<kPanSlide>, NoEffect, Becomes<kRetrigger>,             // O–R
    NoEffect, Becomes<kTremor>, NoEffect, NoEffect,                          // S–V
    NoEffect, ExtraFine, NoEffect, NoEffect};                                // W–Z

// Notes 1–96 are C-0 to B-7, 97 is key off; notes above 97 are outside the
// format and count as no note.
uint8_t NoteOf(uint8_t n) {
  if (n == kKeyOffNote) return kKeyOff;
  if (n == 0 || n > kKeyOffNote) return kNoNote;
  return uint8_t((n - 1) / 12 * 16 + (n - 1) % 12);
}

struct Cell {
  uint8_t fields;  // kHasNote … kHasParam
  uint8_t note, instrument, volume, effect, param;
};

void ConvertCell(const Cell& cell, RowSlot& slot) {
  ClearSlot(slot);
  if (cell.fields & kHasNote) slot.note = NoteOf(cell.note);
  if (cell.fields & kHasInstrument) slot.instrument = uint8_t(cell.instrument - 1);
  if (cell.fields & kHasVolume) slot.volume = uint8_t(cell.volume - 0x10);
  slot.param = (cell.fields & kHasParam) ? cell.param : 0;
  const uint8_t effect = (cell.fields & kHasEffect) ? cell.effect : 0;
  if (effect == 0) {
    // Effect 0 is the arpeggio, also for a parameter without an effect; with
    // parameter 0 it is no command, which is how a cell stored unpacked
    // (five bytes, most of them 0) says it has none.
    slot.command = slot.param == 0 ? kNoCommand : uint8_t(kArpeggio);
    return;
  }
  slot.command = effect;
  if (effect >= std::size(kEffectRules)) {
    slot.command = kNoCommand;
    return;
  }
  kEffectRules[effect](slot);
}

// Reads the cell at data[pos]; false when the data end cuts it off.
bool ReadCell(const uint8_t* data, uint32_t& pos, uint32_t length, Cell& cell) {
  const uint8_t first = data[pos];
  if (first & kPackedCell) {
    cell.fields = first & kAllFields;
    ++pos;
  } else {
    cell.fields = kAllFields;  // the first byte is the note
  }
  uint8_t* out[5] = {&cell.note, &cell.instrument, &cell.volume, &cell.effect, &cell.param};
  unsigned needed = 0;
  for (unsigned f = 0; f < 5; ++f) needed += (cell.fields >> f) & 1;
  if (pos + needed > length) return false;
  for (unsigned f = 0; f < 5; ++f) {
    if (cell.fields & (1u << f)) *out[f] = data[pos++];
  }
  return true;
}

// ---- Patterns.

// The packed data is decoded no further than its size: rows it does not
// hold are empty, and a cell cut off by its end is dropped.
bool ConvertPattern(const uint8_t* data, uint32_t length, unsigned rows, uint8_t*& at) {
  uint32_t pos = 0;
  for (unsigned row = 0; row < rows; ++row) {
    uint32_t written = 0;
    for (unsigned c = 0; c < song.channelCount && pos < length; ++c) {
      Cell cell = {};
      if (!ReadCell(data, pos, length, cell)) {
        pos = length;
        break;
      }
      // A cell without fields converts to an empty slot, which its slot
      // already is.
      if (cell.fields == 0) continue;
      ConvertCell(cell, RowEvents[c]);
      written |= 1u << c;
    }
    if (!PackRowInto(at, written)) return false;
  }
  return true;
}

bool BuildPattern(uint16_t p, uint8_t*& at) {
  if (!BelowLimit(patternBlock, at)) return false;
  ReadSizedHeader(kPatternHeaderBytes);
  const uint16_t rows = Word(ProbeBuffer + kRowsAt);
  const uint16_t packedSize = Word(ProbeBuffer + kPackedSizeAt);
  song.patternLastRow[p] = uint8_t(rows - 1);
  SeekTo(xm.position);
  FileRead(ScratchArea(), packedSize);
  xm.position += packedSize;
  // No data: every row empty. Past patternsUsed: no order reaches it.
  if (packedSize == 0 || p >= song.patternsUsed) return true;
  // A pattern holds 1 to 256 rows; others are outside the format.
  if (rows == 0 || rows > 256) {
    SetLoadError(kUnknownFormat);
    return false;
  }
  song.patterns[p] = at;
  return ConvertPattern(ScratchArea(), packedSize, rows, at);
}

bool BuildPatterns() {
  song.channelsUsed = 0;
  song.patternBytes = 0;
  if (song.patternCount == 0) return true;
  if (!TakeLargestBlock(patternBlock)) return false;
  ClearRowEvents();
  uint8_t* at = patternBlock.start;
  for (uint16_t p = 0; p < song.patternCount; ++p) {
    if (!BuildPattern(p, at)) return false;
  }
  ShrinkBlock(patternBlock, song.patternBytes);
  return true;
}

// ---- Instruments.

// `x` and `y` are the byte offsets of an envelope's arrays in the block,
// which is packed: the words are copied as bytes.
void FillEnvelope(InstrumentEnvelopes& e, const uint8_t* points, size_t x, size_t y) {
  uint8_t* block = reinterpret_cast<uint8_t*>(&e);
  for (unsigned k = 0; k < kMaxEnvelopePoints; ++k) {
    std::memcpy(block + x + 2 * k, points + 4 * k, 2);  // both little-endian
    block[y + k] = points[4 * k + 2];                   // the low byte of the value word
  }
}

void FillEnvelopes(InstrumentEnvelopes& e, const uint8_t* h) {
  for (unsigned n = 0; n < 48; ++n) {
    e.keymap[n] = uint8_t((h[kKeymapAt + 2 * n] & 0x0F) | (h[kKeymapAt + 2 * n + 1] & 0x0F) << 4);
  }
  FillEnvelope(e, h + kVolumeEnvelopeAt, offsetof(InstrumentEnvelopes, volEnvX),
               offsetof(InstrumentEnvelopes, volEnvY));
  FillEnvelope(e, h + kPanEnvelopeAt, offsetof(InstrumentEnvelopes, panEnvX),
               offsetof(InstrumentEnvelopes, panEnvY));
  // The point arrays hold 12 points.
  e.volEnvPoints = std::min(h[kVolumePointsAt], kMaxEnvelopePoints);
  e.panEnvPoints = std::min(h[kPanPointsAt], kMaxEnvelopePoints);
  e.volEnvSustain = h[kVolumeSustainAt];
  e.volEnvLoopStart = h[kVolumeSustainAt + 1];
  e.volEnvLoopEnd = h[kVolumeSustainAt + 2];
  e.panEnvSustain = h[kPanSustainAt];
  e.panEnvLoopStart = h[kPanSustainAt + 1];
  e.panEnvLoopEnd = h[kPanSustainAt + 2];
  e.volEnvType = h[kVolumeTypeAt];
  e.panEnvType = h[kPanTypeAt];
  e.autoVibType = h[kVibratoAt];
  e.autoVibSweep = h[kVibratoAt + 1];
  e.autoVibDepth = h[kVibratoAt + 2];
  e.autoVibRate = h[kVibratoAt + 3];
  e.fadeoutRate = Word(h + kFadeoutAt);
}

// Relative note r as octave × 16 + semitone, the octave ⌊r / 12⌋ signed.
uint8_t RelativeNote(int8_t r) {
  const int octave = r >= 0 ? r / 12 : -((11 - r) / 12);
  return uint8_t(octave * 16 + (r - 12 * octave));
}

void FillSample(Sample& sample, SampleData& data, const uint8_t* h) {
  std::memset(&sample, 0, sizeof sample);
  std::memcpy(sample.name, h + kSampleNameAt, 22);
  data.fileLength = Dword(h + kLengthAt);
  sample.length = data.fileLength;
  sample.loopStart = Dword(h + kLoopStartAt);
  uint32_t loopLength = Dword(h + kLoopLengthAt);
  sample.defaultVolume = h[kVolumeAt];
  sample.c4Speed = FinetuneRates[int8_t(h[kFinetuneAt]) + 128];
  sample.pitchFactor = 8363u * 4096u / std::max<uint32_t>(sample.c4Speed, 1);
  const uint8_t type = h[kTypeAt];
  sample.sampleBits = (type & kType16Bit) ? 1 : 0;
  if (sample.sampleBits == 1) {
    // 16-bit data are whole words: an odd byte at the end is not a sample.
    sample.length &= ~1u;
    sample.loopStart &= ~1u;
    loopLength &= ~1u;
  }
  // Loop type 3 has both bits: taken as bidirectional.
  sample.loopKind = (type & 3) == 0 ? 0 : (type & 2) ? 2 : 1;
  if (loopLength == 0) sample.loopKind = 0;
  sample.defaultPan = h[kPanAt];
  sample.relativeNote = RelativeNote(int8_t(h[kRelativeNoteAt]));
  sample.playEnd = sample.length;
  const uint64_t loopEnd = uint64_t(sample.loopStart) + loopLength;
  if (sample.loopKind != 0 && loopEnd <= sample.length) sample.playEnd = uint32_t(loopEnd);
  data.fileEnd = sample.playEnd;
}

void ReadSampleHeaders(Instrument& instrument, uint16_t headerSize) {
  for (unsigned s = 0; s < instrument.sampleCount; ++s) {
    SeekTo(xm.position + s * headerSize);
    const uint16_t read = std::min(headerSize, kSampleHeaderBytes);
    FileRead(ProbeBuffer, read);
    std::memset(ProbeBuffer + read, 0, kSampleHeaderBytes - read);
    Sample& sample = *SampleOf(&instrument, s);
    SampleData& data = xm.samples[s];
    FillSample(sample, data, ProbeBuffer);
    data.placed = AllocCardBanked(sample);
    data.nextCard = sample.cardAddress;
  }
  xm.position += uint32_t(instrument.sampleCount) * headerSize;
}

// Reads `bytes` (up to 65536) of sample data into the scratch area: a whole
// 64 KB as two reads of 32 KB. False when the file ended.
bool ReadChunk(uint32_t bytes) {
  const uint16_t before = loadError;
  uint8_t* scratch = ScratchArea();
  if (bytes == kScratchSize) {
    FileRead(scratch, uint16_t(kScratchSize / 2));
    FileRead(scratch + kScratchSize / 2, uint16_t(kScratchSize / 2));
  } else {
    FileRead(scratch, uint16_t(bytes));
  }
  return loadError == before;
}

// Deltas to values: each value is the sum of all deltas so far, modulo
// 256 or 65,536; the accumulator runs on across chunks.
void DecodeDeltas8(uint8_t* p, uint32_t count, uint8_t& acc) {
  for (uint32_t i = 0; i < count; ++i) p[i] = acc = uint8_t(acc + p[i]);
}

void DecodeDeltas16(uint8_t* p, uint32_t words, uint16_t& acc) {
  for (uint32_t i = 0; i < words; ++i) {
    acc = uint16_t(acc + Word(p + 2 * i));
    p[2 * i] = uint8_t(acc);
    p[2 * i + 1] = uint8_t(acc >> 8);
  }
}

// 16-bit values stored as 8-bit keep their high bytes, packed to the front.
void KeepHighBytes(uint8_t* p, uint32_t words) {
  for (uint32_t i = 0; i < words; ++i) p[i] = p[2 * i + 1];
}

void ReadSampleData(const Sample& sample, SampleData& data) {
  // After a failed read or seek the load has failed: data read from where
  // the file happens to stand would only be uploaded in vain.
  if (loadError != 0) {
    xm.position += data.fileLength;
    return;
  }
  SeekTo(xm.position);
  const bool wide = sample.sampleBits != 0;  // 16-bit in the file
  uint8_t acc8 = 0;
  uint16_t acc16 = 0;
  for (uint64_t at = 0; at < data.fileLength; at += kScratchSize) {
    const uint32_t done = uint32_t(at);
    const uint32_t bytes = std::min(kScratchSize, data.fileLength - done);
    const bool complete = ReadChunk(bytes);
    uint8_t* scratch = ScratchArea();
    if (wide) {
      DecodeDeltas16(scratch, bytes / 2, acc16);
    } else {
      DecodeDeltas8(scratch, bytes, acc8);
    }
    if (sample.sampleBits == 2) KeepHighBytes(scratch, bytes / 2);
    const uint32_t inPlay = done < data.fileEnd ? std::min(bytes, data.fileEnd - done) : 0;
    const uint32_t cardBytes = sample.sampleBits == 2 ? inPlay / 2 : inPlay;
    if (data.placed && cardBytes != 0) {
      UploadSample(cardBytes, data.nextCard, sample.sampleBits == 1, false);
      data.nextCard += cardBytes;
    }
    // Once the file has ended, the rest of the sample is not there to read.
    if (!complete) break;
  }
  xm.position += data.fileLength;
}

// Builds instrument i's record at `at`; returns its size, or 0 when the
// load stops (error 3, or error 4 for more than 16 samples).
uint32_t BuildInstrument(uint16_t i, uint8_t* at) {
  ReadSizedHeader(kInstrumentHeaderBytes);
  const uint8_t* h = ProbeBuffer;
  const uint8_t samples = h[kSampleCountAt];
  if (samples > kMaxSamples) {
    SetLoadError(kUnknownFormat);
    return 0;
  }
  const uint32_t size = sizeof(Instrument) + (samples ? sizeof(InstrumentEnvelopes) + samples * sizeof(Sample) : 0);
  if (!BelowLimit(instrumentBlock, at + size)) return 0;
  auto* instrument = reinterpret_cast<Instrument*>(at);
  song.instruments[i] = instrument;
  std::memset(instrument->name, 0, sizeof instrument->name);
  std::memcpy(instrument->name, h + kInstrumentNameAt, 22);
  instrument->hasEnvelopes = 1;
  instrument->sampleCount = samples;
  if (samples == 0) return size;
  FillEnvelopes(*EnvelopesOf(instrument), h);
  ReadSampleHeaders(*instrument, Word(h + kSampleHeaderSizeAt));
  for (unsigned s = 0; s < samples; ++s) ReadSampleData(*SampleOf(instrument, s), xm.samples[s]);
  return size;
}


}  // namespace

void LoadXm() {
  if (!ReadHeader() || !BuildPatterns()) return;
  PrepareCard();
  if (skipSamples != 0) {
    // No records are built; none may point into an earlier song's block.
    song.instrumentCount = 0;
    std::fill(std::begin(song.instruments), std::end(song.instruments), nullptr);
  }
  if (song.instrumentCount != 0 && !BuildInstrumentBlock(BuildInstrument)) return;
  FinishModuleSize();
}

}  // namespace sound
