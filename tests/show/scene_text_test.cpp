// Which texts scenes 4 and 6 lay over their pictures at a given music
// position. The scene's first frame is taken at t = 0, so its background is
// the same wherever the music stands; the block font's glyphs are solid 63,
// which the frame's blur leaves at 62 inside them (the forward pass sees the
// row above already softened).
#include <algorithm>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "gfx/display.h"
#include "scene_fixture.h"
#include "show/scenes.h"

namespace {

using scene_test::FrameKeeper;
using scene_test::Music;
using scene_test::PlayTo;
using scene_test::ShowBuffers;

struct Text {
  std::string_view text;
  int y;
};

// The inside of every glyph of a centred text, columns 2–4 and rows 4–11 of
// each, is at least 60: the text is there. Block-font glyphs take 9 pixels.
bool TextSolid(const std::vector<uint8_t>& picture, const Text& t) {
  const int x = 160 - int(9 * t.text.size()) / 2;
  int darkest = 63;
  for (size_t g = 0; g < t.text.size(); ++g) {
    for (int r = 4; r < 12; ++r) {
      for (int c = 2; c < 5; ++c) darkest = std::min<int>(darkest, picture[(t.y + r) * 320 + x + 9 * int(g) + c]);
    }
  }
  return darkest >= 60;
}

// The picture of retrace `index` of a scene entered at (order, row).
std::vector<uint8_t> PictureAt(void (*scene)(), uint8_t order, uint8_t row, size_t index) {
  FrameKeeper keeper;
  ShowBuffers buffers(&keeper);
  bios::SetVideoMode(0x13);
  Music music;
  EXPECT_TRUE(music.loaded());
  EXPECT_TRUE(PlayTo(order, row)) << int(order) << ":" << int(row);
  gfx::WaitRetrace();
  const size_t first = keeper.frames.size();
  keeper.pictureLimit = first + index + 1;
  scene();
  while (keeper.frames.size() <= first + index) gfx::WaitRetrace();
  return keeper.frames[first + index].picture;
}

TEST(SceneText, FinalWordsLineByLineAfterTheirRows) {
  const Text lines[] = {{"the", 20}, {"final", 40}, {"solution", 60}, {"is", 80}, {"ZUNDA", 120}, {"GLIMORVEX", 140}};
  struct Case {
    uint8_t order, row;
    int shown;  // the first `shown` lines
  };
  // Each line from the row after its threshold; "is" from row 1 of order 31;
  // past the scene's end all six.
  const Case cases[] = {{30, 15, 0}, {30, 16, 1}, {30, 47, 2}, {31, 0, 3}, {31, 1, 4},
                        {31, 31, 4}, {31, 32, 5}, {31, 48, 6}, {33, 0, 6}};
  for (const Case& c : cases) {
    // The first frame's picture reaches the display after its second retrace.
    const std::vector<uint8_t> picture = PictureAt(show::Scene6, c.order, c.row, 2);
    ASSERT_EQ(picture.size(), gfx::kPictureSize);
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(TextSolid(picture, lines[i]), i < c.shown)
          << int(c.order) << ":" << int(c.row) << " " << lines[i].text;
    }
  }
}

TEST(SceneText, GreetingsOnlyWhileTheirOrderPlays) {
  const Text first[] = {{"BELQUIN", 60}, {"DROF", 80}, {"WEMBRIGAL", 100}, {"YOT", 120}};
  const Text second[] = {{"LUSKENT", 50}, {"ARVEDO", 70}, {"QUINTARO", 90}, {"GEBRA", 110}, {"FOLIM", 130}};
  struct Case {
    uint8_t order;
    size_t retrace;  // 2: the first part's first picture, 4: the second part's (entered past part 1's end)
    bool firstGroup, secondGroup;
  };
  const Case cases[] = {{21, 2, true, false}, {22, 2, false, false}, {23, 4, false, true},
                        {24, 4, false, false}, {26, 2, false, false}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> picture = PictureAt(show::Scene4, c.order, 0, c.retrace);
    ASSERT_EQ(picture.size(), gfx::kPictureSize);
    for (const Text& t : first) EXPECT_EQ(TextSolid(picture, t), c.firstGroup) << int(c.order) << " " << t.text;
    for (const Text& t : second) {
      EXPECT_EQ(TextSolid(picture, t), c.secondGroup) << int(c.order) << " " << t.text;
    }
  }
}

}  // namespace
