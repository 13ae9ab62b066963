// Every way the show can be ended leaves nothing behind and gives the
// terminal back: the end signals at several moments (in a pseudo-terminal),
// a standard output nobody reads, and a temporary file's name taken by
// something that is no plain file.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_machine.h"

namespace {

using testing_support::Exists;
using testing_support::ReadFile;

const std::string kTempName = "\xFF";

// Reads what arrives on `fd` for `ms` milliseconds, or until it closes.
void Drain(int fd, std::string& out, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  char buffer[65536];
  while (std::chrono::steady_clock::now() < end) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) continue;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return;
    out.append(buffer, size_t(n));
  }
}

// The child's side: into `dir`, no sound device, then the show.
[[noreturn]] void ExecShow(const std::string& dir, const char* video) {
  if (chdir(dir.c_str()) != 0) _exit(127);
  setenv("ZUNDA_VIDEO", video, 1);
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  const std::string program = testing_support::BinaryPath("zunda");
  execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
  _exit(127);
}

struct Ending {
  int signal;
  int afterMs;
};

std::string Describe(const Ending& e) { return std::string(strsignal(e.signal)) + " after " + std::to_string(e.afterMs) + " ms"; }

// The show in a pseudo-terminal with pictures there, ended by a signal:
// the normal shutdown (exit 0, the alternate screen left, the cursor shown
// again, echo on, the closing banner) and no temporary file, also when the
// signal comes while the file exists (in the first tens of milliseconds
// after the title).
TEST(ExitPaths, EndSignalsRunTheShutdownAndGiveTheTerminalBack) {
  std::vector<Ending> endings;
  for (int signal : {SIGHUP, SIGQUIT, SIGPIPE, SIGINT, SIGTERM}) {
    for (int ms : {15, 40, 2000}) endings.push_back({signal, ms});
  }
  for (const Ending& e : endings) {
    SCOPED_TRACE(Describe(e));
    testing_support::TempFolder folder;
    int fd = -1;
    struct winsize size = {30, 100, 0, 0};
    const pid_t pid = forkpty(&fd, nullptr, nullptr, &size);
    ASSERT_GE(pid, 0);
    if (pid == 0) ExecShow(folder.path(), "terminal");
    // Timed from the first output, the title: by then the handlers are in
    // place, whatever the machine's load (before main a signal can only kill).
    std::string out;
    for (int waited = 0; out.empty() && waited < 5000; waited += 10) Drain(fd, out, 10);
    Drain(fd, out, e.afterMs);
    kill(pid, e.signal);
    Drain(fd, out, 1500);
    const int code = testing_support::WaitForExit(pid, 20);
    Drain(fd, out, 100);
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(Exists(folder / kTempName));
    // By 2 s the pictures are on the alternate screen with the cursor hidden.
    const size_t entered = out.rfind("\x1b[?1049h"), left = out.rfind("\x1b[?1049l");
    const size_t hidden = out.rfind("\x1b[?25l"), shown = out.rfind("\x1b[?25h");
    if (e.afterMs >= 2000) {
      EXPECT_NE(entered, std::string::npos);
      EXPECT_NE(hidden, std::string::npos);
    }
    if (entered != std::string::npos) {
      EXPECT_TRUE(left != std::string::npos && left > entered);
    }
    if (hidden != std::string::npos) {
      EXPECT_TRUE(shown != std::string::npos && shown > hidden);
    }
    EXPECT_NE(out.find("vorpa MCMXCVI"), std::string::npos) << "no closing banner";
    struct termios t;
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    EXPECT_TRUE(t.c_lflag & ECHO);
    close(fd);
  }
}

// Standard output a pipe whose reader is gone: the show goes on without a
// word (the banner's write fails, nothing ends it) until it is asked to end.
TEST(ExitPaths, AClosedStandardOutputDoesNotEndTheShow) {
  testing_support::TempFolder folder;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    ExecShow(folder.path(), "none");
  }
  close(fds[0]);
  close(fds[1]);
  usleep(1500 * 1000);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the show ended by itself";
  kill(pid, SIGTERM);
  EXPECT_EQ(testing_support::WaitForExit(pid, 20), 0);
  EXPECT_FALSE(Exists(folder / kTempName));
}

// The temporary file's name already taken by a FIFO, a symbolic link or a
// folder: the show never opens, follows or removes it; its load fails as
// designed, with one line on standard error saying why.
TEST(ExitPaths, ATemporaryNameThatIsNoFileFailsTheLoadCleanly) {
  const struct {
    const char* kind;
    std::function<int(const std::string&, const std::string&)> make;
    const char* reason;
  } cases[] = {
      {"FIFO", [](const std::string& at, const std::string&) { return mkfifo(at.c_str(), 0600); }, "a FIFO"},
      {"link", [](const std::string& at, const std::string& to) { return symlink(to.c_str(), at.c_str()); },
       "a symbolic link"},
      {"folder", [](const std::string& at, const std::string&) { return mkdir(at.c_str(), 0700); }, "a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    testing_support::TempFolder folder;
    // The link leads to a module: followed, the load would succeed.
    const std::string module = folder / "song.s3m";
    std::ofstream(module, std::ios::binary) << ReadFile(testing_support::CorpusPath("s3m/gl-117-data__dark.s3m"));
    ASSERT_EQ(c.make(folder / kTempName, module), 0);
    struct stat before;
    ASSERT_EQ(lstat((folder / kTempName).c_str(), &before), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (!freopen((folder / "stdout.txt").c_str(), "w", stdout)) _exit(127);
      if (!freopen((folder / "stderr.txt").c_str(), "w", stderr)) _exit(127);
      ExecShow(folder.path(), "none");
    }
    EXPECT_EQ(testing_support::WaitForExit(pid, 20), 0);
    EXPECT_NE(ReadFile(folder / "stdout.txt").find("**Error**: Failed to load music!"), std::string::npos);
    EXPECT_EQ(ReadFile(folder / "stderr.txt"), std::string("the show plays without pictures\n") +
                                                   "zunda: cannot create the file FFh: it is " + c.reason +
                                                   ", not a plain file\n");
    struct stat after;
    ASSERT_EQ(lstat((folder / kTempName).c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
  }
}

}  // namespace
