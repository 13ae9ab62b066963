// modplay's parts: the command line, the card settings it hands to the sound
// unit, and the four modes (play in real time, render to a file, print the
// row timeline, print the song's details), each a program for the stand-in
// machine.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/host.h"

namespace modplay {

enum class Mode { Play, Render, Timeline, Info };

// --seconds: a render stops after at most 20 minutes a loop; less than a
// millisecond is no render.
constexpr double kMinRenderSeconds = 0.001;
constexpr double kMaxRenderSeconds = 20 * 60;

// --loop forever.
constexpr int kLoopForever = -1;
constexpr int kMaxLoops = 100;

struct Options {
  Mode mode = Mode::Play;
  std::vector<std::string> files;  // as given; "-" is standard input
  std::string file;                // the file being worked on, as the loader opens it
  std::string outPath;             // --render: .wav, .flac or "-"
  double seconds = 0;              // 0: until the song ends
  uint32_t maxRows = 20000;
  int loops = 0;                   // times each song plays again by wrapping; kLoopForever
  bool shuffle = false;
  bool view = false;               // play with the full-screen view
  bool quiet = false;              // play without showing anything
  uint32_t rate = 0;               // --render: output rate; 0 the card's own
  uint8_t separation = 64;
  bool cardOptions = false;  // --base, --irq or --dma given
  uint16_t base = 0x220;
  uint8_t irq = 0;
  uint8_t dma = 0;
  bool panCommands = true;
  bool stopOnSpeedZero = false;
  uint8_t volume = 0;  // --volume: master volume factor 16–255; 0: chosen from the song
};

// The options the machine's programs read; set before machine::Run.
extern Options options;

enum class ParseResult { Run, Help, Version, Error };
// Fills `options`; on Error, `message` says what is wrong.
ParseResult ParseCommandLine(int argc, char** argv, Options& options, std::string& message);
extern const char kUsage[];

// The card as ULTRASND describes it, read through the sound unit's getters
// on a machine of its own; leaves the options unchanged without ULTRASND.
void ApplyUltrasnd(Options& options);

// Makes every file of the list one the loader can open: "-" becomes a copy
// of standard input in memory. False, with a message, when standard input
// cannot be read.
bool PrepareInputs(std::vector<std::string>& files);
// The name to show for a file the loader opens: "standard input" for the copy.
std::string DisplayName(const std::string& loadPath);

// The modes; each returns the process's exit code.
int PlayMode();
int RenderMode();
int TimelineMode();
int InfoMode();

// ---- The master volume, as a factor: 64 plays the song's volumes as they
// are, each step about 1.1 dB at full level.
constexpr uint8_t kLowestVolume = 16;

// The unit's own factor for a song of that many channels.
uint8_t UnitVolume(uint16_t channelsUsed);
// StartMusic's volume argument for a factor; 0 stands for the unit's choice.
uint8_t StartVolume(uint8_t factor);

struct Loudness {
  uint8_t volume = 0;      // the factor to play at
  uint8_t unitVolume = 0;  // the unit's choice for the channel count
  uint64_t clipped = 0;    // samples at the ends of the 16-bit range at `volume`
};
// A render made on the volume passes from their frames (render.cpp): one
// per pass, fed from the song's start while it goes on.
class PassRender {
 public:
  virtual ~PassRender() = default;
  virtual machine::AudioSink& sink() = 0;
  // The song is loaded.
  virtual void Begin() = 0;
  // Wants the step of the song that starts at `done`.
  virtual bool Going(machine::Time done) = 0;
  // How much of the song it still wants from `done` on: a step goes no
  // further, so that --seconds ends where it says.
  virtual machine::Time Left(machine::Time done) const = 0;
  // A write failed: no further pass is worth making.
  virtual bool Broken() const = 0;
};
using RenderMaker = std::function<std::unique_ptr<PassRender>()>;
// Plays the file being worked on through in virtual time, on machines of
// its own, to its first wrap or end (at most 20 minutes): at options.volume
// when it is given, else at the largest factor up to the unit's choice at
// which it does not clip. With `make`, each pass that may be the one chosen
// also renders, and the render of the chosen volume is left in `kept`.
// False when the module does not load (with the message said). Called
// outside machine::Run; leaves the sound unit as a fresh program has it.
bool ChooseVolume(Loudness& loudness, const RenderMaker& make = {}, std::unique_ptr<PassRender>* kept = nullptr);
// One render at `factor`; null when the module does not load.
std::unique_ptr<PassRender> RenderAt(uint8_t factor, const RenderMaker& make);

}  // namespace modplay
