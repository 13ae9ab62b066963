// Scene 8, spinning word clouds: small glowing dots spell "VORPA", then
// "HAPPY", each word spinning in the plane of the screen while it sways,
// with smeared trails; the second spins the other way, and the first sixteen
// rows of order 48 fade the picture to black. The show ends with this scene,
// at row 16 of order 48.
//
// Left out: any depth turn; the clouds are flat and only turn like a wheel.
// Unlike the original, the end test reads the order before the row (a row
// boundary between two reads row-then-order could pair row 63 of order 47
// with order 48 and end the show a second early), and the scene ends only
// after a frame whose fade reached black, so the show never closes on a
// picture that is still faintly lit.
#include <cstdint>

#include "gfx/display.h"
#include "gfx/filters.h"
#include "gfx/sine.h"
#include "gfx/spot.h"
#include "show/clouds.h"
#include "show/project.h"
#include "show/scene_kit.h"
#include "show/scenes.h"

namespace show {

namespace {

constexpr uint8_t kFadeOrder = 48;  // the closing fade runs from row 0 of this order
constexpr uint8_t kEndRow = 16;     // to black at this row, where the show ends

// One turn per 512 clock units, about the axis into the screen, while the
// centre sways; the depth −100 mirrors both axes.
View SpinView(uint32_t t) {
  return {0, static_cast<uint8_t>(t >> 1), 0, static_cast<int16_t>(gfx::Sine(t >> 1) / 3),
          static_cast<int16_t>(gfx::Sine(t) / 4), -100};
}

// The closing fade: down a sixteenth per row from 63/64 at row 0. Returns
// the brightness, 0 when black.
uint16_t ClosingFade() {
  const uint8_t row = sound::GetRow();
  const uint16_t g = static_cast<uint16_t>(63 - (4 * row > 63 ? 63 : 4 * row));
  gfx::ScalePalette(g);
  return g;
}

// Phase 2 flashes like phase 1 until the fade's order; returns whether the
// frame is black.
bool WordBPalette() {
  if (sound::GetOrder() < kFadeOrder) {
    kit::FlashFromWhite();
    return false;
  }
  return ClosingFade() == 0;
}

template <class PaletteStep>
void Frame(int count, uint32_t t, PaletteStep palette) {
  gfx::ClearPage(gfx::PageA);
  DrawCloud(CloudShown, count, SpinView(t), gfx::PageA);
  palette();
  gfx::SmearPage(gfx::PageA, gfx::PageB);
  gfx::ShowFrame(gfx::PageB);
}

bool ShowEndReached() {
  const uint8_t order = sound::GetOrder();  // read first
  return order >= kFadeOrder && sound::GetRow() >= kEndRow;
}

void WordA() {
  CloudShown = CloudWordA;
  MusicClock(true);
  kit::RepeatFrames([] { Frame(CloudWordACount, static_cast<uint32_t>(MusicClock(false)), kit::FlashFromWhite); },
                    [] { return kit::OrderReached(45); });
}

// Spins the other way (the clock negated) and fades out.
void WordB() {
  CloudShown = CloudWordB;
  MusicClock(true);
  bool black = false;
  kit::RepeatFrames(
      [&] { Frame(CloudWordBCount, 0u - static_cast<uint32_t>(MusicClock(false)), [&] { black = WordBPalette(); }); },
      [&] { return black && ShowEndReached(); });
}

}  // namespace

void Scene8() {
  gfx::BuildGradient(0, 37, 18, 29);
  gfx::GetPalette(gfx::BasePalette);
  gfx::BuildSpot(16);
  WordA();
  WordB();
}

}  // namespace show
