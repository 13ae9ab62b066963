// The MOD loader: ProTracker-style modules with 31 samples and a tag at
// offset 1080 (the tag's channel count is already in the song). The sample
// data follow the patterns in the file, so the samples are read and
// uploaded first and the patterns converted afterwards. 15-sample modules
// without a tag are not recognised.
#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

#include "sound/card/memory.h"
#include "sound/load/loader.h"
#include "sound/load/upload.h"
#include "sound/sound.h"

namespace sound {

namespace {

constexpr uint16_t kTitleBytes = 20;
constexpr uint16_t kSampleRecordsAt = 20;
constexpr uint16_t kSampleRecordBytes = 30;
constexpr uint16_t kSampleCount = 31;
constexpr uint16_t kSongLengthAt = 950;
constexpr uint16_t kRestartAt = 951;
constexpr uint16_t kOrderListAt = 952;
constexpr uint16_t kOrderListBytes = 128;
constexpr uint32_t kPatternsAt = 1084;
constexpr unsigned kRows = 64;
constexpr unsigned kBatchPatterns = 7;

// Offsets in a 30-byte sample record (words big-endian).
constexpr uint16_t kLengthAt = 22;
constexpr uint16_t kFinetuneAt = 24;
constexpr uint16_t kVolumeAt = 25;
constexpr uint16_t kLoopStartAt = 26;
constexpr uint16_t kLoopLengthAt = 28;

// The 48 standard periods, C-3 to B-6.
constexpr uint16_t kStandardPeriods[48] = {
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
    428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
    214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113,
    107, 101, 95,  90,  85,  80,  75,  71,  67,  63,  60,  56};

// The note of each period 0–906: the note of the largest standard period
// not above it, octave × 16 + semitone from C-3 (30h); 70h (C-7) below 56.
constexpr std::array<uint8_t, 907> BuildModNoteOfPeriod() {
  std::array<uint8_t, 907> notes = {};
  for (unsigned period = 0; period < notes.size(); ++period) {
    uint8_t note = 0x70;
    for (unsigned i = 0; i < 48; ++i) {
      if (kStandardPeriods[i] <= period) {
        note = uint8_t((3 + i / 12) * 16 + i % 12);
        break;
      }
    }
    notes[period] = note;
  }
  return notes;
}
constexpr std::array<uint8_t, 907> ModNoteOfPeriod = BuildModNoteOfPeriod();
static_assert(ModNoteOfPeriod[428] == 0x40 && ModNoteOfPeriod[906] == 0x30);

uint16_t BigWord(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// ---- Header.

// A song length of 0 plays nothing, one above 128 is past the order list:
// both are refused as a format this player does not support.
bool ReadHeader() {
  const uint8_t* h = ProbeBuffer;
  const uint8_t songLength = h[kSongLengthAt];
  if (songLength == 0 || songLength > kOrderListBytes) {
    SetLoadError(kUnknownFormat);
    return false;
  }
  song.periodMax = 0x6B00;
  song.periodMin = 4;
  song.initialGlobalVolume = 64;
  song.initialSpeed = 6;
  song.initialTempo = 125;
  song.fastVolumeSlides = song.linearFrequencies = song.portaKeepsSample = 0;
  song.offsetPastEndStops = song.s3mTiming = 0;
  song.stereo = 1;
  song.instrumentBytes = 0;
  std::fill(std::begin(bankFill), std::end(bankFill), 0u);
  std::memset(song.songName, 0, sizeof song.songName);
  std::memcpy(song.songName, h, kTitleBytes);
  song.songNameEnd = 0;
  std::fill(std::begin(song.patternLastRow), std::end(song.patternLastRow), uint8_t(63));
  for (unsigned c = 0; c < 32; ++c) ChannelPanCode[c] = (c % 4 == 0 || c % 4 == 3) ? 0 : 2;
  song.restartOrder = h[kRestartAt] >= 120 ? 0 : h[kRestartAt];
  song.orderCount = songLength;
  std::memcpy(song.orders, h + kOrderListAt, kOrderListBytes);
  // Every pattern up to the highest number in the whole list is stored.
  song.patternsUsed = uint16_t(*std::max_element(h + kOrderListAt, h + kOrderListAt + kOrderListBytes) + 1);
  return true;
}

// ---- Samples.

// Reads a sample's `length` bytes and uploads the first `playEnd` of them.
// A sample of 64 KB or more goes in pieces (its byte length is kept whole,
// so the samples after it are read from their own place in the file).
void ReadAndUpload(const Sample& sample, bool placed) {
  const uint32_t piece = sample.length < kScratchSize ? sample.length : kScratchSize / 2;
  for (uint32_t done = 0; done < sample.length; done += piece) {
    const uint32_t n = std::min(piece, sample.length - done);
    FileRead(ScratchArea(), uint16_t(n));
    if (placed && done < sample.playEnd) {
      UploadSample(std::min(n, sample.playEnd - done), sample.cardAddress + done, false, false);
    }
  }
}

void FillSample(Sample& sample, const uint8_t* record) {
  std::memset(&sample, 0, sizeof sample);
  sample.defaultPan = 0x80;
  sample.length = uint32_t(BigWord(record + kLengthAt)) * 2;
  const int finetune = ((record[kFinetuneAt] & 0x0F) ^ 8) - 8;
  sample.c4Speed = FinetuneRates[128 + 16 * finetune];
  sample.pitchFactor = 8363u * 4096u / std::max<uint32_t>(sample.c4Speed, 1);
  sample.defaultVolume = record[kVolumeAt];
  sample.loopStart = uint32_t(BigWord(record + kLoopStartAt)) * 2;
  const uint32_t loopLength = uint32_t(BigWord(record + kLoopLengthAt)) * 2;
  const uint32_t loopEnd = sample.loopStart + loopLength;
  sample.loopKind = loopLength > 2 ? 1 : 0;
  sample.playEnd = sample.length;
  if (sample.loopKind != 0 && loopEnd <= sample.length) sample.playEnd = loopEnd;
}

// Writes sample record i's instrument at `at`; returns its size, or 0 with
// error 3 when the record would reach the limit.
uint32_t BuildInstrument(unsigned i, uint8_t* at) {
  const uint8_t* record = ProbeBuffer + kSampleRecordsAt + kSampleRecordBytes * i;
  const uint32_t words = BigWord(record + kLengthAt);
  // Two words or less is no sample; its bytes are passed over.
  const bool sampled = words > 2;
  const uint32_t size = sizeof(Instrument) + (sampled ? sizeof(Sample) : 0);
  if (!BelowLimit(instrumentBlock, at + size)) return 0;
  auto* instrument = reinterpret_cast<Instrument*>(at);
  song.instruments[i] = instrument;
  std::memset(instrument->name, 0, sizeof instrument->name);
  std::memcpy(instrument->name, record, 22);
  instrument->hasEnvelopes = 0;
  instrument->sampleCount = sampled ? 1 : 0;
  if (!sampled) {
    FileRead(ScratchArea(), uint16_t(words * 2));
    return size;
  }
  Sample& sample = *SampleOf(instrument, 0);
  FillSample(sample, record);
  const bool placed = AllocCardLinear(sample);
  ReadAndUpload(sample, placed);
  return size;
}

bool LoadSamples() {
  PrepareCard();
  FileSeek(kPatternsAt + uint32_t(song.patternsUsed) * song.channelCount * 256);
  song.instrumentCount = kSampleCount;
  if (!TakeLargestBlock(instrumentBlock)) return false;
  uint8_t* at = instrumentBlock.start;
  for (unsigned i = 0; i < kSampleCount; ++i) {
    const uint32_t size = BuildInstrument(i, at);
    if (size == 0) return false;
    at += size;
    song.instrumentBytes += size;
  }
  ShrinkBlock(instrumentBlock, song.instrumentBytes);
  return true;
}

// ---- Cell conversion.

using CommandRule = void (*)(RowSlot& slot);

void Arpeggio(RowSlot& slot) { slot.command = slot.param == 0 ? kNoCommand : uint8_t(kArpeggio); }
void TonePortaSlide(RowSlot& slot) { slot.command = slot.param == 0 ? kTonePorta : kTonePortaVolSlide; }
void VibratoSlide(RowSlot& slot) { slot.command = slot.param == 0 ? kVibrato : kVibratoVolSlide; }

// 8: 0–80h onto 0–FFh; A4h (surround) stands for the centre.
void SetPan(RowSlot& slot) {
  const uint8_t x = slot.param == 0xA4 ? 0x40 : slot.param;
  if (x > 0x80) {
    slot.command = kNoCommand;
    return;
  }
  slot.command = kSetPan;
  slot.param = uint8_t(x * 510 / 256);
}

// C moves to the volume.
void SetVolume(RowSlot& slot) {
  slot.volume = std::min<uint8_t>(slot.param, 0x40);
  slot.command = kNoCommand;
  slot.param = 0;
}

// D: the row number is binary-coded decimal.
void PatternBreak(RowSlot& slot) {
  slot.command = kPatternBreak;
  slot.param = uint8_t((slot.param >> 4) * 10 + (slot.param & 0x0F));
}

// E: sub-command 10h + s, with E8 as set panning and ED as the note delay
// that leaves the volume alone.
void Extended(RowSlot& slot) {
  const uint8_t s = slot.param >> 4;
  const uint8_t y = slot.param & 0x0F;
  if (s == 0x8) {
    slot.command = kSetPan;
    slot.param = uint8_t(y * 0x11);
    return;
  }
  slot.command = uint8_t(kFilter + s);
  slot.param = s == 0xD ? uint8_t(0x80 | y) : y;
}

void SpeedOrTempo(RowSlot& slot) {
  slot.command = fSpeedOnly == 1 || slot.param < 0x20 ? kSetSpeed : kSetTempo;
}

void Same(RowSlot&) {}

// One rule per MOD command 0–F; Same keeps the command number (the
// internal numbers of 1–4, 7, 9, A and B are the MOD's own).
constexpr CommandRule kCommandRules[16] = {
    Arpeggio, Same, Same, Same,    Same,         TonePortaSlide, VibratoSlide, Same,
    SetPan,   Same, Same, Same,    SetVolume,    PatternBreak,   Extended,     SpeedOrTempo};

// Periods of 907 and more are halved into the table, an octave each.
uint8_t NoteOfPeriod(uint32_t period) {
  if (period == 0) return kNoNote;
  int octaves = 0;
  for (; period >= ModNoteOfPeriod.size(); period >>= 1) ++octaves;
  return uint8_t(ModNoteOfPeriod[period] - 16 * octaves);
}

void ConvertCell(const uint8_t* cell, RowSlot& slot) {
  slot.note = NoteOfPeriod(uint32_t(cell[0] & 0x0F) << 8 | cell[1]);
  slot.instrument = uint8_t(((cell[0] & 0xF0) | cell[2] >> 4) - 1);  // 0 becomes FFh
  slot.volume = kNoVolume;
  slot.command = cell[2] & 0x0F;
  slot.param = cell[3];
  kCommandRules[slot.command](slot);
}

// ---- Patterns.

bool IsZeroCell(const uint8_t* cell) { return (cell[0] | cell[1] | cell[2] | cell[3]) == 0; }

// A zero cell converts to an empty slot, which its slot already is: only
// the others are converted and packed.
bool ConvertPattern(const uint8_t* data, uint8_t*& at) {
  for (unsigned row = 0; row < kRows; ++row) {
    uint32_t written = 0;
    for (unsigned c = 0; c < song.channelCount; ++c, data += 4) {
      if (IsZeroCell(data)) continue;
      ConvertCell(data, RowEvents[c]);
      written |= 1u << c;
    }
    if (!PackRowInto(at, written)) return false;
  }
  return true;
}

bool BuildPatterns() {
  song.channelsUsed = 0;
  song.patternBytes = 0;
  FileSeek(kPatternsAt);
  if (!TakeLargestBlock(patternBlock)) return false;
  ClearRowEvents();
  uint8_t* at = patternBlock.start;
  const uint32_t patternBytes = uint32_t(song.channelCount) * 256;
  for (uint16_t first = 0; first < song.patternsUsed; first += kBatchPatterns) {
    const uint16_t count = std::min<uint16_t>(kBatchPatterns, uint16_t(song.patternsUsed - first));
    FileRead(ScratchArea(), uint16_t(count * patternBytes));
    for (uint16_t k = 0; k < count; ++k) {
      if (!BelowLimit(patternBlock, at)) return false;
      song.patterns[first + k] = at;
      if (!ConvertPattern(ScratchArea() + k * patternBytes, at)) return false;
    }
  }
  ShrinkBlock(patternBlock, song.patternBytes);
  return true;
}

}  // namespace

void LoadMod() {
  if (!ReadHeader()) return;
  if (skipSamples == 0) {
    if (!LoadSamples()) return;
  } else {
    // No records are built; none may point into an earlier song's block.
    song.instrumentCount = 0;
    std::fill(std::begin(song.instruments), std::end(song.instruments), nullptr);
  }
  song.channelsUsed = 0;
  FinishModuleSize();
  if (!BuildPatterns()) return;
  PrepareCard();
}

}  // namespace sound
