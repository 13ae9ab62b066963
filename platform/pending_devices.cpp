// Weak stand-ins that let the machine boot without the card and the DMA
// controller; the real devices' definitions replace them when linked.
#include <cstddef>
#include <cstdint>

#include "platform/dma.h"
#include "platform/gf1.h"

namespace machine {
__attribute__((weak)) void InstallGf1(uint16_t, AudioSink*) {}
__attribute__((weak)) void RemoveGf1() {}
__attribute__((weak)) void InstallDmaController() {}
__attribute__((weak)) void RemoveDmaController() {}
__attribute__((weak)) size_t DmaRead(uint8_t, uint8_t*, size_t) { return 0; }
__attribute__((weak)) bool DmaTerminalCount(uint8_t) { return false; }
}  // namespace machine
