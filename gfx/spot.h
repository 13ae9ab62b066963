// The light spot: a square sprite of a disc of light, 63 at the centre falling
// off linearly to 0 at half its size from it, generated at run time in
// WorkBuffer as a Glyph record for the additive blitters.
//
// Left out: any other falloff; one spot exists at a time.
#pragma once

#include <cstdint>

#include "gfx/display.h"
#include "gfx/font.h"

namespace gfx {

// Writes the size × size spot into WorkBuffer (header bytes, then pixels).
// The show uses sizes 16, 32, 64 and 128; any size from 1 to 128 fits the
// buffer. Other sizes, or no WorkBuffer, write nothing and return false.
// Row 0 is never written: it keeps what WorkBuffer held there before.
bool BuildSpot(uint16_t size);

// WorkBuffer read as a Glyph record: the spot last built there.
inline const Glyph* LightSpot() { return AsGlyph(WorkBuffer); }

}  // namespace gfx
