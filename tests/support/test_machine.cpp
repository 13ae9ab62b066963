#include "support/test_machine.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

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
std::vector<std::string> CorpusModules() {
  std::vector<std::string> modules;
  for (const char* format : {"mod", "s3m", "xm"}) {
    std::error_code error;
    std::filesystem::directory_iterator files(CorpusPath(format), error);
    if (error) {
      std::fprintf(stderr, "test corpus missing: %s (%s); it is part of the repository\n",
                   CorpusPath(format).c_str(), error.message().c_str());
      continue;
    }
    for (const auto& entry : files) {
      if (entry.is_regular_file()) modules.push_back(std::string(format) + "/" + entry.path().filename().string());
    }
  }
  std::sort(modules.begin(), modules.end());
  return modules;
}

std::string BinaryPath(const std::string& program) {
  return std::string(ZUNDA_BINARY_DIR) + "/tools/" + program;
}

}  // namespace testing_support
