// CRC-32 as zlib and PNG compute it (reflected polynomial EDB88320h, all
// ones in and out), through ISA-L's folding with the processor's carry-less
// multiply where it has one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace out {

// The CRC of `size` bytes continuing from `crc` (0 to start), so that
// Crc32(Crc32(0, a), b) is the CRC of a followed by b.
uint32_t Crc32(uint32_t crc, const uint8_t* bytes, size_t size);

}  // namespace out
