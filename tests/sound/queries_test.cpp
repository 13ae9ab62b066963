// The player's queries and controls: options and limits, the song's details,
// position, speed and volume, channels and voices, instruments and samples,
// and the release of a loaded song.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "platform/host.h"
#include "platform/machine.h"
#include "sound/card/memory.h"
#include "sound/card/settings.h"
#include "sound/load/upload.h"
#include "sound/card/gus.h"
#include "sound/play/player.h"
#include "sound/card/volume.h"
#include "sound/player_fixture.h"
#include "sound/sound.h"

namespace player_test {
namespace {

constexpr machine::Time kSecond = machine::kPicosecondsPerSecond;

// Both setters hold values above 64 at 64. ResetGlobalVolume goes back to the song's initial 40,
// not to the maximum.
TEST_F(PlayerTest, VolumeSettersHoldTheirRange) {
  AddInstrument();
  At(0, 0, 0) = {kC4, 0};
  song.initialGlobalVolume = 40;
  Start();
  const struct {
    uint16_t set, global, music;
  } cases[] = {{200, 64, 64}, {64, 64, 64}, {33, 33, 33}, {0, 0, 0}};
  for (const auto& c : cases) {
    sound::SetGlobalVolume(c.set);
    sound::SetMusicVolume(c.set);
    EXPECT_EQ(sound::GetGlobalVolume(), c.global) << c.set;
    EXPECT_EQ(sound::GetMusicVolume(), c.music) << c.set;
  }
  sound::ResetGlobalVolume();
  EXPECT_EQ(sound::GetGlobalVolume(), 40);
}

// Only the value 1 turns the narrow limits on; 2 acts like 0. Periods halve with each octave, so
// 3424 is C-3 and 27392, the same as UseFormat's 0x6B00, is C-0.
TEST_F(PlayerTest, AmigaLimitsSwitch) {
  const struct {
    uint8_t on;
    uint32_t max, min;
  } cases[] = {{1, 3424, 453}, {0, 27392, 4}, {2, 27392, 4}};
  for (const auto& c : cases) {
    sound::SetAmigaLimits(c.on);
    EXPECT_EQ(song.periodMax, c.max) << int(c.on);
    EXPECT_EQ(song.periodMin, c.min) << int(c.on);
  }
}

// ResetPlayer is checked only for the two options kept in sound::player. fSpeedOnly is a separate
// global, which the fixture's constructor clears on its own.
TEST_F(PlayerTest, OptionSetters) {
  sound::SetPanCommands(1);
  sound::SetStopOnSpeedZero(1);
  sound::SetFSpeedOnly(1);
  EXPECT_EQ(sound::player.panCommands, 1);
  EXPECT_EQ(sound::player.stopOnSpeedZero, 1);
  EXPECT_EQ(sound::fSpeedOnly, 1);
  sound::ResetPlayer();  // a fresh program has both off
  EXPECT_EQ(sound::player.panCommands, 0);
  EXPECT_EQ(sound::player.stopOnSpeedZero, 0);
}

TEST_F(PlayerTest, SongDetails) {
  // The name has 28 characters and needs a 29th byte for its terminator.
  std::strcpy(song.songName, "Sentinel song name 28 chars!");
  AddInstrument();
  At(0, 0, 5) = {kC4, 0};
  SetOrders({0, 0, 3});
  AddEmptyPattern(3, 16);
  song.restartOrder = 1;
  // Load copies this into the song, so it has to be set first. It is the declared count;
  // GetChannelsUsed comes from the cells instead, and the note in channel 5 makes it 6.
  channelCount = 8;
  Load();
  // The memory query adds up the banks' fill, 100 + 20 = 120. The values go in after Load, because
  // Load resets the card.
  sound::bankFill[0] = 100;
  sound::bankFill[3] = 20;
  EXPECT_STREQ(sound::GetSongName(), "Sentinel song name 28 chars!");
  EXPECT_EQ(sound::GetFormatKind(), 2);
  EXPECT_EQ(sound::GetOrderCount(), 3);
  EXPECT_EQ(sound::GetPatternsUsed(), 4);
  EXPECT_EQ(sound::GetInstrumentCount(), 1);
  EXPECT_EQ(sound::GetChannelCount(), 8);
  EXPECT_EQ(sound::GetChannelsUsed(), 6);
  EXPECT_EQ(sound::GetRestartOrder(), 1);
  EXPECT_EQ(sound::GetPatternBytes(), song.patternBytes);
  EXPECT_GT(sound::GetPatternBytes(), 64u);
  // One instrument record is a 31-byte header followed by a 51-byte sample, with no envelopes
  // between them.
  EXPECT_EQ(sound::GetInstrumentBytes(), 31u + 51u);
  EXPECT_EQ(sound::GetCardMemoryUsed(), 120u);
  EXPECT_EQ(sound::GetPatternRows(0), 64);
  // The argument is an order, not a pattern: order 2 holds pattern 3, which has 16 rows.
  EXPECT_EQ(sound::GetPatternRows(2), 16);
}

// The view of a pattern reads what the player reads: each entry in its
// channel, the rest empty, and rows or orders the song lacks as empty.
TEST_F(PlayerTest, PatternRowsReadAsThePlayerReadsThem) {
  AddInstrument();
  AddPattern(0, 4);
  AddPattern(1, 2);
  AddEmptyPattern(2, 8);
  At(0, 1, 0) = {kC4, 0, sound::kSetSpeed, 3};
  At(0, 1, 3) = {sound::kKeyOff, sound::kNoInstrument, sound::kNoCommand, 0, 0x20};
  At(1, 0, 2) = {Note(11, 2), 0, sound::kVolumeSlide, 0x0F, 0x65};
  // Orders 0 and 1 are swapped against the pattern numbers, so a query that took its order for a
  // pattern would return the wrong rows.
  SetOrders({1, 0, 2});
  Load();
  using Entries = std::map<int, sound::PatternEntry>;
  const struct {
    uint16_t order, row;
    uint8_t exists;
    Entries entries;  // by channel; every other channel empty
  } cases[] = {
      {1, 1, 1, {{0, {kC4, 0, 0xFF, sound::kSetSpeed, 3}}, {3, {sound::kKeyOff, 0xFF, 0x20, sound::kNoCommand, 0}}}},
      {0, 0, 1, {{2, {Note(11, 2), 0, 0x65, sound::kVolumeSlide, 0x0F}}}},
      {1, 0, 1, {}},
      {0, 2, 0, {}},  // pattern 1 has two rows
      {2, 7, 1, {}},  // a pattern without data
      {2, 8, 0, {}},
      {3, 0, 0, {}},  // past the orders
  };
  // A PatternEntry holds the volume third, before command and param, while a Cell holds it last.
  // The expected entries therefore list the same values in another order than the cells above.
  const sound::PatternEntry empty = {0xFF, 0xFF, 0xFF, sound::kNoCommand, 0};
  for (const auto& c : cases) {
    sound::PatternEntry entries[32];
    // The 0x55 fill shows that all 32 entries are written, even when the row does not exist and
    // the call returns 0.
    std::memset(entries, 0x55, sizeof entries);
    EXPECT_EQ(sound::GetPatternRow(c.order, c.row, entries), c.exists) << c.order << " " << c.row;
    for (int ch = 0; ch < 32; ++ch) {
      const auto found = c.entries.find(ch);
      const sound::PatternEntry want = found != c.entries.end() ? found->second : empty;
      EXPECT_EQ(std::memcmp(&entries[ch], &want, sizeof want), 0)
          << "order " << c.order << " row " << c.row << " channel " << ch;
    }
  }
}

TEST_F(PlayerTest, SetPositionJumpsToAnOrderOrDoesNothing) {
  // At speed 1 each tick plays a row, so Ticks(2) plays rows 0 and 1 and leaves GetRow at 1.
  song.initialSpeed = 1;
  // The sample loops, so it cannot come to its end by itself; the stopped voice seen later is the
  // work of SetPosition.
  AddInstrument({.loopKind = 1});
  for (uint8_t p = 0; p < 3; ++p) AddPattern(p, 4);
  At(0, 0, 0) = {kC4, 0, sound::kSetVolume, 50};
  SetOrders({0, 1, 2});
  Start();
  Ticks(2);
  ASSERT_EQ(sound::GetRow(), 1);

  sound::SetPosition(3);  // the order count: nothing changes
  EXPECT_EQ(sound::GetOrder(), 0);
  EXPECT_EQ(sound::GetRow(), 1);
  EXPECT_EQ(Ch(0).volume, 50);

  sound::SetPosition(2);  // the last order
  EXPECT_EQ(sound::GetOrder(), 2);
  EXPECT_EQ(sound::GetPattern(), 2);
  EXPECT_EQ(sound::GetRow(), 0);
  EXPECT_EQ(Ch(0).instrument, 0xFF);
  EXPECT_EQ(Ch(0).volume, 0);
  EXPECT_EQ(Ch(0).command, sound::kNoCommand);
  EXPECT_EQ(Ch(0).period, 0x3580u);
  EXPECT_EQ(VoiceReg8(0, sound::kVoiceControl) & 0x03, 0x03);  // stopped
  // The jump itself plays nothing. The first tick plays row 0 of the new order and the second row
  // 1.
  Ticks(2);
  EXPECT_EQ(sound::GetOrder(), 2);
  EXPECT_EQ(sound::GetRow(), 1);

  sound::SetPosition(0xFFFF);  // the same order from its first row
  EXPECT_EQ(sound::GetRow(), 0);
  // One tick plays row 0, so the row still reads 0; the order must not have moved either.
  Ticks(1);
  EXPECT_EQ(sound::GetOrder(), 2);
  EXPECT_EQ(sound::GetRow(), 0);
}

// SetSpeed also restarts the countdown, so the new speed counts from this moment and not from the
// next row. Tempo 100 gives 100 × 2 / 5 = 40 ticks a second. The reset takes both values from the
// song's header, 4 and 150, and works out the step anew.
TEST_F(PlayerTest, SpeedAndTempoControls) {
  AddInstrument();
  At(0, 0, 0) = {kC4, 0};
  song.initialSpeed = 4;
  song.initialTempo = 150;
  Start();
  sound::SetSpeed(9);
  EXPECT_EQ(sound::GetSpeed(), 9);
  EXPECT_EQ(sound::sequencer.tickCountdown, 9);
  sound::SetTempo(100);
  EXPECT_EQ(sound::GetTempo(), 100);
  EXPECT_EQ(sound::player.tickStep, 171798691u);  // 40 ticks a second: 40 × 2^32 / 1000
  sound::ResetTempoAndSpeed();
  EXPECT_EQ(sound::GetSpeed(), 4);
  EXPECT_EQ(sound::GetTempo(), 150);
  EXPECT_EQ(sound::player.tickStep, 257698037u);  // 60 × 2^32 / 1000
}

TEST_F(PlayerTest, PlayTimeInWholeSecondsOnTheCardTimer) {
  AddInstrument();
  At(0, 0, 0) = {kC4, 0};
  sound::SetGusIrq(7);
  Load();
  sound::StartMusic(0xFF, 64, 1);
  // The extra millisecond is longer than one 0.8 ms period of the card's timer. The count thus
  // gets past 2500 = 2 × 1250, where one interrupt too few would still read as 1 second.
  machine::AdvanceBy(2 * kSecond + kSecond / 1000);
  EXPECT_NEAR(double(sound::GetTicks()), 2500.0, 1.0);
  EXPECT_EQ(sound::GetPlayTime(), 2);
}

// Start spreads the channels in either kind of song: 128 − 64 = 64 on the left, 128 + 64 = 192 on
// the right. Only a stereo song lets the two setters change that later, to 200 and to 128 + 100 =
// 228; otherwise the pans stay as they were.
TEST_F(PlayerTest, PansOnlyForStereoSongs) {
  const struct {
    uint8_t stereo;
    uint8_t pan;       // after SetChannelPan(0, 200)
    uint8_t spread;    // channel 1 (right) after SetSeparation(100)
  } cases[] = {{1, 200, 228}, {0, 64, 192}};
  AddInstrument();
  At(0, 0, 1) = {kC4, 0};
  sound::ChannelPanCode[0] = 0;
  sound::ChannelPanCode[1] = 2;
  for (const auto& c : cases) {
    song.stereo = c.stereo;
    Start(0xFF, 64);
    sound::SetChannelPan(0, 200);
    EXPECT_EQ(sound::GetChannelPan(0), c.pan) << int(c.stereo);
    EXPECT_EQ(VoiceReg8(0, sound::kPan) & 0x0F, c.pan >> 4);
    sound::SetSeparation(100);
    EXPECT_EQ(sound::GetChannelPan(1), c.spread) << int(c.stereo);
    EXPECT_EQ(VoiceReg8(1, sound::kPan) & 0x0F, c.spread >> 4);
    sound::StopMusic();
  }
}

TEST_F(PlayerTest, ChannelQueries) {
  song.initialSpeed = 1;
  AddInstrument({.volume = 40});
  // Note(7, 3) is stored as 0x37, and the queries split it into semitone 7 and octave 3 again. The
  // slide leaves the volume at 40 on the tick that starts the row.
  At(0, 0, 2) = {Note(7, 3), 0, sound::kVolumeSlide, 0x21};
  Start();
  TickAndUpdate();
  EXPECT_EQ(sound::GetChannelNote(2), 7);
  EXPECT_EQ(sound::GetChannelOctave(2), 3);
  EXPECT_EQ(sound::GetChannelVolume(2), 40);
  EXPECT_EQ(sound::GetChannelCommand(2), sound::kVolumeSlide);
  EXPECT_EQ(sound::GetChannelParam(2), 0x21);
  EXPECT_EQ(sound::GetChannelInstrument(2), 0);
  EXPECT_EQ(sound::GetChannelSample(2), 0);
  EXPECT_EQ(sound::GetChannelLevel(2), 40);
  EXPECT_EQ(sound::GetChannelTriggered(2), 1);
  EXPECT_EQ(sound::GetChannelInstrument(1), 0xFF);
  sound::SetChannelMute(2, 1);
  EXPECT_EQ(sound::IsChannelMuted(2), 1);
  sound::SetChannelMute(2, 0);
  EXPECT_EQ(sound::IsChannelMuted(2), 0);
  // Numbers past the 32 channels answer 0 and change nothing.
  EXPECT_EQ(sound::GetChannelVolume(40), 0);
  EXPECT_EQ(sound::IsChannelMuted(40), 0);
  sound::SetChannelMute(40, 1);
  // The mask has one bit for each of 32 channels. On x86 a shift by 40 acts as a shift by 8, so
  // without a range check channel 8 would be muted.
  EXPECT_EQ(sound::player.channelMask, 0xFFFFFFFFu);
}

TEST_F(PlayerTest, SampleQueriesCheckTheirNumbers) {
  UseFormat(Format::Xm);
  sound::InstrumentEnvelopes e = {};
  // Two samples, so the valid numbers are 0 and 1 and sample 2 is the first one past the end. The
  // only instrument is number 0, which makes instrument 1 the first missing one.
  const uint8_t xm = AddXmInstrument(e, {{.length = 300, .loopStart = 10, .playEnd = 200, .loopKind = 2,
                                          .volume = 33, .c4Speed = 22050, .bits = 1, .pan = 99},
                                         {}});
  Load();
  const struct {
    uint16_t instrument, sample;
    bool valid;
  } cases[] = {{xm, 0, true}, {xm, 2, false}, {1, 0, false}, {0xFFFF, 0, false}};
  for (const auto& c : cases) {
    const bool v = c.valid;
    EXPECT_EQ(sound::GetSampleLength(c.instrument, c.sample), v ? 300u : 0u);
    EXPECT_EQ(sound::GetSampleLoopStart(c.instrument, c.sample), v ? 10u : 0u);
    EXPECT_EQ(sound::GetSamplePlayEnd(c.instrument, c.sample), v ? 200u : 0u);
    EXPECT_EQ(sound::GetSampleC4Speed(c.instrument, c.sample), v ? 22050 : 0);
    EXPECT_EQ(sound::GetSampleVolume(c.instrument, c.sample), v ? 33 : 0);
    EXPECT_EQ(sound::GetSamplePan(c.instrument, c.sample), v ? 99 : 0);
    EXPECT_EQ(sound::GetSampleLoopKind(c.instrument, c.sample), v ? 2 : 0);
    EXPECT_EQ(sound::GetSampleBits(c.instrument, c.sample), v ? 1 : 0);
    // Expected empty in all cases: the fixture gives its samples no name, and a wrong number also
    // answers with an empty string.
    EXPECT_EQ(std::string(sound::GetSampleName(c.instrument, c.sample)), "");
  }
  EXPECT_EQ(sound::GetSampleCount(xm), 2);
  EXPECT_EQ(std::string(sound::GetInstrumentName(xm)), "xm 0");
  EXPECT_EQ(std::string(sound::GetInstrumentName(1)), "");
  sound::SetSampleMuted(xm, 0, 1);
  sound::SetSampleMuted(xm, 5, 1);  // nothing
  EXPECT_EQ(sound::GetSampleMuted(xm, 0), 1);
  EXPECT_EQ(sound::GetSampleMuted(xm, 1), 0);
}

// The mute acts after the channel's own volume is worked out: outputVolume stays at 256, the value
// for full volume, while the level and the card's volume go to silence. The sample loops, so the
// silence cannot come from its end.
TEST_F(PlayerTest, MutedSampleSilencesItsChannels) {
  song.initialSpeed = 1;
  AddInstrument({.loopKind = 1});
  At(0, 0, 0) = {kC4, 0};
  Start();
  sound::SetSampleMuted(0, 0, 1);
  TickAndUpdate();
  EXPECT_EQ(Ch(0).outputVolume, 256);
  EXPECT_EQ(sound::GetChannelLevel(0), 0);
  EXPECT_EQ(VoiceReg16(0, sound::kCurrentVolume), sound::VolumeTable[0]);
}

// Periods halve with each octave, from 27392 at C-0 to 1712 at C-4, and the register takes 332528
// / period without the fraction: 332528 / 1712 = 194. relativeNote has octaves in its upper digit
// and semitones in its lower, so 0x0B adds 11 semitones and 0xF0 takes one octave off.
TEST_F(PlayerTest, PlaySampleStartsAVoiceOutsideTheSong) {
  const struct {
    uint8_t semitone, octave, relativeNote;
    uint16_t frequency;  // 332528 / period
  } cases[] = {
      {0, 4, 0x00, 194},   // 1712
      {0, 5, 0x00, 388},   // 856
      {11, 3, 0x0B, 346},  // B-3 + 11 semitones: A#-4, 961
      {0, 0, 0xF0, 12},    // an octave below 0 stays in 0: 27392
  };
  AddInstrument();
  // These become instruments 1 to 4, after the song's own instrument 0, hence the i + 1 below.
  // They are added before Start because Load packs the records.
  for (const auto& c : cases) {
    AddInstrument({.cardAddress = 0x8000, .playEnd = 500, .loopKind = 1, .volume = 32,
                   .relativeNote = c.relativeNote});
  }
  At(0, 0, 0) = {kC4, 0};
  Start();
  for (uint8_t i = 0; i < std::size(cases); ++i) {
    // The song uses channel 0 only, so voices from 20 up are free of it.
    const uint8_t voice = uint8_t(20 + i);
    sound::PlaySample(voice, uint16_t(i + 1), 0, cases[i].semitone, cases[i].octave);
    EXPECT_EQ(VoiceReg16(voice, sound::kFrequency), cases[i].frequency) << int(i);
    // The mask keeps the two stop bits, which must be clear, and the loop bit 0x08, which must be
    // set.
    EXPECT_EQ(VoiceReg8(voice, sound::kVoiceControl) & 0x0B, 0x08) << int(i);  // running, looping
    // Volume 32 of 64 is entry 128 of 256. The ramp's end register holds only the upper byte of
    // the table's word.
    EXPECT_EQ(VoiceReg8(voice, sound::kRampEnd), sound::VolumeTable[128] >> 8) << int(i);
  }
  sound::StopVoice(20);
  EXPECT_EQ(VoiceReg8(20, sound::kVoiceControl) & 0x03, 0x03);
  sound::PlaySample(25, 9, 0, 0, 4);  // no such instrument: nothing
  EXPECT_EQ(VoiceReg8(25, sound::kVoiceControl) & 0x03, 0x03);
}

// Loads a real module instead of using the fixture, whose songs live in its own vectors and take
// no DOS memory. The free total is read once the machine is up, so only the song can change it.
TEST(ReleaseMusic, ReturnsTheSongsMemory) {
  testing_support::TestMachine machine;
  sound::ResetPlayer();
  const uint32_t before = dos::TotalFree();
  ASSERT_EQ(sound::LoadModule(testing_support::CorpusPath("s3m/gl-117-data__dark.s3m").c_str(), 0, 0),
            sound::kLoaded);
  EXPECT_LT(dos::TotalFree(), before);
  sound::StartMusic(0xFF, 64, 0);
  machine::AdvanceBy(kSecond / 2);
  EXPECT_GT(sound::GetTicks(), 0u);
  // Released while still playing, without StopMusic first: the tick count of 0 below shows that
  // the release stops the player as well.
  sound::ReleaseMusic();
  EXPECT_EQ(dos::TotalFree(), before);
  EXPECT_EQ(sound::GetTicks(), 0u);
  EXPECT_EQ(sound::GetInstrumentCount(), 0);
  EXPECT_EQ(std::string(sound::GetInstrumentName(0)), "");
  sound::ReleaseMusic();  // twice: nothing more to return
  EXPECT_EQ(dos::TotalFree(), before);
}

}  // namespace
}  // namespace player_test
