// The data carried in the program image, turned into byte arrays at build time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace data {
extern const uint8_t kSongS3m[];  // the show's music, an S3M module (tools/compose)
extern const size_t kSongS3mSize;
extern const uint8_t kFontBin[];  // the show's proportional font (tools/fontgen)
extern const size_t kFontBinSize;
extern const uint8_t kVgaFontBin[];  // 8 × 16 code page 437 text-mode font (tools/fontgen)
extern const size_t kVgaFontBinSize;
}  // namespace data
