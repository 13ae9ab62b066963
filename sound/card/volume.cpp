// Storage of the player's volume table. All zero until the music first
// starts, which the card reset relies on (4E20h before the first start).
#include "sound/card/volume.h"

namespace sound {

uint16_t VolumeTable[257] = {};

}  // namespace sound
