// The XM loader on small files built in the test and on the real files.
#include <gtest/gtest.h>

#include "support/packed.h"

#include <map>

#include "load_support.h"
#include "platform/machine.h"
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
using load_test::XmFile;
using load_test::XmInstrument;
using load_test::XmPattern;
using load_test::XmSample;

// Adds no members of its own: the tests lean on what LoadTest supplies, mostly by building an
// XmFile, passing its bytes to Load and then checking the fields of song.
class XmTest : public LoadTest {};

// The slot of a cell that says nothing: four fields hold their "none" value and the parameter is
// 0. Packed cells that carry bytes but no effect must also come out equal to this.
constexpr Slot kEmpty = {kNoNote, kNoInstrument, kNoCommand, 0, kNoVolume};

// Packed rows: per row the given cells for the first channels, the rest
// empty (80h).
Bytes Rows(const std::vector<std::vector<Bytes>>& rows, int channels = 8) {
  // The channel count has to be that of the file the pattern goes into, or the reader would take
  // cells for the wrong channel. Cells beyond it are dropped, and a Bytes() cell adds no byte at
  // all, not even 80h.
  Bytes out;
  for (const auto& row : rows) {
    for (int c = 0; c < channels; ++c) {
      if (c < int(row.size())) {
        out.insert(out.end(), row[c].begin(), row[c].end());
      } else {
        // Bit 7 marks a packed cell and bits 0 to 4 say which fields follow, so 80h alone is a
        // whole cell without fields.
        out.push_back(0x80);
      }
    }
  }
  return out;
}

TEST_F(XmTest, Header) {
  // Two rounds, so that linearFrequencies is seen to follow the flag and not a fixed default.
  for (uint16_t flags : {0, 1}) {
    XmFile f;
    f.name = "01234567890123456789";
    f.flags = flags;
    f.restart = 5;
    f.channels = 10;
    // The high bytes are set on purpose: 0103h must give speed 3 and 0184h tempo 84h, so a loader
    // that took the whole word or the wrong half would fail.
    f.tempo = 0x0103;  // the low byte counts
    f.bpm = 0x0184;
    // The highest order is 2, which makes patternsUsed 3; the repeated pattern 1 does not add to
    // it.
    f.orders = {1, 0, 1, 2};
    f.patterns = {XmPattern{64, {}}, XmPattern{64, {}}, XmPattern{64, {}}};
    const Bytes file = f.Build();
    ASSERT_LT(file.size(), 1084u);  // shorter than the probe: loads all the same
    ASSERT_EQ(Load(file), kLoaded);
    EXPECT_EQ(song.formatKind, 3);
    EXPECT_STREQ(song.songName, "01234567890123456789");
    EXPECT_EQ(song.linearFrequencies, flags);
    EXPECT_EQ(song.restartOrder, 5);
    EXPECT_EQ(song.channelCount, 10);
    EXPECT_EQ(song.initialSpeed, 3);
    EXPECT_EQ(song.initialTempo, 0x84);
    EXPECT_EQ(song.orderCount, 4);
    EXPECT_EQ(song.orders[3], 2);
    EXPECT_EQ(song.patternsUsed, 3);
    EXPECT_EQ(song.patternCount, 3);
    EXPECT_EQ(song.initialGlobalVolume, 64);
    EXPECT_EQ(song.portaKeepsSample, 1);
    EXPECT_EQ(song.offsetPastEndStops, 1);
    EXPECT_EQ(song.s3mTiming, 0);
    EXPECT_EQ(song.stereo, 1);
    // The pan codes repeat every four channels as 0, 2, 2, 0. They are checked for 32 channels
    // although the file has 10, so the table does not depend on the channel count.
    for (int ch = 0; ch < 32; ++ch) EXPECT_EQ(ChannelPanCode[ch], (ch % 4 == 1 || ch % 4 == 2) ? 2 : 0);
    // Gives the song's memory back before the next round loads again.
    ReturnSongBlocks();
  }
}

// Refusing a version must leave free memory and moduleSize as they were. The same file with
// nothing but the version changed to 0105h then loads, which shows that the version alone caused
// the refusal.
TEST_F(XmTest, OldVersionIsErrorFiveBeforeAnythingIsTaken) {
  const uint32_t freeBefore = dos::TotalFree();
  XmFile f;
  f.version = 0x0103;
  EXPECT_EQ(Load(f.Build()), kOldXmVersion);
  EXPECT_EQ(dos::TotalFree(), freeBefore);
  EXPECT_EQ(song.moduleSize, 0u);
  f.version = 0x0105;
  EXPECT_EQ(Load(f.Build()), kLoaded);
}

// One packed cell as it stands in the file, and the slot it must become.
struct CellCase {
  Bytes cell;
  Slot slot;
};

// With bit 7 set, bits 0 to 4 of the first byte announce note, instrument, volume, effect and
// parameter, in that order. With bit 7 clear, the first byte is itself the note and the other four
// fields follow. So 83h 31h 02h is note 31h with instrument 2, while 31h 01h 30h 0Ch 10h is a full
// cell.
TEST_F(XmTest, CellConversions) {
  // Notes become octave and semitone: 31h is 49, less 1 is 48, so 40h; 60h gives 7Bh, 61h is key
  // off. Instruments count from 0. A volume loses 10h, so 40h gives 30h and a present 0 wraps to
  // F0h, distinct from kNoVolume. Effect 0Ch moves into a free volume field, held to 40h, but
  // stays a command when a volume is there. Effect 0Dh reads its digits as decimal, 21h as 21.
  // Effect 0Fh sets speed below 20h and tempo from 20h. Unknown effects lose the command but keep
  // the parameter.
  const CellCase cases[] = {
      {{0x83, 0x31, 0x02}, {0x40, 1, kNoCommand, 0, kNoVolume}},
      {{0x90, 0x47}, {kNoNote, kNoInstrument, kArpeggio, 0x47, kNoVolume}},
      {{0x90, 0x00}, kEmpty},
      {{0x98, 0x0C, 0x20}, {kNoNote, kNoInstrument, kNoCommand, 0, 0x20}},
      {{0x98, 0x0C, 0x50}, {kNoNote, kNoInstrument, kNoCommand, 0, 0x40}},
      {{0x31, 0x01, 0x30, 0x0C, 0x10}, {0x40, 0, kSetVolume, 0x10, 0x20}},
      {{0x9C, 0x20, 0x0C, 0x50}, {kNoNote, kNoInstrument, kSetVolume, 0x40, 0x10}},
      {{0x01, 0x00, 0x00, 0x00, 0x00}, {0x00, kNoInstrument, kNoCommand, 0, 0xF0}},
      {{0x00, 0x00, 0x00, 0x00, 0x00}, {kNoNote, kNoInstrument, kNoCommand, 0, 0xF0}},
      {{0x00, 0x00, 0x00, 0x00, 0x37}, {kNoNote, kNoInstrument, kArpeggio, 0x37, 0xF0}},
      {{0x81, 0x60}, {0x7B, kNoInstrument, kNoCommand, 0, kNoVolume}},
      {{0x81, 0x61}, {kKeyOff, kNoInstrument, kNoCommand, 0, kNoVolume}},
      {{0x83, 0x62, 0x05}, {kNoNote, 4, kNoCommand, 0, kNoVolume}},
      {{0x84, 0x40}, {kNoNote, kNoInstrument, kNoCommand, 0, 0x30}},
      {{0x84, 0x65}, {kNoNote, kNoInstrument, kNoCommand, 0, 0x55}},
      {{0x84, 0x00}, {kNoNote, kNoInstrument, kNoCommand, 0, 0xF0}},
      {{0x9B, 0x31, 0x01, 0x14, 0x05}, {kKeyOff, 0, kNoCommand, 0, kNoVolume}},
      {{0x88, 0x01}, {kNoNote, kNoInstrument, kPortaUp, 0, kNoVolume}},
      {{0x88, 0x00}, kEmpty},
      {{0x98, 0x00, 0x00}, kEmpty},
      {{0x98, 0x08, 0xC0}, {kNoNote, kNoInstrument, kSetPan, 0xC0, kNoVolume}},
      {{0x98, 0x0A, 0x0F}, {kNoNote, kNoInstrument, kVolumeSlide, 0x0F, kNoVolume}},
      {{0x98, 0x0D, 0x21}, {kNoNote, kNoInstrument, kPatternBreak, 21, kNoVolume}},
      {{0x98, 0x0E, 0x8A}, {kNoNote, kNoInstrument, kPanSlide, 0x0A, kNoVolume}},
      {{0x98, 0x0E, 0xD3}, {kNoNote, kNoInstrument, kNoteDelay, 0x03, kNoVolume}},
      {{0x98, 0x0E, 0x62}, {kNoNote, kNoInstrument, kPatternLoop, 0x02, kNoVolume}},
      {{0x98, 0x0F, 0x1F}, {kNoNote, kNoInstrument, kSetSpeed, 0x1F, kNoVolume}},
      {{0x98, 0x0F, 0x20}, {kNoNote, kNoInstrument, kSetTempo, 0x20, kNoVolume}},
      {{0x98, 0x10, 0x30}, {kNoNote, kNoInstrument, kSetGlobalVolume, 0x30, kNoVolume}},
      {{0x98, 0x11, 0x0F}, {kNoNote, kNoInstrument, kGlobalVolumeSlide, 0x0F, kNoVolume}},
      {{0x98, 0x15, 0x08}, {kNoNote, kNoInstrument, kSetEnvelopePosition, 0x08, kNoVolume}},
      {{0x98, 0x19, 0xF0}, {kNoNote, kNoInstrument, kPanSlide, 0xF0, kNoVolume}},
      {{0x98, 0x1B, 0x31}, {kNoNote, kNoInstrument, kRetrigger, 0x31, kNoVolume}},
      {{0x98, 0x1D, 0x21}, {kNoNote, kNoInstrument, kTremor, 0x21, kNoVolume}},
      {{0x98, 0x21, 0x15}, {kNoNote, kNoInstrument, kExtraFinePortaUp, 0x05, kNoVolume}},
      {{0x98, 0x21, 0x25}, {kNoNote, kNoInstrument, kExtraFinePortaDown, 0x05, kNoVolume}},
      {{0x98, 0x21, 0x55}, {kNoNote, kNoInstrument, kNoCommand, 0x55, kNoVolume}},
      {{0x98, 0x16, 0x20}, {kNoNote, kNoInstrument, kNoCommand, 0x20, kNoVolume}},
      {{0x98, 0x24, 0x01}, {kNoNote, kNoInstrument, kNoCommand, 0x01, kNoVolume}},
      {{0x82, 0x00}, kEmpty},
  };
  // The same cells are loaded with fSpeedOnly off and on. The flag is set before Load because the
  // cells are converted while loading.
  for (uint8_t speedOnly : {0, 1}) {
    ResetSong();
    fSpeedOnly = speedOnly;
    std::vector<std::vector<Bytes>> rows;
    // Case k goes to row k, channel 1, behind an empty cell. A case that reads too many or too few
    // bytes shifts the cells after it, so when several cases fail, look at the first.
    for (const CellCase& c : cases) rows.push_back({Bytes{0x80}, c.cell});
    XmFile f;
    f.patterns = {XmPattern{uint16_t(rows.size()), Rows(rows)}};
    ASSERT_EQ(Load(f.Build()), kLoaded);
    for (size_t k = 0; k < std::size(cases); ++k) {
      Slot expected = cases[k].slot;
      // With the flag on, 0Fh with 20h stays a speed of 20h instead of a tempo; the parameter is
      // the same either way.
      if (speedOnly && expected.command == kSetTempo) expected.command = kSetSpeed;
      EXPECT_EQ(SlotAt(0, int(k), 1), expected) << "case " << k << " speed only " << int(speedOnly);
    }
    ReturnSongBlocks();
  }
}

// The orders play patterns 0 to 3, so patterns 4 and 5 test what happens to those in the file that
// no order reaches.
TEST_F(XmTest, PatternsOfAnyLength) {
  XmFile f;
  f.orders = {0, 1, 2, 3};
  // The one filled cell stands in the last of 128 rows, so it is found only if the 127 empty rows
  // before it are counted rightly.
  std::vector<std::vector<Bytes>> long_(128);
  long_[127] = {Bytes{0x83, 0x31, 0x01}};
  std::vector<std::vector<Bytes>> unused(1);
  unused[0] = {Bytes(), Bytes(), Bytes(), Bytes(), Bytes(), Bytes(), Bytes(), Bytes{0x81, 0x31}};
  // Cells for 3 rows only, of a 64-row pattern; then a cell cut by the end.
  Bytes shortData = Rows({{Bytes{0x81, 0x31}}, {}, {Bytes{0x81, 0x32}}});
  // 83h promises a note and an instrument, but the data end after the note 33h. The partial cell
  // is dropped whole, so row 3 stays empty like the rows after it.
  shortData.push_back(0x83);
  shortData.push_back(0x33);
  f.patterns = {XmPattern{128, Rows(long_)}, XmPattern{64, {}}, XmPattern{64, shortData},
                XmPattern{1, Rows({{Bytes{0x81, 0x34}}})}, XmPattern{1, Rows(unused)},
                XmPattern{0, Rows({{}})}};
  ASSERT_EQ(Load(f.Build()), kLoaded);
  EXPECT_EQ(song.patternLastRow[0], 127);
  EXPECT_EQ(SlotAt(0, 127, 0), (Slot{0x40, 0, kNoCommand, 0, kNoVolume}));
  // A pattern without packed data gets no block, yet its row count is kept: 64 rows give a last
  // row of 63.
  EXPECT_EQ(song.patterns[1], nullptr);
  EXPECT_EQ(song.patternLastRow[1], 63);
  EXPECT_EQ(SlotAt(2, 0, 0).note, 0x40);
  EXPECT_EQ(SlotAt(2, 2, 0).note, 0x41);
  for (int r = 3; r < 64; ++r) EXPECT_EQ(SlotAt(2, r, 0), kEmpty) << r;
  EXPECT_EQ(song.patternLastRow[3], 0);
  EXPECT_EQ(SlotAt(3, 0, 0).note, 0x43);
  // Patterns past patternsUsed are read past, not converted.
  EXPECT_EQ(song.patterns[4], nullptr);
  EXPECT_EQ(song.patterns[5], nullptr);
  // 0 rows less 1 wraps to FFh in a byte. The count is accepted here because the pattern is not
  // played; RefusedFiles has it in a played one.
  EXPECT_EQ(song.patternLastRow[5], 0xFF);
  // The three converted patterns with data use channel 0 alone.
  EXPECT_EQ(song.channelsUsed, 1);
  // Each row takes one byte and each filled cell here three more: 128 + 3, 64 + 2 * 3 and 1 + 3,
  // in all 205. Patterns 1, 4 and 5 add nothing.
  EXPECT_EQ(song.patternBytes, (128u + 3u) + (64u + 6u) + (1u + 3u));
}

// Each case spoils one thing in an otherwise default file. The numbers tried are zero or one more
// than 32 channels, 256 orders, 256 rows and 16 samples.
TEST_F(XmTest, RefusedFiles) {
  const uint32_t freeBefore = dos::TotalFree();
  struct Case {
    const char* what;
    XmFile file;
  };
  std::vector<Case> cases;
  // Starts from a new XmFile each time, so that changes do not pile up from case to case.
  auto add = [&](const char* what, auto change) {
    XmFile f;
    change(f);
    cases.push_back({what, f});
  };
  add("0 channels", [](XmFile& f) { f.channels = 0; });
  add("33 channels", [](XmFile& f) { f.channels = 33; });
  add("song length 0", [](XmFile& f) { f.songLengthField = 0; });
  add("song length 257", [](XmFile& f) { f.songLengthField = 257; });
  add("0 rows in a played pattern", [](XmFile& f) { f.patterns[0].rows = 0; });
  add("257 rows", [](XmFile& f) { f.patterns[0].rows = 257; });
  // Instruments stand after the patterns in the file, so whatever was taken for the patterns by
  // then has to be given back too.
  add("17 samples", [](XmFile& f) {
    XmInstrument ins;
    ins.samples.assign(17, XmSample{});
    f.instruments = {ins};
  });
  for (const Case& c : cases) {
    EXPECT_EQ(Load(c.file.Build()), kUnknownFormat) << c.what;
    // Checked after each case against the amount measured at the start, so a block that stays
    // taken is reported with the case that took it.
    EXPECT_EQ(dos::TotalFree(), freeBefore) << c.what;
    EXPECT_EQ(song.moduleSize, 0u) << c.what;
  }
}

// An 8-bit sample given by its plain values; the file holds the differences between them. The
// other fields keep their defaults until a test sets them.
XmSample Values8(std::vector<int> values) {
  XmSample s;
  s.values = std::move(values);
  return s;
}

// An instrument without samples comes first, so the test also shows where the second record starts
// after a short one.
TEST_F(XmTest, InstrumentsAndSampleHeaders) {
  XmInstrument empty;
  empty.name = "nothing here";
  XmInstrument full;
  full.name = "0123456789012345678901";
  // The header from the keymap on: 96 keymap bytes, the envelopes' points,
  // the counts, sustain and loop points, types, vibrato and fadeout.
  full.header.assign(208, 0);
  // Neighbouring notes get different samples, since the loader packs two notes into a byte with
  // the first in the high half: notes 0 to 3 map to 0, 1, 2, 0 and give 10h, 02h.
  for (int n = 0; n < 96; ++n) full.header[n] = uint8_t(n % 3);
  for (int k = 0; k < 12; ++k) {
    load_test::PutWord(full.header, 96 + 4 * k, uint16_t(10 * k));
    load_test::PutWord(full.header, 96 + 4 * k + 2, uint16_t(0x100 + k));  // the low byte counts
    load_test::PutWord(full.header, 144 + 4 * k, uint16_t(20 * k));
    load_test::PutWord(full.header, 144 + 4 * k + 2, uint16_t(32 + k));
  }
  // In order: the point counts for volume and panning, sustain, loop start and loop end for each,
  // the two types, then vibrato type, sweep, depth and rate. Differing values within each group
  // let a swapped field show up.
  const uint8_t tail[] = {6, 14, 1, 2, 3, 4, 5, 6, 7, 5, 1, 2, 3, 4};
  std::copy(std::begin(tail), std::end(tail), full.header.begin() + 192);
  load_test::PutWord(full.header, 206, 0x0123);
  XmSample a = Values8({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  a.name = "sample a";
  a.volume = 40;
  a.finetune = -128;
  a.pan = 0x30;
  a.relativeNote = -13;
  // The loop ends at 2 + 4 = 6, so 6 of the 10 bytes are played while length stays 10.
  a.loopType = 1;
  a.loopStart = 2;
  a.loopLength = 4;
  XmSample b = Values8({1, 2, 3, 4});
  b.finetune = 127;
  b.relativeNote = 12;
  b.loopType = 2;
  b.loopStart = 1;
  b.loopLength = 0;  // no loop
  XmSample c = Values8({5, 6, 7, 8});
  c.relativeNote = -12;
  // Loop type 3 is taken as 2. The loop would end at 1 + 9 = 10, so playEnd is held to the length,
  // 4.
  c.loopType = 3;
  c.loopStart = 1;
  c.loopLength = 9;  // past the end: plays the whole sample
  full.samples = {a, b, c};
  XmFile f;
  f.instruments = {empty, full};
  ASSERT_EQ(Load(f.Build()), kLoaded);
  ASSERT_EQ(song.instrumentCount, 2);
  Instrument* e = song.instruments[0];
  EXPECT_STREQ(e->name, "nothing here");
  EXPECT_EQ(e->hasEnvelopes, 1);
  EXPECT_EQ(e->sampleCount, 0);
  EXPECT_EQ(EnvelopesOf(e), nullptr);
  Instrument* ins = song.instruments[1];
  // An instrument without samples has no envelopes behind it, so the next record follows after 31
  // bytes.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(ins), reinterpret_cast<uint8_t*>(e) + 31);
  // Two instrument records of 31 bytes, one envelope block of 136 and three sample records of 51
  // make 351.
  EXPECT_EQ(song.instrumentBytes, 31u + 31u + 136u + 3u * 51u);
  EXPECT_STREQ(ins->name, "0123456789012345678901");
  const InstrumentEnvelopes& env = *EnvelopesOf(ins);
  EXPECT_EQ(env.keymap[0], 0x10);  // notes 0 and 1: samples 0 and 1
  EXPECT_EQ(env.keymap[1], 0x02);  // notes 2 and 3: samples 2 and 0
  EXPECT_EQ(Unpacked(env.volEnvX[11]), 110);
  EXPECT_EQ(env.volEnvY[11], 11);
  EXPECT_EQ(Unpacked(env.panEnvX[3]), 60);
  EXPECT_EQ(env.panEnvY[3], 35);
  EXPECT_EQ(env.volEnvPoints, 6);
  EXPECT_EQ(env.panEnvPoints, 12);  // 14 held to the 12 the arrays have
  EXPECT_EQ(env.volEnvSustain, 1);
  EXPECT_EQ(env.volEnvLoopStart, 2);
  EXPECT_EQ(env.volEnvLoopEnd, 3);
  EXPECT_EQ(env.panEnvSustain, 4);
  EXPECT_EQ(env.panEnvLoopEnd, 6);
  EXPECT_EQ(env.volEnvType, 7);
  EXPECT_EQ(env.panEnvType, 5);
  EXPECT_EQ(env.autoVibType, 1);
  EXPECT_EQ(env.autoVibRate, 4);
  EXPECT_EQ(Unpacked(env.fadeoutRate), 0x0123);

  // What one sample record must hold after loading. A c4Speed of 0 means that the field is not
  // compared.
  struct Expect {
    uint8_t loopKind;
    uint32_t playEnd, length, loopStart;
    uint16_t c4Speed, pitchFactor;  // 34254848 / c4Speed
    uint8_t relativeNote;
  };
  // Finetune -128 is a full semitone down: 8363 Hz divided by the twelfth root of 2 is 7894. The
  // pitch factor drops its fraction, so 34254848 / 7894 = 4339.3 gives 4339, and finetune 0 gives
  // exactly 4096.
  const Expect expected[] = {
      {1, 6, 10, 2, 7894, 4339, 0xEB},
      {0, 4, 4, 1, 0, 3867, 0x10},  // finetune 127: 8856 Hz
      {2, 4, 4, 1, 8363, 4096, 0xF0}};
  for (int s = 0; s < 3; ++s) {
    const Sample& smp = *SampleOf(ins, unsigned(s));
    EXPECT_EQ(smp.loopKind, expected[s].loopKind) << s;
    EXPECT_EQ(Unpacked(smp.playEnd), expected[s].playEnd) << s;
    EXPECT_EQ(Unpacked(smp.length), expected[s].length) << s;
    EXPECT_EQ(Unpacked(smp.loopStart), expected[s].loopStart) << s;
    if (expected[s].c4Speed != 0) {
      EXPECT_EQ(Unpacked(smp.c4Speed), expected[s].c4Speed) << s;
    }
    EXPECT_EQ(Unpacked(smp.pitchFactor), expected[s].pitchFactor) << s;
    EXPECT_EQ(smp.relativeNote, expected[s].relativeNote) << s;
    EXPECT_EQ(smp.sampleBits, 0) << s;
    EXPECT_EQ(smp.muted, 0) << s;
  }
  const Sample& first = *SampleOf(ins, 0);
  EXPECT_STREQ(first.name, "sample a");
  EXPECT_EQ(first.defaultVolume, 40);
  EXPECT_EQ(first.defaultPan, 0x30);
  EXPECT_EQ(song.moduleSize, f.end);
}

// The high half holds the octave rounded down, the low half a semitone from 0 to 11. So -13 is
// octave -2 and semitone 11, EBh. At -128 the octave is -11, which wraps to 5 in four bits: 54h.
TEST_F(XmTest, RelativeNotesAsOctaveAndSemitone) {
  const std::pair<int8_t, uint8_t> cases[] = {{0, 0x00},    {1, 0x01},   {11, 0x0B},  {12, 0x10},
                                              {23, 0x1B},   {95, 0x7B},  {-1, 0xFB},  {-12, 0xF0},
                                              {-13, 0xEB},  {-24, 0xE0}, {-96, 0x80}, {-128, 0x54}};
  XmInstrument ins;
  for (const auto& [r, code] : cases) {
    XmSample s = Values8({1});
    s.relativeNote = r;
    ins.samples.push_back(s);
  }
  ins.samples.resize(12);
  XmFile f;
  f.instruments = {ins};
  ASSERT_EQ(Load(f.Build()), kLoaded);
  for (size_t k = 0; k < std::size(cases); ++k) {
    EXPECT_EQ(SampleOf(song.instruments[0], unsigned(k))->relativeNote, cases[k].second) << int(cases[k].first);
  }
}

// Deltas decode to values; what lies past the play end is not uploaded,
// and each placed sample is followed by its guard bytes.
TEST_F(XmTest, SampleDataOnTheCard) {
  XmSample deltas;
  // The last sum passes 255: 02h + FEh wraps to 00h in a byte.
  deltas.values = {0x01, 0x02, 0x00};  // deltas 01h, 01h, FEh
  XmSample looped = Values8({10, 20, 30, 40, 50, 60, 70, 80});
  looped.loopType = 1;
  looped.loopStart = 2;
  looped.loopLength = 3;  // plays 5 bytes
  XmSample wide;
  wide.sixteenBit = true;
  // The negative value shows the byte order and the sign on the card: -2 is stored as FEh FFh.
  wide.values = {0x1234, -2, 0x7FFF, 0};
  XmSample after = Values8({0x55});
  XmInstrument ins;
  ins.samples = {deltas, wide, after, looped};
  XmFile f;
  f.instruments = {ins};
  ASSERT_EQ(Load(f.Build()), kLoaded);
  Instrument* i = song.instruments[0];
  const Sample& a = *SampleOf(i, 0);
  const Sample& b = *SampleOf(i, 1);
  const Sample& c = *SampleOf(i, 2);
  const Sample& d = *SampleOf(i, 3);
  EXPECT_EQ(Unpacked(a.cardAddress), 0u);
  EXPECT_EQ(CardBytes(0, 4), (Bytes{0x01, 0x02, 0x00, 0x00}));
  // Three bytes and one guard byte fill 0 to 3. Samples start at even addresses, so one of a
  // single byte with its guard takes 2.
  EXPECT_EQ(Unpacked(b.cardAddress), 4u);
  EXPECT_EQ(b.sampleBits, 1);
  // Lengths count bytes, so four 16-bit values make 8. The guard is then a whole word, which puts
  // the next sample at 4 + 8 + 2 = 14.
  EXPECT_EQ(Unpacked(b.length), 8u);
  EXPECT_EQ(CardBytes(4, 10), (Bytes{0x34, 0x12, 0xFE, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(c.cardAddress, 14u);
  // Without a loop the guard repeats the last value.
  EXPECT_EQ(CardBytes(14, 2), (Bytes{0x55, 0x55}));
  EXPECT_EQ(Unpacked(d.cardAddress), 16u);
  EXPECT_EQ(Unpacked(d.playEnd), 5u);
  // With a loop the guard repeats the value at the loop start, here 30 at index 2. The zeros after
  // it show that 60 and 70 stayed off the card.
  EXPECT_EQ(CardBytes(16, 8), (Bytes{10, 20, 30, 40, 50, 30, 0, 0}));
  EXPECT_EQ(song.moduleSize, f.end);
}

// Sample data over 64 KB come in chunks; the delta sum runs on across them.
TEST_F(XmTest, LongSamplesDecodeAcrossChunks) {
  XmSample big;
  // k * 7 alone repeats every 256 bytes, so a 64 KB chunk put in the wrong place would look right.
  // The slow k / 1000 term makes the chunks differ.
  for (int k = 0; k < 150000; ++k) big.values.push_back((k * 7 + k / 1000) & 0xFF);
  XmInstrument ins;
  ins.samples = {big, Values8({0x42})};
  XmFile f;
  f.instruments = {ins};
  ASSERT_EQ(Load(f.Build()), kLoaded);
  const Bytes card = CardBytes(0, 150000);
  for (int k = 0; k < 150000; ++k) ASSERT_EQ(card[k], (k * 7 + k / 1000) & 0xFF) << k;
  // 150000 bytes and one guard byte end at 150001, and the next sample starts at the even address
  // after that.
  EXPECT_EQ(Unpacked(SampleOf(song.instruments[0], 1)->cardAddress), 150002u);
  EXPECT_EQ(CardBytes(150002, 1)[0], 0x42);
}

// A 16-bit sample that no 256 KB bank can hold is stored 8-bit: its high
// bytes, half the length.
TEST_F(XmTest, SixteenBitSamplesWithoutABankAreStored8Bit) {
  XmSample wide;
  wide.sixteenBit = true;
  // 20000h values of two bytes fill 256 KB exactly; the guard word is what makes the sample too
  // long for a bank.
  for (int k = 0; k < 0x20000; ++k) wide.values.push_back((k * 251) & 0xFFFF);  // 40000h bytes
  wide.loopType = 1;
  wide.loopStart = 0x100;
  wide.loopLength = 0x3FF00;  // to the end: 40000h bytes need 40002h
  XmInstrument ins;
  ins.samples = {wide, Values8({0x42})};
  XmFile f;
  f.instruments = {ins};
  ASSERT_EQ(Load(f.Build()), kLoaded);
  const Sample& s = *SampleOf(song.instruments[0], 0);
  // 2 marks 16-bit data stored as 8-bit, against 1 for data kept at 16 bits and 0 for plain 8-bit.
  EXPECT_EQ(s.sampleBits, 2);
  EXPECT_EQ(Unpacked(s.length), 0x20000u);
  EXPECT_EQ(Unpacked(s.playEnd), 0x20000u);
  // The positions are halved with the data: byte 100h of the file is byte 80h on the card.
  EXPECT_EQ(Unpacked(s.loopStart), 0x80u);
  const Bytes card = CardBytes(0, s.playEnd);
  for (uint32_t k = 0; k < s.playEnd; ++k) ASSERT_EQ(card[k], ((k * 251) & 0xFFFF) >> 8) << k;
  // The guard after the loop is made from the converted bytes, so it equals the high byte at the
  // new loop start.
  EXPECT_EQ(CardBytes(s.playEnd, 1)[0], card[0x80]);
  EXPECT_EQ(Unpacked(SampleOf(song.instruments[0], 1)->cardAddress), 0x20002u);
  // moduleSize goes by the bytes in the file, so storing half of them does not lower it.
  EXPECT_EQ(song.moduleSize, f.end);
}

// An odd byte at the end of 16-bit data is no sample: the length is whole
// words, and the next sample's data still comes from its own place.
TEST_F(XmTest, OddSixteenBitLengths) {
  XmSample wide;
  wide.sixteenBit = true;
  wide.values = {0x0102, 0x0304};
  // The sample now has 5 bytes in the file, of which 4 count.
  wide.extraByte = 0x99;
  wide.loopType = 1;
  wide.loopStart = 1;
  wide.loopLength = 3;
  XmInstrument ins;
  ins.samples = {wide, Values8({0x42})};
  XmFile f;
  f.instruments = {ins};
  ASSERT_EQ(Load(f.Build()), kLoaded);
  const Sample& s = *SampleOf(song.instruments[0], 0);
  EXPECT_EQ(Unpacked(s.length), 4u);
  // Loop start and loop length are each rounded down to whole words before they are added: 1
  // becomes 0 and 3 becomes 2, so playEnd is 2 and not 1 + 3 = 4.
  EXPECT_EQ(Unpacked(s.loopStart), 0u);
  EXPECT_EQ(Unpacked(s.playEnd), 2u);
  EXPECT_EQ(CardBytes(SampleOf(song.instruments[0], 1)->cardAddress, 1)[0], 0x42);
}

TEST_F(XmTest, CorpusFilesLoad) {
  struct Expect {
    uint16_t orders, patterns, instruments, channels;
    uint8_t speed, tempo;
  };
  // The header values each file must give, from a song with 3 patterns to one with 128
  // instruments.
  const std::map<std::string, Expect> files = {
      {"ballz-data__finalman-quickie.xm", {25, 11, 8, 8, 3, 120}},
      {"bomberclone-data__cerror-bomberclone_numero_2.xm", {19, 14, 10, 10, 4, 125}},
      {"heroes-sound-tracks__heroes01.xm", {46, 32, 17, 8, 3, 132}},
      {"rafkill-data__song1.xm", {40, 16, 20, 8, 3, 132}},
      {"vodovod__walk.xm", {4, 3, 128, 8, 6, 125}},
      {"vor__mph.xm", {14, 9, 7, 8, 9, 125}},
  };
  for (const auto& [name, e] : files) {
    const std::string path = testing_support::CorpusPath("xm/" + name);
    const uint32_t size = uint32_t(load_test::ReadHostFile(path).size());
    ASSERT_EQ(LoadModule(path.c_str(), 0, 0), kLoaded) << name;
    EXPECT_EQ(song.formatKind, 3) << name;
    EXPECT_EQ(song.orderCount, e.orders) << name;
    EXPECT_EQ(song.patternCount, e.patterns) << name;
    EXPECT_EQ(song.instrumentCount, e.instruments) << name;
    EXPECT_EQ(song.channelCount, e.channels) << name;
    EXPECT_EQ(song.initialSpeed, e.speed) << name;
    EXPECT_EQ(song.initialTempo, e.tempo) << name;
    EXPECT_LE(song.moduleSize, size) << name;
    // Up to 299 bytes at the end may stay unread. The sizes are unsigned, so a file added here
    // must have at least 300 bytes or the subtraction wraps.
    EXPECT_GT(song.moduleSize, size - 300) << name;
    EXPECT_GT(song.channelsUsed, 0) << name;
    ReturnSongBlocks();
  }
}

}  // namespace
}  // namespace sound
