// The full-screen view: a title bar, the position and the song's state, a
// bar of the time against the length, a header per channel with its meter,
// and the pattern around the current row with that row highlighted; below,
// the key hints. Every line is drawn at its place and cleared to its end, the
// whole frame inside one synchronized update (mode 2026), so the terminal
// shows no half-drawn frame and nothing flickers.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "sound/sound.h"
#include "tools/modplay/pattern_text.h"
#include "tools/modplay/screen_state.h"
#include "tools/modplay/text_width.h"

namespace modplay {

namespace {

// Colours: SGR parameters.
constexpr char kReset[] = "\x1b[0m";
// Full sequences, sent as they stand; each starts by resetting to 0, so no bold or background is
// left over from the text before it.
constexpr char kTitle[] = "\x1b[0;1;97;44m";
constexpr char kLabel[] = "\x1b[0;37m";
constexpr char kValue[] = "\x1b[0;1;97m";
constexpr char kDim[] = "\x1b[0;90m";
constexpr char kHelpColours[] = "\x1b[0;30;47m";
// Bare parameters, not sequences: AddPart puts them between "\x1b[0;" and the row's background.
// The backgrounds below start with a semicolon because they are appended to such a list.
constexpr char kNoteColour[] = "1;97";
constexpr char kInstrumentColour[] = "36";
constexpr char kVolumeColour[] = "32";
constexpr char kCommandColour[] = "35";
constexpr char kEmptyColour[] = "90";
constexpr char kCurrentRowBackground[] = ";48;5;24";
constexpr char kBeatRowBackground[] = ";48;5;235";

constexpr int kRowNumberColumns = 4;                 // "%3u " before the first bar
constexpr int kChannelColumns = kEntryColumns + 1;  // a bar and the entry
constexpr int kMeterCells = 10;
constexpr int kHeaderLines = 5;                      // title, state, time, channels, rule

// One screen line: text with colours, cut at the width.
class Line {
 public:
  explicit Line(int width) : width_(width) {}
  Line& Add(const std::string& text, const char* sgr = kLabel) {
    // A full line takes nothing more, not even a colour, so callers can add parts without checking
    // the room. `used_` counts screen columns, not bytes; colour sequences go straight into
    // `text_` and take up none.
    if (used_ >= width_) return *this;
    const std::string cut = CutToWidth(text, width_ - used_);
    if (sgr != lastSgr_) text_ += sgr;  // colours already set are not sent again
    // Kept as a string and compared by content, so a caller may pass the c_str() of a temporary,
    // as AddPart does.
    lastSgr_ = sgr;
    text_ += cut;
    used_ += TextWidth(cut);
    return *this;
  }
  // Fills with blanks up to `column`, or to the width if that comes first: at 78 of 80 columns,
  // Pad(90) adds 2. A column already passed adds nothing.
  Line& Pad(int column, const char* sgr = kLabel) {
    if (column > used_) Add(std::string(size_t(std::min(column, width_) - used_), ' '), sgr);
    return *this;
  }
  int used() const { return used_; }
  const std::string& text() const { return text_; }

 private:
  int width_;
  int used_ = 0;
  std::string text_;
  std::string lastSgr_;
};

std::string Fixed(const char* format, unsigned a, unsigned b = 0) {
  char text[64];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

std::string TitleLine(const SongFacts& f, int width) {
  Line line(width);
  const std::string left = " " + f.name + "  \u2502  " + f.format;
  const std::string right = f.fileName + (f.fileCount > 1 ? Fixed("  %u/%u ", f.fileNumber, f.fileCount) : " ");
  line.Add(left, kTitle);
  // Sets the file name flush right, at least two columns after the title. With width 80 and a
  // 12-column name it starts at column 68; if the title already takes 70, it starts at 72 and is
  // cut to 8 columns.
  line.Pad(std::max(line.used() + 2, width - TextWidth(right)), kTitle);
  line.Add(right, kTitle);
  line.Pad(width, kTitle);
  return line.text();
}

std::string StateLine(const PlayerMoment& m, const SongFacts& f, int width) {
  Line line(width);
  line.Add(" order ").Add(Fixed("%03u", m.order), kValue).Add(Fixed("/%03u", f.orderCount));
  line.Add("  pattern ").Add(Fixed("%u", m.pattern), kValue);
  // Rows count from 0, so the last of 64 is shown as 63; the test keeps a pattern of no rows from
  // wrapping round below zero.
  line.Add("  row ").Add(Fixed("%02u", m.row), kValue).Add(Fixed("/%02u", m.rows > 0 ? m.rows - 1u : 0u));
  line.Add("  speed ").Add(Fixed("%u", m.speed), kValue);
  line.Add("  tempo ").Add(Fixed("%u", m.tempo), kValue);
  line.Add("  global ").Add(Fixed("%u", m.globalVolume), kValue);
  if (f.volume >= 0) line.Add("  volume ").Add(Fixed("%u", unsigned(f.volume)), kValue);
  line.Add("  music ").Add(Fixed("%u", m.musicVolume), kValue);
  return line.text();
}

// Elapsed time, a bar of it against the length, the length, and the flags.
std::string TimeLine(const PlayerMoment& m, const SongFacts& f, int width) {
  Line line(width);
  line.Add(" ", kValue).Add(ClockText(m.elapsed), kValue).Add(" ", kValue);
  std::string flags = LoopText(f);
  if (m.paused) flags += flags.empty() ? "PAUSED" : "  PAUSED";
  // The 16 columns are for the two clocks and the blanks around them. A bar of under 8 cells is
  // left out altogether.
  const int bar = width - 16 - TextWidth(flags);
  if (bar >= 8) {
    // An unknown or zero length leaves the bar empty and avoids the division; a song playing past
    // its length stays at a full bar. At 30 s of 120 s, a 64-cell bar has 16 cells filled.
    const double part = f.lengthKnown && f.length > 0 ? std::min(m.elapsed / f.length, 1.0) : 0;
    const int done = int(part * bar);
    std::string filled, rest;
    for (int i = 0; i < bar; ++i) (i < done ? filled : rest) += "\u2501";
    line.Add(filled, "\x1b[0;96m").Add(rest, kDim);
  }
  line.Add(" ", kLabel).Add(ClockText(f.length, f.lengthKnown), kLabel);
  line.Add("  ").Add(flags, "\x1b[0;1;93m");
  return line.text();
}

// A meter of kMeterCells cells for a level 0–64, with eighths at its tip.
std::string MeterBar(uint8_t level) {
  static const char* const kEighths[] = {"", "\u258f", "\u258e", "\u258d", "\u258c",
                                         "\u258b", "\u258a", "\u2589"};
  // Counts in eighths of a cell, 80 for the full meter. Level 33 gives 33 × 80 / 64 = 41: five
  // whole cells and a tip of one eighth. Level 64 gives ten cells and an empty tip.
  const int eighths = std::min<int>(level, 64) * kMeterCells * 8 / 64;
  std::string bar;
  for (int i = 0; i < eighths / 8; ++i) bar += "\u2588";
  bar += kEighths[eighths % 8];
  return bar;
}

std::string ChannelHeader(const PlayerMoment& m, int first, int count, int width) {
  Line line(width);
  line.Pad(kRowNumberColumns);
  for (int c = first; c < first + count; ++c) {
    line.Add("\u2502", kDim).Add(Fixed("%2u ", unsigned(c + 1)), m.muted[c] ? kDim : kValue);
    const int start = line.used();
    if (m.muted[c]) {
      line.Add("muted", "\x1b[0;31m");
    } else {
      const char* colour = m.levels[c] > 56 ? "\x1b[0;91m" : m.levels[c] > 40 ? "\x1b[0;93m" : "\x1b[0;92m";
      line.Add(MeterBar(m.levels[c]), colour);
    }
    // The 4 columns taken off are the bar and the channel number with its blank, written before
    // `start`. Padding from there puts the next bar at the same column as in the pattern lines,
    // whatever the meter's length.
    line.Pad(start + kChannelColumns - 4);
  }
  line.Add("\u2502", kDim);
  return line.text();
}

// Built to the same column counts as PatternLine, so that each cross lies under a channel's bar
// and the closing piece under the last one.
std::string Rule(int count, int width) {
  std::string rule;
  for (int i = 0; i < kRowNumberColumns; ++i) rule += "\u2500";
  for (int c = 0; c < count; ++c) {
    rule += "\u253c";
    for (int i = 0; i < kEntryColumns; ++i) rule += "\u2500";
  }
  rule += "\u2524";
  return Line(width).Add(rule, kDim).text();
}

// How one pattern line is drawn: its colours by row kind.
struct RowStyle {
  std::string background;  // SGR parameters appended to each part's colour
  const char* number;      // the row number's colour
  bool dim;                // a row of the order before or after
};

// The order of the tests matters: a neighbouring order's row stays plain even on a beat, and the
// current row's highlight wins over the beat shading. `row` is the number within its own pattern,
// so beats count from that pattern's start.
RowStyle StyleOf(int row, bool current, bool neighbour) {
  if (neighbour) return {"", "90", true};
  if (current) return {kCurrentRowBackground, "1;97", false};
  if (row % 4 == 0) return {kBeatRowBackground, "93", false};
  return {"", "33", false};
}

// An empty part becomes `columns` dots in grey, which keeps the following parts in their columns.
void AddPart(Line& line, const std::string& text, int columns, const char* colour, const RowStyle& style) {
  const std::string shown = text.empty() ? std::string(size_t(columns), '.') : text;
  const char* part = text.empty() || style.dim ? kEmptyColour : colour;
  line.Add(shown, ("\x1b[0;" + std::string(part) + style.background + "m").c_str());
}

// The row `row` of the view, counted from the current pattern's row 0:
// rows before it and after it come from the orders before and after,
// dimmed, as the song reaches them when it plays on.
bool ViewRow(const PlayerMoment& m, int row, sound::PatternEntry* entries, int& shownRow, bool& neighbour) {
  int order = m.order;
  neighbour = row < 0 || row >= int(m.rows);
  if (row < 0) {
    if (order == 0) return false;
    --order;
    // Counts back from the end of the order before: row -2 with 64 rows there becomes 62. Only one
    // order is crossed each way; a row still negative after this is refused below.
    row += sound::GetPatternRows(uint16_t(order));
  } else if (row >= int(m.rows)) {
    row -= m.rows;
    ++order;
  }
  shownRow = row;
  // The sign is tested first, because the cast would turn a negative row into a large
  // valid-looking one.
  return row >= 0 && sound::GetPatternRow(uint16_t(order), uint16_t(row), entries) != 0;
}

std::string PatternLine(const PlayerMoment& m, uint8_t format, int row, int count, int width) {
  Line line(width);
  sound::PatternEntry entries[32];
  int shownRow = 0;
  bool neighbour = false;
  // Nothing to show here, as before the first order: the empty text makes Repaint clear the line.
  if (!ViewRow(m, row, entries, shownRow, neighbour)) return line.text();
  // The highlight compares the view's row, not `shownRow`; otherwise a row with the same number in
  // a neighbouring order would match too.
  const RowStyle style = StyleOf(shownRow, row == int(m.row), neighbour);
  line.Add(Fixed("%3u ", unsigned(shownRow)), ("\x1b[0;" + std::string(style.number) + style.background + "m").c_str());
  const std::string bar = "\x1b[0;90" + style.background + "m";
  for (int c = 0; c < count; ++c) {
    const EntryParts parts = EntryText(entries[c], format);
    line.Add("\u2502", bar.c_str());
    AddPart(line, parts.note, 3, kNoteColour, style);
    line.Add(" ", bar.c_str());
    AddPart(line, parts.instrument, 2, kInstrumentColour, style);
    line.Add(" ", bar.c_str());
    AddPart(line, parts.volume, 2, kVolumeColour, style);
    line.Add(" ", bar.c_str());
    AddPart(line, parts.command, 3, kCommandColour, style);
  }
  line.Add("\u2502", bar.c_str());
  return line.text();
}

}  // namespace

// Falls back to the first sample's name when the instrument's own is empty or all blanks; without
// samples the blank name stands.
std::string InstrumentName(uint16_t i) {
  std::string name = Printable(sound::GetInstrumentName(i));
  if (name.find_first_not_of(' ') == std::string::npos && sound::GetSampleCount(i) > 0) {
    name = Printable(sound::GetSampleName(i, 0));
  }
  return name;
}

namespace {

constexpr int kInstrumentColumns = 36;

std::vector<std::string> InstrumentLines(int lines, int width) {
  std::vector<std::string> out;
  const unsigned count = sound::GetInstrumentCount();
  const int columns = std::max(1, width / kInstrumentColumns);
  for (int y = 0; y < lines; ++y) {
    Line line(width);
    for (int col = 0; col < columns; ++col) {
      const unsigned i = unsigned(col * lines + y);
      if (i >= count) break;
      line.Pad(col * kInstrumentColumns);
      const bool empty = sound::GetSampleCount(uint16_t(i)) == 0 || sound::GetSampleLength(uint16_t(i), 0) == 0;
      line.Add(Fixed(" %3u ", i + 1), "\x1b[0;33m");
      // The number takes 5 of the columns and one stays blank before the next entry, which leaves
      // 30 for the name.
      line.Add(CutToWidth(InstrumentName(uint16_t(i)), kInstrumentColumns - 6), empty ? kDim : kValue);
    }
    out.push_back(line.text());
  }
  return out;
}

std::string BottomLine(const PlayerMoment& m, const Panels& panels, int shown, int width) {
  Line line(width);
  if (panels.help) return line.Add(" ", kHelpColours).Add(kHelpLine, kHelpColours).Pad(width, kHelpColours).text();
  line.Add(" h", kValue).Add(" keys  ").Add("q", kValue).Add(" quit");
  if (shown < int(m.channels)) line.Add(Fixed("   channels 1-%u of %u shown", unsigned(shown), m.channels), kDim);
  return line.text();
}

}  // namespace

std::vector<std::string> FullViewLines(const PlayerMoment& m, const SongFacts& f, const Panels& panels,
                                       int width, int height) {
  std::vector<std::string> lines = {TitleLine(f, width), StateLine(m, f, width), TimeLine(m, f, width)};
  // Only whole channels are shown; the 1 taken off is for the closing bar. A width too small for
  // any gives 0.
  const int fit = std::max(0, (width - kRowNumberColumns - 1) / kChannelColumns);
  const int shown = std::min<int>(fit, int(m.channels));
  lines.push_back(ChannelHeader(m, 0, shown, width));
  lines.push_back(Rule(shown, width));
  const int body = std::max(0, height - kHeaderLines - 1);
  if (panels.instruments) {
    for (std::string& l : InstrumentLines(body, width)) lines.push_back(l);
  } else {
    // Keeps the current row in the middle while the pattern scrolls: at row 10 with 18 body lines
    // the view starts at row 1. Near a pattern's start `top` is negative, which ViewRow resolves
    // to the order before.
    const int top = int(m.row) - body / 2;
    for (int y = 0; y < body; ++y) lines.push_back(PatternLine(m, uint8_t(f.formatKind), top + y, shown, width));
  }
  // Cuts or fills with empty lines to one less than the height, so that the key hints land on the
  // last screen line even when the instrument list is short or the terminal is lower than the
  // header.
  lines.resize(size_t(std::max(0, height - 1)));
  lines.push_back(BottomLine(m, panels, shown, width));
  return lines;
}

// Sends only the lines that differ from `before`, each at its own 1-based position; an empty
// `before` repaints them all. Lines that `before` has beyond the end of `lines` are not cleared,
// so a caller whose screen has changed size needs to start from an empty one.
std::string Repaint(const std::vector<std::string>& before, const std::vector<std::string>& lines) {
  std::string frame = "\x1b[?2026h";
  for (size_t y = 0; y < lines.size(); ++y) {
    if (y < before.size() && before[y] == lines[y]) continue;
    // The colours are reset before the erase, since many terminals erase with the current
    // background and would carry a row's highlight to the screen edge.
    frame += "\x1b[" + std::to_string(y + 1) + ";1H" + lines[y] + kReset + "\x1b[K";
  }
  return frame + "\x1b[?2026l";
}

std::string FullView(const PlayerMoment& m, const SongFacts& f, const Panels& panels, int width, int height) {
  return Repaint({}, FullViewLines(m, f, panels, width, height));
}

}  // namespace modplay
