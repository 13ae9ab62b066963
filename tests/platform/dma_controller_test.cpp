// The PC's DMA controllers as a device and a program see them: transfers on
// byte and word channels from their page and address, terminal count in the
// status register, masks, auto-init, decrement and the register read-back.
#include <gtest/gtest.h>

#include <vector>

#include "platform/devices.h"
#include "platform/dma.h"
#include "platform/machine.h"
#include "support/test_machine.h"

using machine::In8;
using machine::Out8;

namespace {

constexpr uint8_t kPagePorts[8] = {0x87, 0x83, 0x81, 0x82, 0x8F, 0x8B, 0x89, 0x8A};

uint16_t Reg(uint8_t channel, uint8_t r) { return static_cast<uint16_t>(channel >= 4 ? 0xC0 + 2 * r : r); }

// Programs `channel` with raw register values: the address register (words
// on channels 4–7), the count register (units − 1), the page.
void Program(uint8_t channel, uint8_t mode, uint16_t address, uint16_t count, uint8_t page) {
  uint8_t c = channel & 3;
  Out8(Reg(channel, 0x0A), 0x04 | c);
  Out8(Reg(channel, 0x0C), 0);
  Out8(Reg(channel, 0x0B), mode | c);
  Out8(Reg(channel, 2 * c), address & 0xFF);
  Out8(Reg(channel, 2 * c), address >> 8);
  Out8(Reg(channel, 2 * c + 1), count & 0xFF);
  Out8(Reg(channel, 2 * c + 1), count >> 8);
  Out8(kPagePorts[channel], page);
  Out8(Reg(channel, 0x0A), c);
}

void Fill(uint32_t from, uint32_t bytes) {
  for (uint32_t i = 0; i < bytes; ++i) *machine::Linear(from + i) = static_cast<uint8_t>((from + i) * 7 + 3);
}
uint8_t At(uint32_t physical) { return static_cast<uint8_t>(physical * 7 + 3); }

TEST(DmaController, TransfersFromPageAndAddressToTerminalCount) {
  struct Case {
    uint8_t channel;
    uint16_t address, count;
    uint8_t page;
    uint32_t physical;  // where the transfer starts
    size_t bytes;
  } cases[] = {
      {1, 0x1234, 99, 0x05, 0x51234, 100},
      {3, 0x0000, 0, 0x09, 0x90000, 1},
      {5, 0x4000, 49, 0x09, 0x88000, 100},  // words: page bits 7–1, address × 2
      {6, 0x8000, 9, 0x02, 0x30000, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.channel));
    testing_support::TestMachine m;
    Fill(c.physical, static_cast<uint32_t>(c.bytes) + 2);
    Program(c.channel, 0x48, c.address, c.count, c.page);
    std::vector<uint8_t> got(c.bytes + 16, 0);
    EXPECT_EQ(machine::DmaRead(c.channel, got.data(), got.size()), c.bytes);
    for (size_t i = 0; i < c.bytes; ++i) ASSERT_EQ(got[i], At(c.physical + static_cast<uint32_t>(i))) << i;
    EXPECT_TRUE(machine::DmaTerminalCount(c.channel));
    uint16_t status = Reg(c.channel, 0x08);
    uint8_t bit = static_cast<uint8_t>(1 << (c.channel & 3));
    EXPECT_EQ(In8(status) & 0x0F, bit);
    EXPECT_EQ(In8(status) & 0x0F, 0);  // read clears
    EXPECT_TRUE(machine::DmaChannel(c.channel).masked);
    EXPECT_EQ(machine::DmaRead(c.channel, got.data(), got.size()), 0u);
    Program(c.channel, 0x48, c.address, c.count, c.page);
    EXPECT_FALSE(machine::DmaTerminalCount(c.channel));
  }
}

TEST(DmaController, ModesMasksAndReadBack) {
  testing_support::TestMachine m;
  Fill(0x20000, 0x10000);
  std::vector<uint8_t> got(64);

  // A byte channel's address wraps inside its 64 KB page.
  Program(1, 0x48, 0xFFF8, 15, 0x02);
  ASSERT_EQ(machine::DmaRead(1, got.data(), got.size()), 16u);
  EXPECT_EQ(got[7], At(0x2FFFF));
  EXPECT_EQ(got[8], At(0x20000));

  // Decrement.
  Program(1, 0x68, 0x0010, 3, 0x02);
  ASSERT_EQ(machine::DmaRead(1, got.data(), got.size()), 4u);
  EXPECT_EQ(got[0], At(0x20010));
  EXPECT_EQ(got[3], At(0x2000D));

  // Auto-init reloads at terminal count and stays unmasked.
  Program(3, 0x58, 0x0100, 7, 0x02);
  EXPECT_EQ(machine::DmaRead(3, got.data(), got.size()), 8u);
  EXPECT_EQ(machine::DmaRead(3, got.data(), got.size()), 8u);
  EXPECT_EQ(got[0], At(0x20100));

  // Part of a transfer; the current address and count read back through
  // the flip-flop.
  Program(1, 0x48, 0x0200, 31, 0x02);
  EXPECT_EQ(machine::DmaRead(1, got.data(), 10), 10u);
  EXPECT_FALSE(machine::DmaTerminalCount(1));
  Out8(0x0C, 0);
  EXPECT_EQ(In8(0x02) | In8(0x02) << 8, 0x020A);
  EXPECT_EQ(In8(0x03) | In8(0x03) << 8, 21);

  // Masked, the wrong direction, or the cascade channel: nothing moves.
  Program(1, 0x48, 0x0000, 3, 0x02);
  Out8(0x0A, 0x05);
  EXPECT_EQ(machine::DmaRead(1, got.data(), got.size()), 0u);
  Program(1, 0x44, 0x0000, 3, 0x02);
  EXPECT_EQ(machine::DmaRead(1, got.data(), got.size()), 0u);
  EXPECT_EQ(machine::DmaWrite(1, got.data(), got.size()), 4u);
  Program(4, 0xC8, 0x0000, 3, 0x02);
  EXPECT_EQ(machine::DmaRead(4, got.data(), got.size()), 0u);

  // Master clear masks everything; 0Eh unmasks all; 0Fh writes all masks.
  Out8(0x0D, 0);
  EXPECT_EQ(In8(0x0F) & 0x0F, 0x0F);
  Out8(0x0E, 0);
  EXPECT_EQ(In8(0x0F) & 0x0F, 0x00);
  Out8(0xDE, 0x05);
  EXPECT_EQ(In8(0xDE) & 0x0F, 0x05);
}

// Transfers that move in runs: across the wrap inside a page (64 KB units),
// the end of PC memory, backwards, to terminal count with auto-init, and
// cut short by the device's buffer; both directions, and the address and
// count registers after them.
TEST(DmaController, MovesAcrossWrapsBackwardsAndToTheBufferEnd) {
  struct Segment {
    uint32_t physical;  // of its first unit
    int units;
    int step;  // units from one to the next
  };
  struct Case {
    const char* what;
    uint8_t channel, mode;
    uint16_t address, count;
    uint8_t page;
    size_t maxBytes;
    std::vector<Segment> moved;
    uint16_t finalAddress, finalCount;
    bool terminal, masked;
  } cases[] = {
      {"byte channel across its page's wrap", 1, 0x48, 0xFFF0, 31, 0x02, 64,
       {{0x2FFF0, 16, 1}, {0x20000, 16, 1}}, 0x0010, 0xFFFF, true, true},
      {"word channel across its 128 KB wrap", 5, 0x48, 0xFFF8, 15, 0x02, 64,
       {{0x3FFF0, 8, 1}, {0x20000, 8, 1}}, 0x0008, 0xFFFF, true, true},
      {"word channel across the end of PC memory", 5, 0x48, 0x7FF8, 15, 0x10, 64,
       {{0x10FFF0, 8, 1}, {0x00000, 8, 1}}, 0x8008, 0xFFFF, true, true},
      {"byte channel backwards across its page's wrap", 1, 0x68, 0x0003, 7, 0x02, 64,
       {{0x20003, 4, -1}, {0x2FFFF, 4, -1}}, 0xFFFB, 0xFFFF, true, true},
      {"word channel backwards across its 128 KB wrap", 6, 0x68, 0x0001, 3, 0x04, 64,
       {{0x40002, 2, -1}, {0x5FFFE, 2, -1}}, 0xFFFD, 0xFFFF, true, true},
      {"auto-init reloads at terminal count", 3, 0x58, 0xFFFC, 7, 0x02, 64,
       {{0x2FFFC, 4, 1}, {0x20000, 4, 1}}, 0xFFFC, 7, true, false},
      {"the buffer ends first, in whole words", 5, 0x48, 0x1000, 99, 0x02, 11,
       {{0x22000, 5, 1}}, 0x1005, 94, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t unit = c.channel < 4 ? 1 : 2;
    std::vector<uint32_t> physical;  // of each byte moved
    for (const Segment& s : c.moved) {
      for (int u = 0; u < s.units; ++u) {
        for (uint32_t b = 0; b < unit; ++b) physical.push_back(s.physical + uint32_t(u * s.step) * unit + b);
      }
    }
    for (bool toDevice : {true, false}) {
      SCOPED_TRACE(toDevice ? "read" : "write");
      testing_support::TestMachine m;
      for (uint32_t address : physical) *machine::Linear(address) = At(address);
      std::vector<uint8_t> data(c.maxBytes + 8);
      for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i ^ 0x5A);
      Program(c.channel, toDevice ? c.mode : c.mode ^ 0x0C, c.address, c.count, c.page);
      const size_t moved = toDevice ? machine::DmaRead(c.channel, data.data(), c.maxBytes)
                                    : machine::DmaWrite(c.channel, data.data(), c.maxBytes);
      ASSERT_EQ(moved, physical.size());
      for (size_t i = 0; i < moved; ++i) {
        const uint8_t expected = toDevice ? At(physical[i]) : static_cast<uint8_t>(i ^ 0x5A);
        ASSERT_EQ(toDevice ? data[i] : *machine::Linear(physical[i]), expected) << i;
      }
      const machine::DmaChannelState state = machine::DmaChannel(c.channel);
      EXPECT_EQ(state.currentAddress, c.finalAddress);
      EXPECT_EQ(state.currentCount, c.finalCount);
      EXPECT_EQ(state.terminalCount, c.terminal);
      EXPECT_EQ(state.masked, c.masked);
    }
  }
}

}  // namespace
