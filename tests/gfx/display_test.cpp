/*
 * Runs the gfx display calls on an emulated machine and checks their effect from outside: through
 * the VGA ports, through linear memory at 0xA0000 and through the frames the machine emits. The
 * fixture gives the machine a frame sink, clears the display state that tests share, and enters
 * mode 0x13 before each test body. Register and palette changes can be read back at once, but a
 * frame reaches the sink only as machine time passes, so those tests call WaitRetrace before they
 * look at it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gfx/display.h"
#include "platform/host.h"
#include "platform/machine.h"
#include "support/test_machine.h"

namespace {

using Block = std::vector<uint8_t>;

// Keeps a copy of the last frame the display showed.
class LastFrame : public machine::FrameSink {
 public:
  // A frame without graphics leaves picture as it was, so it may be older than dac and
  // startAddress.
  void OnFrame(const machine::Frame& frame) override {
    ++count;
    startAddress = frame.startAddress;
    std::memcpy(dac, frame.dac, sizeof dac);
    if (frame.graphics) picture.assign(frame.graphics, frame.graphics + 64000);
  }
  int count = 0;
  uint16_t startAddress = 0;
  uint8_t dac[768] = {};
  Block picture;
};

class DisplayTest : public testing::Test {
 protected:
  DisplayTest() : machine_(Config()) {
    gfx::ResetDisplay();
    bios::SetVideoMode(0x13);
  }
  // This body runs before the members are destroyed, so the reset still has a live machine.
  ~DisplayTest() override { gfx::ResetDisplay(); }
  machine::MachineConfig Config() {
    machine::MachineConfig config = testing_support::VirtualConfig();
    config.frameSink = &frames;
    return config;
  }
  // The write to 0x3D4 selects the register that 0x3D5 then reads, and the index stays selected
  // afterwards.
  static uint8_t CrtcRegister(uint8_t index) {
    machine::Out8(0x3D4, index);
    return machine::In8(0x3D5);
  }

  // Must stay declared before machine_: Config() hands out its address while machine_ is being
  // built, and reverse destruction keeps the sink alive longer than the machine.
  LastFrame frames;
  testing_support::TestMachine machine_;
};

TEST_F(DisplayTest, ClearAndCopyCoverTheWholeBlock) {
  Block a(65536, 0x55), b(65536, 0xAA);
  gfx::ClearPage(b.data());
  gfx::CopyPage(b.data(), a.data());
  EXPECT_EQ(a, Block(65536, 0));  // the 1,536 bytes behind the picture too
  // Adding the high byte makes each run of 256 bytes differ from the others, so a copy displaced
  // by a multiple of 256 would show.
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  gfx::CopyPage(b.data(), gfx::Screen);
  EXPECT_EQ(std::memcmp(machine::Linear(0xA0000), b.data(), 65536), 0);
  gfx::ClearPage(gfx::Screen);
  EXPECT_EQ(Block(gfx::Screen, gfx::Screen + 65536), Block(65536, 0));
}

TEST_F(DisplayTest, PaletteThroughTheDacPorts) {
  uint8_t pal[768], back[768];
  for (int i = 0; i < 768; ++i) pal[i] = static_cast<uint8_t>(i * 5);
  gfx::SetPalette(pal);
  gfx::GetPalette(back);
  for (int i = 0; i < 768; ++i) ASSERT_EQ(back[i], pal[i] & 0x3F) << i;  // the DAC keeps 6 bits
  // Entry 263 becomes 7, whose bytes start at 3 × 7 = 21. Red 0x141 is cut to 0x41, and the DAC's
  // 6 bits leave 0x01; byte 24 belongs to entry 8 and must not change.
  gfx::SetColor(256 + 7, 0x141, 2, 0x7F);  // low bytes only
  gfx::GetPalette(back);
  EXPECT_EQ(back[21], 0x01);
  EXPECT_EQ(back[22], 2);
  EXPECT_EQ(back[23], 0x3F);
  EXPECT_EQ(back[24], pal[24] & 0x3F);
}

TEST_F(DisplayTest, BuildGradient) {
  struct Case {
    uint16_t base, r, g, b;
    int entry;
    uint8_t er, eg, eb;
  };
  // With base 200, entry 255 is step 55, 23 into the upper half: red is 2 × 23 + (17 × 40) shr 6 =
  // 46 + 10 = 56. Entry 7 is step 63.
  const Case cases[] = {
      {0, 32, 17, 18, 0, 0, 0, 0},       {0, 32, 17, 18, 31, 31, 16, 17},
      {0, 32, 17, 18, 32, 31, 16, 17},   {0, 32, 17, 18, 63, 62, 62, 62},
      {0, 17, 27, 37, 32, 16, 26, 36},   {0, 17, 27, 37, 63, 62, 62, 62},
      {0, 63, 63, 63, 31, 61, 61, 61},   {0, 63, 0, 40, 48, 62, 32, 51},  // 2 × 16 + (31 × c) shr 6
      {200, 40, 20, 10, 255, 56, 51, 48}, {200, 40, 20, 10, 7, 62, 62, 62},  // entries wrap past 255
  };
  for (const Case& c : cases) {
    gfx::BuildGradient(c.base, c.r, c.g, c.b);
    uint8_t pal[768];
    gfx::GetPalette(pal);
    const uint8_t* e = pal + 3 * c.entry;
    EXPECT_EQ(e[0], c.er) << "base " << c.base << " entry " << c.entry;
    EXPECT_EQ(e[1], c.eg) << "base " << c.base << " entry " << c.entry;
    EXPECT_EQ(e[2], c.eb) << "base " << c.base << " entry " << c.entry;
  }
}

// Waits end at the end of a retrace; the second of two in a row waits for
// the next one, a whole frame (70.086 Hz) later, and polls with idle calls.
TEST_F(DisplayTest, TwoRetraceWaitsTakeOneFrame) {
  machine::AdvanceBy(machine::kPicosecondsPerSecond / 1000 * 3);  // somewhere inside a frame
  gfx::WaitRetrace();
  // Bit 3 is the vertical retrace flag; clear means the wait ran past the retrace's end.
  EXPECT_EQ(machine::In8(0x3DA) & 0x08, 0);
  const machine::Time t0 = machine::Now();
  const int frames0 = frames.count;
  gfx::WaitRetrace();
  const machine::Time t1 = machine::Now();
  const double period = 1e12 / 70.086;
  EXPECT_NEAR(double(t1 - t0), period, period * 1e-4);
  EXPECT_EQ(frames.count, frames0 + 1);
}

TEST_F(DisplayTest, StartAddressWritesBothCrtcRegisters) {
  for (uint16_t a : {0xFFAF, 0xFFB0, 0xFFFF, 0x1234, 0x0000}) {
    gfx::SetStartAddress(a);
    EXPECT_EQ(CrtcRegister(0x0C), a >> 8) << a;
    EXPECT_EQ(CrtcRegister(0x0D), a & 0xFF) << a;
    // The registers change at once, but the sink learns the address only from a later frame.
    gfx::WaitRetrace();
    EXPECT_EQ(frames.startAddress, a);
  }
}

// h is drawn first, v second; the start is (v − 1) × 80 + (h − 1).
TEST_F(DisplayTest, ShakeScreenDrawsHorizontalThenVertical) {
  constexpr int kShakes = 64;
  rtl::Randomize();
  uint16_t expected[kShakes];
  for (uint16_t& e : expected) {
    const int h = rtl::Random(2);
    const int v = rtl::Random(2);
    e = static_cast<uint16_t>((v - 1) * 80 + (h - 1));
  }
  // Restarts the random sequence; the prediction holds only if both Randomize calls produce the
  // same seed.
  rtl::Randomize();
  bool seen[4] = {};
  for (uint16_t e : expected) {
    gfx::ShakeScreen();
    const uint16_t a = static_cast<uint16_t>(CrtcRegister(0x0C) << 8 | CrtcRegister(0x0D));
    ASSERT_EQ(a, e);
    // As signed numbers the starts are −81, −80, −1 and 0, one for each pair of draws.
    seen[a == 0xFFAF ? 0 : a == 0xFFB0 ? 1 : a == 0xFFFF ? 2 : 3] = true;
    ASSERT_TRUE(a == 0xFFAF || a == 0xFFB0 || a == 0xFFFF || a == 0);
  }
  EXPECT_TRUE(seen[0] && seen[1] && seen[2] && seen[3]);
}

TEST_F(DisplayTest, GetPixelOffsetsWrapAt16Bits) {
  Block page(65536);
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i ^ (i >> 8));
  struct Case {
    uint16_t x, y;
    uint32_t offset;
  };
  // 205 × 320 = 65,600 wraps to byte 64.
  const Case cases[] = {{0, 0, 0}, {319, 199, 63999}, {5, 1, 325}, {0, 205, 65600 - 65536}, {0xFFFF, 0, 65535}};
  for (const Case& c : cases) EXPECT_EQ(gfx::GetPixel(c.x, c.y, page.data()), page[c.offset]) << c.x << "," << c.y;
}

TEST_F(DisplayTest, LiftAndScaleTouchBytes0To192) {
  for (int i = 0; i < 768; ++i) gfx::BasePalette[i] = static_cast<uint8_t>(i % 64);
  struct Case {
    bool lift;
    uint16_t amount;
    int index;
    uint8_t expected;
  };
  // BasePalette[192] is 192 % 64 = 0. Lifts stop at 63; scales are (base × amount) shr 6, so even
  // amount 63 turns 63 into 62.
  const Case cases[] = {
      {true, 0, 40, 40},    {true, 63, 0, 63},   {true, 63, 192, 63}, {true, 10, 50, 60},
      {true, 10, 60, 63},   {false, 0, 63, 0},   {false, 63, 63, 62}, {false, 32, 50, 25},
      {false, 63, 1, 0},    {false, 63, 192, 0},
  };
  for (const Case& c : cases) {
    std::memset(gfx::WorkPalette, 0xEE, 768);
    c.lift ? gfx::LiftPalette(c.amount) : gfx::ScalePalette(c.amount);
    EXPECT_EQ(gfx::WorkPalette[c.index], c.expected) << (c.lift ? "lift " : "scale ") << c.amount << " at " << c.index;
    EXPECT_EQ(gfx::WorkPalette[193], 0xEE);  // the rest keeps its earlier contents
    EXPECT_EQ(gfx::WorkPalette[767], 0xEE);
  }
}

// Palette after the first retrace, page after the second: the frame after
// ShowFrame shows both.
TEST_F(DisplayTest, ShowFramePresentsPaletteAndPage) {
  Block page(65536);
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i % 251);
  // Values stay within 6 bits, so the DAC contents can be compared byte for byte.
  for (int i = 0; i < 768; ++i) gfx::WorkPalette[i] = static_cast<uint8_t>(63 - i % 64);
  const int frames0 = frames.count;
  gfx::ShowFrame(page.data());
  EXPECT_EQ(frames.count, frames0 + 2);
  EXPECT_EQ(std::memcmp(frames.dac, gfx::WorkPalette, 768), 0);
  // The second retrace's frame still has the old picture, because the page is copied after it.
  EXPECT_NE(frames.picture, Block(page.begin(), page.begin() + 64000));
  gfx::WaitRetrace();
  EXPECT_EQ(frames.picture, Block(page.begin(), page.begin() + 64000));
}

}  // namespace
