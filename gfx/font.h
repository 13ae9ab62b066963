// The show's proportional bitmap font and the glyph blitters: the Glyph record
// (also the form of the sprites scenes generate), the table giving each
// character its glyph, opaque and additive drawing clipped to the 320 × 200
// picture, additive drawing into a wrapping 256 × 256 texture, and text.
//
// Left out: kerning and line breaking; one pixel of space follows every glyph.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace gfx {

// A bitmap record as it lies in memory: width, height, then width × height
// pixels row by row from the top. 0 is transparent; other values are colours
// (intensities 1–63 in the show).
struct Glyph {
  uint8_t width;
  uint8_t height;
  const uint8_t* Pixels() const { return reinterpret_cast<const uint8_t*>(this) + 2; }
};
static_assert(sizeof(Glyph) == 2 && alignof(Glyph) == 1);

// A record held in a byte buffer (the font data, WorkBuffer).
inline const Glyph* AsGlyph(const uint8_t* record) { return reinterpret_cast<const Glyph*>(record); }

// Entry g is the glyph of character code g + 32; entries from GlyphCount on are null.
extern const Glyph* GlyphTable[256];
extern uint8_t GlyphCount;

// Empties the table (GlyphCount 0).
void ResetFont();

// Fills GlyphTable and GlyphCount from font data: a count N, then N records
// back to back. Returns false when the data end inside the count's records;
// the complete records before that point are entered and GlyphCount says how
// many. The first form reads the font carried in the program.
bool BuildGlyphTable();
bool BuildGlyphTable(const uint8_t* font, size_t size);

// Top-left corner at (x, y); coordinates are 16-bit and compared unsigned, so
// negative ones lie off the frame and only the visible part is drawn. Zero
// pixels leave the destination as it is; a null glyph draws nothing.
void DrawGlyph(uint16_t x, uint16_t y, const Glyph* glyph, uint8_t* page);
// Adds each non-zero pixel: v = (q + b) mod 256, then 63 if v > 63.
void DrawGlyphAdd(uint16_t x, uint16_t y, const Glyph* glyph, uint8_t* page);
// Adds into a texture at (x mod 256, y mod 256) with the same saturation and
// no clipping: rows run on into the next texture row, the bottom onto the top.
void DrawGlyphAdd256(uint16_t x, uint16_t y, const Glyph* glyph, uint8_t* texture);

// Left to right from (x, y) with DrawGlyph, each glyph followed by one pixel of
// space. A character without a glyph (below 32, or from 32 + GlyphCount on)
// draws nothing and takes the room of a space, so the words around it stay
// where they were laid out.
void DrawText(uint16_t x, uint16_t y, std::string_view s, uint8_t* page);
// DrawText at x = 160 − (W shr 1), W the sum of every glyph's width + 1.
void DrawTextCentered(uint16_t y, std::string_view s, uint8_t* page);
// W as DrawTextCentered computes it (16-bit).
uint16_t TextWidth(std::string_view s);

}  // namespace gfx
