// The dot clouds of the last two scenes and the start-up work that makes
// them: words drawn in the font become magnified, grainy pictures
// (MakeWordPicture), and the bright samples of a picture become a flat cloud
// of points. The precalculation also leaves scene 1's background in PageB.
//
// Left out: any depth in the word clouds (z is always 0) and any sampling
// finer than every fourth pixel.
#pragma once

#include <array>
#include <cstdint>

namespace show {

struct CloudPoint {
  int16_t x, y, z;
};
constexpr int kCloudPoints = 512;
using PointCloud = std::array<CloudPoint, kCloudPoints>;

// The five clouds, kept for the whole run. Scene 7 shapes CloudStart and
// CloudTarget and blends them into CloudShown; scene 8 copies a word cloud
// into CloudShown.
extern PointCloud CloudShown;
extern PointCloud CloudStart;
extern PointCloud CloudTarget;
extern PointCloud CloudWordA;
extern PointCloud CloudWordB;
extern int16_t CloudWordACount;  // 0 to 512
extern int16_t CloudWordBCount;

// All clouds and counts back to zero, as at program start.
void ResetClouds();

// Turns the text drawn on `src` into a picture in `dst` (which may be `src`):
// the strip of rows 75 to 125 from column c0 on, blurred three times,
// stretched four times down and 16/k times across (k is 4 or 5), then
// textured with blurred noise wherever it is not black. Uses PageA as scratch
// and leaves the blurred noise in it, so `src` must not be PageA.
void MakeWordPicture(uint8_t* src, uint8_t* dst, uint16_t c0, uint16_t k);

// The magnification inside MakeWordPicture: pixel (x, y) of PageA := pixel
// (c0 + ⌊k(x + 1)/16⌋, 75 + ⌊(y + 1)/4⌋) of src, for the 64,000 picture
// bytes; the bytes behind the picture are left as they are.
void MagnifyStrip(const uint8_t* src, uint16_t c0, uint16_t k);

// Samples `page` at every fourth pixel, row by row from the top, and makes
// every sample above 29 a point of `cloud`, scaled by 0.8 about (cx, 100);
// at most 512 points, later ones are dropped. Returns the count.
int16_t ExtractCloud(const uint8_t* page, int16_t cx, PointCloud& cloud);

}  // namespace show
