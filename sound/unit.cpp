// The unit as a whole: its resets for tools that run several songs in one
// process, and the card and volume facts they check options against.
#include <algorithm>

#include "sound/card/gus.h"
#include "sound/card/settings.h"
#include "sound/load/loader.h"
#include "sound/load/song.h"
#include "sound/load/upload.h"
#include "sound/play/channel.h"
#include "sound/play/tables.h"
#include "sound/sound.h"

namespace sound {

bool IsCardInterruptLine(uint16_t line) { return IrqLatch(line) != 0; }
bool IsCardDmaChannel(uint16_t channel) { return DmaLatch(channel) != 0; }

uint8_t UnitMasterVolume(uint16_t channelCount) {
  return ChannelVolumeScale[std::clamp<unsigned>(channelCount, 1, 32) - 1];
}

void ResetUnit() {
  ResetPlayer();
  ResetLoader();
  ResetUpload();
  ResetSong();
  ResetCardSettings();
}

}  // namespace sound
