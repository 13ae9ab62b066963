// The scenes' first-frame rules: a scene entered when the music is already
// past its end still shows one frame per step, phase or part, with that
// step's opening palette. The embedded song plays from order 48, row 47 (past
// every end position), and the frame sink counts the retraces a scene waits
// for and keeps the colours each showed.
#include <vector>

#include <gtest/gtest.h>

#include "gfx/display.h"
#include "platform/machine.h"
#include "scene_fixture.h"
#include "show/scenes.h"
#include "sound/sound.h"

namespace {

using scene_test::FrameKeeper;
using scene_test::Music;
using scene_test::PlayTo;
using scene_test::ShowBuffers;

struct Check {
  int frame;  // retrace index from the scene's start; the count = the first retrace after it
  uint8_t entry0, entry63;  // red of colours 0 and 63
};

struct Case {
  const char* name;
  void (*scene)();
  int retraces;
  std::vector<Check> checks;
};

// Colour 0 of every gradient is black and colour 63 is (62, 62, 62): a lift by
// f shows f and min(62 + f, 63), a scale by g shows 0 and 62g/64.
const Case kCases[] = {
    // Eleven words of one frame, flashed by 31, and one frame of the fade
    // (scaled by 63).
    {"scene 1", show::Scene1, 12, {{0, 0, 62}, {1, 31, 63}, {11, 31, 63}, {12, 0, 61}}},
    // Four phases of two retraces, each opening with a lift of 31; phase D
    // writes its palette after the picture, seen on the next retrace.
    {"scene 2", show::Scene2, 8, {{1, 31, 63}, {3, 31, 63}, {5, 31, 63}, {8, 31, 63}}},
    // Five phases, each opening white.
    {"scene 3", show::Scene3, 10, {{1, 63, 63}, {3, 63, 63}, {5, 63, 63}, {7, 63, 63}, {9, 63, 63}}},
    // Two parts opening white, the last at 63/64 brightness.
    {"scene 4", show::Scene4, 6, {{1, 63, 63}, {3, 63, 63}, {5, 0, 61}}},
    // The first credits from black, the second with a half-white flash.
    {"scene 5", show::Scene5, 4, {{1, 0, 0}, {3, 31, 63}}},
    {"scene 6", show::Scene6, 2, {{1, 31, 63}}},
    // Stage 1 flashes white; stages 2 and 3 only copy the picture.
    {"scene 7", show::Scene7, 4, {{1, 63, 63}, {3, 63, 63}}},
    // The first word opens white; the second is already in the closing fade.
    {"scene 8", show::Scene8, 4, {{1, 63, 63}, {3, 0, 0}}},
};

TEST(SceneFirstFrames, EveryStepShowsOneFrameWhenTheMusicIsPastItsEnd) {
  for (const Case& c : kCases) {
    FrameKeeper keeper;
    ShowBuffers buffers(&keeper);
    bios::SetVideoMode(0x13);
    Music music;
    ASSERT_TRUE(music.loaded());
    ASSERT_TRUE(PlayTo(48, 47)) << c.name;
    gfx::WaitRetrace();  // start right after a retrace, as the scenes do
    const size_t first = keeper.frames.size();
    c.scene();
    EXPECT_EQ(keeper.frames.size() - first, size_t(c.retraces)) << c.name;
    gfx::WaitRetrace();
    ASSERT_GE(keeper.frames.size(), first + c.retraces + 1) << c.name;
    for (const Check& check : c.checks) {
      const scene_test::Shown& shown = keeper.frames[first + check.frame];
      EXPECT_EQ(shown.dac[0], check.entry0) << c.name << ", retrace " << check.frame;
      EXPECT_EQ(shown.dac[3 * 63], check.entry63) << c.name << ", retrace " << check.frame;
    }
  }
}

// Scene 1 leaves the picture at rest however it trembled; scene 6 starts at
// rest and stays so.
TEST(SceneFirstFrames, DisplayStartAtRestAfterScene1AndThroughScene6) {
  for (void (*scene)() : {show::Scene1, show::Scene6}) {
    FrameKeeper keeper;
    ShowBuffers buffers(&keeper);
    bios::SetVideoMode(0x13);
    Music music;
    ASSERT_TRUE(music.loaded());
    ASSERT_TRUE(PlayTo(48, 47));
    gfx::SetStartAddress(0xFFAF);  // as a trembling scene may leave it
    gfx::WaitRetrace();
    const size_t first = keeper.frames.size();
    scene();
    gfx::WaitRetrace();
    const size_t last = keeper.frames.size() - 1;
    EXPECT_EQ(keeper.frames[last].startAddress, 0);
    if (scene == show::Scene6) {
      for (size_t i = first; i <= last; ++i) EXPECT_EQ(keeper.frames[i].startAddress, 0) << "retrace " << i - first;
    }
  }
}

}  // namespace
