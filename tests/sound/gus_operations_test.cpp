// The card operations: the exact port traffic of each (recorded by a
// device claimed at the card's ports in place of the card), the card reset
// for 12 and 32 channels, the latch tables, the 16-bit address translation,
// and the operations working on the emulated card.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/devices.h"
#include "platform/gf1.h"
#include "platform/machine.h"
#include "sound/card/settings.h"
#include "sound/card/gus.h"
#include "sound/card/volume.h"
#include "support/test_machine.h"

using namespace sound;

namespace {

// The base port the recorder stands at. The tests compare offsets from it, so a recorder at
// another base would give the same expected traffic.
constexpr uint16_t kBase = 0x220;

// One port access. A read carries value 0, because the log holds what the operation did, not what
// the port answered.
struct Access {
  char op;  // 'r' byte read, 'w' byte write, 'R' word read, 'W' word write
  uint16_t offset;
  uint16_t value;
  bool operator==(const Access&) const = default;
};

// Text rather than a vector, so a failed comparison prints both sequences line by line. The
// longest line is 12 characters, well within the buffer.
std::string Describe(const std::vector<Access>& accesses) {
  std::string s;
  char buffer[32];
  for (const Access& a : accesses) {
    std::snprintf(buffer, sizeof buffer, "%c %03X %04X\n", a.op, a.offset, a.value);
    s += buffer;
  }
  return s;
}

// Stands at the card's ports and writes down every access.
class BusRecorder : public machine::PortDevice {
 public:
  // Only the status port at 006h has an answer a test can choose; other reads give 0. The answer
  // is not logged, so expected reads look the same whatever the status.
  uint8_t In8(uint16_t port) override {
    log.push_back({'r', Offset(port), 0});
    return Offset(port) == 0x006 ? status : 0;
  }
  void Out8(uint16_t port, uint8_t value) override { log.push_back({'w', Offset(port), value}); }
  uint16_t In16(uint16_t port) override {
    log.push_back({'R', Offset(port), 0});
    return 0;
  }
  void Out16(uint16_t port, uint16_t value) override { log.push_back({'W', Offset(port), value}); }
  std::vector<Access> log;
  uint8_t status = 0;

 private:
  // Ports 220h–22Fh become 000h–00Fh and 320h–32Fh become 100h–10Fh.
  static uint16_t Offset(uint16_t port) { return static_cast<uint16_t>(port - kBase); }
};

// Expected traffic, written from the operations' definitions.
struct Traffic {
  std::vector<Access> a;
  // The comma expression appends the access, then returns the object, so that steps can be chained
  // in the order they must happen.
  Traffic& W(uint16_t offset, uint8_t value) { return a.push_back({'w', offset, value}), *this; }
  Traffic& R(uint16_t offset) { return a.push_back({'r', offset, 0}), *this; }
  // An indexed register takes two writes: its number to 103h, then the data, a byte at 105h or a
  // single word at 104h.
  Traffic& Reg8(uint8_t reg, uint8_t value) { return W(0x103, reg).W(0x105, value); }
  Traffic& Reg16(uint8_t reg, uint16_t value) {
    W(0x103, reg);
    a.push_back({'W', 0x104, value});
    return *this;
  }
  Traffic& Read(uint8_t reg) { return W(0x103, reg).R(0x105); }
  Traffic& Reads(uint16_t offset, int n) {
    for (int i = 0; i < n; ++i) R(offset);
    return *this;
  }
  // Both the voice control (00h) and the ramp control (0Dh) get 3, so neither the wave nor a
  // volume ramp goes on running.
  Traffic& Stop(uint8_t voice) { return W(0x102, voice).Reg8(0x00, 3).Reg8(0x0D, 3); }
};

class GusTraffic : public ::testing::Test {
 protected:
  // The machine is built without its card, which leaves both port ranges to the recorder.
  GusTraffic() : machine_(NoCard()) {
    machine::ClaimPorts(kBase, 0x10, &bus_);
    machine::ClaimPorts(kBase + 0x100, 0x10, &bus_);
    ResetCardSettings();
  }
  // The base, IRQ and DMA settings are globals that tests here change, so they are put back for
  // whichever test runs next.
  ~GusTraffic() override { ResetCardSettings(); }
  static machine::MachineConfig NoCard() {
    machine::MachineConfig config = testing_support::VirtualConfig();
    config.cardPresent = false;
    return config;
  }
  // The log is cleared first, so only this operation's traffic counts. The match is exact: an
  // extra, absent or reordered access fails.
  void Expect(const std::function<void()>& operation, const Traffic& expected) {
    bus_.log.clear();
    operation();
    EXPECT_EQ(Describe(bus_.log), Describe(expected.a));
  }
  testing_support::TestMachine machine_;
  BusRecorder bus_;
};

TEST_F(GusTraffic, EachOperationWritesItsRegistersInOrder) {
  // A 20-bit address is split: ABCDEh puts BCDEh in register 43h and 0Ah in 44h before the data
  // port is touched. A ramp takes the high bytes of its two volumes, the lower one always in 07h,
  // and bit 40h of the control makes it go down; 8010h and 80F0h share the high byte 80h, so the
  // end volume is written directly. A DMA address goes out in units of 16 bytes, 12340h as 1234h,
  // and the mode is combined with 21h: 80h becomes A1h.
  struct Case {
    const char* name;
    std::function<void()> operation;
    Traffic expected;
  } cases[] = {
      {"select", [] { GusSelectVoice(5); }, Traffic().W(0x102, 5)},
      {"write 8", [] { GusWriteReg8(0x0C, 7); }, Traffic().Reg8(0x0C, 7)},
      {"write 16", [] { GusWriteReg16(0x01, 0x1234); }, Traffic().Reg16(0x01, 0x1234)},
      {"read 8", [] { GusReadReg8(0x8F); }, Traffic().Read(0x8F)},
      {"delay", [] { GusDelay(); }, Traffic().Reads(0x000, 6)},
      {"poke", [] { GusPoke(0xABCDE, 0x5A); }, Traffic().Reg16(0x43, 0xBCDE).Reg8(0x44, 0x0A).W(0x107, 0x5A)},
      // The high bits go round with the address: FFFFFh, then 0.
      {"poke bytes", [] { const uint8_t bytes[] = {0x5A, 0xA5}; GusPokeBytes(0xFFFFF, bytes, 2); },
       Traffic().Reg16(0x43, 0xFFFF).Reg8(0x44, 0x0F).W(0x107, 0x5A).Reg16(0x43, 0x0000).Reg8(0x44, 0x00).W(0x107, 0xA5)},
      {"peek", [] { GusPeek(0xABCDE); }, Traffic().Reg16(0x43, 0xBCDE).Reg8(0x44, 0x0A).R(0x107)},
      // 12345h: bits 19–7 = 246h; bits 6–0 = 45h, shifted by 9 = 8A00h.
      {"set address", [] { GusSetAddress(0x0A, 0x12345); }, Traffic().Reg16(0x0A, 0x0246).Reg16(0x0B, 0x8A00)},
      {"stop voice", [] { GusStopVoice(3); }, Traffic().Stop(3)},
      {"ramp up", [] { GusRampVolume(0x4000, 0xC000); },
       Traffic().Reg8(0x0D, 3).Reg8(0x07, 0x40).Reg8(0x08, 0xC0).Reg8(0x0D, 0x00)},
      {"ramp down", [] { GusRampVolume(0xC000, 0x4000); },
       Traffic().Reg8(0x0D, 3).Reg8(0x07, 0x40).Reg8(0x08, 0xC0).Reg8(0x0D, 0x40)},
      {"ramp within one step", [] { GusRampVolume(0x8010, 0x80F0); }, Traffic().Reg8(0x0D, 3).Reg16(0x09, 0x80F0)},
      {"start voice", [] { GusStartVoice(0x0C); }, Traffic().Reg8(0x00, 0x0C).Reads(0x000, 6)},
      {"pan", [] { GusSetPan(9); }, Traffic().Reg8(0x0C, 9)},
      {"start timer", [] { GusStartTimer(); }, Traffic().Reg8(0x46, 0xF6).Reg8(0x45, 0x04).W(0x008, 0x04).W(0x009, 0x01)},
      {"stop timer", [] { GusStopTimer(); }, Traffic().Reg8(0x45, 0x00)},
      {"mix control", [] { GusSetMixControl(0x48); }, Traffic().W(0x000, 0x48)},
      {"dma start", [] { GusDmaStart(0x12340, 0x80); }, Traffic().Reg16(0x42, 0x1234).Reg8(0x41, 0xA1)},
      // A 16-bit channel: 40020h is 40010h in translated form.
      {"dma start 16-bit channel", [] { GusDmaStart(0x40020, 0x04); }, Traffic().Reg16(0x42, 0x4001).Reg8(0x41, 0x25)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Expect(c.operation, c.expected);
  }
}

// Status 04h is the timer: its enable is written 0 to clear the interrupt, then 04h to arm it
// again. Status 20h is another source, so nothing is written and the result is false.
TEST_F(GusTraffic, AckTimerReArmsOnlyForTheTimer) {
  bus_.status = 0x04;
  bool ours = false;
  Expect([&] { ours = GusAckTimer(); }, Traffic().R(0x006).Reg8(0x45, 0x00).Reg8(0x45, 0x04));
  EXPECT_TRUE(ours);
  bus_.status = 0x20;
  Expect([&] { ours = GusAckTimer(); }, Traffic().R(0x006));
  EXPECT_FALSE(ours);
}

// The traffic of a whole reset for n active voices. The caller works out n, the latch codes and
// the start volume.
Traffic ResetTraffic(uint8_t n, uint8_t dmaLatch, uint8_t irqLatch, uint16_t volume) {
  Traffic t;
  t.Reg8(0x4C, 0).Reads(0x000, 60).Reg8(0x4C, 1).Reads(0x000, 60);
  // Register 0Eh takes the voice count less one with the top two bits set: 14 voices give CDh, 32
  // give DFh.
  t.Reg8(0x41, 0).Reg8(0x45, 0).Reg8(0x49, 0).Reg8(0x0E, static_cast<uint8_t>((n - 1) | 0xC0));
  // These reads clear interrupts still pending on the card; they are repeated below, just before
  // interrupts are enabled.
  t.R(0x006).Read(0x41).Read(0x49).Read(0x8F);
  // All 32 voices are stopped, from the last down, even when fewer will be active.
  for (int v = 31; v >= 0; --v) t.Stop(static_cast<uint8_t>(v));
  t.W(0x00F, 5).W(0x000, 3).W(0x00B, 0).W(0x00F, 0);
  // Bit 40h of the mix control chooses the latch behind 00Bh: with 03h the write sets the DMA
  // latch, with 43h the IRQ latch.
  t.W(0x000, 3).W(0x00B, dmaLatch).W(0x000, 0x43).W(0x00B, irqLatch);
  t.W(0x102, 0).W(0x000, 9).W(0x102, 0);
  t.Read(0x41).Read(0x49).Read(0x8F).Reg8(0x4C, 7);
  // Only the active voices get a ramp rate and a volume.
  for (uint8_t v = 0; v < n; ++v) t.W(0x102, v).Reg8(0x06, 0x1F).Reg16(0x09, volume);
  return t;
}

TEST_F(GusTraffic, ResetFor12And32Channels) {
  struct Case {
    uint8_t channels, voices;
    uint16_t irq, dma;
    uint8_t irqLatch, dmaLatch;
    uint16_t volume0;
  } cases[] = {
      {12, 14, 0, 0, 0, 0, 0x0000},   // at least 14 voices; 4E20h before the first start
      {32, 32, 11, 5, 5, 3, 0x0000},
      {32, 32, 7, 1, 4, 1, 0x0100},  // VolumeTable[0] + 4E20h
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.channels));
    GusIrq = c.irq;
    GusDma = c.dma;
    VolumeTable[0] = c.volume0;
    Expect([&] { GusReset(c.channels); },
           ResetTraffic(c.voices, c.dmaLatch, c.irqLatch, static_cast<uint16_t>(0x4E20 + c.volume0)));
    // GusOnCard below expects a start volume of 4E20h with nothing added, so the shared table must
    // go back to 0.
    VolumeTable[0] = 0;
  }
}

TEST_F(GusTraffic, OperationsGoToGusBase) {
  GusBase = 0x240;
  bus_.log.clear();
  GusSetPan(3);  // no device at 240h: nothing reaches the recorder
  EXPECT_TRUE(bus_.log.empty());
}

TEST(GusTables, LatchCodesAndAddressTranslation) {
  // Lines without a latch code give 0, and so does a line past the table, such as 255.
  const uint8_t irq[16] = {0, 0, 1, 3, 0, 2, 0, 4, 0, 0, 0, 5, 6, 0, 0, 7};
  for (uint16_t line = 0; line < 16; ++line) EXPECT_EQ(IrqLatch(line), irq[line]) << line;
  EXPECT_EQ(IrqLatch(255), 0);
  const uint8_t dma[8] = {0, 1, 0, 2, 0, 3, 4, 5};
  for (uint16_t channel = 0; channel < 8; ++channel) EXPECT_EQ(DmaLatch(channel), dma[channel]) << channel;
  EXPECT_EQ(DmaLatch(8), 0);
  // Bits 19–18, the 256 KB bank, stay in place while the 18 bits below are halved: C1000h is bank
  // C0000h plus 1000h, which becomes C0000h + 800h.
  struct {
    uint32_t address, translated;
  } addresses[] = {{0x00000, 0x00000}, {0x3FFFE, 0x1FFFF}, {0x40000, 0x40000}, {0x40002, 0x40001},
                   {0xC1000, 0xC0800}, {0xFFFFF, 0xDFFFF}};
  for (const auto& a : addresses) EXPECT_EQ(GusAddress16(a.address), a.translated) << std::hex << a.address;
}

// The same operations on the emulated card.
TEST(GusOnCard, ResetTimerMemoryAndAddresses) {
  for (uint8_t channels : {uint8_t(12), uint8_t(32)}) {
    SCOPED_TRACE(int(channels));
    testing_support::TestMachine m;
    ResetCardSettings();
    GusIrq = 11;
    GusDma = 5;
    // The last byte of the 1 MB is written before the reset, to be looked for afterwards.
    GusPoke(0xFFFFF, 0x42);
    GusReset(channels);
    machine::Gf1& card = *machine::TheGf1();
    int n = channels < 14 ? 14 : channels;
    EXPECT_EQ(card.activeVoices(), n);
    EXPECT_EQ(card.irqLine(), 11);
    EXPECT_EQ(card.dmaChannel(), 5);
    EXPECT_EQ(GusPeek(0xFFFFF), 0x42);  // memory survives the reset
    for (int v = 0; v < 32; ++v) {
      EXPECT_EQ(card.voice(v).control, 0x03) << v;
      // The voice shows the upper 12 bits of the volume register, so 4E20h reads as 4E2h. Voices
      // from n on keep 0, as the reset only stops them.
      EXPECT_EQ(card.voice(v).volume, v < n ? 0x4E2 : 0) << v;
      EXPECT_EQ(card.voice(v).rampRate, v < n ? 0x1F : 0) << v;
    }
    // Addresses go to the selected voice, and the reset leaves its last active voice selected.
    GusSelectVoice(2);
    GusSetAddress(0x0A, 0xABCDE);
    GusSetAddress(0x02, 0x12345);
    // The position carries 9 fraction bits below the sample address.
    EXPECT_EQ(card.voice(2).position >> 9, 0xABCDEu);
    EXPECT_EQ(card.voice(2).start >> 9, 0x12345u);
    GusStartTimer();
    // No time has passed since the start, so there is nothing to acknowledge yet.
    EXPECT_FALSE(GusAckTimer());
    machine::AdvanceBy(machine::kPicosecondsPerSecond / 1000);  // past 800 µs
    EXPECT_TRUE(GusAckTimer());
    // The acknowledgement cleared the interrupt and armed the timer again, so a second one at the
    // same moment finds nothing.
    EXPECT_FALSE(GusAckTimer());
    GusStopTimer();
    ResetCardSettings();
  }
}

}  // namespace
