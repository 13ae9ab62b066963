// The composer's picture of an S3M module before it becomes bytes: a row grid
// of cells per order position, the sampled instruments and the header values.
// It models only what the intro's music uses: 12 channels, 64-row patterns,
// 8-bit unsigned mono samples under 64 KB, no AdLib instruments.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace compose {

constexpr int kRows = 64;
constexpr int kChannels = 12;
constexpr uint32_t kMaxSampleBytes = 65535;

// Cell values as the S3M file stores them.
constexpr uint8_t kNoNote = 0xFF;       // note byte: none
constexpr uint8_t kNoteCut = 0xFE;      // note byte: cut
constexpr uint8_t kNoInstrument = 0;    // instruments are numbered from 1
constexpr uint8_t kNoVolume = 0xFF;     // volume column: none, else 0–64
constexpr uint8_t kNoCommand = 0;       // command letters: 1 = A … 26 = Z

// One channel's entry on one row.
struct Cell {
  uint8_t note = kNoNote;  // octave in the high nibble, semitone (0 = C) in the low
  uint8_t instrument = kNoInstrument;
  uint8_t volume = kNoVolume;
  uint8_t command = kNoCommand;
  uint8_t param = 0;
  bool Empty() const {
    return note == kNoNote && instrument == kNoInstrument && volume == kNoVolume &&
           command == kNoCommand;
  }
  bool operator==(const Cell&) const = default;
};

struct Pattern {
  std::array<std::array<Cell, kChannels>, kRows> rows{};
  bool operator==(const Pattern&) const = default;
};

// A sampled instrument: 8-bit unsigned data (80h is silence).
struct Instrument {
  std::string name;  // at most 27 characters
  std::vector<uint8_t> data;
  bool loop = false;
  uint32_t loopStart = 0;
  uint32_t loopEnd = 0;  // exclusive
  uint8_t volume = 64;   // default volume, 0–64
  uint16_t c4Speed = 8363;  // playback rate of note C-4
};

struct Module {
  std::string name;  // at most 27 characters
  uint8_t speed = 3;
  uint8_t tempo = 127;
  uint8_t globalVolume = 64;
  uint8_t masterVolume = 0xB0;  // bit 7: stereo
  std::array<uint8_t, kChannels> channelSettings{};  // S3M channel type bytes
  std::array<uint8_t, kChannels> pans{};             // 0–15 each
  std::vector<Instrument> instruments;
  std::vector<Pattern> positions;  // the pattern played at each order position
};

// Note byte for octave and semitone (0 = C … 11 = B).
constexpr uint8_t Note(int octave, int semitone) {
  return static_cast<uint8_t>(octave << 4 | semitone);
}

// The command letter's number in a cell ('A' is 1).
constexpr uint8_t Command(char letter) { return static_cast<uint8_t>(letter - 'A' + 1); }

}  // namespace compose
