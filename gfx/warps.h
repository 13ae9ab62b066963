// The five sine-displacement warps: each maps a 256 × 256 texture (a whole
// page block, repeating) onto the 320 × 200 picture of another block, every
// pixel (x, y) taking texel (x + du, y + dv) with du and dv read from the sine
// table at arguments that move with x, y and the phase.
//
// Left out: any interpolation; texels are taken as they are.
#pragma once

#include <cstdint>

namespace gfx {

// src is read as a texture, dst written as a page (all 64,000 pixels); they are
// different blocks. Only the low 8 bits of `phase` matter. Offsets, with
// S = Sine and sar an arithmetic shift:
//   Warp1: du = S(4p + 4y) sar 3,   dv = S(2p + 8x) sar 2
//   Warp2: du = S(4p + y) sar 2,    dv = S(p + 2x) sar 2, and the texel is
//          averaged with what dst holds: ((texel + old) mod 256) shr 1
//   Warp3: du = S(8x + p − y) sar 3, dv = S(2p + y − x) sar 2
//   Warp4: du = S(x + 2p − 4y) sar 3, dv = S(y + 4p − 8x) sar 2
//   Warp5: du = S(8x + 2p + 4y) sar 3, dv = S(y + 4p − x) sar 2
void Warp1(uint16_t phase, const uint8_t* src, uint8_t* dst);
void Warp2(uint16_t phase, const uint8_t* src, uint8_t* dst);
void Warp3(uint16_t phase, const uint8_t* src, uint8_t* dst);
void Warp4(uint16_t phase, const uint8_t* src, uint8_t* dst);
void Warp5(uint16_t phase, const uint8_t* src, uint8_t* dst);

}  // namespace gfx
