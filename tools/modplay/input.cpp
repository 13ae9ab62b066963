// A module named "-" comes from standard input. The loader seeks, which a
// pipe cannot, so the bytes are copied into an anonymous memory file first
// and the loader opens that through /proc; nothing is left behind.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/modplay/modplay.h"

namespace modplay {

namespace {

std::string stdinCopy;  // the loader's path of the copy, once made

bool WriteAll(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= size_t(n);
  }
  return true;
}

// Copies standard input; an empty path and a message on failure.
std::string CopyStandardInput() {
  const int fd = memfd_create("modplay-stdin", MFD_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "modplay: cannot hold standard input: %s\n", std::strerror(errno));
    return "";
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::fprintf(stderr, "modplay: cannot read standard input: %s\n", std::strerror(errno));
      ::close(fd);
      return "";
    }
    if (n == 0) break;
    if (!WriteAll(fd, buffer, size_t(n))) {
      std::fprintf(stderr, "modplay: cannot hold standard input: %s\n", std::strerror(errno));
      ::close(fd);
      return "";
    }
  }
  return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace

bool PrepareInputs(std::vector<std::string>& files) {
  for (std::string& file : files) {
    if (file != "-") continue;
    if (stdinCopy.empty()) stdinCopy = CopyStandardInput();
    if (stdinCopy.empty()) return false;
    file = stdinCopy;
  }
  return true;
}

std::string DisplayName(const std::string& loadPath) {
  return !stdinCopy.empty() && loadPath == stdinCopy ? "standard input" : loadPath;
}

}  // namespace modplay
