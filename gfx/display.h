// The display model every scene draws through: 64 KB page blocks holding a
// 320 × 200 picture (or read whole as a repeating 256 × 256 texture), 768-byte
// palettes of 6-bit colours, and the VGA operations on mode 13h — clearing and
// copying blocks, the DAC, the retrace wait, the CRTC start address.
//
// Left out: allocating the page blocks (the show's start-up takes them from
// the DOS arena and sets the pointers here) and the mode switch itself.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gfx {

constexpr uint32_t kBlockSize = 65536;    // one page block; offsets wrap inside it
constexpr uint16_t kPageWidth = 320;
constexpr uint16_t kPageHeight = 200;
constexpr uint32_t kPictureSize = 64000;  // the visible picture at the block's start
constexpr uint16_t kTextureSize = 256;    // a block read as 256 × 256 texels
constexpr size_t kPaletteSize = 768;      // 256 entries of red, green, blue, 0–63
constexpr size_t kWorkBufferSize = 16386; // one 128 × 128 glyph record

// The show's page blocks and sprite buffer, owned here, set by the start-up.
extern uint8_t* PageA;
extern uint8_t* PageB;
extern uint8_t* PageC;
extern uint8_t* PageD;
extern uint8_t* WorkBuffer;
// The display memory of mode 13h (A0000h), used like a page block.
extern uint8_t* Screen;

extern uint8_t BasePalette[kPaletteSize];  // the colours a scene has built
extern uint8_t WorkPalette[kPaletteSize];  // this frame's colours, derived from BasePalette
extern uint8_t TextPalette[kPaletteSize];  // the text screen's colours, for the start-up fade

// Forgets the buffers (null pointers), zeroes the palettes and points Screen
// at the display memory again. For tests and the start-up.
void ResetDisplay();

// All 65,536 bytes of the block, the 1,536 behind the picture included.
void ClearPage(uint8_t* page);
void CopyPage(const uint8_t* src, uint8_t* dst);

// The whole DAC from entry 0, through ports 3C8h/3C9h (write) and 3C7h/3C9h (read).
void SetPalette(const uint8_t* pal);
void GetPalette(uint8_t* pal);
// One DAC entry; the low byte of each argument is written, the DAC keeps 6 bits.
void SetColor(uint16_t n, uint16_t r, uint16_t g, uint16_t b);
// 64 entries from `base` (mod 256): black up to 31/32 of (r, g, b), then from
// 63/64 of it up to (62, 62, 62). r, g, b are 0–63.
void BuildGradient(uint16_t base, uint16_t r, uint16_t g, uint16_t b);

// Returns at the end of the next vertical retrace (waits for its start first).
void WaitRetrace();
// CRTC start address in 4-pixel units; FFFFh, FFB0h, FFAFh move the picture
// 4 pixels later, one line lower, or both.
void SetStartAddress(uint16_t a);
// One frame of random jitter: the picture at rest or moved by a line and/or 4 pixels.
void ShakeScreen();

// Byte (y × 320 + x) mod 65,536 of the block, unclipped.
uint8_t GetPixel(uint16_t x, uint16_t y, const uint8_t* page);

// WorkPalette bytes 0–192 (colours 0–63 and the red of colour 64) from BasePalette:
// Lift adds f and saturates at 63 (a flash), Scale multiplies by g/64 (a fade).
void LiftPalette(uint16_t f);
void ScalePalette(uint16_t g);

// Retrace, palette, retrace, page to the screen: at most 35 frames a second.
void ShowFrame(const uint8_t* page);

}  // namespace gfx
