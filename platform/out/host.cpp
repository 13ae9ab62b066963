// Switching the stand-in machine on and off: resets memory and devices,
// installs them, starts DOS, and wires the outputs. In real time the clock
// is driven by the audio device as it pulls the card's sound, or, without a
// device, by a timer thread following the host's steady clock; the picture
// goes to a window, the terminal or nowhere. In virtual time nothing runs
// by itself: the program's waits move the clock, and the outputs are the
// sinks the caller gives.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/dma.h"
#include "platform/gf1.h"
#include "platform/internal.h"
#include "platform/machine.h"
#include "platform/out/audio_device.h"
#include "platform/out/terminal.h"
#include "platform/out/window.h"

extern char** environ;

namespace machine {

namespace {

constexpr Time kMillisecond = kPicosecondsPerSecond / 1000;

// Hands the card's output to every sink that wants it.
class AudioFanOut : public AudioSink {
 public:
  void OnAudio(const int16_t* stereo, size_t frames, double rate) override {
    for (AudioSink* sink : sinks) sink->OnAudio(stereo, frames, rate);
  }
  std::vector<AudioSink*> sinks;
};

struct Host {
  bool on = false;
  MachineConfig config;
  AudioFanOut audio;
  out::AudioDevice audioDevice;
  bool audioDeviceOpen = false;
  std::thread timerThread;
  std::atomic<bool> stopTimer{false};
  out::Window window;
  bool windowOpen = false;
  out::Terminal terminal;
  bool terminalOpen = false;
  struct sigaction oldInt {}, oldTerm {};
};
Host host;

void OnSignal(int) { RequestQuit(); }

void InstallSignals() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &host.oldInt);
  sigaction(SIGTERM, &action, &host.oldTerm);
}

void RestoreSignals() {
  sigaction(SIGINT, &host.oldInt, nullptr);
  sigaction(SIGTERM, &host.oldTerm, nullptr);
}

std::vector<std::string> Environment(const MachineConfig& config) {
  if (!config.useProcessEnvironment) return config.environment;
  std::vector<std::string> strings;
  for (char** e = environ; e && *e; ++e) strings.emplace_back(*e);
  return strings;
}

void Report(const char* line) {
  if (host.config.reportOutputs) std::fprintf(stderr, "%s\n", line);
}

// The output asked for by the program, or else by ZUNDA_VIDEO; `forced`
// says the choice was not left to the machine.
VideoOutput ChosenVideo(VideoOutput asked, bool& forced) {
  forced = asked != VideoOutput::Auto;
  if (forced) return asked;
  const char* value = std::getenv("ZUNDA_VIDEO");
  VideoOutput video = ParseVideoOutput(value ? value : "");
  forced = video != VideoOutput::Auto;
  return video;
}

bool OpenWindow() {
  host.windowOpen = host.window.Open(host.config.windowTitle);
  if (host.windowOpen) internal::AddFrameSink(&host.window);
  return host.windowOpen;
}

bool OpenTerminal() {
  host.terminalOpen = host.terminal.Open();
  if (host.terminalOpen) internal::AddFrameSink(&host.terminal);
  return host.terminalOpen;
}

void OpenVideo() {
  bool forced = false;
  VideoOutput video = ChosenVideo(host.config.video, forced);
  switch (video) {
    case VideoOutput::Auto:
      if (OpenWindow()) return;
      if (OpenTerminal()) return Report("no display: the show plays in the terminal");
      return Report("no display and no terminal: the show plays without pictures");
    case VideoOutput::Window:
      if (OpenWindow()) return;
      return Report("no display answers: the show plays without pictures");
    case VideoOutput::Terminal:
      if (OpenTerminal()) return Report("the show plays in the terminal");
      return Report("standard output is not a terminal: the show plays without pictures");
    case VideoOutput::None:
      return Report("the show plays without pictures");
  }
}

// The audio device's own thread runs the machine with this, a millisecond
// at a time, as far ahead of the sound it has played as its lead allows.
void ProduceAudio() { internal::RunClockTo(Now() + kMillisecond); }

// Without an audio device the clock follows the host's steady clock.
void TimerLoop() {
  while (!host.stopTimer) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    internal::RunClockTo(internal::HostTime());
  }
}

// The machine runs ahead of what the listener hears; the pictures wait as
// long, so that they stay in step with the sound.
void HoldPicturesForTheSound() {
  auto delay = [] {
    auto ms = std::chrono::duration<double, std::milli>(host.audioDevice.aheadMs());
    return std::chrono::duration_cast<out::FrameMailbox::Clock::duration>(ms);
  };
  if (host.windowOpen) host.window.SetDelay(delay);
  if (host.terminalOpen) host.terminal.SetDelay(delay);
}

void StartClockDriver() {
  if (host.config.audio == AudioOutput::Device) {
    host.audio.sinks.push_back(&host.audioDevice);
    host.audioDeviceOpen = host.audioDevice.Open(ProduceAudio);
    if (host.audioDeviceOpen) {
      HoldPicturesForTheSound();
      return;
    }
    host.audio.sinks.pop_back();
    Report("no audio device: the show runs silently");
  }
  host.stopTimer = false;
  host.timerThread = std::thread(TimerLoop);
}

// The device plays out the sound it holds before it closes.
void StopClockDriver() {
  if (host.audioDeviceOpen) host.audioDevice.Close();
  host.audioDeviceOpen = false;
  if (host.timerThread.joinable()) {
    host.stopTimer = true;
    host.timerThread.join();
  }
}

void ModeChanged(uint8_t mode) {
  if (host.terminalOpen) host.terminal.ModeChanged(mode);
}

void InstallDevices(const MachineConfig& config) {
  internal::InstallInterruptControllers();
  internal::InstallPit();
  internal::InstallVga();
  InstallDmaController();
  if (config.audioSink) host.audio.sinks.push_back(config.audioSink);
  if (config.cardPresent) InstallGf1(config.cardBase, &host.audio);
}

void RemoveDevices() {
  RemoveGf1();
  RemoveDmaController();
  internal::RemoveVga();
  internal::RemovePit();
  internal::RemoveInterruptControllers();
}

// The screen the program left, for the configured time: in virtual time as
// further retraces; in a window until a key, a closed window or a signal.
void HoldClosingScreen() {
  Time hold = host.config.closingScreen;
  if (hold <= 0 || QuitRequested()) return;
  if (host.config.time == TimeMode::Virtual) {
    internal::RunClockTo(Now() + hold);
    return;
  }
  if (!host.windowOpen) return;
  host.window.TakeKeyPress();
  Time end = internal::HostTime() + hold;
  while (internal::HostTime() < end && !QuitRequested() && !host.window.TakeKeyPress()) {
    internal::PublishDueFrame();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

VideoOutput ParseVideoOutput(const std::string& name) {
  if (name == "window") return VideoOutput::Window;
  if (name == "terminal") return VideoOutput::Terminal;
  if (name == "none") return VideoOutput::None;
  return VideoOutput::Auto;
}

MachineConfig VirtualMachineConfig() {
  MachineConfig config;
  config.time = TimeMode::Virtual;
  config.video = VideoOutput::None;
  config.audio = AudioOutput::None;
  config.consoleToStdout = false;
  config.useProcessEnvironment = false;
  return config;
}

void Boot(const MachineConfig& config) {
  if (host.on) PowerOff();
  host.config = config;
  host.audio.sinks.clear();
  bool virtualTime = config.time == TimeMode::Virtual;
  internal::StartRun(virtualTime);
  internal::ResetMemory();
  internal::ResetBus();
  internal::ResetClock();
  internal::ResetInterrupts();
  internal::ResetRandom(config.randomSeedSet, config.randomSeed);
  InstallDevices(config);
  internal::StartDos({config.freeMemory, config.windowsHost, Environment(config)});
  internal::SetConsoleOutputs(config.consoleToStdout, config.consoleSink);
  if (config.frameSink) internal::AddFrameSink(config.frameSink);
  internal::SetHostHooks({PowerOff, ModeChanged});
  InstallSignals();
  host.on = true;
  if (!virtualTime) {
    OpenVideo();
    StartClockDriver();
  }
}

void PowerOff() {
  if (!host.on) return;
  HoldClosingScreen();
  host.on = false;
  internal::EndInterruptHold();
  StopClockDriver();
  dos::Flush();
  if (host.config.frameSink) host.config.frameSink->Finish();
  if (host.config.audioSink) host.config.audioSink->Finish();
  if (host.config.consoleSink) host.config.consoleSink->Finish();
  if (host.windowOpen && host.window.ConnectionLost()) internal::RequestQuickExit();
  if (host.windowOpen) host.window.Close();
  if (host.terminalOpen) host.terminal.Close();
  host.windowOpen = host.terminalOpen = false;
  internal::StopDos();
  RemoveDevices();
  internal::SetConsoleOutputs(true, nullptr);
  internal::SetHostHooks({});
  RestoreSignals();
}

bool IsOn() { return host.on; }

bool AudioDeviceOpen() { return host.on && host.audioDeviceOpen; }

int Run(const MachineConfig& config, int (*program)()) {
  Boot(config);
  int code = program();
  PowerOff();
  if (internal::QuickExitRequested()) internal::ExitProcess(code);
  return code;
}

}  // namespace machine
