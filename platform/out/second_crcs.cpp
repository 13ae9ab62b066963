// Per-second CRCs of the card's output: the WavWriter's choice of rate and
// of resampling, with a CRC in place of the file.
#include "platform/out/second_crcs.h"

#include <array>
#include <cmath>

namespace out {

namespace {

// Checksums a stereo stream one second at a time. While the first rate seen holds, frames go
// straight into the running CRC; from the first change on they pass through the resampler, whose
// output feeds the same CRC. Each full second is reported and the CRC restarted, and finishing
// drains the resampler, then reports a part second.
constexpr size_t kPullFrames = 1024;

// The reflected CRC-32 polynomial EDB88320h, one entry per byte value.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

}  // namespace

uint32_t Crc32Of(uint32_t crc, const uint8_t* bytes, size_t size) {
  // Undoes the inversion that ended the call before, so feeding four bytes at a time gives the
  // same CRC as one pass.
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = kCrcTable[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void SecondCrcs::OnAudio(const int16_t* stereo, size_t frames, double rate) {
  if (firstRate_ == 0) {
    firstRate_ = rate;
    secondFrames_ = static_cast<uint32_t>(std::lround(rate));
    resampler_.Reset(rate);
  }
  if (!resampling_ && rate == firstRate_) return Take(stereo, frames);
  // Stays set until Finish even if the first rate returns: frames taken directly would overtake
  // those still held in the resampler.
  resampling_ = true;
  resampler_.Push(stereo, frames, rate);
  Drain();
}

void SecondCrcs::Finish() {
  if (resampling_) {
    resampler_.Flush();
    Drain();
    resampling_ = false;
  }
  if (inSecond_ > 0) Emit();
}

void SecondCrcs::Take(const int16_t* stereo, size_t frames) {
  for (size_t i = 0; i < frames; ++i) {
    uint8_t bytes[4];
    for (int c = 0; c < 2; ++c) {
      auto v = static_cast<uint16_t>(stereo[2 * i + c]);
      bytes[2 * c] = static_cast<uint8_t>(v);
      bytes[2 * c + 1] = static_cast<uint8_t>(v >> 8);
    }
    crc_ = Crc32Of(crc_, bytes, sizeof bytes);
    if (++inSecond_ == secondFrames_) Emit();
  }
}

void SecondCrcs::Drain() {
  int16_t chunk[2 * kPullFrames];
  size_t n;
  while ((n = resampler_.Pull(chunk, kPullFrames)) > 0) Take(chunk, n);
}

void SecondCrcs::Emit() {
  onSecond_(seconds_++, crc_);
  crc_ = 0;
  inSecond_ = 0;
}

}  // namespace out
