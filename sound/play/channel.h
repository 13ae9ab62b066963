// The player's state in one place: the 32 channel records, the sequencing
// state of the song position, and the interrupt and timer state of the
// player itself. Everything here is written by the player's interrupt (and by
// StartMusic and the controls with the interrupt held off); the three values
// the show polls from its own thread are atomics.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/machine.h"
#include "sound/sound.h"

namespace sound {

// A pitch factor of 1000h plays a sample at its C-4 speed of 8363 Hz as
// written; a channel starts at period 3580h before its first note.
constexpr uint32_t kUnityPitchFactor = 0x1000;
constexpr uint16_t kStartPeriod = 0x3580;

// A channel's level meter and its triggered flag. A note start restarts the
// channel's meter timer and shows as triggered for 96 interrupts of it; the
// level falls by one every 16 interrupts of the timer. Both are worked out
// from the interrupt clock (Player::meterClock) when looked at, so that the
// interrupt does not count them down channel by channel.
struct ChannelMeters {
  static constexpr uint64_t kLevelFallInterrupts = 16;
  static constexpr uint64_t kTriggeredInterrupts = 96;

  uint64_t timerStart;  // clock at the timer's restart
  uint64_t fallsAtSet;  // the timer's falls when levelSet was taken
  uint8_t levelSet;
  uint8_t triggerSet;

  uint64_t Falls(uint64_t now) const { return (now - timerStart) / kLevelFallInterrupts; }
  uint8_t Level(uint64_t now) const {
    const uint64_t fallen = Falls(now) - fallsAtSet;
    return fallen < levelSet ? uint8_t(levelSet - fallen) : 0;
  }
  uint8_t Triggered(uint64_t now) const {
    return (triggerSet != 0 && now - timerStart < kTriggeredInterrupts) ? 1 : 0;
  }
  void SetLevel(uint64_t now, uint8_t level) {
    levelSet = level;
    fallsAtSet = Falls(now);
  }
  // A note start: the level goes on from where it stands.
  void Restart(uint64_t now) {
    levelSet = Level(now);
    fallsAtSet = 0;
    timerStart = now;
    triggerSet = 1;
  }
  void ClearTriggered() { triggerSet = 0; }
};

// One song channel; channel c always drives card voice c.
struct Channel {
  uint8_t rowInstrument;  // instrument byte of the row, FFh none
  uint16_t instrument;    // current instrument, FFh none
  uint16_t prevInstrument;
  uint16_t sample;  // sample inside the instrument
  uint16_t prevSample;
  uint32_t startAddr;  // card addresses (16-bit samples in translated form)
  uint32_t endAddr;
  uint32_t loopAddr;
  uint32_t sampleEnd;  // playEnd in bytes
  uint8_t loopMode;    // 0 none, 1 forward, 2 bidirectional
  uint32_t pitchFactor;  // 1000h = 8363 Hz at C-4
  uint16_t defaultVolume;
  uint16_t prevDefaultVolume;
  uint8_t defaultPan;

  uint8_t volEnvType, volEnvLoopStart, volEnvLoopEnd, volEnvPoints;
  uint16_t volEnvTick;
  uint8_t volEnvPoint;
  uint8_t volEnvValue;  // 0–64
  uint16_t volEnvX[12];
  uint8_t volEnvY[12];
  uint8_t volEnvSustain;
  uint8_t panEnvType, panEnvLoopStart, panEnvLoopEnd, panEnvPoints;
  uint16_t panEnvTick;
  uint8_t panEnvPoint;
  uint8_t panEnvValue;  // 0–64, 32 = centre
  uint16_t panEnvX[12];
  uint8_t panEnvY[12];
  uint8_t panEnvSustain;

  uint8_t pan;  // 0 left … 255 right
  uint8_t finalPan;
  uint8_t prevFinalPan;
  uint8_t hasEnvelopes;
  uint8_t relSemitone;
  int8_t relOctave;
  uint8_t autoVibType, autoVibSweep, autoVibDepth, autoVibRate;
  uint8_t autoVibSweepPos;  // FFh: sweep finished
  uint8_t autoVibPos;
  int32_t autoVibOffset;
  uint16_t fadeoutRate;
  uint16_t fadeoutVolume;  // 8000h = full
  uint8_t is16Bit;

  uint8_t rowNote;  // octave × 16 + semitone, FEh key off, FFh none
  uint8_t noteSemitone, playSemitone;
  uint8_t noteOctave, playOctave;
  uint8_t playFine;  // 1/64 semitone (linear frequencies)
  uint32_t period;
  int32_t periodDelta;
  uint16_t frequency;
  uint16_t lastFrequency;
  uint16_t sentFrequency;

  uint16_t volume;      // 0–64 after tremolo, tremor and note cut
  uint16_t baseVolume;  // 0–64 before tremolo
  uint16_t tickVolume;
  uint16_t outputVolume;  // 0–256, index into VolumeTable
  uint16_t prevOutputVolume;
  uint8_t rowVolume;
  uint8_t keyOff;

  uint8_t command;  // 7Fh none
  uint8_t param;
  uint8_t prevCommand;
  uint8_t paramMemory;  // S3M: the last nonzero parameter of any command
  uint8_t commandMemory[0x27];  // MOD, XM: each command's own last nonzero parameter
  uint8_t tick;
  uint8_t retrigCount;
  uint8_t vibratoPos, vibratoDepth, vibratoSpeed;
  uint8_t prevVibrato;
  uint8_t vibrato;  // 0 none, 1 command, 2 volume column
  uint16_t vibratoFrequency;
  uint8_t tremoloPos, tremoloDepth, tremoloSpeed;
  uint32_t portaTarget;  // a period, or with linear frequencies a note position
  uint16_t portaSpeed;
  uint8_t tonePorta;
  uint8_t tremorCount, tremorOn, tremorOnTime, tremorOffTime;
  uint16_t tremorVolume;
  uint8_t loopJump;
  uint8_t loopCount;
  uint16_t loopRow;
  uint8_t arpNotes[4];       // semitone, octave of note + x, then of note + y
  uint16_t arpFrequency[3];  // note, note + x, note + y
  uint16_t arpStep;
  uint8_t arpeggio;
  uint8_t prevArpeggio;
  uint8_t glissando;
  uint16_t sampleOffset;
  uint8_t restart;  // to the next voice update: 0 none, 1 stop, 2 start
  uint8_t trigger;
  ChannelMeters meters;
};

enum : uint8_t { kRestartNone = 0, kRestartStop = 1, kRestartStart = 2 };

// Where the song stands and how it moves on.
struct Sequencer {
  std::atomic<uint16_t> orderPosition;  // 1-based current order = 0-based next one
  uint16_t nextRow;
  std::atomic<uint16_t> currentRow;  // row last read
  uint16_t readOrder, readRow;
  uint16_t speed;  // 0: rows stopped
  uint16_t tickCountdown;
  uint16_t tempo;
  uint16_t songSpeed, songTempo;
  uint16_t globalVolume;
  uint8_t breakPending;
  uint16_t breakOrder;
  uint16_t breakRow;
  uint16_t entryRow;
  uint8_t breakDelayState;
  uint8_t patternDelay, patternDelayCount;
  uint16_t patternDelayRow;
  uint8_t globalLoopJump, globalLoopCount;
  uint16_t globalLoopRow;
  uint8_t positionJumped;  // a position jump was made on the row being played
  uint8_t songLoops;       // FFh: set speed 0 stopped the rows
  uint8_t vibratoWave, tremoloWave;
  // Where the last row read starts, so that a later row of the same pattern
  // is found from there. The patterns stay as loaded between the starts of
  // the music, which forget it.
  struct RowCursor {
    const uint8_t* pattern;
    uint16_t row;
    const uint8_t* at;
  } rowCursor;
};

// The interrupt, the timer and the options.
struct Player {
  uint8_t useCardTimer = 0;
  uint16_t interruptRate = 1000;  // 1250 or 1000
  uint32_t tickStep = 0;          // fraction of a tick per interrupt, in 2^-32
  uint32_t tickAccumulator = 0;
  uint32_t interruptsSinceTick = 0;
  std::atomic<uint32_t> interruptCount{0};
  uint64_t meterClock = 0;  // interrupt bodies run since the channels were reset
  uint32_t channelMask = 0xFFFFFFFF;  // bit c set: channel c audible
  uint8_t paused = 0;
  uint16_t biosCountdown = 0;
  uint8_t installed = 0;  // a timer drives the player (StopMusic has work to do)
  uint8_t timerLine = 0;  // the card's interrupt line it was started on
  uint8_t savedVectorNumber = 0;
  machine::InterruptHandler savedVector = nullptr;
  uint8_t savedMix = 0;
  uint16_t musicVolume = 64;  // 0–64
  uint8_t panCommands = 0;
  uint8_t stopOnSpeedZero = 0;
  RowTrace rowTrace = nullptr;
};

extern Channel channels[32];
extern Sequencer sequencer;
extern Player player;

// Back to the state of a fresh program (tests).
void ResetPlayer();

// A channel's meters now.
inline uint8_t ChannelLevel(const Channel& ch) { return ch.meters.Level(player.meterClock); }
inline uint8_t ChannelTriggered(const Channel& ch) { return ch.meters.Triggered(player.meterClock); }
inline void SetChannelLevel(Channel& ch, uint8_t level) { ch.meters.SetLevel(player.meterClock, level); }
inline void RestartMeters(Channel& ch) { ch.meters.Restart(player.meterClock); }

inline uint16_t OrderPosition() { return sequencer.orderPosition.load(std::memory_order_relaxed); }
inline void SetOrderPosition(uint16_t value) {
  sequencer.orderPosition.store(value, std::memory_order_relaxed);
}

}  // namespace sound
