/*
 * Tests the glyph table, the clipped and additive blitters and the text layout built on them. Font
 * data is a count byte followed by records of width, height and pixels, where pixel 0 is
 * transparent. FontTest builds the shared glyph table from a small generated font before each test
 * and resets it afterwards; ReferenceBlit and Saturate work out the expected pages independently.
 * The ShippedFont tests use no fixture, so they build the table from the embedded font and reset
 * it themselves.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "data/embedded.h"
#include "gfx/font.h"

namespace {

using Block = std::vector<uint8_t>;

// A small font: glyph 0 a 9 × 21 space, 'A' (glyph 33) 17 wide, the others
// 3 to 9 wide, all 21 high, with a scatter of transparent pixels.
constexpr int kFixtureGlyphs = 40;
int FixtureWidth(int g) { return g == 0 ? 9 : g == 33 ? 17 : 3 + g % 7; }

Block FixtureFont() {
  // The braces make a vector of one byte with the value 40, the count byte; parentheses would make
  // 40 zero bytes.
  Block font{kFixtureGlyphs};
  for (int g = 0; g < kFixtureGlyphs; ++g) {
    const int w = FixtureWidth(g);
    font.push_back(static_cast<uint8_t>(w));
    font.push_back(21);
    for (int r = 0; r < 21; ++r) {
      for (int c = 0; c < w; ++c) {
        const bool clear = g == 0 || (c + r) % 5 == 0;
        // The formula yields 1 to 63, so only the pixels marked clear are transparent.
        font.push_back(clear ? 0 : static_cast<uint8_t>(1 + (g * 7 + r * 3 + c) % 63));
      }
    }
  }
  return font;
}

Block RandomPage(uint32_t seed) {
  std::mt19937 rng(seed);
  Block b(65536);
  for (uint8_t& v : b) v = static_cast<uint8_t>(rng() % 64);
  return b;
}

// The sum wraps at 8 bits before the limit is applied: 51 + 34 = 85 gives 63, but 63 + 250 = 313
// wraps to 57 and stays 57.
uint8_t Saturate(uint8_t q, uint8_t b) {
  const uint8_t v = static_cast<uint8_t>(q + b);
  return v > 63 ? 63 : v;
}

// The blitters pixel by pixel: offsets and coordinates in 16 bits, unsigned
// comparisons against the frame.
void ReferenceBlit(uint16_t x, uint16_t y, const gfx::Glyph* g, Block& page, bool add) {
  // With x = 20 and y = 0xFFFB (−5) this starts at 63,956; five steps of 320 wrap it to 20, so
  // glyph row 5 lands on the page's first row.
  uint16_t d = static_cast<uint16_t>(y * 320 + x);
  for (int r = 0; r < g->height; ++r, d = static_cast<uint16_t>(d + 320)) {
    // One unsigned comparison rejects rows above the frame as well as below it, since −1 is
    // 65,535. The loop header still advances d for a skipped row.
    if (static_cast<uint16_t>(y + r) > 199) continue;
    for (int c = 0; c < g->width; ++c) {
      const uint8_t q = g->Pixels()[r * g->width + c];
      if (static_cast<uint16_t>(x + c) > 319 || q == 0) continue;
      uint8_t& b = page[static_cast<uint16_t>(d + c)];
      b = add ? Saturate(q, b) : q;
    }
  }
}

class FontTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(gfx::BuildGlyphTable(font.data(), font.size())); }
  void TearDown() override { gfx::ResetFont(); }
  const gfx::Glyph* A() const { return gfx::GlyphTable['A' - 32]; }
  // The glyph table points into this vector, so it must not be resized or freed while the table is
  // in use.
  Block font = FixtureFont();
};

TEST_F(FontTest, TableEntriesFollowTheRecords) {
  EXPECT_EQ(gfx::GlyphCount, kFixtureGlyphs);
  // Starts past the count byte. Glyph 0 takes 2 + 9 × 21 = 191 bytes, so glyph 1's record begins
  // at byte 192.
  size_t p = 1;
  for (int g = 0; g < kFixtureGlyphs; ++g) {
    ASSERT_EQ(reinterpret_cast<const uint8_t*>(gfx::GlyphTable[g]), font.data() + p) << g;
    EXPECT_EQ(gfx::GlyphTable[g]->width, FixtureWidth(g));
    p += 2 + size_t(FixtureWidth(g)) * 21;
  }
  for (int g = kFixtureGlyphs; g < 256; ++g) EXPECT_EQ(gfx::GlyphTable[g], nullptr) << g;
}

TEST_F(FontTest, BrokenFontDataStopAtTheLastCompleteRecord) {
  struct Case {
    const char* what;
    size_t size;
    bool complete;
    int count;
  };
  // Glyph 39 is 7 wide, which makes its record 2 + 147 = 149 bytes. The cut-header case keeps just
  // one of them, the width without the height.
  const size_t lastRecord = 2 + size_t(FixtureWidth(kFixtureGlyphs - 1)) * 21;
  const Case cases[] = {
      {"no data", 0, false, 0},
      {"count only", 1, false, 0},
      {"last record one byte short", font.size() - 1, false, kFixtureGlyphs - 1},
      {"last record's header cut", font.size() - lastRecord + 1, false, kFixtureGlyphs - 1},
      {"trailing bytes are ignored", font.size(), true, kFixtureGlyphs},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gfx::BuildGlyphTable(font.data(), c.size), c.complete) << c.what;
    EXPECT_EQ(gfx::GlyphCount, c.count) << c.what;
    // SetUp had filled all 40 entries, so a null here also shows that a shorter build clears what
    // the earlier one left.
    EXPECT_EQ(gfx::GlyphTable[c.count], nullptr) << c.what;
  }
  // A count of zero is complete font data, while having no count byte at all is reported as a
  // failure.
  const uint8_t empty[] = {0};
  EXPECT_TRUE(gfx::BuildGlyphTable(empty, 1));
  EXPECT_EQ(gfx::GlyphCount, 0);
  EXPECT_EQ(gfx::GlyphTable[0], nullptr);
}

// Positions around every edge of the frame, negative ones as 16-bit two's complement.
TEST_F(FontTest, ClippedBlittersMatchTheirDefinition) {
  struct Position {
    uint16_t x, y;
  };
  // The glyph is 17 × 21, so (303, 179) just fits into the corner. 0xFFEF is −17 and 0xFFEB is
  // −21: there the last column or row falls at −1 and nothing may be drawn.
  const Position positions[] = {{0, 0},       {310, 0},    {310, 190},  {303, 179},  {0xFFFB, 0xFFFB},
                                {100, 0xFFFB}, {0xFFF5, 50}, {320, 10},   {10, 200},   {0xFFEF, 10},
                                {10, 0xFFEB}, {0x8000, 0x8000}, {150, 100}, {319, 199}};
  for (bool add : {false, true}) {
    for (const Position& p : positions) {
      Block page = RandomPage(p.x * 31 + p.y), expected = page;
      (add ? gfx::DrawGlyphAdd : gfx::DrawGlyph)(p.x, p.y, A(), page.data());
      ReferenceBlit(p.x, p.y, A(), expected, add);
      EXPECT_EQ(page, expected) << (add ? "DrawGlyphAdd" : "DrawGlyph") << " at " << p.x << "," << p.y;
    }
  }
}

TEST_F(FontTest, ClippingAtTheRightAndTopEdges) {
  // At x = 310 only columns 0–9 are drawn; nothing spills into the next row.
  Block page(65536, 0);
  gfx::DrawGlyph(310, 0, A(), page.data());
  for (int r = 0; r < 21; ++r) {
    for (int c = 0; c < 17; ++c) {
      const uint8_t q = A()->Pixels()[r * 17 + c];
      const uint8_t shown = c < 10 ? q : 0;
      EXPECT_EQ(page[r * 320 + 310 + c], shown) << c << "," << r;  // c ≥ 10 is the next row's start
    }
  }
  // At y = −5 row 5 of the glyph is the page's first row.
  page.assign(65536, 0);
  gfx::DrawGlyph(20, 0xFFFB, A(), page.data());
  for (int c = 0; c < 17; ++c) EXPECT_EQ(page[20 + c], A()->Pixels()[5 * 17 + c]) << c;
  for (int i = 64000; i < 65536; ++i) ASSERT_EQ(page[i], 0) << i;  // not into the rows behind
}

TEST_F(FontTest, AdditiveSaturation) {
  struct Case {
    uint8_t glyph, page, expected;
  };
  const Case cases[] = {{51, 34, 63}, {51, 5, 56}, {0, 40, 40}, {63, 63, 63}, {17, 0, 17}, {63, 250, 57}};
  for (const Case& c : cases) {
    // A record of one pixel: width, height, value. At (7, 3) it lands on byte 967 of the 320-wide
    // page and byte 775 of the 256-wide texture.
    const uint8_t record[] = {1, 1, c.glyph};
    Block page(65536, c.page), texture(65536, c.page);
    gfx::DrawGlyphAdd(7, 3, gfx::AsGlyph(record), page.data());
    gfx::DrawGlyphAdd256(7, 3, gfx::AsGlyph(record), texture.data());
    EXPECT_EQ(page[3 * 320 + 7], c.expected) << int(c.glyph) << " onto " << int(c.page);
    EXPECT_EQ(texture[3 * 256 + 7], c.expected) << int(c.glyph) << " onto " << int(c.page);
  }
}

// A 128 × 128 record in a wrapping texture: row r starts at texel
// ((x + 256 r) mod 65,536) and simply runs on.
TEST_F(FontTest, AddIntoTextureWraps) {
  // These two bytes are the record's width and height; the pixels are appended behind them.
  Block record{128, 128};
  for (int r = 0; r < 128; ++r) {
    for (int c = 0; c < 128; ++c) record.push_back(static_cast<uint8_t>((c + r) % 7 == 0 ? 0 : 1 + (c * 3 + r) % 60));
  }
  const gfx::Glyph* g = gfx::AsGlyph(record.data());
  // At y = 200 the rows from 56 on wrap to the texture's top. 0xFF80 counts as 128, so only the
  // last row's columns from 56 on pass the end.
  for (uint16_t y : {0, 200, 0xFF80}) {
    Block texture(65536, 1), expected = texture;
    gfx::DrawGlyphAdd256(200 + 256 * 3, y, g, texture.data());  // x taken mod 256
    const uint32_t d0 = (y & 0xFF) * 256 + 200;
    for (int r = 0; r < 128; ++r) {
      for (int c = 0; c < 128; ++c) {
        const uint8_t q = record[2 + r * 128 + c];
        uint8_t& t = expected[(d0 + r * 256 + c) & 0xFFFF];
        if (q != 0) t = Saturate(q, t);
      }
    }
    EXPECT_EQ(texture, expected) << "y " << y;
  }
  Block texture(65536, 0);
  gfx::DrawGlyphAdd256(200, 0, g, texture.data());
  EXPECT_EQ(texture[1 * 256 + 0], record[2 + 56]);   // row 0, column 56 continues at (0, 1)
  EXPECT_EQ(texture[1 * 256 + 71], record[2 + 127]);
  // Row 0 ends at texel 71 and row 1 starts at 200, so the texels between them stay empty.
  EXPECT_EQ(texture[1 * 256 + 72], 0);
  EXPECT_EQ(texture[1 * 256 + 200], record[2 + 128 + 0]);
}

TEST_F(FontTest, TextAdvancesByWidthPlusOne) {
  // "!#A": glyphs 1, 3, 33 at x, x + w(1) + 1, x + w(1) + w(3) + 2.
  Block page(65536, 0), expected(65536, 0);
  // Glyphs 1 and 3 are 4 and 6 wide, which puts the three at x = 40, 45 and 52. TextWidth also
  // counts the gap after the last one: 5 + 7 + 18 = 30.
  gfx::DrawText(40, 60, "!#A", page.data());
  ReferenceBlit(40, 60, gfx::GlyphTable[1], expected, false);
  ReferenceBlit(40 + FixtureWidth(1) + 1, 60, gfx::GlyphTable[3], expected, false);
  ReferenceBlit(40 + FixtureWidth(1) + FixtureWidth(3) + 2, 60, A(), expected, false);
  EXPECT_EQ(page, expected);
  EXPECT_EQ(gfx::TextWidth("!#A"), FixtureWidth(1) + FixtureWidth(3) + 17 + 3);
}

// Codes below 32 and from 32 + GlyphCount on have no glyph: nothing is
// drawn and they take a space's room (9 + 1).
TEST_F(FontTest, CharactersWithoutAGlyphTakeASpacesRoom) {
  // The literals are split because a hex escape would take the A as another digit. '~' and 'z'
  // would be glyphs 94 and 90, past the fixture's 40, and 0xFF must be taken as 255 even where
  // char is signed.
  for (const char* text : {"\nA", "\x01" "A", "~A", "zA", "\xFF" "A"}) {
    Block page(65536, 0), expected(65536, 0);
    gfx::DrawText(40, 60, text, page.data());
    gfx::DrawText(50, 60, "A", expected.data());
    EXPECT_EQ(page, expected) << int(static_cast<uint8_t>(text[0]));
    EXPECT_EQ(gfx::TextWidth(text), 10 + 18);
  }
}

TEST_F(FontTest, CenteredText) {
  struct Case {
    std::string text;
    uint16_t x;
  };
  // Each start is 160 − W / 2, and an empty text has W = 0.
  const Case cases[] = {
      {"A", 151},                       // W = 18
      {" ", 155},                       // W = 10
      {"", 160},
      {std::string(20, 'A'), 0xFFEC},   // W = 360: starts 20 left of the frame
  };
  for (const Case& c : cases) {
    Block page = RandomPage(9), expected = page;
    gfx::DrawTextCentered(33, c.text, page.data());
    gfx::DrawText(c.x, 33, c.text, expected.data());
    EXPECT_EQ(page, expected) << "\"" << c.text << "\"";
  }
  // The wide line is clipped on both sides and its glyphs land where DrawGlyph puts them.
  Block page(65536, 0), expected(65536, 0);
  gfx::DrawTextCentered(33, std::string(20, 'A'), page.data());
  // The second glyph starts at −2 and shows 15 columns; the nineteenth starts at 304 and loses its
  // last one. The first and the twentieth lie wholly outside.
  for (int i = 0; i < 20; ++i) ReferenceBlit(static_cast<uint16_t>(0xFFEC + 18 * i), 33, A(), expected, false);
  EXPECT_EQ(page, expected);
}

TEST(ShippedFont, Layout) {
  gfx::ResetFont();
  ASSERT_TRUE(gfx::BuildGlyphTable());
  // The 94 glyphs cover codes 32 to 125, so '~' has none.
  ASSERT_EQ(gfx::GlyphCount, 94);
  size_t bytes = 1;
  for (int g = 0; g < 94; ++g) {
    const gfx::Glyph* glyph = gfx::GlyphTable[g];
    ASSERT_NE(glyph, nullptr);
    EXPECT_EQ(glyph->height, 21) << char(g + 32);
    EXPECT_GE(glyph->width, 4) << char(g + 32);
    EXPECT_LE(glyph->width, 23) << char(g + 32);
    for (int i = 0; i < glyph->width * glyph->height; ++i) {
      const uint8_t v = glyph->Pixels()[i];
      ASSERT_TRUE(v == 0 || v == 17 || v == 34 || v == 51 || v == 63) << char(g + 32) << " pixel " << i << ": " << int(v);
    }
    bytes += 2 + size_t(glyph->width) * glyph->height;
  }
  // The count byte and the records must account for the whole of the embedded data, with nothing
  // left over.
  EXPECT_EQ(bytes, data::kFontBinSize);
  EXPECT_EQ(gfx::GlyphTable[94], nullptr);
  EXPECT_EQ(gfx::GlyphTable[0]->width, 9);
  EXPECT_EQ(gfx::GlyphTable['I' - 32]->width, 4);
  EXPECT_EQ(gfx::GlyphTable['W' - 32]->width, 23);
  for (int i = 0; i < 9 * 21; ++i) EXPECT_EQ(gfx::GlyphTable[0]->Pixels()[i], 0);
  gfx::ResetFont();
}

// Capitals stand on row 15 (the outline font's Q and J reach below it);
// descenders reach row 19 or 20.
TEST(ShippedFont, CapitalsAndDescenders) {
  ASSERT_TRUE(gfx::BuildGlyphTable());
  // Rows are scanned downwards, so the last hit is the lowest inked row; a blank glyph gives −1.
  auto lowestRow = [](char ch) {
    const gfx::Glyph* g = gfx::GlyphTable[ch - 32];
    int lowest = -1;
    for (int r = 0; r < g->height; ++r) {
      for (int c = 0; c < g->width; ++c) {
        if (g->Pixels()[r * g->width + c] != 0) lowest = r;
      }
    }
    return lowest;
  };
  for (char ch = 'A'; ch <= 'Z'; ++ch) {
    if (ch != 'Q' && ch != 'J') {
      EXPECT_EQ(lowestRow(ch), 15) << ch;
    }
  }
  for (char ch : {'g', 'j', 'p', 'q', 'y'}) {
    EXPECT_GE(lowestRow(ch), 19) << ch;
    EXPECT_LE(lowestRow(ch), 20) << ch;
  }
  const gfx::Glyph* h = gfx::GlyphTable['H' - 32];
  EXPECT_NE(h->Pixels()[0], 0);  // capitals start on row 0
  // 'I' at (0, 0) stays inside columns 0–3 and rows 0–15.
  Block page(65536, 0);
  gfx::DrawText(0, 0, "I", page.data());
  for (int i = 0; i < 65536; ++i) {
    if (page[i] != 0) {
      ASSERT_TRUE(i % 320 < 4 && i / 320 < 16) << "pixel " << i;
    }
  }
  // Empties the shared table again, as no fixture does it here.
  gfx::ResetFont();
}

}  // namespace
