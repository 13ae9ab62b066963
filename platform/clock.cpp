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
};
ClockState clock;

std::mutex machineMutex;
thread_local int lockDepth = 0;

}  // namespace

std::atomic<Time> internal::clockNow{0};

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
}

void AdvanceTo(Time t) { internal::RunClockTo(t); }
void AdvanceBy(Time dt) { internal::RunClockTo(Now() + dt); }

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
  clock.devices.clear();
}

Time NextClockEvent() {
  Time next = kNever;
  for (TimedDevice* device : clock.devices) next = std::min(next, device->KnownNextEvent());
  return next;
}

// Runs the events due at exactly `at`, in device order.
static void RunEventsAt(Time at) {
  for (TimedDevice* device : clock.devices) {
    if (device->KnownNextEvent() <= at) device->RunEvent(at);
  }
  DeliverInterrupts();
}

void RunClockTo(Time t) {
  LockGuard guard;
  if (t < Now()) return;
  for (;;) {
    Time next = NextClockEvent();
    if (next > t) break;
    internal::clockNow.store(std::max(next, Now()), std::memory_order_relaxed);
    RunEventsAt(Now());
  }
  internal::clockNow.store(t, std::memory_order_relaxed);
  for (TimedDevice* device : clock.devices) device->CatchUp(t);
  // A device may have raised a line while producing its output.
  DeliverInterrupts();
}

}  // namespace internal

}  // namespace machine
