// The show in virtual time: the eight scenes on the embedded song in this
// process (the scenes, the filters, the player and the card's mixer, no
// output), the start-up's cloud precalculation, and the whole program
// through `capture` (frame log with a CRC per picture, WAV; no PNG, no video).
// "speed" is the show's length in seconds of machine time per second of CPU
// or wall time: 60 means a 185-second show in about 3 seconds. capture runs
// on one thread, so its speed is that of one core.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "data/embedded.h"
#include "gfx/display.h"
#include "gfx/font.h"
#include "platform/host.h"
#include "platform/machine.h"
#include "show/clouds.h"
#include "show/scenes.h"
#include "sound/sound.h"

namespace {

machine::MachineConfig VirtualMachine() {
  machine::MachineConfig config = machine::VirtualMachineConfig();
  config.randomSeedSet = true;
  config.randomSeed = 1;
  return config;
}

// The show's buffers, font and music as the start-up leaves them.
class ShowSetUp {
 public:
  ShowSetUp() {
    machine::Boot(VirtualMachine());
    gfx::ResetDisplay();
    uint8_t** pages[] = {&gfx::PageA, &gfx::PageB, &gfx::PageC, &gfx::PageD};
    for (int i = 0; i < 4; ++i) {
      blocks_[i].assign(gfx::kBlockSize, 0);
      *pages[i] = blocks_[i].data();
    }
    work_.assign(gfx::kWorkBufferSize, 0);
    gfx::WorkBuffer = work_.data();
    gfx::BuildGlyphTable();
    show::ResetClouds();
  }
  ~ShowSetUp() {
    sound::StopMusic();
    if (loaded_) sound::ReleaseMusic();
    gfx::ResetFont();
    gfx::ResetDisplay();
    machine::PowerOff();
  }
  bool StartMusic() {
    const std::string path = "/tmp/zunda_bench_song_" + std::to_string(getpid()) + ".s3m";
    {
      std::ofstream out(path, std::ios::binary);
      out.write(reinterpret_cast<const char*>(data::kSongS3m), static_cast<std::streamsize>(data::kSongS3mSize));
    }
    loaded_ = sound::LoadModule(path.c_str(), 0, 0) == sound::kLoaded;
    std::remove(path.c_str());
    if (loaded_) sound::StartMusic(0xFF, 7, 0);
    return loaded_;
  }

 private:
  std::vector<uint8_t> blocks_[4];
  std::vector<uint8_t> work_;
  bool loaded_ = false;
};

constexpr double kShowSeconds = 185.0;
// What capture runs in machine time: the show to its last row and the
// closing text screen's 3 s after it.
constexpr double kCaptureSeconds = 189.3;

void BM_ScenesInVirtualTime(benchmark::State& state) {
  for (auto _ : state) {
    ShowSetUp setUp;
    show::PrecalculateClouds();
    bios::SetVideoMode(0x13);
    if (!setUp.StartMusic()) {
      state.SkipWithError("the embedded song does not load");
      return;
    }
    for (void (*scene)() : {show::Scene1, show::Scene2, show::Scene3, show::Scene4, show::Scene5, show::Scene6,
                            show::Scene7, show::Scene8}) {
      scene();
    }
  }
  state.counters["speed"] = benchmark::Counter(kShowSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScenesInVirtualTime)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PrecalculateClouds(benchmark::State& state) {
  ShowSetUp setUp;
  for (auto _ : state) show::PrecalculateClouds();
}
BENCHMARK(BM_PrecalculateClouds)->Unit(benchmark::kMillisecond);

// Wall time of the whole program, start-up to exit.
void BM_CaptureWholeShow(benchmark::State& state) {
  char dir[] = "/tmp/zunda-bench-XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string command =
      std::string("cd ") + dir + " && " + ZUNDA_BINARY_DIR "/tools/capture --out " + dir + "/out --seed 1 --quiet";
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("capture failed");
      break;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
  }
  std::system((std::string("rm -rf ") + dir).c_str());
  state.counters["speed"] =
      benchmark::Counter(kCaptureSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CaptureWholeShow)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
