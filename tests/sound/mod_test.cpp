// The MOD loader on small files built in the test and on the real files.
#include <gtest/gtest.h>

#include "support/packed.h"

#include <map>

#include "load_support.h"
#include "platform/machine.h"
#include "sound/card/memory.h"
#include "sound/load/loader.h"
#include "sound/load/song.h"
#include "sound/load/upload.h"
#include "sound/sound.h"

namespace sound {
namespace {

using load_test::Bytes;
using load_test::CardBytes;
using load_test::LoadTest;
using load_test::Slot;
using load_test::SlotAt;
using load_test::ModCell;
using load_test::ModFile;
using load_test::ModSample;

// Feeds small MOD files, and some real ones, through the loader and checks what comes out: the
// song header, the converted cells, the instrument records and the sample bytes in card memory. A
// test fills in a ModFile, turns it into bytes with Build and hands them to Load, then reads the
// result back through SlotAt, SampleOf and CardBytes. The result is shared state such as song and
// ChannelPanCode, so a test that loads several good files in a row calls ReturnSongBlocks between
// them. The class adds nothing to LoadTest but a suite name.
class ModTest : public LoadTest {};


// A restart byte of 119 is kept as an order number, while 120 and 127 come out as order 0. The
// cases sit on both sides of that edge, and the rest of the header must read the same whatever the
// restart byte is.
TEST_F(ModTest, Header) {
  struct Case {
    uint8_t restart;
    uint16_t restartOrder;
  };
  for (const Case c : {Case{127, 0}, Case{120, 0}, Case{119, 119}, Case{3, 3}}) {
    ModFile f;
    f.title = "01234567890123456789";
    f.songLength = 2;
    f.orders[0] = 0;
    // The highest pattern number in the orders sets the pattern count: 5 gives patternsUsed 6.
    // Patterns 2 to 4 must be loaded as well, although no order names them.
    f.orders[1] = 5;
    f.orders[2] = 1;
    f.restart = c.restart;
    ASSERT_EQ(Load(f.Build()), kLoaded);
    EXPECT_EQ(song.formatKind, 1);
    EXPECT_STREQ(song.songName, "01234567890123456789");
    EXPECT_EQ(song.orderCount, 2);
    EXPECT_EQ(song.orders[1], 5);
    EXPECT_EQ(song.orders[2], 1);
    EXPECT_EQ(song.patternsUsed, 6);
    EXPECT_EQ(song.restartOrder, c.restartOrder);
    EXPECT_EQ(song.instrumentCount, 31);
    // An instrument without sample data takes 31 bytes, so the 31 of them come to 961.
    EXPECT_EQ(song.instrumentBytes, 31u * 31u);
    EXPECT_EQ(song.initialSpeed, 6);
    EXPECT_EQ(song.initialTempo, 125);
    EXPECT_EQ(song.initialGlobalVolume, 64);
    EXPECT_EQ(song.stereo, 1);
    EXPECT_EQ(song.s3mTiming, 0);
    EXPECT_EQ(song.periodMax, 0x6B00u);
    EXPECT_EQ(song.periodMin, 4u);
    // The song uses 6 patterns, so this entry belongs to none of them and must still hold 63.
    EXPECT_EQ(song.patternLastRow[200], 63);
    for (int p = 0; p < 6; ++p) EXPECT_NE(song.patterns[p], nullptr);
    // Pan codes repeat as 0, 2, 2, 0, the Amiga's left, right, right, left order. The check covers
    // 32 entries, not just those of the file's channels.
    for (int ch = 0; ch < 32; ++ch) EXPECT_EQ(ChannelPanCode[ch], (ch % 4 == 1 || ch % 4 == 2) ? 2 : 0);
    ReturnSongBlocks();
  }
}

// The high nibble of a note is its octave and the low nibble its semitone. A period between two
// notes takes the higher-pitched one: 430 lies between 453 and 428 and gives 40h, while 427 is
// already past 428 and gives 41h. Periods of 55 and less stop at 70h, except 0, which means no
// note.
TEST_F(ModTest, PeriodsToNotes) {
  const std::pair<uint16_t, uint8_t> cases[] = {
      {428, 0x40}, {856, 0x30}, {113, 0x5B}, {50, 0x70},  {430, 0x40}, {427, 0x41},
      {1712, 0x20}, {907, 0x2B}, {906, 0x30}, {3424, 0x10}, {57, 0x6B}, {56, 0x6B},
      {55, 0x70},  {1, 0x70},   {0, kNoNote}, {4095, 0x09},
  };
  ModFile f;
  // Sixteen channels let the sixteen cases share row 0, one to a channel.
  f.channels = 16;
  f.tag = "16CH";
  for (size_t i = 0; i < std::size(cases); ++i) f.cells.push_back({0, 0, int(i), cases[i].first, 1});
  ASSERT_EQ(Load(f.Build()), kLoaded);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(SlotAt(0, 0, int(i)).note, cases[i].second) << cases[i].first;
  }
}

TEST_F(ModTest, CellConversions) {
  struct Case {
    uint8_t command, param;
    Slot slot;  // with note 40h from period 428 and sample 3
  };
  const uint8_t n = 0x40, i = 2;
  // Several commands change more than their number. D21 is read as decimal digits and breaks to
  // row 21, C50 moves to the volume column and is capped at 40h, and ED3 gets bit 7 set in its
  // parameter. Pan 40h becomes 7Fh and 80h becomes FFh, but 81h leaves no command. 500 and 600
  // have no volume slide to do, so they turn into plain tone portamento and vibrato.
  const Case cases[] = {
      {0x0, 0x00, {n, i, kNoCommand, 0, kNoVolume}},
      {0x0, 0x37, {n, i, kArpeggio, 0x37, kNoVolume}},
      {0x1, 0x10, {n, i, kPortaUp, 0x10, kNoVolume}},
      {0x2, 0x00, {n, i, kPortaDown, 0, kNoVolume}},
      {0x3, 0x20, {n, i, kTonePorta, 0x20, kNoVolume}},
      {0x4, 0x48, {n, i, kVibrato, 0x48, kNoVolume}},
      {0x5, 0x00, {n, i, kTonePorta, 0, kNoVolume}},
      {0x5, 0x10, {n, i, kTonePortaVolSlide, 0x10, kNoVolume}},
      {0x6, 0x00, {n, i, kVibrato, 0, kNoVolume}},
      {0x6, 0x02, {n, i, kVibratoVolSlide, 0x02, kNoVolume}},
      {0x7, 0x44, {n, i, kTremolo, 0x44, kNoVolume}},
      {0x8, 0x40, {n, i, kSetPan, 0x7F, kNoVolume}},
      {0x8, 0x80, {n, i, kSetPan, 0xFF, kNoVolume}},
      {0x8, 0xA4, {n, i, kSetPan, 0x7F, kNoVolume}},
      {0x8, 0x81, {n, i, kNoCommand, 0x81, kNoVolume}},
      {0x9, 0x08, {n, i, kSampleOffset, 0x08, kNoVolume}},
      {0xA, 0x0F, {n, i, kVolumeSlide, 0x0F, kNoVolume}},
      {0xB, 0x03, {n, i, kPositionJump, 0x03, kNoVolume}},
      {0xC, 0x20, {n, i, kNoCommand, 0, 0x20}},
      {0xC, 0x50, {n, i, kNoCommand, 0, 0x40}},
      {0xC, 0x00, {n, i, kNoCommand, 0, 0x00}},
      {0xD, 0x21, {n, i, kPatternBreak, 21, kNoVolume}},
      {0xE, 0x01, {n, i, kFilter, 0x01, kNoVolume}},
      {0xE, 0x12, {n, i, kFinePortaUp, 0x02, kNoVolume}},
      {0xE, 0x63, {n, i, kPatternLoop, 0x03, kNoVolume}},
      {0xE, 0x8F, {n, i, kSetPan, 0xFF, kNoVolume}},
      {0xE, 0x93, {n, i, kRetrigger, 0x03, kNoVolume}},
      {0xE, 0xA1, {n, i, kFineVolumeUp, 0x01, kNoVolume}},
      {0xE, 0xC2, {n, i, kNoteCut, 0x02, kNoVolume}},
      {0xE, 0xD3, {n, i, kNoteDelay, 0x83, kNoVolume}},
      {0xE, 0xE4, {n, i, kPatternDelay, 0x04, kNoVolume}},
      {0xE, 0xF0, {n, i, kNoAction, 0x00, kNoVolume}},
      {0xF, 0x1F, {n, i, kSetSpeed, 0x1F, kNoVolume}},
      {0xF, 0x20, {n, i, kSetTempo, 0x20, kNoVolume}},
      {0xF, 0x00, {n, i, kSetSpeed, 0x00, kNoVolume}},
  };
  // The whole table runs twice because the speed-only flag may affect nothing but F20 and above.
  // Under it F20 sets a speed of 20h instead of a tempo.
  for (uint8_t speedOnly : {0, 1}) {
    ResetSong();
    fSpeedOnly = speedOnly;
    ModFile f;
    for (size_t k = 0; k < std::size(cases); ++k) {
      // Case k goes to row k and channel k % 4, so a mix-up of rows or channels shows as a wrong
      // slot. Sample 3 is expected as instrument 2, since instruments count from 0.
      f.cells.push_back({0, int(k), int(k % 4), 428, 3, cases[k].command, cases[k].param});
    }
    ASSERT_EQ(Load(f.Build()), kLoaded);
    for (size_t k = 0; k < std::size(cases); ++k) {
      Slot expected = cases[k].slot;
      if (speedOnly && expected.command == kSetTempo) expected.command = kSetSpeed;
      EXPECT_EQ(SlotAt(0, int(k), int(k % 4)), expected)
          << std::hex << int(cases[k].command) << int(cases[k].param) << " speed only " << int(speedOnly);
    }
    ReturnSongBlocks();
  }
}

// A MOD cell splits the sample number over two bytes, so 1Fh and 10h check that the upper bit is
// joined on again. Numbers drop by one on loading: 31 becomes 30.
TEST_F(ModTest, SampleNumbersAndEmptyCells) {
  ModFile f;
  f.cells = {{0, 0, 0, 0, 0x1F}, {0, 1, 1, 0, 0x10}, {0, 2, 2, 0, 0, 0xC, 0x00}};
  ASSERT_EQ(Load(f.Build()), kLoaded);
  EXPECT_EQ(SlotAt(0, 0, 0), (Slot{kNoNote, 30, kNoCommand, 0, kNoVolume}));
  EXPECT_EQ(SlotAt(0, 1, 1), (Slot{kNoNote, 15, kNoCommand, 0, kNoVolume}));
  // Volume 0 is a real volume and must stay distinct from kNoVolume, or a C00 cell would be
  // dropped as empty.
  EXPECT_EQ(SlotAt(0, 2, 2), (Slot{kNoNote, kNoInstrument, kNoCommand, 0, 0}));
  // Cells with nothing in them write nothing: 64 rows of one byte, plus
  // three entries.
  EXPECT_EQ(song.patternBytes, 64u + 3u + 3u + 2u);
  EXPECT_EQ(song.channelsUsed, 3);
}

TEST_F(ModTest, SamplesLoopsAndFinetunes) {
  ModFile f;
  ModSample plain;
  plain.name = "0123456789012345678901";
  for (int k = 0; k < 40; ++k) plain.data.push_back(uint8_t(k));
  plain.finetune = 0x08;  // −8
  plain.volume = 33;
  ModSample tiny;  // 1 word: no sample, its 2 bytes passed over
  tiny.data = {0x55, 0x66};
  ModSample shortLoop;
  // A loop of one word is the format's way of saying no loop. The sample must come out with
  // loopKind 0 and play to its end at 40, though its loop start of 20 is still recorded.
  shortLoop.data = Bytes(40, 0x11);
  shortLoop.loopStartWords = 10;
  shortLoop.loopLengthWords = 1;
  shortLoop.finetune = 0x07;
  ModSample looped;
  for (int k = 0; k < 40; ++k) looped.data.push_back(uint8_t(0x80 + k));
  looped.loopStartWords = 10;
  looped.loopLengthWords = 2;
  looped.finetune = 0x0F;  // −1
  ModSample loopPastEnd;
  loopPastEnd.data = Bytes(8, 0x22);
  // The loop runs from byte 4 to byte 20 of an 8-byte sample, so its end is cut back to 8.
  loopPastEnd.loopStartWords = 2;
  loopPastEnd.loopLengthWords = 8;
  f.samples = {plain, tiny, shortLoop, looped, loopPastEnd};
  ASSERT_EQ(Load(f.Build()), kLoaded);

  struct Expect {
    uint8_t sampleCount;
    // The finetune nibble is signed and moves the rate by an eighth of a semitone a step around
    // 8363. The factor is cut down, not rounded: 34254848 / 8797 is 3893.9 and gives 3893.
    uint16_t c4Speed, pitchFactor;  // 34254848 / c4Speed
    uint8_t loopKind;
    // A looped sample ends at its loop end, and what follows takes no card memory. The fourth one
    // starts at 82 and plays 24 bytes, so with its guard byte the next starts at 107.
    uint32_t length, loopStart, playEnd, cardAddress;
  };
  const Expect expected[] = {
      {1, 7894, 4339, 0, 40, 0, 40, 0},
      {0, 0, 0, 0, 0, 0, 0, 0},
      {1, 8797, 3893, 0, 40, 20, 40, 41},
      {1, 8303, 4125, 1, 40, 20, 24, 82},
      {1, 8363, 4096, 1, 8, 4, 8, 107},
  };
  for (int k = 0; k < 5; ++k) {
    Instrument* ins = song.instruments[k];
    ASSERT_EQ(ins->sampleCount, expected[k].sampleCount) << k;
    // A skipped record has no sample to look at, so SampleOf must not be reached for it.
    if (ins->sampleCount == 0) continue;
    const Sample& s = *SampleOf(ins, 0);
    EXPECT_EQ(Unpacked(s.c4Speed), expected[k].c4Speed) << k;
    EXPECT_EQ(Unpacked(s.pitchFactor), expected[k].pitchFactor) << k;
    EXPECT_EQ(s.loopKind, expected[k].loopKind) << k;
    EXPECT_EQ(Unpacked(s.length), expected[k].length) << k;
    EXPECT_EQ(Unpacked(s.loopStart), expected[k].loopStart) << k;
    EXPECT_EQ(Unpacked(s.playEnd), expected[k].playEnd) << k;
    EXPECT_EQ(Unpacked(s.cardAddress), expected[k].cardAddress) << k;
    EXPECT_EQ(s.defaultPan, 0x80) << k;
  }
  EXPECT_STREQ(song.instruments[0]->name, "0123456789012345678901");
  EXPECT_EQ(SampleOf(song.instruments[0], 0)->defaultVolume, 33);
  // The four samples add 51 bytes each to the bare instruments; the one-word sample adds none.
  EXPECT_EQ(song.instrumentBytes, 31u * 31u + 4u * 51u);
  // Signed data as it stands, each followed by its guard byte; the 2 bytes
  // of the record without a sample are not taken as the next one's data.
  EXPECT_EQ(CardBytes(38, 4), (Bytes{38, 39, 39, 0x11}));
  // The guard byte of a looped sample repeats the byte at the loop start, 94h, so interpolation
  // across the loop end runs on smoothly. A one-shot sample repeats its last byte instead, as the
  // 39 above shows.
  EXPECT_EQ(CardBytes(82 + 20, 5), (Bytes{0x94, 0x95, 0x96, 0x97, 0x94}));
  EXPECT_EQ(CardBytes(107, 9), (Bytes{0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22}));
  EXPECT_EQ(song.moduleSize, f.end);
}

// Word counts of 32768 and more are kept whole: a sample over 64 KB plays
// in full and the one after it comes from its own place in the file.
TEST_F(ModTest, SamplesOver64KbKeepTheFileInStep) {
  ModFile f;
  ModSample big;
  // With a period of 251 the data does not line up with 64 KB: 65536 % 251 is 25, so an offset
  // that wrapped would give different bytes.
  for (int k = 0; k < 100000; ++k) big.data.push_back(uint8_t(k % 251));
  ModSample next;
  next.data = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
  f.samples = {big, next};
  ASSERT_EQ(Load(f.Build()), kLoaded);
  const Sample& a = *SampleOf(song.instruments[0], 0);
  const Sample& b = *SampleOf(song.instruments[1], 0);
  EXPECT_EQ(Unpacked(a.length), 100000u);
  EXPECT_EQ(Unpacked(b.cardAddress), 100001u);
  const Bytes card = CardBytes(0, 100000);
  for (int k = 0; k < 100000; ++k) ASSERT_EQ(card[k], k % 251) << k;
  ASSERT_EQ(song.instruments[1]->sampleCount, 1);
  EXPECT_EQ(CardBytes(b.cardAddress, 6), (Bytes{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}));
  EXPECT_EQ(song.moduleSize, f.end);
}

// Patterns are read seven at a time: the eighth and ninth come from the
// second batch. The card is reset again for the channels the song uses.
TEST_F(ModTest, PatternsInBatchesAndTheSecondCardReset) {
  ModFile f;
  f.tag = "20CH";
  f.channels = 20;
  f.songLength = 9;
  for (int p = 0; p < 9; ++p) f.orders[p] = uint8_t(p);
  // The cells sit in channels 16 to 18, beyond the first sixteen. Periods 427 down to 420 all give
  // 41h; only pattern 0 has the exact 428 and gives 40h.
  for (int p = 0; p < 9; ++p) f.cells.push_back({p, p, p % 3 + 16, uint16_t(428 - p), uint8_t(p + 1)});
  ASSERT_EQ(Load(f.Build()), kLoaded);
  EXPECT_EQ(song.channelCount, 20);
  for (int p = 0; p < 9; ++p) {
    EXPECT_EQ(SlotAt(p, p, p % 3 + 16), (Slot{uint8_t(p == 0 ? 0x40 : 0x41), uint8_t(p), kNoCommand, 0, kNoVolume}))
        << p;
  }
  // Channel 18 is the highest with a cell, so 19 of the 20 channels count as used, and the
  // frequency constant must be the one for 19.
  EXPECT_EQ(song.channelsUsed, 19);
  EXPECT_EQ(frequencyConstant, FrequencyConstants[19]);
}

// A refused or broken file must give back the memory it took, so the free total is compared after
// each failure.
TEST_F(ModTest, RefusedFiles) {
  const uint32_t freeBefore = dos::TotalFree();
  struct Case {
    const char* what;
    uint8_t songLength;
    const char* tag;
    uint8_t code;
  };
  const Case cases[] = {
      {"song length 0", 0, "M.K.", kUnknownFormat},
      {"song length 129", 129, "M.K.", kUnknownFormat},
      {"0 channels", 1, "0CHN", kUnknownFormat},
      {"99 channels", 1, "99CH", kUnknownFormat},
  };
  for (const Case& c : cases) {
    ModFile f;
    f.songLength = c.songLength;
    f.tag = c.tag;
    EXPECT_EQ(Load(f.Build()), c.code) << c.what;
    EXPECT_EQ(dos::TotalFree(), freeBefore) << c.what;
  }
  // Sample data missing at the end.
  ModFile f;
  ModSample s;
  s.data = Bytes(100, 1);
  f.samples = {s};
  Bytes file = f.Build();
  // One missing byte at the end of the last sample is enough to fail the load, and by then
  // patterns have been read and need freeing.
  file.resize(file.size() - 1);
  EXPECT_EQ(Load(file), kReadFailed);
  EXPECT_EQ(dos::TotalFree(), freeBefore);
  EXPECT_EQ(song.moduleSize, 0u);
}

TEST_F(ModTest, WithoutSamplesBuildsNoRecords) {
  ModFile f;
  ModSample s;
  s.data = Bytes(100, 1);
  f.samples = {s};
  f.cells = {{0, 0, 1, 428, 1}};
  const std::string path = Write("module", f.Build());
  // This path still converts the patterns, so the cell's note and the channel count are right even
  // though no instrument exists.
  ASSERT_EQ(LoadModuleWithoutSamples(path.c_str(), 0, 0), kLoaded);
  EXPECT_EQ(song.instrumentCount, 0);
  EXPECT_EQ(song.instruments[0], nullptr);
  EXPECT_EQ(SlotAt(0, 0, 1).note, 0x40);
  EXPECT_EQ(song.channelsUsed, 2);
}

TEST_F(ModTest, CorpusFilesLoad) {
  struct Expect {
    uint16_t orders, patterns, channels;
  };
  const std::map<std::string, Expect> files = {
      {"bugsquish__corpses.mod", {14, 8, 4}},
      {"freedroid-data__AnarchyMenu1.mod", {17, 11, 4}},
      {"freedroid-data__android-commando_hiscore.mod", {6, 5, 4}},
      {"freedroid-data__starpaws.mod", {22, 20, 6}},
      {"madbomber-data__waterfal.mod", {19, 8, 4}},
      {"tecnoballz-data__area5-game.mod", {38, 27, 4}},
  };
  for (const auto& [name, e] : files) {
    const std::string path = testing_support::CorpusPath("mod/" + name);
    // The loader's own idea of the module's size must match the file's length, which shows that
    // headers, patterns and samples were stepped over exactly.
    const uint32_t size = uint32_t(load_test::ReadHostFile(path).size());
    ASSERT_EQ(LoadModule(path.c_str(), 0, 0), kLoaded) << name;
    EXPECT_EQ(song.formatKind, 1) << name;
    EXPECT_EQ(song.orderCount, e.orders) << name;
    EXPECT_EQ(song.patternsUsed, e.patterns) << name;
    EXPECT_EQ(song.channelCount, e.channels) << name;
    EXPECT_EQ(song.moduleSize, size) << name;
    EXPECT_GT(song.channelsUsed, 0) << name;
    EXPECT_LE(song.channelsUsed, song.channelCount) << name;
    ReturnSongBlocks();
  }
}

}  // namespace
}  // namespace sound
