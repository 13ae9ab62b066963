// A file written in full or not at all. The bytes go to a temporary file in
// the destination's folder, which Commit renames onto the destination once
// everything was written, flushed to the disk and closed without an error;
// an OutputFile dropped without Commit removes its temporary file, so a
// failed or interrupted run leaves the destination as it was.
//
// A destination that exists and is not a regular file (/dev/null, a FIFO, a
// terminal) is written in place: it cannot be replaced by a rename. A
// destination that is a symbolic link replaces the file the link names.
//
// Every failure keeps a message of the form "cannot write PATH: reason";
// after the first one every later operation fails at once.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace out {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Whether Open would write `path` through a temporary file (a regular
  // file, or a name still free), so that an output left without Commit
  // leaves nothing behind.
  static bool Replaceable(const std::string& path);

  // Starts the file for `path`. Refused, before anything is written, when
  // `path` is one of `inputs` (the same device and inode, under any name).
  bool Open(const std::string& path, const std::vector<std::string>& inputs = {});
  // Kept in memory until a large piece has gathered: the file system's cost
  // per write outweighs the copy by far.
  bool Write(const void* data, size_t size) {
    if (file_ == nullptr || size > kBuffer - held_ || !ok()) return WriteLarge(data, size);
    std::memcpy(buffer_.get() + held_, data, size);
    held_ += size;
    return Appended(size);
  }
  // Overwrites bytes already written (a header completed at the end); the
  // next Write appends again.
  bool WriteAt(uint64_t offset, const void* data, size_t size);
  // Flushes, syncs and closes the file, then renames it into place.
  bool Commit();
  // Removes the temporary file; the destination stays as it was.
  void Discard();

  bool isOpen() const { return file_ != nullptr; }
  bool ok() const { return error_.empty(); }
  // Empty while everything went well.
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }

 private:
  bool Fail(int error);
  bool Fail(const std::string& reason);
  bool OpenTemporary(const std::string& target);
  bool CloseFile();
  bool Put(const void* data, size_t size);
  bool WriteLarge(const void* data, size_t size);
  bool Drain();
  bool Appended(size_t size) {
    appended_ += size;
    if (appended_ > reserved_ && appended_ >= kReserveFrom) Reserve();
    return true;
  }
  void Reserve();

  void Unbuffered();
  bool WriteThrough(const char* data, size_t size);
  void TryDirect();
  bool PutDirect(const char* data, size_t size);
  bool EndDirect();
  bool LeaveDirect();

  // A buffer done with is kept for the next file (see output_file.cpp).
  struct Free {
    static char* Take();
    void operator()(char* p) const;
  };
  // The piece written at a time, and the alignment of the buffer and of
  // every direct write's offset and size.
  static constexpr size_t kBuffer = 1 << 20;
  static constexpr size_t kAlign = 4096;

  std::FILE* file_ = nullptr;  // unbuffered: the bytes wait in buffer_
  std::unique_ptr<char[], Free> buffer_;  // kBuffer bytes at kAlign while the file is open
  size_t held_ = 0;           // bytes in buffer_ not yet written
  // The temporary file is written past the page cache while the file
  // system takes it: an output is written once and not read back here, and
  // the cache's pages (their allocation, copy and flush) cost the kernel
  // more than a render's mixing of the sound in them. Then every write is
  // whole aligned blocks from the file's end; the last part block and any
  // overwrite of bytes already out go through the page cache.
  bool direct_ = false;
  uint64_t written_ = 0;  // the file's bytes before buffer_'s, while direct_
  std::string path_;       // as the caller named it, for messages
  std::string target_;     // what the rename replaces
  std::string temporary_;  // empty when writing in place
  std::string error_;
  // Room reserved ahead once a temporary file has grown past
  // kReserveFrom, kReserveStep bytes at a time.
  static constexpr uint64_t kReserveFrom = 1 << 20;
  static constexpr uint64_t kReserveStep = 8 << 20;
  uint64_t appended_ = 0, reserved_ = 0;
  bool reserving_ = false;  // the temporary file, until the file system refuses
};

}  // namespace out
