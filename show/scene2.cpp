// Scene 2, title over warped light blobs: four soft blobs circle on a
// texture that a sine warp bends onto the picture, and one word of the title
// stands in a corner per order position, each arriving with a flash. The
// colours turn from blue-grey to violet halfway; the scene ends at order 9.
//
// Left out: the display start, which this scene never changes.
#include <cstdint>

#include "gfx/display.h"
#include "gfx/filters.h"
#include "gfx/font.h"
#include "gfx/spot.h"
#include "gfx/warps.h"
#include "show/scene_kit.h"
#include "show/scenes.h"

namespace show {

namespace {

using Warp = void (*)(uint16_t, const uint8_t*, uint8_t*);

struct Colour {
  uint16_t r, g, b;
};

struct Phase {
  Warp warp;
  const char* word;
  uint16_t x, y;
  bool newColours;  // the display is cleared and the gradient rebuilt first
  Colour colour;
  uint8_t endOrder;
  bool pictureFirst;  // present the page before the palette
};

// One title word per phase, each in its own corner; violet from phase C on.
constexpr Phase kPhases[] = {
    {gfx::Warp1, "zunda", 3, 0, false, {}, 6, false},
    {gfx::Warp3, "glimorvex", 210, 0, false, {}, 7, false},
    {gfx::Warp4, "beyond", 3, 178, true, {27, 17, 37}, 8, false},
    {gfx::Warp5, "reality", 250, 178, false, {}, 9, true},
};

void Present(bool pictureFirst) {
  if (!pictureFirst) {
    gfx::ShowFrame(gfx::PageA);
    return;
  }
  gfx::WaitRetrace();
  gfx::CopyPage(gfx::PageA, gfx::Screen);
  gfx::WaitRetrace();
  gfx::SetPalette(gfx::WorkPalette);
}

// Blobs on the texture, warped onto the picture; the word goes on after the
// warp so it stays straight, and the one blur softens both.
void Frame(const Phase& phase) {
  gfx::ClearPage(gfx::PageB);
  const int32_t t = MusicClock(false);
  kit::LightBlobs(t, gfx::PageB);
  phase.warp(static_cast<uint16_t>(t), gfx::PageB, gfx::PageA);
  gfx::LiftPalette(static_cast<uint16_t>(31 - kit::ClockCapped(MusicClock(false), 31)));
  gfx::DrawText(phase.x, phase.y, phase.word, gfx::PageA);
  gfx::BlurPagePacked(gfx::PageA);
  Present(phase.pictureFirst);
}

void SetColours(const Colour& c) {
  gfx::BuildGradient(0, c.r, c.g, c.b);
  gfx::GetPalette(gfx::BasePalette);
}

}  // namespace

void Scene2() {
  gfx::ClearPage(gfx::PageA);
  gfx::ClearPage(gfx::Screen);
  gfx::BuildSpot(128);
  SetColours({17, 27, 37});
  for (const Phase& phase : kPhases) {
    if (phase.newColours) {
      gfx::ClearPage(gfx::Screen);
      SetColours(phase.colour);
    }
    MusicClock(true);
    kit::RepeatFrames([&] { Frame(phase); }, [&] { return kit::OrderReached(phase.endOrder); });
  }
}

}  // namespace show
