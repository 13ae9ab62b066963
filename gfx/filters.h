// The whole-page neighbour filters: the byte blur and the four-pixels-a-word
// blur that soften text and dots into glowing shapes, and the smear that
// leaves leftward trails behind moving light. All work in place on a 64 KB
// page block, in one forward pass, with the block's wrap-around.
//
// Left out: any other kernel; none of them touches the display.
#pragma once

#include <cstdint>

namespace gfx {

// For each picture byte o = 0 … 63,999 in order, in place:
// B[o] := ((((B[o±320] + B[o±1]) mod 256) shr 2 + B[o]) mod 256) shr 1, offsets
// mod 65,536 (the row above the first is the block's last 320 bytes). Left and
// upper neighbours are already filtered when a byte is computed.
void BlurPage(uint8_t* page);

// The same kernel on the whole block, four bytes a 32-bit word for the words
// at 4, 8, … 65,528, with 3F3F3F3Fh lane masks after each shift. Bytes 0–3 and
// 65,532–65,535 are left as they are.
void BlurPagePacked(uint8_t* page);

// dst[i] := ((src[i] + dst[i] + dst[i + 2] + dst[i + 4]) mod 256) shr 2 for
// i = 0 … 63,999 in order, reading dst's old values ahead.
void SmearPage(const uint8_t* src, uint8_t* dst);

}  // namespace gfx
