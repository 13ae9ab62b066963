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

const char* LoadErrorText(uint8_t code) {
  switch (code) {
    case kCannotOpen:
      return "cannot open the file";
    case kReadFailed:
      return "a read or seek failed: the file is damaged or cut short";
    case kOutOfMemory:
      return "out of memory: the song's data does not fit in conventional memory";
    case kUnknownFormat:
      return "not a MOD, S3M or XM module";
    case kOldXmVersion:
      return "an XM file of a format version older than 1.04";
    default:
      return "the module did not load";
  }
}

void ResetUnit() {
  ResetPlayer();
  ResetLoader();
  ResetUpload();
  ResetSong();
  ResetCardSettings();
}

}  // namespace sound
