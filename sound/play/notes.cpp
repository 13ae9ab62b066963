// Notes and pitch: which sample a row's note and instrument select, the
// trigger that computes the note's period and frequency and asks for a voice
// start, the period arithmetic (Amiga periods and linear note positions), and
// UpdateChannel, which every channel gets at the end of every tick: key-off
// and fadeout, the volume and panning envelopes, the auto-vibrato, the pan,
// the output volume and the frequency. The card sees the results at the next
// voice update; only the pan is written here.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "sound/load/song.h"
#include "sound/card/gus.h"
#include "sound/card/memory.h"
#include "sound/play/player.h"
#include "sound/play/tables.h"

namespace sound {

namespace {

constexpr uint16_t kFullFadeout = 0x8000;
constexpr unsigned kKeymapNotes = 96;  // C-0 … B-7
constexpr int kTopOctave = 9;
// Linear note positions stop at B-9 and its last fine step.
constexpr int32_t kTopNotePosition = 12 * 10 * 64 - 1;
constexpr uint8_t kEnvelopeOn = 0x01;
constexpr uint8_t kEnvelopeSustain = 0x02;
constexpr uint8_t kEnvelopeLoop = 0x04;
constexpr uint8_t kSweepDone = 0xFF;
constexpr unsigned kEnvelopeMaxPoints = 12;

int ClampOctave(int octave) { return std::clamp(octave, 0, kTopOctave); }

bool KeepsSample(const Channel& ch) { return song.portaKeepsSample == 1 && ch.tonePorta == 1; }

void RestorePreviousVolume(Channel& ch) {
  ch.defaultVolume = ch.volume = ch.baseVolume = ch.prevDefaultVolume;
}

void SilenceChannel(Channel& ch) {
  ch.volume = ch.baseVolume = 0;
  ch.startAddr = ch.endAddr = ch.loopAddr = 0;
  ch.loopMode = 0;
  ch.pitchFactor = kUnityPitchFactor;
}

// A new instrument restarts its clocks: the fadeout, the auto-vibrato's
// sweep and the envelopes.
void TakeInstrument(Channel& ch) {
  ch.prevInstrument = ch.instrument;
  ch.prevSample = ch.sample;
  ch.instrument = ch.rowInstrument;
  ch.fadeoutVolume = kFullFadeout;
  ch.autoVibSweepPos = 0;
  ch.autoVibPos = 0;
  ch.volEnvTick = ch.panEnvTick = 0;
  ch.volEnvPoint = ch.panEnvPoint = 0;
  if (ch.rowNote != kKeyOff) ch.keyOff = 0;
}

Instrument* ChannelInstrument(const Channel& ch) {
  if (ch.instrument >= song.instrumentCount || ch.instrument >= 128) return nullptr;
  return song.instruments[ch.instrument];
}

// The keymap's sample for the channel's note; notes above the map's last
// one use that one.
uint16_t KeymapSample(Instrument* instrument, const Channel& ch) {
  const InstrumentEnvelopes* envelopes = EnvelopesOf(instrument);
  if (envelopes == nullptr) return 0;
  const unsigned note = std::min(12u * ch.noteOctave + ch.noteSemitone, kKeymapNotes - 1);
  const uint8_t pair = envelopes->keymap[note >> 1];
  return (note & 1) ? pair >> 4 : pair & 0x0F;
}

void CopyEnvelopes(Channel& ch, const InstrumentEnvelopes& e) {
  ch.autoVibType = e.autoVibType;
  ch.autoVibSweep = e.autoVibSweep;
  ch.autoVibDepth = e.autoVibDepth;
  ch.autoVibRate = e.autoVibRate;
  ch.fadeoutRate = e.fadeoutRate;
  ch.volEnvType = e.volEnvType;
  ch.volEnvPoints = uint8_t(std::min<unsigned>(e.volEnvPoints, kEnvelopeMaxPoints));
  ch.volEnvSustain = e.volEnvSustain;
  ch.volEnvLoopStart = e.volEnvLoopStart;
  ch.volEnvLoopEnd = e.volEnvLoopEnd;
  std::memcpy(ch.volEnvX, e.volEnvX, sizeof ch.volEnvX);  // packed: no aligned references
  std::memcpy(ch.volEnvY, e.volEnvY, sizeof ch.volEnvY);
  ch.volEnvValue = e.volEnvY[0];
  ch.panEnvType = e.panEnvType;
  ch.panEnvPoints = uint8_t(std::min<unsigned>(e.panEnvPoints, kEnvelopeMaxPoints));
  ch.panEnvSustain = e.panEnvSustain;
  ch.panEnvLoopStart = e.panEnvLoopStart;
  ch.panEnvLoopEnd = e.panEnvLoopEnd;
  std::memcpy(ch.panEnvX, e.panEnvX, sizeof ch.panEnvX);  // packed: no aligned references
  std::memcpy(ch.panEnvY, e.panEnvY, sizeof ch.panEnvY);
  ch.panEnvValue = e.panEnvY[0];
}

void SetUpSample(Channel& ch, const Sample& sample, bool rowHasInstrument) {
  if (rowHasInstrument) ch.volume = ch.baseVolume = ch.defaultVolume = sample.defaultVolume;
  ch.startAddr = sample.cardAddress;
  ch.endAddr = sample.cardAddress + sample.playEnd;
  ch.loopAddr = sample.cardAddress + sample.loopStart;
  ch.sampleEnd = sample.playEnd;
  ch.pitchFactor = sample.pitchFactor;
  ch.loopMode = sample.loopKind;
  ch.relSemitone = sample.relativeNote & 0x0F;
  ch.relOctave = int8_t(int8_t(sample.relativeNote) >> 4);
  ch.is16Bit = sample.sampleBits;
  ch.defaultPan = sample.defaultPan;
  if (ch.hasEnvelopes) ch.pan = sample.defaultPan;
  if (ch.is16Bit == 1) {
    ch.startAddr = GusAddress16(ch.startAddr);
    ch.endAddr = GusAddress16(ch.endAddr);
    ch.loopAddr = GusAddress16(ch.loopAddr);
  }
}

// ---- UpdateChannel's steps.

void KeyOffStep(Channel& ch) {
  if (ch.keyOff != 1) return;
  if ((ch.volEnvType & kEnvelopeOn) == 0) {
    ch.volume = ch.baseVolume = 0;  // without an envelope a key-off cuts the note
    return;
  }
  if (ch.fadeoutVolume < ch.fadeoutRate) {
    ch.fadeoutVolume = 0;
    ch.keyOff = 0;
    ch.volume = ch.baseVolume = 0;
  } else {
    ch.fadeoutVolume = uint16_t(ch.fadeoutVolume - ch.fadeoutRate);
  }
}

const int16_t* AutoVibratoWave(uint8_t type) {
  constexpr uint8_t kWaveOfType[4] = {kSineWave, kSquareWave, kRampUpWave, kRampDownWave};
  return type < 4 ? Waveforms[kWaveOfType[type]] : nullptr;
}

void AutoVibrato(Channel& ch) {
  ch.autoVibOffset = 0;
  const int16_t* wave = AutoVibratoWave(ch.autoVibType);
  if (ch.autoVibDepth == 0 || wave == nullptr) return;
  ch.autoVibPos = uint8_t(ch.autoVibPos + ch.autoVibRate);
  int16_t w = int16_t(wave[ch.autoVibPos] * ch.autoVibDepth);
  if (ch.autoVibSweep != 0 && ch.autoVibSweepPos != kSweepDone) {
    if (ch.keyOff != 1 && ++ch.autoVibSweepPos == ch.autoVibSweep) ch.autoVibSweepPos = kSweepDone;
    if (ch.autoVibSweepPos != kSweepDone) {
      w = int16_t(int32_t(w) * ch.autoVibSweepPos / ch.autoVibSweep);
    }
  }
  ch.autoVibOffset = int32_t(w >> 8);
}

// One envelope's fields, so that volume and panning share the stepping.
struct Envelope {
  uint8_t type, points, sustain, loopStart, loopEnd;
  const uint16_t* x;
  const uint8_t* y;
  uint16_t& tick;
  uint8_t& point;
  uint8_t& value;
};

// Value between point q and q + 1 at the envelope's tick.
uint8_t Interpolate(const Envelope& e, unsigned q) {
  const int32_t dx = int16_t(e.x[q + 1] - e.x[q]);
  if (dx == 0) return e.y[q];
  const int16_t dy = int8_t(e.y[q + 1] - e.y[q]);
  const int32_t product = int32_t(dy) * int16_t(e.tick - e.x[q]);
  return uint8_t(e.y[q] + product / dx);
}

void StepEnvelope(const Envelope& e, bool keyOff) {
  if (e.points == 0) return;
  unsigned p = std::min<unsigned>(e.point, e.points - 1u);
  if ((e.type & kEnvelopeLoop) && p == e.loopEnd) {
    p = std::min<unsigned>(e.loopStart, e.points - 1u);
    e.point = uint8_t(p);
    e.tick = e.x[p];
  }
  if (!keyOff && (e.type & kEnvelopeSustain) && p == e.sustain) {
    e.value = e.y[p];  // held at the sustain point
    return;
  }
  ++e.tick;
  if (p + 1 < e.points && e.tick == e.x[p + 1]) e.point = uint8_t(++p);
  if (p + 1 >= e.points) {
    --e.tick;  // the last point holds
    e.value = e.y[p];
    return;
  }
  e.value = Interpolate(e, p);
}

void StepEnvelopes(Channel& ch) {
  const bool keyOff = ch.keyOff == 1;
  if (ch.volEnvType & kEnvelopeOn) {
    StepEnvelope({ch.volEnvType, ch.volEnvPoints, ch.volEnvSustain, ch.volEnvLoopStart,
                  ch.volEnvLoopEnd, ch.volEnvX, ch.volEnvY, ch.volEnvTick, ch.volEnvPoint,
                  ch.volEnvValue},
                 keyOff);
  }
  if (ch.panEnvType & kEnvelopeOn) {
    StepEnvelope({ch.panEnvType, ch.panEnvPoints, ch.panEnvSustain, ch.panEnvLoopStart,
                  ch.panEnvLoopEnd, ch.panEnvX, ch.panEnvY, ch.panEnvTick, ch.panEnvPoint,
                  ch.panEnvValue},
                 keyOff);
  }
}

// The envelope swings the pan towards the nearer side by as much as there is
// room: 0 is full left, 32 unchanged, 64 full right.
void UpdatePan(Channel& ch, uint8_t c) {
  ch.prevFinalPan = ch.finalPan;
  int fp = ch.pan;
  if (ch.hasEnvelopes && (ch.panEnvType & kEnvelopeOn)) {
    const int swing = 128 - std::abs(int(ch.pan) - 128);
    fp = std::clamp(ch.pan + ((swing * (int(ch.panEnvValue) - 32)) >> 5), 0, 255);
  }
  ch.finalPan = uint8_t(fp);
  if (ch.finalPan != ch.prevFinalPan) {
    GusSelectVoice(c);
    GusSetPan(uint8_t(ch.finalPan >> 4));
  }
}

void UpdateOutputVolume(Channel& ch) {
  ch.prevOutputVolume = ch.outputVolume;
  // Up to 2^35 with the fadeout factor: 64-bit.
  uint64_t x = uint64_t(ch.volume) * 4 * player.musicVolume * sequencer.globalVolume;
  if (ch.volEnvType & kEnvelopeOn) {
    if (ch.keyOff == 1) x = (x * ch.fadeoutVolume) >> 15;
    x = (x * ch.volEnvValue) >> 6;
  }
  ch.outputVolume = uint16_t(std::min<uint64_t>(x >> 12, 256));
}

uint32_t ClampPeriod(int64_t period) {
  return uint32_t(std::clamp<int64_t>(period, song.periodMin, song.periodMax));
}

void AmigaFrequency(Channel& ch) {
  const uint16_t f = FrequencyOf(ClampPeriod(int64_t(ch.period) + ch.periodDelta + ch.autoVibOffset));
  if (ch.vibrato != 0) {
    ch.vibratoFrequency = f;  // the period itself stays
    return;
  }
  ch.frequency = f;
  ch.period = ClampPeriod(int64_t(ch.period) + ch.periodDelta);
  PeriodToNote(ch);
  // Glissando puts the pitch on the semitone found, while the period slides.
  if (ch.tonePorta == 1 && ch.glissando != 0) {
    ch.frequency = FrequencyOf(PeriodOf(ch.pitchFactor, ch.playSemitone, 0, ch.playOctave));
  }
}

void LinearFrequency(Channel& ch) {
  const int32_t position = (12 * ch.playOctave + ch.playSemitone) * 64 + ch.playFine;
  const int32_t n = std::clamp<int32_t>(position - ch.periodDelta, 0, kTopNotePosition);
  const int32_t m = std::clamp<int32_t>(n - ch.autoVibOffset, 0, kTopNotePosition);
  if (ch.vibrato == 0) {
    ch.playFine = uint8_t(n % 64);
    ch.playSemitone = uint8_t((n >> 6) % 12);
    ch.playOctave = uint8_t((n >> 6) / 12);
  }
  const unsigned fine = (ch.tonePorta == 1 && ch.glissando != 0) ? 0 : unsigned(m % 64);
  ch.period = PeriodOf(ch.pitchFactor, unsigned((m >> 6) % 12), fine, unsigned((m >> 6) / 12));
  const uint16_t f = FrequencyOf(ch.period);
  if (ch.vibrato == 0) {
    PeriodToNote(ch);
    ch.frequency = f;
  } else {
    ch.vibratoFrequency = f;
  }
}

}  // namespace

uint32_t PeriodOf(uint32_t pitchFactor, unsigned semitone, unsigned fine, unsigned octave) {
  const uint32_t period = (pitchFactor * PeriodTable[64 * semitone + fine]) >> 8;
  return octave < 32 ? period >> octave : 0;
}

uint16_t FrequencyOf(uint32_t period) {
  if (period == 0) return 0xFFFF;
  return uint16_t(std::min<uint32_t>(frequencyConstant / period, 0xFFFF));
}

Pitch RelativePitch(unsigned semitone, unsigned octave, uint8_t relSemitone, int8_t relOctave) {
  unsigned s = semitone + relSemitone;
  int o = int(octave);
  while (s >= 12) {
    s -= 12;
    ++o;
  }
  return {uint8_t(s), uint8_t(ClampOctave(o + relOctave))};
}

Sample* ChannelSample(const Channel& ch) {
  Instrument* instrument = ChannelInstrument(ch);
  if (instrument == nullptr || ch.sample >= instrument->sampleCount) return nullptr;
  return SampleOf(instrument, ch.sample);
}

void NoteStep(Channel& ch) {
  if (ch.tonePorta == 1 || ch.command == kNoteDelay) return;
  if (IsNote(ch.rowNote)) {
    ch.noteOctave = ch.rowNote >> 4;
    ch.noteSemitone = ch.rowNote & 0x0F;
    ch.trigger = 1;
  } else if (ch.rowNote == kKeyOff) {
    ch.keyOff = 1;
    if (ch.autoVibSweepPos != kSweepDone) ch.autoVibSweepPos = 0;
  }
}

void InstrumentStep(Channel& ch) {
  const bool rowHasInstrument = ch.rowInstrument != kNoInstrument;
  if (rowHasInstrument) {
    TakeInstrument(ch);
  } else if (ch.trigger != 1) {
    return;
  }
  ch.prevDefaultVolume = ch.defaultVolume;
  Instrument* instrument = ChannelInstrument(ch);
  if (instrument == nullptr) {
    ch.instrument = ch.prevInstrument;
    if (KeepsSample(ch)) {
      RestorePreviousVolume(ch);
    } else {
      SilenceChannel(ch);
      ch.hasEnvelopes = 0;
    }
    return;
  }
  ch.hasEnvelopes = instrument->hasEnvelopes;
  ch.sample = ch.hasEnvelopes ? KeymapSample(instrument, ch) : 0;
  if (KeepsSample(ch)) {
    RestorePreviousVolume(ch);
    return;
  }
  if (ch.sample >= instrument->sampleCount) {
    SilenceChannel(ch);
    return;
  }
  if (const InstrumentEnvelopes* envelopes = EnvelopesOf(instrument); ch.hasEnvelopes && envelopes) {
    CopyEnvelopes(ch, *envelopes);
  }
  SetUpSample(ch, *SampleOf(instrument, ch.sample), rowHasInstrument);
}

void TriggerNote(Channel& ch) {
  ch.volume = ch.baseVolume;
  ch.vibratoPos = ch.tremoloPos = 0;
  RestartMeters(ch);
  ch.playFine = 0;
  const Pitch pitch = RelativePitch(ch.noteSemitone, ch.noteOctave, ch.relSemitone, ch.relOctave);
  ch.playSemitone = pitch.semitone;
  ch.playOctave = pitch.octave;
  ch.period = PeriodOf(ch.pitchFactor, pitch.semitone, 0, pitch.octave);
  if (ch.period < song.periodMin) {
    ch.period = song.periodMin;
    PeriodToNote(ch);
  } else if (ch.period > song.periodMax) {
    ch.period = song.periodMax;
    PeriodToNote(ch);
  }
  ch.portaTarget = song.linearFrequencies ? (12u * ch.playOctave + ch.playSemitone) * 64 : ch.period;
  ch.frequency = FrequencyOf(ch.period);
  ch.restart = kRestartStart;
}

void VolumeColumnVolume(Channel& ch) {
  if (ch.rowVolume <= 0x40 && ch.command != kNoteDelay) ch.volume = ch.baseVolume = ch.rowVolume;
}

void PeriodToNote(Channel& ch) {
  if (!song.linearFrequencies) {
    // Scale the period as if played at pitch factor 1000h into 907–1813,
    // counting the octaves down from 9.
    uint64_t p = (uint64_t(ch.period) << 17) / std::max<uint32_t>(ch.pitchFactor, 1);
    int octave = kTopOctave;
    while (p > 1813) {
      --octave;
      p >>= 1;
    }
    ch.playOctave = uint8_t(std::max(octave, 0));
    ch.playSemitone = NoteOfPeriod[p];
  }
  int s = int(ch.playSemitone) - ch.relSemitone;
  int o = ch.playOctave;
  while (s >= 12) {
    s -= 12;
    ++o;
  }
  while (s < 0) {
    s += 12;
    --o;
  }
  ch.noteSemitone = uint8_t(s);
  ch.noteOctave = uint8_t(ClampOctave(o - ch.relOctave));
}

void UpdateChannel(Channel& ch, uint8_t c) {
  KeyOffStep(ch);
  // An auto-vibrato that has just come back to 0 (or stopped with a key-off
  // during its sweep) must still bring the pitch back.
  const int32_t previousOffset = ch.autoVibOffset;
  if (ch.hasEnvelopes) {
    AutoVibrato(ch);
    StepEnvelopes(ch);
  }
  if (song.stereo == 1) UpdatePan(ch, c);
  UpdateOutputVolume(ch);
  if (ch.vibrato == 0 && ch.periodDelta == 0 && ch.autoVibOffset == 0 && previousOffset == 0) {
    return;
  }
  if (song.linearFrequencies) {
    LinearFrequency(ch);
  } else {
    AmigaFrequency(ch);
  }
}

}  // namespace sound
