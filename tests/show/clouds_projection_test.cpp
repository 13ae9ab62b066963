// Projecting cloud points in 16-bit arithmetic and blending one cloud into
// another with floor division.
#include <gtest/gtest.h>

#include "show/clouds.h"
#include "show/project.h"

namespace {

using show::CloudPoint;

TEST(ProjectPoint, SixteenBitTurnsAndPerspective) {
  struct Case {
    const char* what;
    CloudPoint p;
    uint8_t alpha, beta, gamma;
    int16_t xoff, yoff, dz;
    int16_t sx, sy;
  };
  // Sine(0) = 3 and Cosine(0) = 127: angle 0 still turns a little.
  const Case cases[] = {
      {"origin", {0, 0, 0}, 0, 0, 0, 0, 0, -200, 159, 99},
      // x1 = −300 div 128 = −2, z1 = 12700 div 128 = 99, x2 = −254 div 128 = −1,
      // y2 = 297 div 128 = 2, z2 = 12573 div 128 = 98; d = −102:
      // −128 div −102 = 1, 256 div −102 = −2 (toward zero).
      {"quarter turn about y", {100, 0, 0}, 64, 0, 0, 0, 0, -200, 160, 97},
      // 127 × 300 = 38100 wraps to −27436, so x1 = −214 (not 297); then y1 = 5,
      // z1 = 7, x2 = −212, y2 = 5, z2 = 6, d = −194.
      {"product wraps", {300, 0, 0}, 0, 0, 0, 0, 0, -200, 298, 96},
      // Depth 0 is taken as 1: 1 × 128 + 159 and −1 × 128 + 99.
      {"zero depth", {0, 0, 0}, 0, 0, 0, 1, -1, 0, 287, -29},
      // 256 × 128 = 32768 wraps to −32768; −32768 + 159.
      {"scaled offset wraps", {0, 0, 0}, 0, 0, 0, 256, 0, 0, -32609, 99},
      // −32768 div −1 wraps back to −32768.
      {"quotient wraps", {0, 0, 0}, 0, 0, 0, -256, 0, -1, -32609, 99},
  };
  for (const Case& c : cases) {
    const show::ScreenPoint s = show::ProjectPoint(c.p, c.alpha, c.beta, c.gamma, c.xoff, c.yoff, c.dz);
    EXPECT_EQ(s.x, c.sx) << c.what;
    EXPECT_EQ(s.y, c.sy) << c.what;
  }
}

TEST(BlendClouds, FloorDivisionAtBothEndsOfTheSlide) {
  show::PointCloud start{}, target{}, shown{};
  start[0] = {-100, 50, 0};
  target[0] = {40, -64, 127};
  start[1] = {7, 7, 7};  // beyond the count: left alone
  struct Case {
    int16_t s;
    CloudPoint expected;
  };
  const Case cases[] = {
      {63, {39, -63, 125}},  // ⌊2520/64⌋, ⌊−4032/64⌋, ⌊8001/64⌋
      {1, {-97, 47, 1}},     // ⌊−6200/64⌋ + ⌊40/64⌋, ⌊3100/64⌋ + ⌊−64/64⌋, ⌊127/64⌋
      {0, {-99, 49, 0}},     // ⌊−6300/64⌋, ⌊3150/64⌋: 63/64 of the start
  };
  for (const Case& c : cases) {
    shown[1] = {1, 2, 3};
    show::BlendClouds(start, target, c.s, 1, shown);
    EXPECT_EQ(shown[0].x, c.expected.x) << "s = " << c.s;
    EXPECT_EQ(shown[0].y, c.expected.y) << "s = " << c.s;
    EXPECT_EQ(shown[0].z, c.expected.z) << "s = " << c.s;
    EXPECT_EQ(shown[1].x, 1);
  }
}

}  // namespace
