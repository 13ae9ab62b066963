// The ring between the machine's thread and the audio callback: what is
// read is what was written, in order, never more than was written, and
// never more written than there is room for.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "platform/out/frame_ring.h"

namespace {

// Frame i of a test stream: both channels distinct, negative half the time.
int16_t Left(uint64_t i) { return static_cast<int16_t>(i * 40503u); }
int16_t Right(uint64_t i) { return static_cast<int16_t>(~(i * 2654435761u)); }

std::vector<int16_t> Stream(uint64_t from, size_t frames) {
  std::vector<int16_t> s(2 * frames);
  for (size_t k = 0; k < frames; ++k) {
    s[2 * k] = Left(from + k);
    s[2 * k + 1] = Right(from + k);
  }
  return s;
}

// Writes and reads of given sizes in turn on a ring of 8 frames, which
// wraps several times; each read must give the next frames of the stream.
TEST(FrameRing, KeepsOrderAndRoomAcrossTheWrap) {
  struct Step {
    size_t write, wrote, read, got;
  } steps[] = {
      {5, 5, 0, 0},    // part full
      {5, 3, 0, 0},    // only the room left is taken
      {1, 0, 6, 6},    // full: nothing fits; then most is read
      {7, 6, 0, 0},    // wraps
      {0, 0, 9, 8},    // reads no more than there is
      {0, 0, 4, 0},    // empty
      {8, 8, 8, 8},    // the whole ring at once
  };
  out::FrameRing ring(8);
  ASSERT_EQ(ring.capacity(), 8u);
  uint64_t written = 0, read = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "write " << s.write << ", read " << s.read);
    std::vector<int16_t> in = Stream(written, s.write);
    EXPECT_EQ(ring.Write(in.data(), s.write), s.wrote);
    written += s.wrote;
    EXPECT_EQ(ring.Available(), written - read);
    EXPECT_EQ(ring.Space(), 8 - (written - read));
    std::vector<int16_t> out(2 * s.read + 2, 12345);
    ASSERT_EQ(ring.Read(out.data(), s.read), s.got);
    EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + 2 * s.got), Stream(read, s.got));
    EXPECT_EQ(out[2 * s.got], 12345);  // nothing written past what was read
    read += s.got;
  }
}

TEST(FrameRing, SilenceTakesItsPlaceInTheStream) {
  out::FrameRing ring(4);
  std::vector<int16_t> a = Stream(0, 2);
  ring.Write(a.data(), 2);
  EXPECT_EQ(ring.WriteSilence(5), 2u);
  std::vector<int16_t> out(8, 7);
  ASSERT_EQ(ring.Read(out.data(), 4), 4u);
  EXPECT_EQ(out, (std::vector<int16_t>{a[0], a[1], a[2], a[3], 0, 0, 0, 0}));
}

// A writer and a reader on their own threads, in chunk sizes that do not
// divide the ring's: the reader gets the whole stream exactly once.
TEST(FrameRing, AWriterAndAReaderOnTwoThreads) {
  constexpr uint64_t kFrames = 1 << 20;
  out::FrameRing ring(1000);
  std::thread writer([&ring] {
    for (uint64_t at = 0, k = 0; at < kFrames; ++k) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(1 + k % 97, kFrames - at));
      std::vector<int16_t> chunk = Stream(at, n);
      at += ring.Write(chunk.data(), n);
      if (ring.Space() == 0) std::this_thread::yield();
    }
  });
  uint64_t read = 0, wrong = 0;
  std::vector<int16_t> chunk(2 * 300);
  for (uint64_t k = 0; read < kFrames; ++k) {
    size_t n = ring.Read(chunk.data(), 1 + k % 300);
    for (size_t i = 0; i < n; ++i, ++read)
      wrong += chunk[2 * i] != Left(read) || chunk[2 * i + 1] != Right(read);
    if (n == 0) std::this_thread::yield();
  }
  writer.join();
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(ring.Available(), 0u);
}

}  // namespace
