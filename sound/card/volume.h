// The player's volume table: card volume words for player volumes 0–256,
// scaled by the master volume when the music starts.
#pragma once

#include <cstdint>

namespace sound {

extern uint16_t VolumeTable[257];

}  // namespace sound
