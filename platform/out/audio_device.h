// The host's audio device (SDL2) as the card's output and as the clock's
// driver in real time. The machine runs on a thread of its own, a
// millisecond at a time (the `produce` call), and keeps a ring of resampled
// sound a bounded lead ahead of what the device has taken; the device's
// callback only copies out what is ready. The machine's clock follows the
// sound the device has consumed, so a late device delays the music as a
// whole instead of letting it run ahead of the pictures or skip.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/host.h"
#include "platform/out/frame_ring.h"
#include "platform/out/resampler.h"

namespace out {

// How far ahead of the device the machine runs, in milliseconds of sound,
// beyond the device's largest request (which it takes at once): where it
// starts, how much an underrun adds, and the most it may reach, which keeps
// the pictures (which show the machine's present) within sight of the
// sound. It is also how late the machine's thread may be without a gap.
struct Lead {
  double startMs = 40;
  double stepMs = 10;
  double limitMs = 80;
};

class AudioDevice : public machine::AudioSink {
 public:
  AudioDevice() = default;
  ~AudioDevice() override;
  AudioDevice(const AudioDevice&) = delete;
  AudioDevice& operator=(const AudioDevice&) = delete;

  // Opens the default device and starts it and the machine's thread; false
  // when no device opens (then nothing runs at all).
  bool Open(void (*produce)());
  // Stops the machine's thread, lets the device play out what it holds and
  // closes it; `produce` is not called any more once this returns.
  void Close();
  bool isOpen() const { return device_ != 0; }
  double deviceRate() const { return rate_; }

  // The card's output, from whichever thread advanced the clock.
  void OnAudio(const int16_t* stereo, size_t frames, double rate) override;

  // The device's request for `frames` output frames: copies what is ready
  // and fills the rest with silence. SDL's callback calls it.
  void Fill(int16_t* stereo, size_t frames);

  // What Open sets up, without a device: the machine's thread at
  // `deviceRate`, for driving Fill by hand (tests).
  void Start(void (*produce)(), double deviceRate, const Lead& lead = Lead{});
  // Stops the machine's thread; what it made stays in the ring for Fill.
  void Stop();

  // Machine time made so far (calls of `produce`), in milliseconds.
  uint64_t machineMs() const { return machineMs_.load(); }
  // Frames of the machine's sound handed to the device (not the silence
  // given in their place when none were ready).
  uint64_t framesPlayed() const { return played_.load(); }
  uint32_t underruns() const { return underruns_.load(); }
  // How far the machine's present runs ahead of the sound being heard: what
  // waits in the ring and one device buffer. The pictures are held back as
  // long.
  double aheadMs() const { return double(ring_.Available() + deviceBufferFrames_) * 1000 / rate_; }
  double leadMs() const { return leadFrames_.load() * 1000.0 / rate_; }

 private:
  void MachineLoop();
  void Step();
  void TakeOutput();
  void PlayOut();
  size_t FramesFor(double ms) const;
  size_t Target() const;

  uint32_t device_ = 0;
  size_t deviceBufferFrames_ = 0;
  void (*produce_)() = nullptr;
  double rate_ = 48000;
  Lead lead_;

  // The resampler sits between the card (whatever thread runs the clock,
  // always under the machine lock) and the machine's thread.
  std::mutex inputMutex_;
  Resampler resampler_;
  uint64_t inputFrames_ = 0;  // card frames pushed so far
  double silenceOwed_ = 0;    // frames of 1 ms without a card not yet written

  FrameRing ring_;
  std::thread machine_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> machineMs_{0};

  // The callback's side.
  std::atomic<size_t> leadFrames_{0};
  std::atomic<size_t> request_{0};  // the largest request the device made
  std::atomic<bool> draining_{false};
  bool primed_ = false;  // the ring has held the lead since the last underrun
  std::atomic<uint64_t> played_{0};
  std::atomic<uint32_t> underruns_{0};
};

}  // namespace out
