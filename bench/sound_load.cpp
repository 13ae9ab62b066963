// Loading on the stand-in machine: the show's embedded module and the
// largest real file of each format, samples uploaded by bytes or by DMA;
// and the cost of the upload alone for a whole scratch area.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "data/embedded.h"
#include "platform/host.h"
#include "sound/load/loader.h"
#include "sound/load/upload.h"
#include "sound/sound.h"

namespace {

machine::MachineConfig Virtual() {
  machine::MachineConfig config = machine::VirtualMachineConfig();
  return config;
}

// A file that cannot be opened gives an empty vector, not an error; BM_LoadModule checks for that
// and skips the run.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Module {
  const char* label;
  std::vector<uint8_t> bytes;
};

// The position in this list is the benchmark's first argument, so a new entry also needs its index
// in ArgsProduct below.
std::vector<Module> Modules() {
  const std::string corpus = ZUNDA_CORPUS_DIR;
  return {
      {"embedded song.s3m", std::vector<uint8_t>(data::kSongS3m, data::kSongS3m + data::kSongS3mSize)},
      {"fdn-arab.s3m", ReadFile(corpus + "/s3m/madbomber-data__fdn-arab.s3m")},
      {"starpaws.mod", ReadFile(corpus + "/mod/freedroid-data__starpaws.mod")},
      {"heroes01.xm", ReadFile(corpus + "/xm/heroes-sound-tracks__heroes01.xm")},
  };
}

// The loader takes a path, so the embedded song has to become a file as well. The stream closes on
// return, which puts all bytes in the file before the caller loads it. Every run reuses the same
// name and truncates what was there.
std::string TempFile(const std::vector<uint8_t>& bytes) {
  const auto path = std::filesystem::temp_directory_path() / "zunda-bench-load.module";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path.string();
}

// Arguments: module index, DMA (0 or 1).
void BM_LoadModule(benchmark::State& state) {
  const std::vector<Module> modules = Modules();
  const Module& module = modules[size_t(state.range(0))];
  const uint8_t dma = uint8_t(state.range(1));
  state.SetLabel(std::string(module.label) + (dma ? ", DMA" : ", bytes"));
  // Checked before the machine is booted and the file written, so this early return has nothing to
  // undo.
  if (module.bytes.empty()) {
    state.SkipWithError("module not found");
    return;
  }
  const std::string path = TempFile(module.bytes);
  machine::Boot(Virtual());
  sound::SetGusDma(dma ? 1 : 0);
  for (auto _ : state) {
    const uint8_t code = sound::LoadModule(path.c_str(), 0, dma);
    if (code != sound::kLoaded) {
      state.SkipWithError("load failed");
      // Leaves the loop rather than the function, so that the power-off and the removal of the
      // file below still happen.
      break;
    }
    // Gives back the blocks of this load before the next one; its time is part of the measured
    // iteration.
    sound::ReturnSongBlocks();
  }
  machine::PowerOff();
  std::filesystem::remove(path);
  // Counts the size of the module file, not the sample bytes sent to the card.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(module.bytes.size()));
}
// Four modules times two ways of upload make eight runs; {2, 1}, for example, is starpaws.mod by
// DMA.
BENCHMARK(BM_LoadModule)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// One whole scratch area to the card; argument: DMA (0 or 1).
void BM_UploadScratch(benchmark::State& state) {
  machine::Boot(Virtual());
  const uint8_t dma = uint8_t(state.range(0));
  sound::SetGusDma(dma ? 1 : 0);
  // No module is loaded here, so the upload mode is set directly, and before PrepareCard.
  sound::useDma = dma;
  sound::PrepareCard();
  // Every iteration writes to the same card address, 0x40000 (256 KB).
  for (auto _ : state) sound::UploadSample(sound::kScratchSize, 0x40000, false, true);
  machine::PowerOff();
  state.SetBytesProcessed(int64_t(state.iterations()) * sound::kScratchSize);
}
BENCHMARK(BM_UploadScratch)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
