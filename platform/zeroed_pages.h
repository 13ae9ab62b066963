// A block of memory that starts as zeros without being written: the system
// hands out its pages zeroed as they are first touched, and clearing it
// gives the touched pages back instead of writing zeros over them. The
// machine's memory and the card's sample memory are such blocks: a program
// touches little of them, and every start of a program would otherwise pay
// for clearing a few megabytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace machine {

class ZeroedPages {
 public:
  explicit ZeroedPages(size_t bytes);
  ~ZeroedPages();
  ZeroedPages(const ZeroedPages&) = delete;
  ZeroedPages& operator=(const ZeroedPages&) = delete;

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  // Every byte zero again.
  void Clear();

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  bool mapped_ = false;  // else a plain allocation, cleared by writing
};

}  // namespace machine
