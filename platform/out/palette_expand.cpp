#include "platform/out/palette_expand.h"

#include <immintrin.h>

#include <cstring>

namespace out {

namespace {

#if defined(__x86_64__)

// Where output byte j of a 192-byte group of 64 pixels comes from: pixel
// j / 3, component j % 3. For each of the three 64-byte vectors: the
// index into red‖green (bit 6 chooses green) and the blue bytes' mask.
struct Interleave {
  alignas(64) uint8_t redGreen[3][64];
  alignas(64) uint8_t blue[3][64];
  uint64_t blueMask[3];
  Interleave() : blueMask{} {
    for (int j = 0; j < 192; ++j) {
      const int vector = j / 64, byte = j % 64, pixel = j / 3, component = j % 3;
      redGreen[vector][byte] = static_cast<uint8_t>(pixel | (component == 1 ? 64 : 0));
      blue[vector][byte] = static_cast<uint8_t>(pixel);
      if (component == 2) blueMask[vector] |= uint64_t(1) << byte;
    }
  }
};
const Interleave kInterleave;

#define ZUNDA_WIDE __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// One component of 64 pixels: two 128-entry permutes, the index's top bit
// choosing between them.
ZUNDA_WIDE inline __m512i LookUp(__m512i indices, __mmask64 high, const uint8_t* table) {
  const __m512i t0 = _mm512_load_si512(table), t1 = _mm512_load_si512(table + 64);
  const __m512i t2 = _mm512_load_si512(table + 128), t3 = _mm512_load_si512(table + 192);
  return _mm512_mask_blend_epi8(high, _mm512_permutex2var_epi8(t0, indices, t1),
                                _mm512_permutex2var_epi8(t2, indices, t3));
}

ZUNDA_WIDE void ExpandWide(const uint8_t* indices, int32_t count, const PaletteTables& tables, uint8_t* out) {
  int32_t i = 0;
  for (; i + 64 <= count; i += 64) {
    const __m512i index = _mm512_loadu_si512(indices + i);
    const __mmask64 high = _mm512_movepi8_mask(index);
    const __m512i r = LookUp(index, high, tables.red), g = LookUp(index, high, tables.green);
    const __m512i b = LookUp(index, high, tables.blue);
    for (int v = 0; v < 3; ++v) {
      __m512i bytes = _mm512_permutex2var_epi8(r, _mm512_load_si512(kInterleave.redGreen[v]), g);
      bytes = _mm512_mask_permutexvar_epi8(bytes, kInterleave.blueMask[v], _mm512_load_si512(kInterleave.blue[v]), b);
      _mm512_storeu_si512(out + 3 * i + 64 * v, bytes);
    }
  }
  ExpandIndicesPortable(indices + i, count - i, tables, out + 3 * i);
}

using Expander = void (*)(const uint8_t*, int32_t, const PaletteTables&, uint8_t*);

Expander Choose() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw") ? ExpandWide
                                                                                    : ExpandIndicesPortable;
}
const Expander kExpand = Choose();

#else
const auto kExpand = ExpandIndicesPortable;
#endif

}  // namespace

void BuildPaletteTables(const uint8_t (*rgb)[3], PaletteTables& tables) {
  for (int i = 0; i < 256; ++i) {
    tables.packed[i] = uint32_t(rgb[i][0]) | uint32_t(rgb[i][1]) << 8 | uint32_t(rgb[i][2]) << 16;
    tables.red[i] = rgb[i][0], tables.green[i] = rgb[i][1], tables.blue[i] = rgb[i][2];
  }
}

// Four pixels at a time as one 8-byte and one 4-byte store (exactly their
// twelve bytes), the rest one by one.
void ExpandIndicesPortable(const uint8_t* indices, int32_t count, const PaletteTables& tables, uint8_t* out) {
  const uint32_t* packed = tables.packed;
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    uint32_t four;
    std::memcpy(&four, indices + i, 4);
    const uint64_t a = packed[four & 0xFF], b = packed[(four >> 8) & 0xFF];
    const uint64_t c = packed[(four >> 16) & 0xFF], d = packed[four >> 24];
    const uint64_t low = a | b << 24 | c << 48;
    const uint32_t high = static_cast<uint32_t>(c >> 16 | d << 8);
    std::memcpy(out + 3 * i, &low, 8);
    std::memcpy(out + 3 * i + 8, &high, 4);
  }
  for (; i < count; ++i) std::memcpy(out + 3 * i, &packed[indices[i]], 3);
}

void ExpandIndices(const uint8_t* indices, int32_t count, const PaletteTables& tables, uint8_t* out) {
  kExpand(indices, count, tables, out);
}

}  // namespace out
