// Raw mode and signals for modplay. Everything the signal handlers call is
// async-signal-safe: tcsetattr, tcflush, write, sigaction, raise.
#include "tools/modplay/tty.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/host.h"

namespace modplay::tty {

namespace {

// Leaves synchronized output, resets colours, shows the cursor, leaves the
// alternate screen.
constexpr char kLeaveScreen[] = "\x1b[?2026l\x1b[0m\x1b[?25h\x1b[?1049l";

constexpr int kEscapeWaitMs = 25;

int keyboard = -1;
bool ownKeyboard = false;  // opened /dev/tty ourselves
struct termios saved;
volatile sig_atomic_t raw = 0;
volatile sig_atomic_t fullScreen = 0;
volatile sig_atomic_t resized = 0;
volatile sig_atomic_t quitAsked = 0;

void WriteRaw(const char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    size -= size_t(n);
  }
}

void OnQuitSignal(int) {
  quitAsked = 1;
  machine::RequestQuit();
}

void OnResize(int) { resized = 1; }

void OnCrash(int signal) {
  Restore();
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigaction(signal, &action, nullptr);
  raise(signal);
}

void Handle(int signal, void (*handler)(int)) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

void RestoreAtExit() { Restore(); }

struct termios rawSettings;

// Ctrl+Z: the terminal as the shell expects it while stopped, raw again
// (and the full screen back) once continued.
void OnSuspend(int) {
  const bool wasRaw = raw != 0, wasFull = fullScreen != 0;
  Restore();
  Handle(SIGTSTP, SIG_DFL);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &tstp, nullptr);  // blocked while its handler runs
  raise(SIGTSTP);
  // Continued.
  Handle(SIGTSTP, OnSuspend);
  if (wasRaw && tcsetattr(keyboard, TCSANOW, &rawSettings) == 0) raw = 1;
  if (wasFull) EnterFullScreen();
  resized = 1;  // the whole screen is drawn again
}

}  // namespace

bool OpenKeyboard() {
  if (raw) return true;
  keyboard = isatty(STDIN_FILENO) ? STDIN_FILENO : ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  ownKeyboard = keyboard >= 0 && keyboard != STDIN_FILENO;
  // In the background (modplay &) the keys belong to the shell: changing
  // the terminal's settings would stop the process.
  const bool foreground = keyboard >= 0 && tcgetpgrp(keyboard) == getpgrp();
  if (!foreground || tcgetattr(keyboard, &saved) != 0) {
    if (ownKeyboard) ::close(keyboard);
    keyboard = -1;
    return false;
  }
  struct termios t = saved;
  t.c_lflag &= tcflag_t(~(ICANON | ECHO | IEXTEN));
  t.c_iflag &= tcflag_t(~(IXON | ICRNL));
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(keyboard, TCSANOW, &t) != 0) return false;
  rawSettings = t;
  raw = 1;
  static bool registered = false;
  if (!registered) std::atexit(RestoreAtExit);
  registered = true;
  return true;
}

namespace {
void ReadAvailable(std::string& bytes) {
  char buffer[64];
  for (;;) {
    const ssize_t n = ::read(keyboard, buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.append(buffer, size_t(n));
  }
}
}  // namespace

std::string ReadTyped() {
  std::string bytes;
  if (!raw) return bytes;
  ReadAvailable(bytes);
  // An ESC at the end may be an arrow key's sequence cut by a slow line:
  // the rest comes within a few milliseconds, or it was the Esc key.
  if (!bytes.empty() && bytes.back() == '\x1b') {
    struct pollfd wait = {keyboard, POLLIN, 0};
    if (poll(&wait, 1, kEscapeWaitMs) > 0) ReadAvailable(bytes);
  }
  return bytes;
}

void Restore() {
  if (fullScreen) {
    fullScreen = 0;
    WriteRaw(kLeaveScreen, sizeof kLeaveScreen - 1);
  }
  if (raw) {
    raw = 0;
    tcflush(keyboard, TCIFLUSH);  // keys typed while playing do not reach the shell
    tcsetattr(keyboard, TCSANOW, &saved);
  }
}

bool OutputIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

int Columns() {
  struct winsize size;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

int Rows() {
  struct winsize size;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) return size.ws_row;
  return 24;
}

bool TakeResize() {
  if (!resized) return false;
  resized = 0;
  return true;
}

void EnterFullScreen() {
  if (fullScreen) return;
  static const char kEnter[] = "\x1b[?1049h\x1b[?25l\x1b[2J";
  WriteRaw(kEnter, sizeof kEnter - 1);
  fullScreen = 1;
}

void LeaveFullScreen() {
  if (!fullScreen) return;
  fullScreen = 0;
  WriteRaw(kLeaveScreen, sizeof kLeaveScreen - 1);
}

void InstallSignalHandlers() {
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) Handle(s, OnQuitSignal);
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGPIPE}) Handle(s, OnCrash);
  Handle(SIGWINCH, OnResize);
  Handle(SIGTSTP, OnSuspend);
}

bool QuitAsked() { return quitAsked != 0; }

void Write(const std::string& text) { WriteRaw(text.data(), text.size()); }

}  // namespace modplay::tty
