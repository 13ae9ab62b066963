// A lock-free ring of stereo frames between one writer thread and one
// reader thread: the machine's thread writes the sound it made, the audio
// device's callback reads it. Neither side ever waits for the other, and
// the reader only ever sees frames the writer has finished.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace out {

class FrameRing {
 public:
  // Room for at least `frames` frames (rounded up to a power of two).
  explicit FrameRing(size_t frames = 1);
  size_t capacity() const { return mask_ + 1; }

  // Writer: copies up to `frames` interleaved frames; returns how many fit.
  size_t Write(const int16_t* stereo, size_t frames);
  // Writer: appends up to `frames` frames of silence; returns how many fit.
  size_t WriteSilence(size_t frames);
  // Reader: copies out up to `maxFrames` frames; returns how many.
  size_t Read(int16_t* stereo, size_t maxFrames);
  // Frames written and not yet read (either side may ask).
  size_t Available() const;
  // Frames that can be written now.
  size_t Space() const { return capacity() - Available(); }

  // Empties the ring (and resizes it); only while neither side runs.
  void Reset(size_t frames);

 private:
  template <typename Copy>
  size_t Put(size_t frames, Copy copy);

  std::vector<uint32_t> frames_;  // left in the low half, right in the high half
  size_t mask_ = 0;
  // Frames written and read since the start; they only grow.
  alignas(64) std::atomic<uint64_t> written_{0};
  alignas(64) std::atomic<uint64_t> read_{0};
};

}  // namespace out
