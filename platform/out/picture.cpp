// The picture a frame shows, as RGB: mode 13h through the DAC (6-bit to
// 8-bit by repeating the top bits) with the CRTC start address applied —
// four pixels a unit, positions uncovered by a negative start shown in
// colour 0 — and the text screen drawn with the 8 × 16 code page 437 font,
// attribute colours through the EGA palette registers and the DAC.
#include <cstring>

#include "data/embedded.h"
#include "platform/host.h"

namespace machine {

namespace {

constexpr int kWidth = 320, kHeight = 200;
constexpr int kTextColumns = 80, kTextRows = 25, kCellWidth = 8, kCellHeight = 16;
// Attribute colour c is shown through palette register c, which the BIOS
// sets to these DAC entries in text mode.
constexpr uint8_t kTextColourIndex[16] = {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};

uint8_t Expand(uint8_t six) { return static_cast<uint8_t>((six << 2) | (six >> 4)); }

void Palette(const Frame& frame, uint8_t (*rgb)[3]) {
  for (int i = 0; i < 256; ++i) {
    for (int c = 0; c < 3; ++c) rgb[i][c] = Expand(frame.dac[3 * i + c] & 0x3F);
  }
}

void RenderGraphics(const Frame& frame, uint8_t* out) {
  uint8_t colours[256][3];
  Palette(frame, colours);
  int32_t shift = 4 * static_cast<int16_t>(frame.startAddress);
  for (int32_t i = 0; i < kWidth * kHeight; ++i) {
    int32_t source = i + shift;
    uint8_t index = 0;
    if (source >= 0) index = frame.graphics[source & 0xFFFF];
    std::memcpy(out + 3 * i, colours[index], 3);
  }
}

void RenderText(const Frame& frame, uint8_t* out) {
  uint8_t colours[256][3];
  Palette(frame, colours);
  const uint8_t* font = data::kVgaFontBinSize >= 4096 ? data::kVgaFontBin : nullptr;
  const int width = kTextColumns * kCellWidth;
  for (int row = 0; row < kTextRows; ++row) {
    for (int column = 0; column < kTextColumns; ++column) {
      const uint8_t* cell = frame.text + 2 * (row * kTextColumns + column);
      const uint8_t* fg = colours[kTextColourIndex[cell[1] & 0x0F]];
      const uint8_t* bg = colours[kTextColourIndex[(cell[1] >> 4) & 0x07]];
      for (int y = 0; y < kCellHeight; ++y) {
        uint8_t bits = font ? font[cell[0] * kCellHeight + y] : 0;
        uint8_t* p = out + 3 * ((row * kCellHeight + y) * width + column * kCellWidth);
        for (int x = 0; x < kCellWidth; ++x, p += 3) std::memcpy(p, (bits >> (7 - x)) & 1 ? fg : bg, 3);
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
