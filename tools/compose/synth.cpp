// Instrument synthesis for the intro's music. Models: a sine-sweep kick, a
// tone-plus-noise snare, a high-passed noise hi-hat, a filtered saw bass, a
// detuned saw pad, a pulse lead with slow pulse-width movement, a plucked
// string (Karplus–Strong) and a looped noise for crashes, swells and risers.
// Leaves out: stereo and 16-bit samples, anything not needed by the score.
#include "tools/compose/synth.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace compose {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kMiddleC = 261.6255653;  // Hz, equal temperament from A = 440 Hz
constexpr double kPeak = 0.97;            // normalised peak, a little headroom for rounding

using Signal = std::vector<double>;

uint8_t ToUnsigned(double x) {
  const long v = std::lround(x * 127.0) + 128;
  return static_cast<uint8_t>(std::clamp(v, 1L, 255L));
}

std::vector<uint8_t> Quantise(const Signal& s) {
  double peak = 1e-9;
  for (double x : s) peak = std::max(peak, std::fabs(x));
  std::vector<uint8_t> out;
  out.reserve(s.size());
  for (double x : s) out.push_back(ToUnsigned(x * kPeak / peak));
  return out;
}

// A linear fade to silence over the last `n` samples of a one-shot sample.
void FadeEnd(Signal& s, size_t n) {
  n = std::min(n, s.size());
  for (size_t i = 0; i < n; ++i) s[s.size() - 1 - i] *= static_cast<double>(i) / n;
}

// A short rise from silence, so that a one-shot starts on a zero crossing.
void FadeStart(Signal& s, size_t n) {
  n = std::min(n, s.size());
  for (size_t i = 0; i < n; ++i) s[i] *= static_cast<double>(i) / n;
}

// One-pole filters; `fc` is the cut-off as a fraction of the sample rate.
struct OnePole {
  explicit OnePole(double fc) : a(std::exp(-2 * kPi * fc)) {}
  double Low(double x) { return y = (1 - a) * x + a * y; }
  double High(double x) { return x - Low(x); }
  double a, y = 0;
};

// The first rising zero crossing at or after `from`.
size_t RisingZero(const Signal& s, size_t from) {
  for (size_t i = std::max<size_t>(from, 1); i < s.size(); ++i)
    if (s[i - 1] < 0 && s[i] >= 0) return i;
  return from;
}

// A second-order low-pass response at harmonic n for a cut-off at harmonic nc.
double Rolloff(double n, double nc) { return 1 / std::sqrt(1 + std::pow(n / nc, 4)); }

// A band-limited saw of `cycles` cycles over `period` samples, harmonics
// shaped by a low-pass at harmonic `nc`; `phase` in cycles.
double Saw(size_t i, double cycles, double period, double nc, double phase, int harmonics) {
  const double theta = 2 * kPi * (cycles * static_cast<double>(i) / period + phase);
  double sum = 0;
  for (int n = 1; n <= harmonics && n * cycles < period / 2; ++n)
    sum += std::sin(n * theta) * Rolloff(n, nc) / n;
  return sum;
}

Instrument Finish(const char* name, const Signal& s, uint8_t volume, uint16_t rate) {
  Instrument in;
  in.name = name;
  in.data = Quantise(s);
  in.volume = volume;
  in.c4Speed = rate;
  return in;
}

// Loops the sample over [start, end): `s` must repeat exactly with that period.
Instrument FinishLooped(const char* name, Signal s, size_t start, size_t end, uint8_t volume,
                        uint16_t rate) {
  s.resize(end);
  Instrument in = Finish(name, s, volume, rate);
  in.loop = true;
  in.loopStart = static_cast<uint32_t>(start);
  in.loopEnd = static_cast<uint32_t>(end);
  return in;
}

}  // namespace

double Noise::Next() {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return static_cast<double>(state) / 2147483648.0 - 1.0;
}

uint16_t MiddleCRate(double cycleSamples) {
  return static_cast<uint16_t>(std::lround(kMiddleC * cycleSamples));
}

// A sine sweeping from 150 Hz down to 45 Hz under a fast decay, with a short
// noise click on top and a soft clip for punch.
Instrument MakeKick() {
  constexpr double rate = 22050;
  Signal s(static_cast<size_t>(0.36 * rate));
  Noise noise(0x4B1C);
  OnePole click(0.25);
  double phase = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const double t = i / rate;
    phase += 2 * kPi * (45 + 105 * std::exp(-t / 0.032)) / rate;
    const double body = std::sin(phase) * std::exp(-t / 0.11);
    const double tick = click.Low(noise.Next()) * std::exp(-t / 0.0025) * 0.5;
    s[i] = std::tanh(1.8 * (body + tick));
  }
  FadeStart(s, 8);
  FadeEnd(s, static_cast<size_t>(0.04 * rate));
  return Finish("kick", s, 64, static_cast<uint16_t>(rate));
}

// A short 180 Hz tone (with its 330 Hz partner) under band-passed noise.
Instrument MakeSnare() {
  constexpr double rate = 22050;
  Signal s(static_cast<size_t>(0.24 * rate));
  Noise noise(0x5A4E);
  OnePole high(1200 / rate), low(7000 / rate);
  for (size_t i = 0; i < s.size(); ++i) {
    const double t = i / rate;
    const double tone = (0.65 * std::sin(2 * kPi * 180 * t) + 0.35 * std::sin(2 * kPi * 330 * t)) *
                        std::exp(-t / 0.035);
    const double hiss = low.Low(high.High(noise.Next())) * std::exp(-t / 0.065);
    s[i] = 0.55 * tone + 1.1 * hiss;
  }
  FadeStart(s, 22);
  FadeEnd(s, static_cast<size_t>(0.03 * rate));
  return Finish("snare", s, 60, static_cast<uint16_t>(rate));
}

// High-passed noise with a 70 ms life.
Instrument MakeHat() {
  constexpr double rate = 32000;
  Signal s(static_cast<size_t>(0.07 * rate));
  Noise noise(0x4A7);
  OnePole first(6500 / rate), second(6500 / rate);
  for (size_t i = 0; i < s.size(); ++i) {
    const double t = i / rate;
    s[i] = second.High(first.High(noise.Next())) * std::exp(-t / 0.018);
  }
  FadeStart(s, 16);
  FadeEnd(s, static_cast<size_t>(0.015 * rate));
  return Finish("hihat", s, 48, static_cast<uint16_t>(rate));
}

// A saw with a low-pass that closes from bright to warm over 16 cycles, then
// holds; the last 8 cycles loop.
Instrument MakeBass() {
  constexpr int period = 128, attackCycles = 16, loopCycles = 8;
  Signal s((attackCycles + loopCycles) * period);
  for (size_t i = 0; i < s.size(); ++i) {
    const double opening = std::max(0.0, 1.0 - static_cast<double>(i) / (attackCycles * period));
    const double nc = 5 + 18 * opening * opening;
    const double theta = 2 * kPi * static_cast<double>(i) / period;
    s[i] = Saw(i, 1, period, nc, 0, 60) + 0.5 * std::sin(theta);
  }
  return FinishLooped("bass", s, attackCycles * period, s.size(), 56, MiddleCRate(period));
}

// Three saws detuned by about ±13 cents and one an octave below, low-passed.
// Their cycle counts over the loop (128, 127, 129 and 64 in 16384 samples)
// are whole, so the loop repeats the beating exactly.
Instrument MakePad() {
  constexpr int period = 128, loop = 128 * period, attack = 1800;
  constexpr double cycles[] = {128, 127, 129, 64};
  constexpr double gains[] = {1.0, 0.8, 0.8, 0.45};
  constexpr double phases[] = {0.0, 0.31, 0.67, 0.13};
  Signal s(attack + 2 * period + loop);
  for (size_t i = 0; i < s.size(); ++i) {
    double sum = 0;
    for (int v = 0; v < 4; ++v) sum += gains[v] * Saw(i, cycles[v] / 128, period, 6, phases[v], 40);
    s[i] = sum;
  }
  const size_t start = RisingZero(s, attack);
  for (size_t i = 0; i < start; ++i) s[i] *= std::sin(0.5 * kPi * i / start);
  return FinishLooped("pad", s, start, start + loop, 40, MiddleCRate(period));
}

// A band-limited pulse whose width moves between 20% and 44% over the
// 128-cycle loop, brighter during the first 8 cycles.
Instrument MakeLead() {
  constexpr int period = 64, loop = 128 * period, attack = 8 * period;
  Signal s(attack + 2 * period + loop);
  for (size_t i = 0; i < s.size(); ++i) {
    const double width = 0.32 + 0.12 * std::sin(2 * kPi * static_cast<double>(i) / loop);
    const double opening = std::max(0.0, 1.0 - static_cast<double>(i) / attack);
    const double nc = 9 + 10 * opening;
    const double theta = 2 * kPi * static_cast<double>(i) / period;
    double sum = 0;
    for (int n = 1; n <= 16; ++n)
      sum += 2 / (n * kPi) * std::sin(n * kPi * width) * std::cos(n * (theta - kPi * width)) *
             Rolloff(n, nc);
    s[i] = sum;
  }
  const size_t start = RisingZero(s, attack);
  return FinishLooped("lead", s, start, start + loop, 48, MiddleCRate(period));
}

// Karplus–Strong: a 64-sample delay line of soft noise, averaged and damped
// on every pass (the averaging adds half a sample to the period).
Instrument MakePluck() {
  constexpr int delay = 64;
  const uint16_t rate = MiddleCRate(delay + 0.5);
  Signal s(static_cast<size_t>(0.75 * rate));
  Noise noise(0x91C);
  OnePole soft(0.3), dc(20.0 / rate);
  for (int i = 0; i < delay + 1; ++i) s[i] = soft.Low(noise.Next());
  for (size_t i = delay + 1; i < s.size(); ++i) s[i] = 0.997 * 0.5 * (s[i - delay] + s[i - delay - 1]);
  for (double& x : s) x = dc.High(x);
  FadeStart(s, 16);
  FadeEnd(s, static_cast<size_t>(0.12 * rate));
  return Finish("pluck", s, 48, rate);
}

// Gently high-passed white noise made seamless over 16384 samples (the loop
// end crossfaded into its start), starting on a zero crossing.
Instrument MakeNoise() {
  constexpr size_t length = 16384, fade = 1024;
  Noise noise(0xC4A5);
  OnePole high(0.012);
  Signal w(length + fade);
  for (double& x : w) x = high.High(noise.Next());
  Signal x(length);
  for (size_t i = 0; i < length; ++i) {
    const double a = i < fade ? static_cast<double>(i) / fade : 1.0;
    x[i] = w[i] * std::sqrt(a) + (i < fade ? w[i + length] * std::sqrt(1 - a) : 0.0);
  }
  const size_t zero = RisingZero(x, 1);
  Signal s(length);
  for (size_t i = 0; i < length; ++i) s[i] = x[(zero + i) % length];
  return FinishLooped("noise", s, 0, length, 40, 22050);
}

}  // namespace compose
