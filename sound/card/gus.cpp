// The card operations: every access the sound unit makes to the GF1, as
// port reads and writes at GusBase through the machine's I/O bus, in
// exactly the order the card expects them. No state is kept here; a card
// that is not at GusBase simply does not answer.
#include "sound/card/gus.h"

#include <algorithm>

#include "platform/machine.h"
#include "sound/card/settings.h"
#include "sound/card/volume.h"

namespace sound {

namespace {

// Ports, as offsets from GusBase.
constexpr uint16_t kPortMixControl = 0x000;
constexpr uint16_t kPortIrqStatus = 0x006;
constexpr uint16_t kPortTimerControl = 0x008;
constexpr uint16_t kPortTimerData = 0x009;
constexpr uint16_t kPortLatch = 0x00B;
constexpr uint16_t kPortRegisterControl = 0x00F;
constexpr uint16_t kPortVoiceSelect = 0x102;
constexpr uint16_t kPortRegisterSelect = 0x103;
constexpr uint16_t kPortDataWord = 0x104;
constexpr uint16_t kPortDataByte = 0x105;
constexpr uint16_t kPortMemoryData = 0x107;

constexpr uint8_t kStatusTimer1 = 0x04;
constexpr uint8_t kTimer1Enable = 0x04;
constexpr uint8_t kTimer1StartCount = 0xF6;  // (256 − F6h) × 80 µs = 800 µs
constexpr uint8_t kAdlibTimerIndex = 0x04;
constexpr uint8_t kAdlibStartTimer1 = 0x01;
constexpr uint8_t kDmaGoWithIrq = 0x21;
constexpr uint8_t kDmaWideChannel = 0x04;
constexpr uint8_t kResetHeld = 0x00;
constexpr uint8_t kResetRun = 0x01;
constexpr uint8_t kResetRunOutputIrq = 0x07;
constexpr uint8_t kVoiceCountBits = 0xC0;
constexpr uint8_t kFastRamp = 0x1F;
constexpr uint16_t kResetVolumeOffset = 0x4E20;
constexpr int kResetDelayReads = 60;
constexpr int kDelayReads = 6;

// Latch code for each interrupt line 0–15: lines 2, 3, 5, 7, 11, 12, 15
// are codes 1, 3, 2, 4, 5, 6, 7; the others cannot be latched.
constexpr uint8_t kIrqLatchCodes[16] = {0, 0, 1, 3, 0, 2, 0, 4, 0, 0, 0, 5, 6, 0, 0, 7};
// Latch code for each DMA channel 0–7: channels 1, 3, 5, 6, 7 are codes
// 1 to 5.
constexpr uint8_t kDmaLatchCodes[8] = {0, 1, 0, 2, 0, 3, 4, 5};

uint16_t Port(uint16_t offset) { return static_cast<uint16_t>(GusBase + offset); }
void Write(uint16_t offset, uint8_t value) { machine::Out8(Port(offset), value); }
uint8_t Read(uint16_t offset) { return machine::In8(Port(offset)); }

void Reads(uint16_t offset, int count) {
  for (int i = 0; i < count; ++i) Read(offset);
}

// A register write at the card's ports from `base`: the selecting write,
// then the byte or the word.
void WriteReg8At(uint16_t base, uint8_t reg, uint8_t value) {
  machine::Out8(uint16_t(base + kPortRegisterSelect), reg);
  machine::Out8(uint16_t(base + kPortDataByte), value);
}
void WriteReg16At(uint16_t base, uint8_t reg, uint16_t value) {
  machine::Out8(uint16_t(base + kPortRegisterSelect), reg);
  machine::Out16(uint16_t(base + kPortDataWord), value);
}

// Sets the card's memory address for B+107h: the low word, then the high
// bits.
void SetMemoryAddressAt(uint16_t base, uint32_t address) {
  WriteReg16At(base, kMemoryAddressLow, static_cast<uint16_t>(address));
  WriteReg8At(base, kMemoryAddressHigh, static_cast<uint8_t>((address >> 16) & 0x0F));
}

void SetMemoryAddress(uint32_t address) { SetMemoryAddressAt(GusBase, address); }

// One byte to card memory at `address`; the caller takes the base once.
void PokeAt(uint16_t base, uint32_t address, uint8_t value) {
  SetMemoryAddressAt(base, address);
  machine::Out8(uint16_t(base + kPortMemoryData), value);
}

// Clears the interrupt sources that reading clears.
void ReadInterruptSources() {
  GusReadReg8(kDmaControl);
  GusReadReg8(kSamplingControl);
  GusReadReg8(kIrqSource);
}

// The board's latches: DMA channel, then interrupt line, with the mix
// control selecting which latch B+0Bh reaches.
void ProgramLatches() {
  Write(kPortRegisterControl, 0x05);
  Write(kPortMixControl, 0x03);
  Write(kPortLatch, 0x00);
  Write(kPortRegisterControl, 0x00);
  Write(kPortMixControl, 0x03);
  Write(kPortLatch, DmaLatch(GusDma));
  Write(kPortMixControl, 0x43);
  Write(kPortLatch, IrqLatch(GusIrq));
  Write(kPortVoiceSelect, 0);
  Write(kPortMixControl, 0x09);
  Write(kPortVoiceSelect, 0);
}

}  // namespace

void GusSelectVoice(uint8_t voice) { Write(kPortVoiceSelect, voice); }

void GusWriteReg8(uint8_t reg, uint8_t value) { WriteReg8At(GusBase, reg, value); }

void GusWriteReg16(uint8_t reg, uint16_t value) { WriteReg16At(GusBase, reg, value); }

uint8_t GusReadReg8(uint8_t reg) {
  Write(kPortRegisterSelect, reg);
  return Read(kPortDataByte);
}

void GusDelay() { Reads(kPortMixControl, kDelayReads); }

void GusPoke(uint32_t address, uint8_t value) { PokeAt(GusBase, address, value); }

// Byte by byte as GusPoke, without a call per byte.
void GusPokeBytes(uint32_t address, const uint8_t* data, uint32_t count) {
  const uint16_t base = GusBase;
  for (uint32_t i = 0; i < count; ++i) PokeAt(base, address + i, data[i]);
}

uint8_t GusPeek(uint32_t address) {
  SetMemoryAddress(address);
  return Read(kPortMemoryData);
}

void GusSetAddress(uint8_t reg, uint32_t address) {
  GusWriteReg16(reg, static_cast<uint16_t>((address >> 7) & 0x1FFF));
  GusWriteReg16(static_cast<uint8_t>(reg + 1), static_cast<uint16_t>((address & 0x7F) << 9));
}

uint32_t GusAddress16(uint32_t address) { return (address & 0xC0000) + ((address & 0x3FFFF) >> 1); }

void GusStopVoice(uint8_t voice) {
  GusSelectVoice(voice);
  GusWriteReg8(kVoiceControl, kVoiceStopped);
  GusWriteReg8(kVolumeControl, kRampStopped);
}

// Ramps the selected voice's volume from where it stands towards `to`; the
// ramp's bounds are the high bytes of the two volume words. With equal high
// bytes there is nothing to ramp and the volume is set at once.
void GusRampVolume(uint16_t from, uint16_t to) {
  uint8_t fromHigh = static_cast<uint8_t>(from >> 8), toHigh = static_cast<uint8_t>(to >> 8);
  GusWriteReg8(kVolumeControl, kRampStopped);
  if (fromHigh == toHigh) {
    GusWriteReg16(kCurrentVolume, to);
    return;
  }
  GusWriteReg8(kRampStart, std::min(fromHigh, toHigh));
  GusWriteReg8(kRampEnd, std::max(fromHigh, toHigh));
  GusWriteReg8(kVolumeControl, toHigh > fromHigh ? kRampUp : kRampDown);
}

void GusPlaceVoice(uint32_t position, uint32_t loopStart, uint32_t loopEnd) {
  GusWriteReg8(kVoiceControl, kVoiceStopped);
  GusDelay();
  GusSetAddress(kPositionHigh, position);
  GusDelay();
  GusSetAddress(kLoopEndHigh, loopEnd);
  GusSetAddress(kLoopStartHigh, loopStart);
  GusWriteReg8(kVoiceControl, kVoiceStopped);
}

void GusStartVoice(uint8_t mode) {
  GusWriteReg8(kVoiceControl, mode);
  GusDelay();
}

void GusSetPan(uint8_t pan) { GusWriteReg8(kPan, pan); }

void GusStartTimer() {
  GusWriteReg8(kTimer1Count, kTimer1StartCount);
  GusWriteReg8(kTimerControl, kTimer1Enable);
  Write(kPortTimerControl, kAdlibTimerIndex);
  Write(kPortTimerData, kAdlibStartTimer1);
}

// Re-arming the enable clears the pending timer interrupt, so the next
// expiry interrupts again.
bool GusAckTimer() {
  if (!(Read(kPortIrqStatus) & kStatusTimer1)) return false;
  GusWriteReg8(kTimerControl, 0x00);
  GusWriteReg8(kTimerControl, kTimer1Enable);
  return true;
}

void GusStopTimer() { GusWriteReg8(kTimerControl, 0x00); }

void GusSetMixControl(uint8_t value) { Write(kPortMixControl, value); }
uint8_t GusReadMixControl() { return Read(kPortMixControl); }
void GusSetIrqLatch(uint16_t line) { Write(kPortLatch, IrqLatch(line)); }
uint8_t GusReadStatus() { return Read(kPortIrqStatus); }

// Flag 04h (a 16-bit channel) means the card takes the start address in
// the 16-bit voices' translated form.
void GusDmaStart(uint32_t address, uint8_t flags) {
  if (flags & kDmaWideChannel) address = GusAddress16(address);
  GusWriteReg16(kDmaAddress, static_cast<uint16_t>(address >> 4));
  GusWriteReg8(kDmaControl, kDmaGoWithIrq | flags);
}

void GusReset(uint8_t voices) {
  // At least 14 voices; more than 32 do not exist.
  uint8_t n = std::clamp<uint8_t>(voices, 14, 32);
  GusWriteReg8(kReset, kResetHeld);
  Reads(kPortMixControl, kResetDelayReads);
  GusWriteReg8(kReset, kResetRun);
  Reads(kPortMixControl, kResetDelayReads);
  GusWriteReg8(kDmaControl, 0);
  GusWriteReg8(kTimerControl, 0);
  GusWriteReg8(kSamplingControl, 0);
  GusWriteReg8(kActiveVoices, static_cast<uint8_t>((n - 1) | kVoiceCountBits));
  Read(kPortIrqStatus);
  ReadInterruptSources();
  for (int v = 31; v >= 0; --v) GusStopVoice(static_cast<uint8_t>(v));
  ProgramLatches();
  ReadInterruptSources();
  GusWriteReg8(kReset, kResetRunOutputIrq);
  for (uint8_t v = 0; v < n; ++v) {
    GusSelectVoice(v);
    GusWriteReg8(kRampRate, kFastRamp);
    GusWriteReg16(kCurrentVolume, static_cast<uint16_t>(VolumeTable[0] + kResetVolumeOffset));
  }
}

uint8_t IrqLatch(uint16_t line) { return line < 16 ? kIrqLatchCodes[line] : 0; }
uint8_t DmaLatch(uint16_t channel) { return channel < 8 ? kDmaLatchCodes[channel] : 0; }

}  // namespace sound
