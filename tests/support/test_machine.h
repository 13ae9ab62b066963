// A machine switched on in virtual time for one test: no window, no sound
// device, no console on standard output. Switched off when it goes out of
// scope.
#pragma once

#include <string>
#include <vector>

#include "platform/host.h"

namespace testing_support {

machine::MachineConfig VirtualConfig();

class TestMachine {
 public:
  TestMachine();
  explicit TestMachine(const machine::MachineConfig& config);
  ~TestMachine();
  TestMachine(const TestMachine&) = delete;
  TestMachine& operator=(const TestMachine&) = delete;
};

// Paths of the shared corpus and of the build's programs.
std::string CorpusPath(const std::string& relative);
// Every module of the corpus as "mod/NAME.mod", "s3m/…", "xm/…", sorted.
std::vector<std::string> CorpusModules();
std::string BinaryPath(const std::string& program);

}  // namespace testing_support
