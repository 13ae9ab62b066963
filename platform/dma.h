// The PC/AT DMA controllers (see platform/dma.cpp).
#pragma once

namespace machine {

void InstallDmaController();
void RemoveDmaController();

}  // namespace machine
