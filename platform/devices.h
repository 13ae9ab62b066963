// The device side of the stand-in machine: how emulated devices claim ports,
// keep time, raise interrupt lines and reach memory by DMA. Only platform/
// includes this.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace machine {

// Machine time in picoseconds since the machine was switched on. Periodic
// sources compute event k as start + k × period from exact rationals, so no
// rounding accumulates.
using Time = int64_t;
constexpr Time kPicosecondsPerSecond = 1'000'000'000'000;
constexpr Time kNever = INT64_MAX;

namespace internal {
// Where the clock stands (clock.cpp moves it); read on every device access.
extern std::atomic<Time> clockNow;
}  // namespace internal

// The current machine time: where the clock stands. Writes made now take
// effect at this time.
inline Time Now() { return internal::clockNow.load(std::memory_order_relaxed); }

// floor(k × numerator × 10^12 / denominator), for periods given as a fraction
// of a second, without overflow.
Time ScaleTime(int64_t k, int64_t numerator, int64_t denominator);

// A device behind one or more port ranges. The byte accessors are required;
// a device that takes 16-bit accesses whole overrides the word accessors.
class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual uint8_t In8(uint16_t port) = 0;
  virtual void Out8(uint16_t port, uint8_t value) = 0;
  virtual uint16_t In16(uint16_t port);
  virtual void Out16(uint16_t port, uint16_t value);
};

// Claims ports first … first + count − 1. `shared` devices are also reached
// from the clock's thread (interrupt handlers), so the bus holds the machine
// lock around every access to them; the VGA is only used by the program's
// thread and is not shared.
void ClaimPorts(uint16_t first, uint16_t count, PortDevice* device, bool shared = true);
void ReleasePorts(uint16_t first, uint16_t count);

class TimedDevice;
namespace internal {
// Whether a timed device other than the clock's lead (the one whose event
// comes first) gave notice since the clock last looked at them all.
extern bool clockOthersChanged;
void SetClockLead(TimedDevice* device, bool lead);
}  // namespace internal

// A device with timed events (the PIT, the card's timers, the retrace in
// virtual time) or with output produced behind the clock (the card's mixer).
class TimedDevice {
 public:
  virtual ~TimedDevice() = default;
  // The time of the next event, kNever when none is due. The clock keeps
  // the answer until the device calls EventChanged.
  virtual Time NextEvent() = 0;
  // Whenever NextEvent may answer differently (an event ran, a port access
  // moved or cancelled one), the device says so here.
  void EventChanged() {
    eventChanged_ = true;
    NoteChange();
  }
  // A device that works out its next event whenever it changes may tell it
  // here instead, always: the clock then takes the time as told, without
  // asking NextEvent (the timer, at every interrupt).
  void EventAt(Time t) {
    knownNextEvent_ = t;
    eventChanged_ = false;
    tellsTimes_ = true;
    NoteChange();
  }
  // NextEvent as last answered, asked again after a change. Mostly only the
  // device whose event ran has a new one: while no other device gives
  // notice, the clock looks at that one alone.
  Time KnownNextEvent() {
    if (eventChanged_) {
      eventChanged_ = false;
      knownNextEvent_ = NextEvent();
    }
    return knownNextEvent_;
  }
  // NextEvent asked now, kept as the known one: the clock asks a device
  // whose known event is due before it runs it, so that a notice the
  // device missed makes no event run early, nor the clock go round on one
  // that is no longer there. A device that tells its times has none to miss.
  Time FreshNextEvent() {
    if (tellsTimes_) return knownNextEvent_;
    eventChanged_ = false;
    knownNextEvent_ = NextEvent();
    return knownNextEvent_;
  }
  // Called with the clock standing at `now` = NextEvent().
  virtual void RunEvent(Time now) = 0;
  // Brings produced output (audio) up to `now`. The clock calls it at the
  // end of every advance; the device calls it itself before its own events
  // and before a port access changes its state, so that every change takes
  // effect at its machine time while output is produced in long runs.
  virtual void CatchUp(Time now) { (void)now; }
  // The clock's call at the end of an advance: CatchUp, unless the device
  // may leave its output behind for now (machine::SetOutputLag).
  virtual void Settle(Time now, Time lag) {
    (void)lag;
    CatchUp(now);
  }

 private:
  friend void internal::SetClockLead(TimedDevice* device, bool lead);
  void NoteChange() {
    if (!lead_) internal::clockOthersChanged = true;
  }

  bool lead_ = false;  // the clock's lead: its own notices need no full look
  bool eventChanged_ = true;
  bool tellsTimes_ = false;
  Time knownNextEvent_ = kNever;
};
void AddTimedDevice(TimedDevice* device);
void RemoveTimedDevice(TimedDevice* device);

// An edge on interrupt line 0–15 of the interrupt controllers. The handler
// runs when the line is unmasked, nothing of equal or higher priority is in
// service and interrupts are enabled.
void RaiseIrq(uint8_t line);

// DMA from PC memory to a device (the card's sample upload): moves up to
// `maxBytes` bytes of channel `channel` (1, 3 or 5–7) from memory as the PC's
// DMA controller is programmed, stopping at terminal count, which it then
// reports in the controller's status. Returns the bytes moved (0 when the
// channel is masked or not programmed). For 16-bit channels bytes come in
// little-endian word order and counts are in bytes.
size_t DmaRead(uint8_t channel, uint8_t* out, size_t maxBytes);
// True once channel `channel` has reached its terminal count since it was
// last programmed.
bool DmaTerminalCount(uint8_t channel);

}  // namespace machine
