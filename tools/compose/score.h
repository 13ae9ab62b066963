// The composer's notation: patterns are written as short texts per channel.
//
// Lines (melodies, bass, single notes): tokens separated by spaces, each
// taking a number of rows.
//   a4:8        note A-4, then 8 rows in all (the note's row and 7 more)
//   c#5:4@40    C#5 for 4 rows at volume 40 (else the line's volume)
//   .:16        16 rows with nothing new (a rest or a held note)
//   ^:4         the channel falls silent (volume 0), 4 rows
//   e5:16/H24   a command on the token's first row
//   e5:16*H24   a command on every row of the token
//   [ a2:4 a3:4 ]4   the group four times
// A token without ":n" takes the previous length.
//
// Grids (drums): one character per row, repeated to 64 rows; spaces are
// ignored. X = volume 64, x = 52, o = 40, - = 24, . = nothing; scaled by the
// grid's gain.
//
// Chords: a line of chord names (Am, F, C, G, Em, Dm, E, ...) played on three
// consecutive channels, voiced close around middle C.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/compose/module.h"

namespace compose {

class PatternBuilder {
 public:
  PatternBuilder() = default;
  explicit PatternBuilder(const Pattern& start) : pattern(start) {}

  PatternBuilder& Line(int channel, int instrument, const std::string& text, int volume = 64,
                       int transpose = 0);
  PatternBuilder& Grid(int channel, int instrument, const std::string& note,
                       const std::string& steps, int gain = 64);
  PatternBuilder& Chords(int firstChannel, int instrument, const std::string& text,
                         int volume = 64, int transpose = 0);
  // Copies the notes of channel `from` to channel `to`, `delay` rows later,
  // at `percent` of their volume (a tracker echo); notes pushed past the
  // last row are dropped.
  PatternBuilder& Echo(int from, int to, int delay, int percent);
  // A command on one row of one channel.
  PatternBuilder& Effect(int channel, int row, char command, uint8_t param);
  // A command on rows [from, to) of one channel.
  PatternBuilder& Effects(int channel, int from, int to, char command, uint8_t param);
  PatternBuilder& Volume(int channel, int row, uint8_t volume);
  // Empties rows [from, to) of one channel.
  PatternBuilder& Clear(int channel, int from = 0, int to = kRows);

  const Pattern& Build() const { return pattern; }

 private:
  Cell* At(int channel, int row);
  Pattern pattern;
};

// Parses a note name such as "a4", "c#5" or "C-4" into an S3M note byte,
// moved by `transpose` semitones; kNoNote when it is not a note.
uint8_t ParseNote(const std::string& name, int transpose = 0);

// Every notation error seen so far ("where: what"), so that the tool can
// refuse to write a module from a broken score.
const std::vector<std::string>& ScoreErrors();
void ClearScoreErrors();

}  // namespace compose
