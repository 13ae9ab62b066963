// The audio device's rate conversion: one second of the card's stereo
// output, handed over a millisecond at a time as the machine makes it, to
// 48 kHz, by the hand-written resampler and, for comparison, by libsoxr
// (fixed ratio at its high quality, and its variable-rate mode, which a
// card whose rate changes with the voice count would need). items/s counts
// output frames.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include <soxr.h>

#include "platform/out/resampler.h"

namespace {

constexpr double kOutputRate = 48000;

std::vector<int16_t> Music(double rate) {
  std::vector<int16_t> s(2 * size_t(rate));
  for (size_t i = 0; i < s.size() / 2; ++i) {
    double t = double(i) / rate;
    double v = 8000 * std::sin(2 * std::numbers::pi * 440 * t) + 3000 * std::sin(2 * std::numbers::pi * 3150 * t);
    s[2 * i] = static_cast<int16_t>(v);
    s[2 * i + 1] = static_cast<int16_t>(-v);
  }
  return s;
}

// The frames of millisecond k at `rate`.
size_t ChunkAt(double rate, size_t k) {
  return size_t(std::floor(rate * double(k + 1) / 1000)) - size_t(std::floor(rate * double(k) / 1000));
}

void HandWritten(benchmark::State& state) {
  const double rate = double(state.range(0)) / 4;
  std::vector<int16_t> in = Music(rate), out(2 * 512);
  out::Resampler r(kOutputRate);
  int64_t frames = 0;
  for (auto _ : state) {
    for (size_t k = 0, at = 0; k < 1000; ++k) {
      size_t n = ChunkAt(rate, k);
      r.Push(in.data() + 2 * at, n, rate);
      at += n;
      size_t got;
      while ((got = r.Pull(out.data(), 512)) > 0) frames += int64_t(got);
    }
  }
  state.SetItemsProcessed(frames);
}

void Soxr(benchmark::State& state, unsigned long flags) {
  const double rate = double(state.range(0)) / 4;
  std::vector<int16_t> in = Music(rate), out(2 * 512);
  soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, flags);
  soxr_error_t error = nullptr;
  bool variable = flags & SOXR_VR;
  soxr_t s = soxr_create(variable ? 2 : rate, variable ? 1 : kOutputRate, 2, &error, &io, &quality, nullptr);
  if (error) {
    state.SkipWithError(error);
    return;
  }
  if (variable) soxr_set_io_ratio(s, rate / kOutputRate, 0);
  int64_t frames = 0;
  for (auto _ : state) {
    for (size_t k = 0, at = 0; k < 1000; ++k) {
      size_t n = ChunkAt(rate, k), used = 0, made = 0;
      soxr_process(s, in.data() + 2 * at, n, &used, out.data(), 512, &made);
      at += n;
      frames += int64_t(made);
    }
  }
  soxr_delete(s);
  state.SetItemsProcessed(frames);
}

void SoxrFixed(benchmark::State& state) { Soxr(state, 0); }
void SoxrVariable(benchmark::State& state) { Soxr(state, SOXR_VR); }

// The card's rates × 4: 44,100 Hz (14 voices) and 19,293.75 Hz (32 voices).
BENCHMARK(HandWritten)->Arg(176400)->Arg(77175)->Unit(benchmark::kMillisecond);
BENCHMARK(SoxrFixed)->Arg(176400)->Arg(77175)->Unit(benchmark::kMillisecond);
BENCHMARK(SoxrVariable)->Arg(176400)->Arg(77175)->Unit(benchmark::kMillisecond);

}  // namespace
