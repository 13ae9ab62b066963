// The blurs run in place and forwards, so each pixel sees its left and upper
// neighbours already filtered. Byte sums wrap at 8 bits; the packed blur adds
// four lanes in one 32-bit word and masks away the bits its shifts carry
// between lanes, so its results stay in 0–63 whatever the input.
//
// Both blurs take a faster route when every byte of the block is in 0–63 (the
// show's intensities): then no sum wraps, no lane carries into the next, and
// each result stays in 0–63, so the same values come out of plain arithmetic
// that the compiler can keep in registers or vectors. Any other content takes
// the word-exact route. Both routes give identical bytes.
#include "gfx/filters.h"

#include <array>
#include <cstring>

#include "gfx/display.h"

namespace gfx {

namespace {

constexpr uint32_t kRow = kPageWidth;
constexpr uint32_t kLastRowAbove = kBlockSize - kRow;  // the "row above" the picture
constexpr uint32_t kLaneMask = 0x3F3F3F3F;

// True when every byte of the block is at most 63.
bool AllIntensities(const uint8_t* block) {
  uint64_t any = 0;
  for (uint32_t i = 0; i < kBlockSize; i += 8) {
    uint64_t word;
    std::memcpy(&word, block + i, 8);
    any |= word;
  }
  return (any & 0xC0C0C0C0C0C0C0C0ull) == 0;
}

// ---- BlurPage. Only the left neighbour is a chain from pixel to pixel; the
// rest of each row's sums are gathered first, the row above being finished.
// Without any wrap (all bytes 0–63), with s the neighbour sum and c the centre,
// ((s shr 2) + c) shr 1 = (s + 4c) shr 3, one add and one shift on the chain.

const uint8_t* RowAbove(uint8_t* page, uint32_t row) {
  return row == 0 ? page + kLastRowAbove : page + (row - 1) * kRow;
}

void BlurRowsInRange(uint8_t* page) {
  uint32_t left = page[kBlockSize - 1];
  uint16_t rest[kRow];
  for (uint32_t row = 0; row < kPageHeight; ++row) {
    uint8_t* c = page + row * kRow;
    const uint8_t* up = RowAbove(page, row);
    for (uint32_t x = 0; x < kRow; ++x) {
      rest[x] = static_cast<uint16_t>(up[x] + c[x + kRow] + c[x + 1] + 4 * c[x]);
    }
    for (uint32_t x = 0; x < kRow; ++x) {
      left = (rest[x] + left) >> 3;
      c[x] = static_cast<uint8_t>(left);
    }
  }
}

// Byte arithmetic as written: the sums wrap at 8 bits by themselves.
void BlurRowsExact(uint8_t* page) {
  uint8_t left = page[kBlockSize - 1];
  uint8_t rest[kRow];
  for (uint32_t row = 0; row < kPageHeight; ++row) {
    uint8_t* c = page + row * kRow;
    const uint8_t* up = RowAbove(page, row);
    for (uint32_t x = 0; x < kRow; ++x) rest[x] = static_cast<uint8_t>(up[x] + c[x + kRow] + c[x + 1]);
    for (uint32_t x = 0; x < kRow; ++x) {
      const uint8_t s = static_cast<uint8_t>(rest[x] + left);
      left = static_cast<uint8_t>(static_cast<uint8_t>((s >> 2) + c[x]) >> 1);
      c[x] = left;
    }
  }
}

// ---- BlurPagePacked. The words from 4 to 65,528; D(p) starts at p mod 65,536
// (every start used is at most 65,532, so a word never runs past the block).

constexpr uint32_t kFirstWord = 4;
constexpr uint32_t kEndWords = kBlockSize - 4;  // one past the last byte written

uint32_t Word(const uint8_t* block, uint32_t p) {
  uint32_t w;
  std::memcpy(&w, block + (p & 0xFFFF), 4);
  return w;
}

uint32_t PackedKernel(uint32_t west, uint32_t east, uint32_t north, uint32_t south, uint32_t centre) {
  uint32_t a = west + east + north + south;
  a = (a >> 2) & kLaneMask;
  return ((a + centre) >> 1) & kLaneMask;
}

// Word by word, as written. The word one byte to the left is put
// together from the previous result and the current word, so no load has to
// wait for the store just made.
void BlurPackedExact(uint8_t* page) {
  uint32_t previous = Word(page, 0);
  uint32_t current = Word(page, kFirstWord);
  for (uint32_t o = kFirstWord; o < kEndWords; o += 4) {
    const uint32_t next = Word(page, o + 4);
    const uint32_t west = (previous >> 24) | (current << 8);
    const uint32_t east = (current >> 8) | (next << 24);
    previous = PackedKernel(west, east, Word(page, o - kRow), Word(page, o + kRow), current);
    std::memcpy(page + o, &previous, 4);
    current = next;
  }
}

// With all inputs 0–63 each byte becomes ((W + E + N + S) shr 2 + C) shr 1, in
// byte arithmetic (the sum is at most 252) so that it vectorises in byte lanes.
uint8_t Kernel(uint8_t w, uint8_t e, uint8_t n, uint8_t s, uint8_t c) {
  const uint8_t sum = static_cast<uint8_t>(w + e + n + s);
  return static_cast<uint8_t>(static_cast<uint8_t>((sum >> 2) + c) >> 1);
}

// FFh at the first byte of every four-byte word of a row except the row's
// first; 0 elsewhere.
constexpr std::array<uint8_t, kRow> kInnerWordStarts = [] {
  std::array<uint8_t, kRow> m{};
  for (uint32_t j = 4; j < kRow; j += 4) m[j] = 0xFF;
  return m;
}();

// Bytes [start, end), all inputs 0–63. Only the first byte of each word sees
// a filtered left neighbour: the last byte of the word before, which depends
// on old neighbours alone, so it is simply computed again where it is needed.
// The span's first left neighbour is final already (the end of the previous
// span, or byte 3). A span is at most a row and starts on a word, so its upper
// neighbours are done and its lower ones (unless wrapped to the block's start)
// are not; the results go to the page only after the whole span.
void BlurPackedSpanInRange(uint8_t* page, uint32_t start, uint32_t end) {
  const uint32_t n = end - start;
  const uint8_t* c = page + start;
  // The upper and lower rows with a byte in front, so that byte j − 1 can be
  // read for every j (at j = 0 it is masked away; the rows may begin at the
  // block's first byte).
  alignas(64) uint8_t upRow[kRow + 16];
  alignas(64) uint8_t downRow[kRow + 16];
  alignas(64) uint8_t out[kRow];
  upRow[15] = downRow[15] = 0;
  std::memcpy(upRow + 16, page + ((start - kRow) & 0xFFFF), n);
  std::memcpy(downRow + 16, page + ((start + kRow) & 0xFFFF), n);
  const uint8_t* up = upRow + 16;
  const uint8_t* down = downRow + 16;
  for (int32_t j = 0; j < int32_t(n); ++j) {
    // The result for byte j − 1, wanted where j starts a word.
    const uint8_t before = Kernel(c[j - 2], c[j], up[j - 1], down[j - 1], c[j - 1]);
    const uint8_t m = kInnerWordStarts[size_t(j)];
    const uint8_t west = static_cast<uint8_t>((before & m) | (c[j - 1] & ~m));
    out[j] = Kernel(west, c[j + 1], up[j], down[j], c[j]);
  }
  std::memcpy(page + start, out, n);
}

// Spans of at most a row, split where the lower neighbour wraps to the start.
void BlurPackedInRange(uint8_t* page) {
  constexpr uint32_t kLowerWraps = kBlockSize - kRow;
  uint32_t start = kFirstWord;
  while (start < kEndWords) {
    uint32_t end = (start / kRow + 1) * kRow;
    if (start < kLowerWraps && end > kLowerWraps) end = kLowerWraps;
    if (end > kEndWords) end = kEndWords;
    BlurPackedSpanInRange(page, start, end);
    start = end;
  }
}

// ---- SmearPage: the reads run ahead of the writes, so each group of 16 takes
// the old bytes it needs (up to four beyond its end) before it is written.
constexpr uint32_t kSmearGroup = 16;
static_assert(kPictureSize % kSmearGroup == 0);

void SmearGroup(const uint8_t* src, uint8_t* dst) {
  uint8_t here[kSmearGroup], two[kSmearGroup], four[kSmearGroup], mixed[kSmearGroup];
  std::memcpy(here, dst, kSmearGroup);
  std::memcpy(two, dst + 2, kSmearGroup);
  std::memcpy(four, dst + 4, kSmearGroup);
  std::memcpy(mixed, src, kSmearGroup);
  for (uint32_t j = 0; j < kSmearGroup; ++j) {
    mixed[j] = static_cast<uint8_t>(mixed[j] + here[j] + two[j] + four[j]) >> 2;
  }
  std::memcpy(dst, mixed, kSmearGroup);
}

}  // namespace

void BlurPage(uint8_t* page) {
  if (AllIntensities(page)) {
    BlurRowsInRange(page);
  } else {
    BlurRowsExact(page);
  }
}

void BlurPagePacked(uint8_t* page) {
  if (AllIntensities(page)) {
    BlurPackedInRange(page);
  } else {
    BlurPackedExact(page);
  }
}

void SmearPage(const uint8_t* src, uint8_t* dst) {
  for (uint32_t i = 0; i < kPictureSize; i += kSmearGroup) SmearGroup(src + i, dst + i);
}

}  // namespace gfx
