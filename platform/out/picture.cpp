// The picture a frame shows, as RGB: mode 13h through the DAC (6-bit to
// 8-bit by repeating the top bits) with the CRTC start address applied —
// four pixels a unit, positions uncovered by a negative start shown in
// colour 0 — and the text screen drawn with the 8 × 16 code page 437 font,
// attribute colours through the EGA palette registers and the DAC.
#include <algorithm>
#include <cstring>

#include "data/embedded.h"
#include "platform/host.h"
#include "platform/out/palette_expand.h"

namespace machine {

namespace {

constexpr int kWidth = 320, kHeight = 200;
constexpr int kTextColumns = 80, kTextRows = 25, kCellWidth = 8, kCellHeight = 16;
// Attribute colour c is shown through palette register c, which the BIOS
// sets to these DAC entries in text mode.
constexpr uint8_t kTextColourIndex[16] = {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};

uint8_t Expand(uint8_t six) { return static_cast<uint8_t>((six << 2) | (six >> 4)); }

// The DAC's 256 entries as 8-bit components.
void PaletteRgb(const Frame& frame, uint8_t (*rgb)[3]) {
  for (int i = 0; i < 256; ++i) {
    for (int c = 0; c < 3; ++c) rgb[i][c] = Expand(frame.dac[3 * i + c] & 0x3F);
  }
}

void PackedPalette(const Frame& frame, uint32_t* packed) {
  uint8_t rgb[256][3];
  PaletteRgb(frame, rgb);
  for (int i = 0; i < 256; ++i) packed[i] = uint32_t(rgb[i][0]) | uint32_t(rgb[i][1]) << 8 | uint32_t(rgb[i][2]) << 16;
}

// The picture in runs without a branch per pixel: positions before the
// start of memory in colour 0, then spans up to each 64 KB wrap.
void RenderGraphics(const Frame& frame, uint8_t* out) {
  uint8_t rgb[256][3];
  PaletteRgb(frame, rgb);
  out::PaletteTables tables;
  out::BuildPaletteTables(rgb, tables);
  const int32_t shift = 4 * static_cast<int16_t>(frame.startAddress);
  const int32_t total = kWidth * kHeight;
  int32_t i = 0;
  if (shift < 0) {
    const int32_t uncovered = std::min(total, -shift);
    for (; i < uncovered; ++i) std::memcpy(out + 3 * i, rgb[0], 3);
  }
  while (i < total) {
    const int32_t source = (i + shift) & 0xFFFF;
    const int32_t count = std::min(total - i, 0x10000 - source);
    out::ExpandIndices(frame.graphics + source, count, tables, out + 3 * i);
    i += count;
  }
}

// The twelve bytes of four text pixels for each pattern of four font bits
// in one pair of colours; a cell's row is then two copies. Consecutive
// cells mostly share their colours, so the table is rarely rebuilt.
class NibbleTable {
 public:
  void Use(uint32_t fg, uint32_t bg) {
    if (built_ && fg == fg_ && bg == bg_) return;
    built_ = true, fg_ = fg, bg_ = bg;
    for (int pattern = 0; pattern < 16; ++pattern) {
      for (int x = 0; x < 4; ++x) {
        const uint32_t v = (pattern >> (3 - x)) & 1 ? fg : bg;
        std::memcpy(bytes_[pattern] + 3 * x, &v, 3);
      }
    }
  }
  void Row(uint8_t bits, uint8_t* out) const {
    std::memcpy(out, bytes_[bits >> 4], 12);
    std::memcpy(out + 12, bytes_[bits & 0x0F], 12);
  }

 private:
  bool built_ = false;
  uint32_t fg_ = 0, bg_ = 0;
  uint8_t bytes_[16][12] = {};
};

void RenderText(const Frame& frame, uint8_t* out) {
  uint32_t packed[256];
  PackedPalette(frame, packed);
  const uint8_t* font = data::kVgaFontBinSize >= 4096 ? data::kVgaFontBin : nullptr;
  const int width = kTextColumns * kCellWidth;
  NibbleTable table;
  for (int row = 0; row < kTextRows; ++row) {
    for (int column = 0; column < kTextColumns; ++column) {
      const uint8_t* cell = frame.text + 2 * (row * kTextColumns + column);
      table.Use(packed[kTextColourIndex[cell[1] & 0x0F]], packed[kTextColourIndex[(cell[1] >> 4) & 0x07]]);
      for (int y = 0; y < kCellHeight; ++y) {
        const uint8_t bits = font ? font[cell[0] * kCellHeight + y] : 0;
        table.Row(bits, out + 3 * ((row * kCellHeight + y) * width + column * kCellWidth));
      }
    }
  }
}

}  // namespace

int PictureWidth(const Frame& frame) { return frame.mode == 0x13 ? kWidth : kTextColumns * kCellWidth; }
int PictureHeight(const Frame& frame) { return frame.mode == 0x13 ? kHeight : kTextRows * kCellHeight; }

void RenderPicture(const Frame& frame, uint8_t* rgb) {
  if (frame.mode == 0x13) {
    RenderGraphics(frame, rgb);
  } else {
    RenderText(frame, rgb);
  }
}

}  // namespace machine
