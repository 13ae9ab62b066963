// Sample data on the card: the card reset at load time with the player's
// frequency constant, the placement of samples in the card's 1 MB (linear
// for MOD and S3M, bank-aware for XM), the copy from the scratch area byte by
// byte or by DMA through the PC's DMA controller, and the guard bytes behind
// every sample. The card's real memory size is never measured: 1 MB is
// assumed.
#include "sound/load/upload.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform/machine.h"
#include "sound/card/gus.h"
#include "sound/card/memory.h"
#include "sound/card/settings.h"
#include "sound/load/loader.h"

namespace sound {

uint8_t dmaPrimed = 0;

namespace {

constexpr uint32_t kBankSize = 0x40000;
constexpr uint32_t kCardSize = 0x100000;
constexpr uint32_t kCardMask = kCardSize - 1;

uint32_t RoundUp(uint32_t value, uint32_t unit) { return (value + unit - 1) / unit * unit; }

}  // namespace

void PrepareCard() {
  GusReset(uint8_t(std::max<uint16_t>(song.channelsUsed, 14)));
  frequencyConstant = FrequencyConstants[std::min<uint16_t>(song.channelsUsed, 32)];
  dmaPrimed = 0;
}

// ---- Placement.

namespace {

// A sample that finds no room stays off the card: muted, so it is silent
// and no guard byte is written for it over another sample's data.
bool LeaveOffCard(Sample& sample) {
  sample.cardAddress = 0;
  sample.muted = 1;
  return false;
}

}  // namespace

bool AllocCardLinear(Sample& sample) {
  const uint32_t running = bankFill[0] + bankFill[1] + bankFill[2] + bankFill[3];
  // One byte more for the guard byte. A sample that would pass the card's
  // end would wrap over the first samples: it is left out instead.
  const uint64_t end = uint64_t(running) + sample.playEnd + 1;
  if (end > kCardSize) return LeaveOffCard(sample);
  sample.cardAddress = running;
  const uint32_t e = useDma ? RoundUp(uint32_t(end), 32) : uint32_t(end);
  const uint32_t bank = e / kBankSize;
  for (uint32_t b = 0; b < 4; ++b) {
    if (b < bank) bankFill[b] = kBankSize;
    if (b == bank) bankFill[b] = e % kBankSize;
  }
  return true;
}

namespace {

// The first bank with room for `bytes`, or -1.
int BankWithRoom(uint64_t bytes) {
  for (int b = 0; b < 4; ++b) {
    if (kBankSize - bankFill[b] >= bytes) return b;
  }
  return -1;
}

bool PlaceInBank(Sample& sample, uint64_t bytes) {
  const int b = BankWithRoom(bytes);
  if (b < 0) return false;
  sample.cardAddress = uint32_t(b) * kBankSize + bankFill[b];
  bankFill[b] += uint32_t(bytes);
  return true;
}

// An 8-bit sample may run on into the next bank while that one is empty.
// Only what the next bank can hold may spill into it: more would run into
// the bank after, over samples placed there.
bool PlaceAcrossBanks(Sample& sample, uint64_t bytes) {
  for (int b = 0; b < 3; ++b) {
    const uint32_t room = kBankSize - bankFill[b];
    if (bankFill[b + 1] != 0 || bytes - room > kBankSize) continue;
    sample.cardAddress = uint32_t(b) * kBankSize + bankFill[b];
    bankFill[b] = kBankSize;
    bankFill[b + 1] = uint32_t(bytes - room);
    return true;
  }
  return false;
}

bool PlaceBanked(Sample& sample) {
  if (sample.sampleBits == 1) {
    // A 16-bit voice cannot leave its 256 KB bank.
    if (PlaceInBank(sample, uint64_t(sample.playEnd) + 2)) return true;
    sample.sampleBits = 2;
    sample.length /= 2;
    sample.playEnd /= 2;
    sample.loopStart /= 2;
  }
  const uint64_t bytes = uint64_t(sample.playEnd) + 1;
  return PlaceInBank(sample, bytes) || PlaceAcrossBanks(sample, bytes);
}

}  // namespace

bool AllocCardBanked(Sample& sample) {
  const bool placed = PlaceBanked(sample);
  if (!placed) LeaveOffCard(sample);
  const uint32_t unit = useDma ? 32 : 2;
  for (uint32_t& fill : bankFill) fill = RoundUp(fill, unit);
  return placed;
}

// ---- Upload by bytes.

namespace {

void FlipTopBits(uint8_t* data, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) data[i] ^= 0x80;
}

void PokeFromScratch(uint32_t count, uint32_t cardAddress) {
  GusPokeBytes(cardAddress & kCardMask, ScratchArea(), count);
}

// ---- Upload by DMA.

// PC/AT DMA controller ports: per channel its address, count and page
// register; per controller the status, single mask, mode and flip-flop
// registers (channels 0–3 on the 8-bit controller, 4–7 on the 16-bit one).
struct DmaChannelPorts {
  uint8_t address, count, page;
};
constexpr DmaChannelPorts kDmaChannelPorts[8] = {
    {0x00, 0x01, 0x87}, {0x02, 0x03, 0x83}, {0x04, 0x05, 0x81}, {0x06, 0x07, 0x82},
    {0xC0, 0xC2, 0x8F}, {0xC4, 0xC6, 0x8B}, {0xC8, 0xCA, 0x89}, {0xCC, 0xCE, 0x8A}};
struct DmaControllerPorts {
  uint8_t status, mask, mode, flipFlop;
};
constexpr DmaControllerPorts kDmaController8 = {0x08, 0x0A, 0x0B, 0x0C};
constexpr DmaControllerPorts kDmaController16 = {0xD0, 0xD4, 0xD6, 0xD8};
constexpr uint8_t kDmaMaskOn = 0x04;
// Single transfer, address increment, memory to device (a read transfer).
constexpr uint8_t kDmaModeToDevice = 0x48;

// Card DMA flags of GusDmaStart.
constexpr uint8_t kCardDmaWide = 0x04;    // channel 4–7
constexpr uint8_t kCardDma16Bit = 0x40;   // 16-bit sample data
constexpr uint8_t kCardDmaFlipTop = 0x80;  // unsigned data: the card flips the top bit

// The terminal count shows at once on our card; a card or controller that
// never answers must not hang the load, so the wait gives up after this
// many status reads.
constexpr uint32_t kMaxStatusPolls = 1u << 16;

constexpr uint32_t kDmaAddressUnit = 32;

void AckCardDma() {
  GusReadReg8(kDmaControl);
  GusReadStatus();
}

void Out16As8(uint16_t port, uint16_t value) {
  machine::Out8(port, uint8_t(value));
  machine::Out8(port, uint8_t(value >> 8));
}

void ProgramController(uint32_t source, uint32_t bytes) {
  const uint8_t channel = uint8_t(GusDma & 7);
  const bool wide = channel >= 4;
  const DmaControllerPorts& ctl = wide ? kDmaController16 : kDmaController8;
  const DmaChannelPorts& ports = kDmaChannelPorts[channel];
  const uint8_t low = channel & 3;
  machine::Out8(ctl.mask, uint8_t(kDmaMaskOn | low));
  machine::Out8(ctl.flipFlop, 0);
  machine::Out8(ctl.mode, uint8_t(kDmaModeToDevice + low));
  const uint32_t units = wide ? bytes / 2 : bytes;
  Out16As8(ports.address, uint16_t(wide ? source >> 1 : source));
  Out16As8(ports.count, uint16_t(units - 1));
  machine::Out8(ports.page, uint8_t((source >> 16) & 0x0F));
  machine::Out8(ctl.mask, low);
}

void AwaitTerminalCount() {
  const uint8_t channel = uint8_t(GusDma & 7);
  const uint8_t port = channel >= 4 ? kDmaController16.status : kDmaController8.status;
  const uint8_t bit = uint8_t(1u << (channel & 3));
  for (uint32_t n = 0; n < kMaxStatusPolls; ++n) {
    if (machine::In8(port) & bit) return;
  }
}

// One transfer of `bytes` (even) from physical `source` to `cardAddress`.
void Transfer(uint32_t source, uint32_t bytes, uint32_t cardAddress, uint8_t flags) {
  const bool wide = (GusDma & 7) >= 4;
  machine::DisableInterrupts();
  AckCardDma();
  ProgramController(source, bytes);
  GusDmaStart(cardAddress & kCardMask, uint8_t(flags | (wide ? kCardDmaWide : 0)));
  AwaitTerminalCount();
  AckCardDma();
  machine::EnableInterrupts();
}

void PrimeDma() {
  dmaPrimed = 1;
  const bool wide = (GusDma & 7) >= 4;
  Transfer(0, wide ? 4 : 2, 0, 0);
}

// Sends `bytes` from the scratch start; a transfer never crosses a 256 KB
// bank of card memory: the rest is moved to the scratch start and sent from
// the boundary on.
void SendFromScratch(uint32_t bytes, uint32_t cardAddress, uint8_t flags) {
  const uint32_t boundary = (cardAddress / kBankSize + 1) * kBankSize;
  if (cardAddress + bytes <= boundary) {
    Transfer(kScratchAddress, bytes, cardAddress, flags);
    return;
  }
  const uint32_t first = boundary - cardAddress;
  Transfer(kScratchAddress, first, cardAddress, flags);
  uint8_t* scratch = ScratchArea();
  const uint32_t rest = bytes - first;
  std::memmove(scratch, scratch + first, std::min(RoundUp(rest, 4), kScratchSize - first));
  Transfer(kScratchAddress, rest, boundary, flags);
}

void UploadByDma(uint32_t count, uint32_t cardAddress, bool sixteenBit, bool unsignedData) {
  if (dmaPrimed == 0) PrimeDma();
  const uint8_t flags = uint8_t((unsignedData ? kCardDmaFlipTop : 0) | (sixteenBit ? kCardDma16Bit : 0));
  count = RoundUp(count, 2);
  if (count < kScratchSize) {
    SendFromScratch(count, cardAddress, flags);
    return;
  }
  // A whole scratch area goes in two transfers. The card takes a DMA start
  // address in 16-byte units (32 on a 16-bit channel, where the address is
  // halved first), so the second part starts 32 bytes from the end: a
  // 4-byte tail at +65,532 would land 12 bytes early, over the data.
  constexpr uint32_t kHead = kScratchSize - kDmaAddressUnit;
  SendFromScratch(kHead, cardAddress, flags);
  uint8_t* scratch = ScratchArea();
  std::memmove(scratch, scratch + kHead, kDmaAddressUnit);
  SendFromScratch(kDmaAddressUnit, cardAddress + kHead, flags);
}

}  // namespace

void UploadSample(uint32_t count, uint32_t cardAddress, bool sixteenBit, bool unsignedData) {
  count = std::min(count, kScratchSize);
  if (count == 0) return;
  if (useDma != 0 && GusDma != 0) {
    UploadByDma(count, cardAddress, sixteenBit, unsignedData);
    return;
  }
  if (unsignedData) FlipTopBits(ScratchArea(), count);
  PokeFromScratch(count, cardAddress);
}

// ---- Guard bytes.

namespace {

void CopyCardByte(uint32_t from, uint32_t to) {
  GusPoke(to & kCardMask, GusPeek(from & kCardMask));
}

// Behind the end: the loop's first value for a forward loop, where the
// voice goes on; else the last value again, which a one-shot holds and at
// which a bidirectional loop turns.
void GuardSample(const Sample& sample) {
  const uint32_t a = sample.cardAddress;
  const uint32_t width = sample.sampleBits == 1 ? 2 : 1;
  const uint32_t s = sample.loopKind == 1 ? a + sample.loopStart : a + sample.playEnd - width;
  for (uint32_t i = 0; i < width; ++i) CopyCardByte(s + i, a + sample.playEnd + i);
}

}  // namespace

void WriteGuardBytes() {
  for (uint16_t i = 0; i < song.instrumentCount && i < 128; ++i) {
    Instrument* instrument = song.instruments[i];
    if (instrument == nullptr) continue;
    for (unsigned s = 0; s < instrument->sampleCount; ++s) {
      const Sample& sample = *SampleOf(instrument, s);
      if (sample.muted == 0) GuardSample(sample);
    }
  }
}

void ResetUpload() {
  std::fill(std::begin(bankFill), std::end(bankFill), 0u);
  dmaPrimed = 0;
  frequencyConstant = 0;
}

}  // namespace sound
