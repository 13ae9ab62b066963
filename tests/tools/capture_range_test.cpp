// capture's range of orders on its own: which sound goes with the kept
// retraces, whether the card's output for a moment comes before or after
// the retrace, in chunks of any size.
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "tools/capture/range.h"

namespace {

constexpr double kRate = 1000;  // one sample a millisecond

// Keeps the left channel, which carries each sample's number.
struct Recorder : machine::AudioSink {
  std::vector<int16_t> kept;
  bool finished = false;
  void OnAudio(const int16_t* stereo, size_t frames, double rate) override {
    EXPECT_EQ(rate, kRate);
    for (size_t i = 0; i < frames; ++i) kept.push_back(stereo[2 * i]);
  }
  void Finish() override { finished = true; }
};

machine::Time Ms(double ms) { return machine::Time(std::llround(ms * 1e9)); }

constexpr int kSamples = 132;  // the sound's length, in whole chunks of each size tried
constexpr int kRetraces = 13;  // at 5, 15, … 125 ms

// Retraces every 10 ms from 5 ms, order = retrace / 3; the sound in chunks
// of `chunk` samples, each given `lead` ms before (or, negative, after) the
// clock reaches its end.
std::vector<int16_t> Kept(int from, int to, int chunk, double lead) {
  Recorder recorder;
  capture::Range range(from, to, recorder);
  int16_t next = 0;
  std::vector<int16_t> stereo;
  auto deliverUpTo = [&](double ms) {  // every chunk whose delivery time has come
    while ((next + chunk) - lead <= ms && next + chunk <= kSamples) {
      stereo.clear();
      for (int i = 0; i < chunk; ++i) stereo.insert(stereo.end(), {int16_t(next + i), 0});
      range.OnAudio(stereo.data(), size_t(chunk), kRate);
      next = int16_t(next + chunk);
    }
  };
  for (int r = 0; r < kRetraces; ++r) {
    deliverUpTo(5.0 + 10 * r - 0.001);
    range.OnRetrace(Ms(5.0 + 10 * r), r / 3);
  }
  deliverUpTo(1e9);
  range.Finish();
  EXPECT_TRUE(recorder.finished);
  return recorder.kept;
}

std::vector<int16_t> Numbers(int first, int end) {
  std::vector<int16_t> v;
  for (int i = first; i < end; ++i) v.push_back(int16_t(i));
  return v;
}

TEST(CaptureRange, SoundGoesWithTheLatestRetraceAtOrBeforeIt) {
  struct Case {
    int from, to;
    int first, end;  // the sample numbers kept
  };
  // Retrace r at 5 + 10 r ms plays order r / 3.
  const Case cases[] = {
      {-1, -1, 0, kSamples},  // everything
      {-1, 0, 0, 35},         // from the start, before the first retrace too, to retrace 3
      {1, 2, 35, 95},         // retraces 3-8
      {3, 3, 95, 125},        // retraces 9-11
      {3, -1, 95, kSamples},  // from retrace 9 to the end of the sound
  };
  for (const Case& c : cases) {
    for (int chunk : {1, 4, 44}) {
      for (double lead : {-15.0, 0.0, 12.0}) {
        EXPECT_EQ(Kept(c.from, c.to, chunk, lead), Numbers(c.first, c.end))
            << "orders " << c.from << "-" << c.to << ", chunks of " << chunk << ", " << lead << " ms ahead";
      }
    }
  }
}

}  // namespace
