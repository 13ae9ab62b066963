/*
 * Continues a CRC-32 through ISA-L; empty input returns `crc` unchanged.
 */
#include "platform/out/crc32.h"

#include <isa-l/crc.h>

namespace out {

uint32_t Crc32(uint32_t crc, const uint8_t* bytes, size_t size) {
  return size == 0 ? crc : crc32_gzip_refl(crc, bytes, size);
}

}  // namespace out
