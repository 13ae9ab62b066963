// The run mode, the host's steady clock, the idle operation that every
// busy-wait of the program calls, and the quit path: a request to end (the
// window closed, Ctrl+C, SIGTERM) reaches the program as a call of its
// Ctrl-Break vector 23h at its next idle point.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/internal.h"
#include "platform/machine.h"

namespace machine {

namespace {

constexpr Time kMillisecond = kPicosecondsPerSecond / 1000;

struct RunState {
  std::chrono::steady_clock::time_point boot = std::chrono::steady_clock::now();
  internal::HostHooks hooks;
  std::atomic<bool> quitRequested{false};
  bool quitting = false;
  std::atomic<bool> quickExit{false};
  void (*pace)(Time target) = nullptr;
};
RunState run;

}  // namespace

void RequestQuit() { run.quitRequested = true; }
bool QuitRequested() { return run.quitRequested; }

void Idle() {
  internal::ServiceQuit();
  if (internal::VirtualTime()) {
    Time now = Now();
    Time target = std::min(now + kMillisecond, internal::NextRetraceEdge(now));
    if (run.pace) run.pace(target);
    internal::RunClockTo(target);
    return;
  }
  internal::PublishDueFrame();
  Time now = internal::HostTime();
  Time target = std::min(now + kMillisecond, internal::NextRetraceEdge(now));
  std::this_thread::sleep_until(run.boot + std::chrono::nanoseconds(target / 1000));
  internal::PublishDueFrame();
}

namespace internal {

bool virtualTimeRun = true;

Time HostTime() {
  auto elapsed = std::chrono::steady_clock::now() - run.boot;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() * 1000;
}

void StartRun(bool virtualTime) {
  virtualTimeRun = virtualTime;
  run.boot = std::chrono::steady_clock::now();
  run.quitRequested = false;
  run.quitting = false;
  run.pace = nullptr;
}

void SetIdlePace(void (*pace)(Time target)) { run.pace = pace; }

void SetHostHooks(const HostHooks& hooks) { run.hooks = hooks; }
const HostHooks& Hooks() { return run.hooks; }

void ServiceQuit() {
  if (!run.quitRequested || run.quitting || !InterruptsEnabled()) return;
  run.quitting = true;
  InterruptHandler handler = GetVector(0x23);
  if (handler) handler();
  // No handler, or one that returned: DOS ends the program.
  dos::Terminate(0);
}

void RequestQuickExit() { run.quickExit = true; }
bool QuickExitRequested() { return run.quickExit; }

void ExitProcess(int code) {
  std::fflush(nullptr);
  if (run.quickExit) std::_Exit(code);
  std::exit(code);
}

}  // namespace internal

}  // namespace machine
