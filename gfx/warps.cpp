// Every warp offset is Sine(a·x + b·y + c·p) sar k. For one row that is a
// sequence in x alone: constant when a = 0, a run of the sine table when a is
// ±1, and periodic with period 256 / |a| otherwise. Each row's two offset runs
// are built from that shape first, then turned into texel indices (16-bit
// arithmetic, vectorisable), then the texels are fetched; no sine is looked up
// per pixel.
#include "gfx/warps.h"

#include <array>
#include <cstring>

#include "gfx/display.h"
#include "gfx/sine.h"

namespace gfx {

namespace {

constexpr uint32_t kWidth = kPageWidth;
// Any run of 320 entries starting at 0–255.
constexpr uint32_t kRunLength = 256 + kWidth;

// Entry n = Sine(n mod 256): the table read forwards, long enough for any row.
constexpr std::array<int8_t, kRunLength> kSineForward = [] {
  std::array<int8_t, kRunLength> t{};
  for (uint32_t n = 0; n < kRunLength; ++n) t[n] = SineTable[n % 256];
  return t;
}();

// Entry n = Sine(−n mod 256): the table read backwards.
constexpr std::array<int8_t, kRunLength> kSineBackward = [] {
  std::array<int8_t, kRunLength> t{};
  for (uint32_t n = 0; n < kRunLength; ++n) t[n] = SineTable[(256 - n % 256) % 256];
  return t;
}();

// One offset: Sine(xStep·x + yStep·y + phaseStep·p) sar shift.
struct OffsetShape {
  int8_t xStep, yStep, phaseStep;
  uint8_t shift;
};

struct WarpShape {
  OffsetShape du, dv;
};

// The five warps' offsets, as listed in warps.h.
constexpr WarpShape kWarp1 = {{0, 4, 4, 3}, {8, 0, 2, 2}};
constexpr WarpShape kWarp2 = {{0, 1, 4, 2}, {2, 0, 1, 2}};
constexpr WarpShape kWarp3 = {{8, -1, 1, 3}, {-1, 1, 2, 2}};
constexpr WarpShape kWarp4 = {{1, -4, 2, 3}, {-8, 1, 4, 2}};
constexpr WarpShape kWarp5 = {{8, 4, 2, 3}, {-1, 1, 4, 2}};

void FillRun(int16_t* out, const int8_t* run, uint8_t shift) {
  for (uint32_t x = 0; x < kWidth; ++x) out[x] = static_cast<int16_t>(run[x] >> shift);
}

// out[x] = Sine(xStep·x + base) sar shift for x = 0 … 319.
void FillOffsets(int16_t* out, int32_t xStep, uint32_t base, uint8_t shift) {
  base &= 0xFF;
  const uint32_t step = static_cast<uint32_t>(xStep) & 0xFF;
  if (step == 0) {
    const int16_t v = static_cast<int16_t>(Sine(base) >> shift);
    for (uint32_t x = 0; x < kWidth; ++x) out[x] = v;
  } else if (step == 1) {
    FillRun(out, kSineForward.data() + base, shift);
  } else if (step == 0xFF) {
    FillRun(out, kSineBackward.data() + ((256 - base) & 0xFF), shift);
  } else {
    const uint32_t period = 256 / (step & (~step + 1));  // 256 / the lowest set bit
    const uint32_t first = period < kWidth ? period : kWidth;
    for (uint32_t x = 0; x < first; ++x) out[x] = static_cast<int16_t>(Sine(step * x + base) >> shift);
    for (uint32_t x = first; x < kWidth; ++x) out[x] = out[x - period];
  }
}

uint32_t OffsetBase(const OffsetShape& s, uint32_t y, uint32_t p) {
  return static_cast<uint32_t>(s.yStep * int32_t(y) + s.phaseStep * int32_t(p));
}

// Texel index ((y + dv) mod 256) × 256 + (x + du) mod 256, for one row.
void RowIndices(uint16_t* index, const int16_t* du, const int16_t* dv, uint32_t y) {
  for (uint32_t x = 0; x < kWidth; ++x) {
    const uint16_t v = static_cast<uint16_t>((int32_t(y) + dv[x]) << 8);
    const uint8_t u = static_cast<uint8_t>(int32_t(x) + du[x]);
    index[x] = static_cast<uint16_t>(v | u);
  }
}

template <bool kBlend>
void FetchRow(const uint16_t* index, const uint8_t* texture, uint8_t* out) {
  for (uint32_t x = 0; x < kWidth; ++x) {
    if constexpr (kBlend) {
      out[x] = static_cast<uint8_t>(texture[index[x]] + out[x]) >> 1;
    } else {
      out[x] = texture[index[x]];
    }
  }
}

template <bool kBlend>
void RunWarp(const WarpShape& shape, uint16_t phase, const uint8_t* src, uint8_t* dst) {
  const uint32_t p = phase & 0xFF;
  int16_t du[kWidth], dv[kWidth];
  uint16_t index[kWidth];
  for (uint32_t y = 0; y < kPageHeight; ++y) {
    // Offsets that do not move with y are built once.
    if (y == 0 || shape.du.yStep != 0) {
      FillOffsets(du, shape.du.xStep, OffsetBase(shape.du, y, p), shape.du.shift);
    }
    if (y == 0 || shape.dv.yStep != 0) {
      FillOffsets(dv, shape.dv.xStep, OffsetBase(shape.dv, y, p), shape.dv.shift);
    }
    RowIndices(index, du, dv, y);
    FetchRow<kBlend>(index, src, dst + y * kWidth);
  }
}

}  // namespace

void Warp1(uint16_t phase, const uint8_t* src, uint8_t* dst) { RunWarp<false>(kWarp1, phase, src, dst); }
void Warp2(uint16_t phase, const uint8_t* src, uint8_t* dst) { RunWarp<true>(kWarp2, phase, src, dst); }
void Warp3(uint16_t phase, const uint8_t* src, uint8_t* dst) { RunWarp<false>(kWarp3, phase, src, dst); }
void Warp4(uint16_t phase, const uint8_t* src, uint8_t* dst) { RunWarp<false>(kWarp4, phase, src, dst); }
void Warp5(uint16_t phase, const uint8_t* src, uint8_t* dst) { RunWarp<false>(kWarp5, phase, src, dst); }

}  // namespace gfx
