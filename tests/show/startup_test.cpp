// The show's start-up and shutdown, run through `capture` in virtual time:
// the console text to the byte, the failure paths, the temporary file, the
// fade and the frame log, and an interrupted run.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_machine.h"

namespace {

using testing_support::Exists;
using testing_support::ReadFile;

const std::string kRule = [] {
  std::string s;
  for (int i = 0; i < 31; ++i) s += "\u2500";
  return s;
}();
const std::string kHead = "Zunda Glimorvex - MCMXCVI vorpa\n" + kRule + "\n\u25A0 Testing system compatibility... ";
const std::string kClosing =
    "Zunda Glimorvex                                                    vorpa MCMXCVI\n";

// Runs capture in `dir` (its working directory, where the temporary file
// goes) with `args`; returns the exit status, or −1.
int RunCapture(const std::string& dir, const std::vector<std::string>& args, int killAfterMs = -1,
               const char* path = nullptr) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (path) setenv("PATH", path, 1);
    if (!freopen((dir + "/stderr.txt").c_str(), "w", stderr)) _exit(127);
    std::vector<std::string> all = {"--out", dir + "/out"};
    all.insert(all.end(), args.begin(), args.end());
    testing_support::ExecProgram("capture", all);
  }
  if (killAfterMs >= 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(killAfterMs));
    kill(pid, SIGTERM);
  }
  return testing_support::WaitForExit(pid);
}

struct FrameLine {
  std::string mode;
  int order = 0, row = 0;
};

std::vector<FrameLine> ReadFrames(const std::string& path) {
  std::vector<FrameLine> lines;
  std::istringstream in(ReadFile(path));
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string number, time, mode, order, row;
    fields >> number >> time >> mode >> order >> row;
    lines.push_back({mode, std::stoi(order), std::stoi(row)});
  }
  return lines;
}

TEST(Startup, WindowsHostStopsAfterTheFirstProgressText) {
  testing_support::TempFolder folder;
  const std::string& dir = folder.path();
  EXPECT_EQ(RunCapture(dir, {"--windows-host"}), 0);
  EXPECT_EQ(ReadFile(dir + "/out/console.txt"), kHead + "\n**Error**: MircoSoft Windows detected!\n");
  EXPECT_FALSE(Exists(dir + "/\xFF"));
}

TEST(Startup, MemoryCheckAndBufferAllocationBoundaries) {
  struct Case {
    const char* freeBytes;
    std::string console;
  };
  const std::string memory = kHead + "\n**Error**: Memory allocation failed!\n";
  // The check passes at 278,528 bytes, but four pages and the work buffer
  // take 278,608 bytes in whole paragraphs with their control blocks; with
  // exactly that much the buffers fit and the music has no room left.
  const std::string music = kHead + "done.\n\u25A0 Initializing sound system... \n**Error**: Failed to load music!\n";
  const Case cases[] = {
      {"278527", memory},
      {"278528", memory},
      {"278607", memory},
      {"278608", music},
  };
  for (const Case& c : cases) {
    testing_support::TempFolder folder;
  const std::string& dir = folder.path();
    EXPECT_EQ(RunCapture(dir, {"--free-memory", c.freeBytes}), 0) << c.freeBytes;
    EXPECT_EQ(ReadFile(dir + "/out/console.txt"), c.console) << c.freeBytes;
    EXPECT_FALSE(Exists(dir + "/\xFF")) << c.freeBytes;
    for (const FrameLine& f : ReadFrames(dir + "/out/frames.tsv")) EXPECT_EQ(f.mode, "03");
  }
}

TEST(Startup, SymbolicLinkAtTheTemporaryNameIsNotFollowed) {
  testing_support::TempFolder folder;
  const std::string& dir = folder.path();
  std::string target = dir + "/precious";
  { std::ofstream(target) << "keep"; }
  ASSERT_EQ(symlink(target.c_str(), (dir + "/\xFF").c_str()), 0);
  EXPECT_EQ(RunCapture(dir, {"--seed", "1"}), 0);
  EXPECT_EQ(ReadFile(target), "keep");
  std::string console = ReadFile(dir + "/out/console.txt");
  EXPECT_NE(console.find("**Error**: Failed to load music!"), std::string::npos);
}

TEST(Show, WholeRunInVirtualTime) {
  testing_support::TempFolder folder;
  const std::string& dir = folder.path();
  ASSERT_EQ(RunCapture(dir, {"--seed", "7"}), 0);
  EXPECT_EQ(ReadFile(dir + "/out/console.txt"),
            kHead + "done.\n\u25A0 Initializing sound system... done.\n\u25A0 Testing system performance... done.\n" +
                kClosing);
  EXPECT_FALSE(Exists(dir + "/\xFF"));
  // The three files and nothing else (no temporary file left behind).
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir + "/out")) {
    files.push_back(entry.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"audio.wav", "console.txt", "frames.tsv"}));
  std::vector<FrameLine> frames = ReadFrames(dir + "/out/frames.tsv");
  ASSERT_FALSE(frames.empty());
  // The fade: 63 retraces in text mode after the start-up, then mode 13h.
  size_t firstGraphics = 0;
  while (firstGraphics < frames.size() && frames[firstGraphics].mode == "03") ++firstGraphics;
  ASSERT_LT(firstGraphics, frames.size());
  EXPECT_GE(firstGraphics, 63u);
  // The show ends at row 16 of order 48.
  EXPECT_EQ(frames.back().order, 48);
  EXPECT_EQ(frames.back().row, 16);
  // Each order position is reached in turn.
  int order = 0;
  for (size_t i = firstGraphics; i < frames.size(); ++i) {
    EXPECT_TRUE(frames[i].order == order || frames[i].order == order + 1) << i;
    order = frames[i].order;
  }
}

TEST(Show, SameSeedSameFrames) {
  testing_support::TempFolder folderA, folderB;
  const std::string &a = folderA.path(), &b = folderB.path();
  ASSERT_EQ(RunCapture(a, {"--seed", "3"}), 0);
  ASSERT_EQ(RunCapture(b, {"--seed", "3"}), 0);
  EXPECT_EQ(ReadFile(a + "/out/frames.tsv"), ReadFile(b + "/out/frames.tsv"));
}

TEST(Show, TerminatedRunShutsDownNormally) {
  testing_support::TempFolder folder;
  const std::string& dir = folder.path();
  // Pictures written one by one keep the run slow enough to be cut short.
  EXPECT_EQ(RunCapture(dir, {"--seed", "1", "--png", "1"}, 1000), 0);
  std::string console = ReadFile(dir + "/out/console.txt");
  ASSERT_GE(console.size(), kClosing.size());
  EXPECT_EQ(console.substr(console.size() - kClosing.size()), kClosing);
  EXPECT_FALSE(Exists(dir + "/\xFF"));
  std::vector<FrameLine> frames = ReadFrames(dir + "/out/frames.tsv");
  ASSERT_FALSE(frames.empty());
  EXPECT_LT(frames.back().order, 40) << "the run was not cut short";
}

}  // namespace
