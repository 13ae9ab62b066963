// The host's audio device (SDL2) as the card's output and as the clock's
// driver in real time: the device's thread asks for sound, and to make it
// the device calls `produce`, which advances the machine clock by a
// millisecond and so makes the card hand over its frames (OnAudio). The
// frames are resampled from the card's rate to the device's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/host.h"
#include "platform/out/resampler.h"

namespace out {

class AudioDevice : public machine::AudioSink {
 public:
  AudioDevice() = default;
  ~AudioDevice() override;
  AudioDevice(const AudioDevice&) = delete;
  AudioDevice& operator=(const AudioDevice&) = delete;

  // Opens the default device with a buffer of about 10 ms and starts it;
  // false when no device opens (then nothing happens at all).
  bool Open(void (*produce)());
  // Stops the device; `produce` is not called any more once this returns.
  void Close();
  bool isOpen() const { return device_ != 0; }
  double deviceRate() const { return resampler_.outputRate(); }

  void OnAudio(const int16_t* stereo, size_t frames, double rate) override;

  // The device thread's request for `frames` output frames: advances the
  // clock as far as they need and fills `stereo` (silence where the card
  // produced nothing). SDL's callback calls it.
  void Fill(int16_t* stereo, size_t frames);
  // What Open sets up, without a device: the clock driver and the output
  // rate, for driving Fill by hand (tests).
  void Bind(void (*produce)(), double deviceRate);

 private:
  void TakeOutput();

  uint32_t device_ = 0;
  void (*produce_)() = nullptr;
  std::mutex mutex_;     // between OnAudio (any thread, under the machine lock) and Fill
  Resampler resampler_;
  std::vector<int16_t> ready_;  // resampled frames not yet handed to the device
  double owedMs_ = 0;           // machine time the device's consumption has paid for
};

}  // namespace out
