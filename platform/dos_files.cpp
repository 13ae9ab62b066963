// DOS file handles (functions 3Ch–42h) on the host's files. Names are taken
// byte for byte as host paths relative to the current directory, so the
// one-byte name FFh is a file of that name. Handles 0–4 are the standard
// devices; files get 5 and up, 20 at most open at once, as under a default
// DOS configuration. Host errors map onto DOS error codes.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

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

uint16_t OpenWith(const char* name, int flags, Handle& handle) {
  int slot = FreeSlot();
  if (slot < 0) return kTooManyOpenFiles;
  int fd = ::open(name, flags | O_CLOEXEC, 0666);
  if (fd < 0) return FromErrno(errno);
  struct stat info;
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd);
    return kAccessDenied;
  }
  files.fd[slot] = fd;
  handle = static_cast<Handle>(slot);
  return kOk;
}

}  // namespace

uint16_t Create(const char* name, Handle& handle) {
  // The directory may be shared and the name known in advance: never write
  // through a symbolic link someone placed there.
  return OpenWith(name, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, handle);
}

uint16_t Open(const char* name, uint8_t access, Handle& handle) {
  static constexpr int kFlags[3] = {O_RDONLY, O_WRONLY, O_RDWR};
  if ((access & 7) > 2) return kInvalidAccess;
  return OpenWith(name, kFlags[access & 7], handle);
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
    if (n < 0 && errno == EINTR) continue;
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
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return kAccessDenied;
    done = static_cast<uint16_t>(done + n);
  }
  return kOk;
}

uint16_t Delete(const char* name) {
  struct stat info;
  if (::lstat(name, &info) == 0 && S_ISDIR(info.st_mode)) return kAccessDenied;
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
