// The 8253/8254 programmable interval timer, channel 0: IRQ 0 at
// 1,193,182 / divisor Hz (divisor 65536 at power-on, the BIOS's 18.2 Hz).
// A divisor takes effect when its last byte is written: the next interrupt
// comes one new period later. Channels 1 and 2 accept their writes and do
// nothing; the count can be read back through the latch command.
#include "platform/internal.h"

namespace machine {

namespace {

constexpr int64_t kPitHz = 1193182;
constexpr uint16_t kChannel0 = 0x40;
constexpr uint16_t kControl = 0x43;

class Pit : public PortDevice, public TimedDevice {
 public:
  void Reset() {
    divisor_ = 65536;
    Start();
    access_ = 3;
    lowNext_ = true;
    latched_ = false;
  }

  // ---- Ports.
  uint8_t In8(uint16_t port) override {
    if (port != kChannel0) return 0xFF;
    uint16_t value = latched_ ? latch_ : CurrentCount();
    if (access_ == 3) {
      bool low = readLowNext_;
      readLowNext_ = !readLowNext_;
      if (!low) latched_ = false;
      return static_cast<uint8_t>(low ? value : value >> 8);
    }
    latched_ = false;
    return static_cast<uint8_t>(access_ == 1 ? value : value >> 8);
  }

  void Out8(uint16_t port, uint8_t value) override {
    if (port == kControl) {
      Control(value);
    } else if (port == kChannel0) {
      Data(value);
    }
  }

  // ---- Time.
  Time NextEvent() override { return next_; }
  void RunEvent(Time) override {
    remainder_ += divisor_;
    if (remainder_ >= kPitHz) {
      remainder_ -= kPitHz;
      ++seconds_;
    }
    Schedule();
    RaiseIrq(0);
  }

 private:
  void Control(uint8_t value) {
    if ((value >> 6) != 0) return;  // channels 1 and 2: nothing to drive
    uint8_t access = (value >> 4) & 3;
    if (access == 0) {  // counter latch
      latch_ = CurrentCount();
      latched_ = true;
      readLowNext_ = true;
      return;
    }
    access_ = access;
    lowNext_ = true;
    readLowNext_ = true;
  }

  void Data(uint8_t value) {
    if (access_ == 3 && lowNext_) {
      pendingLow_ = value;
      lowNext_ = false;
      return;
    }
    uint32_t reload;
    if (access_ == 3) {
      reload = pendingLow_ | uint32_t(value) << 8;
      lowNext_ = true;
    } else {
      reload = access_ == 1 ? value : uint32_t(value) << 8;
    }
    divisor_ = reload == 0 ? 65536 : reload;
    Start();
  }

  // Interrupt k comes k × divisor / 1,193,182 s after the epoch, to the
  // picosecond below, as ScaleTime gives it: the product's whole seconds
  // and remainder are carried from one interrupt to the next, so only the
  // remainder's part of a second is divided.
  void Start() {
    epoch_ = Now();
    seconds_ = 0;
    remainder_ = divisor_;  // below kPitHz
    Schedule();
  }

  void Schedule() {
    next_ = epoch_ + seconds_ * kPicosecondsPerSecond + remainder_ * kPicosecondsPerSecond / kPitHz;
    EventAt(next_);
  }

  uint16_t CurrentCount() const {
    Time period = ScaleTime(1, divisor_, kPitHz);
    Time into = (Now() - epoch_) % period;
    return static_cast<uint16_t>(divisor_ - (into * divisor_) / period);
  }

  uint32_t divisor_ = 65536;
  Time epoch_ = 0;
  int64_t seconds_ = 0;    // the next interrupt's number × divisor_ = seconds_ × kPitHz + remainder_
  int64_t remainder_ = 0;
  Time next_ = 0;  // the time of that interrupt
  uint8_t access_ = 3;
  bool lowNext_ = true;
  bool readLowNext_ = true;
  uint8_t pendingLow_ = 0;
  bool latched_ = false;
  uint16_t latch_ = 0;
};

Pit pit;

}  // namespace

namespace internal {

void InstallPit() {
  pit.Reset();
  ClaimPorts(0x40, 4, &pit);
  AddTimedDevice(&pit);
}

void RemovePit() {
  ReleasePorts(0x40, 4);
  RemoveTimedDevice(&pit);
}

}  // namespace internal

}  // namespace machine
