// The player's constant tables: periods and their semitones,
// the master volume factors and the volume curve, and the five waveforms of
// vibrato, tremolo and auto-vibrato. Data only; the arithmetic that uses them
// lives with the player.
#pragma once

#include <array>
#include <cstdint>

namespace sound {

// Period of semitone step i / 64 above C at pitch factor 1000h, octave 4:
// 1712 × 2^(−i/768); entry 768 is C of the next octave (856).
extern const uint16_t PeriodTable[769];
// Semitone 0–11 of a period scaled into 907–1813 (entries below 907 are 11).
extern const std::array<uint8_t, 1814> NoteOfPeriod;
// Master volume factor for a song of 1 to 32 channels (64 = unity).
extern const uint8_t ChannelVolumeScale[32];
// Card volume word for player volume v (0–256) before the master factor;
// entry 0 stands for silence (4000h).
extern const std::array<uint16_t, 257> VolumeCurve;

// Waveforms, 256 entries each, one period. Numbers as the commands use them.
enum Waveform : uint8_t {
  kSineWave = 0,
  kRampDownWave = 1,
  kSquareWave = 2,
  kRandomWave = 3,
  kRampUpWave = 4,
};
extern const int16_t SineWave[256];
extern const std::array<int16_t, 256> RampDownWave;
extern const std::array<int16_t, 256> SquareWave;
extern const int16_t RandomWave[256];
extern const std::array<int16_t, 256> RampUpWave;
extern const int16_t* const Waveforms[5];

// Pitch factor of a C-4 rate: 8363 × 4096 / rate.
constexpr uint32_t kPitchFactorDividend = 34254848;

}  // namespace sound
