// The dot-cloud precalculation: sampling a picture into a cloud, the word
// pictures, and what the start-up leaves in the clouds and in PageB.
#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "gfx/display.h"
#include "scene_fixture.h"
#include "show/clouds.h"
#include "show/scenes.h"

namespace {

using scene_test::ShowBuffers;
using show::CloudPoint;

void Set(uint8_t* page, int x, int y, uint8_t v) { page[y * 320 + x] = v; }
uint8_t At(const uint8_t* page, int x, int y) { return page[y * 320 + x]; }

bool Same(const CloudPoint& a, const CloudPoint& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

TEST(ExtractCloud, BrightGridSamplesBecomePointsInScanOrder) {
  ShowBuffers buffers;
  uint8_t* page = gfx::PageA;
  Set(page, 316, 196, 63);
  Set(page, 0, 196, 63);
  Set(page, 8, 4, 30);   // just bright enough
  Set(page, 4, 4, 29);   // not
  Set(page, 316, 0, 40);
  Set(page, 1, 1, 63);   // between the samples
  show::PointCloud cloud{};
  ASSERT_EQ(show::ExtractCloud(page, 147, cloud), 4);
  // (316 − 147) × 256 div 320 = 135, (0 − 147) × 256 div 320 = −117 (toward
  // zero); rows 0, 4 and 196 give −128, −122 and 122.
  const CloudPoint expected[] = {{135, -128, 0}, {-111, -122, 0}, {-117, 122, 0}, {135, 122, 0}};
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(Same(cloud[i], expected[i])) << "point " << i;
  EXPECT_TRUE(Same(cloud[4], {0, 0, 0}));

  ASSERT_EQ(show::ExtractCloud(page, 160, cloud), 4);
  EXPECT_TRUE(Same(cloud[0], {124, -128, 0}));
  EXPECT_TRUE(Same(cloud[2], {-128, 122, 0}));
}

TEST(ExtractCloud, KeepsTheFirst512BrightSamples) {
  ShowBuffers buffers;
  std::memset(gfx::PageA, 63, gfx::kPictureSize);
  show::PointCloud cloud{};
  ASSERT_EQ(show::ExtractCloud(gfx::PageA, 147, cloud), 512);
  EXPECT_TRUE(Same(cloud[0], {-117, -128, 0}));
  // Sample 511 is column 31 of sample row 6: pixel (124, 24).
  EXPECT_TRUE(Same(cloud[511], {-18, -97, 0}));
}

TEST(MakeWordPicture, EmptyPageStaysBlackAndScratchHoldsBlurredNoise) {
  ShowBuffers buffers;
  show::MakeWordPicture(gfx::PageB, gfx::PageB, 120, 4);
  EXPECT_TRUE(std::all_of(gfx::PageB, gfx::PageB + gfx::kBlockSize, [](uint8_t v) { return v == 0; }));
  const uint8_t* noise = gfx::PageA;
  EXPECT_TRUE(std::all_of(noise, noise + gfx::kBlockSize, [](uint8_t v) { return v <= 62; }));
  const auto lit = std::count_if(noise, noise + gfx::kPictureSize, [](uint8_t v) { return v > 0; });
  EXPECT_GT(lit, 60000);
  // Smooth: the blur keeps neighbouring values close together.
  EXPECT_LE(std::abs(At(noise, 100, 100) - At(noise, 101, 100)), 16);

  // From one page to another: the source is only blurred.
  show::MakeWordPicture(gfx::PageD, gfx::PageC, 108, 5);
  EXPECT_TRUE(std::all_of(gfx::PageC, gfx::PageC + gfx::kBlockSize, [](uint8_t v) { return v == 0; }));
  EXPECT_TRUE(std::all_of(gfx::PageD, gfx::PageD + gfx::kBlockSize, [](uint8_t v) { return v == 0; }));
}

// The bytes behind PageA's picture are not written by the magnification, so
// whatever lies there reaches the picture (as the row below the last one).
TEST(MakeWordPicture, BytesBehindTheScratchPictureCarryIntoTheResult) {
  ShowBuffers buffers;
  std::memset(gfx::PageA + gfx::kPictureSize, 40, gfx::kBlockSize - gfx::kPictureSize);
  show::MakeWordPicture(gfx::PageB, gfx::PageB, 108, 5);
  EXPECT_NE(gfx::PageB[64000], 0);
  EXPECT_NE(At(gfx::PageB, 160, 199), 0);
  EXPECT_EQ(At(gfx::PageB, 160, 100), 0);
}

TEST(MagnifyStrip, EachPixelFromItsPlaceInTheStrip) {
  ShowBuffers buffers;
  uint8_t* src = gfx::PageB;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) Set(src, x, y, static_cast<uint8_t>(x * 7 + y * 31));
  }
  struct Case {
    uint16_t c0, k;
    int x, y, fromX, fromY;
  };
  const Case cases[] = {
      {120, 4, 0, 0, 120, 75},     // ⌊4/16⌋, ⌊1/4⌋
      {120, 4, 3, 3, 121, 76},     // ⌊16/16⌋, ⌊4/4⌋
      {120, 4, 2, 2, 120, 75},
      {120, 4, 319, 199, 200, 125},
      {108, 5, 2, 2, 108, 75},     // ⌊15/16⌋
      {108, 5, 3, 6, 109, 76},     // ⌊20/16⌋, ⌊7/4⌋
      {108, 5, 319, 199, 208, 125},  // columns 108 to 208, rows 75 to 125
  };
  for (const Case& c : cases) {
    show::MagnifyStrip(src, c.c0, c.k);
    EXPECT_EQ(At(gfx::PageA, c.x, c.y), At(src, c.fromX, c.fromY)) << c.k << ": " << c.x << "," << c.y;
  }
}

TEST(MakeWordPicture, ShowsOnlyTheStripFromTheFirstColumn) {
  struct Case {
    uint16_t c0, k;
    int sx, sy;        // centre of a 3 × 3 block of 63 on the source
    int litX, litY;    // where it lands, or −1: outside the strip
  };
  // Pixel (x, y) comes from (c0 + ⌊k(x + 1)/16⌋, 75 + ⌊(y + 1)/4⌋).
  const Case cases[] = {
      {120, 4, 140, 100, 80, 100},   // ⌊4 × 81/16⌋ = 20, ⌊101/4⌋ = 25
      {108, 5, 158, 90, 160, 60},    // ⌊5 × 161/16⌋ = 50, ⌊61/4⌋ = 15
      {120, 4, 140, 20, -1, -1},     // above the strip
      {120, 4, 60, 100, -1, -1},     // left of the first column
  };
  for (const Case& c : cases) {
    ShowBuffers buffers;
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) Set(gfx::PageB, c.sx + dx, c.sy + dy, 63);
    }
    show::MakeWordPicture(gfx::PageB, gfx::PageB, c.c0, c.k);
    const uint8_t* out = gfx::PageB;
    if (c.litX < 0) {
      EXPECT_TRUE(std::all_of(out, out + gfx::kBlockSize, [](uint8_t v) { return v == 0; })) << c.sx << "," << c.sy;
      continue;
    }
    EXPECT_GT(At(out, c.litX, c.litY), 0) << c.sx << "," << c.sy;
    EXPECT_LE(At(out, c.litX, c.litY), 62);
    EXPECT_EQ(At(out, (c.litX + 160) % 320, (c.litY + 100) % 200), 0) << c.sx << "," << c.sy;
  }
}

// With the block font "VORPA" covers columns 138–179, rows 90–105; its
// magnified picture, sampled, gives points around the word's place only.
TEST(PrecalculateClouds, WordCloudsAndTheFirstSceneBackground) {
  ShowBuffers buffers;
  show::PrecalculateClouds();
  struct Word {
    const show::PointCloud& cloud;
    int16_t count;
    int minX, maxX, minY, maxY;  // the letters' extent in cloud units, with room for the blur
  };
  // VORPA: column 120 + ⌊(x + 1)/4⌋ → picture x 71–235, cloud x −61 to 71;
  // HAPPY: 110 + ⌊5(x + 1)/16⌋ → picture x 89–220, cloud x −57 to 48.
  // Rows 90–105 → picture rows 59–122 → cloud y −53 to 28.
  const Word words[] = {{show::CloudWordA, show::CloudWordACount, -61, 71, -53, 28},
                        {show::CloudWordB, show::CloudWordBCount, -57, 48, -53, 28}};
  for (const Word& w : words) {
    ASSERT_GT(w.count, 50);
    ASSERT_LE(w.count, 512);
    for (int i = 0; i < w.count; ++i) {
      const CloudPoint& p = w.cloud[i];
      EXPECT_EQ(p.z, 0);
      EXPECT_GE(p.x, w.minX - 35);
      EXPECT_LE(p.x, w.maxX + 35);
      EXPECT_GE(p.y, w.minY - 35);
      EXPECT_LE(p.y, w.maxY + 35);
    }
  }
  // PageB: "PANTO" over "96", magnified; the corners stay black.
  EXPECT_GT(At(gfx::PageB, 80, 60), 0);  // from (140, 90), inside the P
  EXPECT_EQ(At(gfx::PageB, 5, 5), 0);
  EXPECT_EQ(At(gfx::PageB, 315, 195), 0);
  EXPECT_GT(At(gfx::PageA, 5, 5), 0);  // blurred noise
}

}  // namespace
