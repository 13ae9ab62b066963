// The master volume modplay plays and renders at. The card adds its voices
// at unity gain and clips the sum to 16 bits, and the sound unit's own
// choice for the channel count leaves a four-channel song of loud samples
// no room: by default modplay plays the song through in virtual time, as a
// render would, and takes the largest master volume, no higher than the
// unit's choice, at which no sample reaches the ends of the 16-bit range.
#include <algorithm>

#include "platform/host.h"
#include "platform/machine.h"
#include "sound/sound.h"
#include "tools/modplay/modplay.h"
#include "tools/modplay/session.h"

namespace modplay {

namespace {

constexpr machine::Time kStep = 10 * kMillisecond;  // as a render steps
constexpr uint8_t kAutomaticVolume = 0xFF;            // StartMusic: the unit's choice

// Counts the output's samples at either end of the 16-bit range.
class ClipCounter : public machine::AudioSink {
 public:
  void OnAudio(const int16_t* stereo, size_t frames, double) override {
    for (size_t i = 0; i < 2 * frames; ++i) {
      if (stereo[i] == INT16_MAX || stereo[i] == INT16_MIN) ++clipped;
    }
    samples += 2 * frames;
  }
  void Finish() override {}
  uint64_t clipped = 0, samples = 0;
};

// The sound unit as a fresh program has it. A started song leaves its mark
// (the card reset at the next load sets the voices' volume from the
// player's volume table), so each pass, and the run after them, starts
// from here to sound as the song does on its own.
void FreshUnit() { sound::ResetUnit(); }

// One pass over the song at master volume `factor`, 0 for the unit's choice.
struct Pass {
  uint8_t factor = 0;
  bool loaded = false;
  uint16_t channels = 0;
};
Pass pass;

int PassProgram() {
  if (!LoadSong()) return 1;
  pass.loaded = true;
  pass.channels = sound::GetChannelsUsed();
  masterVolume = pass.factor;
  StartSong();
  const machine::Time limit = Picoseconds(kMaxRenderSeconds);
  for (machine::Time done = 0; done < limit && sound::GetSongLoops() == 0; done += kStep) {
    machine::AdvanceBy(kStep);
  }
  sound::StopMusic();
  sound::ReleaseMusic();
  return 0;
}

// Plays the song at `factor`, leaving what it found in `pass`; the clipped
// samples, or −1 when it does not load.
int64_t ClippedAt(uint8_t factor) {
  ClipCounter counter;
  machine::MachineConfig config = ConfigFor(machine::TimeMode::Virtual);
  config.audioSink = &counter;
  pass = Pass{};
  pass.factor = factor;
  const uint8_t played = masterVolume;
  FreshUnit();
  const int code = machine::Run(config, PassProgram);
  FreshUnit();
  masterVolume = played;
  if (code != 0 || !pass.loaded) return -1;
  return int64_t(counter.clipped);
}

}  // namespace

uint8_t UnitVolume(uint16_t channelsUsed) { return sound::UnitMasterVolume(channelsUsed); }

uint8_t StartVolume(uint8_t factor) {
  // The argument is the factor less 16; FFh asks the unit to choose.
  return factor == 0 ? kAutomaticVolume : uint8_t(factor - kLowestVolume);
}

bool ChooseVolume(Loudness& loudness) {
  const int64_t clipped = ClippedAt(options.volume);
  if (clipped < 0) return false;
  loudness = {};
  loudness.unitVolume = UnitVolume(pass.channels);
  loudness.volume = options.volume != 0 ? options.volume : loudness.unitVolume;
  loudness.clipped = uint64_t(clipped);
  if (options.volume != 0 || clipped == 0) return true;
  // The largest factor that does not clip: `low` does not, `high` does
  // (the lowest is taken when every one does).
  uint8_t low = kLowestVolume, high = loudness.unitVolume;
  while (high - low > 1) {
    const uint8_t middle = uint8_t((low + high) / 2);
    if (ClippedAt(middle) == 0) {
      low = middle;
    } else {
      high = middle;
    }
  }
  loudness.volume = low;
  loudness.clipped = low == kLowestVolume ? uint64_t(std::max<int64_t>(ClippedAt(low), 0)) : 0;
  return true;
}

}  // namespace modplay
