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
#include <atomic>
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

// The buffer of a file done with waits here for the next file: a render's
// passes write one output after another, and a buffer whose pages the
// process has already touched costs the kernel nothing, where a fresh
// megabyte costs 256 page faults (about half a millisecond here).
std::atomic<char*> spareBuffer{nullptr};

}  // namespace

char* OutputFile::Free::Take() {
  char* buffer = spareBuffer.exchange(nullptr);
  return buffer != nullptr ? buffer : static_cast<char*>(std::aligned_alloc(kAlign, kBuffer));
}

void OutputFile::Free::operator()(char* p) const {
  char* none = nullptr;
  if (!spareBuffer.compare_exchange_strong(none, p)) std::free(p);
}

OutputFile::~OutputFile() { Discard(); }

// Written in large pieces from buffer_ (the C library's own buffer would
// copy every byte a second time).
void OutputFile::Unbuffered() {
  if (buffer_ == nullptr) buffer_.reset(Free::Take());
  if (buffer_ == nullptr) Fail(ENOMEM);
  held_ = 0;
  std::setvbuf(file_, nullptr, _IONBF, 0);
}

// Direct writes where the file system takes them at kAlign: statx says
// the alignment it needs (none: it has no direct form); a kernel that does
// not say is tried.
void OutputFile::TryDirect() {
#if defined(__linux__) && defined(O_DIRECT)
  const int fd = ::fileno(file_);
#if defined(STATX_DIOALIGN)
  struct statx info;
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &info) == 0 && (info.stx_mask & STATX_DIOALIGN) != 0) {
    const uint32_t offsets = info.stx_dio_offset_align, memory = info.stx_dio_mem_align;
    if (offsets == 0 || memory == 0 || kAlign % offsets != 0 || kAlign % memory != 0) return;
  }
#endif
  const int flags = ::fcntl(fd, F_GETFL);
  direct_ = flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_DIRECT) == 0;
  written_ = 0;
#endif
}

// Whole aligned blocks at the file's end. A part write (a size limit, a
// full disk) or a refusal of the direct form sends the rest the ordinary
// way, which says why it fails if it does.
bool OutputFile::PutDirect(const char* data, size_t size) {
  for (;;) {
    const ssize_t n = ::write(::fileno(file_), data, size);
    if (n == ssize_t(size)) {
      written_ += size;
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      written_ += size_t(n);
      data += n;
      size -= size_t(n);
    }
    if (!EndDirect()) return Fail(errno);
    return Put(data, size);
  }
}

bool OutputFile::EndDirect() {
  direct_ = false;
#if defined(__linux__) && defined(O_DIRECT)
  const int fd = ::fileno(file_);
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_DIRECT) == 0;
#else
  return true;
#endif
}

// Everything held goes out, the last part block through the page cache;
// the file is written the ordinary way from then on.
bool OutputFile::LeaveDirect() {
  if (direct_ && !Drain()) return false;
  if (direct_ && !EndDirect()) return Fail(errno);
  return Drain();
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
  direct_ = false;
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
  TryDirect();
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
  if (direct_) return WriteThrough(static_cast<const char*>(data), size);
  if (!Drain()) return false;
  if (size < kBuffer) {
    std::memcpy(buffer_.get(), data, size);
    held_ = size;
  } else if (!Put(data, size)) {
    return false;
  }
  return Appended(size);
}

// Direct writes take every byte through the buffer, which keeps them
// aligned.
bool OutputFile::WriteThrough(const char* data, size_t size) {
  for (size_t left = size; left > 0;) {
    if (held_ == kBuffer && !Drain()) return false;
    const size_t piece = std::min(left, kBuffer - held_);
    std::memcpy(buffer_.get() + held_, data, piece);
    held_ += piece;
    data += piece;
    left -= piece;
  }
  return Appended(size);
}

// Direct: the whole blocks held go out, a part block stays for the next.
bool OutputFile::Drain() {
  const size_t held = held_;
  held_ = 0;
  if (held == 0) return ok();
  if (!direct_) return Put(buffer_.get(), held);
  const size_t whole = held / kAlign * kAlign;
  if (whole > 0 && !PutDirect(buffer_.get(), whole)) return false;
  const size_t rest = held - whole;
  if (!direct_) return rest == 0 || Put(buffer_.get() + whole, rest);
  std::memmove(buffer_.get(), buffer_.get() + whole, rest);
  held_ = rest;
  return true;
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
  if (direct_) {
    // Held bytes are overwritten where they wait; at the end it is a write.
    const uint64_t end = written_ + held_;
    if (offset == end) return Write(data, size);
    if (offset >= written_ && offset + size <= end) {
      std::memcpy(buffer_.get() + (offset - written_), data, size);
      return true;
    }
  }
  if (!LeaveDirect()) return false;
  errno = 0;
  if (std::fflush(file_) != 0 || ::fseeko(file_, off_t(offset), SEEK_SET) != 0) return Fail(errno);
  if (!Put(data, size)) return false;
  if (std::fflush(file_) != 0 || ::fseeko(file_, 0, SEEK_END) != 0) return Fail(errno);
  return true;
}

// A disk that fills up or a quota may only show at the flush, the sync or
// the close, so each is checked.
bool OutputFile::CloseFile() {
  bool closed = LeaveDirect();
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
  buffer_.reset();
  return true;
}

void OutputFile::Discard() {
  held_ = 0;
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
  buffer_.reset();
}

}  // namespace out
