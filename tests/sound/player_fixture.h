// A small song built in code for the player's tests: plain or XM
// instruments with one sample each, patterns of cells packed with PackRow,
// the song header filled as a loader would, the card reset by PrepareCard,
// on a machine in virtual time. Helpers step the player interrupt by
// interrupt (calling its body directly, so the clock stands still) or run
// the clock for tests that look at the card's output.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "sound/load/song.h"
#include "sound/play/channel.h"
#include "support/test_machine.h"

namespace player_test {

struct Cell {
  uint8_t note = sound::kNoNote;
  uint8_t instrument = sound::kNoInstrument;
  uint8_t command = sound::kNoCommand;
  uint8_t param = 0;
  uint8_t volume = sound::kNoVolume;
};

// Notes as the song stores them: octave × 16 + semitone.
constexpr uint8_t Note(uint8_t semitone, uint8_t octave) { return uint8_t(octave * 16 + semitone); }
constexpr uint8_t kC4 = 0x40;

struct SampleSpec {
  uint32_t cardAddress = 0x100;
  uint32_t length = 1000;
  uint32_t loopStart = 0;
  uint32_t playEnd = 1000;
  uint8_t loopKind = 0;
  uint8_t volume = 64;
  uint16_t c4Speed = 8363;
  uint8_t bits = 0;
  uint8_t pan = 0x80;
  uint8_t relativeNote = 0;
};

enum class Format : uint8_t { Mod = 1, S3m = 2, Xm = 3 };

class PlayerTest : public ::testing::Test {
 public:
  PlayerTest();
  ~PlayerTest() override;

  // Switches the machine off and on again with `config` (before Load).
  void Reboot(const machine::MachineConfig& config);
  // The song's format: its timing, flags and period limits as a loader sets them.
  void UseFormat(Format format);
  // A plain instrument with one sample; returns its number.
  uint8_t AddInstrument(const SampleSpec& spec = {});
  // An XM instrument: every note maps to sample 0 unless `keymap` says otherwise.
  uint8_t AddXmInstrument(const sound::InstrumentEnvelopes& envelopes,
                          const std::vector<SampleSpec>& samples);
  // Pattern p has `rows` rows (last row rows − 1); its cells start empty.
  void AddPattern(uint8_t p, unsigned rows = 64);
  // Pattern p has no data: `rows` empty rows.
  void AddEmptyPattern(uint8_t p, unsigned rows);
  Cell& At(uint8_t pattern, unsigned row, unsigned channel);
  void SetOrders(const std::vector<uint8_t>& orders);
  // Packs the patterns and instruments into the song and resets the card.
  void Load();
  // Load, then StartMusic on the PC timer.
  void Start(uint8_t volume = 0xFF, uint8_t separation = 64);

  // Runs the interrupt's body n times.
  void Interrupts(unsigned n);
  // Runs the body until a player tick has happened (inclusive).
  void Tick();
  // Tick, then the fade and voice update that follow it.
  void TickAndUpdate();
  // TickAndUpdate n times.
  void Ticks(unsigned n);

  // Card registers read back through the ports.
  uint16_t VoiceReg16(uint8_t voice, uint8_t reg);
  uint8_t VoiceReg8(uint8_t voice, uint8_t reg);

  sound::Channel& Ch(unsigned c) { return sound::channels[c]; }

  sound::Song& song = sound::song;
  unsigned channelCount = 4;

 private:
  std::unique_ptr<testing_support::TestMachine> machine_;
  std::vector<std::vector<uint8_t>> instrumentRecords_;
  std::vector<uint8_t> instrumentBlock_;
  std::map<uint8_t, std::vector<std::vector<Cell>>> patterns_;
  std::vector<uint8_t> patternBlock_;
  std::map<uint8_t, unsigned> emptyPatterns_;
  std::vector<uint8_t> orders_ = {0};
};

}  // namespace player_test
