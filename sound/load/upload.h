// Card preparation at load time, sample placement in card memory, the upload
// itself (byte by byte or by DMA) and the guard bytes behind every sample.
#pragma once

#include <cstdint>

#include "sound/load/song.h"

namespace sound {

extern uint8_t dmaPrimed;      // 1 once a priming transfer ran since the last card reset

// Resets the card for the song's channels and picks frequencyConstant.
void PrepareCard();
// Place one sample in card memory and set its cardAddress. False when it
// finds no room: it is then muted, left off the card and not to be uploaded.
bool AllocCardLinear(Sample& sample);  // MOD, S3M
bool AllocCardBanked(Sample& sample);  // XM; may change a 16-bit sample to 8-bit storage
// Copies `count` bytes (up to 65,536) from the start of the scratch area to
// the card from `cardAddress` on, by DMA when useDma is set.
void UploadSample(uint32_t count, uint32_t cardAddress, bool sixteenBit, bool unsignedData);
// Behind every placed sample: its loop's first value, or its last one.
void WriteGuardBytes();
// Bank fills, dmaPrimed and frequencyConstant as at program start (tests).
void ResetUpload();

}  // namespace sound
