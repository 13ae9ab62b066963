// The show in real time, as a user runs it: ended by SIGTERM (or Ctrl+C)
// it still goes through its shutdown, and in a terminal it gives the screen
// and the echo back.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/test_machine.h"

namespace {

using testing_support::Exists;
using testing_support::ReadFile;

const std::string kClosing =
    "Zunda Glimorvex                                                    vorpa MCMXCVI\n";

// Reads what arrives on `fd` for `ms` milliseconds (or until it closes).
void Drain(int fd, std::string& out, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  char buffer[65536];
  while (std::chrono::steady_clock::now() < end) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return;
    out.append(buffer, static_cast<size_t>(n));
  }
}

// Starts zunda in `dir` with ZUNDA_VIDEO=`video`, its output on a pipe or,
// with `pty`, on a pseudo-terminal; returns the pid and the reading end.
pid_t StartShow(const std::string& dir, const char* video, bool pty, int& fd) {
  pid_t pid;
  if (pty) {
    struct winsize size = {30, 100, 0, 0};
    pid = forkpty(&fd, nullptr, nullptr, &size);
  } else {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid = fork();
    if (pid == 0) dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    fd = fds[0];
  }
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    setenv("ZUNDA_VIDEO", video, 1);
    unsetenv("COLORTERM");
    setenv("SDL_AUDIODRIVER", "disk", 0);  // never a real sound device in tests
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    std::string program = testing_support::BinaryPath("zunda");
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// Sends SIGTERM and collects what follows; the show (three minutes long)
// must end within seconds, or the quit did nothing: then −2.
int Finish(pid_t pid, int fd, std::string& out) {
  kill(pid, SIGTERM);
  Drain(fd, out, 3000);
  return testing_support::WaitForExit(pid, 10);
}

TEST(RealTime, SigtermRunsTheShutdown) {
  testing_support::TempFolder folder;
  const std::string& dir = folder.path();
  int fd;
  pid_t pid = StartShow(dir, "none", false, fd);
  ASSERT_GT(pid, 0);
  std::string out;
  Drain(fd, out, 2500);
  EXPECT_EQ(Finish(pid, fd, out), 0);
  close(fd);
  ASSERT_GE(out.size(), kClosing.size());
  EXPECT_EQ(out.substr(out.size() - kClosing.size()), kClosing);
  EXPECT_FALSE(Exists(dir + "/\xFF"));
}

TEST(RealTime, TerminalIsRestored) {
  testing_support::TempFolder folder;
  const std::string& dir = folder.path();
  int fd;
  pid_t pid = StartShow(dir, "terminal", true, fd);
  ASSERT_GT(pid, 0);
  std::string out;
  Drain(fd, out, 3000);
  EXPECT_NE(out.find("\x1b[?1049h"), std::string::npos);  // pictures on the alternate screen
  // Each picture one synchronized update; 256 colours, as COLORTERM is unset.
  EXPECT_NE(out.find("\x1b[?2026h"), std::string::npos);
  EXPECT_NE(out.find("\x1b[48;5;"), std::string::npos);
  EXPECT_EQ(out.find("\x1b[48;2;"), std::string::npos);
  EXPECT_EQ(Finish(pid, fd, out), 0);
  size_t left = out.rfind("\x1b[?1049l");
  ASSERT_NE(left, std::string::npos);
  // The closing banner comes after the alternate screen was left.
  EXPECT_NE(out.find("Zunda Glimorvex   ", left), std::string::npos);
  struct termios t;
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  EXPECT_TRUE(t.c_lflag & ECHO);
  close(fd);
}

}  // namespace
