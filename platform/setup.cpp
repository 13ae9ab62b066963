// What every way of switching the machine on shares (the native boot, and
// the web page's on the browser's one thread): the configurations and the
// installation of the devices.
#include <string>

#include "platform/dma.h"
#include "platform/gf1.h"
#include "platform/internal.h"
#include "platform/machine.h"

namespace machine {

VideoOutput ParseVideoOutput(const std::string& name) {
  if (name == "window") return VideoOutput::Window;
  if (name == "terminal") return VideoOutput::Terminal;
  if (name == "none") return VideoOutput::None;
  return VideoOutput::Auto;
}

MachineConfig VirtualMachineConfig() {
  MachineConfig config;
  config.time = TimeMode::Virtual;
  config.video = VideoOutput::None;
  config.audio = AudioOutput::None;
  config.consoleToStdout = false;
  config.useProcessEnvironment = false;
  return config;
}

namespace internal {

void InstallDevices(const MachineConfig& config, AudioSink* cardOutput) {
  InstallInterruptControllers();
  InstallPit();
  InstallVga();
  InstallDmaController();
  if (config.cardPresent) InstallGf1(config.cardBase, cardOutput);
}

void RemoveDevices() {
  RemoveGf1();
  RemoveDmaController();
  RemoveVga();
  RemovePit();
  RemoveInterruptControllers();
}

}  // namespace internal

}  // namespace machine
