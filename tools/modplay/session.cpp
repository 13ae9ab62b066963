// The shared set-up of modplay's machine runs.
#include "tools/modplay/session.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "sound/sound.h"
#include "tools/modplay/modplay.h"

namespace modplay {

uint8_t masterVolume = 0;

machine::MachineConfig ConfigFor(machine::TimeMode time) {
  machine::MachineConfig config;
  config.time = time;
  config.video = machine::VideoOutput::None;
  // Only real time plays on a device; a run in virtual time opens none.
  config.audio = time == machine::TimeMode::Real ? machine::AudioOutput::Device
                                                 : machine::AudioOutput::None;
  config.consoleToStdout = false;
  config.cardBase = options.base;
  return config;
}

bool LoadSong() {
  sound::SetGusBase(options.base);
  sound::SetGusIrq(options.irq);
  sound::SetGusDma(options.dma);
  sound::SetPanCommands(options.panCommands ? 1 : 0);
  sound::SetStopOnSpeedZero(options.stopOnSpeedZero ? 1 : 0);
  // The machine's DOS opens no symbolic links; the user's file may be one.
  char resolved[PATH_MAX];
  // If the path cannot be resolved, the name goes on as given and LoadModule reports the error.
  const char* path = ::realpath(options.file.c_str(), resolved) ? resolved : options.file.c_str();
  const uint8_t error = sound::LoadModule(path, 0, options.dma != 0 ? 1 : 0);
  if (error == sound::kLoaded) return true;
  std::fprintf(stderr, "modplay: %s: %s (error %u)\n", DisplayName(options.file).c_str(),
               sound::LoadErrorText(error), unsigned(error));
  return false;
}

void StartSong() {
  // The last argument is 1 when the card has an interrupt, 0 for the PC timer; InterruptRate makes
  // the same choice and must stay in step with it.
  sound::StartMusic(StartVolume(masterVolume), options.separation, options.irq != 0 ? 1 : 0);
}

bool SongEnded() {
  const uint8_t loops = sound::GetSongLoops();
  // With loops at 2 the song ends when the count reaches 3, with 0 at the first wrap. FFh counts
  // as a stop only while stopOnSpeedZero is set.
  return (loops == 0xFF && options.stopOnSpeedZero) || (options.loops != kLoopForever && loops > options.loops);
}

uint16_t InterruptRate() { return options.irq != 0 ? 1250 : 1000; }

machine::Time Picoseconds(double seconds) {
  return machine::Time(seconds * double(machine::kPicosecondsPerSecond));
}

// 2500 ticks are 2 s at 1250 interrupts a second but 2.5 s at 1000.
double SecondsOfTicks(uint32_t ticks) { return double(ticks) / InterruptRate(); }

}  // namespace modplay
