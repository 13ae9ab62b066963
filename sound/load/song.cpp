// The song's storage: the header, the option byte, the pan codes and the row
// slots, with the record helpers and the row packer the three loaders share.
// The instrument and pattern blocks themselves live in conventional memory;
// this file only walks and fills them.
#include "sound/load/song.h"

#include <bit>
#include <cstring>

namespace sound {

// round(8363 × 2^((i − 128) / 1536)), i = 0 … 255.
const uint16_t FinetuneRates[256] = {
    7894, 7897, 7901, 7904, 7908, 7911, 7915, 7919, 7922, 7926, 7929, 7933, 7936, 7940, 7944, 7947,
    7951, 7954, 7958, 7962, 7965, 7969, 7972, 7976, 7980, 7983, 7987, 7990, 7994, 7998, 8001, 8005,
    8008, 8012, 8016, 8019, 8023, 8027, 8030, 8034, 8037, 8041, 8045, 8048, 8052, 8056, 8059, 8063,
    8066, 8070, 8074, 8077, 8081, 8085, 8088, 8092, 8096, 8099, 8103, 8107, 8110, 8114, 8118, 8121,
    8125, 8129, 8132, 8136, 8140, 8143, 8147, 8151, 8154, 8158, 8162, 8165, 8169, 8173, 8176, 8180,
    8184, 8187, 8191, 8195, 8199, 8202, 8206, 8210, 8213, 8217, 8221, 8225, 8228, 8232, 8236, 8239,
    8243, 8247, 8251, 8254, 8258, 8262, 8265, 8269, 8273, 8277, 8280, 8284, 8288, 8292, 8295, 8299,
    8303, 8307, 8310, 8314, 8318, 8322, 8325, 8329, 8333, 8337, 8340, 8344, 8348, 8352, 8355, 8359,
    8363, 8367, 8371, 8374, 8378, 8382, 8386, 8389, 8393, 8397, 8401, 8405, 8408, 8412, 8416, 8420,
    8424, 8427, 8431, 8435, 8439, 8443, 8446, 8450, 8454, 8458, 8462, 8466, 8469, 8473, 8477, 8481,
    8485, 8488, 8492, 8496, 8500, 8504, 8508, 8511, 8515, 8519, 8523, 8527, 8531, 8535, 8538, 8542,
    8546, 8550, 8554, 8558, 8562, 8565, 8569, 8573, 8577, 8581, 8585, 8589, 8593, 8596, 8600, 8604,
    8608, 8612, 8616, 8620, 8624, 8627, 8631, 8635, 8639, 8643, 8647, 8651, 8655, 8659, 8663, 8667,
    8670, 8674, 8678, 8682, 8686, 8690, 8694, 8698, 8702, 8706, 8710, 8714, 8718, 8721, 8725, 8729,
    8733, 8737, 8741, 8745, 8749, 8753, 8757, 8761, 8765, 8769, 8773, 8777, 8781, 8785, 8789, 8793,
    8797, 8801, 8804, 8808, 8812, 8816, 8820, 8824, 8828, 8832, 8836, 8840, 8844, 8848, 8852, 8856,
};

Song song = {};
// A 1 makes the MOD loader treat command F as a speed at every parameter; otherwise parameters
// from 20h up set the tempo.
uint8_t fSpeedOnly = 0;
// Indexed by player channel. The MOD and S3M loaders store 0 for left and 2 for right, S3M stores
// 1 for a mono song, and an S3M explicit pan byte is kept unconverted with its 20h bit set.
uint8_t ChannelPanCode[32] = {};

namespace {
// Emptiness is not all zeros: instrument 0 is the first instrument, so a zero-filled slot would
// pack as an entry.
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
  // Both fields must be set before any offset into the record is taken, as the samples move with
  // the answer.
  return instrument->hasEnvelopes == 1 && instrument->sampleCount != 0;
}

// Layout of a record: instrument, envelope block if there is one, then the samples back to back.
uint32_t SamplesOffset(const Instrument* instrument) {
  return kInstrumentBytes + (HasEnvelopeBlock(instrument) ? kEnvelopeBytes : 0);
}

}  // namespace

InstrumentEnvelopes* EnvelopesOf(Instrument* instrument) {
  if (!HasEnvelopeBlock(instrument)) return nullptr;
  return reinterpret_cast<InstrumentEnvelopes*>(reinterpret_cast<uint8_t*>(instrument) +
                                                kInstrumentBytes);
}

// The index is not checked against sampleCount; the caller keeps it in range.
Sample* SampleOf(Instrument* instrument, unsigned sample) {
  return reinterpret_cast<Sample*>(reinterpret_cast<uint8_t*>(instrument) +
                                   SamplesOffset(instrument) + sample * kSampleBytes);
}

uint32_t RecordSize(const Instrument* instrument) {
  return SamplesOffset(instrument) + uint32_t(instrument->sampleCount) * kSampleBytes;
}

// Field by field: the loaders clear a slot for every cell, and a copy of the
// whole struct becomes a memcpy call in checked builds.
void ClearSlot(RowSlot& slot) {
  slot.note = kNoNote;
  slot.instrument = kNoInstrument;
  slot.command = kNoCommand;
  slot.param = 0;
  slot.volume = kNoVolume;
}

void ClearRowEvents() {
  for (RowSlot& slot : RowEvents) ClearSlot(slot);
}

namespace {

// Writes one slot's entry at `out`; returns its bytes (0 for an empty slot).
uint32_t PackSlot(uint8_t channel, const RowSlot& slot, uint8_t* out) {
  // An instrument without a note still makes a note entry, and both bytes are then written.
  const bool hasNote = slot.note != kNoNote || slot.instrument != kNoInstrument;
  // A parameter left without a command is kept too, so it reaches the packed row.
  const bool hasCommand = slot.command != kNoCommand || slot.param != 0;
  const bool hasVolume = slot.volume != kNoVolume;
  uint8_t flag = channel;
  if (hasNote) flag |= kEntryNote;
  if (hasCommand) flag |= kEntryCommand;
  if (hasVolume) flag |= kEntryVolume;
  // No field bit was added, so the slot is empty. An entry's flag is therefore never 0, even on
  // channel 0, which leaves 0 free to end the row.
  if (flag == channel) return 0;

  // Ends as the highest channel with a packed entry plus one: entries on channels 0 and 3 give 4.
  // It only grows here, so a loader zeroes it before converting patterns.
  if (channel >= song.channelsUsed) song.channelsUsed = uint16_t(channel + 1);
  uint32_t n = 0;
  out[n++] = flag;
  if (hasNote) {
    out[n++] = slot.note;
    out[n++] = slot.instrument;
  }
  if (hasCommand) {
    // A zero parameter costs no byte; the missing kCommandHasParam bit tells the reader so.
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

// Upper bound for a row before it is packed: two slots need at most 2 × kMaxEntryBytes + 1, the 1
// being the row's end byte.
uint32_t MaxRowBytes(uint32_t slots) { return uint32_t(std::popcount(slots)) * kMaxEntryBytes + 1; }

// Does not check for room at `out`; the caller compares MaxRowBytes with what is left first. Slots
// go out in ascending channel order, the lowest set bit being dropped each time: 1010b packs
// channel 1, then 3.
uint32_t PackRow(uint8_t* out, uint32_t slots) {
  uint32_t n = 0;
  for (; slots != 0; slots &= slots - 1) {
    const uint8_t c = uint8_t(std::countr_zero(slots));
    n += PackSlot(c, RowEvents[c], out + n);
    // Leaves the slot empty for the next row, which is why loaders can skip empty cells. A slot
    // filled but missing from `slots` would keep its contents into later rows.
    ClearSlot(RowEvents[c]);
  }
  // A row without entries is this single byte.
  out[n++] = 0;
  // Running total over all patterns; the loaders shrink the pattern block to it at the end.
  song.patternBytes += n;
  return n;
}

// The last rows become 0 here; the MOD and S3M header readers set them to 63.
void ResetPatternTable() {
  for (uint8_t*& pattern : song.patterns) pattern = nullptr;
  std::memset(song.patternLastRow, 0, sizeof song.patternLastRow);
}

// Drops the instrument and pattern pointers without releasing the blocks they point into.
void ResetSong() {
  song = Song{};
  fSpeedOnly = 0;
  std::memset(ChannelPanCode, 0, sizeof ChannelPanCode);
  ClearRowEvents();
}

}  // namespace sound
