// A four-channel MOD made in code for the tests that need a song with a
// known tone or a known, short length.
#pragma once

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace tiny_module {

struct Row {
  uint16_t period = 0;  // 0: no note
  uint8_t sample = 0;   // 1-based, 0 none
  uint8_t effect = 0, param = 0;
};

// One pattern of 64 rows played `orders` times in a row; channel 0 holds
// `rows` from row 0 on. Sample 1 is one cycle of a sine, 32 bytes, looped.
inline std::vector<uint8_t> Build(const std::vector<Row>& rows, unsigned orders = 1) {
  std::vector<uint8_t> m(20, 0);
  const std::string title = "tiny";
  std::copy(title.begin(), title.end(), m.begin());
  for (int s = 0; s < 31; ++s) {
    std::vector<uint8_t> header(30, 0);
    if (s == 0) {
      header[23] = 16;  // length in words
      header[25] = 64;  // volume
      header[29] = 16;  // loop length in words
    }
    m.insert(m.end(), header.begin(), header.end());
  }
  m.push_back(uint8_t(orders));
  m.push_back(127);
  for (int i = 0; i < 128; ++i) m.push_back(0);
  for (const char c : std::string("M.K.")) m.push_back(uint8_t(c));
  std::vector<uint8_t> pattern(64 * 4 * 4, 0);
  for (size_t r = 0; r < rows.size() && r < 64; ++r) {
    uint8_t* cell = &pattern[r * 16];
    cell[0] = uint8_t((rows[r].sample & 0xF0) | (rows[r].period >> 8));
    cell[1] = uint8_t(rows[r].period);
    cell[2] = uint8_t((rows[r].sample << 4) | (rows[r].effect & 0x0F));
    cell[3] = rows[r].param;
  }
  m.insert(m.end(), pattern.begin(), pattern.end());
  for (int i = 0; i < 32; ++i) m.push_back(uint8_t(int8_t(std::lround(100 * std::sin(2 * M_PI * i / 32)))));
  return m;
}

inline void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace tiny_module
