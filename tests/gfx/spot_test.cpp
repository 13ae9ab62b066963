#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "gfx/display.h"
#include "gfx/spot.h"

namespace {

// A WorkBuffer of its real size followed by a guard region.
class SpotTest : public testing::Test {
 protected:
  void SetUp() override {
    gfx::ResetDisplay();
    gfx::WorkBuffer = buffer.data();
  }
  void TearDown() override { gfx::ResetDisplay(); }
  uint8_t Pixel(int size, int c, int r) const { return buffer[2 + r * size + c]; }

  std::vector<uint8_t> buffer = std::vector<uint8_t>(gfx::kWorkBufferSize + 64, 0xEE);
};

// n = round(√(x² + y²)) from the centre quadrant, v = 63 − (128 / size) × n.
TEST_F(SpotTest, ListedPixels) {
  struct Case {
    int size, c, r, value;
  };
  const Case cases[] = {
      {64, 32, 32, 63},   {64, 31, 32, 63}, {64, 31, 33, 61}, {64, 32, 36, 55}, {64, 32, 63, 1},
      {64, 63, 63, 0},    {64, 32, 1, 1},   {64, 0, 32, 1},   {128, 64, 64, 63}, {128, 63, 64, 63},
      {128, 67, 68, 58},  {128, 127, 127, 0}, {128, 64, 1, 0}, {16, 8, 8, 63},   {16, 9, 9, 55},
  };
  for (const Case& c : cases) {
    std::fill(buffer.begin(), buffer.end(), 0);
    ASSERT_TRUE(gfx::BuildSpot(static_cast<uint16_t>(c.size)));
    EXPECT_EQ(Pixel(c.size, c.c, c.r), c.value) << "size " << c.size << " (" << c.c << ", " << c.r << ")";
  }
}

// Columns mirror about the line between h − 1 and h, rows about row h; row 0
// is never written.
TEST_F(SpotTest, MirroredAndRowZeroKept) {
  for (int size : {16, 32, 64, 128}) {
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    ASSERT_TRUE(gfx::BuildSpot(static_cast<uint16_t>(size)));
    EXPECT_EQ(buffer[0], size);
    EXPECT_EQ(buffer[1], size);
    const int h = size / 2;
    for (int c = 0; c < size; ++c) ASSERT_EQ(Pixel(size, c, 0), 0xEE) << size;
    for (int r = 1; r < size; ++r) {
      for (int c = 0; c < size; ++c) {
        ASSERT_EQ(Pixel(size, c, r), Pixel(size, size - 1 - c, r)) << size << ": " << c << "," << r;
        if (r < h) {
          ASSERT_EQ(Pixel(size, c, r), Pixel(size, c, 2 * h - r)) << size << ": " << c << "," << r;
        }
      }
    }
    // Nothing beyond the record.
    for (size_t i = 2 + size_t(size) * size; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << size;
  }
}

// A larger spot's row 0 keeps what a smaller one left there.
TEST_F(SpotTest, RowZeroShowsTheSmallerSpotsLeftovers) {
  std::fill(buffer.begin(), buffer.end(), 0);
  ASSERT_TRUE(gfx::BuildSpot(128));
  ASSERT_TRUE(gfx::BuildSpot(16));  // 258 bytes: over the 128 spot's row 0 and part of row 1
  ASSERT_TRUE(gfx::BuildSpot(64));
  EXPECT_EQ(Pixel(64, 0, 0), 0);   // byte 2: the 16 spot's (0, 0), never written
  EXPECT_EQ(Pixel(64, 24, 0), 7);  // byte 26: the 16 spot's (8, 1) = 63 − 8 × 7
  EXPECT_EQ(Pixel(64, 23, 0), 7);  // byte 25: its mirror (7, 1)
}

TEST_F(SpotTest, RejectsSizesThatDoNotFit) {
  for (uint16_t size : {0, 129, 256, 0xFFFF}) {
    EXPECT_FALSE(gfx::BuildSpot(size)) << size;
  }
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t v) { return v == 0xEE; }));
  gfx::WorkBuffer = nullptr;
  EXPECT_FALSE(gfx::BuildSpot(64));
}

}  // namespace
