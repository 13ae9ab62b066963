// The progress line on standard error while the show runs, when standard
// error is a terminal: the music's position, the machine time against the
// show's length, frames written, the speed and the time left.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace capture {

class Progress {
 public:
  // Shown only when `wanted` and standard error is a terminal.
  explicit Progress(bool wanted);
  // Every retrace; the line is redrawn a few times a second.
  void Update(double seconds, int order, int row, uint64_t written);
  // A word on what happens after the show (the video's muxing).
  void Say(const std::string& text);
  // Removes the line.
  void Clear();

  // The line's text, for a given state.
  static std::string Line(double seconds, int order, int row, uint64_t written, double wallSeconds);

 private:
  bool shown_ = false, drawn_ = false;
  std::chrono::steady_clock::time_point start_, last_;
};

}  // namespace capture
