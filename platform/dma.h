// The PC/AT DMA controllers: two 8237s (channels 0–3 byte-wide at ports
// 00h–0Fh, channels 4–7 word-wide at C0h–DFh, channel 4 the cascade) and the
// page registers. Devices reach PC memory through them with machine::DmaRead
// (devices.h) and DmaWrite below.
#pragma once

#include <cstddef>
#include <cstdint>

namespace machine {

void InstallDmaController();
void RemoveDmaController();

// The other direction of machine::DmaRead: moves up to `maxBytes` bytes into
// PC memory on a channel programmed for a write transfer (mode bits 3–2 =
// 01), stopping at terminal count. Returns the bytes moved.
size_t DmaWrite(uint8_t channel, const uint8_t* in, size_t maxBytes);

// A channel's programming as the controller holds it (tests).
struct DmaChannelState {
  uint16_t baseAddress = 0, baseCount = 0;
  uint16_t currentAddress = 0, currentCount = 0;
  uint8_t page = 0;
  uint8_t mode = 0;
  bool masked = true;
  bool terminalCount = false;  // reached since last programmed
};
DmaChannelState DmaChannel(uint8_t channel);

}  // namespace machine
