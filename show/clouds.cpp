// The dot-cloud precalculation: two words become flat clouds for scene 8,
// and a word with a number becomes the background picture scene 1 shows,
// left in PageB. Runs once at start-up, before the graphics mode.
//
// Left out: nothing of the pictures is kept beyond PageB and the clouds; the
// noise differs from run to run with the random seed.
#include "show/clouds.h"

#include "gfx/display.h"
#include "gfx/filters.h"
#include "gfx/font.h"
#include "platform/machine.h"
#include "show/scenes.h"

namespace show {

PointCloud CloudShown;
PointCloud CloudStart;
PointCloud CloudTarget;
PointCloud CloudWordA;
PointCloud CloudWordB;
int16_t CloudWordACount = 0;
int16_t CloudWordBCount = 0;

namespace {

constexpr uint16_t kStripTop = 75;       // first source row of the magnified strip
constexpr uint32_t kNoiseBytes = 64001;  // one draw more than the picture holds
constexpr uint16_t kNoiseRange = 63;     // noise values 0 to 62
constexpr uint8_t kBrightSample = 29;    // samples above this become points
constexpr int kSampleStep = 4;
constexpr int kSamplesAcross = 80, kSamplesDown = 50;

void BlurThreeTimes(uint8_t* page) {
  for (int i = 0; i < 3; ++i) gfx::BlurPage(page);
}

void FillNoise(uint8_t* page) {
  for (uint32_t i = 0; i < kNoiseBytes; ++i) page[i] = static_cast<uint8_t>(rtl::Random(kNoiseRange));
}

// Every lit byte of the block, the bytes behind the picture included, is
// averaged with the noise; black stays black.
void TextureLitBytes(uint8_t* dst, const uint8_t* noise) {
  for (uint32_t i = 0; i < gfx::kBlockSize; ++i) {
    if (dst[i] != 0) dst[i] = static_cast<uint8_t>((noise[i] + dst[i]) >> 1);
  }
}

// One word cloud: the word centred at y = 90, its picture, its points.
void MakeWordCloud(const char* word, uint16_t c0, uint16_t k, int16_t cx, PointCloud& cloud, int16_t& count) {
  gfx::ClearPage(gfx::PageB);
  gfx::DrawTextCentered(90, word, gfx::PageB);
  MakeWordPicture(gfx::PageB, gfx::PageB, c0, k);
  gfx::CopyPage(gfx::PageB, gfx::PageA);
  count = ExtractCloud(gfx::PageA, cx, cloud);
}

}  // namespace

void ResetClouds() {
  for (PointCloud* cloud : {&CloudShown, &CloudStart, &CloudTarget, &CloudWordA, &CloudWordB}) cloud->fill({0, 0, 0});
  CloudWordACount = CloudWordBCount = 0;
}

void MagnifyStrip(const uint8_t* src, uint16_t c0, uint16_t k) {
  for (uint16_t y = 0; y < gfx::kPageHeight; ++y) {
    const uint16_t sy = static_cast<uint16_t>(kStripTop + (y + 1) / 4);
    uint8_t* row = gfx::PageA + y * gfx::kPageWidth;
    for (uint16_t x = 0; x < gfx::kPageWidth; ++x) {
      row[x] = gfx::GetPixel(static_cast<uint16_t>(c0 + k * (x + 1) / 16), sy, src);
    }
  }
}

void MakeWordPicture(uint8_t* src, uint8_t* dst, uint16_t c0, uint16_t k) {
  BlurThreeTimes(src);
  MagnifyStrip(src, c0, k);
  gfx::CopyPage(gfx::PageA, dst);
  gfx::ClearPage(gfx::PageA);
  FillNoise(gfx::PageA);
  for (int i = 0; i < 3; ++i) {
    gfx::BlurPage(dst);
    gfx::BlurPage(gfx::PageA);
  }
  TextureLitBytes(dst, gfx::PageA);
}

int16_t ExtractCloud(const uint8_t* page, int16_t cx, PointCloud& cloud) {
  int16_t n = 0;
  for (int y = 0; y < kSamplesDown; ++y) {
    for (int x = 0; x < kSamplesAcross; ++x) {
      const int px = kSampleStep * x, py = kSampleStep * y;
      const uint8_t v = gfx::GetPixel(static_cast<uint16_t>(px), static_cast<uint16_t>(py), page);
      if (n >= kCloudPoints || v <= kBrightSample) continue;
      // Scaled by 256/320 across and 256/200 down, truncating toward zero.
      cloud[n] = {static_cast<int16_t>((px - cx) * 256 / 320), static_cast<int16_t>((py - 100) * 256 / 200), 0};
      ++n;
    }
  }
  return n;
}

void PrecalculateClouds() {
  MakeWordCloud("VORPA", 120, 4, 147, CloudWordA, CloudWordACount);
  MakeWordCloud("HAPPY", 110, 5, 160, CloudWordB, CloudWordBCount);
  gfx::ClearPage(gfx::PageB);
  gfx::ClearPage(gfx::PageA);
  gfx::DrawTextCentered(80, "PANTO", gfx::PageB);
  gfx::DrawTextCentered(100, "96", gfx::PageB);
  MakeWordPicture(gfx::PageB, gfx::PageB, 120, 4);
}

}  // namespace show
