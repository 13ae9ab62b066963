// The intro's eight instruments, synthesised: drums from sine sweeps and
// filtered noise, tonal sounds additively (band-limited, so that loops over
// whole cycles repeat exactly) or as a plucked string. Every sample ends as
// 8-bit unsigned data normalised near full scale; loudness is left to the
// instrument's default volume and the score.
#pragma once

#include <cstdint>

#include "tools/compose/module.h"

namespace compose {

// A fixed-seed xorshift generator, so that noise is the same on every run.
class Noise {
 public:
  explicit Noise(uint32_t seed) : state(seed ? seed : 1) {}
  double Next();  // uniform in [-1, 1)
 private:
  uint32_t state;
};

// The rate that makes note C-4 sound at middle C for a waveform whose cycle
// is `cycleSamples` long.
uint16_t MiddleCRate(double cycleSamples);

Instrument MakeKick();
Instrument MakeSnare();
Instrument MakeHat();
Instrument MakeBass();
Instrument MakePad();
Instrument MakeLead();
Instrument MakePluck();
Instrument MakeNoise();

}  // namespace compose
