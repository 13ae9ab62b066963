// SDL2 audio output. The device's callback pays machine time for what it
// consumes: each output frame owes 1 / device rate of machine time, and the
// callback advances the clock a millisecond at a time (the `produce` call)
// while time is owed, or while the card's frames fall short of the request,
// up to a few milliseconds ahead. So the machine runs at the device's pace,
// the buffer stays small, and without a card the clock still advances as
// time passes. The card's frames are resampled to the device's rate.
// Left out: choosing a device (the default one is used) and hot-plugging.
#include "platform/out/audio_device.h"

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/out/quiet_stderr.h"

namespace out {

namespace {

constexpr int kWantedRate = 48000;
constexpr int kBufferFrames = 512;  // about 11 ms at 48 kHz
constexpr double kAheadMs = 4;      // how far the clock may run ahead of the device
constexpr size_t kPullFrames = 256;
// More input than this held by the resampler means nobody is taking it.
constexpr size_t kMaxBufferedInput = 1 << 16;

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

}  // namespace

AudioDevice::~AudioDevice() { Close(); }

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
  Bind(produce, have.freq);
  device_ = id;
  SDL_PauseAudioDevice(id, 0);
  return true;
}

void AudioDevice::Bind(void (*produce)(), double deviceRate) {
  std::lock_guard<std::mutex> lock(mutex_);
  resampler_.Reset(deviceRate);
  ready_.clear();
  owedMs_ = 0;
  produce_ = produce;
}

void AudioDevice::Close() {
  if (device_ == 0) return;
  SDL_CloseAudioDevice(device_);  // waits for a running callback
  device_ = 0;
  produce_ = nullptr;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void AudioDevice::OnAudio(const int16_t* stereo, size_t frames, double rate) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (resampler_.Buffered() > kMaxBufferedInput) resampler_.Reset(resampler_.outputRate());
  resampler_.Push(stereo, frames, rate);
}

void AudioDevice::TakeOutput() {
  std::lock_guard<std::mutex> lock(mutex_);
  int16_t chunk[2 * kPullFrames];
  for (;;) {
    size_t n = resampler_.Pull(chunk, kPullFrames);
    ready_.insert(ready_.end(), chunk, chunk + 2 * n);
    if (n < kPullFrames) break;
  }
}

void AudioDevice::Fill(int16_t* stereo, size_t frames) {
  owedMs_ += double(frames) * 1000.0 / resampler_.outputRate();
  for (;;) {
    TakeOutput();
    bool shortOf = ready_.size() < 2 * frames;
    if (!produce_ || !(owedMs_ >= 1 || (shortOf && owedMs_ > -kAheadMs))) break;
    produce_();
    owedMs_ -= 1;
  }
  size_t n = std::min(frames, ready_.size() / 2);
  std::copy(ready_.begin(), ready_.begin() + static_cast<std::ptrdiff_t>(2 * n), stereo);
  std::fill(stereo + 2 * n, stereo + 2 * frames, int16_t(0));
  ready_.erase(ready_.begin(), ready_.begin() + static_cast<std::ptrdiff_t>(2 * n));
}

}  // namespace out
