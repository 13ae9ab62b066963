// Starting and stopping the player: the volume table, the tick step, the
// channels' pans, the timers and vectors on the stand-in machine, pause.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/host.h"
#include "platform/machine.h"
#include "sound/card/settings.h"
#include "sound/card/gus.h"
#include "sound/play/player.h"
#include "sound/play/tables.h"
#include "sound/card/volume.h"
#include "sound/player_fixture.h"
#include "sound/sound.h"

namespace player_test {
namespace {

constexpr machine::Time kSecond = machine::kPicosecondsPerSecond;
constexpr machine::Time kMillisecond = kSecond / 1000;

// Reads the BIOS data area's tick counter at 0040:006C, which the system timer handler advances.
// It shows whether that handler still runs while the player holds the vector.
uint32_t BiosTickCount() {
  uint32_t count = 0;
  std::memcpy(&count, machine::Linear(0x46C), sizeof count);
  return count;
}

TEST(VolumeCurve, WordsForListedVolumes) {
  const struct {
    unsigned volume;
    uint16_t word;
  } cases[] = {{0, 0x4000}, {1, 0x7000}, {2, 0x7FF0}, {3, 0x8FF0}, {4, 0x9400}, {256, 0xF7F0}};
  for (const auto& c : cases) EXPECT_EQ(sound::VolumeCurve[c.volume], c.word) << c.volume;
  // The curve has 257 entries, 0 to 256. Equal neighbours are allowed, but a louder volume must
  // not get a smaller word.
  for (unsigned v = 2; v <= 256; ++v) EXPECT_GE(sound::VolumeCurve[v], sound::VolumeCurve[v - 1]) << v;
}

// The step is ticks per second × 2^32 / interrupt rate, with the fraction dropped. Ticks per
// second are tempo × 2 / 5: tempo 127 gives 50.8, which S3M timing cuts to 50 and the other rule
// takes as 51. At 1000 interrupts, 50 × 2^32 / 1000 = 214748364, or 0x0CCCCCCC.
TEST(TickStep, TicksPerSecondOfTempoAndRule) {
  const struct {
    uint16_t tempo;
    uint8_t s3mTiming;
    uint16_t rate;
    uint32_t step;
  } cases[] = {
      {125, 1, 1000, 0x0CCCCCCC},  // 50 ticks a second under both rules
      {125, 0, 1000, 0x0CCCCCCC},
      {127, 1, 1000, 0x0CCCCCCC},  // S3M: 50
      {127, 0, 1000, 0x0D0E5604},  // MOD, XM: 51
      {125, 1, 1250, 0x0A3D70A3},  // the card's timer
      {0, 0, 1000, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sound::TickStepFor(c.tempo, c.s3mTiming, c.rate), c.step) << c.tempo << " " << int(c.s3mTiming);
  }
}

TEST_F(PlayerTest, MasterVolumeFactorScalesTheTable) {
  const struct {
    uint8_t volume;
    unsigned channels;
    uint16_t top, bottom;  // VolumeTable[256], VolumeTable[1]
  } cases[] = {
      {0xFF, 12, 0xEC71, 0x6D00},  // factor 60 for the show's 12 channels
      {48, 12, 0xF7F0, 0x7000},    // factor 64: the curve as it is
      {0xFF, 4, 0xF7F0, 0x7000},
      {0xF0, 4, 0x4000, 0x4000},   // factor 0: all silent
  };
  AddInstrument();
  for (const auto& c : cases) {
    // One note in the last channel is enough to set channelsUsed: channel 11 makes it 12. The
    // factor depends on that count as well as on the volume, as the two different results for 0xFF
    // show.
    At(0, 0, c.channels - 1) = {kC4, 0};
    Start(c.volume);
    EXPECT_EQ(song.channelsUsed, c.channels);
    EXPECT_EQ(sound::VolumeTable[0], 0x4000);
    EXPECT_EQ(sound::VolumeTable[256], c.top) << int(c.volume);
    EXPECT_EQ(sound::VolumeTable[1], c.bottom) << int(c.volume);
    sound::StopMusic();
    // The cell is emptied again, or the note in channel 11 would keep the later 4-channel cases at
    // 12 channels.
    At(0, 0, c.channels - 1) = {};
  }
}

// Twenty steps of 214748364 add up to 4294967280, 16 short of 2^32, so the first tick needs a 21st
// interrupt. The shortfall also puts the 50th tick just past interrupt 1000, which leaves 49.
TEST_F(PlayerTest, TickFallsOnEveryTwentiethOrTwentyFirstInterrupt) {
  AddInstrument();
  At(0, 0, 0) = {kC4, 0};
  Start();
  ASSERT_EQ(sound::player.tickStep, 0x0CCCCCCCu);
  std::vector<unsigned> ticks;
  for (unsigned i = 1; i <= 1000; ++i) {
    sound::PlayerInterruptBody();
    if (sound::player.interruptsSinceTick == 0) ticks.push_back(i);
  }
  ASSERT_EQ(ticks.size(), 49u);
  EXPECT_EQ(ticks.front(), 21u);
  for (size_t i = 1; i < ticks.size(); ++i) {
    const unsigned gap = ticks[i] - ticks[i - 1];
    EXPECT_TRUE(gap == 20 || gap == 21) << gap;
  }
}

// Codes 0, 1 and 2 are left, centre and right: 128 minus the separation, 128, and 128 plus it,
// held at 255. From 0x20 up the low digit is the pan itself, repeated in both halves (0x27 gives
// 0x77), and the separation has no effect. The card takes the upper four bits: 121 >> 4 = 7.
TEST_F(PlayerTest, PanCodesAndSeparationReachChannelsAndCard) {
  const struct {
    uint8_t code, separation;
    uint8_t pan, cardPan;
  } cases[] = {
      {0, 7, 121, 7},   {1, 7, 128, 8},   {2, 7, 135, 8},  // the show's narrow image
      {0, 0, 128, 8},   {2, 0, 128, 8},                    // separation 0: all centre
      {0, 64, 64, 4},   {2, 64, 192, 12}, {0, 127, 1, 0},  {2, 127, 255, 15},
      {0x20, 64, 0, 0}, {0x27, 0, 0x77, 7}, {0x2F, 127, 255, 15},  // explicit pans
  };
  AddInstrument();
  At(0, 0, 0) = {kC4, 0};
  for (const auto& c : cases) {
    sound::ChannelPanCode[0] = c.code;
    Start(0xFF, c.separation);
    EXPECT_EQ(Ch(0).pan, c.pan) << int(c.code) << "/" << int(c.separation);
    EXPECT_EQ(Ch(0).finalPan, c.pan);
    EXPECT_EQ(VoiceReg8(0, sound::kPan) & 0x0F, c.cardPan) << int(c.code) << "/" << int(c.separation);
    sound::StopMusic();
  }
}

// Start sets the order back but leaves currentRow alone, so GetRow still answers 17 before any row
// has played. A note in channel 2 brings channels 0 to 2 into use, and those are the ones checked.
TEST_F(PlayerTest, StartSetsChannelsAndPositionQueries) {
  AddInstrument();
  At(0, 0, 2) = {kC4, 0};
  sound::sequencer.currentRow = 17;  // left from an earlier song
  Start();
  EXPECT_EQ(sound::GetOrder(), 0);
  EXPECT_EQ(sound::GetRow(), 17);
  EXPECT_EQ(sound::GetTicks(), 0u);
  EXPECT_EQ(sound::GetSpeed(), 6);
  EXPECT_EQ(sound::GetTempo(), 125);
  for (unsigned c = 0; c < 3; ++c) {
    EXPECT_EQ(Ch(c).instrument, 0xFF);
    EXPECT_EQ(Ch(c).command, sound::kNoCommand);
    EXPECT_EQ(Ch(c).prevCommand, sound::kNoCommand);
    // 0x1000 below is the pitch factor of an 8363 Hz sample, so an untouched channel holds usable
    // values before its first note.
    EXPECT_EQ(Ch(c).period, 0x3580u);
    EXPECT_EQ(Ch(c).pitchFactor, 0x1000u);
    EXPECT_EQ(sound::IsChannelMuted(uint8_t(c)), 0);
  }
}

TEST_F(PlayerTest, InitialSpeedZeroStartsAtSix) {
  song.initialSpeed = 0;
  AddInstrument();
  At(0, 0, 0) = {kC4, 0};
  Start();
  EXPECT_EQ(sound::GetSpeed(), 6);
  EXPECT_EQ(sound::sequencer.tickCountdown, 6);
}

// GetTicks counts interrupts, 1000 a second here, not the song's 50 ticks. Passing on every 55th
// keeps the system clock near its own rate: 1000 / 55 is about 18.2 a second.
TEST_F(PlayerTest, PitDrivesThePlayerAndChainsTheSystemTimer) {
  AddInstrument();
  At(0, 0, 0) = {kC4, 0};
  const machine::InterruptHandler system = machine::GetVector(0x08);
  Start();
  EXPECT_EQ(machine::GetVector(0x08), &sound::PlayerInterrupt);
  const uint32_t biosBefore = BiosTickCount();
  machine::AdvanceBy(kSecond);
  const uint32_t ticks = sound::GetTicks();
  EXPECT_GE(ticks, 999u);
  EXPECT_LE(ticks, 1001u);
  // The system handler runs on every 55th interrupt.
  EXPECT_EQ(BiosTickCount() - biosBefore, ticks / 55);
  EXPECT_EQ(sound::GetPlayTime(), ticks / 1000);
  EXPECT_GT(sound::GetRow(), 0);

  sound::StopMusic();
  EXPECT_EQ(machine::GetVector(0x08), system);
  EXPECT_EQ(sound::GetTicks(), 0u);
  // The system timer runs at 18.2 Hz again; the player counts nothing.
  const uint32_t biosStopped = BiosTickCount();
  machine::AdvanceBy(kSecond);
  EXPECT_EQ(sound::GetTicks(), 0u);
  EXPECT_NEAR(double(BiosTickCount() - biosStopped), 18.2, 1.0);
  sound::StopMusic();  // a second stop does nothing
  EXPECT_EQ(machine::GetVector(0x08), system);
}

TEST_F(PlayerTest, CardTimerDrivesThePlayerOnItsLine) {
  const struct {
    uint8_t line, vector;
  } cases[] = {{5, 0x0D}, {11, 0x73}};
  AddInstrument();
  At(0, 0, 0) = {kC4, 0};
  for (const auto& c : cases) {
    sound::SetGusIrq(c.line);
    const machine::InterruptHandler before = machine::GetVector(c.vector);
    // Both controllers' masks as one word, line n at bit n; a set bit blocks the line.
    const uint16_t maskBefore = uint16_t(machine::In8(0x21) | machine::In8(0xA1) << 8);
    Load();
    sound::StartMusic(0xFF, 64, 1);
    EXPECT_EQ(machine::GetVector(c.vector), &sound::PlayerInterrupt) << int(c.line);
    const uint16_t mask = uint16_t(machine::In8(0x21) | machine::In8(0xA1) << 8);
    EXPECT_EQ(mask & (1u << c.line), 0u);
    machine::AdvanceBy(kSecond);
    EXPECT_NEAR(double(sound::GetTicks()), 1250.0, 1.0) << int(c.line);
    EXPECT_EQ(sound::player.tickStep, 0x0A3D70A3u);
    sound::StopMusic();
    EXPECT_EQ(machine::GetVector(c.vector), before);
    // Stopping leaves the card's line blocked, whatever it was before the start, and the other
    // lines as they were.
    EXPECT_EQ(uint16_t(machine::In8(0x21) | machine::In8(0xA1) << 8), maskBefore | (1u << c.line));
  }
}

// SetGusIrq is not called, so the request for the card's timer falls back to the PC timer and its
// 1000 interrupts a second; the card's would give about 625 in this half second.
TEST_F(PlayerTest, WithoutACardLineThePitIsUsed) {
  AddInstrument();
  At(0, 0, 0) = {kC4, 0};
  Load();
  sound::StartMusic(0xFF, 64, 1);
  EXPECT_EQ(sound::player.useCardTimer, 0);
  EXPECT_EQ(machine::GetVector(0x08), &sound::PlayerInterrupt);
  machine::AdvanceBy(kSecond / 2);
  EXPECT_NEAR(double(sound::GetTicks()), 500.0, 1.0);
}

TEST_F(PlayerTest, PauseHoldsTicksAndSong) {
  AddInstrument();
  At(0, 0, 0) = {kC4, 0};
  Start();
  machine::AdvanceBy(200 * kMillisecond);
  const uint32_t ticks = sound::GetTicks();
  const uint8_t row = sound::GetRow();
  const uint8_t level = sound::GetChannelLevel(0);
  // The level has to be above 0 here, or the check that the pause holds it would pass on silence.
  EXPECT_GT(level, 0);
  EXPECT_EQ(sound::TogglePause(), 1);
  machine::AdvanceBy(500 * kMillisecond);
  EXPECT_EQ(sound::GetTicks(), ticks);
  EXPECT_EQ(sound::GetRow(), row);
  EXPECT_EQ(sound::GetChannelLevel(0), level);
  EXPECT_EQ(sound::TogglePause(), 0);
  machine::AdvanceBy(200 * kMillisecond);
  EXPECT_GT(sound::GetTicks(), ticks + 150);
}

// Four rows of six ticks last about 0.48 s at 50 ticks a second, so after 3 s the song is well
// past its first pattern. The wait must end on an order other than 0 for the restart to show.
TEST_F(PlayerTest, SecondStartBeginsTheSongAgain) {
  AddInstrument();
  AddPattern(0, 4);
  At(0, 0, 0) = {kC4, 0};
  SetOrders({0, 0, 0});
  const machine::InterruptHandler system = machine::GetVector(0x08);
  Start();
  machine::AdvanceBy(3 * kSecond);
  EXPECT_GT(sound::GetOrder(), 0);
  // Started again without a stop. The final check on the vector fails if this second start saves
  // the player's own handler as the system's.
  sound::StartMusic(0xFF, 64, 0);
  EXPECT_EQ(sound::GetOrder(), 0);
  EXPECT_EQ(sound::GetTicks(), 0u);
  sound::StopMusic();
  EXPECT_EQ(machine::GetVector(0x08), system);
}

}  // namespace
}  // namespace player_test
