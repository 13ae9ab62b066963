// The intro's music as a score: which pattern plays at each of the 49 order
// positions, built with the notation of score.h over the instruments of
// synth.h.
#pragma once

#include "tools/compose/module.h"

namespace compose {

Module ComposePiece();

}  // namespace compose
