// The resampler's work: output frame j sits at input time p_j, and
// p_(j+1) = p_j + (input rate at p_j) / (output rate), so each stretch of
// input keeps its own duration when the card's rate changes. The value at
// p is the sum of the 32 input frames around it weighted by the kernel at
// their distance from p. Left out: any dithering (the output is rounded).
#include "platform/out/resampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace out {

namespace {

constexpr int kHalf = Resampler::kTaps / 2;
constexpr double kBeta = 8.0;      // Kaiser window: about 80 dB stop-band
constexpr double kPassband = 0.9;  // cutoff as a share of the lower Nyquist frequency
constexpr size_t kDropSlack = 4096;

double BesselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 40; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
  }
  return sum;
}

int16_t Round16(float v) { return static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L)); }

}  // namespace

Resampler::Resampler(double outputRate) { Reset(outputRate); }

// Starts with kHalf − 1 frames of silence before the first input frame, so
// the first output needs no special case.
void Resampler::Reset(double outputRate) {
  outputRate_ = outputRate;
  kernelRate_ = 0;
  segments_.clear();
  left_.assign(kHalf - 1, 0.0f);
  right_.assign(kHalf - 1, 0.0f);
  first_ = -(kHalf - 1);
  end_ = 0;
  position_ = 0;
  fraction_ = 0;
}

// Row p holds the weights for a fraction of p / kPhases: tap n weighs input
// frame floor(p) + n − (kHalf − 1). Each row sums to 1.
void Resampler::BuildKernel(double inputRate) {
  kernelRate_ = inputRate;
  double cutoff = kPassband * std::min(1.0, outputRate_ / inputRate);
  kernel_.assign(size_t(kPhases + 1) * kTaps, 0.0f);
  for (int p = 0; p <= kPhases; ++p) {
    double frac = double(p) / kPhases, sum = 0;
    std::vector<double> row(kTaps);
    for (int n = 0; n < kTaps; ++n) {
      double t = (n - (kHalf - 1)) - frac;
      double x = cutoff * t;
      double sinc = std::fabs(x) < 1e-12 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
      double r = t / kHalf;
      double window = std::fabs(r) >= 1 ? 0.0 : BesselI0(kBeta * std::sqrt(1 - r * r)) / BesselI0(kBeta);
      row[n] = sinc * window;
      sum += row[n];
    }
    for (int n = 0; n < kTaps; ++n) kernel_[size_t(p) * kTaps + n] = static_cast<float>(row[n] / sum);
  }
}

double Resampler::RateAt(int64_t frame) {
  while (segments_.size() > 1 && segments_[1].start <= frame) segments_.pop_front();
  return segments_.empty() ? outputRate_ : segments_.front().rate;
}

void Resampler::Push(const int16_t* stereo, size_t frames, double rate) {
  if (frames == 0 || !(rate > 0)) return;
  if (segments_.empty() || segments_.back().rate != rate) segments_.push_back({end_, rate});
  for (size_t i = 0; i < frames; ++i) {
    left_.push_back(stereo[2 * i]);
    right_.push_back(stereo[2 * i + 1]);
  }
  end_ += static_cast<int64_t>(frames);
}

void Resampler::Flush() {
  if (segments_.empty()) return;
  std::vector<int16_t> silence(2 * kHalf, 0);
  Push(silence.data(), kHalf, segments_.back().rate);
}

size_t Resampler::Pull(int16_t* stereo, size_t maxFrames) {
  size_t n = 0;
  while (n < maxFrames && position_ + kHalf < end_) {
    double rate = RateAt(position_);
    if (rate != kernelRate_) BuildKernel(rate);
    double phase = fraction_ * kPhases;
    int p = std::min(static_cast<int>(phase), kPhases - 1);
    float w = static_cast<float>(phase - p);
    const float* k0 = &kernel_[size_t(p) * kTaps];
    const float* k1 = k0 + kTaps;
    size_t base = static_cast<size_t>(position_ - (kHalf - 1) - first_);
    float l = 0, r = 0;
    for (int t = 0; t < kTaps; ++t) {
      float c = k0[t] + (k1[t] - k0[t]) * w;
      l += left_[base + t] * c;
      r += right_[base + t] * c;
    }
    stereo[2 * n] = Round16(l);
    stereo[2 * n + 1] = Round16(r);
    ++n;
    fraction_ += rate / outputRate_;
    double whole = std::floor(fraction_);
    position_ += static_cast<int64_t>(whole);
    fraction_ -= whole;
  }
  Drop();
  return n;
}

// Forgets input no future output reaches.
void Resampler::Drop() {
  int64_t keep = position_ - (kHalf - 1);
  if (keep - first_ < static_cast<int64_t>(kDropSlack)) return;
  size_t drop = static_cast<size_t>(keep - first_);
  left_.erase(left_.begin(), left_.begin() + static_cast<std::ptrdiff_t>(drop));
  right_.erase(right_.begin(), right_.begin() + static_cast<std::ptrdiff_t>(drop));
  first_ = keep;
}

}  // namespace out
