// modplay's parts: the command line, the card settings it hands to the sound
// unit, and the four modes (play in real time, render to WAV, print the row
// timeline, print the song's details), each a program for the stand-in
// machine.
#pragma once

#include <cstdint>
#include <string>

namespace modplay {

enum class Mode { Play, Render, Timeline, Info };

// --seconds: a render stops after at most 20 minutes; less than a
// millisecond is no render.
constexpr double kMinRenderSeconds = 0.001;
constexpr double kMaxRenderSeconds = 20 * 60;

struct Options {
  Mode mode = Mode::Play;
  std::string file;
  std::string wavPath;
  double seconds = 0;  // 0: until the song wraps
  uint32_t maxRows = 20000;
  uint8_t separation = 64;
  bool cardOptions = false;  // --base, --irq or --dma given
  uint16_t base = 0x220;
  uint8_t irq = 0;
  uint8_t dma = 0;
  bool panCommands = true;
  bool stopOnSpeedZero = false;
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

// The modes; each returns the process's exit code.
int PlayMode();
int RenderMode();
int TimelineMode();
int InfoMode();

// Text for a LoadModule error code.
const char* LoadErrorText(uint8_t code);

}  // namespace modplay
