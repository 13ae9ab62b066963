// The host's outputs, attached to the machine: from UseHostOutputs on, a
// machine booted in real time shows its pictures in a window or the terminal
// and plays the card's sound on the audio device, as its MachineConfig asks
// (see platform/host.h). Without them a machine in real time runs on a
// timer with no outputs but the sinks it is given.
#pragma once

namespace out {

void UseHostOutputs();
// The machine is on and its sound goes to an audio device.
bool AudioDeviceOpen();

}  // namespace out
