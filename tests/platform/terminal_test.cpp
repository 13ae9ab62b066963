// The terminal output's colours where the terminal has only the 256 standard
// ones: each 8-bit colour goes to the nearest entry of the colour cube or the
// grey ramp.
#include <gtest/gtest.h>

#include "platform/out/terminal.h"

namespace {

TEST(Terminal, NearestOf256Colours) {
  const struct {
    int rgb[3];
    int index;
  } cases[] = {
      {{0, 0, 0}, 16},          // the cube's black
      {{255, 255, 255}, 231},   // the cube's white
      {{255, 0, 0}, 196},       // pure red
      {{0, 95, 135}, 24},       // exactly on the cube (0, 1, 2)
      {{128, 128, 128}, 244},   // mid grey is nearer the ramp (128) than the cube (135)
      {{8, 8, 8}, 232},         // the ramp's darkest
      {{238, 238, 238}, 255},   // the ramp's lightest
      {{47, 48, 200}, 26},      // 47 and 48 fall on either side of the first step
  };
  for (const auto& c : cases) {
    EXPECT_EQ(out::NearestOf256(c.rgb), c.index) << c.rgb[0] << "," << c.rgb[1] << "," << c.rgb[2];
  }
}

}  // namespace
