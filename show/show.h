// The show's entry and the clock its scenes time their effects by.
#pragma once

#include <cstdint>

namespace show {

// Runs the whole show: start-up, the eight scenes, shutdown. Returns the
// exit code, always 0.
int Main();

// The effect clock in units of 20 player interrupts (20 ms on the PC
// timer): GetTicks div 20 less the value at the last reset.
int32_t MusicClock(bool reset);

// Reports a start-up failure and ends the program.
[[noreturn]] void Fatal(const char* message);

}  // namespace show
