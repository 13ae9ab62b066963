// The XM loader.
#include "sound/load/loader.h"
#include "sound/sound.h"

namespace sound {
void LoadXm() { SetLoadError(kUnknownFormat); }
}  // namespace sound
