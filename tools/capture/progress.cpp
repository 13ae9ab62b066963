/*
 * Draws a single status line on standard error and overwrites it in place. Update and Say both
 * write over whatever is there, and Clear erases it. They share drawn_, which records whether text
 * is on screen, and all three do nothing when shown_ is false.
 */
#include "tools/capture/progress.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>

namespace capture {

namespace {

// The show's length in machine time: the music ends at row 16 of order 48
// after 186.3 s, and the closing text screen stays 3 s more.
constexpr double kShowSeconds = 189.3;
constexpr int kLastOrder = 48;  // 49 order positions, counted from 0 as in frames.tsv
constexpr auto kRedraw = std::chrono::milliseconds(100);

std::string Clock(double seconds) {
  // The time left goes negative once the show's length is passed, and then reads 0:00. Fractions
  // are dropped: 125.9 gives 2:05.
  if (seconds < 0) seconds = 0;
  char text[32];
  const int whole = int(seconds);
  std::snprintf(text, sizeof text, "%d:%02d", whole / 60, whole % 60);
  return text;
}

}  // namespace

Progress::Progress(bool wanted) : shown_(wanted && isatty(STDERR_FILENO)) {
  start_ = last_ = std::chrono::steady_clock::now();
}

std::string Progress::Line(double seconds, int order, int row, uint64_t written, double wallSeconds) {
  const double speed = wallSeconds > 0 ? seconds / wallSeconds : 0;
  // At 100 s after 50 s of wall time the speed is 2, so 89.3 / 2 leaves 0:44.
  const double left = speed > 0 ? (kShowSeconds - seconds) / speed : 0;
  char text[160];
  std::snprintf(text, sizeof text,
                "capture: order %2d/%d row %2d  %s/%s  %" PRIu64 " frames  %.0f× real time  %s left", order,
                kLastOrder, row, Clock(seconds).c_str(), Clock(kShowSeconds).c_str(), written, speed,
                Clock(left).c_str());
  return text;
}

void Progress::Update(double seconds, int order, int row, uint64_t written) {
  if (!shown_) return;
  const auto now = std::chrono::steady_clock::now();
  // The first draw, or one after Clear, skips the wait.
  if (drawn_ && now - last_ < kRedraw) return;
  last_ = now;
  drawn_ = true;
  const std::chrono::duration<double> wall = now - start_;
  std::fprintf(stderr, "\r\033[K%s", Line(seconds, order, row, written, wall.count()).c_str());
  std::fflush(stderr);
}

void Progress::Say(const std::string& text) {
  if (!shown_) return;
  // Lets Clear erase this text too; last_ stays, so a later Update may replace it at once.
  drawn_ = true;
  std::fprintf(stderr, "\r\033[Kcapture: %s", text.c_str());
  std::fflush(stderr);
}

void Progress::Clear() {
  if (!shown_ || !drawn_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace capture
