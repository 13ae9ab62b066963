// Palette indices to RGB bytes: the inner loop of every mode 13h picture.
// A portable form (a packed palette word per pixel, no branch) and, where
// the processor has AVX-512 VBMI, byte permutes that look up 64 pixels at a
// time; both give the same bytes. Which one runs is chosen once, by what
// the processor reports.
#pragma once

#include <cstdint>

namespace out {

struct PaletteTables {
  uint32_t packed[256];  // red, green, blue in the low three bytes
  alignas(64) uint8_t red[256];
  alignas(64) uint8_t green[256];
  alignas(64) uint8_t blue[256];
};

// From 256 RGB triples of 8-bit components.
void BuildPaletteTables(const uint8_t (*rgb)[3], PaletteTables& tables);

// Writes exactly 3 × count bytes at `out`.
void ExpandIndices(const uint8_t* indices, int32_t count, const PaletteTables& tables, uint8_t* out);
void ExpandIndicesPortable(const uint8_t* indices, int32_t count, const PaletteTables& tables, uint8_t* out);

}  // namespace out
