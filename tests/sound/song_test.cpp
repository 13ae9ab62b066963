/*
 * Checks the in-memory form of a song: rows packed to bytes, records found inside an instrument
 * block, and field offsets. A row travels from the global RowEvents slots through PackRow into a
 * buffer, while the global song adds up the bytes packed and remembers the highest channel seen.
 * Both globals outlive a test, so the fixture resets them before each one. The instrument checks
 * need only a raw byte block, because those helpers work out addresses from two header fields.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "sound/load/song.h"

namespace sound {
namespace {

class SongTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetSong(); }
};

struct PackCase {
  const char* what;
  uint8_t channel;
  RowSlot slot;
  std::vector<uint8_t> bytes;  // the packed row, end byte included
};

// Each used channel packs to a head byte, its low five bits the channel, then only the parts
// present: 0x20 marks note and instrument, 0x40 a command, 0x80 a volume. Bit 0x80 of the command
// byte says that a parameter follows, so parameter 0 takes no byte: kSetSpeed is 0x0F alone, but
// 0x8F 0x06 with parameter 6. A head byte is never 0, even on channel 0, so 0 can end the row.
TEST_F(SongTest, PacksOneSlotPerRow) {
  const PackCase cases[] = {
      {"empty row", 0, {kNoNote, kNoInstrument, kNoCommand, 0, kNoVolume}, {0x00}},
      {"note and instrument", 3, {0x40, 0x02, kNoCommand, 0, kNoVolume}, {0x23, 0x40, 0x02, 0x00}},
      {"instrument alone", 0, {kNoNote, 0x05, kNoCommand, 0, kNoVolume}, {0x20, 0xFF, 0x05, 0x00}},
      {"command with parameter 0", 1, {kNoNote, kNoInstrument, kSetSpeed, 0, kNoVolume}, {0x41, 0x0F, 0x00}},
      {"command with parameter", 1, {kNoNote, kNoInstrument, kSetSpeed, 6, kNoVolume}, {0x41, 0x8F, 0x06, 0x00}},
      {"no command but a parameter", 2, {kNoNote, kNoInstrument, kNoCommand, 9, kNoVolume}, {0x42, 0xFF, 0x09, 0x00}},
      {"volume 0", 31, {kNoNote, kNoInstrument, kNoCommand, 0, 0}, {0x9F, 0x00, 0x00}},
      {"all parts", 4, {kKeyOff, 0x00, kVolumeSlide, 0x0F, 64}, {0xE4, 0xFE, 0x00, 0x8A, 0x0F, 64, 0x00}},
  };
  for (const PackCase& c : cases) {
    // patternBytes adds up over rows and channelsUsed only rises, so without this reset a case
    // would see the totals of the cases before it.
    ResetSong();
    RowEvents[c.channel] = c.slot;
    uint8_t out[200];
    const uint32_t n = PackRow(out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.bytes) << c.what;
    EXPECT_EQ(song.patternBytes, c.bytes.size()) << c.what;
    EXPECT_EQ(song.channelsUsed, c.bytes.size() > 1 ? c.channel + 1 : 0) << c.what;
    // PackRow also empties every slot, so the next row starts without leftovers from this one.
    for (const RowSlot& s : RowEvents) {
      EXPECT_EQ(s.note, kNoNote);
      EXPECT_EQ(s.instrument, kNoInstrument);
      EXPECT_EQ(s.command, kNoCommand);
      EXPECT_EQ(s.param, 0);
      EXPECT_EQ(s.volume, kNoVolume);
    }
  }
}

// Slots are filled in the order 5, 1 but come out as 1, 5. The first row takes 2 + 3 + 1 = 6
// bytes.
TEST_F(SongTest, PacksChannelsInOrderAndKeepsTheHighestChannel) {
  uint8_t out[200];
  RowEvents[5] = {0x31, 0x00, kNoCommand, 0, kNoVolume};
  RowEvents[1] = {kNoNote, kNoInstrument, kNoCommand, 0, 32};
  const uint32_t n = PackRow(out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + n),
            (std::vector<uint8_t>{0x81, 32, 0x25, 0x31, 0x00, 0x00}));
  EXPECT_EQ(song.channelsUsed, 6);
  // A later row on a lower channel does not lower it; empty rows add one byte.
  RowEvents[0] = {kNoNote, kNoInstrument, kNoCommand, 0, 1};
  EXPECT_EQ(PackRow(out), 3u);
  for (int r = 0; r < 62; ++r) EXPECT_EQ(PackRow(out), 1u);
  EXPECT_EQ(song.channelsUsed, 6);
  EXPECT_EQ(song.patternBytes, 6u + 3u + 62u);
}

// A slot with every part takes six bytes: head, note, instrument, command, parameter, volume. The
// array has one byte more than 32 such slots and the end byte need, and 0xAA there shows an
// overrun.
TEST_F(SongTest, FullRowStaysWithinItsBound) {
  for (RowSlot& s : RowEvents) s = {0x40, 0x01, kTremor, 0x11, 0x20};
  uint8_t out[32 * 6 + 1 + 1];
  out[sizeof out - 1] = 0xAA;
  EXPECT_EQ(PackRow(out), 32u * 6u + 1u);
  EXPECT_EQ(out[sizeof out - 1], 0xAA);
  EXPECT_EQ(song.channelsUsed, 32);
}

// Instrument records as the loaders lay them out: sizes, where the
// envelope block and each sample header sit.
TEST_F(SongTest, WalksInstrumentRecords) {
  // A record is a 31-byte header, a 136-byte envelope block only if there are both envelopes and
  // samples, then 51 bytes per sample. One sample with envelopes gives 31 + 136 + 51 = 218.
  struct Case {
    uint8_t hasEnvelopes, sampleCount;
    uint32_t size;
    bool envelopes;
    uint32_t firstSample;
  };
  const Case cases[] = {
      {0, 0, 31, false, 31},    // S3M AdLib or empty instrument
      {0, 1, 82, false, 31},    // MOD or S3M sample
      {1, 0, 31, false, 31},    // XM instrument without samples: no envelope block
      {1, 1, 218, true, 167},
      {1, 16, 31 + 136 + 16 * 51, true, 167},
  };
  alignas(4) uint8_t block[2048] = {};
  auto* ins = reinterpret_cast<Instrument*>(block);
  for (const Case& c : cases) {
    ins->hasEnvelopes = c.hasEnvelopes;
    ins->sampleCount = c.sampleCount;
    EXPECT_EQ(RecordSize(ins), c.size);
    EXPECT_EQ(EnvelopesOf(ins) != nullptr, c.envelopes);
    if (c.envelopes) {
      EXPECT_EQ(reinterpret_cast<uint8_t*>(EnvelopesOf(ins)), block + 31);
    }
    EXPECT_EQ(reinterpret_cast<uint8_t*>(SampleOf(ins, 0)), block + c.firstSample);
    // Sample 3 is past the count in most cases: SampleOf only computes an address and does not
    // check sampleCount.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(SampleOf(ins, 3)), block + c.firstSample + 3 * 51);
  }
}

TEST(SongLayout, FieldOffsetsAreTheStoredByteLayout) {
  EXPECT_EQ(offsetof(Sample, cardAddress), 23u);
  EXPECT_EQ(offsetof(Sample, playEnd), 27u);
  EXPECT_EQ(offsetof(Sample, length), 31u);
  EXPECT_EQ(offsetof(Sample, loopStart), 35u);
  EXPECT_EQ(offsetof(Sample, defaultVolume), 39u);
  EXPECT_EQ(offsetof(Sample, c4Speed), 40u);
  EXPECT_EQ(offsetof(Sample, pitchFactor), 42u);
  EXPECT_EQ(offsetof(Sample, relativeNote), 50u);
  EXPECT_EQ(offsetof(InstrumentEnvelopes, volEnvType), 48u);
  EXPECT_EQ(offsetof(InstrumentEnvelopes, volEnvX), 50u);
  EXPECT_EQ(offsetof(InstrumentEnvelopes, volEnvY), 74u);
  EXPECT_EQ(offsetof(InstrumentEnvelopes, panEnvType), 89u);
  EXPECT_EQ(offsetof(InstrumentEnvelopes, autoVibType), 130u);
  EXPECT_EQ(offsetof(InstrumentEnvelopes, fadeoutRate), 134u);
}

TEST_F(SongTest, PatternTableStartsFresh) {
  static uint8_t row[1] = {0};
  song.patterns[7] = row;
  song.patternLastRow[7] = 63;
  // The last entry is set too, so a reset that stops short of it fails.
  song.patternLastRow[255] = 12;
  ResetPatternTable();
  for (int p = 0; p < 256; ++p) {
    EXPECT_EQ(song.patterns[p], nullptr);
    EXPECT_EQ(song.patternLastRow[p], 0);
  }
}

}  // namespace
}  // namespace sound
