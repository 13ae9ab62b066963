// Standard error sent to /dev/null for the life of the object: while an
// audio device or a display is looked for, the host's libraries (ALSA,
// Wayland, Xlib) print their complaints about what is missing, which would
// land in the middle of the program's own messages and the terminal picture.
// Only one thread may print while it lives.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace out {

class QuietStderr {
 public:
  QuietStderr() {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    int null = open("/dev/null", O_WRONLY);
    if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    if (null >= 0) close(null);
  }
  ~QuietStderr() {
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_ = -1;
};

}  // namespace out
