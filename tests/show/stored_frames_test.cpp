// The whole show through `capture` with a fixed seed: every picture's CRC-32
// from its frame log against tests/expected/show_frames.tsv, so that a
// change to any scene shows as the first frame that differs.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/stored.h"
#include "support/test_machine.h"

namespace {

constexpr auto kPatience = std::chrono::seconds(20);

// Runs capture into `dir`/out with the seed; its exit status, or a message.
::testing::AssertionResult Capture(const std::string& dir, const std::string& seed) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0 || !freopen("/dev/null", "w", stderr)) _exit(127);
    const std::string program = testing_support::BinaryPath("capture"), out = dir + "/out";
    execl(program.c_str(), program.c_str(), "--out", out.c_str(), "--seed", seed.c_str(), (char*)nullptr);
    _exit(127);
  }
  if (pid < 0) return ::testing::AssertionFailure() << "cannot start capture";
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return ::testing::AssertionFailure() << "capture still running after 20 s";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return ::testing::AssertionFailure() << "capture failed";
  return ::testing::AssertionSuccess();
}

// "frame order row crc32" of each line of a frame log.
std::vector<std::string> FrameCrcs(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines = {"# frame order row crc32"};
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string frame, time, mode, order, row, start, crc;
    fields >> frame >> time >> mode >> order >> row >> start >> crc;
    lines.push_back(frame + " " + order + " " + row + " " + crc);
  }
  return lines;
}

TEST(StoredFrames, TheWholeShowLooksAsStored) {
  char pattern[] = "/tmp/zunda-frames-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const ::testing::AssertionResult ran = Capture(dir, "3");
  const std::vector<std::string> crcs = FrameCrcs(dir + "/out/frames.tsv");
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(ran);
  EXPECT_TRUE(testing_support::MatchesStored("show_frames.tsv", crcs, "frame order row crc32"));
}

}  // namespace
