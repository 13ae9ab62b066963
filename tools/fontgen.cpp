// fontgen: writes the show's two fonts from freely licensed outline fonts.
//
//   data/font.bin     the proportional font: a count (94), then one record per
//                     character 32–125 (width, height 21, width × 21 pixels),
//                     rasterised from DejaVu Sans Bold with anti-aliasing
//                     quantised to the intensities 0, 17, 34, 51 and 63
//   data/vgafont.bin  the 8 × 16 text-mode font: 256 code page 437 characters
//                     × 16 rows, one byte a row, bit 7 the leftmost pixel,
//                     from DejaVu Sans Mono; box drawing and block characters
//                     are drawn here so that they join across cells
//
// Rebuild both (needs FreeType and fonts-dejavu-core), from the repository:
//
//   cmake --build build --target fontgen && build/tools/fontgen data
//
// Options: --sans=FILE, --mono=FILE and --fallback=FILE choose other font
// files (the fallback supplies code page 437 symbols the mono font lacks).
// --list prints each proportional glyph's width.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/cp437.h"

namespace {

constexpr const char* kSansFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
constexpr const char* kMonoFile = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
constexpr const char* kFallbackFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// ---- The proportional font.

constexpr int kFirstCode = 32;
constexpr int kGlyphCount = 94;  // 32 … 125
constexpr int kHeight = 21;
constexpr int kBaseline = 16;    // capitals stand on row 15
constexpr int kCapHeight = 16;   // rows 0–15
constexpr int kTrailingBlank = 2;
// Glyphs are drawn narrower than the outline's own proportions, to the widths
// the show's layouts were placed for ('A' 17 columns, about 1,084 in all).
constexpr double kHorizontalScale = 0.86;
// Lower-case letters narrower still: the show places lower-case words close
// to the right edge ("reality" at x = 250, "glimorvex" at x = 210), and they
// must end inside the 320-pixel frame as they did with the original glyphs.
constexpr double kLowercaseScale = 0.80;
constexpr int kSpaceWidth = 9;
constexpr int kMinWidth = 4;
constexpr int kMaxWidth = 23;

// Characters whose width the show's layouts were placed for: the ink is
// scaled horizontally until the glyph, blank columns included, has it.
struct FixedWidth {
  char ch;
  int width;
  int blank;  // trailing blank columns
};
constexpr FixedWidth kFixedWidths[] = {{'I', 4, 0}, {'W', 23, 2}};

// Coverage 0–255 to the five intensities: the nearest quarter.
constexpr uint8_t kShades[5] = {0, 17, 34, 51, 63};
uint8_t Quantise(int coverage) { return kShades[(coverage * 4 + 127) / 255]; }

struct Bitmap {
  int width = 0;
  std::vector<uint8_t> pixels;  // width × kHeight
};

class Face {
 public:
  Face(FT_Library library, const char* file) {
    if (FT_New_Face(library, file, 0, &face_) != 0) {
      std::fprintf(stderr, "fontgen: cannot open %s\n", file);
      face_ = nullptr;
    }
  }
  ~Face() {
    if (face_) FT_Done_Face(face_);
  }
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;
  bool ok() const { return face_ != nullptr; }
  FT_Face get() const { return face_; }

 private:
  FT_Face face_ = nullptr;
};

// Pixel sizes (26.6) at which the cap height of 'H' is exactly kCapHeight rows.
FT_F26Dot6 SizeForCapHeight(FT_Face face) {
  const FT_UInt h = FT_Get_Char_Index(face, 'H');
  FT_Load_Glyph(face, h, FT_LOAD_NO_SCALE);
  const double capUnits = double(face->glyph->metrics.height);
  return FT_F26Dot6(std::lround(kCapHeight * 64.0 * face->units_per_EM / capUnits));
}

// Letters and digits keep the baseline; other characters taller than the
// cell above it (brackets, braces, bars, $) move down as far as the room below
// allows rather than lose their tops.
bool KeepsBaseline(int code) { return std::isalnum(code) != 0; }

// The glyph's coverage rendered at the given horizontal and vertical sizes,
// placed on the baseline, columns trimmed to the ink (after quantising).
Bitmap RenderInk(FT_Face face, int code, FT_F26Dot6 xSize, FT_F26Dot6 ySize) {
  Bitmap out;
  FT_Set_Char_Size(face, xSize, ySize, 72, 72);
  if (FT_Load_Char(face, FT_ULong(code), FT_LOAD_TARGET_LIGHT | FT_LOAD_RENDER) != 0) return out;
  const FT_Bitmap& bm = face->glyph->bitmap;
  int top = kBaseline - face->glyph->bitmap_top;
  if (top < 0 && !KeepsBaseline(code)) {
    const int roomBelow = kHeight - (top + int(bm.rows));
    top += std::clamp(roomBelow, 0, -top);
  }
  std::vector<uint8_t> canvas(size_t(bm.width) * kHeight, 0);
  for (unsigned r = 0; r < bm.rows; ++r) {
    const int y = top + int(r);
    if (y < 0 || y >= kHeight) continue;
    for (unsigned c = 0; c < bm.width; ++c) {
      canvas[size_t(y) * bm.width + c] = Quantise(bm.buffer[r * bm.pitch + c]);
    }
  }
  int first = int(bm.width), last = -1;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < int(bm.width); ++x) {
      if (canvas[size_t(y) * bm.width + x] != 0) first = std::min(first, x), last = std::max(last, x);
    }
  }
  if (last < first) return out;
  out.width = last - first + 1;
  out.pixels.resize(size_t(out.width) * kHeight);
  for (int y = 0; y < kHeight; ++y) {
    std::memcpy(&out.pixels[size_t(y) * out.width], &canvas[size_t(y) * bm.width + first], size_t(out.width));
  }
  return out;
}

// The ink at the largest horizontal size not above `xSize` whose width is at
// most `inkWidth` columns (steps of 1/64 pixel).
Bitmap RenderToWidth(FT_Face face, int code, FT_F26Dot6 xSize, FT_F26Dot6 ySize, int inkWidth) {
  for (FT_F26Dot6 x = xSize; x > xSize / 2; --x) {
    Bitmap b = RenderInk(face, code, x, ySize);
    if (b.width <= inkWidth) return b;
  }
  return RenderInk(face, code, xSize / 2, ySize);
}

Bitmap WithBlank(const Bitmap& ink, int width) {
  Bitmap out;
  out.width = width;
  out.pixels.assign(size_t(width) * kHeight, 0);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < std::min(ink.width, width); ++x) out.pixels[size_t(y) * width + x] = ink.pixels[size_t(y) * ink.width + x];
  }
  return out;
}

Bitmap ProportionalGlyph(FT_Face face, int code, FT_F26Dot6 xSize, FT_F26Dot6 ySize) {
  if (code == ' ') return WithBlank({}, kSpaceWidth);
  if (code >= 'a' && code <= 'z') xSize = FT_F26Dot6(std::lround(xSize * kLowercaseScale));
  for (const FixedWidth& f : kFixedWidths) {
    if (f.ch == code) return WithBlank(RenderToWidth(face, code, xSize, ySize, f.width - f.blank), f.width);
  }
  Bitmap ink = RenderToWidth(face, code, xSize, ySize, kMaxWidth - kTrailingBlank);
  return WithBlank(ink, std::clamp(ink.width + kTrailingBlank, kMinWidth, kMaxWidth));
}

bool WriteProportional(const char* sansFile, const std::string& path, bool list, double horizontalScale) {
  FT_Library library;
  if (FT_Init_FreeType(&library) != 0) return false;
  bool ok = false;
  {
    Face face(library, sansFile);
    if (face.ok()) {
      const FT_F26Dot6 ySize = SizeForCapHeight(face.get());
      const FT_F26Dot6 xSize = FT_F26Dot6(std::lround(ySize * horizontalScale));
      std::vector<uint8_t> out{uint8_t(kGlyphCount)};
      int total = 0;
      for (int g = 0; g < kGlyphCount; ++g) {
        const Bitmap b = ProportionalGlyph(face.get(), kFirstCode + g, xSize, ySize);
        out.push_back(uint8_t(b.width));
        out.push_back(uint8_t(kHeight));
        out.insert(out.end(), b.pixels.begin(), b.pixels.end());
        total += b.width;
        if (list) std::printf("'%c' %d\n", kFirstCode + g, b.width);
      }
      if (list) std::printf("size %.2f px, widths %d in all, %zu bytes\n", ySize / 64.0, total, out.size());
      FILE* f = std::fopen(path.c_str(), "wb");
      ok = f && std::fwrite(out.data(), 1, out.size(), f) == out.size();
      if (f) ok = std::fclose(f) == 0 && ok;
      if (!ok) std::fprintf(stderr, "fontgen: cannot write %s\n", path.c_str());
    }
  }
  FT_Done_FreeType(library);
  return ok;
}

// ---- The text-mode font.

constexpr int kCellWidth = 8;
constexpr int kCellHeight = 16;
constexpr int kMonoBaseline = 12;  // rows 0–11 above the baseline, 12–15 below
constexpr int kMonoSize = 13;      // pixels per em: capitals 9–10 rows, ink within 7 columns
using Cell = std::array<uint8_t, kCellHeight>;

void SetPixel(Cell& cell, int x, int y) {
  if (x >= 0 && x < kCellWidth && y >= 0 && y < kCellHeight) cell[size_t(y)] |= uint8_t(0x80 >> x);
}

void FillRect(Cell& cell, int x0, int y0, int x1, int y1) {  // inclusive
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) SetPixel(cell, x, y);
  }
}

// Box drawing. Each character has an arm up, down, left and right, each none
// (0), single (1) or double (2). A single line is two pixels thick through the
// middle of the cell (columns 3–4, rows 7–8); a double line is two such lines
// (columns 1–2 and 5–6, rows 5–6 and 9–10), so lines meet the neighbouring
// cells' lines at the cell edges. An arm runs from its edge inwards:
//  - with no arm across it, or where it crosses a line running through the
//    cell (unless both are double), it runs through the middle;
//  - into a line running through across it, it stops at that line's nearest
//    track (so double lines meeting double lines leave gaps where they join);
//  - at a corner (one arm across it), its tracks pair with the other arm's,
//    nearest with nearest, so double corners nest; a single track meets the
//    far one of a double pair.
struct Arms {
  uint16_t unicode;
  uint8_t up, down, left, right;
};
// The 40 box-drawing characters of code page 437 (B3h–DAh), by the arms their
// Unicode names give them: e.g. U+2561 "vertical single and left double" is
// up 1, down 1, left 2.
constexpr Arms kBoxes[] = {
    {0x2502, 1, 1, 0, 0}, {0x2524, 1, 1, 1, 0}, {0x2561, 1, 1, 2, 0}, {0x2562, 2, 2, 1, 0},
    {0x2556, 0, 2, 1, 0}, {0x2555, 0, 1, 2, 0}, {0x2563, 2, 2, 2, 0}, {0x2551, 2, 2, 0, 0},
    {0x2557, 0, 2, 2, 0}, {0x255D, 2, 0, 2, 0}, {0x255C, 2, 0, 1, 0}, {0x255B, 1, 0, 2, 0},
    {0x2510, 0, 1, 1, 0}, {0x2514, 1, 0, 0, 1}, {0x2534, 1, 0, 1, 1}, {0x252C, 0, 1, 1, 1},
    {0x251C, 1, 1, 0, 1}, {0x2500, 0, 0, 1, 1}, {0x253C, 1, 1, 1, 1}, {0x255E, 1, 1, 0, 2},
    {0x255F, 2, 2, 0, 1}, {0x255A, 2, 0, 0, 2}, {0x2554, 0, 2, 0, 2}, {0x2569, 2, 0, 2, 2},
    {0x2566, 0, 2, 2, 2}, {0x2560, 2, 2, 0, 2}, {0x2550, 0, 0, 2, 2}, {0x256C, 2, 2, 2, 2},
    {0x2567, 1, 0, 2, 2}, {0x2568, 2, 0, 1, 1}, {0x2564, 0, 1, 2, 2}, {0x2565, 0, 2, 1, 1},
    {0x2559, 2, 0, 0, 1}, {0x2558, 1, 0, 0, 2}, {0x2552, 0, 1, 0, 2}, {0x2553, 0, 2, 0, 1},
    {0x256B, 2, 2, 1, 1}, {0x256A, 1, 1, 2, 2}, {0x2518, 1, 0, 1, 0}, {0x250C, 0, 1, 0, 1},
};

// The first pixel of each two-pixel line of a style: vertical lines at
// columns, horizontal ones at rows.
std::vector<int> TrackPositions(int style, bool verticalLine) {
  if (style == 1) return {verticalLine ? 3 : 7};
  return verticalLine ? std::vector<int>{1, 5} : std::vector<int>{5, 9};
}

std::vector<int> Sorted(std::vector<int> v, bool ascending) {
  std::sort(v.begin(), v.end());
  if (!ascending) std::reverse(v.begin(), v.end());
  return v;
}

// One arm: its style, direction, and the side it comes from (up and left are
// the low side); `across` are the two arms across it, `opposite` the arm facing it.
struct Arm {
  int style;
  bool vertical;
  bool fromLow;
  int opposite;
  int acrossLow, acrossHigh;
};

constexpr int kThrough = -1;

// For each of the arm's tracks, the across track it must reach, or kThrough.
std::vector<int> ArmReach(const Arm& a) {
  const std::vector<int> own = TrackPositions(a.style, a.vertical);
  std::vector<int> reach(own.size(), kThrough);
  const int acrossCount = (a.acrossLow != 0) + (a.acrossHigh != 0);
  if (acrossCount == 0) return reach;
  const int acrossStyle = std::max(a.acrossLow, a.acrossHigh);
  // Across tracks, nearest this arm's edge first.
  const std::vector<int> across = Sorted(TrackPositions(acrossStyle, !a.vertical), a.fromLow);
  if (acrossCount == 2) {
    if (a.opposite != 0 && !(a.style == 2 && acrossStyle == 2)) return reach;  // a crossing
    std::fill(reach.begin(), reach.end(), across.front());
    return reach;
  }
  // A corner: own tracks nearest the across arm first, paired in order.
  const std::vector<int> mine = Sorted(own, a.acrossLow != 0);
  for (size_t i = 0; i < mine.size(); ++i) {
    const int target = across.size() == 1 ? across[0] : mine.size() == 1 ? across.back() : across[i];
    reach[size_t(std::find(own.begin(), own.end(), mine[i]) - own.begin())] = target;
  }
  return reach;
}

void DrawArm(Cell& cell, const Arm& a) {
  if (a.style == 0) return;
  const std::vector<int> own = TrackPositions(a.style, a.vertical);
  const std::vector<int> reach = ArmReach(a);
  const int last = a.vertical ? kCellHeight - 1 : kCellWidth - 1;
  const int middle = a.vertical ? 7 : 3;  // the middle two pixels are middle and middle + 1
  for (size_t i = 0; i < own.size(); ++i) {
    int from, to;
    if (a.fromLow) {
      from = 0;
      to = reach[i] == kThrough ? middle + 1 : reach[i] + 1;
    } else {
      from = reach[i] == kThrough ? middle : reach[i];
      to = last;
    }
    if (a.vertical) {
      FillRect(cell, own[i], from, own[i] + 1, to);
    } else {
      FillRect(cell, from, own[i], to, own[i] + 1);
    }
  }
}

Cell BoxCell(const Arms& b) {
  Cell cell{};
  DrawArm(cell, {b.up, true, true, b.down, b.left, b.right});
  DrawArm(cell, {b.down, true, false, b.up, b.left, b.right});
  DrawArm(cell, {b.left, false, true, b.right, b.up, b.down});
  DrawArm(cell, {b.right, false, false, b.left, b.up, b.down});
  return cell;
}

// Shades and blocks.
bool BlockCell(uint16_t unicode, Cell& cell) {
  cell = {};
  switch (unicode) {
    case 0x2591:  // light shade: one pixel in four
    case 0x2592:  // medium shade: a checkerboard
    case 0x2593:  // dark shade: three in four
      for (int y = 0; y < kCellHeight; ++y) {
        const uint8_t light = (y % 2 == 0) ? 0x88 : 0x22;
        const uint8_t medium = (y % 2 == 0) ? 0xAA : 0x55;
        cell[size_t(y)] = unicode == 0x2591 ? light : unicode == 0x2592 ? medium : uint8_t(~light);
      }
      return true;
    case 0x2588: FillRect(cell, 0, 0, 7, 15); return true;   // full block
    case 0x2584: FillRect(cell, 0, 8, 7, 15); return true;   // lower half
    case 0x258C: FillRect(cell, 0, 0, 3, 15); return true;   // left half
    case 0x2590: FillRect(cell, 4, 0, 7, 15); return true;   // right half
    case 0x2580: FillRect(cell, 0, 0, 7, 7); return true;    // upper half
    case 0x25A0: FillRect(cell, 1, 5, 6, 10); return true;   // small filled square
    default: break;
  }
  for (const Arms& a : kBoxes) {
    if (a.unicode == unicode) {
      cell = BoxCell(a);
      return true;
    }
  }
  return false;
}

// An outline glyph, monochrome, hinted, on the baseline; too wide glyphs (from
// the fallback) are rendered smaller until they fit the cell.
bool OutlineCell(FT_Face face, uint16_t unicode, Cell& cell) {
  cell = {};
  if (FT_Get_Char_Index(face, unicode) == 0) return false;
  for (int size = kMonoSize; size >= 8; --size) {
    FT_Set_Pixel_Sizes(face, 0, FT_UInt(size));
    if (FT_Load_Char(face, unicode, FT_LOAD_TARGET_MONO | FT_LOAD_RENDER) != 0) return false;
    const FT_GlyphSlot g = face->glyph;
    const FT_Bitmap& bm = g->bitmap;
    if (int(bm.width) > kCellWidth && size > 8) continue;
    const int x0 = int(bm.width) >= kCellWidth ? 0 : std::min(std::max(g->bitmap_left, 0), kCellWidth - int(bm.width));
    const int y0 = kMonoBaseline - g->bitmap_top;
    for (unsigned r = 0; r < bm.rows; ++r) {
      for (unsigned c = 0; c < bm.width; ++c) {
        if (bm.buffer[r * bm.pitch + c / 8] & (0x80 >> (c % 8))) SetPixel(cell, x0 + int(c), y0 + int(r));
      }
    }
    return true;
  }
  return false;
}

bool WriteVga(const char* monoFile, const char* fallbackFile, const std::string& path) {
  FT_Library library;
  if (FT_Init_FreeType(&library) != 0) return false;
  bool ok = false;
  {
    Face mono(library, monoFile), fallback(library, fallbackFile);
    if (mono.ok()) {
      std::vector<uint8_t> out;
      for (int b = 0; b < 256; ++b) {
        const uint16_t u = machine::kCp437[b];
        Cell cell{};
        if (u != 0 && u != 0x20 && u != 0xA0 && !BlockCell(u, cell) && !OutlineCell(mono.get(), u, cell) &&
            !(fallback.ok() && OutlineCell(fallback.get(), u, cell))) {
          std::fprintf(stderr, "fontgen: no glyph for %02Xh (U+%04X)\n", b, u);
        }
        out.insert(out.end(), cell.begin(), cell.end());
      }
      FILE* f = std::fopen(path.c_str(), "wb");
      ok = f && std::fwrite(out.data(), 1, out.size(), f) == out.size();
      if (f) ok = std::fclose(f) == 0 && ok;
      if (!ok) std::fprintf(stderr, "fontgen: cannot write %s\n", path.c_str());
    }
  }
  FT_Done_FreeType(library);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = "data";
  std::string sans = kSansFile, mono = kMonoFile, fallback = kFallbackFile;
  bool list = false;
  double horizontalScale = kHorizontalScale;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--sans=", 0) == 0) {
      sans = a.substr(7);
    } else if (a.rfind("--mono=", 0) == 0) {
      mono = a.substr(7);
    } else if (a.rfind("--fallback=", 0) == 0) {
      fallback = a.substr(11);
    } else if (a.rfind("--xscale=", 0) == 0) {
      horizontalScale = std::atof(a.c_str() + 9);
    } else if (a == "--list") {
      list = true;
    } else if (!a.empty() && a[0] != '-') {
      dir = a;
    } else {
      std::fprintf(stderr, "usage: fontgen [--sans=FILE] [--mono=FILE] [--fallback=FILE] [--list] [DIR]\n");
      return 2;
    }
  }
  const bool ok = WriteProportional(sans.c_str(), dir + "/font.bin", list, horizontalScale) &&
                  WriteVga(mono.c_str(), fallback.c_str(), dir + "/vgafont.bin");
  return ok ? 0 : 1;
}
