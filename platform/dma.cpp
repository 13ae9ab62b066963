// The two 8237 DMA controllers of the PC/AT and their page registers, as a
// program programs them: per channel the base and current address and count
// (16-bit, through the byte flip-flop), the mode, the mask; per controller the
// status with its terminal-count bits, the command, master clear and the
// all-mask registers. Transfers happen when a device asks for them
// (DmaRead, DmaWrite) and move data at once; a channel without auto-init
// masks itself at terminal count, as the 8237 does.
//
// Left out: memory-to-memory transfers, the request register and demand or
// block timing (a device's request moves everything it asks for), priority
// rotation, the temporary register (reads 0), and channel 4's cascade
// (never transfers).
#include "platform/dma.h"

#include <algorithm>
#include <cstring>

#include "platform/devices.h"
#include "platform/machine.h"

namespace machine {

namespace {

// Mode register bits.
constexpr uint8_t kModeTransferBits = 0x0C;
constexpr uint8_t kModeWriteMemory = 0x04;  // device to memory
constexpr uint8_t kModeReadMemory = 0x08;   // memory to device
constexpr uint8_t kModeAutoInit = 0x10;
constexpr uint8_t kModeDecrement = 0x20;
constexpr uint8_t kModeSelectBits = 0xC0;
constexpr uint8_t kModeCascade = 0xC0;

// Controller registers, in the order of their ports (00h–0Fh on the first
// controller; C0h + 2 × index on the second).
enum : uint8_t {
  kRegStatusCommand = 0x8,
  kRegRequest = 0x9,
  kRegSingleMask = 0xA,
  kRegMode = 0xB,
  kRegClearFlipFlop = 0xC,
  kRegMasterClear = 0xD,
  kRegClearMasks = 0xE,
  kRegAllMasks = 0xF,
};

constexpr uint16_t kSecondBase = 0xC0;
constexpr uint16_t kSecondPorts = 0x20;

// The page register of each channel, by channel number (8Fh, channel 4's,
// drives nothing on the AT but is read and written like the others).
constexpr uint16_t kPagePorts[8] = {0x87, 0x83, 0x81, 0x82, 0x8F, 0x8B, 0x89, 0x8A};

struct Channel {
  uint16_t baseAddress = 0, baseCount = 0;
  uint16_t currentAddress = 0, currentCount = 0;
  uint8_t page = 0;
  uint8_t mode = 0;
  bool masked = true;
  bool terminalCount = false;
};

struct Controller {
  Channel channels[4];
  bool highByteNext = false;  // the byte flip-flop
  uint8_t status = 0;         // bits 0–3: terminal count reached
  uint8_t command = 0;
};

struct DmaState {
  Controller controllers[2];
};
DmaState dma;

Controller& ControllerOf(uint8_t channel) { return dma.controllers[channel >> 2]; }
Channel& ChannelOf(uint8_t channel) { return ControllerOf(channel).channels[channel & 3]; }

void MasterClear(Controller& c) {
  c.highByteNext = false;
  c.status = 0;
  c.command = 0;
  for (Channel& ch : c.channels) ch.masked = true;
}

// Address and count registers: the flip-flop picks the byte; a write sets
// base and current together and counts as new programming.
void WriteAddressOrCount(Controller& c, uint8_t reg, uint8_t value) {
  Channel& ch = c.channels[reg >> 1];
  uint16_t& base = (reg & 1) ? ch.baseCount : ch.baseAddress;
  uint16_t& current = (reg & 1) ? ch.currentCount : ch.currentAddress;
  base = c.highByteNext ? static_cast<uint16_t>((base & 0x00FF) | (value << 8))
                        : static_cast<uint16_t>((base & 0xFF00) | value);
  current = base;
  ch.terminalCount = false;
  c.highByteNext = !c.highByteNext;
}

uint8_t ReadAddressOrCount(Controller& c, uint8_t reg) {
  const Channel& ch = c.channels[reg >> 1];
  uint16_t value = (reg & 1) ? ch.currentCount : ch.currentAddress;
  uint8_t byte = static_cast<uint8_t>(c.highByteNext ? value >> 8 : value);
  c.highByteNext = !c.highByteNext;
  return byte;
}

void WriteRegister(Controller& c, uint8_t reg, uint8_t value) {
  if (reg < 8) return WriteAddressOrCount(c, reg, value);
  switch (reg) {
    case kRegStatusCommand: c.command = value; break;
    case kRegRequest: break;
    case kRegSingleMask: c.channels[value & 3].masked = (value & 4) != 0; break;
    case kRegMode: {
      Channel& ch = c.channels[value & 3];
      ch.mode = value & 0xFC;
      ch.terminalCount = false;
      break;
    }
    case kRegClearFlipFlop: c.highByteNext = false; break;
    case kRegMasterClear: MasterClear(c); break;
    case kRegClearMasks:
      for (Channel& ch : c.channels) ch.masked = false;
      break;
    case kRegAllMasks:
      for (int i = 0; i < 4; ++i) c.channels[i].masked = (value >> i) & 1;
      break;
  }
}

uint8_t ReadRegister(Controller& c, uint8_t reg) {
  if (reg < 8) return ReadAddressOrCount(c, reg);
  if (reg == kRegStatusCommand) {
    uint8_t status = c.status;
    c.status = 0;  // reading the status clears the terminal-count bits
    return status;
  }
  if (reg == kRegAllMasks) {
    uint8_t masks = 0xF0;
    for (int i = 0; i < 4; ++i) masks |= static_cast<uint8_t>(c.channels[i].masked << i);
    return masks;
  }
  return 0;  // the temporary register and the write-only ones
}

class DmaPorts : public PortDevice {
 public:
  uint8_t In8(uint16_t port) override {
    if (port < 0x10) return ReadRegister(dma.controllers[0], static_cast<uint8_t>(port));
    if (port >= kSecondBase && port < kSecondBase + kSecondPorts)
      return ReadRegister(dma.controllers[1], static_cast<uint8_t>((port - kSecondBase) >> 1));
    for (int ch = 0; ch < 8; ++ch)
      if (kPagePorts[ch] == port) return ChannelOf(static_cast<uint8_t>(ch)).page;
    return 0xFF;
  }

  void Out8(uint16_t port, uint8_t value) override {
    if (port < 0x10) return WriteRegister(dma.controllers[0], static_cast<uint8_t>(port), value);
    if (port >= kSecondBase && port < kSecondBase + kSecondPorts)
      return WriteRegister(dma.controllers[1], static_cast<uint8_t>((port - kSecondBase) >> 1), value);
    for (int ch = 0; ch < 8; ++ch)
      if (kPagePorts[ch] == port) ChannelOf(static_cast<uint8_t>(ch)).page = value;
  }
};
DmaPorts ports;

// The physical address of the channel's current transfer unit: byte
// channels add the page above the 16-bit address; word channels count words,
// with the page's bits 7–1 as address bits 23–17.
uint32_t UnitAddress(uint8_t channel, const Channel& ch) {
  if (channel < 4) return uint32_t(ch.page) << 16 | ch.currentAddress;
  return uint32_t(ch.page & 0xFE) << 16 | uint32_t(ch.currentAddress) << 1;
}

bool Ready(uint8_t channel, uint8_t transfer) {
  if (channel > 7) return false;
  const Channel& ch = ChannelOf(channel);
  return !ch.masked && (ch.mode & kModeSelectBits) != kModeCascade && (ch.mode & kModeTransferBits) == transfer;
}

// Steps the address and count past one unit; true at terminal count (the
// count wrapping below 0), which is then recorded.
bool StepUnit(uint8_t channel, Channel& ch) {
  ch.currentAddress = static_cast<uint16_t>(ch.currentAddress + ((ch.mode & kModeDecrement) ? -1 : 1));
  if (ch.currentCount-- != 0) return false;
  ch.terminalCount = true;
  ControllerOf(channel).status |= static_cast<uint8_t>(1u << (channel & 3));
  if (ch.mode & kModeAutoInit) {
    ch.currentAddress = ch.baseAddress;
    ch.currentCount = ch.baseCount;
  } else {
    ch.masked = true;
  }
  return true;
}

// Steps the address and count past `units` units, of which only the last
// can reach terminal count; true when it does.
bool StepUnits(uint8_t channel, Channel& ch, size_t units) {
  const uint16_t before = static_cast<uint16_t>(units - 1);
  ch.currentAddress = static_cast<uint16_t>(ch.currentAddress + ((ch.mode & kModeDecrement) ? -before : before));
  ch.currentCount = static_cast<uint16_t>(ch.currentCount - before);
  return StepUnit(channel, ch);
}

// The units from the current one on that lie one after another in PC
// memory, at most `maxUnits`: up to terminal count, the address's wrap inside
// its page and the end of PC memory. A decrementing channel goes one unit at
// a time, its units lying backwards.
size_t RunUnits(uint8_t channel, const Channel& ch, size_t maxUnits) {
  if (ch.mode & kModeDecrement) return 1;
  const size_t unit = channel < 4 ? 1 : 2;
  const size_t toTerminal = size_t(ch.currentCount) + 1;
  const size_t toPageWrap = 0x10000 - size_t(ch.currentAddress);
  const size_t toMemoryEnd = (kMemorySize - UnitAddress(channel, ch) % kMemorySize) / unit;
  return std::min({toTerminal, toPageWrap, toMemoryEnd, maxUnits});
}

// Moves units between PC memory and `data` until terminal count or until
// `maxBytes` would be passed; `copy(memory, i, n)` moves bytes i … i + n − 1
// either way, n bytes that lie in order at `memory`.
template <typename Copy>
size_t Move(uint8_t channel, size_t maxBytes, Copy copy) {
  Channel& ch = ChannelOf(channel);
  const size_t unit = channel < 4 ? 1 : 2;
  size_t moved = 0;
  while (moved + unit <= maxBytes) {
    const size_t units = RunUnits(channel, ch, (maxBytes - moved) / unit);
    copy(Linear(UnitAddress(channel, ch)), moved, units * unit);
    moved += units * unit;
    if (StepUnits(channel, ch, units)) break;
  }
  return moved;
}

}  // namespace

size_t DmaRead(uint8_t channel, uint8_t* out, size_t maxBytes) {
  if (!Ready(channel, kModeReadMemory)) return 0;
  return Move(channel, maxBytes, [out](const uint8_t* memory, size_t i, size_t n) { std::memcpy(out + i, memory, n); });
}

size_t DmaWrite(uint8_t channel, const uint8_t* in, size_t maxBytes) {
  if (!Ready(channel, kModeWriteMemory)) return 0;
  return Move(channel, maxBytes, [in](uint8_t* memory, size_t i, size_t n) { std::memcpy(memory, in + i, n); });
}

bool DmaTerminalCount(uint8_t channel) { return channel <= 7 && ChannelOf(channel).terminalCount; }

DmaChannelState DmaChannel(uint8_t channel) {
  const Channel& ch = ChannelOf(channel & 7);
  return {ch.baseAddress, ch.baseCount, ch.currentAddress, ch.currentCount,
          ch.page,        ch.mode,      ch.masked,         ch.terminalCount};
}

void InstallDmaController() {
  dma = DmaState{};
  ClaimPorts(0x00, 0x10, &ports);
  ClaimPorts(kSecondBase, kSecondPorts, &ports);
  for (uint16_t port : kPagePorts) ClaimPorts(port, 1, &ports);
}

void RemoveDmaController() {
  ReleasePorts(0x00, 0x10);
  ReleasePorts(kSecondBase, kSecondPorts);
  for (uint16_t port : kPagePorts) ReleasePorts(port, 1);
  dma = DmaState{};
}

}  // namespace machine
