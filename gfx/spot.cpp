// The spot is built one quadrant at a time and mirrored: columns about the
// line between h − 1 and h, rows about row h itself, so row h is written twice
// and row 0 never (a quirk kept as it is: row 0 shows whatever a smaller spot
// left there, zeros in practice). The distance is the one floating-point step
// in the show, √(x² + y²) rounded to the nearest integer.
#include "gfx/spot.h"

#include <algorithm>
#include <cmath>

#include "gfx/display.h"

namespace gfx {

namespace {
constexpr uint16_t kLargestSpot = 128;
constexpr int32_t kCentre = 63;

void SetSpotPixel(uint32_t size, uint32_t c, uint32_t r, uint8_t v) { WorkBuffer[2 + r * size + c] = v; }
}  // namespace

bool BuildSpot(uint16_t size) {
  if (size == 0 || size > kLargestSpot || WorkBuffer == nullptr) return false;
  WorkBuffer[0] = static_cast<uint8_t>(size);
  WorkBuffer[1] = static_cast<uint8_t>(size);
  const uint32_t h = size / 2;
  const int32_t k = 128 / size;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < h; ++x) {
      const int32_t n = static_cast<int32_t>(std::lround(std::sqrt(double(x * x + y * y))));
      const uint8_t v = static_cast<uint8_t>(std::max(kCentre - k * n, 0));
      SetSpotPixel(size, h + x, h + y, v);
      SetSpotPixel(size, h - 1 - x, h + y, v);
      SetSpotPixel(size, h + x, h - y, v);
      SetSpotPixel(size, h - 1 - x, h - y, v);
    }
  }
  return true;
}

}  // namespace gfx
