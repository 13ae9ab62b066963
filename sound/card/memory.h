// What the loaded song set the card up with: the bytes used in each 256 KB
// bank of its memory, and the constant that turns a period into the card's
// frequency value for the song's number of active voices.
#pragma once

#include <cstdint>

namespace sound {

extern uint32_t bankFill[4];        // bytes used in each 256 KB bank of card memory
extern uint32_t frequencyConstant;  // the player's period-to-frequency constant
extern const uint32_t FrequencyConstants[33];

}  // namespace sound
