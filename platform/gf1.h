// The emulated GF1 wavetable card (see platform/gf1*.cpp).
#pragma once

#include <cstdint>

#include "platform/host.h"

namespace machine {

// Installs the card at base port `base`, its output going to `output`.
void InstallGf1(uint16_t base, AudioSink* output);
void RemoveGf1();

}  // namespace machine
