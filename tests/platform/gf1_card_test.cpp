// The card's ports and global registers: the timers and their interrupt,
// voice interrupts, reset, DMA uploads and the data port semantics.
#include <gtest/gtest.h>

#include <memory>

#include "gf1_ports.h"
#include "platform/dma.h"
#include "platform/gf1_synth.h"
#include "support/test_machine.h"

using namespace gf1_test;
using machine::In8;
using machine::Out8;
using machine::Time;

namespace {

constexpr Time kUs = machine::kPicosecondsPerSecond / 1000000;

// Sets the IRQ latch to `code` and unmasks `line`.
void RouteIrq(uint8_t code, uint8_t line) {
  Out8(kBase, 0x48);
  Out8(kBase + 0x0B, code);
  Out8(kBase, 0x09);
  if (line < 8) {
    Out8(0x21, In8(0x21) & ~(1 << line));
  } else {
    Out8(0xA1, In8(0xA1) & ~(1 << (line - 8)));
  }
}

struct Interrupts {
  std::vector<Time> times;
  std::vector<uint8_t> status, source;
  uint8_t ackEnable = 0;  // timer enable to re-arm, 0 = no acknowledge
};
Interrupts seen;

void CardHandler() {
  seen.times.push_back(machine::Now());
  uint8_t status = In8(kBase + 6);
  seen.status.push_back(status);
  if (seen.ackEnable && (status & 0x0C)) {
    Reg8(0x45, 0x00);
    Reg8(0x45, seen.ackEnable);
  }
  seen.source.push_back(Read8(0x8F));
  Out8(0xA0, 0x20);
  Out8(0x20, 0x20);
}

TEST(Gf1Card, TimersInterruptEveryPeriodWhileAcknowledged) {
  struct Case {
    uint8_t countRegister, count, enable, start, status;
    Time period;
    bool acknowledge;
    size_t interrupts;
    Time startAt = 0;  // the start command's time: after the clock has run, it must see the new event
  } cases[] = {
      {0x46, 0xF6, 0x04, 0x01, 0x04, 800 * kUs, true, 12},   // (256 − F6h) × 80 µs
      {0x46, 0xF6, 0x04, 0x01, 0x04, 800 * kUs, false, 1},   // still pending: no new edge
      {0x47, 0xFB, 0x08, 0x02, 0x08, 1600 * kUs, true, 6},  // (256 − FBh) × 320 µs
      {0x46, 0xF6, 0x04, 0x01, 0x04, 800 * kUs, true, 12, 333 * kUs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "register " << std::hex << int(c.countRegister) << " ack " << c.acknowledge);
    testing_support::TestMachine m;
    seen = Interrupts{};
    seen.ackEnable = c.acknowledge ? c.enable : 0;
    machine::SetVector(0x73, CardHandler);
    RouteIrq(5, 11);
    Reg8(c.countRegister, c.count);
    Reg8(0x45, c.enable);
    machine::AdvanceTo(c.startAt);
    Out8(kBase + 8, 0x04);
    Out8(kBase + 9, c.start);
    machine::AdvanceBy(9999 * kUs);
    ASSERT_EQ(seen.times.size(), c.interrupts);
    for (size_t k = 0; k < seen.times.size(); ++k) {
      EXPECT_EQ(seen.times[k], c.startAt + Time(k + 1) * c.period);
      EXPECT_EQ(seen.status[k], c.status);
    }
    EXPECT_EQ(In8(kBase + 6), c.acknowledge ? 0 : c.status);
    Reg8(0x45, 0x00);  // stopping: clears the pending interrupt
    EXPECT_EQ(In8(kBase + 6), 0);
  }
}

// A wave IRQ at each loop end (every 10 frames at one sample a frame), a
// ramp IRQ when the ramp arrives (132 frames); the interrupt comes at the
// end of that very frame, and only with the master IRQ enable (4Ch bit 2).
// Enabled while the voice already runs (after the clock has looked at the
// card), it comes from the next loop end on.
TEST(Gf1Card, VoiceInterruptsComeAtTheirFrame) {
  struct Case {
    const char* name;
    uint8_t mode, volumeControl, reset;
    int everyFrames;
    size_t interrupts;
    uint8_t source;
    int enabledAfter = 0;  // frames the voice runs without its interrupt first
  } cases[] = {
      {"wave", 0x28, 0x03, 0x07, 10, 13, 0x63},
      {"ramp", 0x08, 0x20, 0x07, 132, 1, 0xA3},
      {"masked by 4Ch", 0x28, 0x03, 0x03, 10, 0, 0},
      {"wave, enabled while running", 0x28, 0x03, 0x07, 10, 11, 0x63, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TestMachine m;
    seen = Interrupts{};
    machine::SetVector(0x0D, CardHandler);
    RouteIrq(2, 5);
    Reg8(0x4C, c.reset);
    Select(3);
    SetAddress(0x02, 0x100);
    SetAddress(0x04, 0x10A);
    SetAddress(0x0A, 0x100);
    Reg16(0x01, 1024);
    Reg16(0x09, 0x0000);
    Reg8(0x06, 0x1F);
    Reg8(0x07, 0x00);
    Reg8(0x08, 0xFF);
    Reg8(0x0D, c.volumeControl);
    const Time start = machine::ScaleTime(c.enabledAfter, 14, 617400);
    if (c.enabledAfter > 0) {
      Reg8(0x00, c.mode & ~0x20);
      machine::AdvanceBy(start);
    }
    Reg8(0x00, c.mode);
    machine::AdvanceBy(3 * machine::kPicosecondsPerSecond / 1000 - start);  // to 132.3 frames
    ASSERT_EQ(seen.times.size(), c.interrupts);
    const int64_t skipped = c.enabledAfter / c.everyFrames;
    for (size_t k = 0; k < seen.times.size(); ++k) {
      EXPECT_EQ(seen.times[k], machine::ScaleTime((int64_t(k) + 1 + skipped) * c.everyFrames, 14, 617400));
      EXPECT_EQ(seen.source[k], c.source);
    }
    if (c.interrupts == 0) {
      EXPECT_EQ(In8(kBase + 6), 0x20);  // pending, but not raised
    }
  }
}

TEST(Gf1Card, ResetHoldsVoicesStoppedSilentAndCentred) {
  testing_support::TestMachine m;
  Poke(0x5000, 0x5A);
  Reg8(0x0E, 0xDF);
  for (uint8_t v = 0; v < 32; ++v) {
    Select(v);
    Reg16(0x01, 0x1234);
    SetAddress(0x04, 0x8000 + v);
    Reg16(0x09, 0xC000);
    Reg8(0x0C, 2);
    Reg8(0x06, 0x3F);
    Reg8(0x0D, 0x00);
    Reg8(0x00, 0x08);
  }
  Reg8(0x46, 0xF6);
  Reg8(0x45, 0x04);
  Out8(kBase + 8, 0x04);
  Out8(kBase + 9, 0x01);
  Reg8(0x4C, 0x00);
  Reg8(0x0E, 0xDF);  // ignored while held
  Select(9);
  Reg16(0x09, 0xF000);  // ignored too
  EXPECT_EQ(Card().activeVoices(), 14);
  EXPECT_EQ(Read8(0x8E), 0xCD);
  EXPECT_EQ(Read8(0x45), 0x00);
  for (uint8_t v = 0; v < 32; ++v) {
    SCOPED_TRACE(int(v));
    Select(v);
    EXPECT_EQ(Read8(0x80), 0x01);
    EXPECT_EQ(Read8(0x8D), 0x01);
    EXPECT_EQ(Read16(0x89), 0);
    EXPECT_EQ(Read8(0x8C), 7);
    EXPECT_EQ(Read16(0x81), 0x1234);  // kept
    EXPECT_EQ(Read16(0x84), 0x8000 >> 7);
    EXPECT_EQ(Read16(0x85), ((0x8000 + v) & 0x7F) << 9);
    EXPECT_EQ(Read8(0x86), 0x3F);
  }
  EXPECT_EQ(Card().Peek(0x5000), 0x5A);
  machine::AdvanceBy(5 * machine::kPicosecondsPerSecond / 1000);
  EXPECT_EQ(In8(kBase + 6), 0);  // the timer was stopped
}

// The scratch area's place in PC memory, paragraph 9000h.
constexpr uint32_t kSource = 0x90000;
constexpr uint8_t kPagePorts[8] = {0x87, 0x83, 0x81, 0x82, 0x8F, 0x8B, 0x89, 0x8A};

// Programs the PC's DMA channel as a load does: mask, flip-flop, mode,
// address and count, page, unmask.
void ProgramPcDma(uint8_t channel, uint8_t mode, uint32_t physical, uint32_t bytes) {
  bool wide = channel >= 4;
  uint8_t c = channel & 3;
  auto reg = [&](uint8_t r) { return static_cast<uint16_t>(wide ? 0xC0 + 2 * r : r); };
  uint32_t address = wide ? (physical >> 1) & 0xFFFF : physical & 0xFFFF;
  uint32_t count = (wide ? bytes / 2 : bytes) - 1;
  Out8(reg(0x0A), 0x04 | c);
  Out8(reg(0x0C), 0);
  Out8(reg(0x0B), mode | c);
  Out8(reg(2 * c), address & 0xFF);
  Out8(reg(2 * c), address >> 8);
  Out8(reg(2 * c + 1), count & 0xFF);
  Out8(reg(2 * c + 1), count >> 8);
  Out8(kPagePorts[channel], static_cast<uint8_t>((physical >> 16) & (wide ? 0xFE : 0xFF)));
  Out8(reg(0x0A), c);
}

uint8_t Pattern(size_t i) { return static_cast<uint8_t>(i * 37 + 5); }

TEST(Gf1Card, DmaUploadsFromPcMemory) {
  struct Case {
    uint8_t channel, latch, flags;
    uint32_t card;
    uint8_t flipEven, flipOdd;
  } cases[] = {
      {1, 1, 0x00, 0x02000, 0x00, 0x00},  // 8-bit data
      {1, 1, 0x80, 0x02000, 0x80, 0x80},  // 8-bit data, top bits inverted
      {3, 2, 0xC0, 0x03000, 0x00, 0x80},  // 16-bit data: the high byte of each word
      {5, 3, 0x04, 0x40020, 0x00, 0x00},  // 16-bit channel: translated address
      {7, 5, 0xC4, 0x80040, 0x00, 0x80},
  };
  constexpr size_t kBytes = 64;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "channel " << int(c.channel) << " flags " << std::hex << int(c.flags));
    testing_support::TestMachine m;
    for (size_t i = 0; i < kBytes; ++i) *machine::Linear(kSource + static_cast<uint32_t>(i)) = Pattern(i);
    Poke(c.card - 1, 0xEE);
    Poke(c.card + kBytes, 0xEE);
    Out8(kBase, 0x08);
    Out8(kBase + 0x0B, c.latch);
    ProgramPcDma(c.channel, 0x48, kSource, kBytes);
    uint32_t address = c.card;
    if (c.flags & 0x04) address = (address & 0xC0000) + ((address & 0x3FFFF) >> 1);
    Reg16(0x42, static_cast<uint16_t>(address >> 4));
    Reg8(0x41, 0x21 | c.flags);
    for (size_t i = 0; i < kBytes; ++i)
      ASSERT_EQ(Card().Peek(c.card + static_cast<uint32_t>(i)), Pattern(i) ^ (i & 1 ? c.flipOdd : c.flipEven)) << i;
    EXPECT_EQ(Card().Peek(c.card - 1), 0xEE);
    EXPECT_EQ(Card().Peek(c.card + kBytes), 0xEE);
    EXPECT_EQ(In8(c.channel < 4 ? 0x08 : 0xD0) & (1 << (c.channel & 3)), 1 << (c.channel & 3));
    EXPECT_EQ(In8(kBase + 6) & 0x80, 0x80);
    EXPECT_EQ(Read8(0x41) & 0x40, 0x40);  // terminal-count IRQ, cleared by the read
    EXPECT_EQ(Read8(0x41) & 0x40, 0x00);
    EXPECT_EQ(In8(kBase + 6) & 0x80, 0x00);
  }
}

TEST(Gf1Card, DmaNeedsALatchedChannelAndCanRunToThePc) {
  testing_support::TestMachine m;
  for (uint32_t i = 0; i < 16; ++i) *machine::Linear(kSource + i) = 0x11;
  ProgramPcDma(1, 0x48, kSource, 16);
  Reg16(0x42, 0x100);
  Reg8(0x41, 0x21);  // no DMA latch yet: nothing moves
  EXPECT_EQ(Card().Peek(0x1000), 0x00);
  EXPECT_FALSE(machine::DmaTerminalCount(1));
  for (uint32_t i = 0; i < 16; ++i) Poke(0x1000 + i, static_cast<uint8_t>(0x80 + i));
  Out8(kBase, 0x08);
  Out8(kBase + 0x0B, 1);
  ProgramPcDma(1, 0x44, kSource, 16);  // device to memory
  Reg8(0x41, 0x23);
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(*machine::Linear(kSource + i), 0x80 + i);
  EXPECT_TRUE(machine::DmaTerminalCount(1));
}

// Transfers that reach the top of what they may address go on at its
// bottom: the whole memory for an 8-bit channel, the 256 KB bank for a
// 16-bit one; the inverted bytes keep counting from the transfer's start.
TEST(Gf1Card, DmaWrapsAtTheTopOfMemoryOrBank) {
  struct Case {
    const char* what;
    uint8_t channel, latch, flags;
    uint16_t dmaAddress;
    uint32_t first, second;  // card addresses of the two halves
    uint8_t flipEven, flipOdd;
  } cases[] = {
      {"8-bit channel at the top of memory", 1, 1, 0x80, 0xFFFE, 0xFFFE0, 0x00000, 0x80, 0x80},
      {"8-bit channel, 16-bit data", 3, 2, 0xC0, 0xFFFE, 0xFFFE0, 0x00000, 0x00, 0x80},
      {"16-bit channel at the top of bank 1", 5, 3, 0xC4, 0x5FFF, 0x7FFE0, 0x40000, 0x00, 0x80},
  };
  constexpr uint32_t kHalf = 32;
  for (const Case& c : cases) {
    for (bool toCard : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.what << (toCard ? ", to the card" : ", to the PC"));
      testing_support::TestMachine m;
      auto card = [&](uint32_t i) { return i < kHalf ? c.first + i : c.second + i - kHalf; };
      for (uint32_t i = 0; i < 2 * kHalf; ++i) {
        *machine::Linear(kSource + i) = Pattern(i);
        Poke(card(i), Pattern(i + 100));
      }
      Poke(c.second + kHalf, 0xEE);
      Out8(kBase, 0x08);
      Out8(kBase + 0x0B, c.latch);
      ProgramPcDma(c.channel, toCard ? 0x48 : 0x44, kSource, 2 * kHalf);
      Reg16(0x42, c.dmaAddress);
      Reg8(0x41, (toCard ? 0x21 : 0x23) | c.flags);
      for (uint32_t i = 0; i < 2 * kHalf; ++i) {
        const uint8_t flip = i & 1 ? c.flipOdd : c.flipEven;
        if (toCard) {
          ASSERT_EQ(Card().Peek(card(i)), Pattern(i) ^ flip) << i;
        } else {
          ASSERT_EQ(*machine::Linear(kSource + i), Pattern(i + 100) ^ flip) << i;
        }
      }
      EXPECT_EQ(Card().Peek(c.second + kHalf), 0xEE);
      EXPECT_TRUE(machine::DmaTerminalCount(c.channel));
    }
  }
}

// Bulk stores wrap at the top as single ones do, and both keep the guard
// byte behind the top equal to byte 0.
TEST(Gf1Card, StoresWrapAndMirrorByteZero) {
  auto synth = std::make_unique<machine::gf1::Synth>();
  synth->PowerOn();
  const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
  synth->Store(machine::gf1::kMemoryBytes - 3, data, sizeof data);
  for (uint32_t i = 0; i < sizeof data; ++i) EXPECT_EQ(synth->Peek(machine::gf1::kMemoryBytes - 3 + i), data[i]);
  EXPECT_EQ(synth->memory()[machine::gf1::kMemoryBytes], 4);
  synth->Store(2 * machine::gf1::kMemoryBytes, data + 4, 1);  // above the memory: masked
  EXPECT_EQ(synth->memory()[machine::gf1::kMemoryBytes], 5);
  synth->Poke(0, 9);
  EXPECT_EQ(synth->memory()[machine::gf1::kMemoryBytes], 9);
  synth->Store(1, data, 2);  // not byte 0: the guard byte stays
  EXPECT_EQ(synth->memory()[machine::gf1::kMemoryBytes], 9);
}

TEST(Gf1Card, DataPortsAndSampleMemory) {
  testing_support::TestMachine m;
  Select(4);
  Reg16(0x0C, 0x1234);  // a byte register written as a word takes the high byte
  EXPECT_EQ(Read8(0x8C), 0x02);
  Out8(kBase + 0x103, 0x01);
  Out8(kBase + 0x104, 0x78);  // low byte first, completed at B+105h
  EXPECT_EQ(Read16(0x81), 0);
  Out8(kBase + 0x103, 0x01);
  Out8(kBase + 0x105, 0x56);
  EXPECT_EQ(Read16(0x81), 0x5678);
  Out8(kBase + 0x103, 0x81);
  EXPECT_EQ(In8(kBase + 0x104), 0x78);
  EXPECT_EQ(In8(kBase + 0x105), 0x56);
  SetAddress(0x0A, 0xABCDE);
  EXPECT_EQ(Position(), 0xABCDEu << 9);
  EXPECT_EQ(Read16(0x8A), 0xABCDE >> 7);
  EXPECT_EQ(Read16(0x8B), (0xABCDE & 0x7F) << 9);
  Poke(0xFFFFF, 0x42);
  Poke(0x12345, 0x24);
  EXPECT_EQ(Card().Peek(0xFFFFF), 0x42);
  EXPECT_EQ(Card().Peek(0x12345), 0x24);
  Reg16(0x43, 0x2345);
  Reg8(0x44, 0x01);
  EXPECT_EQ(In8(kBase + 0x107), 0x24);
  EXPECT_EQ(In8(kBase), 0xFF);
  EXPECT_EQ(In8(0x240 + 0x105), 0xFF);  // no card at 240h
}

}  // namespace
