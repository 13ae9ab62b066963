// zunda: the show, in a window with sound where there is a display (or in
// the terminal, or without pictures; ZUNDA_VIDEO=window|terminal|none
// chooses). It takes no arguments.
#include "platform/host.h"
#include "show/show.h"

int main() {
  machine::MachineConfig config;
  config.time = machine::TimeMode::Real;
  config.video = machine::VideoOutput::Auto;
  config.audio = machine::AudioOutput::Device;
  return machine::Run(config, show::Main);
}
