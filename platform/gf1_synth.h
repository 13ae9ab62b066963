// The GF1's synthesiser: 1 MB of sample memory and 32 wavetable voices with
// their positions, loops, volume ramps and pan, mixed into 16-bit stereo
// frames. It knows nothing of ports or time: the card (gf1.h) writes the
// voice registers into it and asks for frames as the clock advances.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "platform/gf1_lanes.h"
#include "platform/zeroed_pages.h"

namespace machine::gf1 {

constexpr uint32_t kMemoryBytes = 0x100000;
constexpr uint32_t kMemoryMask = kMemoryBytes - 1;
constexpr int kVoices = 32;
constexpr int kMinVoices = 14;

// Positions are sample addresses with a 9-bit fraction: 29 bits, wrapping
// at 1 MB.
constexpr int kFractionBits = 9;
constexpr uint32_t kPositionMask = (kMemoryBytes << kFractionBits) - 1;
// Start and end keep 4 fraction bits (register bits 8–5).
constexpr uint32_t kLoopAddressMask = kPositionMask & ~0x1Fu;

// Voice control, register 00h.
constexpr uint8_t kVoiceStopped = 0x01;
constexpr uint8_t kVoiceStop = 0x02;
constexpr uint8_t kVoice16Bit = 0x04;
constexpr uint8_t kVoiceLoop = 0x08;
constexpr uint8_t kVoiceBidirectional = 0x10;
constexpr uint8_t kVoiceIrqEnable = 0x20;
constexpr uint8_t kVoiceDecreasing = 0x40;
constexpr uint8_t kVoiceIrqPending = 0x80;

// Volume control, register 0Dh.
constexpr uint8_t kRampStopped = 0x01;
constexpr uint8_t kRampStop = 0x02;
constexpr uint8_t kRampRollover = 0x04;  // acts on the wave: no stop at the end
constexpr uint8_t kRampLoop = 0x08;
constexpr uint8_t kRampBidirectional = 0x10;
constexpr uint8_t kRampIrqEnable = 0x20;
constexpr uint8_t kRampDecreasing = 0x40;
constexpr uint8_t kRampIrqPending = 0x80;

constexpr uint16_t kMaxVolume = 0xFFF;

// Ramp rate bits 7–6: a ramp step every 1, 8, 64 or 512 frames.
constexpr uint32_t kRampDividers[4] = {1, 8, 64, 512};
constexpr uint32_t RampDivider(uint8_t rampRate) { return kRampDividers[rampRate >> 6]; }

struct Voice {
  uint8_t control = kVoiceStopped;                // 00h, bit 7 the wave IRQ pending
  uint16_t frequency = 0;                         // 01h
  uint32_t start = 0;                             // 02h/03h, as a position
  uint32_t end = 0;                               // 04h/05h, as a position
  uint32_t position = 0;                          // 0Ah/0Bh
  uint8_t rampRate = 0;                           // 06h
  uint8_t rampStart = 0;                          // 07h
  uint8_t rampEnd = 0;                            // 08h
  uint16_t volume = 0;                            // 09h bits 15–4: the 12-bit level
  uint8_t pan = 7;                                // 0Ch
  uint8_t volumeControl = kRampStopped;           // 0Dh, bit 7 the ramp IRQ pending

  // Mixer bookkeeping, not registers.
  uint32_t rampCountdown = 1;  // frames to the next ramp step
  int64_t waveLeft = 0;        // frames to the end of the current wave span
  bool waveLeftValid = false;
  // A voice standing still: its output on each side, for the memory as it
  // was after write number constantMemory (kNoConstant: not worked out
  // since its last register write).
  static constexpr uint64_t kNoConstant = UINT64_MAX;
  uint64_t constantMemory = kNoConstant;
  double constantLeft = 0, constantRight = 0;

  bool WaveRuns() const { return (control & (kVoiceStopped | kVoiceStop)) == 0; }
  bool RampRuns() const { return (volumeControl & (kRampStopped | kRampStop)) == 0; }
};

// The 12-bit volume's gain: level e × 256 + m is (256 + m) / 2^(24 − e),
// here as (256 + m) × 2^e in units of 2^−24. Level 0 (−96 dB, below the
// output's last bit) is taken as exact silence, so a silent voice adds
// nothing.
constexpr uint32_t GainOf(uint32_t level) {
  return level == 0 ? 0 : (256 + (level & 0xFF)) << (level >> 8);
}

// The pan law in the volume's log domain: the left side loses kPanLaw[p]
// levels, the right side kPanLaw[15 − p]. 256 levels are one doubling, so
// entry p = round(128 × log2(15 / (15 − p))) scales the amplitude by
// sqrt((15 − p) / 15): left and right powers add up to one. 4095 mutes.
constexpr uint16_t kPanLaw[16] = {0, 13, 26, 41, 57, 75, 94, 116, 141, 169, 203, 244, 297, 372, 500, 4095};

// The processor's vector instructions the mixer uses: SSE2 alone, SSSE3's
// byte shuffle, 256-bit vectors (AVX2) besides, or 512-bit sums and clip
// (AVX-512) on top. Every level gives the same output; the best the
// processor has is used unless a test asks for less, to run every path.
enum class Vectors : uint8_t { Plain, Shuffle, Wide, Widest };
Vectors BestVectors();
void UseVectors(Vectors level);  // at most the best

// The highest and lowest sums of each side over some frames; none yet at
// first.
struct Extremes {
  double highLeft = -HUGE_VAL, lowLeft = HUGE_VAL, highRight = -HUGE_VAL, lowRight = HUGE_VAL;
};

class Synth {
 public:
  static constexpr int kChunkFrames = 1024;

  // Power-on: memory cleared, every voice at its reset state.
  void PowerOn();
  // The voice part of the chip's reset: stopped, silent, centred; the other
  // registers and the memory stay.
  void ResetVoices();

  uint8_t Peek(uint32_t address) const { return memory_[address & kMemoryMask]; }
  void Poke(uint32_t address, uint8_t value);
  // `bytes` bytes from `address` on, wrapping at the top as Poke does.
  void Store(uint32_t address, const uint8_t* data, size_t bytes);
  const uint8_t* memory() const { return memory_; }

  Voice& voice(int i) { return voices_[i & (kVoices - 1)]; }
  const Voice& voice(int i) const { return voices_[i & (kVoices - 1)]; }
  // Call after changing a voice's registers.
  void Changed(int i) {
    voice(i).waveLeftValid = false;
    voice(i).constantMemory = Voice::kNoConstant;
  }

  int activeVoices() const { return activeVoices_; }
  void SetActiveVoices(int n);

  // Produces `frames` stereo frames (left, right) from the active voices,
  // moving their positions and ramps and raising their IRQ bits on the way.
  // Not audible: the voices run but the output is silence.
  void Render(int16_t* stereo, size_t frames, bool audible);
  // The same when no one takes the output: the voices move on, and nothing
  // is written.
  void Skip(size_t frames);

  // Frames from now to the end of the frame at which an active voice with
  // its IRQ enabled may next raise it (never later than it really does);
  // -1 when none can.
  int64_t FramesToIrq();

  // The voice's output before its gain: the interpolated sample under its
  // position.
  int32_t SampleAt(const Voice& v) const;

  // The largest magnitude of the audible mix before its clip, either side,
  // since the last call; the first call starts the metering and returns 0.
  double TakeMixPeak();

 private:
  void Meter(int from, int frames, Extremes& extremes);
  void RenderChunk(int16_t* stereo, int frames, bool audible);
  void MixVoices(int frames);
  void SkipVoices(int frames);
  bool Walkable(Voice& v, int frames);
  static bool Looping(const Voice& v);
  void MixOne(Voice& v, int frames);
  void MixPair(Voice& a, Voice& b, int frames);
  void MixVoice(Voice& v, int frames, bool audible);
  void SkipVoice(Voice& v, int frames);
  void SkipWave(Voice& v, int64_t frames);
  static bool Circles(const Voice& v);
  static void Circle(Voice& v, int64_t frames);
  int64_t MixWave(const Voice& v, int from, int frames, bool audible);
  int64_t MixRamping(Voice& v, int from, int frames, bool audible);
  void KeepConstant(Voice& v);
  void AddStill(Voice& v);
  void AddConstant(Voice& v, int from, int frames, int chunkFrames);
  int64_t WaveLeft(Voice& v);
  void WaveBoundary(Voice& v, int64_t next);

  // The chunk's sums in 2^−24 units, left and right apart, zero between
  // chunks; the voices that stand still over the whole chunk add to one
  // constant per side.
  alignas(64) double mixLeft_[kChunkFrames] = {};
  alignas(64) double mixRight_[kChunkFrames] = {};
  double constantLeft_ = 0, constantRight_ = 0;
  bool metering_ = false;
  uint64_t memoryWrites_ = 0;  // writes to the memory so far, for the voices' kept values
  double peak_ = 0;
  Voice voices_[kVoices];
  int activeVoices_ = kMinVoices;
  // Past the memory, a mirror of byte 0, so that the neighbour of the last
  // byte needs no wrap in the inner loop, and room for a 16-byte load from
  // the last byte.
  ZeroedPages memoryBlock_{kMemoryBytes + 16};
  uint8_t* const memory_ = memoryBlock_.data();
};

}  // namespace machine::gf1
