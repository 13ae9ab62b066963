// The song's details: the header, the length from a pass in virtual time,
// the instruments and their samples.
#include <cstdio>

#include "platform/host.h"
#include "sound/sound.h"
#include "tools/modplay/modplay.h"
#include "tools/modplay/session.h"
#include "tools/modplay/song_length.h"

namespace modplay {

namespace {

// EmptyModSlot tests for kind 1 directly, so a change to this numbering has to reach it too.
const char* FormatName(uint8_t kind) {
  switch (kind) {
    case 1:
      return "MOD";
    case 2:
      return "S3M";
    case 3:
      return "XM";
    default:
      return "unknown";
  }
}

// Kinds other than 1 and 2 print as "none", unknown values included.
const char* LoopKindName(uint8_t kind) {
  return kind == 1 ? "forward" : kind == 2 ? "bidirectional" : "none";
}

void PrintSample(uint16_t i, uint16_t s) {
  // The getter gives a code, not a width: 0 prints "8-bit", 1 prints "16-bit", and 2 prints
  // "16-bit (stored 8-bit)".
  const unsigned bits = sound::GetSampleBits(i, s) == 0 ? 8 : 16;
  std::printf("      sample %u \"%s\": length %u, loop %s from %u, plays %u bytes, %u-bit%s, "
              "C-4 %u Hz, volume %u, pan %u%s\n",
              unsigned(s), sound::GetSampleName(i, s), unsigned(sound::GetSampleLength(i, s)),
              LoopKindName(sound::GetSampleLoopKind(i, s)), unsigned(sound::GetSampleLoopStart(i, s)),
              unsigned(sound::GetSamplePlayEnd(i, s)), bits,
              sound::GetSampleBits(i, s) == 2 ? " (stored 8-bit)" : "",
              unsigned(sound::GetSampleC4Speed(i, s)), unsigned(sound::GetSampleVolume(i, s)),
              unsigned(sound::GetSamplePan(i, s)), sound::GetSampleMuted(i, s) ? ", muted" : "");
}

// Needs a loaded song that has been started once, since speed and tempo are set by the start. The
// card line shows the settings in options, not values read back from the sound unit.
void PrintSongHeader() {
  std::printf("name: %s\n", sound::GetSongName());
  std::printf("format: %s\n", FormatName(sound::GetFormatKind()));
  std::printf("orders: %u (restart at %u), patterns used: %u\n", unsigned(sound::GetOrderCount()),
              unsigned(sound::GetRestartOrder()), unsigned(sound::GetPatternsUsed()));
  std::printf("channels: %u declared, %u used\n", unsigned(sound::GetChannelCount()),
              unsigned(sound::GetChannelsUsed()));
  std::printf("speed: %u, tempo: %u\n", unsigned(sound::GetSpeed()), unsigned(sound::GetTempo()));
  std::printf("card: port %Xh, interrupt %u (%s), DMA %u\n", unsigned(options.base),
              unsigned(options.irq), options.irq != 0 ? "the card's timer" : "the PC timer",
              unsigned(options.dma));
  std::printf("bytes: module %u, patterns %u, instruments %u, card memory %u\n",
              unsigned(sound::GetModuleSize()), unsigned(sound::GetPatternBytes()),
              unsigned(sound::GetInstrumentBytes()), unsigned(sound::GetCardMemoryUsed()));
}

// A MOD has 31 sample slots whether it uses them or not; slots without
// sample data are counted, not listed.
bool EmptyModSlot(uint16_t instrument) {
  // In the other formats an instrument without sample data is still listed, so its name is not
  // lost.
  if (sound::GetFormatKind() != 1) return false;
  for (uint16_t s = 0; s < sound::GetSampleCount(instrument); ++s) {
    if (sound::GetSampleLength(instrument, s) != 0) return false;
  }
  return true;
}

void PrintLength(const SongTimes& times) {
  if (!times.known) {
    std::printf("length: the song does not end within 4 hours\n");
    return;
  }
  // Rounding to whole tenths comes before the split into minutes and seconds, so a carry reaches
  // every field: 59.96 s becomes 600 tenths and prints 1:00.0, not 0:60.0. Likewise 754.32 s
  // becomes 7543 tenths and prints 12:34.3.
  const unsigned tenths = unsigned(times.length * 10 + 0.5);
  std::printf("length: %u:%02u.%u (%.3f s to the song's end)", tenths / 600, tenths / 10 % 60,
              tenths % 10, times.length);
  if (options.loops > 0) std::printf(", %.3f s with %d loops", times.total, options.loops);
  std::printf("\n");
}

// Loudness of the song's own choosing, or of --volume.
Loudness loudness;

// Reads the result that InfoMode left in loudness. The order of the tests matters: a volume given
// by the user is reported as such whether or not it clips, and the last two cases can say that
// nothing clips because a nonzero count was handled before them.
void PrintVolume() {
  const unsigned volume = loudness.volume, unit = loudness.unitVolume;
  const auto clipped = static_cast<unsigned long long>(loudness.clipped);
  if (options.volume != 0) {
    std::printf("volume: %u (--volume), %llu samples clipped\n", volume, clipped);
  } else if (clipped != 0) {
    std::printf("volume: %u, the lowest, and still %llu samples clipped\n", volume, clipped);
  } else if (volume < unit) {
    std::printf("volume: %u, the loudest without clipping (the unit's choice %u clips)\n", volume,
                unit);
  } else {
    std::printf("volume: %u, the unit's choice for %u channels; nothing clips\n", volume,
                unsigned(sound::GetChannelsUsed()));
  }
}

void PrintInstruments() {
  unsigned empty = 0;
  // Counted in a pass of its own because the total belongs in the heading, ahead of the list.
  for (uint16_t i = 0; i < sound::GetInstrumentCount(); ++i) empty += EmptyModSlot(i) ? 1 : 0;
  std::printf("instruments: %u", unsigned(sound::GetInstrumentCount()));
  if (empty > 0) std::printf(" (%u empty sample slots not listed)", empty);
  std::printf("\n");
  for (uint16_t i = 0; i < sound::GetInstrumentCount(); ++i) {
    // Skipped slots keep their numbers, so the printed indices can have gaps.
    if (EmptyModSlot(i)) continue;
    const unsigned samples = sound::GetSampleCount(i);
    std::printf("  %3u \"%s\": %u sample%s\n", unsigned(i), sound::GetInstrumentName(i), samples,
                samples == 1 ? "" : "s");
    for (uint16_t s = 0; s < samples; ++s) PrintSample(i, s);
  }
}

int InfoProgram() {
  if (!LoadSong()) return 1;
  // The start sets speed and tempo from the song; nothing plays meanwhile.
  StartSong();
  // Stopping leaves the song loaded; the printers below still read it through the getters, so
  // ReleaseMusic has to come last.
  sound::StopMusic();
  PrintSongHeader();
  // Endless looping has no finite total, so the song is then measured with 0 extra loops.
  PrintLength(MeasureSong(options.loops == kLoopForever ? 0 : options.loops));
  PrintVolume();
  PrintInstruments();
  sound::ReleaseMusic();
  return 0;
}

}  // namespace

// The volume is settled before the machine runs InfoProgram. That program takes no arguments, so
// the choice reaches it through the globals loudness and masterVolume.
int InfoMode() {
  if (!ChooseVolume(loudness)) return 1;
  masterVolume = loudness.volume;
  return machine::Run(ConfigFor(machine::TimeMode::Virtual), InfoProgram);
}

}  // namespace modplay
