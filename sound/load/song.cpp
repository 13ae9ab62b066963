// The song's storage: the header, the option byte, the pan codes and the row
// slots, with the record helpers and the row packer the three loaders share.
// The instrument and pattern blocks themselves live in conventional memory;
// this file only walks and fills them.
#include "sound/load/song.h"

#include <cstring>

namespace sound {

Song song = {};
uint8_t fSpeedOnly = 0;
uint8_t ChannelPanCode[32] = {};

namespace {
constexpr RowSlot kClearedSlot = {kNoNote, kNoInstrument, kNoCommand, 0, kNoVolume};
}  // namespace

RowSlot RowEvents[32] = {kClearedSlot, kClearedSlot, kClearedSlot, kClearedSlot,
                         kClearedSlot, kClearedSlot, kClearedSlot, kClearedSlot,
                         kClearedSlot, kClearedSlot, kClearedSlot, kClearedSlot,
                         kClearedSlot, kClearedSlot, kClearedSlot, kClearedSlot,
                         kClearedSlot, kClearedSlot, kClearedSlot, kClearedSlot,
                         kClearedSlot, kClearedSlot, kClearedSlot, kClearedSlot,
                         kClearedSlot, kClearedSlot, kClearedSlot, kClearedSlot,
                         kClearedSlot, kClearedSlot, kClearedSlot, kClearedSlot};

namespace {

constexpr uint32_t kInstrumentBytes = sizeof(Instrument);
constexpr uint32_t kEnvelopeBytes = sizeof(InstrumentEnvelopes);
constexpr uint32_t kSampleBytes = sizeof(Sample);

// An XM instrument without samples has no envelope block.
bool HasEnvelopeBlock(const Instrument* instrument) {
  return instrument->hasEnvelopes == 1 && instrument->sampleCount != 0;
}

uint32_t SamplesOffset(const Instrument* instrument) {
  return kInstrumentBytes + (HasEnvelopeBlock(instrument) ? kEnvelopeBytes : 0);
}

}  // namespace

InstrumentEnvelopes* EnvelopesOf(Instrument* instrument) {
  if (!HasEnvelopeBlock(instrument)) return nullptr;
  return reinterpret_cast<InstrumentEnvelopes*>(reinterpret_cast<uint8_t*>(instrument) +
                                                kInstrumentBytes);
}

Sample* SampleOf(Instrument* instrument, unsigned sample) {
  return reinterpret_cast<Sample*>(reinterpret_cast<uint8_t*>(instrument) +
                                   SamplesOffset(instrument) + sample * kSampleBytes);
}

uint32_t RecordSize(const Instrument* instrument) {
  return SamplesOffset(instrument) + uint32_t(instrument->sampleCount) * kSampleBytes;
}

void ClearSlot(RowSlot& slot) { slot = kClearedSlot; }

void ClearRowEvents() {
  for (RowSlot& slot : RowEvents) ClearSlot(slot);
}

namespace {

// Writes one slot's entry at `out`; returns its bytes (0 for an empty slot).
uint32_t PackSlot(uint8_t channel, const RowSlot& slot, uint8_t* out) {
  const bool hasNote = slot.note != kNoNote || slot.instrument != kNoInstrument;
  const bool hasCommand = slot.command != kNoCommand || slot.param != 0;
  const bool hasVolume = slot.volume != kNoVolume;
  uint8_t flag = channel;
  if (hasNote) flag |= kEntryNote;
  if (hasCommand) flag |= kEntryCommand;
  if (hasVolume) flag |= kEntryVolume;
  if (flag == channel) return 0;

  if (channel >= song.channelsUsed) song.channelsUsed = uint16_t(channel + 1);
  uint32_t n = 0;
  out[n++] = flag;
  if (hasNote) {
    out[n++] = slot.note;
    out[n++] = slot.instrument;
  }
  if (hasCommand) {
    if (slot.param != 0) {
      out[n++] = uint8_t(slot.command | kCommandHasParam);
      out[n++] = slot.param;
    } else {
      out[n++] = slot.command;
    }
  }
  if (hasVolume) out[n++] = slot.volume;
  return n;
}

}  // namespace

uint32_t PackRow(uint8_t* out) {
  uint32_t n = 0;
  for (uint8_t c = 0; c < 32; ++c) {
    n += PackSlot(c, RowEvents[c], out + n);
    ClearSlot(RowEvents[c]);
  }
  out[n++] = 0;
  song.patternBytes += n;
  return n;
}

void ResetPatternTable() {
  for (uint8_t*& pattern : song.patterns) pattern = nullptr;
  std::memset(song.patternLastRow, 0, sizeof song.patternLastRow);
}

void ResetSong() {
  song = Song{};
  fSpeedOnly = 0;
  std::memset(ChannelPanCode, 0, sizeof ChannelPanCode);
  ClearRowEvents();
}

}  // namespace sound
