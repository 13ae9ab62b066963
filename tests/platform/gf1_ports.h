// Small helpers for the card's tests: register access through the card's
// ports at 220h (as a program does it), a sink that records the card's
// output, and stepping the clock by whole output frames.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/devices.h"
#include "platform/gf1.h"
#include "platform/host.h"
#include "platform/machine.h"

namespace gf1_test {

constexpr uint16_t kBase = 0x220;

inline void Select(uint8_t voice) { machine::Out8(kBase + 0x102, voice); }
inline void Reg8(uint8_t reg, uint8_t value) {
  machine::Out8(kBase + 0x103, reg);
  machine::Out8(kBase + 0x105, value);
}
inline void Reg16(uint8_t reg, uint16_t value) {
  machine::Out8(kBase + 0x103, reg);
  machine::Out16(kBase + 0x104, value);
}
inline uint8_t Read8(uint8_t reg) {
  machine::Out8(kBase + 0x103, reg);
  return machine::In8(kBase + 0x105);
}
inline uint16_t Read16(uint8_t reg) {
  machine::Out8(kBase + 0x103, reg);
  return machine::In16(kBase + 0x104);
}
inline void Poke(uint32_t address, uint8_t value) {
  Reg16(0x43, static_cast<uint16_t>(address));
  Reg8(0x44, static_cast<uint8_t>(address >> 16));
  machine::Out8(kBase + 0x107, value);
}
// Start (02h), end (04h) or position (0Ah) at a whole address.
inline void SetAddress(uint8_t reg, uint32_t address) {
  Reg16(reg, static_cast<uint16_t>((address >> 7) & 0x1FFF));
  Reg16(static_cast<uint8_t>(reg + 1), static_cast<uint16_t>((address & 0x7F) << 9));
}
// The current position as address × 512 + fraction, from 8Ah/8Bh.
inline uint32_t Position() { return uint32_t(Read16(0x8A) & 0x1FFF) << 16 | Read16(0x8B); }

inline machine::Gf1& Card() { return *machine::TheGf1(); }

// Moves the clock to the end of the next `frames` output frames.
inline void StepFrames(int64_t frames) {
  int64_t target = Card().framesProduced() + frames;
  while (Card().framesProduced() < target) machine::AdvanceTo(Card().nextFrameEnd());
}

// Moves the clock on far enough for `frames` more output frames, in one go.
inline void RunFrames(int64_t frames) {
  machine::AdvanceTo(Card().nextFrameEnd() + machine::ScaleTime(frames, Card().activeVoices(), 617400));
}

class Recorder : public machine::AudioSink {
 public:
  void OnAudio(const int16_t* stereo, size_t frames, double rate) override {
    samples.insert(samples.end(), stereo, stereo + 2 * frames);
    if (rates.empty() || rates.back() != rate) rates.push_back(rate);
  }
  size_t frames() const { return samples.size() / 2; }
  int16_t Left(size_t frame) const { return samples[2 * frame]; }
  int16_t Right(size_t frame) const { return samples[2 * frame + 1]; }
  std::vector<int16_t> Lefts(size_t from, size_t count) const {
    std::vector<int16_t> out;
    for (size_t i = from; i < from + count; ++i) out.push_back(Left(i));
    return out;
  }
  std::vector<int16_t> samples;
  std::vector<double> rates;
};

// The output of one full-scale-hard-left voice for sample value s (16-bit)
// at 12-bit volume `level`: s × (256 + m) / 2^(24 − e), rounded.
inline int16_t Scaled(int32_t s, uint32_t level) {
  int64_t gain = level == 0 ? 0 : int64_t(256 + (level & 0xFF)) << (level >> 8);
  return static_cast<int16_t>((s * gain + (int64_t(1) << 23)) >> 24);
}

}  // namespace gf1_test
