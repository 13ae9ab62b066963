// Card preparation at load time, sample placement in card memory, the upload
// itself (byte by byte or by DMA) and the guard bytes behind every sample.
#pragma once

#include <cstdint>

#include "sound/load/song.h"

namespace sound {

extern uint32_t bankFill[4];   // bytes used in each 256 KB bank of card memory
extern uint8_t dmaPrimed;      // 1 once a priming transfer ran since the last card reset
extern uint32_t frequencyConstant;  // the player's period-to-frequency constant
extern const uint32_t FrequencyConstants[33];

void PrepareCard();
void AllocCardLinear(Sample& sample);
void AllocCardBanked(Sample& sample);
void UploadSample(uint32_t count, uint32_t cardAddress, bool sixteenBit, bool unsignedData);
void WriteGuardBytes();

}  // namespace sound
