// The internal commands 00h–26h as two dispatch tables of 128 small
// procedures: the row action, run once on the row after the note steps, and
// the tick action, run on each in-between tick. Numbers 27h–7Fh do nothing.
// Also the parameter memory, the options for pan commands and set speed 0,
// and the parts the volume column shares (slides, vibrato, tone portamento).
#include <algorithm>
#include <array>
#include <iterator>

#include "sound/load/song.h"
#include "sound/play/player.h"
#include "sound/play/tables.h"
#include "sound/sound.h"

namespace sound {

namespace {

using Action = void (*)(Channel&);

uint8_t X(uint8_t param) { return param >> 4; }
uint8_t Y(uint8_t param) { return param & 0x0F; }

constexpr uint8_t kModFormat = 1;
constexpr uint8_t kXmFormat = 3;

// The command's own memory; XM's two volume slides with a portamento or a
// vibrato share the volume slide's, as its tracker has them.
uint8_t& OwnMemory(Channel& ch) {
  const uint8_t command = ch.command == kTonePortaVolSlide || ch.command == kVibratoVolSlide
                              ? uint8_t(kVolumeSlide)
                              : ch.command;
  return ch.commandMemory[command < std::size(ch.commandMemory) ? command : 0];
}

uint8_t Remembered(Channel& ch) {
  uint8_t& memory = OwnMemory(ch);
  if (ch.param != 0) memory = ch.param;
  return memory;
}

// A parameter of 0 as the song's format remembers parameters: S3M's tracker
// kept one memory per channel for every command; XM keeps one per command;
// a MOD remembers only the sample offset (the other commands that remember
// keep their own speeds and depths), elsewhere 0 means 0.
uint8_t Recalled(Channel& ch) {
  switch (song.formatKind) {
    case kXmFormat:
      return Remembered(ch);
    case kModFormat:
      return ch.command == kSampleOffset ? Remembered(ch) : ch.param;
    default:
      return ch.param != 0 ? ch.param : ch.paramMemory;
  }
}

// The mem commands: a parameter of 0 takes the remembered one, and keeps it
// for the tick action too.
uint8_t Mem(Channel& ch) {
  ch.param = Recalled(ch);
  return ch.param;
}

uint16_t ClampVolume(int volume) { return uint16_t(std::clamp(volume, 0, 64)); }

void Nothing(Channel&) {}

// ---- Pitch.

// A note x or y semitones up; past octave 9 it sticks at B of octave 10.
Pitch ArpeggioNote(unsigned semitone, unsigned octave) {
  while (semitone >= 12) {
    semitone -= 12;
    ++octave;
  }
  if (octave > 9) return {11, 10};
  return {uint8_t(semitone), uint8_t(octave)};
}

uint16_t NoteFrequency(const Channel& ch, Pitch pitch) {
  return FrequencyOf(PeriodOf(ch.pitchFactor, pitch.semitone, 0, pitch.octave));
}

// The row's note, then + x on the first in-between tick, + y on the second.
// A parameter of 0 plays the remembered one on the channel's current note.
void RowArpeggio(Channel& ch) {
  const uint8_t param = Mem(ch);
  const Pitch up1 = ArpeggioNote(ch.playSemitone + X(param), ch.playOctave);
  const Pitch up2 = ArpeggioNote(ch.playSemitone + Y(param), ch.playOctave);
  ch.arpNotes[0] = up1.semitone;
  ch.arpNotes[1] = up1.octave;
  ch.arpNotes[2] = up2.semitone;
  ch.arpNotes[3] = up2.octave;
  ch.arpFrequency[0] = ch.frequency;
  ch.arpFrequency[1] = NoteFrequency(ch, up1);
  ch.arpFrequency[2] = NoteFrequency(ch, up2);
  ch.arpeggio = 1;
}

void RowMem(Channel& ch) { Mem(ch); }
void TickPortaUp(Channel& ch) { ch.periodDelta -= 4 * ch.param; }
void TickPortaDown(Channel& ch) { ch.periodDelta += 4 * ch.param; }
void RowFinePortaUp(Channel& ch) { ch.periodDelta -= 4 * Mem(ch); }
void RowFinePortaDown(Channel& ch) { ch.periodDelta += 4 * Mem(ch); }
void RowExtraFinePortaUp(Channel& ch) { ch.periodDelta -= Mem(ch); }
void RowExtraFinePortaDown(Channel& ch) { ch.periodDelta += Mem(ch); }

void RowTonePorta(Channel& ch) {
  if (ch.param != 0) ch.portaSpeed = uint16_t(4 * ch.param);
  TargetSetUp(ch);
}

void RowTonePortaVolSlide(Channel& ch) {
  Mem(ch);
  TargetSetUp(ch);
}

void TickTonePorta(Channel& ch) { TonePortaSlide(ch); }

void RowVibrato(Channel& ch) { VibratoSetUp(ch, ch.param); }
void TickVibrato(Channel& ch) { VibratoTick(ch, 5); }
void TickFineVibrato(Channel& ch) { VibratoTick(ch, 7); }

void RowVibratoVolSlide(Channel& ch) {
  Mem(ch);
  if (ch.prevVibrato == 0) ch.vibratoFrequency = ch.frequency;
}

void RowSetFinetune(Channel& ch) {
  ch.pitchFactor = kPitchFactorDividend / FinetuneRates[uint8_t(16 * ch.param + 128)];
}

void RowGlissando(Channel& ch) { ch.glissando = ch.param; }

// ---- Volume.

void TickVolumeSlide(Channel& ch) {
  const int delta = X(ch.param) != 0 ? X(ch.param) : -Y(ch.param);
  SlideVolume(ch, delta);
}

void RowVolumeSlide(Channel& ch) { FastVolumeSlide(ch, Mem(ch)); }

void TickTonePortaVolSlide(Channel& ch) {
  TickVolumeSlide(ch);
  TonePortaSlide(ch);
}

void TickVibratoVolSlide(Channel& ch) {
  TickVolumeSlide(ch);
  VibratoTick(ch, 5);
}

void RowTremolo(Channel& ch) {
  if (ch.param == 0) return;
  ch.tremoloSpeed = uint8_t(4 * X(ch.param));
  ch.tremoloDepth = Y(ch.param);
}

void TickTremolo(Channel& ch) {
  ch.tremoloPos = uint8_t(ch.tremoloPos + ch.tremoloSpeed);
  const int16_t* wave = Waveforms[sequencer.tremoloWave & 3];
  const int16_t swing = int16_t(wave[ch.tremoloPos] * ch.tremoloDepth);
  ch.volume = ClampVolume(ch.baseVolume + (swing >> 6));
}

void RowSetVolume(Channel& ch) { ch.volume = ch.baseVolume = std::min<uint16_t>(ch.param, 64); }
void RowFineVolumeUp(Channel& ch) { SlideVolume(ch, Mem(ch)); }
void RowFineVolumeDown(Channel& ch) { SlideVolume(ch, -Mem(ch)); }

void TickNoteCut(Channel& ch) {
  if (ch.param != 0 && ch.tick >= ch.param) ch.volume = 0;
}

void RowTremor(Channel& ch) {
  if (ch.param != 0) {
    ch.tremorOnTime = X(ch.param);
    ch.tremorOffTime = Y(ch.param);
  }
  if (ch.prevCommand != kTremor) {
    ch.tremorVolume = ch.volume;
    ch.tremorOn = 1;
    ch.tremorCount = 0;
  }
}

void TickTremor(Channel& ch) {
  uint8_t count = uint8_t(ch.tremorCount + 1);
  if (ch.tremorOn == 1) {
    ch.volume = ch.baseVolume = ch.tremorVolume;
    if (count >= ch.tremorOnTime) {
      count = 0;
      ch.tremorOn = 0;
    }
  } else {
    ch.volume = ch.baseVolume = 0;
    if (count >= ch.tremorOffTime) {
      count = 0;
      ch.tremorOn = 1;
    }
  }
  ch.tremorCount = count;
}

void RowSetGlobalVolume(Channel& ch) {
  sequencer.globalVolume = std::min<uint16_t>(ch.param, 64);
}

void TickGlobalVolumeSlide(Channel& ch) {
  const int delta = X(ch.param) != 0 ? X(ch.param) : -Y(ch.param);
  sequencer.globalVolume = ClampVolume(sequencer.globalVolume + delta);
}

// Retrigger volume change by x: volume × multiply / divide + add.
struct RetrigChange {
  int8_t add;
  uint8_t multiply, divide;
};
constexpr RetrigChange kRetrigChanges[16] = {
    {0, 1, 1},  {-1, 1, 1}, {-2, 1, 1}, {-4, 1, 1}, {-8, 1, 1}, {-16, 1, 1}, {0, 2, 3}, {0, 1, 2},
    {0, 1, 1},  {1, 1, 1},  {2, 1, 1},  {4, 1, 1},  {8, 1, 1},  {16, 1, 1},  {0, 3, 2}, {0, 2, 1},
};

void TickRetrigger(Channel& ch) {
  const uint8_t p = Recalled(ch);  // not stored back into param
  ++ch.retrigCount;
  if (Y(p) == 0 || ch.retrigCount >= Y(p)) {
    ch.retrigCount = 0;
    ch.restart = kRestartStart;
    const RetrigChange& change = kRetrigChanges[X(p)];
    ch.volume = ClampVolume(ch.volume * change.multiply / change.divide + change.add);
  }
  ch.baseVolume = ch.volume;
}

// Consecutive retrigger rows keep counting: the row counts as a tick.
void RowRetrigger(Channel& ch) {
  Recalled(ch);  // an XM remembers the parameter also on a row without ticks
  if (ch.prevCommand == kRetrigger) TickRetrigger(ch);
}

// ---- Pan.

void RowSetPan(Channel& ch) { SetPanFromCommand(ch, ch.param); }

void TickPanSlide(Channel& ch) {
  SlidePan(ch, X(ch.param) != 0 ? X(ch.param) : -Y(ch.param));
}

// ---- Samples and notes.

void RowSampleOffset(Channel& ch) {
  if (ChannelTriggered(ch) != 1) return;
  uint32_t offset = uint32_t(Mem(ch)) * 256;
  // A 16-bit voice counts its offset in samples, its end in bytes.
  const uint32_t end = ch.is16Bit == 1 ? ch.sampleEnd / 2 : ch.sampleEnd;
  if (offset >= end) {
    offset = 0;
    if (song.offsetPastEndStops == 1) ch.restart = kRestartStop;
  }
  ch.sampleOffset = uint16_t(offset);
}

void RowNoteDelay(Channel& ch) {
  if ((ch.param & 0x80) == 0) ch.volume = ch.baseVolume = ch.tickVolume;
}

void TickNoteDelay(Channel& ch) {
  if (ch.tick < (ch.param & 0x7F) || !IsNote(ch.rowNote)) return;
  ch.noteOctave = ch.rowNote >> 4;
  ch.noteSemitone = ch.rowNote & 0x0F;
  const Pitch pitch = RelativePitch(ch.noteSemitone, ch.noteOctave, ch.relSemitone, ch.relOctave);
  ch.playSemitone = pitch.semitone;
  ch.playOctave = pitch.octave;
  ch.rowNote = kNoNote;  // once
  if (ch.rowVolume <= 0x40) {
    ch.volume = ch.baseVolume = ch.rowVolume;
  } else if (ch.rowInstrument != kNoInstrument) {
    ch.volume = ch.baseVolume = ch.defaultVolume;
  }
  ch.vibratoPos = ch.tremoloPos = 0x80;
  RestartMeters(ch);
  ch.period = PeriodOf(ch.pitchFactor, pitch.semitone, 0, pitch.octave);
  ch.frequency = FrequencyOf(ch.period);
  ch.restart = kRestartStart;
}

// Envelope position: the tick, and the point whose segment holds it.
void PlaceEnvelope(uint8_t points, const uint16_t* x, uint16_t& tick, uint8_t& point,
                   uint8_t param) {
  if (points == 0) return;
  const uint16_t last = x[points - 1];
  if (param >= last) {
    tick = uint16_t(last - 1);
    point = uint8_t(points >= 2 ? points - 2 : 0);
    return;
  }
  tick = param;
  point = 0;
  for (unsigned p = points - 1u; p >= 1; --p) {
    if (x[p] <= param) {
      point = uint8_t(p);
      return;
    }
  }
}

void RowEnvelopePosition(Channel& ch) {
  PlaceEnvelope(ch.volEnvPoints, ch.volEnvX, ch.volEnvTick, ch.volEnvPoint, ch.param);
  PlaceEnvelope(ch.panEnvPoints, ch.panEnvX, ch.panEnvTick, ch.panEnvPoint, ch.param);
}

// ---- The song's position and speed.

void RowPositionJump(Channel& ch) {
  const uint16_t target = std::min<uint16_t>(ch.param, song.orderCount);
  if (target < OrderPosition()) ++sequencer.songLoops;
  SetOrderPosition(target);
  sequencer.breakPending = 0;  // an earlier break's row stays in breakRow
  sequencer.positionJumped = 1;
}

void RowPatternBreak(Channel& ch) {
  Sequencer& s = sequencer;
  s.breakPending = 1;
  if (OrderPosition() + 1 > song.orderCount) {
    s.breakOrder = 0;  // from the last order to the first, not to the restart order
    ++s.songLoops;
  } else {
    s.breakOrder = OrderPosition();
  }
  // Repeated by a pattern delay, the break goes to the row the pattern was entered at.
  s.breakRow = s.breakDelayState == 1 ? s.entryRow : std::min<uint16_t>(ch.param, 63);
  s.breakDelayState = 0;
}

void TickPatternBreak(Channel&) {
  if (sequencer.patternDelay == 1) sequencer.breakDelayState = 2;
}

void RowSetTempo(Channel& ch) {
  if (ch.param <= 32) return;
  sequencer.tempo = sequencer.songTempo = ch.param;
  RecomputeTickStep();
}

void RowSetSpeed(Channel& ch) {
  Sequencer& s = sequencer;
  if (ch.param != 0) {
    s.speed = s.songSpeed = s.tickCountdown = ch.param;  // this row already lasts param ticks
  } else if (player.stopOnSpeedZero == 1) {
    s.songLoops = 0xFF;
    s.speed = s.songSpeed = s.tickCountdown = 0;
  }
}

void RowPatternLoop(Channel& ch) {
  const bool songWide = (ch.param & 0x80) != 0;
  const uint8_t n = ch.param & 0x7F;
  uint8_t& count = songWide ? sequencer.globalLoopCount : ch.loopCount;
  uint8_t& jump = songWide ? sequencer.globalLoopJump : ch.loopJump;
  uint16_t& row = songWide ? sequencer.globalLoopRow : ch.loopRow;
  if (n == 0) {
    row = sequencer.currentRow.load(std::memory_order_relaxed);
    return;
  }
  jump = 0;
  if (count == 0) {
    count = n;
    jump = 1;
  } else if (--count != 0) {
    jump = 1;
  }
}

void TickPatternDelay(Channel& ch) {
  Sequencer& s = sequencer;
  if (s.patternDelay != 0 || ch.param == 0) return;
  s.patternDelayCount = uint8_t(ch.param + 1);
  s.patternDelay = 1;
  s.patternDelayRow = s.currentRow.load(std::memory_order_relaxed);
}

void RowVibratoWaveform(Channel& ch) { sequencer.vibratoWave = ch.param; }
void RowTremoloWaveform(Channel& ch) { sequencer.tremoloWave = ch.param; }

struct Actions {
  Action row;
  Action tick;
};

// Row and tick action of each internal command 00h–26h.
constexpr Actions kCommandActions[0x27] = {
    {RowArpeggio, Nothing},                   // 00h arpeggio (the tick steps arpStep)
    {RowMem, TickPortaUp},                    // 01h portamento up
    {RowMem, TickPortaDown},                  // 02h portamento down
    {RowTonePorta, TickTonePorta},            // 03h tone portamento
    {RowVibrato, TickVibrato},                // 04h vibrato
    {RowTonePortaVolSlide, TickTonePortaVolSlide},  // 05h
    {RowVibratoVolSlide, TickVibratoVolSlide},      // 06h
    {RowTremolo, TickTremolo},                // 07h tremolo
    {RowSetPan, Nothing},                     // 08h set panning
    {RowSampleOffset, Nothing},               // 09h sample offset
    {RowVolumeSlide, TickVolumeSlide},        // 0Ah volume slide
    {RowPositionJump, Nothing},               // 0Bh position jump
    {RowSetVolume, Nothing},                  // 0Ch set volume
    {RowPatternBreak, TickPatternBreak},      // 0Dh pattern break
    {RowSetTempo, Nothing},                   // 0Eh set tempo
    {RowSetSpeed, Nothing},                   // 0Fh set speed
    {Nothing, Nothing},                       // 10h filter
    {RowFinePortaUp, Nothing},                // 11h fine portamento up
    {RowFinePortaDown, Nothing},              // 12h fine portamento down
    {RowGlissando, Nothing},                  // 13h glissando control
    {RowVibratoWaveform, Nothing},            // 14h vibrato waveform
    {RowSetFinetune, Nothing},                // 15h set finetune
    {RowPatternLoop, Nothing},                // 16h pattern loop
    {RowTremoloWaveform, Nothing},            // 17h tremolo waveform
    {RowMem, TickPanSlide},                   // 18h panning slide
    {RowRetrigger, TickRetrigger},            // 19h retrigger
    {RowFineVolumeUp, Nothing},               // 1Ah fine volume slide up
    {RowFineVolumeDown, Nothing},             // 1Bh fine volume slide down
    {Nothing, TickNoteCut},                   // 1Ch note cut
    {RowNoteDelay, TickNoteDelay},            // 1Dh note delay
    {Nothing, TickPatternDelay},              // 1Eh pattern delay
    {Nothing, Nothing},                       // 1Fh no action
    {RowTremor, TickTremor},                  // 20h tremor
    {RowExtraFinePortaUp, Nothing},           // 21h extra-fine portamento up
    {RowExtraFinePortaDown, Nothing},         // 22h extra-fine portamento down
    {RowSetGlobalVolume, Nothing},            // 23h set global volume
    {RowVibrato, TickFineVibrato},            // 24h fine vibrato
    {RowMem, TickGlobalVolumeSlide},          // 25h global volume slide
    {RowEnvelopePosition, Nothing},           // 26h set envelope position
};

template <bool kRow>
constexpr std::array<Action, 128> MakeTable() {
  std::array<Action, 128> table{};
  for (unsigned i = 0; i < table.size(); ++i) {
    table[i] = i < std::size(kCommandActions)
                   ? (kRow ? kCommandActions[i].row : kCommandActions[i].tick)
                   : Nothing;
  }
  return table;
}

// Row actions and tick actions by command number; 27h–7Fh do nothing.
constexpr std::array<Action, 128> kRowTable = MakeTable<true>();
constexpr std::array<Action, 128> kTickTable = MakeTable<false>();

}  // namespace

void RowCommand(Channel& ch) { kRowTable[ch.command & 0x7F](ch); }
void TickCommand(Channel& ch) { kTickTable[ch.command & 0x7F](ch); }

void TargetSetUp(Channel& ch) {
  if (!IsNote(ch.rowNote)) return;  // no note: the old target stays
  const Pitch pitch = RelativePitch(ch.rowNote & 0x0F, ch.rowNote >> 4, ch.relSemitone, ch.relOctave);
  ch.portaTarget = song.linearFrequencies ? (12u * pitch.octave + pitch.semitone) * 64
                                          : PeriodOf(ch.pitchFactor, pitch.semitone, 0, pitch.octave);
}

// Moves towards the target by at most portaSpeed, never past it.
void TonePortaSlide(Channel& ch) {
  if (song.linearFrequencies) {
    const int32_t n = (12 * ch.playOctave + ch.playSemitone) * 64 + ch.playFine;
    const int64_t d = int64_t(ch.portaTarget) - n;
    ch.periodDelta += d >= 0 ? -int32_t(std::min<int64_t>(ch.portaSpeed, d))
                             : int32_t(std::min<int64_t>(ch.portaSpeed, -d));
    return;
  }
  const int64_t d = int64_t(ch.portaTarget) - ch.period;
  if (d > 0) ch.periodDelta += int32_t(std::min<int64_t>(ch.portaSpeed, d));
  if (d < 0) ch.periodDelta -= int32_t(std::min<int64_t>(ch.portaSpeed, -d));
}

void VibratoSetUp(Channel& ch, uint8_t param) {
  if (Y(param) != 0) ch.vibratoDepth = Y(param);
  if (X(param) != 0) ch.vibratoSpeed = uint8_t(4 * X(param));
  if (ch.prevVibrato == 0) ch.vibratoFrequency = ch.vibrato == 2 ? ch.sentFrequency : ch.frequency;
}

void VibratoTick(Channel& ch, unsigned shift) {
  ch.vibratoPos = uint8_t(ch.vibratoPos + ch.vibratoSpeed);
  const int16_t* wave = Waveforms[sequencer.vibratoWave & 3];
  const int16_t swing = int16_t(wave[ch.vibratoPos] * ch.vibratoDepth);
  ch.periodDelta += swing >> shift;
}

void FastVolumeSlide(Channel& ch, uint8_t param) {
  if (song.fastVolumeSlides != 1) return;
  SlideVolume(ch, Y(param) != 0 ? -Y(param) : X(param));
}

void SlideVolume(Channel& ch, int delta) {
  ch.volume = ch.baseVolume = ClampVolume(ch.volume + delta);
}

void SlidePan(Channel& ch, int delta) {
  if (player.panCommands == 1) ch.pan = uint8_t(std::clamp(ch.pan + delta, 0, 255));
}

void SetPanFromCommand(Channel& ch, uint8_t pan) {
  if (player.panCommands == 1) ch.pan = pan;
}

void SetPanCommands(uint8_t on) { player.panCommands = on; }
void SetStopOnSpeedZero(uint8_t on) { player.stopOnSpeedZero = on; }

}  // namespace sound
