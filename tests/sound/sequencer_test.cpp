// The sequencer: ticks and rows, the ways the song moves from row to row
// (breaks, jumps, loops, delays, the end of the song, reads outside the
// song), and the card work on the 4th and 5th interrupt after each tick.
#include <cctype>
#include <string>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <tuple>
#include <vector>

#include "platform/host.h"
#include "sound/card/gus.h"
#include "sound/play/player.h"
#include "sound/player_fixture.h"
#include "sound/sound.h"

namespace player_test {
namespace {

struct Read {
  uint16_t order;
  uint16_t row;
  bool operator==(const Read& o) const { return order == o.order && row == o.row; }
};

std::ostream& operator<<(std::ostream& out, const Read& r) {
  return out << "(" << r.order << "," << r.row << ")";
}

std::vector<Read> reads;
void Collect(uint16_t order, uint8_t, uint16_t row) { reads.push_back({order, row}); }

// Runs ticks until `count` rows have been read (or a generous bound).
std::vector<Read> ReadRows(size_t count) {
  reads.clear();
  sound::SetRowTrace(Collect);
  for (unsigned i = 0; i < 100000 && reads.size() < count; ++i) sound::PlayerInterruptBody();
  sound::SetRowTrace(nullptr);
  return reads;
}

struct FlowCase {
  const char* name;
  std::function<void(PlayerTest&)> build;
  std::vector<Read> expected;
  uint8_t songLoops;
};

class SequencerFlow : public PlayerTest, public ::testing::WithParamInterface<FlowCase> {};

// Every pattern 4 rows, speed 2 (one in-between tick per row), 3 channels
// in use, orders 0, 1, 2 playing patterns 0, 1, 2 unless a case says otherwise.
TEST_P(SequencerFlow, ReadsTheRowsInOrder) {
  const FlowCase& c = GetParam();
  song.initialSpeed = 2;
  AddInstrument();
  for (uint8_t p = 0; p < 3; ++p) AddPattern(p, 4);
  At(0, 0, 2) = {kC4, 0};
  SetOrders({0, 1, 2});
  c.build(*this);
  Start();
  EXPECT_EQ(ReadRows(c.expected.size()), c.expected) << c.name;
  EXPECT_EQ(sound::GetSongLoops(), c.songLoops) << c.name;
}

Cell Command(uint8_t command, uint8_t param) { return {sound::kNoNote, sound::kNoInstrument, command, param}; }

const FlowCase kFlowCases[] = {
    {"plain, wrapping to the restart order",
     [](PlayerTest& t) { t.song.restartOrder = 1; },
     {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}, {1, 2}, {1, 3}, {2, 0}, {2, 1}, {2, 2}, {2, 3}, {1, 0}},
     1},
    {"restart order past the orders starts from the top",
     [](PlayerTest& t) { t.song.restartOrder = 7; t.SetOrders({0}); },
     {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 0}},
     1},
    {"pattern break to a row",
     [](PlayerTest& t) { t.At(0, 1, 0) = Command(sound::kPatternBreak, 2); },
     {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {2, 0}},
     0},
    {"pattern break on the last order goes to order 0",
     [](PlayerTest& t) { t.song.restartOrder = 1; t.At(2, 0, 0) = Command(sound::kPatternBreak, 1); },
     {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}, {1, 2}, {1, 3}, {2, 0}, {0, 1}},
     1},
    {"position jump to the current order counts a loop",
     [](PlayerTest& t) { t.At(0, 1, 0) = Command(sound::kPositionJump, 0); },
     {{0, 0}, {0, 1}, {0, 0}, {0, 1}, {0, 0}},
     2},
    {"position jump to a later order",
     [](PlayerTest& t) { t.At(0, 0, 0) = Command(sound::kPositionJump, 2); },
     {{0, 0}, {2, 0}, {2, 1}},
     0},
    {"jump, then a break on a later channel",
     [](PlayerTest& t) {
       t.At(0, 0, 0) = Command(sound::kPositionJump, 2);
       t.At(0, 0, 1) = Command(sound::kPatternBreak, 3);
     },
     {{0, 0}, {2, 3}, {0, 0}},
     1},
    {"break, then a jump on a later channel keeps the break's row",
     [](PlayerTest& t) {
       t.At(0, 0, 0) = Command(sound::kPatternBreak, 3);
       t.At(0, 0, 1) = Command(sound::kPositionJump, 2);
     },
     {{0, 0}, {2, 3}, {0, 0}},
     1},
    {"jump to the order count restarts at the restart order",
     [](PlayerTest& t) { t.song.restartOrder = 1; t.At(0, 0, 0) = Command(sound::kPositionJump, 9); },
     {{0, 0}, {1, 0}, {1, 1}},
     1},
    {"pattern delay 2 reads its row once into the trace",
     [](PlayerTest& t) { t.At(0, 1, 0) = Command(sound::kPatternDelay, 2); },
     {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}},
     0},
    {"channel pattern loop 2 plays the body three times",
     [](PlayerTest& t) {
       t.At(0, 1, 0) = Command(sound::kPatternLoop, 0);
       t.At(0, 2, 0) = Command(sound::kPatternLoop, 2);
     },
     {{0, 0}, {0, 1}, {0, 2}, {0, 1}, {0, 2}, {0, 1}, {0, 2}, {0, 3}},
     0},
    {"song-wide pattern loop is shared by the channels",
     [](PlayerTest& t) {
       t.At(0, 1, 0) = Command(sound::kPatternLoop, 0x80);
       t.At(0, 2, 1) = Command(sound::kPatternLoop, 0x82);
     },
     {{0, 0}, {0, 1}, {0, 2}, {0, 1}, {0, 2}, {0, 1}, {0, 2}, {0, 3}},
     0},
    {"song-wide loop wins over a channel loop at the same boundary",
     [](PlayerTest& t) {
       t.At(0, 0, 0) = Command(sound::kPatternLoop, 0);
       t.At(0, 1, 1) = Command(sound::kPatternLoop, 0x80);
       t.At(0, 2, 0) = Command(sound::kPatternLoop, 1);
       t.At(0, 2, 1) = Command(sound::kPatternLoop, 0x81);
     },
     {{0, 0}, {0, 1}, {0, 2}, {0, 1}, {0, 2}, {0, 3}},
     0},
    {"a loop jump waits while a pattern delay repeats its row",
     // Each repetition runs the loop command again: 2 → jump, 1 → jump
     // (taken after the delay, one boundary late), then 0 → 2 → 1 again.
     [](PlayerTest& t) {
       t.At(0, 0, 0) = Command(sound::kPatternLoop, 0);
       t.At(0, 1, 0) = Command(sound::kPatternLoop, 2);
       t.At(0, 1, 1) = Command(sound::kPatternDelay, 1);
     },
     {{0, 0}, {0, 1}, {0, 2}, {0, 0}, {0, 1}, {0, 2}, {0, 0}, {0, 1}, {0, 2}, {0, 3}},
     0},
    {"a break repeated by a pattern delay goes to the pattern's entry row",
     [](PlayerTest& t) {
       t.SetOrders({0, 1});
       t.At(0, 0, 0) = Command(sound::kPatternBreak, 2);
       // The delay on the lower channel is running when the break's tick
       // action looks, so the repeated row's break takes the entry row 2.
       t.At(1, 2, 0) = Command(sound::kPatternDelay, 1);
       t.At(1, 2, 1) = Command(sound::kPatternBreak, 0);
     },
     {{0, 0}, {1, 2}, {0, 2}, {0, 3}},
     2},
    {"a pattern without data reads empty rows",
     [](PlayerTest& t) {
       t.SetOrders({0, 5});
       t.AddEmptyPattern(5, 4);
     },
     {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}, {1, 2}, {1, 3}, {0, 0}},
     1},
    {"break to a row the pattern lacks reads an empty row and moves on",
     [](PlayerTest& t) { t.At(0, 0, 0) = Command(sound::kPatternBreak, 10); },
     {{0, 0}, {1, 10}, {2, 0}},
     0},
    {"jump to order 0 with a loop jump reads an empty row, then order 0",
     [](PlayerTest& t) {
       t.At(0, 1, 0) = Command(sound::kPatternLoop, 1);
       t.At(0, 1, 1) = Command(sound::kPositionJump, 0);
     },
     {{0, 0}, {0, 1}, {0xFFFF, 0}, {0, 0}, {0, 1}, {0, 0}},
     2},
    {"jump to order 0 with a pattern delay",
     [](PlayerTest& t) {
       t.At(0, 1, 0) = Command(sound::kPatternDelay, 1);
       t.At(0, 1, 1) = Command(sound::kPositionJump, 0);
     },
     {{0, 0}, {0, 1}, {0, 0}, {0, 1}},
     2},
};

// Each case named after its description, so test names stay the same from run to run.
std::string FlowName(const ::testing::TestParamInfo<FlowCase>& info) {
  std::string name;
  for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Flows, SequencerFlow, ::testing::ValuesIn(kFlowCases), FlowName);

TEST_F(PlayerTest, PatternWithoutDataKeepsNotesSounding) {
  song.initialSpeed = 1;
  AddInstrument({.loopKind = 1});
  AddPattern(0, 1);
  At(0, 0, 0) = {kC4, 0};
  SetOrders({0, 9});
  AddEmptyPattern(9, 4);
  Start();
  Ticks(3);
  EXPECT_EQ(sound::GetPattern(), 9);
  EXPECT_EQ(Ch(0).volume, 64);
  EXPECT_EQ(Ch(0).outputVolume, 256);
  EXPECT_EQ(VoiceReg8(0, sound::kVoiceControl) & 0x03, 0);  // still running
}

TEST_F(PlayerTest, SpeedSixHasFiveInBetweenTicks) {
  AddInstrument();
  At(0, 0, 0) = {kC4, 0};
  At(0, 1, 0) = {kC4, 0};
  Start();
  std::vector<unsigned> seen;
  // Five ticks before the first row, then row 0 and its five, then row 1.
  for (unsigned i = 0; i < 12; ++i) {
    TickAndUpdate();
    seen.push_back(Ch(0).tick);
  }
  EXPECT_EQ(seen, (std::vector<unsigned>{1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 0}));
  EXPECT_EQ(sound::GetRow(), 1);
}

TEST_F(PlayerTest, SpeedOneRunsNoTickActions) {
  const struct {
    uint8_t speed;
    uint16_t volume;  // after four ticks of volume slide down by 1
  } cases[] = {{1, 64}, {2, 62}};
  AddInstrument();
  At(0, 0, 0) = {kC4, 0, sound::kVolumeSlide, 0x01};
  for (unsigned r = 1; r < 4; ++r) At(0, r, 0) = Command(sound::kVolumeSlide, 0x01);
  for (const auto& c : cases) {
    song.initialSpeed = c.speed;
    Start();
    while (sound::GetRow() != 0 || sound::GetChannelTriggered(0) == 0) TickAndUpdate();
    Ticks(4);
    EXPECT_EQ(Ch(0).volume, c.volume) << int(c.speed);
    sound::StopMusic();
  }
}

TEST_F(PlayerTest, PatternDelayStartsNotesOnceAndRepeatsRowCommands) {
  song.initialSpeed = 2;
  AddInstrument({.volume = 10});
  At(0, 0, 0) = {kC4, 0, sound::kPatternDelay, 2};
  At(0, 0, 1) = {kC4, 0, sound::kFineVolumeUp, 1};
  Start();
  unsigned restarts = 0;
  for (unsigned i = 0; i < 7; ++i) {  // one tick ahead of the row, then the row three times
    Tick();
    if (Ch(1).restart == sound::kRestartStart) ++restarts;
    Interrupts(5);
  }
  EXPECT_EQ(restarts, 1u);
  EXPECT_EQ(Ch(1).volume, 13);
  EXPECT_EQ(sound::GetRow(), 0);
  Ticks(1);
  EXPECT_EQ(sound::GetRow(), 1);
}

TEST_F(PlayerTest, SetSpeedZeroStopsRowsOnlyWithTheOption) {
  const struct {
    uint8_t option;
    uint8_t loops;
    uint16_t speed;
    uint8_t row, tick;
  } cases[] = {{0, 0, 3, 5, 0}, {1, 0xFF, 0, 1, 12}};
  song.initialSpeed = 3;
  AddInstrument();
  At(0, 1, 0) = {kC4, 0, sound::kSetSpeed, 0};
  for (const auto& c : cases) {
    Start();
    sound::SetStopOnSpeedZero(c.option);
    Ticks(3 * 6);
    EXPECT_EQ(sound::GetSongLoops(), c.loops) << int(c.option);
    EXPECT_EQ(sound::GetSpeed(), c.speed);
    EXPECT_EQ(sound::GetRow(), c.row);
    EXPECT_EQ(Ch(0).tick, c.tick);  // with the rows stopped, in-between ticks go on
    sound::StopMusic();
  }
}

// The voice of a new note fades on the 4th interrupt after its tick and
// starts on the 5th, as the card's registers show.
TEST_F(PlayerTest, FadeOnFourthInterruptRestartOnFifth) {
  song.initialSpeed = 1;
  AddInstrument({.cardAddress = 0x2000, .loopKind = 1});
  At(0, 0, 0) = {kC4, 0};
  At(0, 1, 0) = {Note(0, 5), 0};
  Start();
  TickAndUpdate();  // row 0: the first note sounds
  ASSERT_EQ(VoiceReg8(0, sound::kVoiceControl) & 0x03, 0);
  ASSERT_EQ(VoiceReg16(0, sound::kFrequency), 194);
  Tick();           // row 1: a new note
  Interrupts(3);
  EXPECT_EQ(VoiceReg8(0, sound::kVolumeControl) & 0x43, 0x00);  // no ramp down yet
  Interrupts(1);
  EXPECT_EQ(VoiceReg8(0, sound::kVolumeControl) & 0x43, 0x40);  // falling
  EXPECT_EQ(VoiceReg8(0, sound::kRampStart), 0x40);
  EXPECT_EQ(VoiceReg16(0, sound::kFrequency), 194);
  Interrupts(1);
  EXPECT_EQ(VoiceReg16(0, sound::kFrequency), 388);
  EXPECT_EQ(VoiceReg8(0, sound::kVoiceControl) & 0x0B, 0x08);  // running, looping
  EXPECT_EQ(VoiceReg8(0, sound::kVolumeControl) & 0x43, 0x00);  // rising again
  const uint32_t position = uint32_t(VoiceReg16(0, sound::kPositionHigh) & 0x1FFF) << 7 |
                            VoiceReg16(0, sound::kPositionLow) >> 9;
  EXPECT_LT(position - 0x2000, 16u);
}

// The same on the card's output, in machine time: the first note is heard
// from the 5th interrupt after its tick; a new note fades on the 4th and
// starts again on the 5th.
class LeftChannel : public machine::AudioSink {
 public:
  void OnAudio(const int16_t* stereo, size_t frames, double frameRate) override {
    for (size_t i = 0; i < frames; ++i) samples.push_back(stereo[2 * i]);
    rate = frameRate;
  }
  int At(double seconds) const {
    const size_t i = size_t(seconds * rate);
    return i < samples.size() ? std::abs(int(samples[i])) : -1;
  }
  std::vector<int16_t> samples;
  double rate = 0;
};

TEST_F(PlayerTest, FadeAndRestartOnTheCardsOutput) {
  LeftChannel output;
  machine::MachineConfig config = testing_support::VirtualConfig();
  config.audioSink = &output;
  Reboot(config);
  song.initialSpeed = 1;
  AddInstrument({.cardAddress = 0x1000, .length = 256, .playEnd = 256, .loopKind = 1});
  At(0, 0, 0) = {kC4, 0};  // tick 1: interrupt 21
  At(0, 2, 0) = {kC4, 0};  // tick 3: interrupt 61
  Load();
  for (uint32_t a = 0x1000; a <= 0x1100; ++a) sound::GusPoke(a, 0x60);  // a constant level
  sound::StartMusic(0xFF, 64, 0);
  machine::AdvanceBy(100 * machine::kPicosecondsPerSecond / 1000);
  ASSERT_DOUBLE_EQ(output.rate, 44100.0);
  const double interrupt = 1193.0 / 1193182.0;  // the PIT's period
  const double ms = 0.001;
  EXPECT_EQ(output.At(26 * interrupt - 0.2 * ms), 0);
  EXPECT_GT(output.At(26 * interrupt + 0.3 * ms), 0);
  // The ramp ends on its 8-bit target; the next update sets the exact word.
  const int ramped = output.At(26 * interrupt + 4 * ms);
  EXPECT_GT(ramped, 8000);
  const int steady = output.At(65 * interrupt - 0.2 * ms);  // just before the fade
  EXPECT_GE(steady, ramped);
  const int faded = output.At(66 * interrupt - 0.05 * ms);
  EXPECT_LT(faded, steady / 10);
  EXPECT_GT(output.At(66 * interrupt + 0.3 * ms), faded);  // rising again
  EXPECT_EQ(output.At(66 * interrupt + 4 * ms), ramped);
  sound::StopMusic();
  Reboot(testing_support::VirtualConfig());  // the machine lets go of `output` first
}

TEST_F(PlayerTest, MutedChannelRunsSilently) {
  song.initialSpeed = 1;
  AddInstrument({.loopKind = 1});
  At(0, 0, 0) = {kC4, 0};
  At(0, 0, 1) = {kC4, 0};
  Start();
  sound::SetChannelMute(1, 1);
  Ticks(1);
  EXPECT_EQ(sound::IsChannelMuted(1), 1);
  EXPECT_EQ(sound::GetChannelLevel(1), 0);
  EXPECT_EQ(sound::GetChannelLevel(0), 64);
  EXPECT_EQ(Ch(1).outputVolume, 256);  // the channel still runs
  EXPECT_EQ(VoiceReg8(1, sound::kVoiceControl) & 0x03, 0);
  EXPECT_EQ(VoiceReg16(1, sound::kCurrentVolume) >> 4, 0x400u);  // silent at once
  EXPECT_EQ(VoiceReg8(0, sound::kRampEnd), 0xF7);                  // rising to full
}

TEST_F(PlayerTest, LevelFallsAndTriggeredClears) {
  song.initialSpeed = 31;
  AddInstrument({.loopKind = 1});
  At(0, 0, 0) = {kC4, 0};
  Start();
  while (sound::GetChannelTriggered(0) == 0) TickAndUpdate();
  EXPECT_EQ(sound::GetChannelLevel(0), 64);
  Interrupts(16 * 4);
  EXPECT_EQ(sound::GetChannelLevel(0), 64 - 4);
  Interrupts(96);
  EXPECT_EQ(sound::GetChannelTriggered(0), 0);
}

// A level written before any note start falls on the timer that started
// with the music, also when the music starts again.
TEST_F(PlayerTest, LevelFallsFromTheStartOfTheMusic) {
  song.initialSpeed = 1;
  AddInstrument({.loopKind = 1});
  At(0, 0, 0) = {sound::kNoNote, 0, sound::kSetVolume, 40};  // no note start
  Start();
  Interrupts(7);
  sound::StartMusic(0xFF, 64, 0);
  unsigned written = 0;  // the interrupt that wrote the level
  for (unsigned n = 1; n <= 80; ++n) {
    Interrupts(1);
    if (written == 0 && sound::GetChannelLevel(0) != 0) written = n;
    if (written != 0) {
      EXPECT_EQ(int(sound::GetChannelLevel(0)), 40 - int(n / 16 - written / 16)) << "interrupt " << n;
    }
  }
  EXPECT_NE(written, 0u);
}

// The meters counted down on every interrupt, as a reference for the ones
// worked out from the clock.
struct CountedMeters {
  uint8_t level = 0, levelTimer = 0, triggered = 0;
  void Interrupt() {
    ++levelTimer;
    if ((levelTimer & 0x0F) == 0 && level > 0) --level;
    if (levelTimer >= 96) {
      levelTimer = 0;
      triggered = 0;
    }
  }
};

TEST(ChannelMeters, MatchCountingOnEveryInterrupt) {
  std::mt19937 random(7);
  for (unsigned run = 0; run < 50; ++run) {
    CountedMeters counted;
    sound::ChannelMeters meters{};
    uint64_t clock = 0;
    for (unsigned step = 0; step < 2000; ++step) {
      const unsigned op = random() % 16;
      if (op == 0) {
        counted.triggered = 1;
        counted.levelTimer = 0;
        meters.Restart(clock);
      } else if (op == 1) {
        const uint8_t level = uint8_t(random());
        counted.level = level;
        meters.SetLevel(clock, level);
      } else if (op == 2) {
        counted.triggered = 0;
        meters.ClearTriggered();
      } else {
        // Mostly single interrupts, now and then a long run without events.
        const unsigned n = op == 3 ? random() % 2000 : 1;
        for (unsigned i = 0; i < n; ++i) counted.Interrupt();
        clock += n;
      }
      ASSERT_EQ(int(meters.Level(clock)), int(counted.level)) << "run " << run << " step " << step;
      ASSERT_EQ(int(meters.Triggered(clock)), int(counted.triggered)) << "run " << run << " step " << step;
    }
  }
}

}  // namespace
}  // namespace player_test
