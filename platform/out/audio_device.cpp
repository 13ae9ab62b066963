// SDL2 audio output. The machine's thread runs the clock a millisecond at a
// time while the ring holds less than the lead, then sleeps briefly; the
// card's frames reach the resampler from whichever thread advanced the
// clock, and the machine's thread moves the resampled frames into the ring.
// The callback copies from the ring and nothing else, so neither the
// machine nor a lock can hold up the device. When the ring runs dry the
// device gets silence, the lead grows a step, and the ring must hold the
// new lead before sound resumes; the silence is not charged to the
// machine, whose clock goes on exactly where the sound stopped. Without a
// card each millisecond adds a millisecond of silence, so the clock still
// moves at the device's pace. At the end the ring and the device's own
// buffer are played out before the device closes.
// Left out: choosing a device (the default one is used) and hot-plugging.
#include "platform/out/audio_device.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "platform/out/quiet_stderr.h"

namespace out {

namespace {

constexpr int kWantedRate = 48000;
// About 21 ms at 48 kHz: the sound server's buffer then covers the callback
// thread's waits for a core on a busy machine; half that did not.
constexpr int kBufferFrames = 1024;
constexpr size_t kPullFrames = 256;
// The most frames a request may take at once; the ring has room for them
// on top of the longest lead.
constexpr size_t kMaxRequest = 8192;
// How long the machine's thread sleeps once the ring holds the lead.
constexpr auto kNap = std::chrono::milliseconds(2);
// More input than this held by the resampler means nobody is taking it.
constexpr size_t kMaxBufferedInput = 1 << 16;
// Extra time, beyond what it holds, that playing out may take.
constexpr double kPlayOutSlackMs = 200;

// While a device is being looked for, the host's sound libraries (ALSA
// above all) print their complaints about missing cards to standard error.
SDL_AudioDeviceID OpenDefaultDevice(SDL_AudioSpec& want, SDL_AudioSpec& have) {
  QuietStderr quiet;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return 0;
  // SDL's dummy driver plays nothing and keeps no time of its own: no device.
  const char* driver = SDL_GetCurrentAudioDriver();
  if (driver && std::strcmp(driver, "dummy") == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return 0;
  }
  SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (id == 0) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return id;
}

void Callback(void* user, Uint8* stream, int length) {
  static_cast<AudioDevice*>(user)->Fill(reinterpret_cast<int16_t*>(stream), static_cast<size_t>(length) / 4);
}

// SDL asks for a higher priority by the ordinary scheduling call and, where
// that is not permitted, through rtkit over D-Bus; without either the
// thread keeps its priority, which is fine.
void RaisePriority() { SDL_SetThreadPriority(SDL_THREAD_PRIORITY_HIGH); }

}  // namespace

AudioDevice::~AudioDevice() {
  Close();
  Stop();
}

size_t AudioDevice::FramesFor(double ms) const { return static_cast<size_t>(std::lround(ms * rate_ / 1000)); }

bool AudioDevice::Open(void (*produce)()) {
  Close();
  SDL_AudioSpec want, have;
  SDL_zero(want);
  want.freq = kWantedRate;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = kBufferFrames;
  want.callback = Callback;
  want.userdata = this;
  SDL_zero(have);
  SDL_AudioDeviceID id = OpenDefaultDevice(want, have);
  if (id == 0) return false;
  Start(produce, have.freq);
  device_ = id;
  deviceBufferFrames_ = have.samples;
  SDL_PauseAudioDevice(id, 0);
  return true;
}

void AudioDevice::Start(void (*produce)(), double deviceRate, const Lead& lead) {
  Stop();
  rate_ = deviceRate;
  lead_ = lead;
  {
    std::lock_guard<std::mutex> lock(inputMutex_);
    resampler_.Reset(deviceRate);
    inputFrames_ = 0;
    silenceOwed_ = 0;
  }
  // Room for the longest lead, a step's overshoot and a pull.
  ring_.Reset(FramesFor(lead.limitMs + 2) + kPullFrames + kMaxRequest);
  leadFrames_ = FramesFor(lead.startMs);
  request_ = 0;
  draining_ = false;
  primed_ = false;
  played_ = 0;
  underruns_ = 0;
  machineMs_ = 0;
  produce_ = produce;
  stop_ = false;
  machine_ = std::thread(&AudioDevice::MachineLoop, this);
}

void AudioDevice::Stop() {
  if (!machine_.joinable()) return;
  stop_ = true;
  machine_.join();
  produce_ = nullptr;
  std::lock_guard<std::mutex> lock(inputMutex_);
  resampler_.Flush();
  TakeOutput();
  draining_ = true;
}

void AudioDevice::Close() {
  if (device_ == 0) return;
  Stop();
  PlayOut();
  SDL_CloseAudioDevice(device_);  // waits for a running callback
  device_ = 0;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// Waits until the callback has taken the whole ring, then for the device's
// own buffer to be heard; bounded, for a device that stopped calling.
void AudioDevice::PlayOut() {
  double heldMs = double(ring_.Available()) * 1000 / rate_;
  auto until = std::chrono::steady_clock::now() +
               std::chrono::microseconds(std::lround((heldMs + kPlayOutSlackMs) * 1000));
  while (ring_.Available() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The frames just taken are still in the device's buffer and the server's.
  double bufferMs = 2.0 * double(deviceBufferFrames_) * 1000 / rate_;
  std::this_thread::sleep_for(std::chrono::microseconds(std::lround(bufferMs * 1000)));
}

size_t AudioDevice::Target() const { return leadFrames_.load() + request_.load(); }

void AudioDevice::MachineLoop() {
  RaisePriority();
  while (!stop_.load()) {
    while (!stop_.load() && ring_.Available() < Target()) Step();
    std::this_thread::sleep_for(kNap);
  }
}

// One millisecond of machine time and the sound it made.
void AudioDevice::Step() {
  uint64_t before;
  {
    std::lock_guard<std::mutex> lock(inputMutex_);
    before = inputFrames_;
  }
  produce_();
  ++machineMs_;
  std::lock_guard<std::mutex> lock(inputMutex_);
  if (inputFrames_ != before) {
    TakeOutput();
    return;
  }
  silenceOwed_ += rate_ / 1000;
  size_t n = static_cast<size_t>(silenceOwed_);
  silenceOwed_ -= double(ring_.WriteSilence(n));
}

void AudioDevice::OnAudio(const int16_t* stereo, size_t frames, double rate) {
  std::lock_guard<std::mutex> lock(inputMutex_);
  if (resampler_.Buffered() > kMaxBufferedInput) resampler_.Reset(resampler_.outputRate());
  resampler_.Push(stereo, frames, rate);
  inputFrames_ += frames;
}

// Moves resampled frames into the ring as far as it has room; the rest
// waits in the resampler. Called with inputMutex_ held.
void AudioDevice::TakeOutput() {
  int16_t chunk[2 * kPullFrames];
  for (;;) {
    size_t room = std::min(kPullFrames, ring_.Space());
    if (room == 0) break;
    size_t n = resampler_.Pull(chunk, room);
    ring_.Write(chunk, n);
    if (n < room) break;
  }
}

void AudioDevice::Fill(int16_t* stereo, size_t frames) {
  if (frames > request_.load()) request_ = std::min(frames, kMaxRequest);
  bool draining = draining_.load();
  if (!primed_ && (draining || ring_.Available() >= Target())) primed_ = true;
  size_t n = primed_ ? ring_.Read(stereo, frames) : 0;
  std::fill(stereo + 2 * n, stereo + 2 * frames, int16_t(0));
  played_ += n;
  if (!primed_ || n == frames || draining) return;
  ++underruns_;
  primed_ = false;
  size_t grown = leadFrames_.load() + FramesFor(lead_.stepMs);
  leadFrames_ = std::min(grown, FramesFor(lead_.limitMs));
}

}  // namespace out
