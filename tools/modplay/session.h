// What every mode shares: the machine's configuration for a mode, the card
// settings handed to the sound unit before a load, the song's start, and the
// player's interrupt rate that turns ticks into seconds.
#pragma once

#include <cstdint>

#include "platform/devices.h"
#include "platform/host.h"

namespace modplay {

constexpr machine::Time kMillisecond = machine::kPicosecondsPerSecond / 1000;

machine::MachineConfig ConfigFor(machine::TimeMode time);
// Card settings and options to the sound unit, then the load of the file
// being worked on. False, with a message on standard error, when the module
// does not load.
bool LoadSong();
// The master volume factor StartSong gives the sound unit (16–255, 64
// plays the song's volumes as they are); 0 leaves the choice to the unit.
extern uint8_t masterVolume;
// Starts the loaded song with the master volume and the command line's
// separation and timer.
void StartSong();
// The song has ended: it wrapped more often than --loop allows, or set
// speed 0 stopped it (loop count FFh).
bool SongEnded();
// Player interrupts per second: the card's timer or the PC timer.
uint16_t InterruptRate();
machine::Time Picoseconds(double seconds);
double SecondsOfTicks(uint32_t ticks);

}  // namespace modplay
