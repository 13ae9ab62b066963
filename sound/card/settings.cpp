// The card's settings with their defaults (port 220h, no interrupt line, no
// DMA, line input off, microphone off), their setters, and the ULTRASND
// getters, which read the variable from the program's DOS environment
// block. Nothing is range-checked: a host stores what it was given.
#include "sound/card/settings.h"

#include <cstring>

#include "platform/machine.h"
#include "sound/sound.h"

namespace sound {

uint16_t GusBase = 0x220;
uint16_t GusIrq = 0;
uint16_t GusDma = 0;
uint8_t lineInOption = 1;
uint8_t micOption = 0;
char EnvValueBuffer[13] = {};

namespace {

// Length-prefixed, as GetEnvValue takes names.
constexpr uint8_t kUltrasndName[] = {8, 'U', 'L', 'T', 'R', 'A', 'S', 'N', 'D'};
constexpr uint16_t kUltrasndLimit = 12;
constexpr uint16_t kEnvironmentPointer = 0x2C;  // in the program's prefix
constexpr uint32_t kSearchLimit = 0x8000;       // 32 KB of the block at most

// The ULTRASND port character "1"–"6" stands for 210h–260h.
constexpr uint16_t kPortBase = 0x200;
constexpr uint16_t kPortStep = 0x10;

// The environment block, read through an accessor that gives 0 past the
// searched 32 KB, so a block without its end cannot be overrun.
struct Environment {
  const uint8_t* block;
  uint8_t At(uint32_t offset) const { return offset < kSearchLimit ? block[offset] : 0; }
};

Environment ProgramEnvironment() {
  const uint8_t* psp = machine::Segment(dos::GetPsp());
  uint16_t segment = static_cast<uint16_t>(psp[kEnvironmentPointer] | psp[kEnvironmentPointer + 1] << 8);
  return {machine::Segment(segment)};
}

// NAME=value at `offset`, compared with the exact length and case.
bool Matches(const Environment& env, uint32_t offset, const uint8_t* name) {
  for (uint32_t i = 0; i < name[0]; ++i)
    if (env.At(offset + i) != name[1 + i]) return false;
  return env.At(offset + name[0]) == '=';
}

// The value of ULTRASND in EnvValueBuffer; false when it is not set.
bool LookUpUltrasnd() {
  GetEnvValue(kUltrasndName, EnvValueBuffer, kUltrasndLimit);
  return EnvValueBuffer[0] != 0;
}

// The number field after the `comma`-th comma: one digit when a comma (or
// the value's end) follows it, else 10 plus its second digit. A field that
// is not there at all gives 0.
uint16_t UltrasndField(int comma) {
  if (!LookUpUltrasnd()) return 0;
  int at = 0;
  for (int seen = 0; seen < comma; ++at) {
    if (at >= kUltrasndLimit || EnvValueBuffer[at] == 0) return 0;
    if (EnvValueBuffer[at] == ',') ++seen;
  }
  char first = EnvValueBuffer[at];
  char second = at + 1 <= kUltrasndLimit ? EnvValueBuffer[at + 1] : 0;
  if (first == 0) return 0;
  if (second == ',' || second == 0) return static_cast<uint16_t>(first - '0');
  return static_cast<uint16_t>(10 + (second - '0'));
}

}  // namespace

void GetEnvValue(const uint8_t* name, char* buffer, uint16_t limit) {
  Environment env = ProgramEnvironment();
  uint32_t offset = 0;
  buffer[0] = 0;
  while (offset < kSearchLimit && env.At(offset) != 0) {
    if (Matches(env, offset, name)) {
      uint32_t value = offset + name[0] + 1;
      uint16_t n = 0;
      while (n < limit && env.At(value + n) != 0) {
        buffer[n] = static_cast<char>(env.At(value + n));
        ++n;
      }
      buffer[n] = 0;
      return;
    }
    while (offset < kSearchLimit && env.At(offset) != 0) ++offset;
    ++offset;  // past the string's 0 byte
  }
}

// A port character other than "1"–"6" names no port the card can have: 0,
// as for a missing variable.
uint16_t GetUltrasndPort() {
  if (!LookUpUltrasnd()) return 0;
  char c = EnvValueBuffer[1];
  if (c < '1' || c > '6') return 0;
  return static_cast<uint16_t>(kPortBase + (c - '0') * kPortStep);
}

uint16_t GetUltrasndDma() { return UltrasndField(1); }
uint16_t GetUltrasndIrq() { return UltrasndField(3); }

void SetGusBase(uint16_t port) { GusBase = port; }
void SetGusIrq(uint8_t line) { GusIrq = line; }
void SetGusDma(uint8_t channel) { GusDma = channel; }
void SetLineIn(uint8_t on) { lineInOption = on ^ 1; }
void SetMicIn(uint8_t on) { micOption = static_cast<uint8_t>(on * 4); }

void ResetCardSettings() {
  GusBase = 0x220;
  GusIrq = 0;
  GusDma = 0;
  lineInOption = 1;
  micOption = 0;
  std::memset(EnvValueBuffer, 0, sizeof EnvValueBuffer);
}

}  // namespace sound
