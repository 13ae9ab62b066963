// The emulated GF1 wavetable card: its ports at B+0…B+0Fh and
// B+100h…B+10Fh, the global and voice registers, the two timers and their
// interrupt, voice interrupts, DMA from PC memory, and the synthesiser
// (gf1_synth.h) whose output goes to an AudioSink at 617,400 / active
// voices frames per second, produced as the machine clock passes.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/devices.h"
#include "platform/gf1_synth.h"
#include "platform/host.h"

namespace machine {

namespace gf1 {

constexpr int64_t kClockHz = 617400;  // output frames per second × active voices

// Ports, as offsets from the base.
enum : uint16_t {
  kPortMixControl = 0x000,
  kPortIrqStatus = 0x006,
  kPortTimerControl = 0x008,
  kPortTimerData = 0x009,
  kPortLatch = 0x00B,
  kPortRegisterControl = 0x00F,
  kPortVoiceSelect = 0x102,
  kPortRegisterSelect = 0x103,
  kPortDataLow = 0x104,
  kPortDataHigh = 0x105,
  kPortMemoryData = 0x107,
};

// Registers. Voice registers 00h–0Dh read back at 80h + the number.
enum : uint8_t {
  kRegVoiceControl = 0x00,
  kRegFrequency = 0x01,
  kRegStartHigh = 0x02,
  kRegStartLow = 0x03,
  kRegEndHigh = 0x04,
  kRegEndLow = 0x05,
  kRegRampRate = 0x06,
  kRegRampStart = 0x07,
  kRegRampEnd = 0x08,
  kRegVolume = 0x09,
  kRegPositionHigh = 0x0A,
  kRegPositionLow = 0x0B,
  kRegPan = 0x0C,
  kRegVolumeControl = 0x0D,
  kRegActiveVoices = 0x0E,
  kRegDmaControl = 0x41,
  kRegDmaAddress = 0x42,
  kRegMemoryLow = 0x43,
  kRegMemoryHigh = 0x44,
  kRegTimerControl = 0x45,
  kRegTimer1Count = 0x46,
  kRegTimer2Count = 0x47,
  kRegSamplingFrequency = 0x48,
  kRegSamplingControl = 0x49,
  kRegReset = 0x4C,
  kRegReadBack = 0x80,
  kRegIrqSource = 0x8F,
};

// Mix control, B+0.
constexpr uint8_t kMixLineInOff = 0x01;
constexpr uint8_t kMixLineOutOff = 0x02;
constexpr uint8_t kMixLatchesEnable = 0x08;
constexpr uint8_t kMixSelectIrqLatch = 0x40;

// IRQ status, B+6.
constexpr uint8_t kStatusTimer1 = 0x04;
constexpr uint8_t kStatusTimer2 = 0x08;
constexpr uint8_t kStatusWave = 0x20;
constexpr uint8_t kStatusRamp = 0x40;
constexpr uint8_t kStatusDma = 0x80;

// Reset, 4Ch.
constexpr uint8_t kResetRun = 0x01;
constexpr uint8_t kResetOutputEnable = 0x02;
constexpr uint8_t kResetMasterIrq = 0x04;

// DMA control, 41h.
constexpr uint8_t kDmaGo = 0x01;
constexpr uint8_t kDmaToPc = 0x02;
constexpr uint8_t kDmaWideChannel = 0x04;
constexpr uint8_t kDmaIrqEnable = 0x20;
constexpr uint8_t kDmaWideData = 0x40;  // write; reads return the pending TC IRQ here
constexpr uint8_t kDmaInvert = 0x80;

// Timer control, 45h.
constexpr uint8_t kTimer1Enable = 0x04;
constexpr uint8_t kTimer2Enable = 0x08;

// The AdLib-style timer command at B+9 after B+8 ← 04h.
constexpr uint8_t kAdlibTimerIndex = 0x04;
constexpr uint8_t kAdlibStart1 = 0x01;
constexpr uint8_t kAdlibStart2 = 0x02;
constexpr uint8_t kAdlibMask2 = 0x20;
constexpr uint8_t kAdlibMask1 = 0x40;
constexpr uint8_t kAdlibClear = 0x80;

}  // namespace gf1

class Gf1 final : public PortDevice, public TimedDevice {
 public:
  Gf1(uint16_t base, AudioSink* output);
  // Claims the card's ports on the bus.
  void ClaimPorts();

  uint8_t In8(uint16_t port) override;
  void Out8(uint16_t port, uint8_t value) override;
  uint16_t In16(uint16_t port) override;
  void Out16(uint16_t port, uint16_t value) override;

  Time NextEvent() override;
  void RunEvent(Time now) override;
  // Called before every state-changing access, and mostly with nothing to
  // do: the test inline, the frames' work out of line.
  void CatchUp(Time now) override {
    if (Behind(now)) [[unlikely]] ProduceUpTo(now);
  }
  // A frame is complete by `now` that is not yet produced.
  bool Behind(Time now) const { return now >= nextFrameEnd_; }
  void Settle(Time now, Time lag) override;

  // ---- Read access, for tests and tools.
  uint16_t base() const { return base_; }
  const gf1::Voice& voice(int i) const { return synth_.voice(i); }
  int activeVoices() const { return synth_.activeVoices(); }
  double rate() const { return double(gf1::kClockHz) / synth_.activeVoices(); }
  uint8_t Peek(uint32_t address) const { return synth_.Peek(address); }
  double TakeMixPeak() { return synth_.TakeMixPeak(); }
  // Frames produced since the card was switched on, and the machine time at
  // which the next one will be complete.
  int64_t framesProduced() const { return framesTotal_; }
  Time nextFrameEnd() const { return nextFrameEnd_; }
  uint8_t irqLine() const;     // the interrupt line the IRQ latch selects, 0 = none
  uint8_t dmaChannel() const;  // the DMA channel the DMA latch selects, 0 = none

 private:
  struct Timer {
    uint8_t count = 0;   // start count, 46h or 47h
    bool running = false;
    bool masked = false;
    bool expired = false;  // the AdLib-style status flag
    bool pending = false;  // expired with its interrupt enabled
    Time next = kNever;
  };

  // The ports a program reaches on nearly every access, each claimed on its
  // own, so that the bus leads straight to what the port does with the
  // decode folded away. The card's other ports, and word accesses anywhere
  // but at the data port, take the card's decode as before.
  template <uint16_t kOffset>
  class FixedPort final : public PortDevice {
   public:
    explicit FixedPort(Gf1& card) : card_(card) {}
    uint8_t In8(uint16_t) override { return card_.InAt(kOffset); }
    void Out8(uint16_t, uint8_t value) override { card_.OutAt(kOffset, value); }
    uint16_t In16(uint16_t port) override { return card_.InWordAt(kOffset, port); }
    void Out16(uint16_t port, uint16_t value) override { card_.OutWordAt(kOffset, port, value); }

   private:
    Gf1& card_;
  };

  void PowerOn();
  void EnterReset();

  // The port decode, by offset from the base.
  uint8_t InAt(uint16_t offset);
  void OutAt(uint16_t offset, uint8_t value);
  uint16_t InWordAt(uint16_t offset, uint16_t port);
  void OutWordAt(uint16_t offset, uint16_t port, uint16_t value);

  // Registers.
  bool IsWide(uint8_t reg) const;
  void WriteRegister(uint8_t reg, uint16_t value);
  void CatchUpAndStore(uint8_t reg, uint16_t value);
  static bool Unchanging(const gf1::Voice& v, uint8_t reg, uint16_t value);
  using RegisterStore = void (*)(Gf1& self, uint16_t value);
  template <uint8_t kReg>
  static void StoreAt(Gf1& self, uint16_t value);
  static const std::array<RegisterStore, 256> kRegisterStores;
  void StoreRegister(uint8_t reg, uint16_t value);
  void WriteVoice(uint8_t reg, uint16_t value);
  void WriteGlobal(uint8_t reg, uint16_t value);
  void WriteDmaControl(uint8_t value);
  void WriteReset(uint8_t value);
  uint16_t ReadRegister(uint8_t reg, bool consume);
  uint16_t ReadVoice(uint8_t reg) const;
  uint16_t ReadGlobal(uint8_t reg, bool consume);
  uint8_t ReadIrqSource(bool consume);
  uint8_t IrqStatus() const;
  void PokeMemory(uint8_t value);
  void OutBoard(uint16_t offset, uint8_t value);

  // Timers and the interrupt line.
  void TimerCommand(uint8_t value);
  void WriteTimerControl(uint8_t value);
  void Overflow(int i);
  Time Period(int i) const;
  bool VoiceIrqPending() const;
  // The voices' next interrupt must be worked out again.
  void VoiceIrqChanged() {
    voiceIrqStale_ = true;
    EventChanged();
  }
  void UpdateIrq();
  void ProduceUpTo(Time now);

  // DMA.
  void RunDma();

  // Output and time.
  Time FrameEnd(int64_t k) const;
  void SetActiveVoices(int n);
  bool Audible() const;
  void Produce(int64_t frames);

  uint16_t base_;
  AudioSink* output_;
  gf1::Synth synth_;

  uint8_t mixControl_ = 0;
  uint8_t irqLatch_ = 0, dmaLatch_ = 0;
  uint8_t registerControl_ = 0;
  uint8_t adlibIndex_ = 0;
  uint8_t voiceSelect_ = 0, registerSelect_ = 0, dataLow_ = 0;

  uint8_t dmaControl_ = 0;
  uint16_t dmaAddress_ = 0;
  bool dmaTcPending_ = false;
  uint32_t memoryAddress_ = 0;
  uint8_t timerControl_ = 0;
  uint8_t samplingFrequency_ = 0, samplingControl_ = 0;
  uint8_t reset_ = 0;
  Timer timers_[2];
  bool irqAsserted_ = false;

  Time epoch_ = 0;           // start of the current rate's frames
  int64_t framesDone_ = 0;   // frames of the current rate produced
  int64_t framesTotal_ = 0;
  Time nextFrameEnd_ = 0;
  Time voiceIrqTime_ = kNever;
  bool voiceIrqStale_ = true;

  std::vector<int16_t> frameBuffer_;
  std::vector<uint8_t> dmaBuffer_;

  FixedPort<gf1::kPortMixControl> mixControlPort_{*this};  // its reads serve as bus delays
  FixedPort<gf1::kPortIrqStatus> irqStatusPort_{*this};
  FixedPort<gf1::kPortVoiceSelect> voiceSelectPort_{*this};
  FixedPort<gf1::kPortRegisterSelect> registerSelectPort_{*this};
  FixedPort<gf1::kPortDataLow> dataLowPort_{*this};
  FixedPort<gf1::kPortDataHigh> dataHighPort_{*this};
  FixedPort<gf1::kPortMemoryData> memoryDataPort_{*this};
};

// Installs the card at base port `base`, its output going to `output`.
void InstallGf1(uint16_t base, AudioSink* output);
void RemoveGf1();
// The installed card, or null.
Gf1* TheGf1();

}  // namespace machine
