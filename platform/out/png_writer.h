// Writing a picture as a PNG file.
#pragma once

#include <cstdint>
#include <string>

namespace out {

// Writes width × height RGB pixels (8 bits a component) to `path`, which
// holds the whole picture or is left as it was. False on failure, with
// `error` (when given) set to "cannot write PATH: reason".
bool WritePng(const std::string& path, int width, int height, const uint8_t* rgb, std::string* error = nullptr);

}  // namespace out
