// The card's settings and mixer options, with their defaults, and the
// environment lookup behind the ULTRASND getters.
#pragma once

#include <cstdint>

namespace sound {

extern uint16_t GusBase;      // 220h
extern uint16_t GusIrq;       // 0 = none: the player uses the PC timer
extern uint16_t GusDma;       // 0 = none: byte-by-byte upload
extern uint8_t lineInOption;  // bit 0 of every mix-control write (1 = line in off)
extern uint8_t micOption;     // bit 2 of every mix-control write (4 = microphone on)

// The value of the last variable looked up: at most 12 characters and a 0.
extern char EnvValueBuffer[13];

// Looks `name` (length-prefixed: name[0] is the length) up in the program's
// environment block and copies at most `limit` characters of its value into
// `buffer`, then a 0 byte; an empty string when it is not there.
void GetEnvValue(const uint8_t* name, char* buffer, uint16_t limit);

// Back to the defaults (tests).
void ResetCardSettings();

}  // namespace sound
