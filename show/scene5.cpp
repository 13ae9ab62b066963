// Scene 5, credits: two large grainy pictures of two words each, built once
// at the start, with sixteen spots circling over them on an ellipse and
// smearing the picture sideways. The first fades in from black; the second
// arrives with a half-white flash and its spots run the other way. Ends at
// order 30.
//
// Left out: PageB is not cleared before the first credits are drawn; the
// spots scene 4 left there become part of the picture, as they did.
#include <cstdint>

#include "gfx/display.h"
#include "gfx/filters.h"
#include "gfx/font.h"
#include "gfx/sine.h"
#include "gfx/spot.h"
#include "show/clouds.h"
#include "show/scene_kit.h"
#include "show/scenes.h"

namespace show {

namespace {

// The picture under the spots, then two opposite arcs of eight spots on an
// ellipse around (159, 100), smeared into PageA at a quarter weight.
void SpotFrame(uint32_t u, const uint8_t* picture) {
  gfx::CopyPage(picture, gfx::PageD);
  for (uint32_t i = 0; i < 8; ++i) {
    for (uint32_t k : {0u, 128u}) {
      const uint32_t a = u + 8 * i + k;
      gfx::DrawGlyphAdd(static_cast<uint16_t>(gfx::Sine(a) + 127), static_cast<uint16_t>(gfx::Cosine(a) / 2 + 68),
                        gfx::LightSpot(), gfx::PageD);
    }
  }
  gfx::SmearPage(gfx::PageD, gfx::PageA);
}

// Phase A fades the first picture in from black over 126 clock units.
void FadeInFrame() {
  SpotFrame(static_cast<uint32_t>(MusicClock(false)), gfx::PageB);
  gfx::ScalePalette(kit::HalfClock(MusicClock(false), 63));
}

// Phase B: the second picture, the clock negated, a flash of 31 fading over
// 62 clock units.
void FlashFrame() {
  SpotFrame(0u - static_cast<uint32_t>(MusicClock(false)), gfx::PageC);  // 32-bit negation
  gfx::LiftPalette(static_cast<uint16_t>(31 - kit::HalfClock(MusicClock(false), 31)));
}

void RunPhase(void (*frame)(), uint8_t endOrder) {
  MusicClock(true);
  kit::RepeatFrames(
      [&] {
        frame();
        gfx::ShowFrame(gfx::PageA);
        gfx::ShakeScreen();
      },
      [&] { return kit::OrderReached(endOrder); });
}

}  // namespace

void Scene5() {
  gfx::ClearPage(gfx::Screen);
  gfx::BuildGradient(0, 32, 17, 18);
  gfx::GetPalette(gfx::BasePalette);
  gfx::DrawTextCentered(80, "CODE", gfx::PageB);
  gfx::DrawTextCentered(105, "MIRBEL", gfx::PageB);
  MakeWordPicture(gfx::PageB, gfx::PageB, 108, 5);
  gfx::DrawTextCentered(80, "MUSIC", gfx::PageD);  // PageD is still blank from the start-up
  gfx::DrawTextCentered(105, "TEPLIN", gfx::PageD);
  MakeWordPicture(gfx::PageD, gfx::PageC, 108, 5);
  gfx::BuildSpot(64);
  gfx::ClearPage(gfx::PageD);
  gfx::ClearPage(gfx::PageA);
  RunPhase(FadeInFrame, 28);
  RunPhase(FlashFrame, 30);
}

}  // namespace show
