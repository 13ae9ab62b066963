// The temporary file is ".NAME.XXXXXX" beside the destination, made by
// mkstemp (so never a file someone placed there) and given the mode a plain
// create would give. The rename is atomic within one folder: a reader sees
// the old file or the whole new one.
#include "platform/out/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace out {

namespace {

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The mode a create with 0666 gets under the process's umask.
mode_t CreateMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

std::string Folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

OutputFile::~OutputFile() { Discard(); }

// Written in large pieces from buffer_ (the C library's own buffer would
// copy every byte a second time).
void OutputFile::Unbuffered() {
  constexpr size_t kBuffer = 256 * 1024;
  buffer_.resize(kBuffer);
  held_ = 0;
  std::setvbuf(file_, nullptr, _IONBF, 0);
}

bool OutputFile::Fail(int error) { return Fail(std::strerror(error != 0 ? error : EIO)); }

bool OutputFile::Fail(const std::string& reason) {
  if (error_.empty()) error_ = "cannot write " + path_ + ": " + reason;
  return false;
}

bool OutputFile::Replaceable(const std::string& path) {
  struct stat existing;
  if (::stat(path.c_str(), &existing) != 0) return errno == ENOENT;
  return S_ISREG(existing.st_mode);
}

bool OutputFile::Open(const std::string& path, const std::vector<std::string>& inputs) {
  // Past a file-size limit (ulimit -f) a write then fails with EFBIG, which
  // is reported, instead of SIGXFSZ ending the process with a partial file.
  ::signal(SIGXFSZ, SIG_IGN);
  Discard();
  path_ = path;
  error_.clear();
  appended_ = reserved_ = 0;
  reserving_ = false;
  struct stat existing;
  if (::stat(path.c_str(), &existing) != 0) {
    if (errno != ENOENT) return Fail(errno);
    return OpenTemporary(path);
  }
  for (const std::string& input : inputs) {
    struct stat in;
    if (::stat(input.c_str(), &in) == 0 && SameFile(in, existing)) return Fail("it is the input file " + input);
  }
  if (S_ISDIR(existing.st_mode)) return Fail(EISDIR);
  if (S_ISREG(existing.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return Fail(errno);
    return OpenTemporary(resolved);
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Fail(errno);
  file_ = ::fdopen(fd, "wb");
  if (file_ == nullptr) {
    const int error = errno;
    ::close(fd);
    return Fail(error);
  }
  Unbuffered();
  target_ = path;
  return true;
}

bool OutputFile::OpenTemporary(const std::string& target) {
  reserving_ = true;
  std::string name = Folder(target) + "/." + BaseName(target) + ".XXXXXX";
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return Fail(errno);
  file_ = ::fdopen(fd, "wb");
  if (file_ == nullptr || ::fchmod(fd, CreateMode()) != 0) {
    const int error = errno;
    if (file_ != nullptr) std::fclose(file_);
    else ::close(fd);
    file_ = nullptr;
    ::unlink(name.c_str());
    return Fail(error);
  }
  Unbuffered();
  target_ = target;
  temporary_ = name;
  return true;
}

bool OutputFile::Put(const void* data, size_t size) {
  if (!ok()) return false;
  if (file_ == nullptr) return Fail(EBADF);
  errno = 0;
  if (std::fwrite(data, 1, size, file_) != size) return Fail(errno);
  return true;
}

// What does not fit beside the bytes held: those out first, then it is
// held in turn, or written at once when it is a large piece itself.
bool OutputFile::WriteLarge(const void* data, size_t size) {
  if (file_ == nullptr || !ok()) return Put(data, size);  // fails, saying why
  if (!Drain()) return false;
  if (size < buffer_.size()) {
    std::memcpy(buffer_.data(), data, size);
    held_ = size;
  } else if (!Put(data, size)) {
    return false;
  }
  return Appended(size);
}

bool OutputFile::Drain() {
  const size_t held = held_;
  held_ = 0;
  return held == 0 ? ok() : Put(buffer_.data(), held);
}

// A large file's blocks are reserved ahead of its writes, which costs the
// file system much less than finding room for each page as it comes (about
// a fifth of a long render's system time); the reserve past the end is
// given back at the close. Only for the temporary file, and only where the
// file system can: a refusal (a full disk included) is left for the writes
// themselves to meet and report.
void OutputFile::Reserve() {
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
  if (!reserving_) return;
  const uint64_t from = std::max(reserved_, appended_);
  if (::fallocate(::fileno(file_), FALLOC_FL_KEEP_SIZE, off_t(from), off_t(kReserveStep)) != 0) {
    reserving_ = false;
    return;
  }
  reserved_ = from + kReserveStep;
#endif
}

bool OutputFile::WriteAt(uint64_t offset, const void* data, size_t size) {
  if (!ok()) return false;
  if (file_ == nullptr) return Fail(EBADF);
  if (!Drain()) return false;
  errno = 0;
  if (std::fflush(file_) != 0 || ::fseeko(file_, off_t(offset), SEEK_SET) != 0) return Fail(errno);
  if (!Put(data, size)) return false;
  if (std::fflush(file_) != 0 || ::fseeko(file_, 0, SEEK_END) != 0) return Fail(errno);
  return true;
}

// A disk that fills up or a quota may only show at the flush, the sync or
// the close, so each is checked.
bool OutputFile::CloseFile() {
  bool closed = Drain();
  std::FILE* file = file_;
  file_ = nullptr;
  errno = 0;
  closed = closed && (std::fflush(file) == 0 || Fail(errno));
  // The size stays that of the bytes written; truncating to it gives the
  // reserve back.
  if (closed && reserved_ > 0) {
    const off_t end = ::lseek(::fileno(file), 0, SEEK_END);
    if (end < 0 || ::ftruncate(::fileno(file), end) != 0) closed = Fail(errno);
  }
  if (closed && !temporary_.empty() && ::fsync(::fileno(file)) != 0) closed = Fail(errno);
  errno = 0;
  if (std::fclose(file) != 0) closed = Fail(errno);
  return closed;
}

bool OutputFile::Commit() {
  if (file_ == nullptr) {
    Discard();
    return Fail(EBADF);
  }
  if (!ok() || !CloseFile()) {
    Discard();
    return false;
  }
  if (!temporary_.empty() && ::rename(temporary_.c_str(), target_.c_str()) != 0) {
    const int error = errno;
    Discard();
    return Fail(error);
  }
  temporary_.clear();
  return true;
}

void OutputFile::Discard() {
  held_ = 0;
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

}  // namespace out
