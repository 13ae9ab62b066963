// Every warp offset is Sine(a·x + b·y + c·p) sar k. For one row that is a
// sequence in x alone: constant when a = 0, a run of the sine table read
// forwards or backwards when a is ±1, a run of every eighth entry when a is
// ±8, and periodic with period 256 / |a| otherwise. The runs are tables made at
// compile time, shifts included; a row's offsets are copied from them, turned
// into texel indices (16-bit arithmetic, vectorisable), and the texels are
// fetched. No sine is looked up per pixel.
#include "gfx/warps.h"

#include <cstring>

#include "gfx/display.h"
#include "gfx/sine.h"

namespace gfx {

namespace {

constexpr uint32_t kWidth = kPageWidth;
// Any run of 320 entries starting at 0–255.
constexpr uint32_t kRunLength = 256 + kWidth;
// Steps of ±8 repeat every 32 columns: 32 starts, then a row's 320.
constexpr uint32_t kEighthRunLength = 32 + kWidth;

// The rows an offset can take, already shifted, for one shift k:
//   forward[n]            = Sine(n) sar k            (step +1: start at base)
//   backward[n]           = Sine(−n) sar k           (step −1: start at −base)
//   eighthsForward[r][n]  = Sine(8n + r) sar k       (step +8: r = base mod 8, start base / 8)
//   eighthsBackward[r][n] = Sine(r − 8n) sar k       (step −8: start 32 − base / 8)
// with every angle taken mod 256. A row of offsets is then a run of them.
struct SineRuns {
  int16_t forward[kRunLength];
  int16_t backward[kRunLength];
  int16_t eighthsForward[8][kEighthRunLength];
  int16_t eighthsBackward[8][kEighthRunLength];
};

constexpr int16_t SineSar(uint32_t angle, uint8_t shift) {
  return static_cast<int16_t>(SineTable[angle % 256] >> shift);
}

constexpr SineRuns MakeSineRuns(uint8_t shift) {
  SineRuns t{};
  for (uint32_t n = 0; n < kRunLength; ++n) {
    t.forward[n] = SineSar(n, shift);
    t.backward[n] = SineSar(256 * 4 - n, shift);
  }
  for (uint32_t r = 0; r < 8; ++r) {
    for (uint32_t n = 0; n < kEighthRunLength; ++n) {
      t.eighthsForward[r][n] = SineSar(8 * n + r, shift);
      t.eighthsBackward[r][n] = SineSar(256 * 16 + r - 8 * n, shift);
    }
  }
  return t;
}

// The warps shift by 2 (sar 2) and 3 (sar 3) only.
constexpr SineRuns kRunsSar2 = MakeSineRuns(2);
constexpr SineRuns kRunsSar3 = MakeSineRuns(3);

// One offset: Sine(xStep·x + yStep·y + phaseStep·p) sar shift.
struct OffsetShape {
  int8_t xStep, yStep, phaseStep;
  uint8_t shift;  // 2 or 3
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

// The run Sine(xStep·x + base) sar shift, x = 0 … 319, reads in the tables,
// for the steps that have one (±1, ±8 mod 256); null for the others.
const int16_t* TableRun(uint32_t step, uint32_t base, const SineRuns& runs) {
  switch (step) {
    case 1: return runs.forward + base;
    case 0xFF: return runs.backward + ((256 - base) & 0xFF);
    case 8: return runs.eighthsForward[base & 7] + (base >> 3);
    case 0xF8: return runs.eighthsBackward[base & 7] + 32 - (base >> 3);
    default: return nullptr;
  }
}

// out[x] = Sine(xStep·x + base) sar shift for x = 0 … 319. Copying a table run
// into the caller's row, rather than reading the table in place, keeps the
// index loop's loads and stores within one small stack area.
void FillOffsets(int16_t* out, int32_t xStep, uint32_t base, uint8_t shift) {
  base &= 0xFF;
  const uint32_t step = static_cast<uint32_t>(xStep) & 0xFF;
  if (const int16_t* run = TableRun(step, base, shift == 2 ? kRunsSar2 : kRunsSar3)) {
    std::memcpy(out, run, kWidth * sizeof(int16_t));
  } else if (step == 0) {
    const int16_t v = SineSar(base, shift);
    for (uint32_t x = 0; x < kWidth; ++x) out[x] = v;
  } else {
    const uint32_t period = 256 / (step & (~step + 1));  // 256 / the lowest set bit
    const uint32_t first = period < kWidth ? period : kWidth;
    for (uint32_t x = 0; x < first; ++x) out[x] = SineSar(step * x + base, shift);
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

void FetchRow(const uint16_t* index, const uint8_t* texture, uint8_t* out) {
  for (uint32_t x = 0; x < kWidth; ++x) out[x] = texture[index[x]];
}

// ((texel + old) mod 256) shr 1, after the fetch so that it vectorises.
void BlendRow(const uint8_t* texels, uint8_t* out) {
  for (uint32_t x = 0; x < kWidth; ++x) out[x] = static_cast<uint8_t>(texels[x] + out[x]) >> 1;
}

template <bool kBlend>
void RunWarp(const WarpShape& shape, uint16_t phase, const uint8_t* src, uint8_t* dst) {
  const uint32_t p = phase & 0xFF;
  // Aligned rows keep the vector loads and stores of the index loop whole.
  alignas(64) int16_t du[kWidth];
  alignas(64) int16_t dv[kWidth];
  alignas(64) uint16_t index[kWidth];
  for (uint32_t y = 0; y < kPageHeight; ++y) {
    // Offsets that do not move with y are made once.
    if (y == 0 || shape.du.yStep != 0) FillOffsets(du, shape.du.xStep, OffsetBase(shape.du, y, p), shape.du.shift);
    if (y == 0 || shape.dv.yStep != 0) FillOffsets(dv, shape.dv.xStep, OffsetBase(shape.dv, y, p), shape.dv.shift);
    RowIndices(index, du, dv, y);
    if constexpr (kBlend) {
      alignas(64) uint8_t texels[kWidth];
      FetchRow(index, src, texels);
      BlendRow(texels, dst + y * kWidth);
    } else {
      FetchRow(index, src, dst + y * kWidth);
    }
  }
}

}  // namespace

void Warp1(uint16_t phase, const uint8_t* src, uint8_t* dst) { RunWarp<false>(kWarp1, phase, src, dst); }
void Warp2(uint16_t phase, const uint8_t* src, uint8_t* dst) { RunWarp<true>(kWarp2, phase, src, dst); }
void Warp3(uint16_t phase, const uint8_t* src, uint8_t* dst) { RunWarp<false>(kWarp3, phase, src, dst); }
void Warp4(uint16_t phase, const uint8_t* src, uint8_t* dst) { RunWarp<false>(kWarp4, phase, src, dst); }
void Warp5(uint16_t phase, const uint8_t* src, uint8_t* dst) { RunWarp<false>(kWarp5, phase, src, dst); }

}  // namespace gfx
