// Scene 6, the final words: four large light spots circle on a texture that
// a sine warp bends into a rippling violet picture, and a sentence builds up
// line by line, one line every sixteen rows. The picture stands still. Ends
// at order 33.
//
// Left out: the display start stays at rest. Kept on purpose: the position
// is two reads, order then row; a row boundary between them gives the old
// order with the new row for one frame (at the change from order 30 to 31 a
// frame without text).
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

struct Line {
  const char* text;
  uint16_t y;
  int16_t after;  // drawn while order × 64 + row is above this
};

// "the" from order 30 row 16, then every sixteen rows; "is" from order 31
// row 1; after a pause the title from row 32 and row 48 of order 31.
constexpr Line kLines[] = {
    {"the", 20, 1935}, {"final", 40, 1951}, {"solution", 60, 1967},
    {"is", 80, 1984},  {"ZUNDA", 120, 2015}, {"GLIMORVEX", 140, 2031},
};

int16_t MusicPosition() {
  const uint8_t order = sound::GetOrder();  // read first
  const uint8_t row = sound::GetRow();
  return static_cast<int16_t>(order * 64 + row);
}

void Frame() {
  gfx::ClearPage(gfx::PageB);
  const int32_t t = MusicClock(false);
  kit::LightBlobs(t, gfx::PageB);
  gfx::Warp4(static_cast<uint16_t>(t), gfx::PageB, gfx::PageA);
  gfx::LiftPalette(static_cast<uint16_t>(31 - kit::ClockCapped(MusicClock(false), 31)));
  const int16_t p = MusicPosition();
  for (const Line& line : kLines) {
    if (p > line.after) gfx::DrawTextCentered(line.y, line.text, gfx::PageA);
  }
  gfx::BlurPagePacked(gfx::PageA);
  gfx::ShowFrame(gfx::PageA);
}

}  // namespace

void Scene6() {
  gfx::SetStartAddress(0);  // ends the trembling scene 5 left
  gfx::ClearPage(gfx::PageA);
  gfx::ClearPage(gfx::Screen);
  gfx::BuildSpot(128);
  gfx::BuildGradient(0, 17, 7, 27);
  gfx::GetPalette(gfx::BasePalette);
  MusicClock(true);
  kit::RepeatFrames(Frame, [] { return kit::OrderReached(33); });
}

}  // namespace show
