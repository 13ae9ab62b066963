// Writing a picture as a PNG file.
#pragma once

#include <cstdint>
#include <string>

namespace out {

// Writes width × height RGB pixels (8 bits a component); false on failure.
bool WritePng(const std::string& path, int width, int height, const uint8_t* rgb);

}  // namespace out
