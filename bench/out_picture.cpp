// Where capture's time per retrace goes besides the show: the RGB picture of
// a mode 13h frame (with and without a start address that wraps) and of the
// text screen, and the CRC-32 of the RGB picture.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/host.h"
#include "platform/out/crc32.h"

namespace {

struct Picture {
  std::vector<uint8_t> memory = std::vector<uint8_t>(0x10000);
  std::vector<uint8_t> rgb = std::vector<uint8_t>(640 * 400 * 3);
  machine::Frame frame;

  explicit Picture(uint8_t mode, uint16_t start) {
    uint32_t x = 12345;
    for (uint8_t& b : memory) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    for (int i = 0; i < 768; ++i) frame.dac[i] = static_cast<uint8_t>(i * 7 % 64);
    // The text screen in one attribute, as the show's text screens are.
    if (mode == 0x03) {
      for (size_t i = 1; i < memory.size(); i += 2) memory[i] = 0x07;
    }
    frame.mode = mode;
    frame.startAddress = start;
    frame.graphics = memory.data();
    frame.text = memory.data();
  }
};

void BM_RenderPicture(benchmark::State& state) {
  Picture p(static_cast<uint8_t>(state.range(0)), static_cast<uint16_t>(state.range(1)));
  for (auto _ : state) {
    machine::RenderPicture(p.frame, p.rgb.data());
    benchmark::DoNotOptimize(p.rgb.data());
  }
  const int64_t pixels = machine::PictureWidth(p.frame) * machine::PictureHeight(p.frame);
  state.SetItemsProcessed(state.iterations() * pixels);
}
BENCHMARK(BM_RenderPicture)->Args({0x13, 0})->Args({0x13, 0xF000})->Args({0x03, 0});

void BM_Crc32OfAPicture(benchmark::State& state) {
  std::vector<uint8_t> rgb(320 * 200 * 3, 0x5A);
  for (auto _ : state) benchmark::DoNotOptimize(out::Crc32(0, rgb.data(), rgb.size()));
  state.SetBytesProcessed(state.iterations() * int64_t(rgb.size()));
}
BENCHMARK(BM_Crc32OfAPicture);

}  // namespace
