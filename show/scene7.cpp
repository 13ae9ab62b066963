// Scene 7, morphing dot cloud: sixty-four glowing dots form a shape that
// tumbles about three axes, swings towards and away from the viewer and
// leaves smeared trails; three times the dots flow into the next shape: a
// helix into a random cloud, the cloud into a bent curve, the curve into two
// crossed rings. Ends at order 42.
//
// Left out: only the first 64 points of the clouds are used, though whole
// clouds are copied when a shape moves on.
#include <cstdint>
#include <cstdlib>

#include "gfx/display.h"
#include "gfx/filters.h"
#include "gfx/sine.h"
#include "gfx/spot.h"
#include "platform/machine.h"
#include "show/clouds.h"
#include "show/project.h"
#include "show/scene_kit.h"
#include "show/scenes.h"

namespace show {

namespace {

constexpr int kDots = 64;

int16_t RandomCoordinate() { return static_cast<int16_t>(rtl::Random(256) - 127); }

// −127 to 128 on each axis, drawn x, y, z point by point.
void RandomCloud(PointCloud& cloud) {
  for (int i = 0; i < kDots; ++i) {
    cloud[i].x = RandomCoordinate();
    cloud[i].y = RandomCoordinate();
    cloud[i].z = RandomCoordinate();
  }
}

// Four turns of radius 63 along z from −128 to 124.
void Helix(PointCloud& cloud) {
  for (int i = 0; i < kDots; ++i) {
    cloud[i] = {static_cast<int16_t>(gfx::Sine(16 * i) / 2), static_cast<int16_t>(gfx::Cosine(16 * i) / 2),
                static_cast<int16_t>(4 * i - 128)};
  }
}

// A quarter arc of radius 127 about (−127, −127), swept back and forth four
// times while z runs from −128 to 124.
void BentCurve(PointCloud& cloud) {
  for (int i = 0; i < kDots; ++i) {
    cloud[i] = {static_cast<int16_t>(std::abs(gfx::Sine(4 * i)) - 127),
                static_cast<int16_t>(std::abs(gfx::Cosine(4 * i)) - 127), static_cast<int16_t>(4 * i - 128)};
  }
}

// Two rings of radius 127, in the xy plane and in the yz plane.
void CrossedRings(PointCloud& cloud) {
  for (int i = 0; i < kDots / 2; ++i) {
    const int16_t s = gfx::Sine(8 * i), c = gfx::Cosine(8 * i);
    cloud[i] = {s, c, 0};
    cloud[i + kDots / 2] = {0, c, s};
  }
}

struct Stage {
  void (*target)(PointCloud&);  // the next shape; null: the set-up made it
  int32_t blendStart;           // clock value after which the blend begins
  uint8_t endOrder;
  bool flash;  // stage 1 flashes and sets the palette; later ones only copy the page
};

constexpr Stage kStages[] = {
    {nullptr, 300, 36, true},
    {BentCurve, 600, 39, false},
    {CrossedRings, 1200, 42, false},
};

// Over 63 clock units from blendStart on, the dots slide from the start
// shape to 63/64 of the target.
void Blend(int32_t blendStart) {
  const int32_t t = MusicClock(false);
  if (t <= blendStart) return;
  const int32_t s = t - blendStart > 63 ? 63 : t - blendStart;
  BlendClouds(CloudStart, CloudTarget, static_cast<int16_t>(s), kDots, CloudShown);
}

// Tumbling about all three axes while swinging in depth.
View TumbleView(int32_t t) {
  const uint32_t u = static_cast<uint32_t>(t);
  return {static_cast<uint8_t>(0u - u), static_cast<uint8_t>(2 * u), static_cast<uint8_t>(u),
          static_cast<int16_t>(gfx::Sine(2 * u) / 2), static_cast<int16_t>(gfx::Cosine(u) / 2),
          static_cast<int16_t>(gfx::Sine(2 * u) / 4 - 200)};
}

void Frame(const Stage& stage) {
  Blend(stage.blendStart);
  const View view = TumbleView(MusicClock(false));
  gfx::ClearPage(gfx::PageA);
  DrawCloud(CloudShown, kDots, view, gfx::PageA);
  if (stage.flash) kit::FlashFromWhite();
  gfx::SmearPage(gfx::PageA, gfx::PageB);
  if (stage.flash) {
    gfx::ShowFrame(gfx::PageB);
  } else {
    gfx::WaitRetrace();
    gfx::CopyPage(gfx::PageB, gfx::Screen);
  }
}

void SetUp() {
  gfx::ClearPage(gfx::PageA);
  gfx::ClearPage(gfx::PageB);
  gfx::BuildSpot(32);
  RandomCloud(CloudTarget);
  Helix(CloudStart);
  gfx::BuildGradient(0, 16, 39, 18);
  gfx::GetPalette(gfx::BasePalette);
  gfx::ClearPage(gfx::PageA);
  MusicClock(true);
  CloudShown = CloudStart;
}

}  // namespace

void Scene7() {
  SetUp();
  for (const Stage& stage : kStages) {
    if (stage.target) {
      CloudStart = CloudTarget;
      stage.target(CloudTarget);
      CloudShown = CloudStart;
    }
    kit::RepeatFrames([&] { Frame(stage); }, [&] { return kit::OrderReached(stage.endOrder); });
  }
}

}  // namespace show
