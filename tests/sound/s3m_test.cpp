// The S3M loader on small files built in the test and on the real files.
#include <gtest/gtest.h>

#include "support/packed.h"

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "data/embedded.h"
#include "load_support.h"
#include "platform/machine.h"
#include "sound/load/loader.h"
#include "sound/load/song.h"
#include "sound/load/upload.h"
#include "sound/sound.h"

namespace sound {
namespace {

using load_test::Bytes;
using load_test::LoadTest;
using load_test::S3mCell;
using load_test::S3mFile;
using load_test::S3mInstrument;

// The entries of one packed row of the loaded song, row r of pattern p.
struct Entry {
  // Channel is the player's channel number after mapping, not the S3M one, and instrument counts
  // from 0. A field the packed entry leaves out holds its kNo… value, and a missing parameter
  // reads as 0.
  uint8_t channel, note, instrument, command, param, volume;
  // Lets whole rows be compared as vectors of entries in a single EXPECT_EQ.
  bool operator==(const Entry&) const = default;
};
// GoogleTest finds this by argument lookup and prints entries with it when a row differs. The
// casts matter: a uint8_t would be streamed as a character instead of a number.
std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << "{ch " << int(e.channel) << " note " << int(e.note) << " ins " << int(e.instrument)
            << " cmd " << int(e.command) << " param " << int(e.param) << " vol " << int(e.volume)
            << "}";
}

// Steps over one packed row and returns the start of the next. The flag byte of each entry tells
// how many bytes follow it, and a zero flag byte ends the row, so an empty row is a single zero.
const uint8_t* SkipRow(const uint8_t* p) {
  while (*p != 0) {
    const uint8_t flag = *p++;
    if (flag & kEntryNote) p += 2;
    // The command byte itself says whether a parameter byte follows, so an entry's command part is
    // one or two bytes long.
    if (flag & kEntryCommand) p += (*p & kCommandHasParam) ? 2 : 1;
    if (flag & kEntryVolume) p += 1;
  }
  return p + 1;
}

// Decodes one row into entries. Packed rows have no index, so it walks from the start of the
// pattern through SkipRow. The pattern must have a block and the row must exist, as the walk has
// no bounds check.
std::vector<Entry> RowOf(int pattern, int row) {
  const uint8_t* p = song.patterns[pattern];
  for (int r = 0; r < row; ++r) p = SkipRow(p);
  std::vector<Entry> entries;
  while (*p != 0) {
    const uint8_t flag = *p++;
    // Start with every optional field absent, then fill in only what the flag bits announce. The
    // order of the reads below must match the one in SkipRow: note and instrument, command,
    // volume.
    Entry e = {uint8_t(flag & kEntryChannelMask), kNoNote, kNoInstrument, kNoCommand, 0, kNoVolume};
    if (flag & kEntryNote) {
      e.note = *p++;
      e.instrument = *p++;
    }
    if (flag & kEntryCommand) {
      // The top bit only marks a following parameter, so it is masked off the command. The pointer
      // stays put here because the next line tests that same byte before stepping past it.
      e.command = *p & 0x7F;
      if (*p++ & kCommandHasParam) e.param = *p++;
    }
    if (flag & kEntryVolume) e.volume = *p++;
    entries.push_back(e);
  }
  return entries;
}

class S3mTest : public LoadTest {};

// Each case loads a fresh file and checks how raw header values become player settings, along with
// fields that must come out the same every time.
TEST_F(S3mTest, HeaderFields) {
  struct Case {
    uint16_t flags, tracker;
    uint8_t tempo, masterVolume;
    uint8_t fast, tempoOut, stereo;
    uint32_t periodMax, periodMin;
  };
  // Bit 7 of the master volume selects stereo: B0h and 80h give 1, 30h gives 0. Flag 40h or
  // tracker version 1300h turns on fast volume slides. Tempos 32 and 0 are replaced by 127, while
  // 33 is kept. Flag 10h narrows the period range to 1C5h–D60h.
  const Case cases[] = {
      {0x00, 0x1320, 125, 0xB0, 0, 125, 1, 0x6B00, 4},
      {0x40, 0x1320, 33, 0x30, 1, 33, 0, 0x6B00, 4},
      {0x00, 0x1300, 32, 0xB0, 1, 127, 1, 0x6B00, 4},
      {0x10, 0x1320, 0, 0x80, 0, 127, 1, 0xD60, 0x1C5},
  };
  for (const Case& c : cases) {
    S3mFile f;
    f.name = "0123456789012345678901234567";  // all 28 characters
    f.flags = c.flags;
    f.tracker = c.tracker;
    f.tempo = c.tempo;
    f.masterVolume = c.masterVolume;
    f.globalVolume = 48;
    f.speed = 3;
    ASSERT_EQ(Load(f.Build()), kLoaded);
    EXPECT_EQ(song.formatKind, 2);
    // The name fills its whole field, so the loader has to supply the terminating zero itself for
    // this string comparison to hold.
    EXPECT_STREQ(song.songName, "0123456789012345678901234567");
    EXPECT_EQ(song.fastVolumeSlides, c.fast) << c.flags << " " << c.tracker;
    EXPECT_EQ(song.initialTempo, c.tempoOut);
    EXPECT_EQ(song.stereo, c.stereo);
    EXPECT_EQ(song.periodMax, c.periodMax);
    EXPECT_EQ(song.periodMin, c.periodMin);
    EXPECT_EQ(song.initialSpeed, 3);
    EXPECT_EQ(song.initialGlobalVolume, 48);
    EXPECT_EQ(song.s3mTiming, 1);
    EXPECT_EQ(song.restartOrder, 0);
    EXPECT_EQ(song.patternLastRow[0], 63);
    // The last row is set to 63 for the whole table, including patterns this file does not have.
    EXPECT_EQ(song.patternLastRow[255], 63);
  }
}

// Of the list 0, FEh, 1, FFh, 2, 3 only 0 and 1 survive: FEh is dropped without leaving a gap, and
// FFh hides everything after it.
TEST_F(S3mTest, OrdersDropSkipMarkersAndEndAtTheFirstEndMarker) {
  S3mFile f;
  f.orders = {0x00, 0xFE, 0x01, 0xFF, 0x02, 0x03};
  f.patterns.assign(4, load_test::PackS3mPattern({}));
  ASSERT_EQ(Load(f.Build()), kLoaded);
  EXPECT_EQ(song.orderCount, 2);
  EXPECT_EQ(song.orders[0], 0);
  EXPECT_EQ(song.orders[1], 1);
  // Usage follows the cleaned order list, whereas patternCount below still reports all four
  // patterns in the file.
  EXPECT_EQ(song.patternsUsed, 2);
  EXPECT_EQ(song.patternCount, 4);
}

// Off (80h) and AdLib (10h) channels get no player channel: the next
// enabled channel takes the next number, with its events and its pan.
TEST_F(S3mTest, ChannelMapSkipsOffAndAdlibChannels) {
  S3mFile f;
  // S3M channels 0, 3 and 5 are enabled and become player channels 0, 1 and 2. Channel 1 is off,
  // and 2 and 4 are AdLib.
  const uint8_t settings[6] = {0x00, 0x80, 0x10, 0x09, 0x1A, 0x03};
  // Fill the table first, so that the channels after these six are off and cannot add to the
  // channel count.
  std::fill(std::begin(f.channels), std::end(f.channels), 0xFF);
  std::copy(std::begin(settings), std::end(settings), f.channels);
  // The value FCh in this header byte announces that a table of pan bytes follows the pointers.
  // Within that table, only bytes with bit 5 set count.
  f.defaultPan = 0xFC;
  f.pans[3] = 0x2C;  // explicit pan 12 on S3M channel 3
  f.pans[5] = 0x0C;  // no bit 5: keeps the left code
  f.pans[1] = 0x21;  // an off channel's pan goes nowhere
  f.patterns = {load_test::PackS3mPattern({{0, 1, 0x40, 1}, {0, 3, 0x41, 1}, {0, 5, 0x42, 1}})};
  ASSERT_EQ(Load(f.Build()), kLoaded);
  EXPECT_EQ(song.channelCount, 3);
  EXPECT_EQ(ChannelPanCode[0], 0);
  EXPECT_EQ(ChannelPanCode[1], 0x2C);
  EXPECT_EQ(ChannelPanCode[2], 0);
  // The note on S3M channel 1 vanishes with its channel, while those on 3 and 5 arrive under
  // player channels 1 and 2.
  EXPECT_EQ(RowOf(0, 0), (std::vector<Entry>{{1, 0x41, 0, kNoCommand, 0, kNoVolume},
                                            {2, 0x42, 0, kNoCommand, 0, kNoVolume}}));
  // Only channels 1 and 2 have entries here, yet 3 is expected: the value is not a count of the
  // channels that hold events.
  EXPECT_EQ(song.channelsUsed, 3);
}

// With bit 7 of the master volume clear, the left and right channel settings are ignored and all
// eight channels get code 1.
TEST_F(S3mTest, MonoSongsStartEveryChannelCentred) {
  S3mFile f;
  f.masterVolume = 0x30;
  ASSERT_EQ(Load(f.Build()), kLoaded);
  EXPECT_EQ(song.channelCount, 8);
  for (int n = 0; n < 8; ++n) EXPECT_EQ(ChannelPanCode[n], 1) << n;
}

// The builder's default file has eight channels, the first four on the left (code 0) and the last
// four on the right (code 2).
TEST_F(S3mTest, StereoSongsGetLeftAndRightCodes) {
  S3mFile f;
  ASSERT_EQ(Load(f.Build()), kLoaded);
  const uint8_t expected[8] = {0, 0, 0, 0, 2, 2, 2, 2};
  for (int n = 0; n < 8; ++n) EXPECT_EQ(ChannelPanCode[n], expected[n]) << n;
}

// A cell lists row, channel, note, instrument, volume, command and parameter. A note or volume of
// -1 and an instrument of 0 mean absent. The loader must turn these into entries with instruments
// counted from 0 and leave channels without a cell out of the row.
TEST_F(S3mTest, CellsBecomeSlots) {
  S3mFile f;
  f.patterns = {load_test::PackS3mPattern({
      {0, 0, 0x40, 1, 40},            // note, instrument 1 → 0, volume
      {0, 2, 0xFE, 0},                // key off, no instrument
      {1, 1, -1, 0, 0},               // volume 0 alone
      {2, 7, -1, 0, -1, 0, 0x33},     // command byte 0: none, its parameter kept
      {63, 3, 0xFF, 3, -1, 1, 0x05},  // last row: instrument only, A05
  })};
  ASSERT_EQ(Load(f.Build()), kLoaded);
  EXPECT_EQ(RowOf(0, 0), (std::vector<Entry>{{0, 0x40, 0, kNoCommand, 0, 40},
                                            {2, 0xFE, kNoInstrument, kNoCommand, 0, kNoVolume}}));
  EXPECT_EQ(RowOf(0, 1), (std::vector<Entry>{{1, kNoNote, kNoInstrument, kNoCommand, 0, 0}}));
  // The entry exists although its command is none, because the parameter byte is still carried
  // over.
  EXPECT_EQ(RowOf(0, 2), (std::vector<Entry>{{7, kNoNote, kNoInstrument, kNoCommand, 0x33, kNoVolume}}));
  // Note FFh means no note in the file, so only the instrument (3 becomes 2) and the command are
  // left.
  EXPECT_EQ(RowOf(0, 63), (std::vector<Entry>{{3, kNoNote, 2, kSetSpeed, 5, kNoVolume}}));
  // Cells sit on channels 0, 1, 2, 3 and 7. The expected 8 reaches past the highest of them
  // instead of counting five.
  EXPECT_EQ(song.channelsUsed, 8);
}

// One file command, given by its letter and parameter, and what the loader must make of it.
struct CommandCase {
  char letter;
  uint8_t param;
  uint8_t command;  // expected internal command
  uint8_t out;      // expected parameter
};

TEST_F(S3mTest, CommandConversions) {
  // Some rules to read from the table: C21 is decimal digits, so row 21. D34 has two plain nibbles
  // and the low one wins, giving 04h. D3F is a fine slide up by 3, DF2 a fine slide down by 2, and
  // DFF counts as up. E and F slides turn fine at Fxh and extra fine at Exh. S84 and Z05 repeat
  // the nibble, giving 44h and 55h. Letters without a player command keep their parameter.
  const CommandCase cases[] = {
      {'A', 0x06, kSetSpeed, 0x06},        {'B', 0x02, kPositionJump, 0x02},
      {'C', 0x21, kPatternBreak, 21},      {'C', 0x09, kPatternBreak, 9},
      {'D', 0x0F, kVolumeSlide, 0x0F},     {'D', 0x30, kVolumeSlide, 0x30},
      {'D', 0x34, kVolumeSlide, 0x04},     {'D', 0x3F, kFineVolumeUp, 0x03},
      {'D', 0xF2, kFineVolumeDown, 0x02},  {'D', 0xF0, kVolumeSlide, 0xF0},
      {'D', 0xFF, kFineVolumeUp, 0x0F},    {'E', 0x20, kPortaDown, 0x20},
      {'E', 0xDF, kPortaDown, 0xDF},       {'E', 0xE3, kExtraFinePortaDown, 0x03},
      {'E', 0xF2, kFinePortaDown, 0x02},   {'F', 0x10, kPortaUp, 0x10},
      {'F', 0xE1, kExtraFinePortaUp, 0x01}, {'F', 0xFA, kFinePortaUp, 0x0A},
      {'G', 0x20, kTonePorta, 0x20},       {'H', 0x48, kVibrato, 0x48},
      {'H', 0x40, kVibrato, 0x00},         {'I', 0x31, kTremor, 0x31},
      {'J', 0x37, kArpeggio, 0x37},        {'K', 0x02, kVibratoVolSlide, 0x02},
      {'L', 0x20, kTonePortaVolSlide, 0x20}, {'M', 0x20, kNoCommand, 0x20},
      {'N', 0x20, kNoCommand, 0x20},       {'O', 0x80, kSampleOffset, 0x80},
      {'P', 0x20, kNoCommand, 0x20},       {'Q', 0x13, kRetrigger, 0x13},
      {'R', 0x44, kTremolo, 0x44},         {'S', 0x01, kFilter, 0x01},
      {'S', 0x11, kGlissando, 0x01},       {'S', 0x25, kSetFinetune, 0x05},
      {'S', 0x32, kVibratoWaveform, 0x02}, {'S', 0x43, kTremoloWaveform, 0x03},
      {'S', 0x57, kNoCommand, 0x07},       {'S', 0x84, kSetPan, 0x44},
      {'S', 0xA1, kNoCommand, 0x01},       {'S', 0xB3, kPatternLoop, 0x83},
      {'S', 0xB0, kPatternLoop, 0x80},     {'S', 0xC4, kNoteCut, 0x04},
      {'S', 0xD2, kNoteDelay, 0x02},       {'S', 0xE3, kPatternDelay, 0x03},
      {'S', 0xF1, kNoAction, 0x01},        {'T', 0x96, kSetTempo, 0x96},
      {'U', 0x24, kFineVibrato, 0x24},     {'V', 0x30, kSetGlobalVolume, 0x30},
      {'W', 0x20, kNoCommand, 0x20},       {'X', 0x00, kSetPan, 0x00},
      {'X', 0x40, kSetPan, 0x7F},          {'X', 0x80, kSetPan, 0xFF},
      {'X', 0xA4, kSetPan, 0x7F},          {'X', 0x90, kNoCommand, 0x90},
      {'Y', 0x20, kNoCommand, 0x20},       {'Z', 0x0F, kSetPan, 0xFF},
      {'Z', 0x10, kSetPan, 0x10},          {'Z', 0x05, kSetPan, 0x55},
  };
  std::vector<S3mCell> cells;
  for (size_t i = 0; i < std::size(cases); ++i) {
    // One case a row; each brings a parameter of its own (X00 uses none), so
    // the remembered parameter is always the case's own.
    cells.push_back({int(i), 0, -1, 0, -1, cases[i].letter - 'A' + 1, cases[i].param});
  }
  // The row number is the index of the case, so the table must fit the 64 rows of one pattern.
  ASSERT_LE(cells.size(), 64u);
  S3mFile f;
  f.patterns = {load_test::PackS3mPattern(cells)};
  ASSERT_EQ(Load(f.Build()), kLoaded);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const CommandCase& c = cases[i];
    const auto row = RowOf(0, int(i));
    // Row 0 of the vector is read next, so an entry must exist even for the cases that convert to
    // no command.
    ASSERT_EQ(row.size(), 1u) << c.letter << std::hex << int(c.param);
    EXPECT_EQ(row[0].command, c.command) << c.letter << std::hex << int(c.param);
    EXPECT_EQ(row[0].param, c.out) << c.letter << std::hex << int(c.param);
  }
}

// Rows on one channel, in file order, and what the remembered parameter
// makes of them.
TEST_F(S3mTest, ParameterMemoryDecidesSlidesAcrossRowsAndPatterns) {
  struct Sequence {
    std::vector<std::pair<char, uint8_t>> commands;
    std::vector<std::pair<uint8_t, uint8_t>> expected;
  };
  // A zero parameter recalls the last one used on the channel. For the D, E and F slides it only
  // picks the kind of slide: after DF1, D00 becomes a fine slide down but keeps parameter 0. For S
  // the recalled value is used whole, so S00 after SC4 is again a note cut at 4.
  const Sequence sequences[] = {
      {{{'D', 0x0F}, {'D', 0x00}}, {{kVolumeSlide, 0x0F}, {kVolumeSlide, 0x00}}},
      {{{'D', 0xF1}, {'D', 0x00}}, {{kFineVolumeDown, 0x01}, {kFineVolumeDown, 0x00}}},
      {{{'D', 0x2F}, {'D', 0x00}}, {{kFineVolumeUp, 0x02}, {kFineVolumeUp, 0x00}}},
      {{{'E', 0xF2}, {'E', 0x00}}, {{kFinePortaDown, 0x02}, {kFinePortaDown, 0x00}}},
      {{{'F', 0xE4}, {'F', 0x00}}, {{kExtraFinePortaUp, 0x04}, {kExtraFinePortaUp, 0x00}}},
      // Memory is shared by every command of the channel.
      {{{'S', 0xC4}, {'S', 0x00}}, {{kNoteCut, 0x04}, {kNoteCut, 0x04}}},
      {{{'E', 0xF2}, {'F', 0x00}}, {{kFinePortaDown, 0x02}, {kFinePortaUp, 0x00}}},
      {{{'J', 0xF1}, {'D', 0x00}}, {{kArpeggio, 0xF1}, {kFineVolumeDown, 0x00}}},
  };
  for (const Sequence& s : sequences) {
    S3mFile f;
    // Drop the builder's default pattern so the two pushed below are patterns 0 and 1.
    f.patterns.clear();
    // The first command ends one pattern, the second opens the next.
    f.patterns.push_back(load_test::PackS3mPattern({{63, 2, -1, 0, -1, s.commands[0].first - 'A' + 1, s.commands[0].second}}));
    // Same channel, first row of the next pattern: the memory has to survive the change of pattern
    // during conversion.
    f.patterns.push_back(load_test::PackS3mPattern({{0, 2, -1, 0, -1, s.commands[1].first - 'A' + 1, s.commands[1].second}}));
    ASSERT_EQ(Load(f.Build()), kLoaded);
    const auto first = RowOf(0, 63);
    const auto second = RowOf(1, 0);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(std::make_pair(first[0].command, first[0].param), s.expected[0]);
    EXPECT_EQ(std::make_pair(second[0].command, second[0].param), s.expected[1]);
  }
}

// Four instruments cover the record shapes: no sample, a looped sample, an unlooped one with a
// stray loop end, and one without data whose speed is zero.
TEST_F(S3mTest, InstrumentRecords) {
  S3mFile f;
  S3mInstrument adlib;
  adlib.type = 2;
  adlib.name = "an AdLib instrument";
  S3mInstrument sampled;
  sampled.name = "0123456789012345678901234567";
  sampled.data = Bytes(300, 0x80);
  sampled.loopStart = 100;
  sampled.loopEnd = 200;
  sampled.flags = 1;
  sampled.volume = 50;
  sampled.c4Speed = 8000;
  S3mInstrument quick;
  quick.data = Bytes(20, 0x90);
  quick.loopEnd = 400;  // a loop end past the sample without the loop flag
  quick.c4Speed = 16726;
  S3mInstrument zero;
  zero.c4Speed = 0;
  f.instruments = {adlib, sampled, quick, zero};
  ASSERT_EQ(Load(f.Build()), kLoaded);
  EXPECT_EQ(song.instrumentCount, 4);
  // An instrument without a sample takes 31 bytes and one with a sample takes 82, so the total is
  // 31 + 246 = 277.
  EXPECT_EQ(song.instrumentBytes, 31u + 3 * 82u);
  Instrument* a = song.instruments[0];
  EXPECT_STREQ(a->name, "an AdLib instrument");
  EXPECT_EQ(a->sampleCount, 0);
  // The records lie back to back in one block, so each starts where the one before ends, and the
  // short AdLib record shifts all that follow.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(song.instruments[1]), reinterpret_cast<uint8_t*>(a) + 31);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(song.instruments[2]), reinterpret_cast<uint8_t*>(a) + 31 + 82);

  Instrument* b = song.instruments[1];
  EXPECT_STREQ(b->name, "0123456789012345678901234567");
  EXPECT_EQ(b->hasEnvelopes, 0);
  ASSERT_EQ(b->sampleCount, 1);
  const Sample& s = *SampleOf(b, 0);
  // The S3M name goes to the instrument, which leaves the sample's own name empty.
  EXPECT_EQ(s.name[0], 0);
  EXPECT_EQ(Unpacked(s.length), 300u);
  EXPECT_EQ(Unpacked(s.loopStart), 100u);
  // A looped sample plays up to its loop end, 200, and not to its full length of 300.
  EXPECT_EQ(Unpacked(s.playEnd), 200u);
  EXPECT_EQ(s.loopKind, 1);
  EXPECT_EQ(s.defaultVolume, 50);
  EXPECT_EQ(Unpacked(s.c4Speed), 8000);
  // The factor is 8363 * 4096 / c4Speed, rounded down: 34254848 / 8000 = 4281 = 10B9h.
  EXPECT_EQ(Unpacked(s.pitchFactor), 0x10B9u);
  EXPECT_EQ(s.defaultPan, 0x80);
  EXPECT_EQ(s.sampleBits, 0);
  EXPECT_EQ(s.muted, 0);
  EXPECT_EQ(s.relativeNote, 0);

  const Sample& q = *SampleOf(song.instruments[2], 0);
  // Without the loop flag the loop end of 400 is ignored and the sample plays its 20 bytes.
  EXPECT_EQ(Unpacked(q.playEnd), 20u);
  EXPECT_EQ(q.loopKind, 0);
  // 16726 is twice 8363, so the factor is half of 4096.
  EXPECT_EQ(Unpacked(q.pitchFactor), 0x800u);
  // A speed of zero must not reach the division; the expected factor is the undivided product, as
  // for a speed of 1.
  EXPECT_EQ(Unpacked(SampleOf(song.instruments[3], 0)->pitchFactor), 8363u * 4096u);
  EXPECT_EQ(Unpacked(SampleOf(song.instruments[3], 0)->playEnd), 0u);
}

// Samples follow one another from card address 0, one guard byte apart
// (bytes) or at multiples of 32 (DMA), and arrive signed.
TEST_F(S3mTest, SamplesGoToTheCardSigned) {
  for (uint8_t dma : {0, 1}) {
    SetGusDma(dma ? 1 : 0);
    // Both rounds expect the first sample at card address 0, so the upload state is reset before
    // each load.
    ResetUpload();
    S3mFile f;
    S3mInstrument first;
    first.data.resize(100);
    // Unsigned 80h + i becomes signed i, so the card bytes can be checked against their own index.
    for (int i = 0; i < 100; ++i) first.data[i] = uint8_t(0x80 + i);
    S3mInstrument second;
    second.data = {0x00, 0x80, 0xFF, 0x7F, 0x01};
    S3mInstrument empty;
    empty.type = 0;
    // The empty instrument in the middle must take no card memory, which the address of the second
    // sample shows.
    f.instruments = {first, empty, second};
    ASSERT_EQ(Load(f.Build(), dma), kLoaded);
    const Sample& a = *SampleOf(song.instruments[0], 0);
    const Sample& b = *SampleOf(song.instruments[2], 0);
    EXPECT_EQ(Unpacked(a.cardAddress), 0u);
    // 100 bytes and a guard byte end at 101. For DMA that is rounded up to the next multiple of
    // 32, which is 128.
    EXPECT_EQ(Unpacked(b.cardAddress), dma ? 128u : 101u);
    const Bytes card = load_test::CardBytes(0, 100);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(card[i], i) << i;
    // Five bytes with their top bit flipped, then the guard byte, which repeats the last one, 81h.
    EXPECT_EQ(load_test::CardBytes(b.cardAddress, 6), (Bytes{0x80, 0x00, 0x7F, 0xFF, 0x81, 0x81}));
    EXPECT_EQ(song.moduleSize, f.end);
  }
}

// The byte after the played part depends on the sample: a loop repeats the byte at its loop start,
// a one-shot repeats its last byte.
TEST_F(S3mTest, GuardBytes) {
  S3mFile f;
  S3mInstrument looped;
  for (int i = 0; i < 60; ++i) looped.data.push_back(uint8_t(0x80 + 2 * i));
  looped.loopStart = 10;
  looped.loopEnd = 50;
  looped.flags = 1;
  S3mInstrument oneShot;
  oneShot.data = {0x90, 0xA0, 0xB0};
  S3mInstrument longLoop;  // a loop end past the sample: the whole sample plays
  longLoop.data = {0x10, 0x20, 0x30, 0x40};
  longLoop.loopStart = 1;
  longLoop.loopEnd = 9;
  longLoop.flags = 1;
  f.instruments = {looped, oneShot, longLoop};
  ASSERT_EQ(Load(f.Build()), kLoaded);
  const Sample& a = *SampleOf(song.instruments[0], 0);
  EXPECT_EQ(Unpacked(a.playEnd), 50u);
  // Byte 50 of the file data would read 100 once signed. The guard replaces it with the byte at
  // loop start 10, which is 20.
  EXPECT_EQ(load_test::CardBytes(a.cardAddress + 50, 1)[0], load_test::CardBytes(a.cardAddress + 10, 1)[0]);
  EXPECT_EQ(load_test::CardBytes(a.cardAddress + 10, 1)[0], 20);
  const Sample& b = *SampleOf(song.instruments[1], 0);
  EXPECT_EQ(load_test::CardBytes(b.cardAddress, 4), (Bytes{0x10, 0x20, 0x30, 0x30}));
  const Sample& c = *SampleOf(song.instruments[2], 0);
  EXPECT_EQ(Unpacked(c.playEnd), 4u);
  // The loop end of 9 is cut to the length of 4, so the guard sits at offset 4 and copies the byte
  // at loop start 1, A0h.
  EXPECT_EQ(load_test::CardBytes(c.cardAddress, 5), (Bytes{0x90, 0xA0, 0xB0, 0xC0, 0xA0}));
}

// 16-bit data keeps its high bytes, stored as 8-bit.
TEST_F(S3mTest, SixteenBitSamplesKeepTheirHighBytes) {
  S3mFile f;
  S3mInstrument wide;
  wide.flags = 4;
  // 40000 samples make 80000 bytes, more than 64 KB, so the conversion must also work for data
  // larger than one segment. The low bytes follow a different pattern, so one that slipped through
  // would show.
  for (int i = 0; i < 40000; ++i) {
    wide.data.push_back(uint8_t(i * 7));
    wide.data.push_back(uint8_t(0x80 + i % 50));
  }
  wide.loopStart = 5;
  wide.loopEnd = 39990;
  wide.flags |= 1;
  S3mInstrument after;
  after.data = {0x81};
  f.instruments = {wide, after};
  ASSERT_EQ(Load(f.Build()), kLoaded);
  const Sample& s = *SampleOf(song.instruments[0], 0);
  EXPECT_EQ(s.sampleBits, 2);
  // Length and loop points count samples, not bytes, so they need no halving.
  EXPECT_EQ(Unpacked(s.length), 40000u);
  EXPECT_EQ(Unpacked(s.playEnd), 39990u);
  const Bytes card = load_test::CardBytes(0, 39990);
  for (int i = 0; i < 39990; ++i) ASSERT_EQ(card[i], i % 50) << i;
  // Only the 39990 played samples and one guard byte take card memory; the ten samples after the
  // loop end are not given room.
  EXPECT_EQ(Unpacked(SampleOf(song.instruments[1], 0)->cardAddress), 39991u);
  EXPECT_EQ(load_test::CardBytes(39991, 1)[0], 1);
  // The module size still covers all the data in the file, including the tail that was not
  // uploaded.
  EXPECT_EQ(song.moduleSize, f.end);
}

// A pattern whose packed data ends before its 64th row end: the rows it does
// not hold are empty, and nothing past its length is decoded.
TEST_F(S3mTest, ShortPatternDataLeavesTheMissingRowsEmpty) {
  Bytes body = load_test::PackS3mPattern({{0, 0, 0x40, 1}, {1, 1, 0x41, 1}});
  // Row 0 takes four bytes with its end marker and the cell of row 1 three. The eighth byte, once
  // the end of row 1, is overwritten below.
  body.resize(4 + 1 + 3);  // row 0 and the flag, note and instrument of row 1
  // The flag promises a note and an instrument on channel 1, but the data stops right after it, so
  // no entry may come of it.
  body.back() = 0x20 | 1;  // …then a cell whose data lies past the end
  S3mFile f;
  f.patterns = {body, load_test::PackS3mPattern({{5, 2, 0x42, 1}})};
  ASSERT_EQ(Load(f.Build()), kLoaded);
  EXPECT_EQ(RowOf(0, 0), (std::vector<Entry>{{0, 0x40, 0, kNoCommand, 0, kNoVolume}}));
  EXPECT_EQ(RowOf(0, 1), (std::vector<Entry>{{1, 0x41, 0, kNoCommand, 0, kNoVolume}}));
  // RowOf can only reach these rows if the loader wrote an end marker for each of them.
  for (int r = 2; r < 64; ++r) EXPECT_TRUE(RowOf(0, r).empty()) << r;
  // The next pattern must be read from its own position, unaffected by where decoding of the short
  // one stopped.
  EXPECT_EQ(RowOf(1, 5), (std::vector<Entry>{{2, 0x42, 0, kNoCommand, 0, kNoVolume}}));
}

TEST_F(S3mTest, PatternPointerZeroIsAnEmptyPattern) {
  S3mFile f;
  f.patterns = {load_test::PackS3mPattern({{0, 0, 0x40, 1}}), load_test::PackS3mPattern({{0, 0, 0x40, 1}})};
  Bytes file = f.Build();
  // The pattern pointers follow the 60h-byte header, the order list and one two-byte pointer per
  // instrument.
  const size_t pointers = 0x60 + f.orders.size() + 2 * f.instruments.size();
  load_test::PutWord(file, pointers, 0);
  ASSERT_EQ(Load(file), kLoaded);
  EXPECT_EQ(song.patterns[0], nullptr);
  EXPECT_NE(song.patterns[1], nullptr);
  // Only pattern 1 takes space: 64 row ends plus three bytes for the flag, note and instrument of
  // its one cell.
  EXPECT_EQ(song.patternBytes, 67u);
}

TEST_F(S3mTest, EveryLoadStartsFromAFreshPatternTable) {
  S3mFile big;
  big.patterns.assign(3, load_test::PackS3mPattern({}));
  ASSERT_EQ(Load(big.Build()), kLoaded);
  ASSERT_NE(song.patterns[2], nullptr);
  // The first song's blocks go back before the next load, so a table entry left over from it would
  // point at memory no longer owned.
  ReturnSongBlocks();
  S3mFile small;
  ASSERT_EQ(Load(small.Build()), kLoaded);
  EXPECT_NE(song.patterns[0], nullptr);
  EXPECT_EQ(song.patterns[1], nullptr);
  EXPECT_EQ(song.patterns[2], nullptr);
  EXPECT_EQ(song.patternLastRow[2], 63);
}

// A module inside a larger file: every position is counted from its start.
TEST_F(S3mTest, ModuleAtAStartOffset) {
  S3mFile f;
  S3mInstrument ins;
  ins.data = Bytes(77, 0x85);
  f.instruments = {ins};
  // 1000 is not a multiple of 16, so the module's 16-byte-unit pointers only work when they are
  // added to its start. The EEh filler makes a read from the wrong place visible.
  Bytes file(1000, 0xEE);
  const Bytes module = f.Build();
  file.insert(file.end(), module.begin(), module.end());
  file.resize(file.size() + 500, 0xEE);
  const std::string path = Write("wrapped", file);
  ASSERT_EQ(LoadModule(path.c_str(), 1000, 0), kLoaded);
  // The size runs from the module's own start and leaves out the filler on both sides.
  EXPECT_EQ(song.moduleSize, f.end);
  EXPECT_EQ(load_test::CardBytes(0, 2), (Bytes{0x05, 0x05}));
}

// Samples that would pass the card's 1 MB are left off it, silent; the
// song still loads, the samples before stay intact, and a later one that
// fits in what is left still goes up. The file passes 1 MB too: the data
// pointers' high byte counts.
TEST_F(S3mTest, SamplesPastTheCardsEndAreLeftOut) {
  S3mFile f;
  for (int i = 0; i < 15; ++i) {
    S3mInstrument ins;
    // 65535 bytes and a guard fill exactly 64 KB, so these fifteen samples leave 65536 bytes of
    // the card's 1 MB.
    ins.data = Bytes(65535, uint8_t(0x80 + i));
    f.instruments.push_back(ins);
  }
  // 60000 bytes and a guard leave 5535. The 10000-byte sample no longer fits, but the 100-byte one
  // does.
  for (auto [size, value] : {std::pair{60000, 0xA0}, {10000, 0xB0}, {100, 0xC0}}) {
    S3mInstrument ins;
    ins.data = Bytes(size_t(size), uint8_t(value));
    f.instruments.push_back(ins);
  }
  ASSERT_EQ(Load(f.Build()), kLoaded);
  for (int i = 0; i < 15; ++i) {
    const Sample& s = *SampleOf(song.instruments[i], 0);
    EXPECT_EQ(Unpacked(s.cardAddress), uint32_t(i) * 65536) << i;
    EXPECT_EQ(s.muted, 0) << i;
  }
  const Sample& fits = *SampleOf(song.instruments[15], 0);
  const Sample& out = *SampleOf(song.instruments[16], 0);
  const Sample& last = *SampleOf(song.instruments[17], 0);
  EXPECT_EQ(Unpacked(fits.cardAddress), 15u * 65536u);
  EXPECT_EQ(fits.muted, 0);
  EXPECT_EQ(out.muted, 1);
  EXPECT_EQ(last.muted, 0);
  // The sample that was left out uses up no room, so the last one follows directly after the 60000
  // bytes and their guard.
  EXPECT_EQ(Unpacked(last.cardAddress), 15u * 65536u + 60001u);
  // Card address 0 still holds the first sample, so nothing wrapped round from the end of memory.
  EXPECT_EQ(load_test::CardBytes(0, 2), (Bytes{0x00, 0x00}));
  EXPECT_EQ(load_test::CardBytes(14 * 65536, 1)[0], 0x0E);
  // The last byte of the 60000, its guard, and the first byte of the final sample, next to each
  // other.
  EXPECT_EQ(load_test::CardBytes(15 * 65536 + 59999, 3), (Bytes{0x20, 0x20, 0x40}));
  EXPECT_EQ(load_test::CardBytes(last.cardAddress + 99, 2), (Bytes{0x40, 0x40}));
}

TEST_F(S3mTest, WithoutSamplesKeepsTheFileOffsets) {
  S3mFile f;
  S3mInstrument ins;
  ins.data = Bytes(50, 0x99);
  f.instruments = {ins};
  const Bytes file = f.Build();
  const std::string path = Write("module", file);
  ASSERT_EQ(LoadModuleWithoutSamples(path.c_str(), 0, 0), kLoaded);
  // With no upload, the address field holds the position of the sample's data in the file instead.
  EXPECT_EQ(Unpacked(SampleOf(song.instruments[0], 0)->cardAddress), f.sampleOffsets[0]);
  EXPECT_EQ(skipSamples, 1);
}

// Counts the song tables cannot hold, and an order list with nothing to
// play, are refused before anything is allocated.
TEST_F(S3mTest, RefusesCountsOutsideTheTables) {
  // Taken before the first case; each refused load must leave the amount of free memory as it was.
  const uint32_t freeBefore = dos::TotalFree();
  struct Case {
    const char* what;
    int orders, instruments, patterns;
    Bytes orderList;
  };
  // -1 keeps the count the builder would write by itself. The other numbers lie just outside what
  // is accepted, and the last case has valid counts but an order list that is empty once its
  // markers are gone.
  const Case cases[] = {
      {"129 instruments", -1, 129, -1, {0}},
      {"257 patterns", -1, -1, 257, {0}},
      {"no orders", 0, -1, -1, {0}},
      {"257 orders", 257, -1, -1, {0}},
      {"only markers", -1, -1, -1, {0xFE, 0xFF}},
  };
  for (const Case& c : cases) {
    S3mFile f;
    f.orders = c.orderList;
    f.orderCountField = c.orders;
    f.instrumentCountField = c.instruments;
    f.patternCountField = c.patterns;
    Bytes file = f.Build();
    // Padding keeps the tables announced by the inflated counts inside the file, so the refusal
    // comes from the counts and not from a short read.
    file.resize(4000);
    EXPECT_EQ(Load(file), kUnknownFormat) << c.what;
    EXPECT_EQ(dos::TotalFree(), freeBefore) << c.what;
    EXPECT_EQ(song.moduleSize, 0u);
  }
}

// The show's own call: its embedded module, written to the file named FFh.
TEST_F(S3mTest, TheShowsModule) {
  const Bytes module(data::kSongS3m, data::kSongS3m + data::kSongS3mSize);
  ASSERT_GT(module.size(), 0x60u);
  const std::string path = Write("\xFF", module);
  ASSERT_EQ(LoadModule(path.c_str(), 0, 0), kLoaded);
  EXPECT_EQ(song.channelCount, 12);
  EXPECT_LE(song.channelsUsed, 12);
  EXPECT_EQ(song.initialSpeed, 3);
  EXPECT_EQ(song.initialTempo, 127);
  EXPECT_EQ(song.stereo, 1);
  EXPECT_GE(song.orderCount, 49);
  EXPECT_LE(song.instrumentCount, 8);
  // Every used channel has an explicit pan value, which becomes its code.
  const uint16_t orders = load_test::GetWord(module.data() + 0x20);
  // The pan table comes after the order list and both pointer tables, whose entries are two bytes
  // each.
  const size_t pans = 0x60 + orders + 2 * song.instrumentCount + 2 * song.patternCount;
  // Settings 00h–05h and 08h–0Dh on S3M channels 0–11: player channels 0–11.
  for (int n = 0; n < 12; ++n) {
    // Settings 6 and 7 are passed over: channel 5 has setting 5 and channel 6 has setting 8.
    EXPECT_EQ(module[0x40 + n], n < 6 ? n : n + 2) << n;
    EXPECT_EQ(ChannelPanCode[n], module[pans + size_t(n)]) << n;
    // Bit 5 marks an explicit pan and stays in the stored code.
    EXPECT_EQ(ChannelPanCode[n] & 0x20, 0x20) << n;
  }
  // moduleSize is where the last sample's data ends.
  uint32_t end = 0;
  for (uint16_t i = 0; i < song.instrumentCount; ++i) {
    // Instrument pointers count 16-byte units from the start of the module.
    const uint8_t* h = module.data() + load_test::GetWord(module.data() + 0x60 + orders + 2 * i) * 16;
    // The data pointer has 24 bits, with its high byte stored ahead of the low word, and also
    // counts units of 16 bytes.
    const uint32_t data = (uint32_t(h[0x0D]) << 16 | load_test::GetWord(h + 0x0E)) * 16;
    // Take the largest end, since sample data need not be stored in instrument order.
    end = std::max(end, data + load_test::GetWord(h + 0x10));
  }
  EXPECT_EQ(song.moduleSize, end);
}

// What the real files hold, from the corpus manifest.
TEST_F(S3mTest, CorpusFilesLoad) {
  struct Expect {
    uint16_t orders, patterns, instruments;
    uint8_t speed, tempo;
    uint16_t channels;
  };
  const std::map<std::string, Expect> files = {
      {"gl-117-data__dark.s3m", {16, 21, 5, 6, 125, 8}},
      {"gl-117-data__electro.s3m", {32, 25, 5, 2, 100, 16}},
      {"gweled__autonom.s3m", {38, 26, 32, 3, 125, 14}},
      {"madbomber-data__fdn-arab.s3m", {28, 26, 19, 4, 125, 16}},
      {"njam-data__ritam.s3m", {18, 10, 19, 6, 125, 16}},
      {"vectoroids__decision.s3m", {44, 28, 28, 5, 125, 8}},
  };
  for (const auto& [name, e] : files) {
    const std::string path = testing_support::CorpusPath("s3m/" + name);
    const uint32_t size = uint32_t(load_test::ReadHostFile(path).size());
    // Stops at a missing or empty file, and keeps the unsigned subtraction from size further down
    // from starting at zero.
    ASSERT_GT(size, 0u) << name;
    ASSERT_EQ(LoadModule(path.c_str(), 0, 0), kLoaded) << name;
    EXPECT_EQ(song.formatKind, 2) << name;
    EXPECT_EQ(song.patternCount, e.patterns) << name;
    EXPECT_EQ(song.instrumentCount, e.instruments) << name;
    EXPECT_EQ(song.initialSpeed, e.speed) << name;
    EXPECT_EQ(song.initialTempo, e.tempo) << name;
    EXPECT_EQ(song.channelCount, e.channels) << name;
    EXPECT_EQ(song.initialGlobalVolume, 64) << name;
    // The listed order count includes the end markers and skip entries.
    EXPECT_LE(song.orderCount, e.orders) << name;
    EXPECT_GT(song.orderCount, 0) << name;
    EXPECT_LE(song.channelsUsed, song.channelCount) << name;
    EXPECT_GT(song.channelsUsed, 0) << name;
    EXPECT_LE(song.moduleSize, size) << name;
    // The last sample's data ends less than 16 bytes before the end of the file, which leaves room
    // only for padding.
    EXPECT_GT(song.moduleSize, size - 16) << name;
    for (int p = 0; p < song.patternCount; ++p) ASSERT_NE(song.patterns[p], nullptr) << name << p;
    // Give the blocks back before the next file is loaded, so that the songs do not pile up in
    // memory.
    ReturnSongBlocks();
  }
}

}  // namespace
}  // namespace sound
