// The geometry of the dot scenes: turning a point of a cloud in space and
// projecting it onto the picture, in the 16-bit arithmetic the scenes were
// timed and shaped with, and sliding one cloud's shape into another's.
//
// Left out: clipping (the dots are clipped by the blitter) and any depth
// sorting (dots add up, so their order does not matter).
#pragma once

#include <cstdint>

#include "show/clouds.h"

namespace show {

struct ScreenPoint {
  int16_t x, y;
};

// Turns p about the y axis by alpha, about the z axis (into the screen) by
// beta and about the x axis by gamma, then divides by the depth z + dz (1
// where that is 0) around (159, 99). Every product, sum, difference and
// quotient is taken modulo 2^16 as a signed 16-bit value; divisions truncate
// toward zero. A negative depth mirrors the picture through its centre.
ScreenPoint ProjectPoint(const CloudPoint& p, uint8_t alpha, uint8_t beta, uint8_t gamma, int16_t xoff,
                         int16_t yoff, int16_t dz);

// Where a cloud is seen from: the three angles and the offsets of
// ProjectPoint.
struct View {
  uint8_t alpha, beta, gamma;
  int16_t xoff, yoff, dz;
};

// Adds the spot in WorkBuffer into `page` for each of the first `count`
// points of `cloud`, its top-left corner 16 pixels up and left of the
// projected point (centred for the 32-pixel spot).
void DrawCloud(const PointCloud& cloud, int count, const View& view, uint8_t* page);

// The first `count` points of `shown` := ⌊start × (63 − s)/64⌋ +
// ⌊target × s/64⌋ per coordinate, floor division; s is 0 to 63.
void BlendClouds(const PointCloud& start, const PointCloud& target, int16_t s, int count, PointCloud& shown);

}  // namespace show
