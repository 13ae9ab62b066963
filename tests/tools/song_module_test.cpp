// The committed song as our own loader reads it: the properties the show's
// timing and memory rely on, checked on the converted song.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "sound/load/song.h"
#include "sound/sound.h"
#include "support/test_machine.h"

namespace {

const std::string kSongPath = std::string(ZUNDA_SOURCE_DIR) + "/data/song.s3m";

struct Entry {
  uint8_t channel, note, instrument, command, param, volume;
};

// Walks one converted pattern (packed rows as the loader stores them) and
// calls `visit` for every entry; returns the rows seen.
template <typename Visit>
int WalkPattern(const uint8_t* p, int rows, Visit visit) {
  for (int row = 0; row < rows; ++row) {
    for (uint8_t flag; (flag = *p++) != 0;) {
      Entry e{static_cast<uint8_t>(flag & sound::kEntryChannelMask), sound::kNoNote,
              sound::kNoInstrument, sound::kNoCommand, 0, sound::kNoVolume};
      if (flag & sound::kEntryNote) e.note = *p++, e.instrument = *p++;
      if (flag & sound::kEntryCommand) {
        const uint8_t c = *p++;
        e.command = c & ~sound::kCommandHasParam;
        if (c & sound::kCommandHasParam) e.param = *p++;
      }
      if (flag & sound::kEntryVolume) e.volume = *p++;
      visit(row, e);
    }
  }
  return rows;
}

TEST(SongModule, LoadsWithTheShowsFixedProperties) {
  testing_support::TestMachine machine;
  ASSERT_EQ(sound::LoadModule(kSongPath.c_str(), 0, 0), sound::kLoaded);
  const sound::Song& s = sound::song;
  EXPECT_EQ(s.formatKind, 2);
  EXPECT_GE(s.orderCount, 49);
  EXPECT_EQ(s.initialSpeed, 3);
  EXPECT_EQ(s.initialTempo, 127);
  EXPECT_EQ(s.stereo, 1);
  EXPECT_EQ(s.channelCount, 12);
  for (int c = 0; c < 12; ++c) EXPECT_TRUE(sound::ChannelPanCode[c] & 0x20) << "channel " << c;
  ASSERT_LE(s.instrumentCount, 8);
  for (int i = 0; i < s.instrumentCount; ++i) {
    EXPECT_EQ(sound::GetSampleCount(i), 1) << "instrument " << i;
    EXPECT_EQ(sound::GetSampleBits(i, 0), 0);
    EXPECT_LT(sound::GetSampleLength(i, 0), 65536u);
  }
  // The converted patterns fit the show's memory with room to spare.
  EXPECT_LT(s.patternBytes, 170u * 1024);
}

TEST(SongModule, EveryPositionIs64RowsWithoutTimingCommands) {
  testing_support::TestMachine machine;
  ASSERT_EQ(sound::LoadModule(kSongPath.c_str(), 0, 0), sound::kLoaded);
  const sound::Song& s = sound::song;
  // Commands that would move the rows off the picture's 60 ms grid or
  // change the order sequence.
  const std::set<uint8_t> excluded = {sound::kSetSpeed,    sound::kSetTempo,
                                      sound::kPositionJump, sound::kPatternBreak,
                                      sound::kPatternLoop,  sound::kPatternDelay};
  std::set<int> instrumentsUsed;
  for (int o = 0; o < 49; ++o) {
    const uint8_t pattern = s.orders[o];
    SCOPED_TRACE("order " + std::to_string(o));
    ASSERT_EQ(sound::GetPatternRows(o), 64);
    ASSERT_NE(s.patterns[pattern], nullptr);
    WalkPattern(s.patterns[pattern], 64, [&](int row, const Entry& e) {
      EXPECT_LT(e.channel, 12) << "row " << row;
      EXPECT_EQ(excluded.count(e.command), 0u) << "row " << row << " command " << int(e.command);
      if (e.instrument != sound::kNoInstrument) instrumentsUsed.insert(e.instrument);
    });
  }
  EXPECT_EQ(instrumentsUsed.size(), s.instrumentCount);  // every instrument is heard
}

}  // namespace
