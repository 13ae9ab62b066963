// The run-time library's pseudo-random generator: a 32-bit linear
// congruential sequence (seed × 134775813 + 1), Random(n) taking the high
// part of seed × n so every value of 0 … n − 1 is equally likely. Randomize
// seeds it from the DOS time of day, or from a fixed seed when the machine
// was switched on with one (deterministic captures and tests).
#include "platform/internal.h"
#include "platform/machine.h"

namespace rtl {

namespace {
struct Generator {
  uint32_t seed = 0;
  bool fixed = false;
  uint32_t fixedSeed = 0;
};
Generator generator;
}  // namespace

void Randomize() {
  if (generator.fixed) {
    generator.seed = generator.fixedSeed;
    return;
  }
  dos::TimeOfDay t = dos::GetTime();
  generator.seed = uint32_t(t.hour) << 24 | uint32_t(t.minute) << 16 | uint32_t(t.second) << 8 | t.hundredths;
}

uint16_t Random(uint16_t n) {
  generator.seed = generator.seed * 134775813u + 1u;
  return static_cast<uint16_t>((uint64_t(generator.seed) * n) >> 32);
}

}  // namespace rtl

namespace machine::internal {
void ResetRandom(bool seedSet, uint32_t seed) {
  rtl::generator = {};
  rtl::generator.fixed = seedSet;
  rtl::generator.fixedSeed = seed;
}
}  // namespace machine::internal
