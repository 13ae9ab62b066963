// The intro's music: A minor, 125 beats a minute (8 rows a beat, 32 rows a
// bar, two bars a pattern), one pattern per order position, timed to the
// show's pictures. Identical patterns are stored once by the writer.
//
// positions  section
//  0         intro: pad and noise swell
//  1–4       word hits over the pad; percussion builds; riser into 5
//  5–8       beat and bass; arpeggio from 7
//  9–20      main theme (9–16, more drive from 13), second theme (17–20)
//  21–25     light: arpeggios, no kick, winding down
//  26–29     new progression, soft; half-time beat from 28
//  30–32     sparse hits on the dominant; build into 33
//  33–41     climax: the main theme doubled, full drums
//  42–47     outro theme, thinning out
//  48        the final chord, gone by row 16
#include "tools/compose/piece.h"

#include <array>
#include <cmath>
#include <string>

#include "tools/compose/score.h"
#include "tools/compose/synth.h"

namespace compose {
namespace {

// Instruments, numbered as the file numbers them.
enum : int { kKick = 1, kSnare, kHat, kBass, kPad, kLead, kPluck, kNoise };
// Channels: pads on 4–6; the three stab notes share 8–10 with the echo,
// the arpeggio and the second pluck.
enum : int {
  kKickCh, kSnareCh, kHatCh, kBassCh, kPadCh, kLeadCh = 7, kEchoCh, kArpCh, kPluckCh, kFxCh
};

// ---- Building blocks.

struct ChordTones {
  const char* name;
  const char* bassLow;
  const char* bassHigh;
  const char* arp[4];  // one beat of sixteenths
};

// Bass roots in octaves 1–2 and a four-note arpeggio figure for each chord.
constexpr ChordTones kChordTones[] = {
    {"Am", "a1", "a2", {"a4", "c5", "e5", "c5"}},   {"F", "f1", "f2", {"f4", "a4", "c5", "a4"}},
    {"C", "c2", "c3", {"c5", "e5", "g5", "e5"}},    {"G", "g1", "g2", {"g4", "b4", "d5", "b4"}},
    {"Em", "e1", "e2", {"e4", "g4", "b4", "g4"}},   {"Dm", "d2", "d3", {"d4", "f4", "a4", "f4"}},
    {"E", "e1", "e2", {"e4", "g#4", "b4", "g#4"}},  {"Esus", "e1", "e2", {"e4", "a4", "b4", "a4"}},
};

const ChordTones& Tones(const std::string& chord) {
  for (const ChordTones& t : kChordTones)
    if (chord == t.name) return t;
  return kChordTones[0];
}

// Driving eighths on the root with octave leaps, one bar.
std::string BassBar(const std::string& chord) {
  const ChordTones& t = Tones(chord);
  const std::string lo = std::string(t.bassLow) + ":4 ", hi = std::string(t.bassHigh) + ":4 ";
  return lo + lo + hi + lo + lo + hi + lo + hi;
}

// Half notes on the root, one bar.
std::string BassLong(const std::string& chord) {
  const ChordTones& t = Tones(chord);
  return std::string(t.bassLow) + ":16 " + t.bassHigh + ":16 ";
}

// Sixteenth arpeggio, one bar; `transpose` in octaves.
std::string ArpBar(const std::string& chord) {
  const ChordTones& t = Tones(chord);
  std::string beat;
  for (const char* n : t.arp) beat += std::string(n) + ":2 ";
  return beat + beat + beat + beat;
}

// The same over the two bars of a pattern.
std::string TwoBars(std::string (*bar)(const std::string&), const char* first, const char* second) {
  return bar(first) + bar(second);
}

// Volume column steps falling from `start` to silence over `rows` rows after
// `row` (a decay that other players follow as the card does).
void Decay(PatternBuilder& p, int channel, int row, int rows, int start) {
  for (int k = 1; k <= rows && row + k < kRows; ++k) {
    const double left = 1.0 - static_cast<double>(k) / rows;
    if (p.Build().rows[row + k][channel].note != kNoNote) break;
    p.Volume(channel, row + k, static_cast<uint8_t>(std::lround(start * left * left)));
  }
}

// Volume column steps from `from` to `to` over rows [first, last].
void Ramp(PatternBuilder& p, int channel, int first, int last, int from, int to) {
  for (int row = first; row <= last; ++row) {
    const double f = last == first ? 1.0 : static_cast<double>(row - first) / (last - first);
    p.Volume(channel, row, static_cast<uint8_t>(std::lround(from + (to - from) * f)));
  }
}

// Vibrato on the later rows of every note on `channel` that lasts at least
// `minRows`.
void Vibrato(PatternBuilder& p, int channel, int minRows, uint8_t param) {
  const Pattern& pat = p.Build();
  for (int row = 0; row < kRows; ++row) {
    if (pat.rows[row][channel].note == kNoNote) continue;
    int end = row + 1;
    while (end < kRows && pat.rows[end][channel].note == kNoNote && pat.rows[end][channel].volume != 0)
      ++end;
    if (end - row >= minRows) p.Effects(channel, row + 4, end, 'H', param);
  }
}

// A crash: bright noise falling away over `rows`.
void Crash(PatternBuilder& p, int row, int volume, int rows = 24) {
  p.Clear(kFxCh, row, std::min(kRows, row + rows + 1));
  p.Line(kFxCh, kNoise, (row ? ".:" + std::to_string(row) + " " : std::string()) + "c5:1", volume);
  Decay(p, kFxCh, row, rows, volume);
}

// A stab on `row`: deep kick, the chord plucked an octave up, a noise burst.
void Hit(PatternBuilder& p, int row, const char* chord, int volume = 56) {
  const std::string at = row ? ".:" + std::to_string(row) + " " : "";
  p.Line(kKickCh, kKick, at + "g3:1", 64);
  p.Chords(kEchoCh, kPluck, at + chord + ":1", volume, 12);
  Crash(p, row, 40, 10);
}

// ---- Drum patterns (one bar, repeated).

constexpr const char* kKick4 = "X.......x.......x.......x.......";
constexpr const char* kKickDrive = "X.......x.......x.....o.x.......";
constexpr const char* kKickHalf = "X...................x...........";
constexpr const char* kSnare24 = "........x...............x.......";
constexpr const char* kSnareGhost = "........x.....-.........x..-..-.";
constexpr const char* kSnareHalf = "................x...............";
constexpr const char* kHat8 = "....x.......x.......x.......x...";
constexpr const char* kHat16 = "-.-.x.-.";

void Drums(PatternBuilder& p, const char* kick, const char* snare, const char* hat, int hatGain = 40) {
  if (kick) p.Grid(kKickCh, kKick, "c4", kick, 62);
  if (snare) p.Grid(kSnareCh, kSnare, "c4", snare, 54);
  if (hat) p.Grid(kHatCh, kHat, "c4", hat, hatGain);
}

// The two rows before a big downbeat: the riser stops and the pads drop, so
// that the hit lands in a gap.
void Breath(PatternBuilder& p, int row) {
  p.Volume(kFxCh, row, 0);
  for (int ch = kPadCh; ch < kPadCh + 3; ++ch) Ramp(p, ch, row, kRows - 1, 20, 16);
}

// A snare fill over the last beat, louder towards the next section.
void Fill(PatternBuilder& p) {
  p.Clear(kSnareCh, 56);
  p.Line(kSnareCh, kSnare, ".:56 c4:2@30 c4:2@38 c4:1@46 c4:1@54");
}

// The accompaniment of one pattern of the main progression.
void Harmony(PatternBuilder& p, const char* first, const char* second, int padVolume) {
  p.Chords(kPadCh, kPad, std::string(first) + ":32 " + second + ":32", padVolume);
}

// ---- Melodies (two bars each).

constexpr const char* kThemeA =
    "e5:6 e5:2 a5:4 g5:4 e5:8 d5:4 c5:4  c5:4 d5:4 c5:4 a4:4 c5:16";
constexpr const char* kThemeB1 =
    "e5:6 e5:2 g5:4 e5:4 c6:8 b5:4 g5:4  b5:8 a5:4 g5:4 d5:16";
constexpr const char* kThemeB2 =
    "e5:6 e5:2 g5:4 e5:4 c5:8 d5:4 e5:4  d5:12 b4:4 g4:8 b4:4 d5:4";
constexpr const char* kSecondA =
    "a5:4 c6:4 b5:4 a5:4 e5:8 a5:8  f5:4 a5:4 g5:4 f5:4 e5:8 c5:8";
constexpr const char* kSecondB1 =
    "g5:4 c6:4 b5:4 g5:4 e5:8 g5:8  d5:4 g5:4 a5:4 b5:4 d6:16";
constexpr const char* kSecondB2 =
    "g5:4 c6:4 b5:4 g5:4 e6:8 d6:8  b5:8 a5:4 g5:4 b5:16";
// Under the theme in the climax: chord tones a third to a sixth below.
constexpr const char* kHarmonyA =
    "c5:6 c5:2 e5:4 e5:4 c5:8 b4:4 a4:4  a4:4 a4:4 a4:4 f4:4 a4:16";
constexpr const char* kHarmonyB1 =
    "c5:6 c5:2 e5:4 c5:4 g5:8 g5:4 e5:4  g5:8 e5:4 d5:4 b4:16";
constexpr const char* kHarmonyB2 =
    "c5:6 c5:2 e5:4 c5:4 g4:8 b4:4 c5:4  b4:12 g4:4 d4:8 g4:4 b4:4";
constexpr const char* kCounterA = "d5:8 f5:8 a5:8 f5:8  e5:8 c5:8 a4:16";
constexpr const char* kCounterB = "c5:8 f5:8 a5:8 c6:8  b5:16 g#5:8 e5:8";
constexpr const char* kCounterA2 = "a5:12 f5:4 d5:16  e5:12 c5:4 a4:16";
constexpr const char* kCounterB2 = "c6:12 a5:4 f5:16  g#5:12 b5:4 e6:16";

void Lead(PatternBuilder& p, const char* melody, int volume, bool echo) {
  p.Line(kLeadCh, kLead, melody, volume);
  Vibrato(p, kLeadCh, 8, 0x41);
  if (echo) p.Echo(kLeadCh, kEchoCh, 6, 40);
}

// ---- Sections.

Pattern Intro() {
  PatternBuilder p;
  p.Chords(kPadCh, kPad, "Am:64", 0);
  for (int ch = kPadCh; ch < kPadCh + 3; ++ch) Ramp(p, ch, 1, 48, 1, 30);
  p.Line(kBassCh, kBass, ".:32 a1:32", 0);
  Ramp(p, kBassCh, 33, 63, 2, 40);
  p.Line(kFxCh, kNoise, "c3:64", 0);
  Ramp(p, kFxCh, 1, 60, 1, 34);
  Breath(p, 62);
  p.Effects(kFxCh, 32, 62, 'F', 0x02);
  return p.Build();
}

// Positions 1 and 3: word hits over the pad on the given rows.
Pattern Words(bool fourth, bool hats) {
  PatternBuilder p;
  Harmony(p, "Am", "F", 30);
  p.Line(kBassCh, kBass, fourth ? "a1:15 a1:16 f1:16 f1:17" : "a1:15 a1:16 f1:33", 44);
  Hit(p, 0, "Am");
  Hit(p, 15, "Am");
  Hit(p, 31, "F");
  if (fourth) Hit(p, 47, "F");
  if (hats) Drums(p, nullptr, nullptr, kHat8, 34);
  return p.Build();
}

// Position 2: percussion joins under the held fourth word.
Pattern Percussion() {
  PatternBuilder p;
  Harmony(p, "C", "G", 30);
  p.Line(kBassCh, kBass, TwoBars(BassLong, "C", "G"), 44);
  Drums(p, nullptr, nullptr, kHat8, 34);
  p.Grid(kKickCh, kKick, "c4", "x...............", 34);
  p.Line(kArpCh, kPluck, TwoBars(ArpBar, "C", "G"), 22);
  Fill(p);
  return p.Build();
}

// Position 4: hits on 0, 7, 15, 23, then a riser into the beat.
Pattern Riser() {
  PatternBuilder p;
  Harmony(p, "C", "G", 30);
  p.Line(kBassCh, kBass, "c2:7 c2:8 c2:8 c2:9 ^:32", 44);
  Hit(p, 0, "C");
  Hit(p, 7, "C");
  Hit(p, 15, "C");
  Hit(p, 23, "C");
  for (int ch = kPadCh; ch < kPadCh + 3; ++ch) Ramp(p, ch, 33, 61, 30, 44);
  p.Line(kFxCh, kNoise, ".:32 c3:32", 4);
  Ramp(p, kFxCh, 33, 61, 6, 40);
  p.Effects(kFxCh, 32, 62, 'F', 0x04);
  p.Line(kSnareCh, kSnare,
         ".:32 c4:4@16 c4:4@20 c4:4@24 c4:4@28 c4:2@32 c4:2@36 c4:2@40 c4:2@44 "
         "c4:1@48 c4:1@50 c4:1@52 c4:1@54 c4:1@56 c4:1@58 c4:2@62");
  Breath(p, 62);
  return p.Build();
}

// Positions 5–8: the beat enters; from 7 the snare and the arpeggio.
Pattern Beat(const char* first, const char* second, bool full) {
  PatternBuilder p;
  Harmony(p, first, second, 28);
  p.Line(kBassCh, kBass, TwoBars(BassBar, first, second), 46);
  Drums(p, kKick4, full ? kSnare24 : nullptr, kHat8);
  if (full) p.Line(kArpCh, kPluck, TwoBars(ArpBar, first, second), 26);
  Crash(p, 0, 36);
  return p.Build();
}

struct Groove {
  const char* melody;
  int leadVolume;
  bool drive;   // syncopated kick, ghost snares, sixteenth hats, arpeggio
  bool crash;
  bool fill;
};

Pattern Main(const char* first, const char* second, const Groove& g) {
  PatternBuilder p;
  Harmony(p, first, second, 24);
  p.Line(kBassCh, kBass, TwoBars(BassBar, first, second), 46);
  Drums(p, g.drive ? kKickDrive : kKick4, g.drive ? kSnareGhost : kSnare24,
        g.drive ? kHat16 : kHat8, g.drive ? 36 : 40);
  Lead(p, g.melody, g.leadVolume, true);
  if (g.drive) p.Line(kArpCh, kPluck, TwoBars(ArpBar, first, second), 20);
  if (g.crash) Crash(p, 0, 38);
  if (g.fill) Fill(p);
  return p.Build();
}

// Positions 21–25: pads, arpeggios and a chip arpeggio lead, no kick.
Pattern Light(const char* first, const char* second, int arpVolume) {
  PatternBuilder p;
  Harmony(p, first, second, 28);
  p.Line(kBassCh, kBass, TwoBars(BassLong, first, second), 40);
  p.Line(kArpCh, kPluck, TwoBars(ArpBar, first, second), arpVolume);
  p.Echo(kArpCh, kEchoCh, 3, 45);
  Drums(p, nullptr, nullptr, kHat8, 28);
  p.Grid(kSnareCh, kSnare, "c4", kSnareHalf, 30);
  return p.Build();
}

Pattern Greeting(const char* first, const char* second, const char* lead) {
  PatternBuilder p(Light(first, second, 30));
  p.Line(kLeadCh, kLead, lead, 30);
  Crash(p, 0, 26, 16);
  return p.Build();
}

Pattern WindDown() {
  PatternBuilder p;
  p.Chords(kPadCh, kPad, "Am:64", 30);
  for (int ch = kPadCh; ch < kPadCh + 3; ++ch) Ramp(p, ch, 32, 63, 30, 12);
  p.Line(kBassCh, kBass, "a1:64", 40);
  Ramp(p, kBassCh, 16, 63, 40, 8);
  p.Line(kArpCh, kPluck, "[ a4:4 c5:4 e5:4 c5:4 ]2 [ a4:8 e5:8 ]2", 24);
  return p.Build();
}

// Positions 26–29: iv–i–VI–V, a counter-melody on the pluck, then the lead.
Pattern Credits(const char* first, const char* second, const char* melody, const char* lead,
                bool accent) {
  PatternBuilder p;
  Harmony(p, first, second, 26);
  p.Line(kBassCh, kBass, TwoBars(BassLong, first, second), 42);
  p.Line(kPluckCh, kPluck, melody, lead ? 30 : 40);
  p.Line(kArpCh, kPluck, TwoBars(ArpBar, first, second), lead ? 16 : 12);
  if (lead) {
    Drums(p, kKickHalf, kSnareHalf, kHat8, 34);
    Lead(p, lead, 34, true);
  } else {
    Drums(p, nullptr, nullptr, kHat8, 20);
  }
  if (accent) Crash(p, 0, 36);
  return p.Build();
}

// Positions 30 and 31: the dominant held low, hits on the given rows.
Pattern Tension(const int (&rows)[3]) {
  PatternBuilder p;
  p.Chords(kPadCh, kPad, "E:64", 22);
  p.Line(kBassCh, kBass, "e1:64", 36);
  for (int row : rows) Hit(p, row, "E", 50);
  return p.Build();
}

// Position 32: the dominant rises into the climax.
Pattern Climb() {
  PatternBuilder p;
  p.Chords(kPadCh, kPad, "Esus:32 E:32", 24);
  for (int ch = kPadCh; ch < kPadCh + 3; ++ch) Ramp(p, ch, 33, 61, 24, 40);
  p.Line(kBassCh, kBass, "e1:32 e2:32", 40);
  p.Grid(kKickCh, kKick, "c4", "x.......", 50);
  p.Line(kFxCh, kNoise, "c3:64", 2);
  Ramp(p, kFxCh, 1, 61, 2, 40);
  p.Effects(kFxCh, 16, 62, 'F', 0x03);
  p.Line(kSnareCh, kSnare,
         "[ c4:8@20 ]4 [ c4:4@30 ]4 c4:2@38 c4:2@42 c4:2@46 c4:2@50 [ c4:1@58 ]4 c4:1@62 c4:1@64");
  Breath(p, 62);
  return p.Build();
}

// Positions 33–41: the theme over full drums, doubled an octave down.
Pattern Climax(const char* first, const char* second, const char* melody, const char* harmony,
               bool crash) {
  PatternBuilder p;
  Harmony(p, first, second, 30);
  p.Line(kBassCh, kBass, TwoBars(BassBar, first, second), 48);
  Drums(p, kKickDrive, kSnareGhost, kHat16, 38);
  p.Line(kLeadCh, kLead, melody, 46);
  Vibrato(p, kLeadCh, 8, 0x41);
  p.Line(kEchoCh, kLead, melody, 24, -12);
  p.Line(kPluckCh, kLead, harmony, 24);
  p.Line(kArpCh, kPluck, TwoBars(ArpBar, first, second), 22);
  if (crash) Crash(p, 0, 40);
  return p.Build();
}

Pattern Bridge() {
  PatternBuilder p;
  Harmony(p, "Am", "F", 26);
  p.Line(kBassCh, kBass, TwoBars(BassBar, "Am", "F"), 48);
  Drums(p, kKick4, kSnare24, kHat16, 38);
  p.Line(kLeadCh, kLead, "a5:32 c6:16 a5:16", 44);
  Vibrato(p, kLeadCh, 8, 0x41);
  p.Line(kArpCh, kPluck, TwoBars(ArpBar, "Am", "F"), 22);
  Fill(p);
  return p.Build();
}

// Positions 42–47: the theme slowed down over a half-time beat that thins.
Pattern Outro(const char* first, const char* second, const char* melody, int drums, bool crash) {
  PatternBuilder p;
  Harmony(p, first, second, 26);
  p.Line(kBassCh, kBass, TwoBars(BassLong, first, second), 42);
  if (drums >= 2) Drums(p, kKickHalf, kSnareHalf, nullptr);
  if (drums >= 1) Drums(p, nullptr, nullptr, kHat8, 32);
  Lead(p, melody, 36, true);
  p.Line(kArpCh, kPluck, TwoBars(ArpBar, first, second), drums >= 2 ? 18 : 14);
  if (crash) Hit(p, 0, first, 48);
  return p.Build();
}

// Position 48: the last chord, faded out by row 16.
Pattern Final() {
  PatternBuilder p;
  p.Chords(kPadCh, kPad, "Am:64", 40);
  p.Chords(kEchoCh, kPluck, "Am:64", 50, 12);
  p.Line(kBassCh, kBass, "a1:64", 48);
  p.Line(kLeadCh, kLead, "a4:64", 30);
  p.Line(kKickCh, kKick, "g3:64", 64);
  Crash(p, 0, 40, 15);
  for (int ch : {int{kPadCh}, kPadCh + 1, kPadCh + 2, int{kEchoCh}, int{kArpCh}, int{kPluckCh}, int{kBassCh}, int{kLeadCh}})
    Decay(p, ch, 0, 15, p.Build().rows[0][ch].volume);
  return p.Build();
}

// A looped sound would hold across a pattern boundary: every pattern starts
// with each channel either struck anew or silenced.
void SilenceHeldLoops(std::vector<Pattern>& positions, const std::vector<Instrument>& instruments) {
  std::array<int, kChannels> last{};
  for (Pattern& pat : positions) {
    for (int ch = 0; ch < kChannels; ++ch) {
      Cell& first = pat.rows[0][ch];
      const bool looped = last[ch] > 0 && instruments[last[ch] - 1].loop;
      if (first.note == kNoNote && first.volume == kNoVolume && looped) first.volume = 0;
      for (const auto& row : pat.rows)
        if (row[ch].instrument != kNoInstrument) last[ch] = row[ch].instrument;
    }
  }
}

void Score(std::vector<Pattern>& pos) {
  pos.push_back(Intro());
  pos.push_back(Words(true, false));
  pos.push_back(Percussion());
  pos.push_back(Words(false, true));
  pos.push_back(Riser());
  pos.push_back(Beat("Am", "F", false));
  pos.push_back(Beat("C", "G", false));
  pos.push_back(Beat("Am", "F", true));
  pos.push_back(Beat("C", "G", true));
  for (int cycle = 0; cycle < 2; ++cycle) {  // 9–12, 13–16
    const bool drive = cycle == 1;
    pos.push_back(Main("Am", "F", {kThemeA, 44, drive, true, false}));
    pos.push_back(Main("C", "G", {kThemeB1, 44, drive, false, false}));
    pos.push_back(Main("Am", "F", {kThemeA, 44, drive, true, false}));
    pos.push_back(Main("C", "G", {kThemeB2, 44, drive, false, false}));
  }
  pos.push_back(Main("Am", "F", {kSecondA, 42, true, true, false}));  // 17–20
  pos.push_back(Main("C", "G", {kSecondB1, 42, true, false, false}));
  pos.push_back(Main("Am", "F", {kSecondA, 42, true, false, false}));
  pos.push_back(Main("C", "G", {kSecondB2, 42, true, false, true}));
  pos.push_back(Greeting("F", "G", "f4:32*J47 g4:32*J47"));  // 21–25
  pos.push_back(Light("Em", "Am", 30));
  pos.push_back(Greeting("F", "G", "a4:32*J38 b4:32*J38"));
  pos.push_back(Light("Em", "Am", 26));
  pos.push_back(WindDown());
  pos.push_back(Credits("Dm", "Am", kCounterA, nullptr, false));  // 26–29
  pos.push_back(Credits("F", "E", kCounterB, nullptr, false));
  pos.push_back(Credits("Dm", "Am", kCounterA, kCounterA2, true));
  pos.push_back(Credits("F", "E", kCounterB, kCounterB2, false));
  pos.push_back(Tension({16, 32, 48}));  // 30–32
  pos.push_back(Tension({1, 32, 48}));
  pos.push_back(Climb());
  for (int half = 0; half < 2; ++half) {  // 33–40
    pos.push_back(Climax("Am", "F", kThemeA, kHarmonyA, true));
    pos.push_back(Climax("C", "G", kThemeB1, kHarmonyB1, false));
    pos.push_back(Climax("Am", "F", kThemeA, kHarmonyA, true));
    pos.push_back(Climax("C", "G", kThemeB2, kHarmonyB2, false));
  }
  pos.push_back(Bridge());  // 41
  pos.push_back(Outro("F", "G", "c5:16 a4:8 c5:8  d5:16 b4:16", 2, true));  // 42–47
  pos.push_back(Outro("Em", "Am", "e5:16 g5:8 e5:8  c5:16 a4:16", 2, false));
  pos.push_back(Outro("F", "G", "a5:16 g5:8 f5:8  g5:16 d5:16", 2, false));
  pos.push_back(Outro("Am", "Am", "e5:32  .:16 c5:8 b4:8", 1, true));
  pos.push_back(Outro("F", "G", "c5:16 a4:8 c5:8  d5:16 b4:16", 1, false));
  pos.push_back(Outro("Dm", "E", "f5:16 e5:8 d5:8  e5:16 g#4:16", 0, false));
  pos.push_back(Final());  // 48
}

}  // namespace

Module ComposePiece() {
  Module m;
  m.name = "Zunda Glimorvex";
  m.globalVolume = 40;  // headroom: the loudest hits stay below clipping on the card
  // S3M channels 0–5 left, 8–13 right; each with its own pan below.
  m.channelSettings = {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13};
  m.pans = {7, 8, 10, 7, 4, 11, 8, 8, 4, 11, 5, 9};
  m.instruments = {MakeKick(), MakeSnare(), MakeHat(), MakeBass(),
                   MakePad(), MakeLead(), MakePluck(), MakeNoise()};
  Score(m.positions);
  SilenceHeldLoops(m.positions, m.instruments);
  return m;
}

}  // namespace compose
