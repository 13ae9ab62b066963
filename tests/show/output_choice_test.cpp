// Which output the show chooses, as a user starts it: a window only where a
// display server answers, else the terminal when standard output is one,
// else nothing, with one line on standard error saying so; ZUNDA_VIDEO
// forces a choice. A display that goes away under a running show ends it
// through its normal shutdown.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/test_machine.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kClosing =
    "Zunda Glimorvex                                                    vorpa MCMXCVI\n";

// Appends what arrives on `fd` until `until` holds, `fd` closes or `ms` pass.
template <typename Until>
void ReadUntil(int fd, std::string& out, int ms, Until until) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  char buffer[65536];
  while (Clock::now() < end && !until()) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return;
    out.append(buffer, static_cast<size_t>(n));
  }
}

// An X server of the test's own, on a display number it chooses itself.
class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    ReadUntil(fds[0], number, 10000, [&] { return number.find('\n') != std::string::npos; });
    close(fds[0]);
    if (!number.empty() && number.back() == '\n') {
      number.pop_back();
      display_ = std::string(":").append(number);
    }
  }
  ~Xvfb() { Kill(); }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// A display number no server listens on.
std::string DeadDisplay() {
  for (int n = 97;; ++n) {
    const std::string number = std::to_string(n);
    struct stat info;
    if (stat(std::string("/tmp/.X11-unix/X").append(number).c_str(), &info) != 0) {
      return std::string(":").append(number);
    }
  }
}

struct Show {
  pid_t pid = -1;
  int out = -1, err = -1;  // standard output (a pipe or a terminal), standard error
  std::string stdoutText, stderrText;
};

// Starts zunda in `dir` with `env` (an empty value unsets), standard output
// on a pseudo-terminal or a pipe, standard error on a pipe.
Show StartShow(const std::string& dir, const std::map<std::string, std::string>& env, bool terminal) {
  Show show;
  int errPipe[2];
  if (pipe(errPipe) != 0) return show;
  if (terminal) {
    struct winsize size = {30, 100, 0, 0};
    show.pid = forkpty(&show.out, nullptr, nullptr, &size);
  } else {
    int outPipe[2];
    if (pipe(outPipe) != 0) return show;
    show.pid = fork();
    if (show.pid == 0) dup2(outPipe[1], STDOUT_FILENO);
    close(outPipe[1]);
    show.out = outPipe[0];
  }
  if (show.pid == 0) {
    dup2(errPipe[1], STDERR_FILENO);
    if (chdir(dir.c_str()) != 0) _exit(127);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("ZUNDA_VIDEO");
    unsetenv("SDL_VIDEODRIVER");
    setenv("SDL_AUDIODRIVER", "disk", 1);  // never a real sound device in tests
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    for (const auto& [name, value] : env) {
      if (value.empty()) unsetenv(name.c_str());
      else setenv(name.c_str(), value.c_str(), 1);
    }
    std::string program = testing_support::BinaryPath("zunda");
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(errPipe[1]);
  show.err = errPipe[0];
  return show;
}

// The first line on standard error, if one comes within `ms`.
std::string FirstErrorLine(Show& show, int ms) {
  ReadUntil(show.err, show.stderrText, ms, [&] { return show.stderrText.find('\n') != std::string::npos; });
  return show.stderrText.substr(0, show.stderrText.find('\n'));
}

// Ends the show with SIGTERM unless it ended; its exit code, −2 when it
// would not end.
int Stop(Show& show, bool terminate = true) {
  if (terminate) kill(show.pid, SIGTERM);
  ReadUntil(show.out, show.stdoutText, 5000, [] { return false; });
  int code = testing_support::WaitForExit(show.pid, 10);
  close(show.out);
  close(show.err);
  return code;
}

bool WindowShown(const std::string& display) {
  const auto end = Clock::now() + std::chrono::seconds(8);
  while (Clock::now() < end) {
    std::string command = "xwininfo -display " + display + " -root -tree 2>/dev/null | grep -q 'Zunda Glimorvex'";
    if (std::system(command.c_str()) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

TEST(OutputChoice, EachSituationGivesItsOutput) {
  Xvfb server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start (setup.sh installs it)";
  const std::string live = server.display(), dead = DeadDisplay();
  const char* kWindow = "";  // the window is chosen silently
  const struct {
    std::map<std::string, std::string> env;
    bool terminal;
    const char* line;
  } cases[] = {
      {{}, true, "no display: the show plays in the terminal"},
      {{}, false, "no display and no terminal: the show plays without pictures"},
      {{{"DISPLAY", dead}}, true, "no display: the show plays in the terminal"},
      {{{"DISPLAY", dead}}, false, "no display and no terminal: the show plays without pictures"},
      {{{"WAYLAND_DISPLAY", "zunda-test-none"}}, true, "no display: the show plays in the terminal"},
      {{{"DISPLAY", live}}, false, kWindow},
      {{{"DISPLAY", live}}, true, kWindow},
      {{{"DISPLAY", live}, {"ZUNDA_VIDEO", "terminal"}}, true, "the show plays in the terminal"},
      {{{"DISPLAY", live}, {"ZUNDA_VIDEO", "none"}}, true, "the show plays without pictures"},
      {{{"ZUNDA_VIDEO", "window"}}, true, "no display answers: the show plays without pictures"},
      {{{"ZUNDA_VIDEO", "terminal"}}, false, "standard output is not a terminal: the show plays without pictures"},
      {{{"ZUNDA_VIDEO", "none"}}, false, "the show plays without pictures"},
  };
  for (const auto& c : cases) {
    std::string label = (c.terminal ? "terminal" : "pipe");
    for (const auto& [name, value] : c.env) label += " " + name + "=" + value;
    SCOPED_TRACE(label);
    testing_support::TempFolder folder;
    Show show = StartShow(folder.path(), c.env, c.terminal);
    ASSERT_GT(show.pid, 0);
    if (*c.line) {
      EXPECT_EQ(FirstErrorLine(show, 5000), c.line);
    } else {
      EXPECT_TRUE(WindowShown(live));
      EXPECT_EQ(FirstErrorLine(show, 200), "");
    }
    // Pictures in the terminal only when it was chosen (they begin after the
    // start-up text's fade); the console text ends with the banner either way.
    const bool inTerminal = std::string(c.line).find("in the terminal") != std::string::npos;
    if (c.terminal) {
      ReadUntil(show.out, show.stdoutText, inTerminal ? 8000 : 2500,
                [&] { return show.stdoutText.find("\x1b[?1049h") != std::string::npos; });
    }
    EXPECT_EQ(Stop(show), 0);
    EXPECT_EQ(show.stdoutText.find("\x1b[?1049h") != std::string::npos, inTerminal);
    EXPECT_NE(show.stdoutText.find(kClosing.substr(0, 20)), std::string::npos);
  }
}

TEST(OutputChoice, TheDummyAudioDriverIsNoDevice) {
  testing_support::TempFolder folder;
  Show show = StartShow(folder.path(), {{"ZUNDA_VIDEO", "none"}, {"SDL_AUDIODRIVER", "dummy"}}, false);
  ASSERT_GT(show.pid, 0);
  ReadUntil(show.err, show.stderrText, 5000,
            [&] { return show.stderrText.find("no audio device") != std::string::npos; });
  EXPECT_NE(show.stderrText.find("no audio device: the show runs silently\n"), std::string::npos)
      << show.stderrText;
  EXPECT_EQ(Stop(show), 0);
}

TEST(OutputChoice, ALostDisplayEndsTheShowNormally) {
  Xvfb server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start (setup.sh installs it)";
  testing_support::TempFolder folder;
  Show show = StartShow(folder.path(), {{"DISPLAY", server.display()}}, false);
  ASSERT_GT(show.pid, 0);
  ASSERT_TRUE(WindowShown(server.display()));
  // The start-up text comes once the window is ready, renderer and all.
  ReadUntil(show.out, show.stdoutText, 5000, [&] { return !show.stdoutText.empty(); });
  server.Kill();
  // No signal: the show must notice the lost connection by itself.
  EXPECT_EQ(Stop(show, false), 0) << show.stderrText;
  ASSERT_GE(show.stdoutText.size(), kClosing.size());
  EXPECT_EQ(show.stdoutText.substr(show.stdoutText.size() - kClosing.size()), kClosing);
  struct stat info;
  EXPECT_NE(lstat((folder / "\xFF").c_str(), &info), 0);
}

// The screen the show ends on stays in the window for three seconds, or
// until a key. A folder named FFh makes the start-up fail at once
// ("Failed to load music!"), so that the end comes quickly.
TEST(OutputChoice, TheClosingScreenStaysUntilAKey) {
  Xvfb server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start (setup.sh installs it)";
  for (bool key : {false, true}) {
    SCOPED_TRACE(key ? "a key pressed" : "no key");
    testing_support::TempFolder folder;
    ASSERT_EQ(mkdir((folder / "\xFF").c_str(), 0700), 0);
    const auto start = Clock::now();
    Show show = StartShow(folder.path(), {{"DISPLAY", server.display()}}, false);
    ASSERT_GT(show.pid, 0);
    ReadUntil(show.out, show.stdoutText, 8000,
              [&] { return show.stdoutText.find("Failed to load music!") != std::string::npos; });
    const auto failed = Clock::now();
    if (key) {
      std::string command = "xdotool search --name 'Zunda Glimorvex' windowfocus --sync key space";
      EXPECT_EQ(std::system(("DISPLAY=" + server.display() + " " + command).c_str()), 0);
    }
    EXPECT_EQ(Stop(show, false), 0);
    const double held = std::chrono::duration<double>(Clock::now() - failed).count();
    if (key) {
      EXPECT_LT(held, 2.5);
    } else {
      EXPECT_GT(std::chrono::duration<double>(Clock::now() - start).count(), 2.9);
    }
  }
}

TEST(OutputChoice, ArgumentsBesidesHelpAndVersionAreRefused) {
  const struct {
    const char* env;
    const char* arguments;
    int code;
    const char* text;
  } cases[] = {
      {"", "--help", 0, "usage: zunda"},
      {"", "--version", 0, "zunda 1.0"},
      {"", "--fullscreen", 2, "zunda: unknown argument --fullscreen"},
      {"", "a b", 2, "usage: zunda"},
      {"ZUNDA_VIDEO=tv", "", 2, "ZUNDA_VIDEO=tv: use window, terminal or none"},
  };
  for (const auto& c : cases) {
    std::string command = std::string("timeout 20 env ") + c.env + " " + testing_support::BinaryPath("zunda") +
                          " " + c.arguments + " 2>&1 </dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    int status = pclose(pipe);
    EXPECT_EQ(WEXITSTATUS(status), c.code) << c.arguments;
    EXPECT_NE(out.find(c.text), std::string::npos) << c.arguments << ": " << out;
  }
}

}  // namespace
