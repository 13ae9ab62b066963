// capture's files when they cannot be written: exit code 1, a message
// naming the file and the reason, and no file under its final name (nor a
// temporary one beside it); a complete run leaves exactly its files.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_machine.h"

namespace {

using testing_support::Exists;
using testing_support::ReadFile;

// Every path under `folder`, relative, hidden ones included.
std::set<std::string> Tree(const std::string& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
    names.insert(std::filesystem::relative(entry.path(), folder).string());
  }
  return names;
}

// Runs capture in `dir` with `args` under a file-size limit of `limitBytes`
// (0: none); standard error goes to dir/stderr.txt. The exit code.
int RunCapture(const std::string& dir, const std::vector<std::string>& args, rlim_t limitBytes = 0) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0 || !freopen("stderr.txt", "w", stderr)) _exit(127);
    if (limitBytes != 0) {
      struct rlimit limit = {limitBytes, limitBytes};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    }
    std::vector<std::string> all = {"--seed", "1"};
    all.insert(all.end(), args.begin(), args.end());
    testing_support::ExecProgram("capture", all);
  }
  return testing_support::WaitForExit(pid, 60);
}

TEST(CaptureOutput, FilesThatCannotBeWrittenLeaveNothingAndSayWhy) {
  const struct {
    std::vector<std::string> args;
    rlim_t limit;
    int code;
    std::string message;  // with OUT for the output folder
  } cases[] = {
      // The sound outgrows the limit first.
      {{"--out", "OUT"}, 1 << 20, 1, "capture: cannot write OUT/audio.wav: File too large\n"},
      {{"--out", "OUT", "--png", "1"}, 1 << 20, 1, "capture: cannot write OUT/audio.wav: File too large\n"},
      {{"--out", "/dev/full"}, 0, 2, "capture: cannot create the folder /dev/full: Not a directory\n"},
      {{"--out", "OUT/file/deeper"}, 0, 2, "capture: cannot create the folder OUT/file/deeper: Not a directory\n"},
  };
  for (const auto& c : cases) {
    testing_support::TempFolder folder;
    const std::string out = folder / "out";
    std::vector<std::string> args = c.args;
    for (std::string& a : args) {
      if (a.rfind("OUT", 0) == 0) a = out + a.substr(3);
    }
    std::string message = c.message;
    for (size_t at; (at = message.find("OUT")) != std::string::npos;) message.replace(at, 3, out);
    SCOPED_TRACE(args[1] + (c.limit ? " under a size limit" : ""));
    std::filesystem::create_directory(out);
    std::ofstream(out + "/file") << "a file where a folder is wanted";
    EXPECT_EQ(RunCapture(folder.path(), args, c.limit), c.code);
    EXPECT_EQ(ReadFile(folder / "stderr.txt"), message);
    // At most the folders, and pictures written in full before the failure.
    for (const std::string& name : Tree(out)) {
      if (name == "frames" || name == "file") continue;
      EXPECT_EQ(name.rfind("frames/", 0), 0u) << name;
      EXPECT_EQ(name.find("/."), std::string::npos) << name;
    }
  }
}

TEST(CaptureOutput, ACompleteRunLeavesExactlyItsFiles) {
  testing_support::TempFolder folder;
  const std::string out = folder / "out";
  ASSERT_EQ(RunCapture(folder.path(), {"--out", out, "--windows-host", "--quiet"}), 0);
  EXPECT_EQ(Tree(out), (std::set<std::string>{"audio.wav", "console.txt", "frames.tsv"}));
  EXPECT_EQ(ReadFile(folder / "stderr.txt"), "");
}

}  // namespace
