// Terminal output with ANSI escape sequences: each character cell shows two
// pixels, the upper as the foreground of "▀" and the lower as its background.
// Pixels are box-averaged from the 320 × 200 picture; at most 25 pictures a
// second are written, and colour codes only where they change. 24-bit colour
// where the terminal announces it (COLORTERM), else the nearest of the 256
// standard colours. Each picture is one synchronized update (mode 2026;
// terminals without it ignore the request), and a change of the terminal's
// size clears the screen before the next picture.
#include "platform/out/terminal.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace out {

namespace {

constexpr machine::Time kMinInterval = machine::kPicosecondsPerSecond / 25;

void WriteAll(const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(STDOUT_FILENO, s.data() + done, s.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void TerminalSize(int& columns, int& rows) {
  struct winsize size;
  columns = 80, rows = 24;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    columns = size.ws_col, rows = size.ws_row;
  }
}

// The average colour of source rectangle [x0, x1) × [y0, y1) of a 320-wide picture.
void Average(const uint8_t* rgb, int x0, int x1, int y0, int y1, int* out) {
  int sum[3] = {0, 0, 0}, n = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x, ++n) {
      for (int c = 0; c < 3; ++c) sum[c] += rgb[3 * (y * 320 + x) + c];
    }
  }
  for (int c = 0; c < 3; ++c) out[c] = n ? sum[c] / n : 0;
}

bool TrueColour() {
  const char* colourTerm = std::getenv("COLORTERM");
  return colourTerm && (std::strcmp(colourTerm, "truecolor") == 0 || std::strcmp(colourTerm, "24bit") == 0);
}

// The nearest colour of the 256-colour palette: the 6 × 6 × 6 cube
// (levels 0, 95, 135, 175, 215, 255) or the grey ramp (8, 18, … 238).
int CubeLevel(int v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; }
int CubeValue(int level) { return level == 0 ? 0 : 55 + 40 * level; }
int Distance(const int* c, int r, int g, int b) {
  return (c[0] - r) * (c[0] - r) + (c[1] - g) * (c[1] - g) + (c[2] - b) * (c[2] - b);
}

}  // namespace

int NearestOf256(const int* c) {
  int r = CubeLevel(c[0]), g = CubeLevel(c[1]), b = CubeLevel(c[2]);
  int cube = 16 + 36 * r + 6 * g + b;
  int grey = std::clamp(((c[0] + c[1] + c[2]) / 3 - 3) / 10, 0, 23);
  int greyValue = 8 + 10 * grey;
  bool useGrey = Distance(c, greyValue, greyValue, greyValue) < Distance(c, CubeValue(r), CubeValue(g), CubeValue(b));
  return useGrey ? 232 + grey : cube;
}

namespace {

void AppendColour(std::string& s, bool foreground, const int* c, bool trueColour) {
  char buffer[32];
  int n = trueColour
              ? std::snprintf(buffer, sizeof buffer, "\x1b[%d;2;%d;%d;%dm", foreground ? 38 : 48, c[0], c[1], c[2])
              : std::snprintf(buffer, sizeof buffer, "\x1b[%d;5;%dm", foreground ? 38 : 48, NearestOf256(c));
  s.append(buffer, static_cast<size_t>(n));
}

}  // namespace

bool Terminal::Open() {
  if (!isatty(STDOUT_FILENO)) return false;
  trueColour_ = TrueColour();
  open_ = true;
  stop_ = false;
  thread_ = std::thread([this] { Loop(); });
  return true;
}

void Terminal::Close() {
  if (!open_) return;
  stop_ = true;
  mailbox_.Wake();
  thread_.join();
  std::lock_guard<std::mutex> lock(screen_);
  LeaveGraphics();
  open_ = false;
}

void Terminal::Loop() {
  while (!stop_) {
    if (!mailbox_.Take(current_, std::chrono::milliseconds(50))) continue;
    Show(current_.frame);
    mailbox_.Done();
  }
}

void Terminal::EnterGraphics() {
  if (graphics_) return;
  struct termios t;
  if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &t) == 0) {
    static_assert(sizeof(termios) <= sizeof savedTermios_);
    std::memcpy(savedTermios_, &t, sizeof t);
    echoSaved_ = true;
    t.c_lflag &= ~(ECHO | ICANON);
    tcsetattr(STDIN_FILENO, TCSANOW, &t);
  }
  std::fflush(stdout);
  WriteAll("\x1b[?1049h\x1b[?25l\x1b[2J");
  graphics_ = true;
  columns_ = rows_ = 0;
}

void Terminal::LeaveGraphics() {
  if (!graphics_) return;
  WriteAll("\x1b[0m\x1b[?25h\x1b[?1049l");
  if (echoSaved_) {
    struct termios t;
    std::memcpy(&t, savedTermios_, sizeof t);
    tcsetattr(STDIN_FILENO, TCSANOW, &t);
    echoSaved_ = false;
  }
  graphics_ = false;
}

void Terminal::ModeChanged(uint8_t mode) {
  if (!open_ || mode == 0x13) return;
  mailbox_.WaitIdle();
  std::lock_guard<std::mutex> lock(screen_);
  LeaveGraphics();
}

void Terminal::OnFrame(const machine::Frame& frame) {
  if (!open_ || frame.mode != 0x13) return;
  if (lastDrawn_ >= 0 && frame.time - lastDrawn_ < kMinInterval) return;
  lastDrawn_ = frame.time;
  mailbox_.Post(frame);
}

void Terminal::Show(const machine::Frame& frame) {
  std::lock_guard<std::mutex> lock(screen_);
  if (frame.mode != 0x13) return;
  EnterGraphics();
  Draw(frame);
}

void Terminal::Draw(const machine::Frame& frame) {
  rgb_.resize(320 * 200 * 3);
  machine::RenderPicture(frame, rgb_.data());
  int columns, rows;
  TerminalSize(columns, rows);
  out_ = "\x1b[?2026h";
  if (columns != columns_ || rows != rows_) out_ += "\x1b[0m\x1b[2J";
  columns_ = columns, rows_ = rows;
  // Half-block pixels are about square: a 4:3 picture W wide is 3W/4 tall.
  int width = std::min(columns, rows * 2 * 4 / 3);
  int height = std::max(2, (width * 3 / 4) & ~1);
  int left = (columns - width) / 2 + 1, top = (rows - height / 2) / 2 + 1;
  int last[2][3] = {{-1, -1, -1}, {-1, -1, -1}};
  for (int row = 0; row < height / 2; ++row) {
    out_ += "\x1b[" + std::to_string(top + row) + ";" + std::to_string(left) + "H";
    for (int column = 0; column < width; ++column) {
      int x0 = column * 320 / width, x1 = std::max(x0 + 1, (column + 1) * 320 / width);
      int colour[2][3];
      for (int half = 0; half < 2; ++half) {
        int y = 2 * row + half;
        int y0 = y * 200 / height, y1 = std::max(y0 + 1, (y + 1) * 200 / height);
        Average(rgb_.data(), x0, x1, y0, y1, colour[half]);
        if (std::memcmp(colour[half], last[half], sizeof colour[half]) != 0) {
          AppendColour(out_, half == 0, colour[half], trueColour_);
          std::memcpy(last[half], colour[half], sizeof colour[half]);
        }
      }
      out_ += "\xe2\x96\x80";  // ▀
    }
  }
  out_ += "\x1b[?2026l";
  WriteAll(out_);
}

}  // namespace out
