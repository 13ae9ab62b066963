// Sample placement in card memory, the upload by bytes and by DMA, the
// guard bytes and the card reset at load time.
#include <gtest/gtest.h>

#include "support/packed.h"

#include <cstring>

#include "load_support.h"
#include "platform/machine.h"
#include "sound/card/memory.h"
#include "sound/load/loader.h"
#include "sound/load/song.h"
#include "sound/load/upload.h"
#include "sound/card/gus.h"
#include "sound/sound.h"

namespace sound {
namespace {

using load_test::Bytes;
using load_test::CardBytes;

class UploadTest : public load_test::LoadTest {};

// Builds a zeroed sample, so muted starts at 0 and loopStart at 0. playEnd counts bytes for 16-bit
// data too. In sampleBits, 0 is 8-bit, 1 is 16-bit, and 2 is a 16-bit sample stored as 8-bit.
Sample SampleWith(uint32_t playEnd, uint8_t bits = 0) {
  Sample s = {};
  s.playEnd = playEnd;
  s.length = playEnd;
  s.sampleBits = bits;
  return s;
}

// Linear placement needs playEnd + 1 bytes, the extra one for the guard, and with DMA rounds that
// up to a multiple of 32: 101 becomes 128, while 32 stays 32. Samples may run over bank ends. With
// playEnd 100 at 0x3FFF0, 0x10 of the 0x65 bytes fill bank 0 and 0x55 go to bank 1. The steps of a
// case build on each other's fills.
TEST_F(UploadTest, LinearPlacementRunsThroughTheBanks) {
  struct Step {
    uint32_t playEnd;
    uint32_t address;
    uint32_t fill[4];
  };
  struct Case {
    const char* what;
    uint8_t dma;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"bytes", 0, {{100, 0, {101, 0, 0, 0}}, {0, 101, {102, 0, 0, 0}}, {9, 102, {112, 0, 0, 0}}}},
      {"DMA", 1, {{100, 0, {128, 0, 0, 0}}, {0, 128, {160, 0, 0, 0}}, {31, 160, {192, 0, 0, 0}}}},
      {"across a bank", 0,
       {{0x3FFEF, 0, {0x3FFF0, 0, 0, 0}}, {100, 0x3FFF0, {0x40000, 0x55, 0, 0}},
        {0x80000, 0x40055, {0x40000, 0x40000, 0x40000, 0x56}}}},
      {"to the last byte", 0,
       {{0xFFFFE, 0, {0x40000, 0x40000, 0x40000, 0x3FFFF}}, {0, 0xFFFFF, {0x40000, 0x40000, 0x40000, 0x40000}}}},
  };
  for (const Case& c : cases) {
    ResetUpload();
    useDma = c.dma;
    for (const Step& step : c.steps) {
      Sample s = SampleWith(step.playEnd);
      EXPECT_TRUE(AllocCardLinear(s)) << c.what;
      EXPECT_EQ(Unpacked(s.cardAddress), step.address) << c.what;
      for (int b = 0; b < 4; ++b) EXPECT_EQ(bankFill[b], step.fill[b]) << c.what << " bank " << b;
    }
  }
}

// A sample that does not fit is muted and leaves the fills alone, so a smaller one can still take
// the room. The second sample needs exactly the 100h bytes left and ends on the card's last byte.
TEST_F(UploadTest, LinearPlacementLeavesOutWhatPassesTheCardsEnd) {
  bankFill[0] = bankFill[1] = bankFill[2] = 0x40000;
  bankFill[3] = 0x3FF00;
  Sample s = SampleWith(0x100);  // needs 101h bytes, 100h are left
  EXPECT_FALSE(AllocCardLinear(s));
  EXPECT_EQ(s.muted, 1);
  EXPECT_EQ(bankFill[3], 0x3FF00u);
  Sample fits = SampleWith(0xFF);
  EXPECT_TRUE(AllocCardLinear(fits));
  EXPECT_EQ(Unpacked(fits.cardAddress), 0xFFF00u);
  EXPECT_EQ(fits.muted, 0);
}

// Banked placement needs playEnd + 2 bytes, rounded up to 32 with DMA, and takes the first bank
// with room for all of them. If none has it, 8-bit data may run from one bank into the next,
// provided that one is empty and holds the rest. A 16-bit sample must stay in one bank; if it is
// too big for any, it becomes 8-bit (sampleBits 2) with playEnd and loopStart halved: 0x40000
// turns into 0x20000, and the fill into 0x20002.
TEST_F(UploadTest, BankedPlacement) {
  struct Case {
    const char* what;
    uint32_t fill[4];
    uint32_t playEnd;
    uint8_t bits;
    uint8_t dma;
    bool placed;
    uint32_t address;
    uint8_t bitsAfter;
    uint32_t playEndAfter;
    uint32_t fillAfter[4];
  };
  const Case cases[] = {
      {"8-bit into an empty card", {0, 0, 0, 0}, 100, 0, 0, true, 0, 0, 100, {102, 0, 0, 0}},
      {"8-bit, DMA rounding", {0, 0, 0, 0}, 100, 0, 1, true, 0, 0, 100, {128, 0, 0, 0}},
      {"the first bank with room", {0x3FFF0, 0, 0, 0}, 100, 0, 0, true, 0x40000, 0, 100, {0x3FFF0, 0x66, 0, 0}},
      {"16-bit in one bank", {0x3FFF0, 0x20000, 0, 0}, 0x20000, 1, 0, true, 0x80000, 1, 0x20000,
       {0x3FFF0, 0x20000, 0x20002, 0}},
      {"16-bit that never fits", {0, 0, 0, 0}, 0x40000, 1, 0, true, 0, 2, 0x20000, {0x20002, 0, 0, 0}},
      {"8-bit across into an empty bank", {0x3FFF0, 0, 0, 0}, 0x40000, 0, 0, true, 0x3FFF0, 0, 0x40000,
       {0x40000, 0x3FFF2, 0, 0}},
      {"across needs the next bank empty", {0x3FFF0, 0x10, 0x3FFF0, 0}, 0x40000, 0, 0, true, 0xBFFF0, 0, 0x40000,
       {0x3FFF0, 0x10, 0x40000, 0x3FFF2}},
      {"no bank with room", {0x3FFF0, 0x10, 0x3FFF0, 0x10}, 0x40000, 0, 0, false, 0, 0, 0x40000,
       {0x3FFF0, 0x10, 0x3FFF0, 0x10}},
      {"more than the next bank holds", {0x100, 0, 0, 0}, 0x80000, 0, 0, false, 0, 0, 0x80000, {0x100, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    std::copy(std::begin(c.fill), std::end(c.fill), bankFill);
    useDma = c.dma;
    Sample s = SampleWith(c.playEnd, c.bits);
    s.loopStart = 0x1000;
    // Several cases expect address 0; starting from another value shows that the placement really
    // wrote it.
    s.cardAddress = 0xDEAD;
    EXPECT_EQ(AllocCardBanked(s), c.placed) << c.what;
    if (c.placed) {
      EXPECT_EQ(Unpacked(s.cardAddress), c.address) << c.what;
    }
    EXPECT_EQ(s.muted, c.placed ? 0 : 1) << c.what;
    EXPECT_EQ(s.sampleBits, c.bitsAfter) << c.what;
    EXPECT_EQ(Unpacked(s.playEnd), c.playEndAfter) << c.what;
    EXPECT_EQ(Unpacked(s.loopStart), c.bitsAfter == 2 ? 0x800u : 0x1000u) << c.what;
    for (int b = 0; b < 4; ++b) EXPECT_EQ(bankFill[b], c.fillAfter[b]) << c.what << " bank " << b;
  }
}

// Fills the scratch area with a pattern in which i * 131 repeats every 256 bytes and i >> 8 makes
// each 256-byte block differ, so a block sent twice or to the wrong place shows up.
void FillScratch(uint32_t count, uint32_t seed) {
  uint8_t* scratch = ScratchArea();
  for (uint32_t i = 0; i < count; ++i) scratch[i] = uint8_t((i * 131 + seed) ^ (i >> 8));
}

// Repeats the formula of FillScratch, so the two must change together. With flip, bit 7 is
// inverted as the upload does for unsigned data: 0x02 becomes 0x82.
Bytes Expected(uint32_t count, uint32_t seed, bool flip) {
  Bytes out(count);
  for (uint32_t i = 0; i < count; ++i) out[i] = uint8_t(((i * 131 + seed) ^ (i >> 8)) ^ (flip ? 0x80 : 0));
  return out;
}

// Every way through the upload must leave the same bytes on the card: the
// whole scratch area (sent in two transfers), transfers across a bank
// boundary, odd counts, unsigned data, 8- and 16-bit DMA channels. DMA
// addresses are multiples of 32, as the placement makes them.
TEST_F(UploadTest, DmaAndBytesLeaveTheSameData) {
  struct Case {
    const char* what;
    uint8_t channel;  // 0: bytes
    uint32_t count, address;
    bool unsignedData;
  };
  const Case cases[] = {
      {"bytes", 0, 1000, 0x1234, false},
      {"bytes, unsigned", 0, 1001, 0xFFF00, true},
      {"DMA 1", 1, 1000, 0x100, false},
      {"DMA 1, odd, unsigned", 1, 999, 0x2000, true},
      {"DMA 1, whole scratch", 1, 65536, 0x60, false},
      {"DMA 1, across a bank", 1, 3000, 0x3FE00, false},
      {"DMA 3, whole scratch across a bank", 3, 65536, 0x7FFE0, true},
      {"DMA 5", 5, 4000, 0x400, false},
      {"DMA 7, across a bank, unsigned", 7, 40000, 0xBC000, true},
      {"DMA 6, whole scratch", 6, 65536, 0xC0000, false},
  };
  // Each case gets its own seed, so bytes left on the card by an earlier case cannot pass for this
  // one's.
  uint32_t seed = 1;
  for (const Case& c : cases) {
    SetGusDma(c.channel);
    useDma = c.channel != 0;
    PrepareCard();
    FillScratch(c.count, ++seed);
    // DMA sends whole words: an odd count takes the guard byte's place too.
    const uint32_t sent = c.channel != 0 ? (c.count + 1) / 2 * 2 : c.count;
    // The marker goes down before the upload, so one byte too many overwrites it. The mask keeps
    // the address within the card's 1 MB: 1001 bytes from 0xFFF00 end at 0x1002E9, which becomes
    // 0x2E9.
    GusPoke((c.address + sent) & 0xFFFFF, 0xA5);
    UploadSample(c.count, c.address, false, c.unsignedData);
    EXPECT_EQ(CardBytes(c.address, c.count), Expected(c.count, seed, c.unsignedData)) << c.what;
    EXPECT_EQ(CardBytes(c.address + sent, 1)[0], 0xA5) << c.what << ": a byte past the end";
    // PrepareCard cleared the flag, so a 1 here comes from this case's own DMA upload.
    EXPECT_EQ(dmaPrimed, c.channel != 0 ? 1 : 0) << c.what;
  }
}

TEST_F(UploadTest, DmaPrimesOncePerCardReset) {
  SetGusDma(1);
  useDma = 1;
  PrepareCard();
  EXPECT_EQ(dmaPrimed, 0);
  // The priming transfer sends two bytes from physical 0 to card address 0.
  const uint8_t kept[2] = {machine::Linear(0)[0], machine::Linear(0)[1]};
  machine::Linear(0)[0] = 0x11;
  machine::Linear(0)[1] = 0x22;
  FillScratch(64, 7);
  UploadSample(64, 0x100, false, false);
  EXPECT_EQ(dmaPrimed, 1);
  EXPECT_EQ(CardBytes(0, 2), (Bytes{0x11, 0x22}));
  // The source byte changes but the card must keep 0x11: a second priming would bring 0x33 to card
  // address 0.
  machine::Linear(0)[0] = 0x33;
  UploadSample(64, 0x200, false, false);
  EXPECT_EQ(CardBytes(0, 1)[0], 0x11);
  // These bytes belong to the machine's low memory, not to the test, so they are put back.
  machine::Linear(0)[0] = kept[0];
  machine::Linear(0)[1] = kept[1];
  PrepareCard();
  EXPECT_EQ(dmaPrimed, 0);
}

// With a count of 0 the card byte stays as it was, even with the unsigned flag set, and the DMA
// path does not run its priming transfer either.
TEST_F(UploadTest, ZeroBytesUploadNothing) {
  for (uint8_t channel : {0, 1}) {
    SetGusDma(channel);
    useDma = channel;
    PrepareCard();
    GusPoke(0x500, 0x5A);
    UploadSample(0, 0x500, false, true);
    EXPECT_EQ(CardBytes(0x500, 1)[0], 0x5A);
    EXPECT_EQ(dmaPrimed, 0);
  }
}

// Behind each sample: its loop's first value for a forward loop, its last
// value for a one-shot and for a bidirectional loop of either width.
TEST_F(UploadTest, GuardBytes) {
  struct Case {
    const char* what;
    uint8_t bits, loopKind;
    uint32_t loopStart, playEnd;
    Bytes guard;
  };
  const Case cases[] = {
      {"8-bit one-shot", 0, 0, 0, 50, {49}},
      {"8-bit forward", 0, 1, 10, 50, {10}},
      {"8-bit bidirectional", 0, 2, 10, 50, {49}},
      {"8-bit stored 16-bit", 2, 1, 4, 50, {4}},
      {"16-bit one-shot", 1, 0, 0, 50, {48, 49}},
      {"16-bit forward", 1, 1, 10, 50, {10, 11}},
      {"16-bit bidirectional", 1, 2, 10, 50, {48, 49}},
  };
  // One header and one sample with no envelope block, so SampleOf finds the sample at offset 31.
  // WriteGuardBytes reaches it through the global song.
  alignas(4) uint8_t block[31 + 51] = {};
  auto* instrument = reinterpret_cast<Instrument*>(block);
  instrument->sampleCount = 1;
  song.instrumentCount = 1;
  song.instruments[0] = instrument;
  for (const Case& c : cases) {
    // Every byte holds its own offset, so a guard's value tells where it was copied from: 49 is
    // the last byte before playEnd 50, and 10 the loop start. The fill is repeated because the
    // previous case overwrote offset 50 and perhaps 51.
    for (uint32_t i = 0; i < 60; ++i) GusPoke(0x4000 + i, uint8_t(i));
    Sample& s = *SampleOf(instrument, 0);
    s = {};
    s.cardAddress = 0x4000;
    s.sampleBits = c.bits;
    s.loopKind = c.loopKind;
    s.loopStart = c.loopStart;
    s.playEnd = c.playEnd;
    WriteGuardBytes();
    EXPECT_EQ(Unpacked(CardBytes(0x4000 + c.playEnd, uint32_t(c.guard.size()))), c.guard) << c.what;
    // The byte after the guard must still hold its offset, 51 behind an 8-bit guard or 52 behind a
    // 16-bit one.
    EXPECT_EQ(Unpacked(CardBytes(0x4000 + c.playEnd + uint32_t(c.guard.size()), 1)[0]),
              c.playEnd + c.guard.size())
        << c.what;
  }
  // A sample left off the card gets none: it would land in another's data.
  for (uint32_t i = 0; i < 60; ++i) GusPoke(0x4000 + i, uint8_t(i));
  Sample& s = *SampleOf(instrument, 0);
  s = {};
  s.cardAddress = 0x4000;
  s.playEnd = 20;
  s.muted = 1;
  WriteGuardBytes();
  // Offset 20 keeps its own value; a one-shot guard would have put 19 there.
  EXPECT_EQ(CardBytes(0x4014, 1)[0], 20);
  // The global song still points at this test's local block, so the count goes back to 0 before
  // the block is gone.
  song.instrumentCount = 0;
}

// Up to 14 channels share one constant, since the card runs at least 14 voices. Above that its
// output rate falls as voices are added, and the constant grows nearly in step: 759819 / 332528 is
// about 2.285, and 32 / 14 about 2.286.
TEST_F(UploadTest, PrepareCardPicksTheFrequencyConstant) {
  struct Case {
    uint16_t channelsUsed;
    uint32_t constant;
  };
  const Case cases[] = {{0, 332528}, {12, 332528}, {14, 332528}, {15, 355935}, {24, 570604}, {32, 759819}};
  for (const Case& c : cases) {
    song.channelsUsed = c.channelsUsed;
    // Set beforehand, so the 0 checked below shows that PrepareCard cleared it.
    dmaPrimed = 1;
    PrepareCard();
    EXPECT_EQ(frequencyConstant, c.constant) << c.channelsUsed;
    EXPECT_EQ(dmaPrimed, 0);
  }
}

}  // namespace
}  // namespace sound
