// Switching the stand-in machine on and off inside a web page. There is one
// thread, the browser's, so the machine always runs on its own time line
// (the clock moves only through the program's waits) and the host decides
// how fast those waits may go: in real time no further than the page's
// audio clock allows, sleeping in between so the browser can draw and play;
// in virtual time as fast as the CPU allows, giving the browser a turn now
// and then. Pictures go to the page's canvas and sound to Web Audio in real
// time; in virtual time the outputs are only the sinks the caller gives.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/internal.h"
#include "platform/machine.h"
#include "platform/out/resampler.h"
#include "platform/web/page.h"

namespace machine {

namespace {

constexpr Time kMillisecond = kPicosecondsPerSecond / 1000;
// In virtual time the browser gets a turn after this much work.
constexpr double kTurnMs = 50;
// While the page's clock holds the machine back, it looks again this often.
constexpr int kPaceSleepMs = 4;
constexpr size_t kSoundChunk = 1024;

double Seconds(Time t) { return double(t) / double(kPicosecondsPerSecond); }

// The pictures as RGBA, to the page's queue, each at its machine time.
class PageScreen : public FrameSink {
 public:
  void OnFrame(const Frame& frame) override {
    int width = PictureWidth(frame), height = PictureHeight(frame);
    size_t pixels = size_t(width) * height;
    rgb_.resize(pixels * 3);
    rgba_.resize(pixels * 4);
    RenderPicture(frame, rgb_.data());
    for (size_t i = 0; i < pixels; ++i) {
      rgba_[4 * i] = rgb_[3 * i], rgba_[4 * i + 1] = rgb_[3 * i + 1], rgba_[4 * i + 2] = rgb_[3 * i + 2];
      rgba_[4 * i + 3] = 0xFF;
    }
    web::Picture(Seconds(frame.time), rgba_.data(), width, height);
  }

 private:
  std::vector<uint8_t> rgb_, rgba_;
};

// The card's output resampled to the page's sound rate.
class PageSpeaker : public AudioSink {
 public:
  void Start() {
    rate_ = web::SoundRate();
    if (rate_ > 0) resampler_.Reset(rate_);
  }
  void OnAudio(const int16_t* stereo, size_t frames, double rate) override {
    if (rate_ <= 0 || rate <= 0) return;
    resampler_.Push(stereo, frames, rate);
    int16_t chunk[2 * kSoundChunk];
    size_t n;
    while ((n = resampler_.Pull(chunk, kSoundChunk)) > 0) web::Sound(chunk, n);
  }

 private:
  double rate_ = 0;
  out::Resampler resampler_;
};

struct Host {
  bool on = false;
  MachineConfig config;
  internal::AudioFanOut audio;
  PageScreen screen;
  PageSpeaker speaker;
  double lastTurnMs = 0;
};
Host host;

// A module built without ASYNCIFY cannot sleep: its machine is driven from
// the page by AdvanceTo, and its waits go on without giving way.

// Real time: the machine waits for the page's clock.
void PaceToPage(Time target) {
  if (!web::CanSleep()) return;
  while (Seconds(target) > web::AllowedSeconds()) web::Sleep(kPaceSleepMs);
}

// Virtual time: the browser gets its turn now and then.
void PaceToWall(Time) {
  if (!web::CanSleep()) return;
  double now = web::WallMs();
  if (now - host.lastTurnMs < kTurnMs) return;
  web::Sleep(0);
  host.lastTurnMs = web::WallMs();
}

void InstallDevices(const MachineConfig& config) {
  if (config.audioSink) host.audio.sinks.push_back(config.audioSink);
  bool speaker = config.time == TimeMode::Real && config.audio == AudioOutput::Device;
  if (speaker) host.audio.sinks.push_back(&host.speaker);
  internal::InstallDevices(config, &host.audio);
}

// The screen the program left, for the configured time, as further
// retraces: at the page's pace in real time.
void HoldClosingScreen() {
  if (host.config.closingScreen <= 0 || QuitRequested()) return;
  Time end = Now() + host.config.closingScreen;
  if (host.config.time == TimeMode::Virtual) return internal::RunClockTo(end);
  for (Time t = Now(); t < end; t = Now()) {
    Time target = std::min(end, t + kMillisecond);
    PaceToPage(target);
    internal::RunClockTo(target);
  }
}

}  // namespace

void Boot(const MachineConfig& config) {
  if (host.on) PowerOff();
  host.config = config;
  host.audio.sinks.clear();
  internal::StartRun(true);
  internal::ResetMemory();
  internal::ResetBus();
  internal::ResetClock();
  internal::ResetInterrupts();
  internal::ResetRandom(config.randomSeedSet, config.randomSeed);
  if (config.time == TimeMode::Real) host.speaker.Start();
  InstallDevices(config);
  // A page has no process environment: the machine's is the config's alone.
  internal::StartDos({config.freeMemory, config.windowsHost, config.environment});
  internal::SetConsoleOutputs(config.consoleToStdout, config.consoleSink);
  if (config.frameSink) internal::AddFrameSink(config.frameSink);
  if (config.time == TimeMode::Real && config.video != VideoOutput::None) internal::AddFrameSink(&host.screen);
  internal::SetHostHooks({PowerOff, nullptr});
  internal::SetIdlePace(config.time == TimeMode::Real ? PaceToPage : PaceToWall);
  host.lastTurnMs = web::WallMs();
  host.on = true;
}

void PowerOff() {
  if (!host.on) return;
  HoldClosingScreen();
  host.on = false;
  internal::EndInterruptHold();
  dos::Flush();
  if (host.config.frameSink) host.config.frameSink->Finish();
  if (host.config.audioSink) host.config.audioSink->Finish();
  if (host.config.consoleSink) host.config.consoleSink->Finish();
  internal::StopDos();
  internal::RemoveDevices();
  internal::SetConsoleOutputs(true, nullptr);
  internal::SetHostHooks({});
  internal::SetIdlePace(nullptr);
  web::Ended();
}

bool IsOn() { return host.on; }

int Run(const MachineConfig& config, int (*program)()) {
  Boot(config);
  int code = program();
  PowerOff();
  return code;
}

}  // namespace machine
