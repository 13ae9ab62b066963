#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "gfx/sine.h"
#include "gfx/warps.h"

namespace {

using Block = std::vector<uint8_t>;
using WarpFn = void (*)(uint16_t, const uint8_t*, uint8_t*);

Block RandomBlock(uint32_t seed) {
  std::mt19937 rng(seed);
  Block b(65536);
  for (uint8_t& v : b) v = static_cast<uint8_t>(rng());
  return b;
}

int S(int a) { return gfx::SineTable[a & 0xFF]; }

// The warps pixel by pixel from their offset formulas (>> on a negative int
// is the arithmetic shift).
struct Offsets {
  int du, dv;
};
Offsets ReferenceOffsets(int warp, int p, int x, int y) {
  switch (warp) {
    case 1: return {S(4 * p + 4 * y) >> 3, S(2 * p + 8 * x) >> 2};
    case 2: return {S(4 * p + y) >> 2, S(p + 2 * x) >> 2};
    case 3: return {S(8 * x + p - y) >> 3, S(2 * p + y - x) >> 2};
    case 4: return {S(x + 2 * p - 4 * y) >> 3, S(y + 4 * p - 8 * x) >> 2};
    default: return {S(8 * x + 2 * p + 4 * y) >> 3, S(y + 4 * p - x) >> 2};
  }
}

void ReferenceWarp(int warp, uint16_t phase, const Block& t, Block& dst) {
  const int p = phase & 0xFF;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      const Offsets o = ReferenceOffsets(warp, p, x, y);
      const uint8_t texel = t[((y + o.dv) & 0xFF) * 256 + ((x + o.du) & 0xFF)];
      uint8_t& d = dst[y * 320 + x];
      d = warp == 2 ? static_cast<uint8_t>(texel + d) >> 1 : texel;
    }
  }
}

const WarpFn kWarps[] = {gfx::Warp1, gfx::Warp2, gfx::Warp3, gfx::Warp4, gfx::Warp5};

TEST(Warps, MatchTheirOffsetFormulas) {
  const Block texture = RandomBlock(1);
  for (int w = 1; w <= 5; ++w) {
    for (uint16_t phase : {0, 1, 37, 128, 255, 0x1234}) {
      Block dst = RandomBlock(2), expected = dst;
      kWarps[w - 1](phase, texture.data(), dst.data());
      ReferenceWarp(w, phase, texture, expected);
      EXPECT_EQ(dst, expected) << "Warp" << w << " phase " << phase;
    }
  }
}

// Only the low 8 bits of the phase matter; only the picture is written.
TEST(Warps, PhaseHighBitsIgnoredAndBytesBehindKept) {
  const Block texture = RandomBlock(3);
  for (int w = 1; w <= 5; ++w) {
    Block a = RandomBlock(4), b = a;
    kWarps[w - 1](0x0042, texture.data(), a.data());
    kWarps[w - 1](0xFF42, texture.data(), b.data());
    EXPECT_EQ(a, b) << "Warp" << w;
    const Block before = RandomBlock(4);
    EXPECT_TRUE(std::equal(a.begin() + 64000, a.end(), before.begin() + 64000)) << "Warp" << w;
  }
}

TEST(Warps, ConstantTexture) {
  const Block texture(65536, 42);
  for (int w = 1; w <= 5; ++w) {
    Block dst = RandomBlock(5);
    const Block old = dst;
    kWarps[w - 1](99, texture.data(), dst.data());
    for (int i = 0; i < 64000; ++i) {
      const uint8_t expected = w == 2 ? static_cast<uint8_t>(42 + old[i]) >> 1 : 42;
      ASSERT_EQ(dst[i], expected) << "Warp" << w << " pixel " << i;
    }
  }
}

// Phase 0 at (0, 0): S(0) = 3, so du = 3 sar 3 = 0 and dv = 3 sar 2 = 0.
// At (1, 0) Warp1's dv is S(8) sar 2 = 28 sar 2 = 7: texel (1, 7).
TEST(Warps, Warp1Offsets) {
  Block texture(65536, 0);
  texture[0] = 11;
  texture[7 * 256 + 1] = 22;
  Block dst(65536, 0);
  gfx::Warp1(0, texture.data(), dst.data());
  EXPECT_EQ(dst[0], 11);
  EXPECT_EQ(dst[1], 22);
}

// The texture repeats across the page's right-hand 64 columns.
TEST(Warps, TextureRepeatsAcrossTheWidth) {
  const Block texture = RandomBlock(6);
  Block dst(65536, 0);
  gfx::Warp1(0, texture.data(), dst.data());
  // Warp1's dv depends on x only through 8x mod 256, period 32, so columns
  // x and x + 256 read the same texel.
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 64; ++x) ASSERT_EQ(dst[y * 320 + x], dst[y * 320 + x + 256]) << x << "," << y;
  }
}

}  // namespace
