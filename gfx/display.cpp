// The display operations on the VGA at port level: the DAC's index and data
// ports, the input status register's retrace bit, and the CRTC start address
// written as index/value word pairs. Pages are plain 64 KB blocks in memory.
//
// Left out: everything of the VGA that mode 13h's show never touches.
#include "gfx/display.h"

#include <algorithm>
#include <cstring>

#include "platform/machine.h"

namespace gfx {

namespace {
constexpr uint16_t kDacReadIndex = 0x3C7;
constexpr uint16_t kDacWriteIndex = 0x3C8;
constexpr uint16_t kDacData = 0x3C9;
constexpr uint16_t kInputStatus = 0x3DA;
constexpr uint8_t kStatusRetrace = 0x08;
constexpr uint16_t kCrtcIndex = 0x3D4;
constexpr uint8_t kCrtcStartHigh = 0x0C;
constexpr uint8_t kCrtcStartLow = 0x0D;
constexpr uint32_t kDisplayMemory = 0xA0000;
// Colour bytes 0–192: the 64-entry gradient and the red component of entry 64.
constexpr size_t kAnimatedBytes = 193;

bool InRetrace() { return (machine::In8(kInputStatus) & kStatusRetrace) != 0; }
}  // namespace

uint8_t* PageA = nullptr;
uint8_t* PageB = nullptr;
uint8_t* PageC = nullptr;
uint8_t* PageD = nullptr;
uint8_t* WorkBuffer = nullptr;
uint8_t* Screen = machine::Linear(kDisplayMemory);
uint8_t BasePalette[kPaletteSize] = {};
uint8_t WorkPalette[kPaletteSize] = {};
uint8_t TextPalette[kPaletteSize] = {};

void ResetDisplay() {
  PageA = PageB = PageC = PageD = WorkBuffer = nullptr;
  Screen = machine::Linear(kDisplayMemory);
  std::memset(BasePalette, 0, kPaletteSize);
  std::memset(WorkPalette, 0, kPaletteSize);
  std::memset(TextPalette, 0, kPaletteSize);
}

void ClearPage(uint8_t* page) { std::memset(page, 0, kBlockSize); }

// In 256-byte pieces through a local buffer rather than one memmove: the
// C library's block move runs ten times slower on some processors when source
// and destination lie at the same offset within a 4 KB page, as page blocks
// often do. A block copied onto itself stays as it is.
void CopyPage(const uint8_t* src, uint8_t* dst) {
  constexpr uint32_t kPiece = 256;
  if (src == dst) return;
  if (dst < src + kBlockSize && src < dst + kBlockSize) {
    std::memmove(dst, src, kBlockSize);  // overlapping blocks: not used by the show
    return;
  }
  for (uint32_t i = 0; i < kBlockSize; i += kPiece) {
    uint8_t piece[kPiece];
    std::memcpy(piece, src + i, kPiece);
    std::memcpy(dst + i, piece, kPiece);
  }
}

void SetPalette(const uint8_t* pal) {
  machine::Out8(kDacWriteIndex, 0);
  for (size_t i = 0; i < kPaletteSize; ++i) machine::Out8(kDacData, pal[i]);
}

void GetPalette(uint8_t* pal) {
  machine::Out8(kDacReadIndex, 0);
  for (size_t i = 0; i < kPaletteSize; ++i) pal[i] = machine::In8(kDacData);
}

void SetColor(uint16_t n, uint16_t r, uint16_t g, uint16_t b) {
  machine::Out8(kDacWriteIndex, static_cast<uint8_t>(n));
  machine::Out8(kDacData, static_cast<uint8_t>(r));
  machine::Out8(kDacData, static_cast<uint8_t>(g));
  machine::Out8(kDacData, static_cast<uint8_t>(b));
}

namespace {
// (i × c) shr 5: the lower half's component, 16-bit product.
uint16_t LowerShade(uint16_t i, uint16_t c) { return static_cast<uint16_t>(i * c) >> 5; }
// 2i + ((63 − 2i) × c) shr 6: the upper half rises from the colour towards white.
uint16_t UpperShade(uint16_t i, uint16_t c) {
  return static_cast<uint16_t>(2 * i + (static_cast<uint16_t>((63 - 2 * i) * c) >> 6));
}
}  // namespace

void BuildGradient(uint16_t base, uint16_t r, uint16_t g, uint16_t b) {
  for (uint16_t i = 0; i < 32; ++i) {
    SetColor((base + i) & 0xFF, LowerShade(i, r), LowerShade(i, g), LowerShade(i, b));
    SetColor((base + 32 + i) & 0xFF, UpperShade(i, r), UpperShade(i, g), UpperShade(i, b));
  }
}

void WaitRetrace() {
  while (!InRetrace()) machine::Idle();
  while (InRetrace()) machine::Idle();
}

// The CRTC takes a word: register number in the low byte, value in the high byte.
void SetStartAddress(uint16_t a) {
  machine::Out16(kCrtcIndex, static_cast<uint16_t>((a & 0xFF00) | kCrtcStartHigh));
  machine::Out16(kCrtcIndex, static_cast<uint16_t>((a << 8) | kCrtcStartLow));
}

void ShakeScreen() {
  const uint16_t h = rtl::Random(2);  // drawn first
  const uint16_t v = rtl::Random(2);
  SetStartAddress(static_cast<uint16_t>((v - 1) * 80 + (h - 1)));
}

uint8_t GetPixel(uint16_t x, uint16_t y, const uint8_t* page) {
  return page[static_cast<uint16_t>(y * kPageWidth + x)];
}

void LiftPalette(uint16_t f) {
  for (size_t i = 0; i < kAnimatedBytes; ++i) {
    WorkPalette[i] = static_cast<uint8_t>(std::min<uint32_t>(BasePalette[i] + uint32_t(f), 63));
  }
}

void ScalePalette(uint16_t g) {
  for (size_t i = 0; i < kAnimatedBytes; ++i) {
    WorkPalette[i] = static_cast<uint8_t>(static_cast<uint16_t>(BasePalette[i] * g) >> 6);
  }
}

void ShowFrame(const uint8_t* page) {
  WaitRetrace();
  SetPalette(WorkPalette);
  WaitRetrace();
  CopyPage(page, Screen);
}

}  // namespace gfx
