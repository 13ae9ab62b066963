// The program as DOS sees it: its prefix segment with the environment
// block (NAME=value strings, each ended by a 0 byte, an empty string at the
// end, then the program's path), the time of day, termination, and the
// multiplex interrupt's Windows check.
#include <sys/time.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/internal.h"

namespace machine::internal {
void StartArena(int64_t freeBytes, uint16_t owner);
void CloseAllFiles();
}  // namespace machine::internal

namespace dos {

namespace {

constexpr uint16_t kEnvironmentSegment = 0x0800;
constexpr uint32_t kEnvironmentSize = 0x8000;  // 32 KB, the most DOS gives it
constexpr uint16_t kPspSegment = 0x1000;
constexpr uint16_t kWindowsCheck = 0x160A;
constexpr char kProgramPath[] = "C:\\ZUNDA.EXE";

struct Process {
  bool windowsHost = false;
  int64_t bootTimeOfDay = 0;  // host time of day at boot, in hundredths of a second
};
Process process;

int64_t HostHundredths() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  time_t seconds = now.tv_sec;
  struct tm local;
  localtime_r(&seconds, &local);
  return ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 100 + now.tv_usec / 10000;
}

void BuildPsp() {
  uint8_t* psp = machine::Segment(kPspSegment);
  std::memset(psp, 0, 256);
  psp[0] = 0xCD;  // INT 20h, as every prefix starts
  psp[1] = 0x20;
  psp[2] = 0x00;  // top of memory: A000h
  psp[3] = 0xA0;
  psp[0x2C] = static_cast<uint8_t>(kEnvironmentSegment);
  psp[0x2D] = static_cast<uint8_t>(kEnvironmentSegment >> 8);
  psp[0x80] = 0;  // empty command tail
  psp[0x81] = 0x0D;
}

void BuildEnvironment(const std::vector<std::string>& strings) {
  uint8_t* env = machine::Segment(kEnvironmentSegment);
  std::memset(env, 0, kEnvironmentSize);
  const uint32_t tail = 1 + 2 + sizeof kProgramPath;  // end mark, count word, path
  uint32_t at = 0;
  for (const std::string& s : strings) {
    if (s.empty() || s.find('=') == std::string::npos) continue;
    if (at + s.size() + 1 + tail > kEnvironmentSize) break;
    std::memcpy(env + at, s.data(), s.size());
    at += static_cast<uint32_t>(s.size()) + 1;
  }
  env[at++] = 0;  // the empty string that ends the block
  env[at++] = 1;  // one more string follows: the program's path
  env[at++] = 0;
  std::memcpy(env + at, kProgramPath, sizeof kProgramPath);
}

}  // namespace

uint16_t GetPsp() { return kPspSegment; }

TimeOfDay GetTime() {
  int64_t hundredths;
  if (machine::internal::VirtualTime()) {
    hundredths = process.bootTimeOfDay + machine::Now() / (machine::kPicosecondsPerSecond / 100);
  } else {
    hundredths = HostHundredths();
  }
  hundredths %= 24 * 60 * 60 * 100;
  TimeOfDay t;
  t.hundredths = static_cast<uint8_t>(hundredths % 100);
  t.second = static_cast<uint8_t>(hundredths / 100 % 60);
  t.minute = static_cast<uint8_t>(hundredths / 6000 % 60);
  t.hour = static_cast<uint8_t>(hundredths / 360000);
  return t;
}

void Terminate(uint8_t code) {
  Flush();
  if (machine::internal::Hooks().powerOff) machine::internal::Hooks().powerOff();
  machine::internal::ExitProcess(code);
}

uint16_t Multiplex(uint16_t ax) {
  if (ax == kWindowsCheck && process.windowsHost) return 0x0000;
  return ax;
}

}  // namespace dos

namespace machine::internal {

void StartDos(const DosSetup& setup) {
  dos::process.windowsHost = setup.windowsHost;
  dos::process.bootTimeOfDay = dos::HostHundredths();
  dos::BuildEnvironment(setup.environment);
  dos::BuildPsp();
  StartArena(setup.freeMemory, dos::kPspSegment);
}

void StopDos() { CloseAllFiles(); }

}  // namespace machine::internal
