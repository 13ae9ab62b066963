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

// The whole file, empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Whether anything stands at `path` (a link is not followed).
bool Exists(const std::string& path);

// In a forked child: becomes the build's `program` with `arguments`; exits
// with code 127 when it cannot.
[[noreturn]] void ExecProgram(const std::string& program, const std::vector<std::string>& arguments);

// Waits for child `pid` at most `seconds`: its exit code, −1 when a signal
// ended it, −2 when it was still running (it is then killed).
int WaitForExit(int pid, int seconds = 20);

// A new folder of its own in the temporary directory, removed with all it
// holds when the object goes out of scope.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace testing_support
