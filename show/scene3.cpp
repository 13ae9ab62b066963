// Scene 3, circling light spots: five phases of 64-pixel spots circling over
// a dark ground, first over a sine-warped texture of spots, then as rings and
// spirals whose trails smear to the left. Each phase opens with a flash from
// white; from the third phase on the picture trembles. Ends at order 21.
//
// Left out: nothing is kept for later scenes but the 64-pixel spot in
// WorkBuffer and the last pictures in PageA and PageB.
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

using kit::P;
using kit::Q;
using kit::Spot;

// The spot on the texture PageB, centred on (u, v) modulo 256.
void TexSpot(int32_t u, int32_t v) {
  gfx::DrawGlyphAdd256(static_cast<uint16_t>(u - 32), static_cast<uint16_t>(v - 32), gfx::LightSpot(), gfx::PageB);
}

// Phases 1 and 2: a fresh texture of eight spots on two paths.
uint32_t SpotTexture() {
  gfx::ClearPage(gfx::PageB);
  const uint32_t t = static_cast<uint32_t>(MusicClock(false));
  for (uint32_t i = 0; i < 4; ++i) {
    TexSpot(gfx::Sine(t + 64 * i), gfx::Sine(t + 32 * i));
    TexSpot(P(t, t + 64 * i), P(t, t + 32 * i));
  }
  return t;
}

// The texture averaged into the picture, four straight spots on top.
void WarpedSpotsFrame() {
  const uint32_t t = SpotTexture();
  gfx::Warp2(static_cast<uint16_t>(t), gfx::PageB, gfx::PageA);
  for (uint32_t i = 0; i < 4; ++i) Spot(gfx::Sine(t + 64 * i) + 159, gfx::Sine(t + 32 * i) + 100, gfx::PageA);
}

void SwirlOverWarpFrame() {
  const uint32_t t = SpotTexture();
  gfx::Warp5(static_cast<uint16_t>(t), gfx::PageB, gfx::PageA);
  for (uint32_t i = 0; i < 8; ++i) Spot(P(t, t + 32 * i) + 159, Q(t, t + 32 * i) + 100, gfx::PageA);
}

// Phases 3 to 5: this frame's spots alone on PageB, smeared into PageA.
template <class Draw>
void SmearedFrame(Draw draw) {
  const uint32_t t = static_cast<uint32_t>(MusicClock(false));
  gfx::ClearPage(gfx::PageB);
  draw(t);
  gfx::SmearPage(gfx::PageB, gfx::PageA);
}

// Two opposite arcs of eight spots on an ellipse 254 wide and 127 high.
void RingFrame() {
  SmearedFrame([](uint32_t t) {
    for (uint32_t i = 0; i < 8; ++i) {
      for (uint32_t k : {0u, 128u}) {
        Spot(gfx::Sine(t + 8 * i + k) + 159, gfx::Cosine(t + 8 * i + k) / 2 + 100, gfx::PageB);
      }
    }
  });
}

// A slow swirl at half the clock with two fast arcs beside each of its spots.
void SpiralFrame() {
  SmearedFrame([](uint32_t t) {
    const uint32_t u = t >> 1;
    for (uint32_t i = 0; i < 8; ++i) {
      Spot(P(u, u + 32 * i) + 159, Q(u, u + 32 * i) + 100, gfx::PageB);
      for (uint32_t k : {0u, 128u}) Spot(P(t, t + 8 * i + k) + 159, Q(t, t + 8 * i + k) + 100, gfx::PageB);
    }
  });
}

// Eight rings of four spots, ring i on the clock halved i + 1 times: the
// outer rings turn fast, the innermost stand almost still.
void NestedRingsFrame() {
  SmearedFrame([](uint32_t t) {
    for (uint32_t i = 0; i < 8; ++i) {
      t >>= 1;
      for (uint32_t k : {0u, 64u, 128u, 192u}) {
        Spot(P(t, t + 8 * i + k) + 159, Q(t, t + 8 * i + k) + 100, gfx::PageB);
      }
    }
  });
}

struct Phase {
  void (*frame)();
  bool newColours;
  uint16_t g;  // green of the new gradient (37, g, 7)
  uint8_t endOrder;
  bool shake;
};

// The ramp turns from orange-brown to yellow in two steps.
constexpr Phase kPhases[] = {
    {WarpedSpotsFrame, false, 0, 11, false}, {SwirlOverWarpFrame, true, 27, 13, false},
    {RingFrame, false, 0, 15, true},         {SpiralFrame, true, 37, 17, true},
    {NestedRingsFrame, false, 0, 21, true},
};

void SetColours(uint16_t g) {
  gfx::BuildGradient(0, 37, g, 7);
  gfx::GetPalette(gfx::BasePalette);
}

void RunPhase(const Phase& phase) {
  if (phase.newColours) SetColours(phase.g);
  MusicClock(true);
  kit::RepeatFrames(
      [&] {
        phase.frame();
        kit::FlashFromWhite();
        gfx::ShowFrame(gfx::PageA);
        if (phase.shake) gfx::ShakeScreen();
      },
      [&] { return kit::OrderReached(phase.endOrder); });
}

}  // namespace

void Scene3() {
  gfx::ClearPage(gfx::PageA);
  gfx::ClearPage(gfx::Screen);
  gfx::BuildSpot(64);
  SetColours(17);
  for (const Phase& phase : kPhases) RunPhase(phase);
}

}  // namespace show
