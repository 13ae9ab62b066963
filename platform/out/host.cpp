// The host's outputs for a machine in real time: the picture in a window
// where a display answers, else in the terminal, else nowhere (ZUNDA_VIDEO
// forces a choice), and the card's sound on the audio device, which then
// drives the machine's clock as it plays; without a device the machine's
// timer thread does.
#include "platform/out/host.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/internal.h"
#include "platform/machine.h"
#include "platform/out/audio_device.h"
#include "platform/out/terminal.h"
#include "platform/out/window.h"

namespace out {

namespace {

using machine::MachineConfig;
using machine::Time;
using machine::VideoOutput;

constexpr Time kMillisecond = machine::kPicosecondsPerSecond / 1000;

struct Outputs {
  MachineConfig config;
  AudioDevice audioDevice;
  bool audioDeviceOpen = false;
  Window window;
  bool windowOpen = false;
  Terminal terminal;
  bool terminalOpen = false;
};
Outputs host;

void Report(const char* line) {
  if (host.config.reportOutputs) std::fprintf(stderr, "%s\n", line);
}

// The output asked for by the program, or else by ZUNDA_VIDEO.
VideoOutput ChosenVideo(VideoOutput asked) {
  if (asked != VideoOutput::Auto) return asked;
  const char* value = std::getenv("ZUNDA_VIDEO");
  return machine::ParseVideoOutput(value ? value : "");
}

bool OpenWindow() {
  host.windowOpen = host.window.Open(host.config.windowTitle);
  if (host.windowOpen) machine::internal::AddFrameSink(&host.window);
  return host.windowOpen;
}

bool OpenTerminal() {
  host.terminalOpen = host.terminal.Open();
  if (host.terminalOpen) machine::internal::AddFrameSink(&host.terminal);
  return host.terminalOpen;
}

void OpenVideo() {
  switch (ChosenVideo(host.config.video)) {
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
void ProduceAudio() { machine::internal::RunClockTo(machine::Now() + kMillisecond); }

// The machine runs ahead of what the listener hears; the pictures wait as
// long, so that they stay in step with the sound.
void HoldPicturesForTheSound() {
  auto delay = [] {
    auto ms = std::chrono::duration<double, std::milli>(host.audioDevice.aheadMs());
    return std::chrono::duration_cast<FrameMailbox::Clock::duration>(ms);
  };
  if (host.windowOpen) host.window.SetDelay(delay);
  if (host.terminalOpen) host.terminal.SetDelay(delay);
}

void StartClockDriver() {
  if (host.config.audio == machine::AudioOutput::Device) {
    machine::internal::AddAudioSink(&host.audioDevice);
    host.audioDeviceOpen = host.audioDevice.Open(ProduceAudio);
    if (host.audioDeviceOpen) {
      HoldPicturesForTheSound();
      return;
    }
    machine::internal::RemoveAudioSink(&host.audioDevice);
    Report("no audio device: the show runs silently");
  }
  machine::internal::StartTimerClock();
}

void Start(const MachineConfig& config) {
  host.config = config;
  OpenVideo();
  StartClockDriver();
}

// The device plays out the sound it holds before it closes.
void StopClock() {
  if (host.audioDeviceOpen) host.audioDevice.Close();
  host.audioDeviceOpen = false;
}

// In a window until a key, a closed window or a signal.
void HoldClosingScreen(Time hold) {
  if (!host.windowOpen) return;
  host.window.TakeKeyPress();
  Time end = machine::internal::HostTime() + hold;
  while (machine::internal::HostTime() < end && !machine::QuitRequested() && !host.window.TakeKeyPress()) {
    machine::internal::PublishDueFrame();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void Close() {
  if (host.windowOpen && host.window.ConnectionLost()) machine::internal::RequestQuickExit();
  if (host.windowOpen) host.window.Close();
  if (host.terminalOpen) host.terminal.Close();
  host.windowOpen = host.terminalOpen = false;
}

void ModeChanged(uint8_t mode) {
  if (host.terminalOpen) host.terminal.ModeChanged(mode);
}

constexpr machine::internal::RealTimeOutputs kOutputs = {Start, HoldClosingScreen, StopClock, Close, ModeChanged};

}  // namespace

void UseHostOutputs() { machine::internal::SetRealTimeOutputs(&kOutputs); }

bool AudioDeviceOpen() { return machine::IsOn() && host.audioDeviceOpen; }

}  // namespace out
