// A streaming stereo resampler from the card's rate (any, fractional, and
// allowed to change between pushes) to one fixed output rate: a Kaiser-
// windowed sinc of 32 taps, 256 phases interpolated linearly, with its
// cutoff below the lower of the two Nyquist frequencies. Output time follows
// input time exactly: a stretch of input at rate r becomes its duration ×
// the output rate in output frames, whatever r is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace out {

class Resampler {
 public:
  static constexpr int kTaps = 32;
  static constexpr int kPhases = 256;

  explicit Resampler(double outputRate = 48000.0);
  double outputRate() const { return outputRate_; }
  // Back to an empty stream (with a new output rate).
  void Reset(double outputRate);

  // Appends input frames (interleaved left, right) at `rate` Hz.
  void Push(const int16_t* stereo, size_t frames, double rate);
  // Takes up to `maxFrames` output frames; returns how many.
  size_t Pull(int16_t* stereo, size_t maxFrames);
  // Appends silence enough to bring every input frame pushed so far out.
  void Flush();
  // Input frames held (history and not yet used).
  size_t Buffered() const { return left_.size(); }

 private:
  struct Segment {
    int64_t start;  // first input frame at this rate
    double rate;
  };
  double RateAt(int64_t frame);
  void BuildKernel(double inputRate);
  void Drop();

  double outputRate_;
  double kernelRate_ = 0;  // the input rate the kernel is for
  std::vector<float> kernel_;  // (kPhases + 1) × kTaps
  std::deque<Segment> segments_;
  // Input history: frame first_ is at index 0.
  std::vector<float> left_, right_;
  int64_t first_ = 0;
  int64_t end_ = 0;  // one past the last input frame pushed
  // The next output frame's time, in input frames.
  int64_t position_ = 0;
  double fraction_ = 0;
};

}  // namespace out
