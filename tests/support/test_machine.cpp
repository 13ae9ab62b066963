#include "support/test_machine.h"

namespace testing_support {

machine::MachineConfig VirtualConfig() {
  machine::MachineConfig config = machine::VirtualMachineConfig();
  config.randomSeedSet = true;
  config.randomSeed = 1;
  return config;
}

TestMachine::TestMachine() : TestMachine(VirtualConfig()) {}
TestMachine::TestMachine(const machine::MachineConfig& config) { machine::Boot(config); }
TestMachine::~TestMachine() { machine::PowerOff(); }

std::string CorpusPath(const std::string& relative) {
  return std::string(ZUNDA_CORPUS_DIR) + "/" + relative;
}
std::string BinaryPath(const std::string& program) {
  return std::string(ZUNDA_BINARY_DIR) + "/tools/" + program;
}

}  // namespace testing_support
