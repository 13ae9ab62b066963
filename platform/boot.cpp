// Switching the stand-in machine on and off: resets memory and devices,
// installs them, starts DOS and routes the console text, the pictures and
// the card's sound to the sinks the caller gives. In virtual time nothing
// runs by itself: the program's waits move the clock. In real time the
// host's outputs, where they were attached (platform/out), open a window or
// the terminal and let the audio device drive the clock; without them, or
// without a device, a timer thread moves the clock with the host's steady
// clock.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/internal.h"
#include "platform/machine.h"

extern char** environ;

namespace machine {

namespace {

struct Machine {
  bool on = false;
  MachineConfig config;
  internal::AudioFanOut audio;
  const internal::RealTimeOutputs* outputs = nullptr;
  std::thread timerThread;
  std::atomic<bool> stopTimer{false};
};
Machine m;

// The signals that ask a program to end: each becomes a quit request, so
// the program ends through its own shutdown (the temporary file removed, the
// terminal given back). SIGPIPE only when another process sends it: the one
// the kernel raises for a write to a pipe nobody reads any more is ignored,
// and the write fails instead.
constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
struct sigaction oldActions[std::size(kEndSignals)];
bool signalsCaught = false;          // the handlers are in place
bool signalsForGood = false;         // CatchEndSignals: kept after PowerOff
volatile sig_atomic_t endAsked = 0;  // an end signal came; later machines end at once

void OnSignal(int signal, siginfo_t* info, void*) {
  if (signal == SIGPIPE && info != nullptr && info->si_pid == getpid()) return;
  endAsked = 1;
  RequestQuit();
}

void InstallSignals() {
  if (signalsCaught) return;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = OnSignal;
  action.sa_flags = SA_SIGINFO;  // no restart: a blocked read or write gets EINTR
  sigemptyset(&action.sa_mask);
  // A signal the process was started with ignored (nohup, a background job
  // of a script) stays ignored, as the one who started it asked.
  for (size_t i = 0; i < std::size(kEndSignals); ++i) {
    sigaction(kEndSignals[i], nullptr, &oldActions[i]);
    if (oldActions[i].sa_handler != SIG_IGN) sigaction(kEndSignals[i], &action, nullptr);
  }
  signalsCaught = true;
}

void RestoreSignals() {
  if (!signalsCaught || signalsForGood) return;
  for (size_t i = 0; i < std::size(kEndSignals); ++i) sigaction(kEndSignals[i], &oldActions[i], nullptr);
  signalsCaught = false;
}

std::vector<std::string> Environment(const MachineConfig& config) {
  if (!config.useProcessEnvironment) return config.environment;
  std::vector<std::string> strings;
  for (char** e = environ; e && *e; ++e) strings.emplace_back(*e);
  return strings;
}

// The clock follows the host's steady clock.
void TimerLoop() {
  while (!m.stopTimer) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    internal::RunClockTo(internal::HostTime());
  }
}

void ModeChanged(uint8_t mode) {
  if (m.outputs) m.outputs->modeChanged(mode);
}

void StartRealTime() {
  if (m.outputs) {
    m.outputs->start(m.config);
  } else {
    internal::StartTimerClock();
  }
}

void StopRealTime() {
  if (m.outputs) m.outputs->stopClock();
  internal::StopTimerClock();
}

// The screen the program left, for the configured time: in virtual time as
// further retraces; in real time as the outputs keep it.
void HoldClosingScreen() {
  Time hold = m.config.closingScreen;
  if (hold <= 0 || QuitRequested()) return;
  if (m.config.time == TimeMode::Virtual) {
    internal::RunClockTo(Now() + hold);
  } else if (m.outputs) {
    m.outputs->holdClosingScreen(hold);
  }
}

void FinishSinks() {
  dos::Flush();
  if (m.config.frameSink) m.config.frameSink->Finish();
  if (m.config.audioSink) m.config.audioSink->Finish();
  if (m.config.consoleSink) m.config.consoleSink->Finish();
}

}  // namespace

namespace internal {

void SetRealTimeOutputs(const RealTimeOutputs* outputs) { m.outputs = outputs; }

void AddAudioSink(AudioSink* sink) { m.audio.sinks.push_back(sink); }

void RemoveAudioSink(AudioSink* sink) { std::erase(m.audio.sinks, sink); }

void StartTimerClock() {
  if (m.timerThread.joinable()) return;
  m.stopTimer = false;
  m.timerThread = std::thread(TimerLoop);
}

void StopTimerClock() {
  if (!m.timerThread.joinable()) return;
  m.stopTimer = true;
  m.timerThread.join();
}

}  // namespace internal

void Boot(const MachineConfig& config) {
  if (m.on) PowerOff();
  m.config = config;
  m.audio.sinks.clear();
  bool virtualTime = config.time == TimeMode::Virtual;
  internal::StartRun(virtualTime);
  InstallSignals();
  if (endAsked) RequestQuit();
  internal::ResetMemory();
  internal::ResetBus();
  internal::ResetClock();
  internal::ResetInterrupts();
  internal::ResetRandom(config.randomSeedSet, config.randomSeed);
  if (config.audioSink) m.audio.sinks.push_back(config.audioSink);
  internal::InstallDevices(config, &m.audio);
  internal::StartDos({config.freeMemory, config.windowsHost, Environment(config)});
  internal::SetConsoleOutputs(config.consoleToStdout, config.consoleSink);
  if (config.frameSink) internal::AddFrameSink(config.frameSink);
  internal::SetHostHooks({PowerOff, ModeChanged});
  m.on = true;
  if (!virtualTime) StartRealTime();
}

void PowerOff() {
  if (!m.on) return;
  HoldClosingScreen();
  m.on = false;
  internal::EndInterruptHold();
  if (m.config.time == TimeMode::Real) StopRealTime();
  FinishSinks();
  if (m.config.time == TimeMode::Real && m.outputs) m.outputs->close();
  internal::StopDos();
  internal::RemoveDevices();
  internal::SetConsoleOutputs(true, nullptr);
  internal::SetHostHooks({});
  RestoreSignals();
}

bool IsOn() { return m.on; }

void CatchEndSignals() {
  InstallSignals();
  signalsForGood = true;
}

int Run(const MachineConfig& config, int (*program)()) {
  Boot(config);
  int code = program();
  PowerOff();
  if (internal::QuickExitRequested()) internal::ExitProcess(code);
  return code;
}

}  // namespace machine
