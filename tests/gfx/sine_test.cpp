/*
 * Checks the sine table against the rounded formula and listed values, then the Sine and Cosine
 * lookups, whose angles count 256 steps to a turn.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "gfx/sine.h"

namespace {

TEST(SineTable, MatchesRoundedSineOneStepAhead) {
  // Entries 256 to 319 repeat the first quarter turn; entry 319 equals the cosine expected for
  // angle 255.
  for (int n = 0; n < 320; ++n) {
    const long expected = std::lround(127 * std::sin(2 * M_PI * ((n % 256) + 1) / 256));
    EXPECT_EQ(gfx::SineTable[n], expected) << "entry " << n;
  }
}

TEST(SineTable, ListedEntries) {
  struct Case {
    int n, value;
  };
  const Case cases[] = {{0, 3},     {42, 111},   {48, 118},   {60, 127},   {66, 127},  {78, 118},
                        {84, 111},  {127, 0},    {170, -111}, {176, -118}, {188, -127}, {194, -127},
                        {206, -118}, {212, -111}, {255, 0},   {256, 3},    {319, 127}};
  for (const Case& c : cases) EXPECT_EQ(gfx::SineTable[c.n], c.value) << "entry " << c.n;
  for (int n = 0; n < 256; ++n) {
    // The one-step lead puts the zero crossings at 127 and 255.
    if (n != 127 && n != 255) {
      EXPECT_NE(gfx::SineTable[n], 0) << "entry " << n;
    }
  }
}

TEST(SineTable, AnglesWrapAtEightBits) {
  struct Case {
    uint32_t angle;
    int sine, cosine;
  };
  // Cosine runs 64 steps ahead of sine, and uint32_t(-1) acts as 255.
  const Case cases[] = {{0, 3, 127},    {63, 127, 0},  {64, 127, -3}, {127, 0, -127},
                        {191, -127, 0}, {255, 0, 127}, {256, 3, 127}, {uint32_t(-1), 0, 127}};
  for (const Case& c : cases) {
    EXPECT_EQ(gfx::Sine(c.angle), c.sine) << "angle " << c.angle;
    EXPECT_EQ(gfx::Cosine(c.angle), c.cosine) << "angle " << c.angle;
  }
}

}  // namespace
