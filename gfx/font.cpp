// Glyph table and blitters. Clipping is worked out per row and per glyph
// rather than per pixel: the rows with (y + r) ≤ 199 and the columns with
// (x + c) ≤ 319, both unsigned 16-bit, form one run in the page, so each
// drawn row is a single branch-free loop. Since page offsets wrap with the
// coordinates, a glyph starting left of or above the frame lands right.
#include "gfx/font.h"

#include <algorithm>

#include "data/embedded.h"
#include "gfx/display.h"

namespace gfx {

const Glyph* GlyphTable[256] = {};
uint8_t GlyphCount = 0;

namespace {

constexpr uint8_t kFirstCode = 32;
constexpr uint8_t kSaturation = 63;

// The part [first, end) of 0 … length − 1 whose coordinate start + i, taken
// unsigned 16-bit, is below `limit`.
struct Span {
  uint32_t first, end;
};
Span VisiblePart(uint16_t start, uint32_t length, uint32_t limit) {
  uint32_t first = start < limit ? 0 : 0x10000 - start;
  uint32_t end = start < limit ? limit - start : first + limit;
  end = std::min(end, length);
  first = std::min(first, end);
  return {first, end};
}

uint8_t Opaque(uint8_t q, uint8_t b) { return q != 0 ? q : b; }

uint8_t Additive(uint8_t q, uint8_t b) {
  const uint8_t v = static_cast<uint8_t>(q + b);
  const uint8_t saturated = v > kSaturation ? kSaturation : v;
  return q != 0 ? saturated : b;
}

template <uint8_t (*kCombine)(uint8_t, uint8_t)>
void BlendRun(const uint8_t* in, uint8_t* out, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) out[i] = kCombine(in[i], out[i]);
}

template <uint8_t (*kCombine)(uint8_t, uint8_t)>
void BlitClipped(uint16_t x, uint16_t y, const Glyph* glyph, uint8_t* page) {
  if (glyph == nullptr) return;
  const uint32_t w = glyph->width;
  const Span rows = VisiblePart(y, glyph->height, kPageHeight);
  const Span columns = VisiblePart(x, w, kPageWidth);
  if (columns.first == columns.end) return;
  for (uint32_t r = rows.first; r < rows.end; ++r) {
    const uint16_t d = static_cast<uint16_t>((y + r) * kPageWidth + x + columns.first);
    BlendRun<kCombine>(glyph->Pixels() + r * w + columns.first, page + d, columns.end - columns.first);
  }
}

const Glyph* GlyphOf(char c) {
  return GlyphTable[static_cast<uint8_t>(static_cast<uint8_t>(c) - kFirstCode)];
}

// A glyph's width plus its one pixel of space; a missing glyph counts as a space.
uint16_t Advance(char c) {
  const Glyph* g = GlyphOf(c);
  if (g == nullptr) g = GlyphTable[0];
  return g == nullptr ? 0 : static_cast<uint16_t>(g->width + 1);
}

}  // namespace

void ResetFont() {
  std::fill(std::begin(GlyphTable), std::end(GlyphTable), nullptr);
  GlyphCount = 0;
}

bool BuildGlyphTable() { return BuildGlyphTable(data::kFontBin, data::kFontBinSize); }

bool BuildGlyphTable(const uint8_t* font, size_t size) {
  ResetFont();
  if (size == 0) return false;
  const uint8_t count = font[0];
  size_t p = 1;
  for (uint32_t g = 0; g < count; ++g) {
    if (size - p < 2) return false;
    const size_t length = 2 + size_t(font[p]) * font[p + 1];
    if (size - p < length) return false;
    GlyphTable[g] = AsGlyph(font + p);
    GlyphCount = static_cast<uint8_t>(g + 1);
    p += length;
  }
  return true;
}

void DrawGlyph(uint16_t x, uint16_t y, const Glyph* glyph, uint8_t* page) {
  BlitClipped<Opaque>(x, y, glyph, page);
}

void DrawGlyphAdd(uint16_t x, uint16_t y, const Glyph* glyph, uint8_t* page) {
  BlitClipped<Additive>(x, y, glyph, page);
}

void DrawGlyphAdd256(uint16_t x, uint16_t y, const Glyph* glyph, uint8_t* texture) {
  if (glyph == nullptr) return;
  const uint32_t w = glyph->width;
  const uint8_t* in = glyph->Pixels();
  uint32_t d = uint32_t(y & 0xFF) * kTextureSize + (x & 0xFF);
  for (uint32_t r = 0; r < glyph->height; ++r, in += w, d = (d + kTextureSize) & 0xFFFF) {
    // A row runs on through the block and, past its end, from its start.
    const uint32_t before = std::min(w, kBlockSize - d);
    BlendRun<Additive>(in, texture + d, before);
    BlendRun<Additive>(in + before, texture, w - before);
  }
}

void DrawText(uint16_t x, uint16_t y, std::string_view s, uint8_t* page) {
  uint16_t cx = 0;
  for (char c : s) {
    DrawGlyph(static_cast<uint16_t>(x + cx), y, GlyphOf(c), page);
    cx = static_cast<uint16_t>(cx + Advance(c));
  }
}

uint16_t TextWidth(std::string_view s) {
  uint16_t w = 0;
  for (char c : s) w = static_cast<uint16_t>(w + Advance(c));
  return w;
}

void DrawTextCentered(uint16_t y, std::string_view s, uint8_t* page) {
  DrawText(static_cast<uint16_t>(160 - (TextWidth(s) >> 1)), y, s, page);
}

}  // namespace gfx
