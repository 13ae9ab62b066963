// Page filters, warps, clearing and copying: time per call (one page) and
// per pixel (items/s → pixels per second).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "gfx/display.h"
#include "gfx/filters.h"
#include "gfx/warps.h"

namespace {

using Block = std::vector<uint8_t>;

// Intensities 0–63, as the show's pages hold them; `wide` adds a byte above
// 63 so the word-exact route runs.
Block Intensities(uint32_t seed, bool wide = false) {
  // A fixed seed gives the same bytes on every run, so timings of one benchmark can be compared
  // between builds.
  std::mt19937 rng(seed);
  Block b(65536);
  for (uint8_t& v : b) v = static_cast<uint8_t>(rng() % 64);
  if (wide) b[12345] = 200;
  return b;
}

// Argument 0 blurs a page of values up to 63, argument 1 one that holds a 200. The page is blurred
// in place, so each call works on the result of the one before.
void BM_BlurPage(benchmark::State& state) {
  Block b = Intensities(1, state.range(0) != 0);
  for (auto _ : state) {
    // Put back before every call: the blur overwrites the page, and without the 200 later
    // iterations could drop to the other route and the average would mix the two. The single store
    // is timed too.
    if (state.range(0) != 0) b[12345] = 200;
    gfx::BlurPage(b.data());
    benchmark::ClobberMemory();
  }
  // 64000 is 320 × 200, the visible pixels; the packed blur below counts the whole 65536-byte
  // block instead, so compare the two per pixel, not per call.
  state.SetItemsProcessed(state.iterations() * 64000);
}
BENCHMARK(BM_BlurPage)->Arg(0)->Arg(1)->ArgName("exact");

void BM_BlurPagePacked(benchmark::State& state) {
  Block b = Intensities(2, state.range(0) != 0);
  for (auto _ : state) {
    if (state.range(0) != 0) b[12345] = 200;
    gfx::BlurPagePacked(b.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 65536);
}
BENCHMARK(BM_BlurPagePacked)->Arg(0)->Arg(1)->ArgName("exact");

void BM_SmearPage(benchmark::State& state) {
  const Block src = Intensities(3);
  Block dst = Intensities(4);
  for (auto _ : state) {
    gfx::SmearPage(src.data(), dst.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 64000);
}
BENCHMARK(BM_SmearPage);

// The warp is a template argument, so one body serves all five and each instance has its target
// fixed at compile time.
template <void (*kWarp)(uint16_t, const uint8_t*, uint8_t*)>
void BM_Warp(benchmark::State& state) {
  const Block texture = Intensities(5);
  Block dst = Intensities(6);
  uint16_t phase = 0;
  for (auto _ : state) {
    // The phase moves on with every call, so the time is an average over phases; as a uint16_t it
    // goes from 65535 back to 0.
    kWarp(phase++, texture.data(), dst.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 64000);
}
BENCHMARK(BM_Warp<gfx::Warp1>)->Name("BM_Warp1");
BENCHMARK(BM_Warp<gfx::Warp2>)->Name("BM_Warp2");
BENCHMARK(BM_Warp<gfx::Warp3>)->Name("BM_Warp3");
BENCHMARK(BM_Warp<gfx::Warp4>)->Name("BM_Warp4");
BENCHMARK(BM_Warp<gfx::Warp5>)->Name("BM_Warp5");

void BM_ClearPage(benchmark::State& state) {
  // Only the first call finds ones here; later calls clear a page that is zero already.
  Block b(65536, 1);
  for (auto _ : state) {
    gfx::ClearPage(b.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 65536);
}
BENCHMARK(BM_ClearPage);

void BM_CopyPage(benchmark::State& state) {
  const Block src = Intensities(7);
  Block dst(65536);
  for (auto _ : state) {
    gfx::CopyPage(src.data(), dst.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 65536);
}
BENCHMARK(BM_CopyPage);

}  // namespace
