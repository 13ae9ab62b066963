// Starting and stopping the player: the volume table, the channels' start
// values and pans, the timer that drives the player (the PC timer's channel 0
// at 1000.15 Hz in place of the system timer, or the card's timer 1 at
// 1250 Hz on its own interrupt line), the interrupt's entry and exit with the
// end-of-interrupt and the chaining to the system timer handler, pause and
// release. The interrupt's body is the sequencer's.
#include <algorithm>
#include <iterator>

#include "platform/machine.h"
#include "sound/card/settings.h"
#include "sound/load/song.h"
#include "sound/card/gus.h"
#include "sound/play/player.h"
#include "sound/play/tables.h"
#include "sound/card/volume.h"
#include "sound/sound.h"

namespace sound {

// The timer interrupt works on these three while it is installed. The code here therefore changes
// them before the vector is set, after it is given back, or with interrupts off; interruptCount is
// atomic.
Channel channels[32];
Sequencer sequencer;
Player player;

namespace {

constexpr uint16_t kPitControl = 0x43;
constexpr uint16_t kPitChannel0 = 0x40;
constexpr uint8_t kPitChannel0Mode3 = 0x36;  // channel 0, low then high byte, square wave
constexpr uint16_t kPitDivisor1000Hz = 1193;  // 1,193,182 / 1193 = 1000.15 Hz
constexpr uint16_t kMasterPic = 0x20;
constexpr uint16_t kMasterMask = 0x21;
constexpr uint16_t kSlavePic = 0xA0;
constexpr uint16_t kSlaveMask = 0xA1;
constexpr uint8_t kEndOfInterrupt = 0x20;
constexpr uint8_t kSystemTimerVector = 0x08;
constexpr uint16_t kBiosInterval = 55;  // 1000.15 / 55 ≈ the system's 18.2 Hz
constexpr uint16_t kCardTimerRate = 1250;
constexpr uint16_t kPitRate = 1000;
constexpr uint16_t kMixCardTimer = 0x48;  // latches on, IRQ latch next
constexpr uint16_t kMixPit = 0x00;
constexpr uint16_t kMixPaused = 0x0A;   // latches on, line out off
constexpr uint16_t kMixPlaying = 0x08;  // latches on

uint8_t CardVector(uint16_t line) { return uint8_t(line < 8 ? 0x08 + line : 0x68 + line); }

void EndOfInterrupt() {
  machine::Out8(kSlavePic, kEndOfInterrupt);
  machine::Out8(kMasterPic, kEndOfInterrupt);
}

// Bit n of the combined mask is interrupt line n, the slave's lines in the high byte; a set bit
// blocks the line.
uint16_t ReadIrqMask() {
  return uint16_t(machine::In8(kMasterMask) | (machine::In8(kSlaveMask) << 8));
}

void WriteIrqMask(uint16_t mask) {
  machine::Out8(kMasterMask, uint8_t(mask));
  machine::Out8(kSlaveMask, uint8_t(mask >> 8));
}

void BuildVolumeTable(uint8_t factor) {
  VolumeTable[0] = 0x4000;
  for (unsigned v = 1; v <= 256; ++v) {
    // Only the distance above 4000h is scaled, in 64ths: factor 64 gives the curve itself, and
    // factor 32 turns C000h into 8000h.
    VolumeTable[v] = uint16_t((((uint32_t(VolumeCurve[v]) - 0x4000) * factor) >> 6) + 0x4000);
  }
}

// Volume FFh picks the factor by the number of channels in use. Another volume is offset by 16, so
// 48 gives 64, the unscaled curve.
uint8_t MasterFactor(uint8_t volume) {
  if (volume != 0xFF) return uint8_t(volume + 16);
  // The clamp keeps the index below within 0–31 even for a song with no channels.
  const unsigned used = std::clamp<unsigned>(song.channelsUsed, 1, 32);
  return ChannelVolumeScale[used - 1];
}

// player.interruptRate must be set before this runs, because RecomputeTickStep divides by it.
void ResetSequencing() {
  Sequencer& s = sequencer;
  s.globalVolume = song.initialGlobalVolume;
  s.speed = s.songSpeed = s.tickCountdown = song.initialSpeed != 0 ? song.initialSpeed : 6;
  s.tempo = s.songTempo = song.initialTempo;
  RecomputeTickStep();
  player.tickAccumulator = 0;
  player.interruptsSinceTick = 0;
  player.interruptCount.store(0, std::memory_order_relaxed);
  player.channelMask = 0xFFFFFFFF;
  s.nextRow = 0;
  SetOrderPosition(1);
  player.musicVolume = 64;
  player.paused = 0;
  s.songLoops = 0;
  s.patternDelay = s.patternDelayCount = 0;
  s.patternDelayRow = 0;
  s.vibratoWave = s.tremoloWave = kSineWave;
  s.breakPending = 0;
  s.breakRow = s.entryRow = 0;
  s.breakDelayState = 0;
  s.globalLoopJump = s.globalLoopCount = 0;
  s.globalLoopRow = 0;
  s.positionJumped = 0;
  s.rowCursor = {};
}

void ResetChannels(uint8_t separation) {
  for (Channel& channel : channels) channel = Channel{};
  player.meterClock = 0;  // every meter timer starts now
  for (unsigned c = 0; c < song.channelsUsed && c < 32; ++c) {
    Channel& channel = channels[c];
    channel.instrument = channel.prevInstrument = kNoInstrument;
    channel.command = channel.prevCommand = kNoCommand;
    channel.pitchFactor = kUnityPitchFactor;
    channel.period = kStartPeriod;
    const PanSetting pan = PanOfCode(ChannelPanCode[c], separation);
    // finalPan has to match what is written to the card here: UpdatePan writes a pan only when it
    // differs from the previous finalPan.
    channel.pan = channel.finalPan = pan.pan;
    GusSelectVoice(uint8_t(c));
    GusSetPan(pan.cardPan);
  }
}

void InstallCardTimer() {
  GusSetMixControl(kMixCardTimer | MixOptions());
  GusSetIrqLatch(GusIrq);
  // Removal masks the line kept here, not whatever GusIrq holds by then.
  player.timerLine = uint8_t(GusIrq);
  // The line is opened before its vector is replaced, so the caller must have interrupts off. The
  // card's timer starts last, when the handler is in place.
  WriteIrqMask(uint16_t(ReadIrqMask() & ~(1u << GusIrq)));
  player.savedVectorNumber = CardVector(GusIrq);
  player.savedVector = machine::GetVector(player.savedVectorNumber);
  machine::SetVector(player.savedVectorNumber, PlayerInterrupt);
  GusStartTimer();
}

void InstallPitTimer() {
  GusSetMixControl(kMixPit | MixOptions());
  player.biosCountdown = kBiosInterval;
  player.savedVectorNumber = kSystemTimerVector;
  player.savedVector = machine::GetVector(kSystemTimerVector);
  // The handler goes in before the timer is sped up, so the system's handler is never run at the
  // higher rate.
  machine::SetVector(kSystemTimerVector, PlayerInterrupt);
  machine::Out8(kPitControl, kPitChannel0Mode3);
  // Low byte first, as the control word announces: 1193 is 4A9h, so A9h and then 04h.
  machine::Out8(kPitChannel0, uint8_t(kPitDivisor1000Hz));
  machine::Out8(kPitChannel0, uint8_t(kPitDivisor1000Hz >> 8));
}

void RemoveCardTimer() {
  WriteIrqMask(uint16_t(ReadIrqMask() | (1u << player.timerLine)));
  machine::SetVector(player.savedVectorNumber, player.savedVector);
  GusStopTimer();
}

void RemovePitTimer() {
  // Divisor 0 stands for 65536: the system's 18.2 Hz.
  machine::Out8(kPitControl, kPitChannel0Mode3);
  machine::Out8(kPitChannel0, 0);
  machine::Out8(kPitChannel0, 0);
  machine::SetVector(kSystemTimerVector, player.savedVector);
}

// Counts the interrupt and runs the body, unless paused.
void CountAndPlay() {
  // A pause stops only the count and the body. PlayerInterrupt still acknowledges the interrupt
  // and chains to the system timer, so the system clock keeps its pace.
  if (player.paused) return;
  player.interruptCount.store(player.interruptCount.load(std::memory_order_relaxed) + 1,
                              std::memory_order_relaxed);
  PlayerInterruptBody();
}

}  // namespace

uint8_t MixOptions() { return uint8_t(lineInOption | micOption); }

uint32_t TickStepFor(uint16_t tempo, uint8_t s3mTiming, uint16_t rate) {
  // Whole ticks per second, the fraction dropped: tempo 125 gives 250 / 5 = 50 with S3M timing and
  // 8000 / 159 = 50 without.
  const uint32_t ticksPerSecond = s3mTiming == 1 ? 2u * tempo / 5 : 64u * tempo / 159;
  // The step is the part of a tick that one interrupt covers, in units of 2^-32. 50 ticks at 1000
  // Hz give 0.05, or 214748364. From one tick per interrupt upwards it is held at the 32-bit
  // maximum.
  const uint64_t step = (uint64_t(ticksPerSecond) << 32) / rate;
  return step > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(step);
}

void RecomputeTickStep() {
  player.tickStep = TickStepFor(sequencer.tempo, song.s3mTiming, player.interruptRate);
}

PanSetting PanOfCode(uint8_t code, uint8_t separation) {
  // Bit 5 marks a direct position in the low four bits. Multiplying by 11h spreads 0–15 over the
  // full 0–255: 28h gives pan 88h and card pan 8.
  if (code & 0x20) return {uint8_t((code & 0x0F) * 0x11), uint8_t(code & 0x0F)};
  // Signed 8-bit product, low byte kept: left is 128 − separation.
  const uint8_t spread = uint8_t(int8_t(code - 1) * separation);
  // Code 1 is the centre, with 0 and 2 to its left and right: at separation 64 they give pans 64
  // and 192, card pans 4 and 12.
  const uint8_t pan = uint8_t(0x80 + spread);
  return {pan, uint8_t(pan >> 4)};
}

void PlayerInterrupt() {
  if (player.useCardTimer) {
    // The card's voices can interrupt on this line too, so the body runs only when the timer was
    // the cause. The end-of-interrupt follows the body, which keeps the line from coming in again
    // meanwhile.
    if (GusAckTimer()) CountAndPlay();
    GusReadReg8(kIrqSource);  // clears pending voice interrupts
    EndOfInterrupt();
    return;
  }
  CountAndPlay();
  // Every 55th interrupt goes on to the saved handler, paused or not.
  if (--player.biosCountdown == 0) {
    player.biosCountdown = kBiosInterval;
    // The system handler acknowledges the interrupt itself.
    if (player.savedVector != nullptr) {
      player.savedVector();
      // Returning here avoids a second end-of-interrupt, which could end some other interrupt
      // still in service.
      return;
    }
  }
  EndOfInterrupt();
}

void StartMusic(uint8_t volume, uint8_t separation, uint8_t useCardTimer) {
  // A second start without a stop would save our own vector as the system's.
  if (player.installed) StopMusic();
  // An interrupt line of 0 or above 15 cannot be used, so the PC timer takes over. The choice
  // comes first because the interrupt rate, and from it the tick step, depend on it.
  player.useCardTimer = (useCardTimer != 0 && GusIrq != 0 && GusIrq <= 15) ? 1 : 0;
  player.interruptRate = player.useCardTimer ? kCardTimerRate : kPitRate;
  BuildVolumeTable(MasterFactor(volume));
  ResetSequencing();

  machine::DisableInterrupts();
  ResetChannels(separation);
  // Read before either install routine writes the mix control, so that StopMusic can put the
  // earlier setting back.
  player.savedMix = GusReadMixControl();
  if (player.useCardTimer) {
    InstallCardTimer();
  } else {
    InstallPitTimer();
  }
  player.installed = 1;
  machine::EnableInterrupts();
}

void StopMusic() {
  // Without an installed handler there is no saved vector to restore, so a repeated stop does
  // nothing.
  if (!player.installed) return;
  machine::DisableInterrupts();
  GusSetMixControl(uint8_t(player.savedMix | MixOptions()));
  if (player.useCardTimer) {
    RemoveCardTimer();
  } else {
    RemovePitTimer();
  }
  player.installed = 0;
  machine::EnableInterrupts();
  // The voices are stopped once the interrupt is gone, so that it cannot start one again. The
  // index is signed so that the loop ends below 0, and a song without channels stops none.
  for (int v = int(song.channelsUsed) - 1; v >= 0; --v) GusStopVoice(uint8_t(v));
  player.interruptCount.store(0, std::memory_order_relaxed);
}

uint8_t TogglePause() {
  // Flag and mix control change together, with no player interrupt between them.
  InterruptsHeld held;
  player.paused ^= 1;
  GusSetMixControl(uint8_t((player.paused ? kMixPaused : kMixPlaying) | MixOptions()));
  return player.paused;
}

// Changes memory only, neither card, timer nor vectors. Playing music must be stopped first: with
// installed cleared and savedVector dropped, StopMusic could no longer remove the handler.
void ResetPlayer() {
  for (Channel& channel : channels) channel = Channel{};
  Sequencer& s = sequencer;
  SetOrderPosition(0);
  s.currentRow.store(0, std::memory_order_relaxed);
  s.nextRow = s.readOrder = s.readRow = 0;
  s.speed = s.tickCountdown = s.tempo = s.songSpeed = s.songTempo = s.globalVolume = 0;
  s.breakPending = s.breakDelayState = s.patternDelay = s.patternDelayCount = 0;
  s.breakOrder = s.breakRow = s.entryRow = s.patternDelayRow = 0;
  s.globalLoopJump = s.globalLoopCount = 0;
  s.globalLoopRow = 0;
  s.positionJumped = s.songLoops = s.vibratoWave = s.tremoloWave = 0;
  s.rowCursor = {};
  Player& p = player;
  p.useCardTimer = 0;
  // Not zero like its neighbours, because TickStepFor divides by the rate.
  p.interruptRate = kPitRate;
  p.tickStep = p.tickAccumulator = p.interruptsSinceTick = 0;
  p.interruptCount.store(0, std::memory_order_relaxed);
  p.meterClock = 0;
  p.channelMask = 0xFFFFFFFF;
  p.paused = p.installed = p.timerLine = p.savedVectorNumber = p.savedMix = 0;
  p.biosCountdown = 0;
  p.savedVector = nullptr;
  p.musicVolume = 64;
  p.panCommands = p.stopOnSpeedZero = 0;
  p.rowTrace = nullptr;
  std::fill(std::begin(VolumeTable), std::end(VolumeTable), uint16_t(0));
}

}  // namespace sound
