// The procedures the player's files share: the interrupt and its timer
// arithmetic, the sequencer's row reading, the note and pitch steps, the
// channel update, and the command actions. Not part of the sound unit's
// interface (sound/sound.h is).
#pragma once

#include <cstdint>

#include "sound/load/song.h"
#include "sound/play/channel.h"

namespace sound {

// ---- player.cpp: start, stop and the interrupt.

// The player's timer interrupt, on the PC timer or the card's timer.
void PlayerInterrupt();
// floor(t × 2^32 / rate) for the tempo's ticks per second t (S3M: 2 × tempo
// / 5, else 64 × tempo / 159).
uint32_t TickStepFor(uint16_t tempo, uint8_t s3mTiming, uint16_t rate);
// tickStep from the sequencer's tempo.
void RecomputeTickStep();
// The mixer option bits ORed into every mix-control write.
uint8_t MixOptions();
// Pan 0–255 and card pan 0–15 of a channel pan code at a separation.
struct PanSetting {
  uint8_t pan;
  uint8_t cardPan;
};
PanSetting PanOfCode(uint8_t code, uint8_t separation);

// Holds the player's interrupt off for the lifetime of the object. Not for
// use inside the interrupt, nor nested.
class InterruptsHeld {
 public:
  InterruptsHeld() { machine::DisableInterrupts(); }
  ~InterruptsHeld() { machine::EnableInterrupts(); }
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;
};

// ---- sequencer.cpp: the interrupt's body.

// The meters' clock, the tick test, and the tick, fade or voice update due.
void PlayerInterruptBody();
// Reads row readRow of the pattern of order readOrder into RowEvents and
// sets currentRow and nextRow; `traced` passes it to the row trace.
void ReadRow(bool traced = true);
// Packed data of row `row` of the pattern order `order` plays; null when the
// row reads as empty (no such order or row, or a pattern without data).
const uint8_t* PatternRowData(uint16_t order, uint16_t row);
// Unpacks a row's entries into slots[0 .. channelCount − 1]; entries of
// channels past those are skipped. Slots without an entry keep their values.
void DecodeEntries(const uint8_t* row, RowSlot* slots, unsigned channelCount);

// ---- notes.cpp: notes, pitch and the channel update.

// ((pitchFactor × PeriodTable[64 × semitone + fine]) shr 8) shr octave.
uint32_t PeriodOf(uint32_t pitchFactor, unsigned semitone, unsigned fine, unsigned octave);
// frequencyConstant / period, held to 16 bits (FFFFh for a period too small).
uint16_t FrequencyOf(uint32_t period);
// Semitone and octave of a written note moved by a relative note: octave
// kept within 0–9.
struct Pitch {
  uint8_t semitone;
  uint8_t octave;
};
Pitch RelativePitch(unsigned semitone, unsigned octave, uint8_t relSemitone, int8_t relOctave);
// The sample a channel plays, or null when it cannot sound.
Sample* ChannelSample(const Channel& channel);

void NoteStep(Channel& channel);
void InstrumentStep(Channel& channel);
void TriggerNote(Channel& channel);
void VolumeColumnVolume(Channel& channel);
void PeriodToNote(Channel& channel);
void UpdateChannel(Channel& ch, uint8_t c);  // ch is channels[c]

// ---- effects.cpp: the command actions.

void RowCommand(Channel& channel);
void TickCommand(Channel& channel);
// Parts the volume column shares with the commands.
void TargetSetUp(Channel& channel);
void TonePortaSlide(Channel& channel);
void VibratoSetUp(Channel& channel, uint8_t param);
void VibratoTick(Channel& channel, unsigned shift);
void FastVolumeSlide(Channel& channel, uint8_t param);
void SlideVolume(Channel& channel, int delta);
void SlidePan(Channel& channel, int delta);
void SetPanFromCommand(Channel& channel, uint8_t pan);

// ---- volume_column.cpp: the volume column's commands (50h–EFh).

void VolumeColumnRow(Channel& channel);
void VolumeColumnTick(Channel& channel);

}  // namespace sound
