// The row timeline: every row the sequencer reads, as "order pattern row",
// in virtual time until the song wraps or the row limit.
#include <cstdio>

#include "platform/host.h"
#include "sound/sound.h"
#include "tools/modplay/modplay.h"
#include "tools/modplay/session.h"

namespace modplay {

namespace {

constexpr machine::Time kTimelineStep = 100 * kMillisecond;
// A song that never wraps still ends: after 4 hours of music.
constexpr double kTimelineLimitSeconds = 4 * 3600;

struct Timeline {
  uint32_t rows = 0;
  bool done = false;
  uint32_t endTicks = 0;  // player interrupts when the timeline ended
};
Timeline timeline;

void TraceRow(uint16_t order, uint8_t pattern, uint16_t row) {
  if (timeline.done) return;
  if (SongEnded() || timeline.rows >= options.maxRows) {
    timeline.done = true;
    timeline.endTicks = sound::GetTicks();
    return;
  }
  std::printf("%u %u %u\n", unsigned(order), unsigned(pattern), unsigned(row));
  ++timeline.rows;
}

int TimelineProgram() {
  if (!LoadSong()) return 1;
  sound::SetRowTrace(TraceRow);
  StartSong();
  const machine::Time limit = Picoseconds(kTimelineLimitSeconds);
  machine::Time done = 0;
  // Rows stopped by set speed 0 show as a song loop count of FFh.
  while (!timeline.done && !SongEnded() && done < limit) {
    machine::AdvanceBy(kTimelineStep);
    done += kTimelineStep;
  }
  if (!timeline.done) timeline.endTicks = sound::GetTicks();
  const double seconds = double(timeline.endTicks) / InterruptRate();
  sound::StopMusic();
  sound::SetRowTrace(nullptr);
  std::printf("# rows %u seconds %.3f\n", unsigned(timeline.rows), seconds);
  if (!timeline.done && !SongEnded()) {
    std::fprintf(stderr, "modplay: the song did not end within %.0f hours\n",
                 kTimelineLimitSeconds / 3600);
  }
  return 0;
}

}  // namespace

int TimelineMode() { return machine::Run(ConfigFor(machine::TimeMode::Virtual), TimelineProgram); }

}  // namespace modplay
