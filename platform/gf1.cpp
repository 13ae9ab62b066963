// The GF1 card as the program sees it through its ports: the register
// select and data ports, the voice and global registers, the mix control
// and the IRQ/DMA latches, timers 1 and 2 (80 µs and 320 µs units) with the
// AdLib-style control at B+8/B+9, the IRQ status and the voice IRQ source
// register, DMA uploads, and reset. Every state-changing access first lets
// the synthesiser produce its output up to the access's machine time, so the
// write takes effect exactly then. The card's interrupt is raised on the
// line of the IRQ latch (enabled by the mix control's latch bit) when the
// set of pending enabled sources goes from empty to non-empty.
//
// Switched on, the card stands as its initialisation leaves it: running,
// output on, 14 voices, every voice stopped and silent. Left out: the MIDI
// port, the second IRQ and DMA channels of the latches, sampling (49h and
// 48h are accepted), the board's register-control functions (B+0Fh is
// accepted), and DMA timing (a transfer completes when it is started).
#include "platform/gf1.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/dma.h"

namespace machine {

using namespace gf1;

namespace {

constexpr uint16_t kPortBlock = 0x10;
constexpr uint16_t kHighBlock = 0x100;
constexpr Time kMicrosecond = kPicosecondsPerSecond / 1000000;
// Timer units: 80 µs for timer 1, 320 µs for timer 2.
constexpr Time kTimerUnits[2] = {80 * kMicrosecond, 320 * kMicrosecond};
constexpr uint8_t kTimerEnables[2] = {kTimer1Enable, kTimer2Enable};
constexpr uint8_t kTimerStatus[2] = {kStatusTimer1, kStatusTimer2};
constexpr int64_t kFramesPerBlock = 1024;
// The largest transfer: 65,536 words.
constexpr size_t kDmaBufferBytes = 0x20000;

// 10^12 / 617,400 in lowest terms: at n voices a frame lasts
// n × 5 × 10^9 / 3087 ps. Frame times in these units fit 64 bits for the
// first 50 minutes at a voice count, and the division by a constant is
// cheap.
constexpr int64_t kFrameNumerator = 5'000'000'000;
constexpr int64_t kFrameDenominator = 3087;
static_assert(kFrameNumerator * kClockHz == kPicosecondsPerSecond * kFrameDenominator);

// A voice's wave and ramp controls after a write of `byte`: a stop request
// stops at once; the pending bits are read only.
uint8_t VoiceControlAfter(const Voice& v, uint8_t byte) {
  const uint8_t control = static_cast<uint8_t>((byte & 0x7F) | (v.control & kVoiceIrqPending));
  return (byte & kVoiceStop) ? static_cast<uint8_t>(control | kVoiceStopped) : control;
}
uint8_t VolumeControlAfter(const Voice& v, uint8_t byte) {
  const uint8_t control = static_cast<uint8_t>((byte & 0x7F) | (v.volumeControl & kRampIrqPending));
  return (byte & kRampStop) ? static_cast<uint8_t>(control | kRampStopped) : control;
}

// Whether a voice can raise an interrupt: only such a voice moves the
// card's next voice interrupt.
bool MayInterrupt(const Voice& v) { return (v.control & kVoiceIrqEnable) || (v.volumeControl & kRampIrqEnable); }

// floor(k × voices × 10^12 / 617,400), as ScaleTime gives it.
Time FrameTime(int64_t k, int voices) {
  int64_t units;
  if (k >= 0 && !__builtin_mul_overflow(k, voices * kFrameNumerator, &units)) return units / kFrameDenominator;
  return ScaleTime(k, voices, kClockHz);
}

// The frames complete `elapsed` after the epoch, give or take one.
int64_t FramesIn(Time elapsed, int voices) {
  int64_t units;
  if (elapsed >= 0 && !__builtin_mul_overflow(elapsed, kFrameDenominator, &units)) {
    return units / (voices * kFrameNumerator);
  }
  __int128 scaled = static_cast<__int128>(elapsed) * kClockHz;
  return static_cast<int64_t>(scaled / (static_cast<__int128>(voices) * kPicosecondsPerSecond));
}

// Interrupt line for each IRQ latch code. Code 1 is IRQ 2, which the AT
// routes to line 9 of the second controller.
constexpr uint8_t kLatchIrqLines[8] = {0, 9, 5, 3, 7, 11, 12, 15};
// DMA channel for each DMA latch code.
constexpr uint8_t kLatchDmaChannels[8] = {0, 1, 3, 5, 6, 7, 0, 0};

// Registers written and read as 16-bit words (the voice ones also at 80h +),
// as a table: the test comes with nearly every register access.
constexpr bool WideRegister(uint8_t reg) {
  switch (reg) {
    case kRegFrequency: case kRegStartHigh: case kRegStartLow: case kRegEndHigh: case kRegEndLow:
    case kRegVolume: case kRegPositionHigh: case kRegPositionLow: case kRegDmaAddress: case kRegMemoryLow:
      return true;
    default:
      return false;
  }
}
constexpr std::array<bool, 256> kWideRegisters = [] {
  std::array<bool, 256> wide{};
  for (int reg = 0; reg < 256; ++reg) {
    wide[reg] = WideRegister(static_cast<uint8_t>(reg < kRegReadBack ? reg : reg - kRegReadBack));
  }
  return wide;
}();

// The high word of a start, end or position holds address bits 19–7 in its
// bits 12–0; the low word address bits 6–0 and the fraction.
uint32_t WithHigh(uint32_t position, uint16_t high) { return (position & 0xFFFF) | uint32_t(high & 0x1FFF) << 16; }
uint32_t WithLow(uint32_t position, uint16_t low) { return (position & ~0xFFFFu) | low; }
uint16_t High(uint32_t position) { return static_cast<uint16_t>((position >> 16) & 0x1FFF); }
uint16_t Low(uint32_t position) { return static_cast<uint16_t>(position); }

std::unique_ptr<Gf1> card;

}  // namespace

Gf1::Gf1(uint16_t base, AudioSink* output)
    : base_(base), output_(output), frameBuffer_(2 * kFramesPerBlock) {
  PowerOn();
}

void Gf1::PowerOn() {
  synth_.PowerOn();
  mixControl_ = kMixLineInOff | kMixLatchesEnable;
  reset_ = kResetRun | kResetOutputEnable | kResetMasterIrq;
  epoch_ = Now();
  framesDone_ = 0;
  nextFrameEnd_ = FrameEnd(1);
}

// ---- Time and output.

Time Gf1::FrameEnd(int64_t k) const { return epoch_ + FrameTime(k, synth_.activeVoices()); }

bool Gf1::Audible() const {
  return (reset_ & kResetRun) && (reset_ & kResetOutputEnable) && !(mixControl_ & kMixLineOutOff);
}

void Gf1::Produce(int64_t frames) {
  const bool listened = output_ != nullptr && output_->Listening();
  const bool audible = Audible() && listened;
  while (frames > 0) {
    size_t n = static_cast<size_t>(std::min(frames, kFramesPerBlock));
    if (listened) {
      synth_.Render(frameBuffer_.data(), n, audible);
      output_->OnAudio(frameBuffer_.data(), n, rate());
    } else {
      synth_.Skip(n);
    }
    frames -= static_cast<int64_t>(n);
    framesDone_ += static_cast<int64_t>(n);
    framesTotal_ += static_cast<int64_t>(n);
  }
}

// Left behind, the frames are mixed later in one run, at the next port
// access, event or flush.
void Gf1::Settle(Time now, Time lag) {
  if (lag > 0 && now - nextFrameEnd_ < lag) return;
  CatchUp(now);
}

void Gf1::ProduceUpTo(Time now) {
  // The last frame complete by `now`: estimated, then corrected for the
  // floor in FrameEnd.
  int64_t k = FramesIn(now - epoch_, synth_.activeVoices());
  while (FrameEnd(k + 1) <= now) ++k;
  while (k > framesDone_ && FrameEnd(k) > now) --k;
  if (k > framesDone_) Produce(k - framesDone_);
  nextFrameEnd_ = FrameEnd(framesDone_ + 1);
  // The frames only stop voices and ramps, never start one or enable its
  // interrupt: with no voice interrupt possible before them, none is after.
  if (voiceIrqTime_ != kNever) VoiceIrqChanged();
  UpdateIrq();
}

// A new voice count starts a new run of frames where the last one ended.
[[gnu::noinline]] void Gf1::SetActiveVoices(int n) {
  n = std::clamp(n, kMinVoices, kVoices);
  if (n == synth_.activeVoices()) return;
  epoch_ = FrameEnd(framesDone_);
  framesDone_ = 0;
  synth_.SetActiveVoices(n);
  nextFrameEnd_ = FrameEnd(1);
  VoiceIrqChanged();
}

Time Gf1::NextEvent() {
  if (voiceIrqStale_) {
    int64_t frames = synth_.FramesToIrq();
    voiceIrqTime_ = frames < 0 ? kNever : FrameEnd(framesDone_ + frames);
    voiceIrqStale_ = false;
  }
  Time next = voiceIrqTime_;
  for (const Timer& t : timers_)
    if (t.running) next = std::min(next, t.next);
  return next;
}

void Gf1::RunEvent(Time now) {
  CatchUp(now);  // voice interrupts due now are raised on the way
  for (int i = 0; i < 2; ++i) {
    while (timers_[i].running && timers_[i].next <= now) Overflow(i);
  }
}

// ---- Timers and the interrupt line.

Time Gf1::Period(int i) const { return (256 - timers_[i].count) * kTimerUnits[i]; }

// The counter reloads from its start count on every overflow.
void Gf1::Overflow(int i) {
  Timer& t = timers_[i];
  t.next += Period(i);
  EventChanged();
  if (t.masked) return;
  t.expired = true;
  if (timerControl_ & kTimerEnables[i]) t.pending = true;
  UpdateIrq();
}

void Gf1::TimerCommand(uint8_t value) {
  if (value & kAdlibClear) {
    timers_[0].expired = timers_[1].expired = false;
    return;
  }
  timers_[0].masked = (value & kAdlibMask1) != 0;
  timers_[1].masked = (value & kAdlibMask2) != 0;
  for (int i = 0; i < 2; ++i) {
    bool start = (value & (i == 0 ? kAdlibStart1 : kAdlibStart2)) != 0;
    Timer& t = timers_[i];
    if (start && !t.running) t.next = Now() + Period(i);
    t.running = start;
  }
  EventChanged();
}

// Clearing a timer's enable also clears its pending interrupt.
[[gnu::noinline]] void Gf1::WriteTimerControl(uint8_t value) {
  timerControl_ = value;
  for (int i = 0; i < 2; ++i)
    if (!(value & kTimerEnables[i])) timers_[i].pending = false;
  UpdateIrq();
}

// Asked at every catch-up, and mostly no bit is set: the active voices'
// pending bits gathered without a test per voice.
bool Gf1::VoiceIrqPending() const {
  static_assert(kVoiceIrqPending == kRampIrqPending);
  const Voice* voices = &synth_.voice(0);
  uint8_t bits = 0;
  for (int i = 0; i < synth_.activeVoices(); ++i) bits |= voices[i].control | voices[i].volumeControl;
  return (bits & kVoiceIrqPending) != 0;
}

void Gf1::UpdateIrq() {
  bool any = timers_[0].pending || timers_[1].pending || dmaTcPending_ ||
             ((reset_ & kResetMasterIrq) && VoiceIrqPending());
  if (any && !irqAsserted_ && (mixControl_ & kMixLatchesEnable) && irqLine()) RaiseIrq(irqLine());
  irqAsserted_ = any;
}

uint8_t Gf1::irqLine() const { return kLatchIrqLines[irqLatch_ & 7]; }
uint8_t Gf1::dmaChannel() const { return kLatchDmaChannels[dmaLatch_ & 7]; }

uint8_t Gf1::IrqStatus() const {
  uint8_t status = 0;
  for (int i = 0; i < 2; ++i)
    if (timers_[i].pending) status |= kTimerStatus[i];
  for (int i = 0; i < synth_.activeVoices(); ++i) {
    if (synth_.voice(i).control & kVoiceIrqPending) status |= kStatusWave;
    if (synth_.voice(i).volumeControl & kRampIrqPending) status |= kStatusRamp;
  }
  if (dmaTcPending_) status |= kStatusDma;
  return status;
}

// 8Fh: the lowest voice with a pending interrupt, bit 7 clear for its wave,
// bit 6 clear for its ramp; FFh when none. Reading clears that voice's bits.
uint8_t Gf1::ReadIrqSource(bool consume) {
  for (int i = 0; i < synth_.activeVoices(); ++i) {
    Voice& v = synth_.voice(i);
    bool wave = v.control & kVoiceIrqPending, ramp = v.volumeControl & kRampIrqPending;
    if (!wave && !ramp) continue;
    if (consume) {
      v.control &= ~kVoiceIrqPending;
      v.volumeControl &= ~kRampIrqPending;
      UpdateIrq();
    }
    return static_cast<uint8_t>(0x20 | i | (wave ? 0 : 0x80) | (ramp ? 0 : 0x40));
  }
  return 0xFF;
}

// ---- Reset.

// Held in reset: voices stopped and silent at the centre, 14 voices, the
// timers, interrupts and DMA cleared; memory and the other voice registers
// stay.
void Gf1::EnterReset() {
  synth_.ResetVoices();
  SetActiveVoices(kMinVoices);
  for (Timer& t : timers_) t = Timer{};
  timerControl_ = 0;
  dmaControl_ = 0;
  dmaTcPending_ = false;
  samplingControl_ = 0;
  irqAsserted_ = false;
  VoiceIrqChanged();
}

// ---- DMA.

namespace {

// Bit 7 inverts every byte of 8-bit data, the high byte of each word of
// 16-bit data.
void Invert(uint8_t* data, size_t bytes, bool wideData) {
  const size_t step = wideData ? 2 : 1;
  for (size_t i = step - 1; i < bytes; i += step) data[i] ^= 0x80;
}

// Calls `move(address, i, n)` for the runs of transfer bytes i … i + n − 1
// that lie one after another in card memory: the address counts on from
// `start` inside the bits of `wrap` and keeps those above.
template <typename Move>
void ForEachRun(uint32_t start, uint32_t wrap, size_t bytes, Move move) {
  for (size_t i = 0; i < bytes;) {
    const uint32_t address = (start & ~wrap) | ((start + static_cast<uint32_t>(i)) & wrap);
    const size_t n = std::min<size_t>(bytes - i, size_t((address | wrap) - address) + 1);
    move(address, i, n);
    i += n;
  }
}

}  // namespace

// A transfer runs to the PC channel's terminal count at once. On a 16-bit
// channel the start address is in the 16-bit voices' translated form and
// the transfer stays in its 256 KB bank.
void Gf1::RunDma() {
  dmaControl_ &= static_cast<uint8_t>(~kDmaGo);
  uint8_t channel = dmaChannel();
  if (channel == 0) return;
  bool wideChannel = dmaControl_ & kDmaWideChannel;
  uint32_t start = uint32_t(dmaAddress_) << 4;
  if (wideChannel) start = (start & 0xC0000) | ((start & 0x1FFFF) << 1);
  uint32_t wrap = wideChannel ? 0x3FFFF : kMemoryMask;
  bool invert = dmaControl_ & kDmaInvert;
  bool wideData = dmaControl_ & kDmaWideData;
  // Made at the first transfer: most programs upload byte by byte, and a
  // card is made for every pass of a render.
  if (dmaBuffer_.empty()) dmaBuffer_.resize(kDmaBufferBytes);
  uint8_t* buffer = dmaBuffer_.data();
  if (dmaControl_ & kDmaToPc) {
    ForEachRun(start, wrap, dmaBuffer_.size(), [&](uint32_t address, size_t i, size_t n) {
      std::memcpy(buffer + i, synth_.memory() + address, n);
    });
    if (invert) Invert(buffer, dmaBuffer_.size(), wideData);
    DmaWrite(channel, buffer, dmaBuffer_.size());
  } else {
    size_t n = DmaRead(channel, buffer, dmaBuffer_.size());
    if (invert) Invert(buffer, n, wideData);
    ForEachRun(start, wrap, n, [&](uint32_t address, size_t i, size_t run) {
      synth_.Store(address, buffer + i, run);
    });
  }
  if ((dmaControl_ & kDmaIrqEnable) && DmaTerminalCount(channel)) {
    dmaTcPending_ = true;
    UpdateIrq();
  }
}

// ---- Registers.

bool Gf1::IsWide(uint8_t reg) const { return kWideRegisters[reg]; }

// In the data ports' own code. The catch-up and the store are tail calls
// kept out of line, so that a write costs no frame; the store is the
// register's own, from a table.
[[gnu::always_inline]] inline void Gf1::WriteRegister(uint8_t reg, uint16_t value) {
  if (!(reset_ & kResetRun) && reg != kRegReset) return;  // held in reset
  if (Behind(Now())) [[unlikely]] return CatchUpAndStore(reg, value);
  kRegisterStores[reg](*this, value);
}

// A write that leaves its voice as it is needs no frames first: the card
// would mix the same ones either way, and they come in a longer run later.
// (A player rewrites most of its voices' registers at every tick, many
// with the values they hold.)
[[gnu::noinline]] void Gf1::CatchUpAndStore(uint8_t reg, uint16_t value) {
  if (reg < kRegActiveVoices && Unchanging(synth_.voice(voiceSelect_), reg, value)) return;
  ProduceUpTo(Now());
  kRegisterStores[reg](*this, value);
}

// Whether writing `value` to voice register `reg` leaves voice `v` as it
// is. The voice stands as it was after its last frame produced, so only
// what it cannot change by itself since compares: its frequency, ramp
// bounds and pan, its wave control while the wave stands still (a running
// loop turns and ends), its volume and ramp control while the ramp does.
bool Gf1::Unchanging(const gf1::Voice& v, uint8_t reg, uint16_t value) {
  const uint8_t byte = static_cast<uint8_t>(value);
  switch (reg) {
    case kRegFrequency: return v.frequency == value;
    case kRegRampStart: return v.rampStart == byte;
    case kRegRampEnd: return v.rampEnd == byte;
    case kRegPan: return v.pan == (byte & 0x0F);
    case kRegVoiceControl: return !v.WaveRuns() && VoiceControlAfter(v, byte) == v.control;
    case kRegVolume: return !v.RampRuns() && v.volume == (value >> 4);
    case kRegVolumeControl: return !v.RampRuns() && VolumeControlAfter(v, byte) == v.volumeControl;
    default: return false;
  }
}

// Each register's store is the decode below with the register fixed, so
// that it folds to that register's case.
template <uint8_t kReg>
void Gf1::StoreAt(Gf1& self, uint16_t value) {
  self.StoreRegister(kReg, value);
}

const std::array<Gf1::RegisterStore, 256> Gf1::kRegisterStores =
    []<size_t... kRegs>(std::index_sequence<kRegs...>) {
      return std::array<RegisterStore, 256>{&StoreAt<static_cast<uint8_t>(kRegs)>...};
    }(std::make_index_sequence<256>());

[[gnu::always_inline]] inline void Gf1::StoreRegister(uint8_t reg, uint16_t value) {
  if (reg < kRegActiveVoices) {
    WriteVoice(reg, value);
  } else {
    WriteGlobal(reg, value);
  }
}

[[gnu::always_inline]] inline void Gf1::WriteVoice(uint8_t reg, uint16_t value) {
  Voice& v = synth_.voice(voiceSelect_);
  const bool mayInterrupt = MayInterrupt(v);
  uint8_t byte = static_cast<uint8_t>(value);
  switch (reg) {
    case kRegVoiceControl: v.control = VoiceControlAfter(v, byte); break;
    case kRegFrequency: v.frequency = value; break;
    case kRegStartHigh: v.start = WithHigh(v.start, value) & kLoopAddressMask; break;
    case kRegStartLow: v.start = WithLow(v.start, value) & kLoopAddressMask; break;
    case kRegEndHigh: v.end = WithHigh(v.end, value) & kLoopAddressMask; break;
    case kRegEndLow: v.end = WithLow(v.end, value) & kLoopAddressMask; break;
    case kRegRampRate:
      v.rampRate = byte;
      v.rampCountdown = RampDivider(byte);
      break;
    case kRegRampStart: v.rampStart = byte; break;
    case kRegRampEnd: v.rampEnd = byte; break;
    case kRegVolume: v.volume = value >> 4; break;
    case kRegPositionHigh: v.position = WithHigh(v.position, value); break;
    case kRegPositionLow: v.position = WithLow(v.position, value); break;
    case kRegPan: v.pan = byte & 0x0F; break;
    case kRegVolumeControl:
      v.volumeControl = VolumeControlAfter(v, byte);
      v.rampCountdown = RampDivider(v.rampRate);
      break;
  }
  synth_.Changed(voiceSelect_);
  // A player that uses no voice interrupts writes its voices' registers
  // without the clock having to look at the card again.
  if (mayInterrupt || MayInterrupt(v)) VoiceIrqChanged();
}

// The memory address comes with every byte a program pokes: what the other
// registers call on is a tail call to a function kept out of line, so that
// the switch needs no frame.
[[gnu::always_inline]] inline void Gf1::WriteGlobal(uint8_t reg, uint16_t value) {
  uint8_t byte = static_cast<uint8_t>(value);
  switch (reg) {
    case kRegActiveVoices: return SetActiveVoices((byte & 0x1F) + 1);
    case kRegDmaControl: return WriteDmaControl(byte);
    case kRegDmaAddress: dmaAddress_ = value; break;
    case kRegMemoryLow: memoryAddress_ = (memoryAddress_ & 0xF0000) | value; break;
    case kRegMemoryHigh: memoryAddress_ = (memoryAddress_ & 0x0FFFF) | uint32_t(byte & 0x0F) << 16; break;
    case kRegTimerControl: return WriteTimerControl(byte);
    case kRegTimer1Count: timers_[0].count = byte; break;
    case kRegTimer2Count: timers_[1].count = byte; break;
    case kRegSamplingFrequency: samplingFrequency_ = byte; break;
    case kRegSamplingControl: samplingControl_ = byte; break;
    case kRegReset: return WriteReset(byte);
  }
}

[[gnu::noinline]] void Gf1::WriteDmaControl(uint8_t value) {
  dmaControl_ = value;
  if (value & kDmaGo) RunDma();
}

[[gnu::noinline]] void Gf1::WriteReset(uint8_t value) {
  reset_ = value & (kResetRun | kResetOutputEnable | kResetMasterIrq);
  if (!(reset_ & kResetRun)) EnterReset();
  UpdateIrq();
}

uint16_t Gf1::ReadVoice(uint8_t reg) const {
  const Voice& v = synth_.voice(voiceSelect_);
  switch (reg) {
    case kRegVoiceControl: return v.control;
    case kRegFrequency: return v.frequency;
    case kRegStartHigh: return High(v.start);
    case kRegStartLow: return Low(v.start);
    case kRegEndHigh: return High(v.end);
    case kRegEndLow: return Low(v.end);
    case kRegRampRate: return v.rampRate;
    case kRegRampStart: return v.rampStart;
    case kRegRampEnd: return v.rampEnd;
    case kRegVolume: return static_cast<uint16_t>(v.volume << 4);
    case kRegPositionHigh: return High(v.position);
    case kRegPositionLow: return Low(v.position);
    case kRegPan: return v.pan;
    case kRegVolumeControl: return v.volumeControl;
    default: return 0;
  }
}

// Reading 41h returns the terminal-count interrupt in bit 6 and clears it.
uint16_t Gf1::ReadGlobal(uint8_t reg, bool consume) {
  switch (reg) {
    case kRegDmaControl: {
      uint8_t value = static_cast<uint8_t>((dmaControl_ & ~kDmaWideData) | (dmaTcPending_ ? kDmaWideData : 0));
      if (consume && dmaTcPending_) {
        dmaTcPending_ = false;
        UpdateIrq();
      }
      return value;
    }
    case kRegDmaAddress: return dmaAddress_;
    case kRegMemoryLow: return static_cast<uint16_t>(memoryAddress_);
    case kRegMemoryHigh: return static_cast<uint16_t>(memoryAddress_ >> 16);
    case kRegTimerControl: return timerControl_;
    case kRegTimer1Count: return timers_[0].count;
    case kRegTimer2Count: return timers_[1].count;
    case kRegSamplingFrequency: return samplingFrequency_;
    case kRegSamplingControl: return samplingControl_;
    case kRegReset: return reset_;
    case kRegReadBack + kRegActiveVoices: return static_cast<uint16_t>(0xC0 | (synth_.activeVoices() - 1));
    case kRegIrqSource: return ReadIrqSource(consume);
    default: return 0;
  }
}

uint16_t Gf1::ReadRegister(uint8_t reg, bool consume) {
  CatchUp(Now());
  if (reg >= kRegReadBack && reg < kRegReadBack + kRegActiveVoices) return ReadVoice(reg - kRegReadBack);
  return ReadGlobal(reg, consume);
}

// ---- Ports.

// Inline, so that each fixed port's decode folds to its own case.
[[gnu::always_inline]] inline uint8_t Gf1::InAt(uint16_t offset) {
  switch (offset) {
    case kPortIrqStatus:
      CatchUp(Now());
      return IrqStatus();
    case kPortTimerControl:
      return static_cast<uint8_t>((timers_[0].expired || timers_[1].expired ? 0x80 : 0) |
                                  (timers_[0].expired ? 0x40 : 0) | (timers_[1].expired ? 0x20 : 0));
    case kPortVoiceSelect: return voiceSelect_;
    case kPortRegisterSelect: return registerSelect_;
    case kPortDataLow: return static_cast<uint8_t>(ReadRegister(registerSelect_, false));
    case kPortDataHigh: {
      uint16_t value = ReadRegister(registerSelect_, true);
      return static_cast<uint8_t>(IsWide(registerSelect_) ? value >> 8 : value);
    }
    case kPortMemoryData: return synth_.Peek(memoryAddress_);
    default: return 0xFF;  // B+0 among them: reads serve as bus delays
  }
}

uint8_t Gf1::In8(uint16_t port) { return InAt(static_cast<uint16_t>(port - base_)); }

[[gnu::always_inline]] inline uint16_t Gf1::InWordAt(uint16_t offset, uint16_t port) {
  if (offset != kPortDataLow) return PortDevice::In16(port);
  uint16_t value = ReadRegister(registerSelect_, true);
  return IsWide(registerSelect_) ? value : static_cast<uint16_t>(value << 8);
}

uint16_t Gf1::In16(uint16_t port) { return InWordAt(static_cast<uint16_t>(port - base_), port); }

// What the ports lead to is kept out of line, so that a select costs no
// frame.
[[gnu::always_inline]] inline void Gf1::OutAt(uint16_t offset, uint8_t value) {
  switch (offset) {
    case kPortVoiceSelect: voiceSelect_ = value & (kVoices - 1); return;
    case kPortRegisterSelect: registerSelect_ = value; return;
    case kPortDataLow: dataLow_ = value; return;
    // A word register written at B+105h takes the low byte last written at
    // B+104h; a byte register takes this byte.
    case kPortDataHigh:
      return WriteRegister(registerSelect_,
                           IsWide(registerSelect_) ? static_cast<uint16_t>(value << 8 | dataLow_) : value);
    case kPortMemoryData: return PokeMemory(value);
    default: return OutBoard(offset, value);
  }
}

void Gf1::Out8(uint16_t port, uint8_t value) { OutAt(static_cast<uint16_t>(port - base_), value); }

[[gnu::noinline]] void Gf1::PokeMemory(uint8_t value) {
  CatchUp(Now());
  synth_.Poke(memoryAddress_, value);
}

[[gnu::noinline]] void Gf1::OutBoard(uint16_t offset, uint8_t value) {
  switch (offset) {
    case kPortMixControl:
      CatchUp(Now());
      mixControl_ = value;
      break;
    case kPortTimerControl: adlibIndex_ = value; break;
    case kPortTimerData:
      if (adlibIndex_ == kAdlibTimerIndex) TimerCommand(value);
      break;
    case kPortLatch:
      if (mixControl_ & kMixSelectIrqLatch) {
        irqLatch_ = value;
      } else {
        dmaLatch_ = value;
      }
      break;
    case kPortRegisterControl: registerControl_ = value; break;
  }
}

// A word at B+104h: the whole value for a word register, the high byte for
// a byte register.
[[gnu::always_inline]] inline void Gf1::OutWordAt(uint16_t offset, uint16_t port, uint16_t value) {
  if (offset != kPortDataLow) return PortDevice::Out16(port, value);
  dataLow_ = static_cast<uint8_t>(value);
  WriteRegister(registerSelect_, IsWide(registerSelect_) ? value : static_cast<uint16_t>(value >> 8));
}

void Gf1::Out16(uint16_t port, uint16_t value) { OutWordAt(static_cast<uint16_t>(port - base_), port, value); }

void Gf1::ClaimPorts() {
  machine::ClaimPorts(base_, kPortBlock, this);
  machine::ClaimPorts(static_cast<uint16_t>(base_ + kHighBlock), kPortBlock, this);
  const std::pair<uint16_t, PortDevice*> fixed[] = {
      {kPortMixControl, &mixControlPort_}, {kPortIrqStatus, &irqStatusPort_},
      {kPortVoiceSelect, &voiceSelectPort_}, {kPortRegisterSelect, &registerSelectPort_},
      {kPortDataLow, &dataLowPort_}, {kPortDataHigh, &dataHighPort_}, {kPortMemoryData, &memoryDataPort_}};
  for (auto [offset, port] : fixed) machine::ClaimPorts(static_cast<uint16_t>(base_ + offset), 1, port);
}

// ---- Installation.

void InstallGf1(uint16_t base, AudioSink* output) {
  RemoveGf1();
  card = std::make_unique<Gf1>(base, output);
  card->ClaimPorts();
  AddTimedDevice(card.get());
}

void RemoveGf1() {
  if (!card) return;
  ReleasePorts(card->base(), kPortBlock);
  ReleasePorts(static_cast<uint16_t>(card->base() + kHighBlock), kPortBlock);
  RemoveTimedDevice(card.get());
  card.reset();
}

Gf1* TheGf1() { return card.get(); }

double TakeCardMixPeak() { return card ? card->TakeMixPeak() : 0; }

}  // namespace machine
