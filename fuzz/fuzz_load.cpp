// LoadModule and the player on arbitrary files: every input is written to a
// file through the machine's DOS and loaded by DMA; one input in 256 (by its
// size) also byte by byte, which runs the same loader with the other card
// placement but costs three port writes for every byte of every sample. A
// song that loads then plays for a second of machine time: ticks, rows,
// effects and the card's voices. Besides the sanitizers' own checks, a load
// must return a known code, leave its memory as it found it once the song is
// released, and leave a song whose pattern rows and instrument records lie
// inside its blocks.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

constexpr size_t kByteUploadEvery = 256;
constexpr machine::Time kPlayTime = machine::kPicosecondsPerSecond;

// The player's options, taken from the input's size so that one input
// always runs the same way.
struct Settings {
  bool cardTimer, panCommands, stopOnSpeedZero, amigaLimits, fSpeedOnly;
  uint8_t separation;
};

Settings SettingsFor(size_t size) {
  return {(size & 1) != 0,        (size & 2) != 0, (size & 4) != 0, (size & 8) != 0,
          (size & 16) != 0, uint8_t(size >> 5 & 127)};
}

// One second of the song, on the PC timer or the card's; the player stops
// itself when the song ends or set speed 0 stops it.
void Play(const Settings& settings) {
  sound::SetGusIrq(settings.cardTimer ? 11 : 0);
  sound::SetPanCommands(settings.panCommands);
  sound::SetStopOnSpeedZero(settings.stopOnSpeedZero);
  sound::SetAmigaLimits(settings.amigaLimits);
  sound::StartMusic(0xFF, settings.separation, settings.cardTimer ? 1 : 0);
  machine::AdvanceBy(kPlayTime);
  sound::StopMusic();
  sound::SetGusIrq(0);
}

void LoadOnce(uint8_t dma, const Settings& settings, bool play) {
  const uint32_t freeBefore = dos::TotalFree();
  sound::ResetSong();
  sound::SetFSpeedOnly(settings.fSpeedOnly);
  sound::SetGusDma(dma ? 1 : 0);
  const uint8_t code = sound::LoadModule(modulePath.c_str(), 0, dma);
  Check(code <= sound::kOldXmVersion && code != sound::kCannotOpen);
  if (code == sound::kLoaded) {
    CheckSong();
    if (play) Play(settings);
  }
  sound::ReturnSongBlocks();
  Check(dos::TotalFree() == freeBefore);
}

// The module file is rewritten for every input: on a disk file system the
// truncation and close start a write-back each time, so memory is preferred.
std::filesystem::path TemporaryBase() {
  std::error_code error;
  if (std::filesystem::is_directory("/dev/shm", error)) return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

// A worker ended by a signal (libFuzzer's own handlers exit at once) leaves
// its module file; the next worker removes those whose process is gone.
void RemoveStaleModules() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(TemporaryBase(), error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("zunda-fuzz-", 0) != 0) continue;
    const long pid = std::strtol(name.c_str() + 11, nullptr, 10);
    if (pid > 0 && kill(pid_t(pid), 0) != 0 && errno == ESRCH) std::filesystem::remove(entry.path(), error);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  machine::MachineConfig config = machine::VirtualMachineConfig();
  machine::Boot(config);
  // The machine turns the end signals into quit requests, which nothing
  // here serves; libFuzzer installs its own handlers only where none is.
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) std::signal(signal, SIG_DFL);
  RemoveStaleModules();
  modulePath = (TemporaryBase() / ("zunda-fuzz-" + std::to_string(getpid()))).string();
  std::atexit([] { std::remove(modulePath.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteModule(data, size);
  const Settings settings = SettingsFor(size);
  LoadOnce(1, settings, true);
  if (size % kByteUploadEvery == 0) LoadOnce(0, settings, false);
  // Gone between inputs, so that a worker stopped by a signal leaves nothing.
  dos::Delete(modulePath.c_str());
  return 0;
}
