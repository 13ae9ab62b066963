// The eight scenes in a row on the embedded song in virtual time, as the
// show runs them: where each scene begins and ends in the music, where every
// flash falls, when the picture trembles, and that the show closes on a black
// frame; and the end of a whole run through `capture`: black, then the
// closing text screen.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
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
using scene_test::Shown;
using scene_test::ShowBuffers;

struct Mark {
  uint8_t order, row;
  size_t frame;  // index of the first retrace from here on
};

struct ShowLog {
  std::vector<Shown> frames;
  std::vector<Mark> marks;  // at the call of each scene, and at the return of the last
};

const ShowLog& ShowRun() {
  static const ShowLog run = [] {
    ShowLog r;
    FrameKeeper keeper;
    ShowBuffers buffers(&keeper, true);
    show::PrecalculateClouds();
    bios::SetVideoMode(0x13);
    Music music;
    if (!music.loaded()) return r;
    for (void (*scene)() : {show::Scene1, show::Scene2, show::Scene3, show::Scene4, show::Scene5, show::Scene6,
                            show::Scene7, show::Scene8}) {
      r.marks.push_back({sound::GetOrder(), sound::GetRow(), keeper.frames.size()});
      scene();
    }
    r.marks.push_back({sound::GetOrder(), sound::GetRow(), keeper.frames.size()});
    r.frames = std::move(keeper.frames);
    return r;
  }();
  return run;
}

TEST(Timeline, EachSceneBeginsAtItsOrderAndTheShowEndsAtOrder48Row16) {
  const ShowLog& run = ShowRun();
  ASSERT_EQ(run.marks.size(), 9u);
  const uint8_t starts[] = {0, 5, 9, 21, 26, 30, 33, 42};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(run.marks[i].order, starts[i]) << "scene " << i + 1;
    EXPECT_EQ(run.marks[i].row, 0) << "scene " << i + 1;
  }
  EXPECT_EQ(run.marks[8].order, 48);
  EXPECT_EQ(run.marks[8].row, 16);
}

// A flash is a retrace whose colour 0 is brighter than on the one before;
// it shows the lift the step opened with, at the row the step began (or the
// next, when the step's first picture took a retrace into it).
TEST(Timeline, EveryFlashFallsOnItsRow) {
  const ShowLog& run = ShowRun();
  ASSERT_FALSE(run.frames.empty());
  struct Flash {
    uint8_t order, row, level;
  };
  const std::vector<Flash> expected = {
      // Scene 1: a word each.
      {1, 0, 31}, {1, 15, 31}, {1, 31, 31}, {1, 47, 31}, {3, 0, 31}, {3, 15, 31}, {3, 31, 31},
      {4, 0, 31}, {4, 7, 31}, {4, 15, 31}, {4, 23, 31},
      // Scene 2: a title word each.
      {5, 0, 31}, {6, 0, 31}, {7, 0, 31}, {8, 0, 31},
      // Scene 3: five phases from white.
      {9, 0, 63}, {11, 0, 63}, {13, 0, 63}, {15, 0, 63}, {17, 0, 63},
      // Scene 4: two parts from white (the third fades); scene 5: its second
      // picture (the first fades in); scenes 6, 7, 8.
      {21, 0, 63}, {23, 0, 63}, {28, 0, 31}, {30, 0, 31}, {33, 0, 63}, {42, 0, 63}, {45, 0, 63},
  };
  std::vector<Flash> seen;
  for (size_t i = 1; i < run.frames.size(); ++i) {
    const Shown& f = run.frames[i];
    if (f.dac[0] > run.frames[i - 1].dac[0]) seen.push_back({f.order, f.row, f.dac[0]});
  }
  ASSERT_EQ(seen.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const Flash& e = expected[i];
    EXPECT_EQ(seen[i].order, e.order) << "flash " << i;
    EXPECT_GE(seen[i].row, e.row) << "flash " << i;
    EXPECT_LE(seen[i].row, e.row + 1) << "flash " << i;
    EXPECT_EQ(seen[i].level, e.level) << "flash " << i;
  }
}

TEST(Timeline, ThePictureTremblesOnlyWhereTheScenesShakeIt) {
  const ShowLog& run = ShowRun();
  ASSERT_EQ(run.marks.size(), 9u);
  struct Span {
    int scene;                  // 1–8
    uint8_t fromOrder, toOrder;  // the scene's frames logged in these orders
    bool shakes;
  };
  // Scene 3 trembles from its third phase (order 13) on.
  const Span spans[] = {{1, 0, 255, true}, {2, 0, 255, false}, {3, 0, 13, false}, {3, 13, 255, true},
                        {4, 0, 255, true}, {5, 0, 255, true},  {6, 0, 255, false}, {7, 0, 255, false},
                        {8, 0, 255, false}};
  for (const Span& s : spans) {
    int moved = 0, frames = 0;
    for (size_t i = run.marks[s.scene - 1].frame; i < run.marks[s.scene].frame; ++i) {
      const Shown& f = run.frames[i];
      if (f.order < s.fromOrder || f.order >= s.toOrder) continue;
      ++frames;
      if (f.startAddress != 0) ++moved;
    }
    EXPECT_GT(frames, 0) << "scene " << s.scene;
    if (s.shakes) {
      EXPECT_GT(moved, frames / 2) << "scene " << s.scene;  // three chances in four
    } else {
      EXPECT_EQ(moved, 0) << "scene " << s.scene;
    }
  }
}

bool ColoursBlack(const Shown& f) {
  for (int i = 0; i < 64 * 3; ++i) {
    if (f.dac[i] != 0) return false;
  }
  return true;
}

// Scene 1's words fade out before scene 2, and the last fade reaches black
// on the show's last frame; the frames of the closing fade only darken.
TEST(Timeline, FadesReachBlackBeforeTheNextSceneAndAtTheEnd) {
  const ShowLog& run = ShowRun();
  ASSERT_EQ(run.marks.size(), 9u);
  EXPECT_TRUE(ColoursBlack(run.frames[run.marks[1].frame - 1]));
  const size_t last = run.marks[8].frame - 1;
  EXPECT_TRUE(ColoursBlack(run.frames[last]));
  uint8_t previous = 63;
  for (size_t i = run.marks[7].frame; i <= last; ++i) {
    const Shown& f = run.frames[i];
    if (f.order < 48) continue;
    EXPECT_LE(f.dac[3 * 63], previous) << "retrace " << i;
    previous = f.dac[3 * 63];
  }
}

// ---- Through capture: the whole program.

uint32_t Crc32(const std::vector<uint8_t>& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// The picture of the text screen as the shutdown leaves it: cleared by the
// mode switch, the closing banner on its first line.
class LastPicture : public machine::FrameSink {
 public:
  void OnFrame(const machine::Frame& frame) override {
    rgb.resize(size_t(machine::PictureWidth(frame)) * machine::PictureHeight(frame) * 3);
    machine::RenderPicture(frame, rgb.data());
  }
  std::vector<uint8_t> rgb;
};

uint32_t ClosingScreenCrc() {
  LastPicture last;
  machine::Boot(scene_test::ConfigWith(&last));
  bios::SetVideoMode(0x03);
  dos::WriteString("Zunda Glimorvex                                                    vorpa MCMXCVI\r\n");
  machine::AdvanceBy(machine::kPicosecondsPerSecond / 10);
  machine::PowerOff();
  return Crc32(last.rgb);
}

// A whole run through capture: the last graphics frame is black, and then
// the text screen with the closing banner stays for three seconds.
TEST(Timeline, CaptureEndsOnABlackPictureThenTheBanner) {
  testing_support::TempFolder dir;
  const std::string out = dir / "out";
  const std::string command =
      "cd " + dir.path() + " && " + testing_support::BinaryPath("capture") + " --out " + out + " --seed 11";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream log(out + "/frames.tsv");
  std::string line, lastGraphics;
  std::vector<std::string> closing;  // the text-mode frames after the last graphics frame
  std::getline(log, line);  // header
  while (std::getline(log, line)) {
    std::istringstream fields(line);
    std::string frame, time, mode;
    fields >> frame >> time >> mode;
    if (mode == "13") lastGraphics = line, closing.clear();
    else closing.push_back(line.substr(line.size() - 8));
  }
  ASSERT_FALSE(lastGraphics.empty());
  char black[9];
  std::snprintf(black, sizeof black, "%08X", Crc32(std::vector<uint8_t>(320 * 200 * 3, 0)));
  EXPECT_EQ(lastGraphics.substr(lastGraphics.size() - 8), black) << lastGraphics;
  // 3 s at 70.086 retraces a second.
  EXPECT_GE(closing.size(), 209u);
  EXPECT_LE(closing.size(), 212u);
  char banner[9];
  std::snprintf(banner, sizeof banner, "%08X", ClosingScreenCrc());
  ASSERT_FALSE(closing.empty());
  EXPECT_EQ(closing.back(), banner);
  EXPECT_EQ(std::count(closing.begin(), closing.end(), banner), static_cast<long>(closing.size()));
}

}  // namespace
