// The song measured in virtual time, through the row trace: the time each
// order is first entered and the times of the wraps.
#include "tools/modplay/song_length.h"

#include "platform/host.h"
#include "sound/sound.h"
#include "tools/modplay/modplay.h"
#include "tools/modplay/session.h"

namespace modplay {

namespace {

// A song that never wraps is measured for at most this long.
constexpr double kLimitSeconds = 4 * 3600;
constexpr machine::Time kStep = 100 * kMillisecond;

struct Pass {
  SongTimes* times = nullptr;
  int wrapsWanted = 1;
  int wrapsSeen = 0;
  uint8_t lastLoops = 0;
};
Pass pass;

void OnRow(uint16_t order, uint8_t pattern, uint16_t row) {
  (void)pattern;
  (void)row;
  SongTimes& t = *pass.times;
  const uint8_t loops = sound::GetSongLoops();
  const double now = SecondsOfTicks(sound::GetTicks());
  if (loops != pass.lastLoops) {
    pass.lastLoops = loops;
    if (++pass.wrapsSeen == 1) t.length = now;
    if (pass.wrapsSeen == pass.wrapsWanted) t.total = now;
  }
  if (order < t.orderStart.size() && t.orderStart[order] < 0 && pass.wrapsSeen == 0) {
    t.orderStart[order] = now;
  }
}

}  // namespace

SongTimes MeasureSong(int loops) {
  SongTimes times;
  times.orderStart.assign(sound::GetOrderCount(), -1.0);
  pass = Pass{&times, loops == kLoopForever ? 1 : loops + 1, 0, 0};
  sound::SetRowTrace(OnRow);
  StartSong();
  const machine::Time limit = Picoseconds(kLimitSeconds);
  // A stop by set speed 0 reads as loop count FFh and ends the song there.
  for (machine::Time done = 0; done < limit && pass.wrapsSeen < pass.wrapsWanted; done += kStep) {
    machine::AdvanceBy(kStep);
    if (sound::GetSongLoops() == 0xFF && options.stopOnSpeedZero && pass.wrapsSeen == 0) {
      times.length = times.total = SecondsOfTicks(sound::GetTicks());
      pass.wrapsSeen = pass.wrapsWanted;
    }
  }
  times.known = pass.wrapsSeen >= pass.wrapsWanted;
  if (loops == kLoopForever) times.total = 0;
  sound::StopMusic();
  sound::SetRowTrace(nullptr);
  return times;
}

}  // namespace modplay
