// The card operations: everything the loaders and the player do to the GF1
// goes through these, at port level through the I/O bus, so a card at
// another base port is really not found. B is GusBase.
#pragma once

#include <cstdint>

namespace sound {

// GF1 register numbers (writes; reads at 80h + the number).
enum GusRegister : uint8_t {
  kVoiceControl = 0x00,
  kFrequency = 0x01,
  kLoopStartHigh = 0x02,
  kLoopStartLow = 0x03,
  kLoopEndHigh = 0x04,
  kLoopEndLow = 0x05,
  kRampRate = 0x06,
  kRampStart = 0x07,
  kRampEnd = 0x08,
  kCurrentVolume = 0x09,
  kPositionHigh = 0x0A,
  kPositionLow = 0x0B,
  kPan = 0x0C,
  kVolumeControl = 0x0D,
  kActiveVoices = 0x0E,
  kDmaControl = 0x41,
  kDmaAddress = 0x42,
  kMemoryAddressLow = 0x43,
  kMemoryAddressHigh = 0x44,
  kTimerControl = 0x45,
  kTimer1Count = 0x46,
  kTimer2Count = 0x47,
  kSamplingControl = 0x49,
  kReset = 0x4C,
  kIrqSource = 0x8F,
};

// Voice control bits (04h, 08h, 10h) and volume control bits (40h); 03h in
// either stops the voice or its ramp.
constexpr uint8_t kVoiceStopped = 0x03;
constexpr uint8_t kVoice16Bit = 0x04;
constexpr uint8_t kVoiceLoop = 0x08;
constexpr uint8_t kVoiceBidirectional = 0x10;
constexpr uint8_t kRampStopped = 0x03;
constexpr uint8_t kRampUp = 0x00;
constexpr uint8_t kRampDown = 0x40;

// The voice mode that plays a sample of loop kind `loopKind` (0 none,
// 1 forward, 2 bidirectional, which also loops) and width.
constexpr uint8_t VoiceModeFor(uint8_t loopKind, bool sixteenBit) {
  const uint8_t loop = loopKind == 1 ? kVoiceLoop : loopKind == 2 ? uint8_t(kVoiceLoop | kVoiceBidirectional) : 0;
  return uint8_t(loop | (sixteenBit ? kVoice16Bit : 0));
}

void GusSelectVoice(uint8_t voice);
void GusWriteReg8(uint8_t reg, uint8_t value);
void GusWriteReg16(uint8_t reg, uint16_t value);
uint8_t GusReadReg8(uint8_t reg);  // reading 41h, 49h, 8Fh clears that interrupt
void GusDelay();                   // six reads of B+0
void GusPoke(uint32_t address, uint8_t value);
// GusPoke for each byte in turn, at address, address + 1, …
void GusPokeBytes(uint32_t address, const uint8_t* data, uint32_t count);
uint8_t GusPeek(uint32_t address);
// reg: 02h loop start, 04h loop end, 0Ah position; address with fraction 0.
void GusSetAddress(uint8_t reg, uint32_t address);
uint32_t GusAddress16(uint32_t address);
void GusStopVoice(uint8_t voice);
// Places the selected voice, stopped, at `position` with its loop from
// `loopStart` to `loopEnd` (addresses as the voice reads them: translated
// for 16-bit samples). GusStartVoice then sets it going.
void GusPlaceVoice(uint32_t position, uint32_t loopStart, uint32_t loopEnd);
void GusRampVolume(uint16_t from, uint16_t to);
void GusStartVoice(uint8_t mode);  // VoiceModeFor
void GusSetPan(uint8_t pan);       // 0 left … 15 right
void GusStartTimer();              // timer 1, every 800 µs
bool GusAckTimer();                // false: the interrupt was not the timer's
void GusStopTimer();
void GusSetMixControl(uint8_t value);
uint8_t GusReadMixControl();        // B+0 read back
void GusSetIrqLatch(uint16_t line);  // B+0Bh: the latch code of `line`
uint8_t GusReadStatus();             // B+6, the interrupt status
void GusDmaStart(uint32_t address, uint8_t flags);
// Resets the card for max(channels, 14) active voices.
void GusReset(uint8_t voices);

// Latch codes for an interrupt line and a DMA channel; 0 for others.
uint8_t IrqLatch(uint16_t line);
uint8_t DmaLatch(uint16_t channel);

}  // namespace sound
