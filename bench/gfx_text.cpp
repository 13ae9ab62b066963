// Glyph and text drawing: time per glyph and per line of text, with the
// shipped font, and the light spot's generation.
#include <benchmark/benchmark.h>

#include <vector>

#include "gfx/display.h"
#include "gfx/font.h"
#include "gfx/spot.h"

namespace {

using Block = std::vector<uint8_t>;

// Builds the glyph table if it is still empty, so any benchmark may run first or alone. The table
// starts at the space character: 'W' is 87, so its entry is 55.
const gfx::Glyph* Capital() {
  if (gfx::GlyphCount == 0) gfx::BuildGlyphTable();
  return gfx::GlyphTable['W' - 32];
}

template <void (*kDraw)(uint16_t, uint16_t, const gfx::Glyph*, uint8_t*)>
void BM_Glyph(benchmark::State& state) {
  const gfx::Glyph* g = Capital();
  Block page(65536, 5);
  uint16_t x = 0;
  for (auto _ : state) {
    kDraw(x, 90, g, page.data());
    // Steps through 0, 7, … 294, then 301 % 300 = 1. As 7 and 300 share no factor, all 300 columns
    // come up before one repeats, and the time covers every alignment.
    x = static_cast<uint16_t>((x + 7) % 300);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Glyph<gfx::DrawGlyph>)->Name("BM_DrawGlyph");
BENCHMARK(BM_Glyph<gfx::DrawGlyphAdd>)->Name("BM_DrawGlyphAdd");
BENCHMARK(BM_Glyph<gfx::DrawGlyphAdd256>)->Name("BM_DrawGlyphAdd256");

void BM_DrawGlyphClipped(benchmark::State& state) {
  const gfx::Glyph* g = Capital();
  Block page(65536, 5);
  for (auto _ : state) {
    // 0xFFFB is −5 in 16 bits, and 310 leaves ten columns of a 320-pixel line.
    gfx::DrawGlyph(310, 0xFFFB, g, page.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DrawGlyphClipped);

void BM_DrawTextCentered(benchmark::State& state) {
  // Called only to have the table built before the timing starts; the glyph itself is not used.
  Capital();
  Block page(65536, 0);
  const char* line = "vorpa happy as ever presenting";  // 30 characters
  for (auto _ : state) {
    gfx::DrawTextCentered(90, line, page.data());
    benchmark::ClobberMemory();
  }
  // Must match the length of the line above, or the rate per character is wrong.
  state.SetItemsProcessed(state.iterations() * 30);  // characters
}
BENCHMARK(BM_DrawTextCentered);

void BM_DrawSpotAdd(benchmark::State& state) {
  Block work(gfx::kWorkBufferSize, 0);
  // The buffer is lent through a global pointer, which has to be set before BuildSpot. The spot is
  // built once, outside the loop, so only the drawing is timed.
  gfx::WorkBuffer = work.data();
  gfx::BuildSpot(static_cast<uint16_t>(state.range(0)));
  Block page(65536, 0);
  for (auto _ : state) {
    gfx::DrawGlyphAdd(100, 40, gfx::LightSpot(), page.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  // The block dies with this function, so the pointer must not outlive it.
  gfx::WorkBuffer = nullptr;
}
BENCHMARK(BM_DrawSpotAdd)->Arg(32)->Arg(128);

void BM_BuildSpot(benchmark::State& state) {
  Block work(gfx::kWorkBufferSize, 0);
  gfx::WorkBuffer = work.data();
  for (auto _ : state) {
    gfx::BuildSpot(128);
    benchmark::ClobberMemory();
  }
  gfx::WorkBuffer = nullptr;
}
BENCHMARK(BM_BuildSpot);

}  // namespace
