// The MOD loader.
#include "sound/load/loader.h"
#include "sound/sound.h"

namespace sound {
void LoadMod() { SetLoadError(kUnknownFormat); }
}  // namespace sound
