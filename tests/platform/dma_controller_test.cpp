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

}  // namespace
