// The ring's indices count frames since the start and only grow; a frame's
// slot is its index modulo the capacity. The writer publishes with a
// release store after copying, the reader acquires before copying, and the
// other way round for the slots the reader gives back.
#include "platform/out/frame_ring.h"

#include <algorithm>
#include <bit>

namespace out {

namespace {

uint32_t Pack(int16_t left, int16_t right) {
  return uint32_t(uint16_t(left)) | uint32_t(uint16_t(right)) << 16;
}

}  // namespace

FrameRing::FrameRing(size_t frames) { Reset(frames); }

void FrameRing::Reset(size_t frames) {
  frames_.assign(std::bit_ceil(std::max<size_t>(frames, 1)), 0);
  mask_ = frames_.size() - 1;
  written_.store(0);
  read_.store(0);
}

size_t FrameRing::Available() const {
  // Read first: the writer only moves `written_` on, so the difference
  // never comes out negative.
  uint64_t read = read_.load(std::memory_order_acquire);
  uint64_t written = written_.load(std::memory_order_acquire);
  return static_cast<size_t>(written - read);
}

template <typename Copy>
size_t FrameRing::Put(size_t frames, Copy copy) {
  uint64_t written = written_.load(std::memory_order_relaxed);
  uint64_t read = read_.load(std::memory_order_acquire);
  size_t n = std::min(frames, capacity() - static_cast<size_t>(written - read));
  for (size_t i = 0; i < n; ++i) frames_[(written + i) & mask_] = copy(i);
  written_.store(written + n, std::memory_order_release);
  return n;
}

size_t FrameRing::Write(const int16_t* stereo, size_t frames) {
  return Put(frames, [stereo](size_t i) { return Pack(stereo[2 * i], stereo[2 * i + 1]); });
}

size_t FrameRing::WriteSilence(size_t frames) {
  return Put(frames, [](size_t) { return uint32_t(0); });
}

size_t FrameRing::Read(int16_t* stereo, size_t maxFrames) {
  uint64_t read = read_.load(std::memory_order_relaxed);
  uint64_t written = written_.load(std::memory_order_acquire);
  size_t n = std::min(maxFrames, static_cast<size_t>(written - read));
  for (size_t i = 0; i < n; ++i) {
    uint32_t f = frames_[(read + i) & mask_];
    stereo[2 * i] = static_cast<int16_t>(f & 0xFFFF);
    stereo[2 * i + 1] = static_cast<int16_t>(f >> 16);
  }
  read_.store(read + n, std::memory_order_release);
  return n;
}

}  // namespace out
