// The show in virtual time: the eight scenes on the embedded song in this
// process (the scenes, the filters, the player and the card's mixer, no
// output), the start-up's cloud precalculation, and the whole program
// through `capture` (frame log with a CRC per picture, WAV; no PNG, no video).
// "speed" is the show's length in seconds of machine time per second of CPU
// or wall time: 60 means a 185-second show in about 3 seconds. capture runs
// on one thread, so its speed is that of one core. The scenes run on the
// scene tests' own set-up.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/machine.h"
#include "show/clouds.h"
#include "show/scene_fixture.h"
#include "show/scenes.h"
#include "support/test_machine.h"

namespace {

constexpr double kShowSeconds = 185.0;
// What capture runs in machine time: the show to its last row and the
// closing text screen's 3 s after it.
constexpr double kCaptureSeconds = 189.3;

void BM_ScenesInVirtualTime(benchmark::State& state) {
  for (auto _ : state) {
    scene_test::ShowBuffers buffers(nullptr, true);
    show::PrecalculateClouds();
    bios::SetVideoMode(0x13);
    scene_test::Music music;
    if (!music.loaded()) {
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
  scene_test::ShowBuffers buffers(nullptr, true);
  for (auto _ : state) show::PrecalculateClouds();
}
BENCHMARK(BM_PrecalculateClouds)->Unit(benchmark::kMillisecond);

// Wall time of the whole program, start-up to exit.
void BM_CaptureWholeShow(benchmark::State& state) {
  const testing_support::TempFolder dir;
  const std::string command = "cd " + dir.path() + " && " + testing_support::BinaryPath("capture") + " --out " +
                              (dir / "out") + " --seed 1 --quiet";
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("capture failed");
      break;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
  }
  state.counters["speed"] =
      benchmark::Counter(kCaptureSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CaptureWholeShow)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
