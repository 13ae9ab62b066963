// The RGB picture of a frame, compared with the plain per-pixel reading of
// what the VGA shows, and the pictures' CRC-32.
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "data/embedded.h"
#include "platform/host.h"
#include "platform/out/crc32.h"
#include "platform/out/palette_expand.h"

namespace {

constexpr size_t kSlack = 16;  // bytes after the picture that must stay untouched
constexpr uint8_t kUntouched = 0xA5;

uint8_t Expand(uint8_t six) { return static_cast<uint8_t>((six & 0x3F) << 2 | (six & 0x3F) >> 4); }

void PutColour(const machine::Frame& f, int index, uint8_t* out) {
  for (int c = 0; c < 3; ++c) out[c] = Expand(f.dac[3 * index + c]);
}

// Mode 13h one pixel at a time: position i shows byte i + 4 × start (signed)
// of the 64 KB, colour 0 where that is before the start of memory.
std::vector<uint8_t> ReferenceGraphics(const machine::Frame& f) {
  std::vector<uint8_t> rgb(320 * 200 * 3);
  const int32_t shift = 4 * static_cast<int16_t>(f.startAddress);
  for (int32_t i = 0; i < 320 * 200; ++i) {
    const int32_t source = i + shift;
    PutColour(f, source < 0 ? 0 : f.graphics[source & 0xFFFF], &rgb[3 * i]);
  }
  return rgb;
}

// The text screen one pixel at a time: 8 × 16 cells, foreground from the low
// attribute nibble, background from bits 4–6, through the BIOS's palette
// registers.
std::vector<uint8_t> ReferenceText(const machine::Frame& f) {
  static const uint8_t kRegister[16] = {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};
  std::vector<uint8_t> rgb(640 * 400 * 3);
  for (int y = 0; y < 400; ++y) {
    for (int x = 0; x < 640; ++x) {
      const uint8_t* cell = f.text + 2 * ((y / 16) * 80 + x / 8);
      const bool on = (data::kVgaFontBin[cell[0] * 16 + y % 16] >> (7 - x % 8)) & 1;
      const int colour = on ? kRegister[cell[1] & 0x0F] : kRegister[(cell[1] >> 4) & 0x07];
      PutColour(f, colour, &rgb[3 * (y * 640 + x)]);
    }
  }
  return rgb;
}

struct Screen {
  std::vector<uint8_t> memory = std::vector<uint8_t>(0x10000);
  machine::Frame frame;
  explicit Screen(uint8_t mode, uint32_t seed) {
    for (uint8_t& b : memory) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 23);
    // Components with the unused top bits set as well: only six bits count.
    for (int i = 0; i < 768; ++i) frame.dac[i] = static_cast<uint8_t>((seed = seed * 69069u + 1u) >> 24);
    frame.mode = mode;
    frame.graphics = memory.data();
    frame.text = memory.data();
  }
  std::vector<uint8_t> Render() const {
    const size_t size = size_t(machine::PictureWidth(frame)) * machine::PictureHeight(frame) * 3;
    std::vector<uint8_t> rgb(size + kSlack, kUntouched);
    machine::RenderPicture(frame, rgb.data());
    return rgb;
  }
};

void ExpectPicture(const std::vector<uint8_t>& rendered, const std::vector<uint8_t>& expected, const std::string& what) {
  ASSERT_EQ(rendered.size(), expected.size() + kSlack) << what;
  size_t first = 0;
  while (first < expected.size() && rendered[first] == expected[first]) ++first;
  EXPECT_EQ(first, expected.size()) << what << ": first wrong byte at pixel " << first / 3;
  for (size_t i = expected.size(); i < rendered.size(); ++i) ASSERT_EQ(rendered[i], kUntouched) << what << " wrote past the end";
}

TEST(Picture, GraphicsAtEveryKindOfStartAddress) {
  struct Case {
    uint16_t start;
    const char* what;
  };
  const Case cases[] = {
      {0x0000, "no offset"},
      {0x0001, "four pixels later"},
      {0xFFAF, "a line lower, four uncovered pixels too"},
      {0xC180, "everything before memory: all colour 0"},
      {0xC181, "only the last four pixels covered"},
      {0x3C00, "wraps at 64 KB inside the picture"},
      {0x3FFF, "wraps four pixels in"},
      {0x7FFF, "the largest positive offset"},
      {0x8000, "the largest negative offset"},
  };
  for (const Case& c : cases) {
    Screen s(0x13, c.start);
    s.frame.startAddress = c.start;
    ExpectPicture(s.Render(), ReferenceGraphics(s.frame), c.what);
  }
}

TEST(Picture, TextScreenCellsAndAttributes) {
  Screen s(0x03, 7);
  // Whole rows in one attribute, as screens usually are, between rows of
  // random ones (bit 7, blink, is not a background bit).
  for (int row = 0; row < 25; row += 2) {
    for (int column = 0; column < 80; ++column) s.memory[2 * (row * 80 + column) + 1] = row % 4 ? 0x1F : 0xF8;
  }
  ExpectPicture(s.Render(), ReferenceText(s.frame), "text");
}

TEST(Picture, BothExpansionsGiveThePlainLookUp) {
  uint8_t palette[256][3];
  for (int i = 0; i < 256; ++i) palette[i][0] = uint8_t(i), palette[i][1] = uint8_t(i * 7 + 1), palette[i][2] = uint8_t(~i);
  out::PaletteTables tables;
  out::BuildPaletteTables(palette, tables);
  std::vector<uint8_t> indices(1100);
  uint32_t x = 5;
  for (uint8_t& b : indices) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  using Expander = void (*)(const uint8_t*, int32_t, const out::PaletteTables&, uint8_t*);
  const std::pair<const char*, Expander> forms[] = {{"chosen", out::ExpandIndices},
                                                    {"portable", out::ExpandIndicesPortable}};
  // Around the wide form's 64 pixels, from odd addresses.
  for (int32_t count : {0, 1, 3, 4, 63, 64, 65, 127, 128, 129, 1000}) {
    for (size_t offset : {0, 1, 37}) {
      std::vector<uint8_t> expected(3 * size_t(count) + kSlack, kUntouched);
      for (int32_t i = 0; i < count; ++i) std::memcpy(&expected[3 * i], palette[indices[offset + i]], 3);
      for (const auto& [name, expand] : forms) {
        std::vector<uint8_t> rgb(expected.size(), kUntouched);
        expand(indices.data() + offset, count, tables, rgb.data());
        EXPECT_EQ(rgb, expected) << name << ": " << count << " pixels from +" << offset;
      }
    }
  }
}

uint32_t BitwiseCrc(const uint8_t* bytes, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= bytes[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

TEST(Crc32, SameValuesAsTheBitwiseDefinition) {
  const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(out::Crc32(0, check, sizeof check), 0xCBF43926u);  // the CRC-32 check value
  std::vector<uint8_t> bytes(192000 + 64);
  uint32_t x = 99;
  for (uint8_t& b : bytes) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  // Lengths around the folding's block sizes, at odd addresses too.
  for (size_t size : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(17), size_t(63), size_t(64), size_t(65),
                      size_t(255), size_t(256), size_t(257), size_t(4095), size_t(192000)}) {
    for (size_t offset : {0, 1, 3}) {
      EXPECT_EQ(out::Crc32(0, bytes.data() + offset, size), BitwiseCrc(bytes.data() + offset, size))
          << size << " bytes at +" << offset;
    }
  }
  // Continuing a CRC gives that of the whole.
  const uint32_t first = out::Crc32(0, bytes.data(), 1000);
  EXPECT_EQ(out::Crc32(first, bytes.data() + 1000, 2345), BitwiseCrc(bytes.data(), 3345));
}

}  // namespace
