// DOS conventional memory (functions 48h, 49h, 4Ah): a chain of memory
// control blocks in the emulated address space, one paragraph each ('M',
// or 'Z' for the last; owner word, 0 = free; size word in paragraphs) in
// front of its block. First fit; adjacent free blocks are merged when the
// chain is walked, as DOS does. The arena runs from paragraph 2000h to the
// top of conventional memory at A000h.
#include <algorithm>

#include "platform/internal.h"

namespace dos {

namespace {

constexpr uint16_t kArenaStart = 0x2000;
constexpr uint16_t kArenaEnd = 0xA000;
constexpr uint16_t kOwnerFree = 0;
constexpr uint16_t kOwnerDos = 8;
constexpr uint8_t kMiddle = 'M';
constexpr uint8_t kLast = 'Z';

uint16_t programOwner = 0x1000;

struct Mcb {
  uint16_t segment;
  uint8_t* p;
  explicit Mcb(uint16_t seg) : segment(seg), p(machine::Segment(seg)) {}
  uint8_t Signature() const { return p[0]; }
  uint16_t Owner() const { return static_cast<uint16_t>(p[1] | p[2] << 8); }
  uint16_t Size() const { return static_cast<uint16_t>(p[3] | p[4] << 8); }
  void Set(uint8_t signature, uint16_t owner, uint16_t size) {
    p[0] = signature;
    p[1] = static_cast<uint8_t>(owner);
    p[2] = static_cast<uint8_t>(owner >> 8);
    p[3] = static_cast<uint8_t>(size);
    p[4] = static_cast<uint8_t>(size >> 8);
  }
  void SetOwner(uint16_t owner) { Set(Signature(), owner, Size()); }
  bool Valid() const { return Signature() == kMiddle || Signature() == kLast; }
  bool Free() const { return Owner() == kOwnerFree; }
  bool IsLast() const { return Signature() == kLast; }
  uint16_t NextSegment() const { return static_cast<uint16_t>(segment + 1 + Size()); }
};

// Walks the chain, merging free neighbours; false when the chain is broken.
bool Merge() {
  uint16_t seg = kArenaStart;
  for (;;) {
    Mcb block(seg);
    if (!block.Valid()) return false;
    if (block.IsLast()) return true;
    Mcb next(block.NextSegment());
    if (!next.Valid() || next.NextSegment() > kArenaEnd) return false;
    if (block.Free() && next.Free()) {
      block.Set(next.Signature(), kOwnerFree, static_cast<uint16_t>(block.Size() + 1 + next.Size()));
      continue;
    }
    seg = next.segment;
  }
}

template <typename Visit>
void ForEachBlock(Visit visit) {
  for (uint16_t seg = kArenaStart;;) {
    Mcb block(seg);
    visit(block);
    if (block.IsLast()) return;
    seg = block.NextSegment();
  }
}

uint16_t LargestFreeParagraphs() {
  uint16_t largest = 0;
  ForEachBlock([&](Mcb& b) {
    if (b.Free()) largest = std::max(largest, b.Size());
  });
  return largest;
}

// Cuts `block` to `size` paragraphs, the rest becoming a free block.
void Split(Mcb& block, uint16_t size) {
  if (block.Size() == size) return;
  uint16_t rest = static_cast<uint16_t>(block.Size() - size - 1);
  Mcb tail(static_cast<uint16_t>(block.segment + 1 + size));
  tail.Set(block.Signature(), kOwnerFree, rest);
  block.Set(kMiddle, block.Owner(), size);
}

bool InArena(uint16_t blockSegment) {
  return blockSegment > kArenaStart && blockSegment < kArenaEnd;
}

}  // namespace

uint16_t Allocate(uint16_t paragraphs, uint16_t& segment, uint16_t& largest) {
  if (!Merge()) return kMemoryBlocksDestroyed;
  uint16_t found = 0;
  ForEachBlock([&](Mcb& b) {
    if (!found && b.Free() && b.Size() >= paragraphs) found = b.segment;
  });
  if (!found) {
    largest = LargestFreeParagraphs();
    return kInsufficientMemory;
  }
  Mcb block(found);
  Split(block, paragraphs);
  block.SetOwner(programOwner);
  segment = static_cast<uint16_t>(found + 1);
  largest = paragraphs;
  return kOk;
}

uint16_t Free(uint16_t segment) {
  if (!InArena(segment)) return kInvalidBlock;
  Mcb block(static_cast<uint16_t>(segment - 1));
  if (!block.Valid()) return kInvalidBlock;
  block.SetOwner(kOwnerFree);
  return kOk;
}

uint16_t Resize(uint16_t segment, uint16_t paragraphs, uint16_t& largest) {
  if (!InArena(segment)) return kInvalidBlock;
  if (!Merge()) return kMemoryBlocksDestroyed;
  Mcb block(static_cast<uint16_t>(segment - 1));
  if (!block.Valid()) return kInvalidBlock;
  uint32_t available = block.Size();
  if (!block.IsLast()) {
    Mcb next(block.NextSegment());
    if (next.Free()) available += 1u + next.Size();
  }
  if (paragraphs > available) {
    largest = static_cast<uint16_t>(available);
    return kInsufficientMemory;
  }
  if (paragraphs > block.Size()) {
    Mcb next(block.NextSegment());
    block.Set(next.Signature(), block.Owner(), static_cast<uint16_t>(available));
  }
  Split(block, paragraphs);
  largest = paragraphs;
  return kOk;
}

uint32_t TotalFree() {
  if (!Merge()) return 0;
  uint32_t total = 0;
  ForEachBlock([&](Mcb& b) {
    if (b.Free()) total += b.Size();
  });
  return total * 16;
}

uint32_t LargestFree() {
  if (!Merge()) return 0;
  return uint32_t(LargestFreeParagraphs()) * 16;
}

}  // namespace dos

namespace machine::internal {

// Lays out the arena: all of it free, or, when the machine is to report a
// given amount, that many free bytes (in whole paragraphs) at the bottom and
// a block held by DOS above them up to the top of memory.
void StartArena(int64_t freeBytes, uint16_t owner) {
  using namespace dos;
  programOwner = owner;
  constexpr uint32_t kTotal = kArenaEnd - kArenaStart;  // paragraphs, MCBs included
  if (freeBytes < 0 || freeBytes / 16 >= int64_t(kTotal - 2)) {
    Mcb(kArenaStart).Set(kLast, kOwnerFree, static_cast<uint16_t>(kTotal - 1));
    return;
  }
  uint16_t freeParagraphs = static_cast<uint16_t>(freeBytes / 16);
  uint16_t held = static_cast<uint16_t>(kTotal - 2 - freeParagraphs);
  Mcb(kArenaStart).Set(kMiddle, kOwnerFree, freeParagraphs);
  Mcb(static_cast<uint16_t>(kArenaStart + 1 + freeParagraphs)).Set(kLast, kOwnerDos, held);
}

}  // namespace machine::internal
