// The one loaded song: the header held in the sound unit's variables, the
// instrument block of Instrument / InstrumentEnvelopes / Sample records and
// the pattern block of packed rows, both in conventional memory, and the
// per-channel pan codes. The loaders write only here; the player and the
// queries read from here and never look at a file format.
#pragma once

#include <cstdint>

namespace sound {

// C-4 rate in Hz for a finetune of (i − 128) / 128 semitone: how the MOD and
// XM loaders turn a sample's finetune into its C-4 speed, and the player's
// set-finetune command.
extern const uint16_t FinetuneRates[256];

// ---- Records in the instrument block, byte layouts as stored.
#pragma pack(push, 1)
struct Instrument {
  char name[29];        // up to 28 characters, zero-padded and terminated
  uint8_t hasEnvelopes;  // 1 = XM instrument
  uint8_t sampleCount;   // 0 or 1 for MOD and S3M, 0–16 for XM
  // Followed by InstrumentEnvelopes (hasEnvelopes = 1 and sampleCount ≠ 0),
  // then sampleCount Sample headers.
};

struct InstrumentEnvelopes {
  uint8_t keymap[48];  // byte n: note 2n in the low nibble, note 2n + 1 in the high one
  uint8_t volEnvType;  // bit 0 on, bit 1 sustain, bit 2 loop
  uint8_t volEnvPoints;
  uint16_t volEnvX[12];
  uint8_t volEnvY[12];
  uint8_t volEnvSustain;
  uint8_t volEnvLoopStart;
  uint8_t volEnvLoopEnd;
  uint8_t panEnvType;
  uint8_t panEnvPoints;
  uint16_t panEnvX[12];
  uint8_t panEnvY[12];
  uint8_t panEnvSustain;
  uint8_t panEnvLoopStart;
  uint8_t panEnvLoopEnd;
  uint8_t autoVibType;
  uint8_t autoVibSweep;
  uint8_t autoVibDepth;
  uint8_t autoVibRate;
  uint16_t fadeoutRate;
};

struct Sample {
  char name[23];         // XM: 22 characters and a 0 byte; MOD, S3M: zeros
  uint32_t cardAddress;  // byte address of the first sample byte on the card
  uint32_t playEnd;      // bytes uploaded and played
  uint32_t length;       // bytes
  uint32_t loopStart;    // bytes
  uint8_t defaultVolume;  // 0–64
  uint16_t c4Speed;      // Hz of C-4
  uint32_t pitchFactor;  // 8363 × 4096 / c4Speed; 1000h = 8363 Hz
  uint8_t loopKind;      // 0 none, 1 forward, 2 bidirectional
  uint8_t sampleBits;    // 0 8-bit, 1 16-bit, 2 16-bit in the file, 8-bit on the card
  uint8_t muted;         // 1 silences every channel playing it
  uint8_t defaultPan;    // 0–255
  uint8_t relativeNote;  // XM: octave × 16 + semitone, octave signed
};
#pragma pack(pop)

static_assert(sizeof(Instrument) == 31);
static_assert(sizeof(InstrumentEnvelopes) == 136);
static_assert(sizeof(Sample) == 51);

// The envelope block and the sample headers that follow an Instrument record.
InstrumentEnvelopes* EnvelopesOf(Instrument* instrument);  // null without one
Sample* SampleOf(Instrument* instrument, unsigned sample);  // no range test
// Bytes the record takes with its envelope block and sample headers.
uint32_t RecordSize(const Instrument* instrument);

// ---- Values inside a pattern entry.
constexpr uint8_t kNoNote = 0xFF;
constexpr uint8_t kKeyOff = 0xFE;
constexpr uint8_t kNoInstrument = 0xFF;
constexpr uint8_t kNoVolume = 0xFF;
constexpr uint8_t kNoCommand = 0x7F;
// Entries from FDh up are no note to play: key off, none, and FDh, which no
// loader writes but a damaged file can carry.
constexpr uint8_t kFirstNonNote = 0xFD;
constexpr bool IsNote(uint8_t note) { return note < kFirstNonNote; }

// Flag byte of a packed entry.
constexpr uint8_t kEntryChannelMask = 0x1F;
constexpr uint8_t kEntryNote = 0x20;     // note and instrument follow
constexpr uint8_t kEntryCommand = 0x40;  // command (bit 7: a parameter follows)
constexpr uint8_t kEntryVolume = 0x80;   // volume follows
constexpr uint8_t kCommandHasParam = 0x80;

// Internal command numbers.
enum Command : uint8_t {
  kArpeggio = 0x00,
  kPortaUp = 0x01,
  kPortaDown = 0x02,
  kTonePorta = 0x03,
  kVibrato = 0x04,
  kTonePortaVolSlide = 0x05,
  kVibratoVolSlide = 0x06,
  kTremolo = 0x07,
  kSetPan = 0x08,
  kSampleOffset = 0x09,
  kVolumeSlide = 0x0A,
  kPositionJump = 0x0B,
  kSetVolume = 0x0C,
  kPatternBreak = 0x0D,
  kSetTempo = 0x0E,
  kSetSpeed = 0x0F,
  kFilter = 0x10,
  kFinePortaUp = 0x11,
  kFinePortaDown = 0x12,
  kGlissando = 0x13,
  kVibratoWaveform = 0x14,
  kSetFinetune = 0x15,
  kPatternLoop = 0x16,
  kTremoloWaveform = 0x17,
  kPanSlide = 0x18,
  kRetrigger = 0x19,
  kFineVolumeUp = 0x1A,
  kFineVolumeDown = 0x1B,
  kNoteCut = 0x1C,
  kNoteDelay = 0x1D,
  kPatternDelay = 0x1E,
  kNoAction = 0x1F,
  kTremor = 0x20,
  kExtraFinePortaUp = 0x21,
  kExtraFinePortaDown = 0x22,
  kSetGlobalVolume = 0x23,
  kFineVibrato = 0x24,
  kGlobalVolumeSlide = 0x25,
  kSetEnvelopePosition = 0x26,
};

// ---- The song header.
struct Song {
  uint8_t formatKind;  // 1 MOD, 2 S3M, 3 XM
  char songName[28];
  char songNameEnd;    // always 0
  uint16_t instrumentCount;
  Instrument* instruments[128];  // instruments[0] also starts the instrument block
  uint16_t orderCount;
  uint8_t orders[256];
  uint8_t patternLastRow[256];
  uint16_t patternCount;
  uint16_t patternsUsed;
  uint8_t* patterns[256];  // null: no data, every row empty
  uint16_t channelCount;
  uint16_t channelsUsed;
  uint8_t linearFrequencies;
  uint16_t restartOrder;
  uint8_t initialGlobalVolume;
  uint8_t initialSpeed;
  uint8_t initialTempo;
  uint8_t stereo;
  uint8_t fastVolumeSlides;
  uint8_t portaKeepsSample;
  uint8_t s3mTiming;
  uint8_t offsetPastEndStops;
  uint32_t periodMax;
  uint32_t periodMin;
  uint32_t instrumentBytes;
  uint32_t patternBytes;
  uint32_t moduleSize;
};

extern Song song;
// 1 = the MOD and XM loaders turn every command F into set speed.
extern uint8_t fSpeedOnly;

// One pan code per player channel: 0 left, 1 centre, 2 right, 20h + p explicit.
extern uint8_t ChannelPanCode[32];

// The row being built (loaders) or read (player): one slot per channel.
struct RowSlot {
  uint8_t note;
  uint8_t instrument;
  uint8_t command;
  uint8_t param;
  uint8_t volume;
};
extern RowSlot RowEvents[32];

// Empties one slot: FFh, FFh, 7Fh, 0, FFh.
void ClearSlot(RowSlot& slot);
void ClearRowEvents();

// Slot masks: bit c stands for RowEvents[c].
constexpr uint32_t kAllSlots = 0xFFFFFFFF;
// The bytes a row of the slots in `slots` can take at most.
constexpr uint32_t kMaxEntryBytes = 6;
uint32_t MaxRowBytes(uint32_t slots);

// Packs the slots as one row at `out` (entries in channel order, then a 0
// byte), clears them, raises song.channelsUsed and adds to song.patternBytes.
// Only the slots in `slots` are looked at: the others must be empty, as a
// loader that wrote none of them since the last row knows. Returns the bytes
// written (at most MaxRowBytes(slots)).
uint32_t PackRow(uint8_t* out, uint32_t slots = kAllSlots);

// The pattern table as a fresh program holds it: every entry null and every
// last row 0. Every load starts from it.
void ResetPatternTable();

// The song, fSpeedOnly, the pan codes and the row slots as at program start
// (tests start from it).
void ResetSong();

}  // namespace sound
