// Small pieces several scenes share: the frame loop that tests its end after
// each frame, the music position tests, the palette flash that fades back
// from white, and the light spots placed on sine paths.
//
// Left out: anything a single scene alone uses; that stays in its file.
#pragma once

#include <algorithm>
#include <cstdint>

#include "gfx/display.h"
#include "gfx/font.h"
#include "gfx/sine.h"
#include "gfx/spot.h"
#include "show/show.h"
#include "sound/sound.h"

namespace show::kit {

// Runs frames until `done` holds, tested after each frame, so a step whose
// end the music has already passed still shows one frame.
template <class Frame, class Done>
void RepeatFrames(Frame frame, Done done) {
  do frame();
  while (!done());
}

inline bool OrderReached(uint8_t order) { return sound::GetOrder() >= order; }
inline bool RowReached(uint8_t row) { return sound::GetRow() >= row; }

// min(e shr 1, cap) on the 32-bit clock value, the shift logical.
inline uint16_t HalfClock(int32_t e, uint16_t cap) {
  return static_cast<uint16_t>(std::min<uint32_t>(static_cast<uint32_t>(e) >> 1, cap));
}

// min(e, cap) for a clock that only counts up.
inline uint16_t ClockCapped(int32_t e, uint16_t cap) {
  return static_cast<uint16_t>(std::clamp<int32_t>(e, 0, cap));
}

// The flash that opens a step: white at first, the plain gradient 126 clock
// units later.
inline void FlashFromWhite() { gfx::LiftPalette(63 - HalfClock(MusicClock(false), 63)); }

// Products of two sine values scaled back to the sine's range, truncating
// toward zero.
inline int16_t P(uint32_t a, uint32_t b) { return static_cast<int16_t>(gfx::Sine(a) * gfx::Sine(b) / 128); }
inline int16_t Q(uint32_t a, uint32_t b) { return static_cast<int16_t>(gfx::Sine(a) * gfx::Cosine(b) / 128); }

// The 64-pixel spot in WorkBuffer added to a page centred on (x, y), in
// 16-bit coordinates (off the frame is clipped).
inline void Spot(int32_t x, int32_t y, uint8_t* page) {
  gfx::DrawGlyphAdd(static_cast<uint16_t>(x - 32), static_cast<uint16_t>(y - 32), gfx::LightSpot(), page);
}

// Four light blobs of the 128-pixel spot on a texture, blob i with its
// top-left corner on (Sine(t + 64i), Sine(t + 32i)) − 32: blob 0 on the
// diagonal, the others on ellipses, one turn per 256 clock units.
inline void LightBlobs(int32_t t, uint8_t* texture) {
  for (uint32_t i = 0; i < 4; ++i) {
    const uint32_t u = static_cast<uint32_t>(t);
    gfx::DrawGlyphAdd256(static_cast<uint16_t>(gfx::Sine(u + 64 * i) - 32),
                         static_cast<uint16_t>(gfx::Sine(u + 32 * i) - 32), gfx::LightSpot(), texture);
  }
}

}  // namespace show::kit
