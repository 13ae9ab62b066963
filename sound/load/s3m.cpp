// The S3M loader: header, channel map and pan codes, order list, instrument
// records, pattern conversion into packed rows with the internal commands,
// and the samples. Reads sampled instruments only (AdLib instruments become
// records without samples) and takes sample data as unsigned; 16-bit data is
// kept to its high bytes and stored 8-bit.
#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>

#include "platform/machine.h"
#include "sound/card/memory.h"
#include "sound/load/loader.h"
#include "sound/load/upload.h"
#include "sound/sound.h"

namespace sound {

namespace {

// Header offsets.
constexpr uint16_t kOrderCountAt = 0x20;
constexpr uint16_t kInstrumentCountAt = 0x22;
constexpr uint16_t kPatternCountAt = 0x24;
constexpr uint16_t kFlagsAt = 0x26;
constexpr uint16_t kTrackerAt = 0x28;
constexpr uint16_t kGlobalVolumeAt = 0x30;
constexpr uint16_t kSpeedAt = 0x31;
constexpr uint16_t kTempoAt = 0x32;
constexpr uint16_t kMasterVolumeAt = 0x33;
constexpr uint16_t kDefaultPanAt = 0x35;
constexpr uint16_t kChannelSettingsAt = 0x40;
constexpr uint16_t kHeaderBytes = 0x60;

constexpr uint16_t kFlagAmigaLimits = 0x10;
constexpr uint16_t kFlagFastSlides = 0x40;
constexpr uint16_t kFastSlideTracker = 0x1300;
constexpr uint8_t kPanValuesFollow = 0xFC;
constexpr uint8_t kExplicitPan = 0x20;
constexpr uint8_t kOrderSkip = 0xFE;
constexpr uint8_t kOrderEnd = 0xFF;

// Instrument header offsets (76 bytes are read).
constexpr uint16_t kInstrumentHeaderBytes = 76;
constexpr uint16_t kTypeAt = 0x00;
constexpr uint16_t kDataPointerHighAt = 0x0D;
constexpr uint16_t kDataPointerAt = 0x0E;
constexpr uint16_t kLengthAt = 0x10;
constexpr uint16_t kLoopStartAt = 0x14;
constexpr uint16_t kLoopEndAt = 0x18;
constexpr uint16_t kVolumeAt = 0x1C;
constexpr uint16_t kSampleFlagsAt = 0x1F;
constexpr uint16_t kC4SpeedAt = 0x20;
constexpr uint16_t kNameAt = 0x30;
constexpr uint8_t kSampled = 1;
constexpr uint8_t kSampleLoops = 0x01;
constexpr uint8_t kSample16Bit = 0x04;

// Packed pattern entry flags.
constexpr uint8_t kCellChannel = 0x1F;
constexpr uint8_t kCellNote = 0x20;
constexpr uint8_t kCellVolume = 0x40;
constexpr uint8_t kCellCommand = 0x80;
constexpr unsigned kRows = 64;

constexpr uint8_t kNoChannel = 0xFF;

// The loader's own state; the instrument and pattern pointers wait here
// until they are used.
struct S3mLoad {
  uint8_t channelMap[32];  // S3M channel → player channel, kNoChannel for none
  uint8_t memory[32];      // last nonzero parameter per player channel
  uint16_t orderBytes;
  uint16_t instrumentPointers[128];
  uint16_t patternPointers[256];
  bool panValues;
};
S3mLoad s3m;

uint16_t Word(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Dword(const uint8_t* p) { return uint32_t(Word(p)) | uint32_t(Word(p + 2)) << 16; }

// Sample sizes are held to 16 bits: a sample of 64 KB or more plays its
// first 65,535 bytes (its low word alone would make it a different, shorter
// sample).
uint32_t SampleField(const uint8_t* p) { return std::min<uint32_t>(Dword(p), 0xFFFF); }

// ---- Header.

void ReadFixedHeader() {
  const uint8_t* h = ProbeBuffer;
  std::memcpy(song.songName, h, sizeof song.songName);
  song.songNameEnd = 0;
  const uint16_t flags = Word(h + kFlagsAt);
  song.initialGlobalVolume = h[kGlobalVolumeAt];
  song.initialSpeed = h[kSpeedAt];
  song.initialTempo = h[kTempoAt] <= 32 ? 127 : h[kTempoAt];
  song.stereo = h[kMasterVolumeAt] >> 7;
  song.fastVolumeSlides =
      (flags & kFlagFastSlides) != 0 || Word(h + kTrackerAt) == kFastSlideTracker ? 1 : 0;
  const bool amiga = (flags & kFlagAmigaLimits) != 0;
  song.periodMax = amiga ? 0xD60 : 0x6B00;
  song.periodMin = amiga ? 0x1C5 : 4;
  std::fill(std::begin(song.patternLastRow), std::end(song.patternLastRow), uint8_t(63));
}

// Player channels are given out in S3M channel order; off channels (bit 7)
// and AdLib channels (types 16–31) get none. Types 0–7 are left, 8–15 right.
void MapChannels() {
  uint8_t next = 0;
  for (uint8_t c = 0; c < 32; ++c) {
    const uint8_t setting = ProbeBuffer[kChannelSettingsAt + c];
    if (setting & 0x90) {
      s3m.channelMap[c] = kNoChannel;
      continue;
    }
    s3m.channelMap[c] = next;
    ChannelPanCode[next] = song.stereo == 0 ? 1 : (setting & 0x08) ? 2 : 0;
    ++next;
  }
  song.channelCount = next;
}

// Counts beyond the song tables (128 instruments, 256 patterns, 256 orders)
// and an empty order list are refused as a format this player does not
// support; they also keep the second header read within the probe buffer.
bool CountsSupported() {
  const uint16_t orders = Word(ProbeBuffer + kOrderCountAt);
  return orders != 0 && orders <= 256 && Word(ProbeBuffer + kInstrumentCountAt) <= 128 &&
         Word(ProbeBuffer + kPatternCountAt) <= 256;
}

void ReadOrders(const uint8_t* list) {
  uint16_t count = 0;
  uint16_t used = 0;
  for (uint16_t i = 0; i < s3m.orderBytes && list[i] != kOrderEnd; ++i) {
    if (list[i] == kOrderSkip) continue;
    song.orders[count++] = list[i];
    used = std::max<uint16_t>(used, uint16_t(list[i] + 1));
  }
  song.orderCount = count;
  song.patternsUsed = used;
}

void ReadPointers(const uint8_t* at) {
  for (uint16_t i = 0; i < song.instrumentCount; ++i, at += 2) s3m.instrumentPointers[i] = Word(at);
  for (uint16_t p = 0; p < song.patternCount; ++p, at += 2) s3m.patternPointers[p] = Word(at);
}

void ReadPanValues(const uint8_t* pans) {
  for (uint8_t c = 0; c < 32; ++c) {
    const uint8_t n = s3m.channelMap[c];
    if (n != kNoChannel && (pans[c] & kExplicitPan)) ChannelPanCode[n] = pans[c];
  }
}

// Returns false when the load stops here.
bool ReadHeader() {
  FileSeek(0);
  FileRead(ProbeBuffer, kHeaderBytes);
  if (!CountsSupported()) {
    SetLoadError(kUnknownFormat);
    return false;
  }
  ReadFixedHeader();
  s3m.orderBytes = Word(ProbeBuffer + kOrderCountAt);
  song.instrumentCount = Word(ProbeBuffer + kInstrumentCountAt);
  song.patternCount = Word(ProbeBuffer + kPatternCountAt);
  s3m.panValues = ProbeBuffer[kDefaultPanAt] == kPanValuesFollow;
  MapChannels();
  const uint16_t listBytes = uint16_t(s3m.orderBytes + 2 * song.instrumentCount +
                                      2 * song.patternCount + (s3m.panValues ? 32 : 0));
  FileSeek(kHeaderBytes);
  FileRead(ProbeBuffer, listBytes);
  ReadOrders(ProbeBuffer);
  ReadPointers(ProbeBuffer + s3m.orderBytes);
  if (s3m.panValues) ReadPanValues(ProbeBuffer + listBytes - 32);
  // A song without a single playable order has nothing to play.
  if (song.orderCount == 0) {
    SetLoadError(kUnknownFormat);
    return false;
  }
  return true;
}

// ---- Instruments.

void FillSample(Sample& sample, const uint8_t* h) {
  std::memset(&sample, 0, sizeof sample);
  // The data pointer is 24 bits, high byte first: its low word alone would
  // put the data of a sample beyond the file's first megabyte elsewhere.
  const uint32_t paragraph = uint32_t(h[kDataPointerHighAt]) << 16 | Word(h + kDataPointerAt);
  sample.cardAddress = paragraph * 16;
  sample.length = SampleField(h + kLengthAt);
  sample.loopStart = SampleField(h + kLoopStartAt);
  sample.playEnd = SampleField(h + kLoopEndAt);  // the loop end until the sample is read
  sample.defaultVolume = h[kVolumeAt];
  sample.loopKind = (h[kSampleFlagsAt] & kSampleLoops) ? 1 : 0;
  sample.sampleBits = (h[kSampleFlagsAt] & kSample16Bit) ? 2 : 0;
  sample.c4Speed = Word(h + kC4SpeedAt);
  sample.pitchFactor = 8363u * 4096u / std::max<uint32_t>(sample.c4Speed, 1);
  sample.defaultPan = 0x80;
}

// Writes instrument i's record at `at`; returns its size, or 0 with error 3
// when the record would reach the limit.
uint32_t BuildInstrument(uint16_t i, uint8_t* at) {
  FileSeek(uint32_t(s3m.instrumentPointers[i]) * 16);
  const uint8_t* h = ProbeBuffer;
  FileRead(ProbeBuffer, kInstrumentHeaderBytes);
  const bool sampled = h[kTypeAt] == kSampled;
  const uint32_t size = sizeof(Instrument) + (sampled ? sizeof(Sample) : 0);
  if (!BelowLimit(instrumentBlock, at + size)) return 0;
  auto* instrument = reinterpret_cast<Instrument*>(at);
  song.instruments[i] = instrument;
  std::memcpy(instrument->name, h + kNameAt, 28);
  instrument->name[28] = 0;
  instrument->hasEnvelopes = 0;
  instrument->sampleCount = sampled ? 1 : 0;
  if (sampled) FillSample(*SampleOf(instrument, 0), h);
  return size;
}

bool BuildInstruments() { return song.instrumentCount == 0 || BuildInstrumentBlock(BuildInstrument); }

// ---- Command conversion.

using Converter = void (*)(RowSlot& slot, uint8_t m);

// C: the row number is binary-coded decimal.
void ConvertBreak(RowSlot& slot, uint8_t) {
  slot.command = kPatternBreak;
  slot.param = uint8_t((slot.param >> 4) * 10 + (slot.param & 0x0F));
}

// D: the remembered parameter decides between a slide and a fine slide.
void ConvertVolumeSlide(RowSlot& slot, uint8_t m) {
  const uint8_t x = slot.param;
  const bool highF = (m & 0xF0) == 0xF0;
  const bool lowF = (m & 0x0F) == 0x0F;
  if (m == 0xF0 || m == 0x0F || (!highF && !lowF)) {
    slot.command = kVolumeSlide;
    if (x & 0x0F) slot.param = x & 0x0F;  // a slide down wins over a slide up
  } else if (lowF) {
    slot.command = kFineVolumeUp;
    slot.param = x >> 4;
  } else {
    slot.command = kFineVolumeDown;
    slot.param = x & 0x0F;
  }
}

// E and F: the remembered parameter's high nibble picks extra fine (Ex) or
// fine (Fx) steps.
void ConvertPorta(RowSlot& slot, uint8_t m, Command normal, Command extraFine, Command fine) {
  if (m < 0xE0) {
    slot.command = normal;
    return;
  }
  slot.command = m < 0xF0 ? extraFine : fine;
  slot.param &= 0x0F;
}

void ConvertPortaDown(RowSlot& slot, uint8_t m) {
  ConvertPorta(slot, m, kPortaDown, kExtraFinePortaDown, kFinePortaDown);
}

void ConvertPortaUp(RowSlot& slot, uint8_t m) {
  ConvertPorta(slot, m, kPortaUp, kExtraFinePortaUp, kFinePortaUp);
}

// S sub-commands by their high nibble; kNoCommand where the player has none.
constexpr uint8_t kSubCommands[16] = {
    kFilter,      kGlissando,  kSetFinetune, kVibratoWaveform, kTremoloWaveform, kNoCommand,
    kNoCommand,   kNoCommand,  kSetPan,      kNoCommand,       kNoCommand,       kPatternLoop,
    kNoteCut,     kNoteDelay,  kPatternDelay, kNoAction};

void ConvertSpecial(RowSlot& slot, uint8_t m) {
  const uint8_t x = slot.param != 0 ? slot.param : m;
  const uint8_t sub = x >> 4;
  slot.command = kSubCommands[sub];
  slot.param = x & 0x0F;
  if (sub == 0x8) slot.param = uint8_t(slot.param * 0x11);
  if (sub == 0xB) slot.param |= 0x80;  // the song-wide pattern loop
}

// X: 0–80h onto 0–FFh; A4h (surround) stands for the centre.
void ConvertPan(RowSlot& slot, uint8_t) {
  uint8_t x = slot.param == 0xA4 ? 0x40 : slot.param;
  if (x > 0x80) {
    slot.command = kNoCommand;
    return;
  }
  slot.command = kSetPan;
  slot.param = uint8_t(x * 510 / 256);
}

// Z: a pan position 0–F, wrapping above.
void ConvertPanNibble(RowSlot& slot, uint8_t) {
  slot.command = kSetPan;
  slot.param = uint8_t(slot.param * 0x11);
}

struct LetterRule {
  uint8_t command;    // the internal command when `convert` is null
  Converter convert;  // else the procedure that decides
};
// One rule per letter A–Z: a command taking its parameter as it is, or a
// procedure. H alone adjusts the parameter (see ConvertCommand).
constexpr LetterRule kLetterRules[26] = {
    {kSetSpeed, nullptr},       {kPositionJump, nullptr},       {0, ConvertBreak},
    {0, ConvertVolumeSlide},    {0, ConvertPortaDown},          {0, ConvertPortaUp},
    {kTonePorta, nullptr},      {kVibrato, nullptr},            {kTremor, nullptr},
    {kArpeggio, nullptr},       {kVibratoVolSlide, nullptr},    {kTonePortaVolSlide, nullptr},
    {kNoCommand, nullptr},      {kNoCommand, nullptr},          {kSampleOffset, nullptr},
    {kNoCommand, nullptr},      {kRetrigger, nullptr},          {kTremolo, nullptr},
    {0, ConvertSpecial},        {kSetTempo, nullptr},           {kFineVibrato, nullptr},
    {kSetGlobalVolume, nullptr}, {kNoCommand, nullptr},         {0, ConvertPan},
    {kNoCommand, nullptr},      {0, ConvertPanNibble}};

constexpr uint8_t kLetterH = 7;

void ConvertCommand(RowSlot& slot, uint8_t& memory) {
  if (slot.param != 0) memory = slot.param;
  const uint8_t k = slot.command;
  if (k >= 26) {
    slot.command = kNoCommand;
    return;
  }
  const LetterRule& rule = kLetterRules[k];
  if (rule.convert != nullptr) {
    rule.convert(slot, memory);
    return;
  }
  slot.command = rule.command;
  // A vibrato without a depth takes its parameter from the player's memory.
  if (k == kLetterH && (slot.param & 0x0F) == 0) slot.param = 0;
}

// ---- Patterns.

uint32_t CellBytes(uint8_t flag) {
  return 1 + ((flag & kCellNote) ? 2 : 0) + ((flag & kCellVolume) ? 1 : 0) +
         ((flag & kCellCommand) ? 2 : 0);
}

// Decodes the cell at data[at] into its player channel's slot, which joins
// `written`; cells of channels without one are passed over.
void DecodeCell(const uint8_t* data, uint32_t& written) {
  const uint8_t flag = *data++;
  const uint8_t n = s3m.channelMap[flag & kCellChannel];
  if (n == kNoChannel) return;
  written |= 1u << n;
  RowSlot& slot = RowEvents[n];
  if (flag & kCellNote) {
    slot.note = data[0];
    slot.instrument = uint8_t(data[1] - 1);  // 0 (none) becomes FFh
    data += 2;
  }
  if (flag & kCellVolume) slot.volume = *data++;
  if (flag & kCellCommand) {
    slot.command = data[0] == 0 ? kNoCommand : uint8_t((data[0] - 1) & 0x7F);
    slot.param = data[1];
  }
}

// Converts and packs one row of the slots in `written` (the others are
// empty); false with error 3 when it does not fit.
bool EndRow(uint8_t*& at, uint32_t written) {
  for (uint32_t slots = written; slots != 0; slots &= slots - 1) {
    const unsigned n = unsigned(std::countr_zero(slots));
    if (RowEvents[n].command != kNoCommand || RowEvents[n].param != 0) {
      ConvertCommand(RowEvents[n], s3m.memory[n]);
    }
  }
  return PackRowInto(at, written);
}

// The packed data is decoded no further than its length L: when it holds
// fewer than 64 row ends, the missing rows are empty, and a cell cut off by
// the end is dropped.
bool ConvertPattern(const uint8_t* data, uint32_t length, uint8_t*& at) {
  uint32_t pos = 0;
  for (unsigned row = 0; row < kRows; ++row) {
    uint32_t written = 0;
    while (pos < length && data[pos] != 0) {
      const uint32_t bytes = CellBytes(data[pos]);
      if (pos + bytes > length) {
        pos = length;
        break;
      }
      DecodeCell(data + pos, written);
      pos += bytes;
    }
    ++pos;
    if (!EndRow(at, written)) return false;
  }
  return true;
}

bool BuildPattern(uint16_t p, uint8_t*& at) {
  if (!BelowLimit(patternBlock, at)) return false;
  // A pointer of 0 is a pattern with no data: its rows are all empty.
  if (s3m.patternPointers[p] == 0) return true;
  FileSeek(uint32_t(s3m.patternPointers[p]) * 16);
  uint8_t lengthBytes[2];
  FileRead(lengthBytes, 2);
  const uint16_t length = Word(lengthBytes);
  uint8_t* data = ScratchArea();
  FileRead(data, length);
  song.patterns[p] = at;
  ClearRowEvents();
  return ConvertPattern(data, length, at);
}

bool BuildPatterns() {
  ClearRowEvents();
  std::memset(s3m.memory, 0, sizeof s3m.memory);
  song.channelsUsed = 0;
  song.patternBytes = 0;
  if (song.patternCount == 0) return true;
  if (!TakeLargestBlock(patternBlock)) return false;
  uint8_t* at = patternBlock.start;
  for (uint16_t p = 0; p < song.patternCount; ++p) {
    if (!BuildPattern(p, at)) return false;
  }
  ShrinkBlock(patternBlock, song.patternBytes);
  return true;
}

// ---- Samples.

// 16-bit data keeps its high bytes: read in pieces that fit the scratch
// area, each halved in place and sent to the card after the previous one.
void UploadSixteenBit(const Sample& sample) {
  constexpr uint32_t kPiece = kScratchSize / 2;
  uint8_t* scratch = ScratchArea();
  for (uint32_t done = 0; done < sample.length; done += kPiece / 2) {
    const uint32_t samples = std::min(kPiece / 2, sample.length - done);
    FileRead(scratch, uint16_t(samples * 2));
    for (uint32_t j = 0; j < samples; ++j) scratch[j] = scratch[2 * j + 1];
    if (done < sample.playEnd) {
      UploadSample(std::min(samples, sample.playEnd - done), sample.cardAddress + done, false, true);
    }
  }
}

void LoadSample(Sample& sample) {
  FileSeek(sample.cardAddress);
  const uint32_t loopEnd = sample.playEnd;
  sample.playEnd = sample.length;
  if (sample.loopKind != 0 && loopEnd <= sample.length) sample.playEnd = loopEnd;
  if (sample.sampleBits == 2) {
    if (AllocCardLinear(sample)) UploadSixteenBit(sample);
    return;
  }
  FileRead(ScratchArea(), uint16_t(sample.length));
  if (AllocCardLinear(sample)) UploadSample(sample.playEnd, sample.cardAddress, false, true);
}

void LoadSamples() {
  if (skipSamples != 0) return;
  for (uint16_t i = 0; i < song.instrumentCount; ++i) {
    Instrument* instrument = song.instruments[i];
    if (instrument->sampleCount != 0) LoadSample(*SampleOf(instrument, 0));
  }
}

}  // namespace

void LoadS3m() {
  song.restartOrder = 0;
  song.linearFrequencies = 0;
  song.portaKeepsSample = 0;
  song.offsetPastEndStops = 0;
  song.s3mTiming = 1;
  song.instrumentBytes = 0;
  std::fill(std::begin(bankFill), std::end(bankFill), 0u);
  if (!ReadHeader() || !BuildInstruments() || !BuildPatterns()) return;
  PrepareCard();
  LoadSamples();
  FinishModuleSize();
}

}  // namespace sound
