// The machine clock: one time line that orders everything the timer and the
// card do. Timed devices report their next event; advancing the clock runs
// the events in time order, delivers the interrupts they raise at that very
// moment, and at its end lets devices with output (the card) produce it up
// to the new time. Within an advance a device produces its output itself,
// when one of its own events comes or an access is about to change its
// state, so the card mixes in long runs rather than one per timer tick.
// The clock stands still between advances: in virtual time only the
// program's waits move it, in real time the audio or timer thread does.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/internal.h"

namespace machine {

namespace {

struct ClockState {
  std::vector<TimedDevice*> devices;  // the time itself is internal::clockNow
  // The device whose event comes first, and the others' earliest event,
  // which stands while none of them gives notice: mostly the timer runs
  // its interrupts on its own, and the others need not be looked at.
  TimedDevice* lead = nullptr;
  size_t leadIndex = 0;
  Time othersNext = kNever;
  Time outputLag = 0;  // virtual time only
};
ClockState clock;

void ChooseLead(TimedDevice* device, size_t index) {
  clock.leadIndex = index;
  if (device == clock.lead) return;
  if (clock.lead) internal::SetClockLead(clock.lead, false);
  clock.lead = device;
  if (device) internal::SetClockLead(device, true);
}

// A device went, or all did: the clock looks at every device again. The
// lead is still on the clock, so it is there to be told.
void ForgetLead() {
  ChooseLead(nullptr, 0);
  internal::clockOthersChanged = true;
}

std::mutex machineMutex;
thread_local int lockDepth = 0;

}  // namespace

std::atomic<Time> internal::clockNow{0};
bool internal::clockOthersChanged = true;

void internal::SetClockLead(TimedDevice* device, bool lead) { device->lead_ = lead; }

// With m = k × numerator = q × denominator + r, the time is q × 10^12 +
// r × 10^12 / denominator: both fit 64 bits for the machine's
// denominators (below 9.2 × 10^6), and the division truncates the same
// way. The 128-bit division is left for everything else.
Time ScaleTime(int64_t k, int64_t numerator, int64_t denominator) {
  constexpr int64_t kMaxSplitDenominator = INT64_MAX / kPicosecondsPerSecond;
  int64_t m, whole, time;
  if (denominator > 0 && denominator <= kMaxSplitDenominator && !__builtin_mul_overflow(k, numerator, &m) &&
      !__builtin_mul_overflow(m / denominator, kPicosecondsPerSecond, &whole) &&
      !__builtin_add_overflow(whole, m % denominator * kPicosecondsPerSecond / denominator, &time)) {
    return time;
  }
  __int128 product = static_cast<__int128>(k) * numerator * kPicosecondsPerSecond;
  return static_cast<Time>(product / denominator);
}

void AddTimedDevice(TimedDevice* device) {
  internal::LockGuard guard;
  device->EventChanged();
  clock.devices.push_back(device);
}

void RemoveTimedDevice(TimedDevice* device) {
  internal::LockGuard guard;
  auto& list = clock.devices;
  list.erase(std::remove(list.begin(), list.end(), device), list.end());
  ForgetLead();
}

void AdvanceTo(Time t) { internal::RunClockTo(t); }
void AdvanceBy(Time dt) { internal::RunClockTo(Now() + dt); }

void SetOutputLag(Time lag) {
  internal::LockGuard guard;
  clock.outputLag = internal::VirtualTime() ? std::max<Time>(lag, 0) : 0;
}

void FlushOutput() {
  internal::LockGuard guard;
  for (TimedDevice* device : clock.devices) device->CatchUp(Now());
  internal::DeliverInterrupts();
}

namespace internal {

void TakeLock() {
  if (lockDepth++ == 0) machineMutex.lock();
}

void GiveLock() {
  if (--lockDepth == 0) machineMutex.unlock();
}

void ReleaseHeldLock() {
  if (lockDepth > 0) machineMutex.unlock();
  lockDepth = 0;
}

void ResetClock() {
  internal::clockNow.store(0);
  ForgetLead();
  clock.devices.clear();
  clock.outputLag = 0;
}

// Looks at every device: the first in order of those whose event comes
// first becomes the lead.
Time NextClockEvent() {
  Time next = kNever, others = kNever;
  size_t lead = 0;
  for (size_t i = 0; i < clock.devices.size(); ++i) {
    Time known = clock.devices[i]->KnownNextEvent();
    if (known < next) {
      others = std::min(others, next);
      next = known;
      lead = i;
    } else {
      others = std::min(others, known);
    }
  }
  ChooseLead(next == kNever ? nullptr : clock.devices[lead], lead);
  clock.othersNext = others;
  clockOthersChanged = false;
  return next;
}

static void RunEventIfDue(TimedDevice* device, Time at) {
  if (device->KnownNextEvent() <= at && device->FreshNextEvent() <= at) device->RunEvent(at);
}

// Runs the events due at exactly `at`, in device order.
static void RunEventsAt(Time at) {
  for (TimedDevice* device : clock.devices) RunEventIfDue(device, at);
  DeliverInterrupts();
}

// Runs the lead's events up to `t` while they come before any other
// device's and no other device gives notice. When the lead's event gives
// one notice, the devices after it in order are looked at then, as a full
// round would (those before it were not due, and are not now). True when
// no event is left up to `t`.
static bool RunLeadEvents(Time t) {
  TimedDevice* lead = clock.lead;  // a device removed meanwhile gives notice
  while (lead && !clockOthersChanged) {
    Time next = lead->KnownNextEvent();
    if (next >= clock.othersNext || next > t) return std::min(next, clock.othersNext) > t;
    internal::clockNow.store(std::max(next, Now()), std::memory_order_relaxed);
    Time at = Now();
    if (lead->FreshNextEvent() <= at) lead->RunEvent(at);
    if (clockOthersChanged) {
      for (size_t i = clock.leadIndex + 1; i < clock.devices.size(); ++i) RunEventIfDue(clock.devices[i], at);
    }
    DeliverInterrupts();
  }
  return false;
}

void RunClockTo(Time t) {
  LockGuard guard;
  if (t < Now()) return;
  // The lead stands from one advance to the next unless another device
  // gave notice in between.
  for (;;) {
    if (RunLeadEvents(t)) break;
    Time next = NextClockEvent();
    if (next > t) break;
    internal::clockNow.store(std::max(next, Now()), std::memory_order_relaxed);
    RunEventsAt(Now());
  }
  internal::clockNow.store(t, std::memory_order_relaxed);
  for (TimedDevice* device : clock.devices) device->Settle(t, clock.outputLag);
  // A device may have raised a line while producing its output.
  DeliverInterrupts();
}

}  // namespace internal

}  // namespace machine
