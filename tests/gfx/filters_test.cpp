#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "gfx/filters.h"

namespace {

using Block = std::vector<uint8_t>;
constexpr uint32_t kBlock = 65536;

Block RandomBlock(uint32_t seed, int maxValue) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> value(0, maxValue);
  Block b(kBlock);
  for (uint8_t& v : b) v = static_cast<uint8_t>(value(rng));
  return b;
}

uint8_t& At(Block& b, int x, int y) { return b[y * 320 + x]; }

// The filters written out byte by byte, straight from their definitions.
void ReferenceBlur(Block& b) {
  for (uint32_t o = 0; o < 64000; ++o) {
    const uint8_t s = static_cast<uint8_t>(b[(o + 320) & 0xFFFF] + b[(o - 320) & 0xFFFF] +
                                           b[(o + 1) & 0xFFFF] + b[(o - 1) & 0xFFFF]);
    b[o] = static_cast<uint8_t>((s >> 2) + b[o]) >> 1;
  }
}

uint32_t Load(const Block& b, uint32_t p) {
  uint32_t w;
  std::memcpy(&w, b.data() + (p & 0xFFFF), 4);
  return w;
}

void ReferencePackedBlur(Block& b) {
  constexpr uint32_t k = 0x3F3F3F3F;
  for (uint32_t o = 4; o <= 65528; o += 4) {
    uint32_t a = Load(b, o - 1) + Load(b, o + 1) + Load(b, o - 320) + Load(b, o + 320);
    a = (a >> 2) & k;
    a = ((a + Load(b, o)) >> 1) & k;
    std::memcpy(b.data() + o, &a, 4);
  }
}

void ReferenceSmear(const Block& src, Block& dst) {
  for (uint32_t i = 0; i < 64000; ++i) {
    dst[i] = static_cast<uint8_t>(src[i] + dst[i] + dst[i + 2] + dst[i + 4]) >> 2;
  }
}

// Intensities (0–63) take the fast route, other bytes the word-exact one.
TEST(Filters, MatchByteByByteDefinitions) {
  for (int maxValue : {63, 255}) {
    for (uint32_t seed : {1u, 2u}) {
      SCOPED_TRACE(testing::Message() << "max " << maxValue << " seed " << seed);
      Block b = RandomBlock(seed, maxValue), expected = b;
      gfx::BlurPage(b.data());
      ReferenceBlur(expected);
      EXPECT_EQ(b, expected) << "BlurPage";

      b = RandomBlock(seed + 10, maxValue), expected = b;
      gfx::BlurPagePacked(b.data());
      ReferencePackedBlur(expected);
      EXPECT_EQ(b, expected) << "BlurPagePacked";

      const Block src = RandomBlock(seed + 20, maxValue);
      b = RandomBlock(seed + 30, maxValue), expected = b;
      gfx::SmearPage(src.data(), b.data());
      ReferenceSmear(src, expected);
      EXPECT_EQ(b, expected) << "SmearPage";
    }
  }
}

// The mostly-intensity page with one stray byte must not take the fast route.
TEST(Filters, OneByteAbove63AnywhereInTheBlock) {
  for (uint32_t stray : {0u, 31999u, 64100u, 65535u}) {
    Block b = RandomBlock(7, 63);
    b[stray] = 200;
    Block expected = b;
    gfx::BlurPage(b.data());
    ReferenceBlur(expected);
    EXPECT_EQ(b, expected) << "BlurPage, stray byte at " << stray;
    b = RandomBlock(8, 63);
    b[stray] = 200;
    expected = b;
    gfx::BlurPagePacked(b.data());
    ReferencePackedBlur(expected);
    EXPECT_EQ(b, expected) << "BlurPagePacked, stray byte at " << stray;
  }
}

// The pass runs forwards in place: (10, 9) and (9, 10) see the old centre,
// the centre sees them filtered ((7 + 7) shr 2 + 63) shr 1 = 33, and the right
// and lower neighbours see the new centre.
TEST(BlurPage, OnePixel) {
  Block b(kBlock, 0);
  At(b, 10, 10) = 63;
  gfx::BlurPage(b.data());
  struct Case {
    int x, y, value;
  };
  const Case cases[] = {{10, 9, 7}, {9, 10, 7}, {10, 10, 33}, {11, 10, 4}, {10, 11, 4}, {11, 11, 1}};
  Block expected(kBlock, 0);
  for (const Case& c : cases) At(expected, c.x, c.y) = static_cast<uint8_t>(c.value);
  EXPECT_EQ(b, expected);
}

// The first row's upper neighbours are the block's last 320 bytes, pixel 0's
// left one is byte 65,535; the bytes behind the picture are read, never written.
TEST(BlurPage, WrapsIntoTheBytesBehindThePicture) {
  Block b(kBlock, 0);
  b[65216 + 5] = 63;   // above (5, 0)
  b[65535] = 40;       // left of (0, 0), and above (319, 0)
  b[64000 + 100] = 60; // below (100, 199)
  const Block behind(b.begin() + 64000, b.end());
  gfx::BlurPage(b.data());
  EXPECT_EQ(At(b, 5, 0), 7);
  EXPECT_EQ(At(b, 0, 0), 5);        // (40 shr 2 + 0) shr 1
  EXPECT_EQ(At(b, 319, 0), 5);
  EXPECT_EQ(At(b, 100, 199), 7);
  EXPECT_EQ(Block(b.begin() + 64000, b.end()), behind);
}

TEST(BlurPage, EightBitSumsWrap) {
  Block b(kBlock, 0);
  // (50, 49) and (49, 50) come first: (250 shr 2) shr 1 = 31 each. Then the
  // centre: 31 + 31 + 200 + 200 = 462 → 206, shr 2 = 51; 51 + 250 = 301 → 45, shr 1 = 22.
  At(b, 51, 50) = 200;
  At(b, 50, 51) = 200;
  At(b, 50, 50) = 250;
  Block expected = b;
  gfx::BlurPage(b.data());
  ReferenceBlur(expected);
  EXPECT_EQ(At(b, 50, 49), 31);
  EXPECT_EQ(At(b, 49, 50), 31);
  EXPECT_EQ(At(b, 50, 50), 22);
  EXPECT_EQ(b, expected);
}

TEST(BlurPagePacked, LeavesTheEndWordsAndMasksLanes) {
  Block b = RandomBlock(3, 255);
  const Block before = b;
  gfx::BlurPagePacked(b.data());
  for (uint32_t i : {0u, 1u, 2u, 3u, 65532u, 65533u, 65534u, 65535u}) EXPECT_EQ(b[i], before[i]) << i;
  for (uint32_t i = 4; i < 65532; ++i) ASSERT_LE(b[i], 63) << "byte " << i;
}

// Only the first byte of a word sees a filtered left neighbour. A 63 at byte
// 1000, the first of its word: 680 above and 999 before it see the old 63;
// the centre sees both filtered, ((7 + 7) shr 2 + 63) shr 1 = 33; byte 1001,
// in the same word, still sees the old 63 (BlurPage would give 4 there); the
// byte below sees the new centre, and 1321 sees 1001's 7: 1 shr 1 = 0.
TEST(BlurPagePacked, WhichNeighboursAreFiltered) {
  Block b(kBlock, 0);
  b[1000] = 63;
  gfx::BlurPagePacked(b.data());
  Block expected(kBlock, 0);
  expected[680] = 7;
  expected[999] = 7;
  expected[1000] = 33;
  expected[1001] = 7;
  expected[1320] = 4;
  EXPECT_EQ(b, expected);
}

TEST(SmearPage, MixesAndTrails) {
  struct Case {
    const char* what;
    uint8_t srcFill, dstFill;  // the whole block
    uint32_t at;               // one byte set apart from the fill
    uint8_t srcAt, dstAt;
    uint32_t probe;
    uint8_t expected;
  };
  const Case cases[] = {
      {"all 63 stays 63", 63, 63, 0, 63, 63, 12345, 63},
      {"a 60 in src over nothing", 0, 0, 5000, 60, 0, 5000, 15},
      {"old light fades in place", 0, 0, 5000, 0, 60, 5000, 15},
      {"and is pulled 2 to the left", 0, 0, 5000, 0, 60, 4998, 15},
      {"and 4 to the left", 0, 0, 5000, 0, 60, 4996, 15},
      {"not odd distances", 0, 0, 5000, 0, 60, 4999, 0},
      {"nor to the right", 0, 0, 5000, 0, 60, 5002, 0},
      {"8-bit sum: 400 mod 256 = 144", 100, 100, 0, 100, 100, 7000, 36},
      {"reads 4 behind the picture", 0, 0, 64001, 0, 40, 63997, 10},
      {"reads 2 behind the picture", 0, 0, 64001, 0, 40, 63999, 10},
      {"never writes behind it", 0, 0, 64001, 0, 40, 64001, 40},
  };
  for (const Case& c : cases) {
    Block src(kBlock, c.srcFill), dst(kBlock, c.dstFill);
    src[c.at] = c.srcAt;
    dst[c.at] = c.dstAt;
    gfx::SmearPage(src.data(), dst.data());
    EXPECT_EQ(dst[c.probe], c.expected) << c.what;
  }
}

}  // namespace
