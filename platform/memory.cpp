// The PC's real-mode address space as one byte array: conventional memory
// with the DOS arena, the VGA's display memory at A0000h and text buffer at
// B8000h, and the 64 KB above 1 MB. Memory is addressed by physical byte
// offsets; a pointer into it converts back to its address.
#include <cstring>
#include <memory>

#include "platform/internal.h"
#include "platform/zeroed_pages.h"

namespace machine {

namespace {
// Made on first use: programs keep pointers into it from their own
// start-up on.
ZeroedPages& Block() {
  static ZeroedPages block(kMemorySize);
  return block;
}
}  // namespace

uint8_t* Linear(uint32_t address) { return Block().data() + (address % kMemorySize); }

uint32_t PhysicalAddress(const void* pointer) {
  return static_cast<uint32_t>(static_cast<const uint8_t*>(pointer) - Block().data());
}

namespace internal {
void ResetMemory() { Block().Clear(); }
}  // namespace internal

}  // namespace machine
