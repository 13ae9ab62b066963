// The notation's reader: lines, grids and chord lines become cells of one
// pattern. Mistakes in the score are collected rather than fatal, and the
// tool refuses to write a module while there are any.
#include "tools/compose/score.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

namespace compose {
namespace {

// Turns short texts into cells of one 64-row pattern, in stages: Words splits the text and repeats
// groups, Tokens reads each word's length, volume and commands, and Line places the result row by
// row. Chords rewrites chord names as three such texts and hands them to Line, while Grid, Echo
// and the small editing calls write cells directly. Calls build on the same pattern, so a later
// one can overwrite or add to what an earlier one left. Mistakes from every builder gather in this
// one list until ClearScoreErrors empties it.
std::vector<std::string> errors;

void Fail(const std::string& where, const std::string& what) { errors.push_back(where + ": " + what); }

// One word of the notation after reading. A first command goes on the token's first row, an every
// command on each of its rows; a command of 0 means none.
struct Token {
  std::string head;  // note, chord name, "." or "^"
  int rows = 0;
  int volume = -1;  // -1: the line's volume
  char firstCommand = 0, everyCommand = 0;
  uint8_t firstParam = 0, everyParam = 0;
};

// Splits on spaces and expands "[ ... ]n" groups.
std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  // A stack of where each open group began in out, so groups can nest: "[ a2 [ b2 ]2 ]2" gives a2
  // b2 b2 a2 b2 b2. Brackets count only at the start of a word set off by spaces.
  std::vector<size_t> groupStarts;
  for (std::string w; in >> w;) {
    if (w == "[") {
      groupStarts.push_back(out.size());
    } else if (w[0] == ']' && !groupStarts.empty()) {
      const int times = w.size() > 1 ? std::atoi(w.c_str() + 1) : 1;
      // Copied first, because a vector cannot insert a range of its own elements. The group is
      // already in out once, so "]4" adds three copies.
      const std::vector<std::string> group(out.begin() + groupStarts.back(), out.end());
      groupStarts.pop_back();
      for (int t = 1; t < times; ++t) out.insert(out.end(), group.begin(), group.end());
    } else {
      out.push_back(w);
    }
  }
  if (!groupStarts.empty()) Fail(text, "unclosed [");
  return out;
}

// "H24" after a '/' or '*': a command letter and two hex digits.
bool ReadCommand(const std::string& s, size_t& at, char& command, uint8_t& param) {
  // Needs the letter and both digits to be there before reading; on success at ends up just past
  // them.
  if (at + 3 > s.size() || !std::isupper(static_cast<unsigned char>(s[at]))) return false;
  command = s[at];
  char* end = nullptr;
  const std::string digits = s.substr(at + 1, 2);
  param = static_cast<uint8_t>(std::strtoul(digits.c_str(), &end, 16));
  at += 3;
  // Parsing must have used both digits: "4Z" stops after one and is refused.
  return end == digits.c_str() + 2;
}

// Modifiers may come in any order, and a repeated kind replaces the earlier one.
bool ReadModifiers(const std::string& s, size_t at, Token& t) {
  while (at < s.size()) {
    const char kind = s[at++];
    if (kind == '@') {
      size_t used = 0;
      t.volume = std::stoi(s.substr(at), &used);
      at += used;
    } else if (kind == '/') {
      if (!ReadCommand(s, at, t.firstCommand, t.firstParam)) return false;
    } else if (kind == '*') {
      if (!ReadCommand(s, at, t.everyCommand, t.everyParam)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// "c#5:4@40" gives head c#5 and 4 rows, then at stands on the '@' for ReadModifiers. With no colon
// and no modifier both positions are npos, so the head is the whole word.
std::vector<Token> Tokens(const std::string& text) {
  std::vector<Token> out;
  int lastRows = 1;
  for (const std::string& w : Words(text)) {
    Token t;
    size_t colon = w.find(':'), at = w.find_first_of("@/*");
    t.head = w.substr(0, std::min(colon, at));
    t.rows = lastRows;
    if (colon != std::string::npos) {
      size_t used = 0;
      t.rows = std::atoi(w.c_str() + colon + 1);
      while (colon + 1 + used < w.size() && std::isdigit(static_cast<unsigned char>(w[colon + 1 + used]))) ++used;
      at = colon + 1 + used;
    }
    if (t.rows <= 0 || (at < w.size() && !ReadModifiers(w, at, t))) Fail(text, "bad token " + w);
    // "a4:8 b4" makes both notes 8 rows long; a first token without a length gets 1.
    lastRows = t.rows;
    out.push_back(t);
  }
  return out;
}

// Always two digits, the form ReadCommand expects when Chords feeds its text back through Line.
std::string ToHex(uint8_t v) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[v >> 4], kDigits[v & 15]};
}

// The three notes go to consecutive channels in this order.
struct Voicing {
  const char* name;
  const char* notes[3];
};

// Close voicings around middle C, chosen so that neighbouring chords of the
// piece's progressions move by step.
constexpr Voicing kVoicings[] = {
    {"Am", {"a3", "c4", "e4"}},  {"F", {"a3", "c4", "f4"}},   {"C", {"g3", "c4", "e4"}},
    {"G", {"g3", "b3", "d4"}},   {"Em", {"g3", "b3", "e4"}},  {"Dm", {"a3", "d4", "f4"}},
    {"E", {"g#3", "b3", "e4"}},  {"Esus", {"a3", "b3", "e4"}}, {"Fmaj7", {"a3", "c4", "e4"}},
    {"Gsus", {"g3", "c4", "d4"}}, {"Dm7", {"a3", "c4", "f4"}}, {"Am9", {"b3", "c4", "e4"}},
};

const Voicing* FindVoicing(const std::string& name) {
  for (const Voicing& v : kVoicings)
    if (name == v.name) return &v;
  return nullptr;
}

}  // namespace

const std::vector<std::string>& ScoreErrors() { return errors; }
void ClearScoreErrors() { errors.clear(); }

// Counts semitones from C-0 so that transposing can cross octaves: a4 is 4 * 12 + 9 = 57, and
// moved up 3 it becomes 60, which is octave 5, semitone 0.
uint8_t ParseNote(const std::string& name, int transpose) {
  // Semitones of the note letters a to g above C.
  constexpr int kLetterSemitones[] = {9, 11, 0, 2, 4, 5, 7};
  if (name.size() < 2) return kNoNote;
  const int letter = std::tolower(static_cast<unsigned char>(name[0])) - 'a';
  if (letter < 0 || letter > 6) return kNoNote;
  size_t at = 1;
  int semitone = kLetterSemitones[letter];
  // The dash in "C-4" is only a filler and is skipped.
  if (name[at] == '#') ++semitone, ++at;
  else if (name[at] == '-') ++at;
  if (at + 1 != name.size() || !std::isdigit(static_cast<unsigned char>(name[at]))) return kNoNote;
  const int absolute = (name[at] - '0') * 12 + semitone + transpose;
  // Octaves 0 to 7 are accepted, 0 to 95 in semitones after transposing.
  if (absolute < 0 || absolute >= 8 * 12) return kNoNote;
  return Note(absolute / 12, absolute % 12);
}

// Bounds check for the builder: records an error and returns null when the place lies outside the
// pattern.
Cell* PatternBuilder::At(int channel, int row) {
  if (channel < 0 || channel >= kChannels || row < 0 || row >= kRows) {
    Fail("channel " + std::to_string(channel), "row " + std::to_string(row) + " outside the pattern");
    return nullptr;
  }
  return &pattern.rows[row][channel];
}

PatternBuilder& PatternBuilder::Line(int channel, int instrument, const std::string& text,
                                     int volume, int transpose) {
  int row = 0;
  for (const Token& t : Tokens(text)) {
    // A token's note and volume touch its first row only; the rows after it keep whatever an
    // earlier call put there.
    Cell* c = At(channel, row);
    if (!c) break;
    if (t.head == "^") {
      c->volume = 0;
    } else if (t.head != ".") {
      c->note = ParseNote(t.head, transpose);
      if (c->note == kNoNote) Fail(text, "bad note " + t.head);
      c->instrument = static_cast<uint8_t>(instrument);
      // -1 marks an unset volume, so an explicit "@0" is honoured rather than replaced by the
      // line's volume.
      c->volume = static_cast<uint8_t>(t.volume >= 0 ? t.volume : volume);
    } else if (t.volume >= 0) {
      c->volume = static_cast<uint8_t>(t.volume);
    }
    if (t.everyCommand) Effects(channel, row, row + t.rows, t.everyCommand, t.everyParam);
    // Comes after the every command because a cell holds one command: "e5:4*H24/G10" ends with G10
    // on its first row and H24 on the other three.
    if (t.firstCommand) Effect(channel, row, t.firstCommand, t.firstParam);
    row += t.rows;
  }
  // Catches a last token that runs over, such as 8 rows starting at row 60.
  if (row > kRows) Fail(text, "longer than a pattern");
  return *this;
}

// "Am:8@40" becomes "a3:8@40", "c4:8@40" and "e4:8@40", one per line. Lengths are written out even
// when the chord inherited them, and "." and "^" pass through unchanged.
PatternBuilder& PatternBuilder::Chords(int firstChannel, int instrument, const std::string& text,
                                       int volume, int transpose) {
  std::string lines[3];
  for (const Token& t : Tokens(text)) {
    const Voicing* v = FindVoicing(t.head);
    if (!v && t.head != "." && t.head != "^") Fail(text, "unknown chord " + t.head);
    std::string tail(1, ':');
    tail.append(std::to_string(t.rows));
    if (t.volume >= 0) tail.append(1, '@').append(std::to_string(t.volume));
    if (t.firstCommand) tail.append(1, '/').append(1, t.firstCommand).append(ToHex(t.firstParam));
    if (t.everyCommand) tail.append(1, '*').append(1, t.everyCommand).append(ToHex(t.everyParam));
    for (int i = 0; i < 3; ++i) lines[i] += (v ? v->notes[i] : t.head) + tail + " ";
  }
  for (int i = 0; i < 3; ++i) Line(firstChannel + i, instrument, lines[i], volume, transpose);
  return *this;
}

PatternBuilder& PatternBuilder::Grid(int channel, int instrument, const std::string& note,
                                     const std::string& steps, int gain) {
  std::string s;
  for (char ch : steps)
    if (ch != ' ') s += ch;
  // The steps must repeat a whole number of times: 16 of them play four times, while 12 are
  // refused.
  if (s.empty() || kRows % s.size() != 0) {
    Fail(steps, "grid length must divide 64");
    return *this;
  }
  const uint8_t n = ParseNote(note);
  if (n == kNoNote) Fail(steps, "bad note " + note);
  for (int row = 0; row < kRows; ++row) {
    const char ch = s[row % s.size()];
    const int level = ch == 'X' ? 64 : ch == 'x' ? 52 : ch == 'o' ? 40 : ch == '-' ? 24 : 0;
    if (ch != '.' && level == 0) Fail(steps, std::string("bad step ") + ch);
    // A '.' leaves the cell as it was, so a grid can be laid over earlier notes.
    if (level == 0) continue;
    Cell* c = At(channel, row);
    c->note = n;
    c->instrument = static_cast<uint8_t>(instrument);
    // Whole-number scaling that rounds down: 'x' at gain 48 gives 52 * 48 / 64 = 39.
    c->volume = static_cast<uint8_t>(level * gain / 64);
  }
  return *this;
}

PatternBuilder& PatternBuilder::Echo(int from, int to, int delay, int percent) {
  // Runs from the bottom up so that, when from and to are the same channel, each source row is
  // read before an echo lands on it; going down would echo the echoes. With a delay of 4 it starts
  // at row 59, whose copy lands on row 63.
  for (int row = kRows - 1 - delay; row >= 0; --row) {
    const Cell& src = pattern.rows[row][from];
    Cell* dst = At(to, row + delay);
    if (!dst) break;
    // A volume of 0 without a note is copied too, so the echo falls silent after its source does;
    // other volume changes are not followed.
    if (src.note == kNoNote && src.volume != 0) continue;
    dst->note = src.note;
    dst->instrument = src.instrument;
    // A note without a volume counts as full, 64, which at 50 percent echoes at 32.
    const int v = src.volume == kNoVolume ? 64 : src.volume;
    dst->volume = static_cast<uint8_t>(v * percent / 100);
  }
  return *this;
}

// Replaces the cell's command and parameter but leaves its note, instrument and volume.
PatternBuilder& PatternBuilder::Effect(int channel, int row, char command, uint8_t param) {
  if (Cell* c = At(channel, row)) {
    c->command = Command(command);
    c->param = param;
  }
  return *this;
}

// Rows past the end are cut off without an error here; Line reports an overlong text itself.
PatternBuilder& PatternBuilder::Effects(int channel, int from, int to, char command, uint8_t param) {
  for (int row = from; row < to && row < kRows; ++row) Effect(channel, row, command, param);
  return *this;
}

PatternBuilder& PatternBuilder::Volume(int channel, int row, uint8_t volume) {
  if (Cell* c = At(channel, row)) c->volume = volume;
  return *this;
}

// Unlike Effects, it does not clip to: each row outside the pattern adds an error.
PatternBuilder& PatternBuilder::Clear(int channel, int from, int to) {
  for (int row = from; row < to; ++row)
    if (Cell* c = At(channel, row)) *c = Cell{};
  return *this;
}

}  // namespace compose
