// LoadModule on arbitrary files: every input is written to a file through
// the machine's DOS and loaded twice, by bytes and by DMA. Besides the
// sanitizers' own checks, a load must return a known code, leave its
// memory as it found it once the song is released, and leave a song whose
// pattern rows and instrument records lie inside its blocks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "platform/host.h"
#include "platform/machine.h"
#include "sound/load/loader.h"
#include "sound/card/settings.h"
#include "sound/load/song.h"
#include "sound/load/upload.h"
#include "sound/sound.h"

namespace {

std::string modulePath;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

void WriteModule(const uint8_t* data, size_t size) {
  dos::Handle handle = 0;
  Check(dos::Create(modulePath.c_str(), handle) == dos::kOk);
  while (size > 0) {
    const uint16_t part = uint16_t(size < 0x8000 ? size : 0x8000);
    uint16_t done = 0;
    Check(dos::WriteFile(handle, data, part, done) == dos::kOk && done == part);
    data += part;
    size -= part;
  }
  dos::Close(handle);
}

// Walks `rows` packed rows from `p`; the end of the walk, or null when it
// leaves [p, end).
const uint8_t* WalkRows(const uint8_t* p, const uint8_t* end, unsigned rows) {
  for (unsigned r = 0; r < rows; ++r) {
    for (;;) {
      if (p >= end) return nullptr;
      const uint8_t flag = *p++;
      if (flag == 0) break;
      if (flag & sound::kEntryNote) p += 2;
      if (flag & sound::kEntryCommand) {
        if (p >= end) return nullptr;
        p += (*p & sound::kCommandHasParam) ? 2 : 1;
      }
      if (flag & sound::kEntryVolume) p += 1;
    }
  }
  return p;
}

void CheckSong() {
  using sound::song;
  const uint8_t* start = sound::patternBlock.start;
  const uint8_t* end = start + song.patternBytes;
  for (unsigned p = 0; p < 256; ++p) {
    if (song.patterns[p] == nullptr) continue;
    Check(song.patterns[p] >= start && song.patterns[p] < end);
    Check(WalkRows(song.patterns[p], end, song.patternLastRow[p] + 1u) != nullptr);
  }
  Check(song.channelsUsed <= 32 && song.instrumentCount <= 128);
  const uint8_t* records = sound::instrumentBlock.start;
  uint32_t bytes = 0;
  for (unsigned i = 0; i < song.instrumentCount; ++i) {
    Check(reinterpret_cast<uint8_t*>(song.instruments[i]) == records + bytes);
    bytes += sound::RecordSize(song.instruments[i]);
  }
  Check(bytes == song.instrumentBytes);
}

void LoadOnce(uint8_t dma) {
  const uint32_t freeBefore = dos::TotalFree();
  sound::ResetSong();
  sound::SetGusDma(dma ? 1 : 0);
  const uint8_t code = sound::LoadModule(modulePath.c_str(), 0, dma);
  Check(code <= sound::kOldXmVersion && code != sound::kCannotOpen);
  if (code == sound::kLoaded) CheckSong();
  sound::ReturnSongBlocks();
  Check(dos::TotalFree() == freeBefore);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  machine::MachineConfig config = machine::VirtualMachineConfig();
  machine::Boot(config);
  std::random_device random;
  const auto folder = std::filesystem::temp_directory_path() /
                      ("zunda-fuzz-" + std::to_string(random()) + std::to_string(random()));
  std::filesystem::create_directories(folder);
  modulePath = (folder / "module").string();
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(modulePath).parent_path(), ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteModule(data, size);
  LoadOnce(0);
  LoadOnce(1);
  return 0;
}
