// What the status line and the full view show: one moment of the player,
// read with its interrupt held off, and what stays fixed while a song plays.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace modplay {

struct PlayerMoment {
  uint16_t order = 0;
  uint8_t pattern = 0;
  uint16_t row = 0;
  uint16_t rows = 0;  // rows of the pattern being played
  uint16_t speed = 0, tempo = 0, globalVolume = 0, musicVolume = 0;
  double elapsed = 0;  // seconds into the song
  bool paused = false;
  unsigned channels = 0;  // channels used, at most 32
  uint8_t levels[32] = {};
  bool muted[32] = {};
};

// Reads the moment; `elapsed` is left for the caller.
PlayerMoment ReadMoment();

struct SongFacts {
  std::string name;       // the song's own name
  std::string fileName;   // as shown: the file's name without its folders
  std::string format;     // MOD, S3M, XM
  uint8_t formatKind = 0;
  unsigned fileNumber = 1, fileCount = 1;
  uint16_t orderCount = 0;
  bool lengthKnown = false;
  double length = 0;      // seconds to the first wrap
  int loops = 0;          // wraps allowed; kLoopForever
  int wrapsDone = 0;
  int volume = -1;        // a master volume figure where one is set; −1 none
};

// What the keys asked to be shown.
struct Panels {
  bool help = false;
  bool instruments = false;
};

// An instrument's name, or its first sample's where it has none (MOD and
// S3M keep the names there); printable characters only.
std::string InstrumentName(uint16_t instrument);

// mm:ss, or --:-- for a time not known.
std::string ClockText(double seconds, bool known = true);
// "loop 1/3", "loop 2/∞", or empty without looping.
std::string LoopText(const SongFacts& facts);

// The status line, at most `width` − 1 columns wide so that it never
// wraps; no colours, starting with a carriage return.
std::string StatusLine(const PlayerMoment& moment, const SongFacts& facts, int width);
// The key help as one line for the status line's mode.
extern const char kHelpLine[];

// The full view's lines for a terminal of width × height, with their colours.
std::vector<std::string> FullViewLines(const PlayerMoment& moment, const SongFacts& facts,
                                       const Panels& panels, int width, int height);
// The output that turns the screen showing `before` into `lines`: each line
// that changed drawn at its place and cleared to its end, all inside one
// synchronized update (mode 2026), so no half-drawn frame ever shows.
std::string Repaint(const std::vector<std::string>& before, const std::vector<std::string>& lines);
// Every line of one frame, as Repaint from an empty screen.
std::string FullView(const PlayerMoment& moment, const SongFacts& facts, const Panels& panels,
                     int width, int height);

}  // namespace modplay
