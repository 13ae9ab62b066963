/*
 * Takes a block from mmap, or from calloc if that fails, and records which, since release and
 * clearing both depend on it.
 */
#include "platform/zeroed_pages.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace machine {

ZeroedPages::ZeroedPages(size_t bytes) : size_(bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p != MAP_FAILED) {
    data_ = static_cast<uint8_t*>(p);
    mapped_ = true;
    return;
  }
  data_ = static_cast<uint8_t*>(std::calloc(bytes, 1));
  if (data_ == nullptr) {
    std::fprintf(stderr, "out of memory for %zu bytes\n", bytes);
    std::exit(1);
  }
}

ZeroedPages::~ZeroedPages() {
  if (mapped_) {
    munmap(data_, size_);
  } else {
    std::free(data_);
  }
}

// The address range stays mapped, so pointers taken from data() remain valid afterwards.
void ZeroedPages::Clear() {
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
  // Linux: private anonymous pages read as zeros again once given back.
  if (mapped_ && madvise(data_, size_, MADV_DONTNEED) == 0) return;
#endif
  // Also the fallback when madvise fails, so a mapped block still ends up zeroed.
  std::memset(data_, 0, size_);
}

}  // namespace machine
