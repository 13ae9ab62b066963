// DOS file handles (functions 3Ch–42h) on the host's files. Names are taken
// byte for byte as host paths relative to the current directory, so the
// one-byte name FFh is a file of that name. Handles 0–4 are the standard
// devices; files get 5 and up, 20 at most open at once, as under a default
// DOS configuration. Host errors map onto DOS error codes.
//
// DOS knows only plain files: a name that is a symbolic link, a FIFO, a
// folder or a device is refused by create, open and delete alike, never
// followed, opened or removed (a FIFO would block the program for good, a
// link would lead it to some other file). A create that fails says why in
// one line on standard error, as DOS programs do not. A read or write that
// a quit request interrupts gives up.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/host.h"
#include "platform/internal.h"

namespace dos {

namespace {

constexpr Handle kFirstFileHandle = 5;
constexpr int kMaxHandles = 20;

struct Files {
  std::array<int, kMaxHandles> fd;
  Files() { fd.fill(-1); }
};
Files files;

uint16_t FromErrno(int error) {
  switch (error) {
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EINVAL:
      return kInvalidAccess;
    default:
      return kAccessDenied;  // EACCES, EPERM, EISDIR, ELOOP (a link at the name), EROFS, …
  }
}

int FreeSlot() {
  for (int i = kFirstFileHandle; i < kMaxHandles; ++i) {
    if (files.fd[i] < 0) return i;
  }
  return -1;
}

int HostFd(Handle handle) {
  if (handle >= kMaxHandles || handle < kFirstFileHandle) return -1;
  return files.fd[handle];
}

// What a name that is no plain file is, or null for a plain file.
const char* NotAFile(mode_t mode) {
  if (S_ISREG(mode)) return nullptr;
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISSOCK(mode)) return "a socket";
  return "a device";
}

// The name as it can be shown: bytes outside printable ASCII as XXh.
std::string Shown(const char* name) {
  std::string shown;
  for (const char* p = name; *p; ++p) {
    const uint8_t byte = static_cast<uint8_t>(*p);
    if (byte >= 0x20 && byte < 0x7F) {
      shown += *p;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "%02Xh", unsigned(byte));
      shown += hex;
    }
  }
  return shown;
}

// One line for a create that failed; the same again (the program retries
// the same name) is not repeated.
void ReportCreate(const char* name, const std::string& reason) {
  static std::string last;
  const std::string line = std::string(program_invocation_short_name) + ": cannot create the file " + Shown(name) +
                           ": " + reason + "\n";
  if (line == last) return;
  last = line;
  std::fputs(line.c_str(), stderr);
}

// Opens a plain file only: the entry is looked at first, and what was
// opened is checked again, in case it was swapped in between. O_NONBLOCK
// keeps an open of a FIFO from waiting for a writer.
// A name under /proc/self/fd/ is a file the host program opened itself
// (modplay's copy of standard input): its link is the way to that file and
// is followed; what it leads to must still be a plain file.
bool HostDescriptor(const char* name) { return std::strncmp(name, "/proc/self/fd/", 14) == 0; }

uint16_t OpenWith(const char* name, int flags, Handle& handle, bool creating) {
  int slot = FreeSlot();
  if (slot < 0) return kTooManyOpenFiles;
  struct stat info;
  const bool descriptor = HostDescriptor(name);
  const char* what = !descriptor && ::lstat(name, &info) == 0 ? NotAFile(info.st_mode) : nullptr;
  flags |= O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (descriptor ? 0 : O_NOFOLLOW);
  const int fd = what ? -1 : ::open(name, flags, 0666);
  const int error = errno;
  if (fd >= 0 && ::fstat(fd, &info) == 0) what = NotAFile(info.st_mode);
  if (what) {
    if (fd >= 0) ::close(fd);
    if (creating) ReportCreate(name, std::string("it is ") + what + ", not a plain file");
    return kAccessDenied;
  }
  if (fd < 0) {
    if (creating) ReportCreate(name, std::strerror(error));
    return FromErrno(error);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  files.fd[slot] = fd;
  handle = static_cast<Handle>(slot);
  return kOk;
}

// EINTR: the transfer goes on, unless the program was asked to end.
bool Interrupted(ssize_t n) { return n < 0 && errno == EINTR && !machine::QuitRequested(); }

}  // namespace

uint16_t Create(const char* name, Handle& handle) {
  return OpenWith(name, O_RDWR | O_CREAT | O_TRUNC, handle, true);
}

uint16_t Open(const char* name, uint8_t access, Handle& handle) {
  static constexpr int kFlags[3] = {O_RDONLY, O_WRONLY, O_RDWR};
  if ((access & 7) > 2) return kInvalidAccess;
  return OpenWith(name, kFlags[access & 7], handle, false);
}

uint16_t Close(Handle handle) {
  int fd = HostFd(handle);
  if (fd < 0) return kInvalidHandle;
  ::close(fd);
  files.fd[handle] = -1;
  return kOk;
}

uint16_t Read(Handle handle, void* buffer, uint16_t count, uint16_t& done) {
  done = 0;
  int fd = HostFd(handle);
  if (fd < 0) return kInvalidHandle;
  uint8_t* p = static_cast<uint8_t*>(buffer);
  while (done < count) {
    ssize_t n = ::read(fd, p + done, count - done);
    if (Interrupted(n)) continue;
    if (n < 0) return kAccessDenied;
    if (n == 0) break;
    done = static_cast<uint16_t>(done + n);
  }
  return kOk;
}

uint16_t WriteFile(Handle handle, const void* buffer, uint16_t count, uint16_t& done) {
  done = 0;
  if (handle == 1 || handle == 2) {
    Write(buffer, count);
    done = count;
    return kOk;
  }
  int fd = HostFd(handle);
  if (fd < 0) return kInvalidHandle;
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  while (done < count) {
    ssize_t n = ::write(fd, p + done, count - done);
    if (Interrupted(n)) continue;
    if (n <= 0) return kAccessDenied;
    done = static_cast<uint16_t>(done + n);
  }
  return kOk;
}

uint16_t Delete(const char* name) {
  struct stat info;
  if (::lstat(name, &info) == 0 && NotAFile(info.st_mode)) return kAccessDenied;
  if (::unlink(name) != 0) return FromErrno(errno);
  return kOk;
}

uint16_t Seek(Handle handle, uint8_t origin, int32_t distance, uint32_t& position) {
  static constexpr int kWhence[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
  int fd = HostFd(handle);
  if (fd < 0) return kInvalidHandle;
  if (origin > 2) return kInvalidFunction;
  // From the start the distance is an unsigned 32-bit position.
  off_t offset = origin == 0 ? off_t(uint32_t(distance)) : off_t(distance);
  off_t at = ::lseek(fd, offset, kWhence[origin]);
  if (at < 0) return kInvalidFunction;
  if (at > 0xFFFFFFFFll) return kInvalidFunction;
  position = static_cast<uint32_t>(at);
  return kOk;
}

}  // namespace dos

namespace machine::internal {

void CloseAllFiles() {
  for (int i = 0; i < dos::kMaxHandles; ++i) {
    if (dos::files.fd[i] >= 0) ::close(dos::files.fd[i]);
    dos::files.fd[i] = -1;
  }
}

}  // namespace machine::internal
