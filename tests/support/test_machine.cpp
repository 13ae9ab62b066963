/*
 * Switches the machine on and off around a test and provides corpus paths, child processes and
 * scratch folders. A TestMachine holds no state of its own: its constructor boots the machine and
 * its destructor powers it off. To run a program, the caller forks, the child calls ExecProgram,
 * and the parent can hand the child's pid to WaitForExit.
 */
#include "support/test_machine.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace testing_support {

machine::MachineConfig VirtualConfig() {
  machine::MachineConfig config = machine::VirtualMachineConfig();
  // A fixed seed, so that runs do not differ by their random numbers.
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
  // Directory iteration has no defined order.
  std::sort(modules.begin(), modules.end());
  return modules;
}

std::string BinaryPath(const std::string& program) {
  return std::string(ZUNDA_BINARY_DIR) + "/tools/" + program;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

void ExecProgram(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> all = {BinaryPath(program)};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // argv points into the strings of `all`, which must stay unchanged until execv.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  // Reached only when execv fails; _exit skips the exit handlers and stdio buffers copied from the
  // parent.
  _exit(127);
}

int WaitForExit(int pid, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  // With WNOHANG, waitpid gives 0 while the child still runs.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      // Reaps the killed child, which would otherwise stay a zombie.
      waitpid(pid, &status, 0);
      return -2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zunda-test-XXXXXX").string();
  // mkdtemp replaces the X's in place; on failure path_ stays empty and the destructor removes
  // nothing.
  if (mkdtemp(pattern.data())) path_ = pattern;
}

TempFolder::~TempFolder() {
  if (path_.empty()) return;
  std::error_code error;
  // A test may have taken away the folder's own permissions, which would block the removal.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, error);
  std::filesystem::remove_all(path_, error);
}

}  // namespace testing_support
