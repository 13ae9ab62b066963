// The intro's music: A minor, 125 beats a minute (8 rows a beat, two bars a
// pattern), one pattern per order position, timed to the show's pictures.
#include "tools/compose/piece.h"

#include "tools/compose/score.h"
#include "tools/compose/synth.h"

namespace compose {
namespace {

// Instruments, numbered as the file numbers them.
enum : int { kKick = 1, kSnare, kHat, kBass, kPad, kLead, kPluck, kNoise };
// Channels.
enum : int { kKickCh, kSnareCh, kHatCh, kBassCh, kPadCh, kLeadCh = 7, kEchoCh, kArpCh, kStabCh, kFxCh };

Pattern Simple(const char* chords, const char* bass, bool drums) {
  PatternBuilder p;
  p.Chords(kPadCh, kPad, chords, 36);
  p.Line(kBassCh, kBass, bass, 48);
  if (drums) {
    p.Grid(kKickCh, kKick, "c4", "x.......", 60);
    p.Grid(kSnareCh, kSnare, "c4", "........x.......", 50);
    p.Grid(kHatCh, kHat, "c4", "....x...", 36);
  }
  return p.Build();
}

}  // namespace

Module ComposePiece() {
  Module m;
  m.name = "Zunda Glimorvex";
  m.channelSettings = {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13};
  m.pans = {7, 8, 10, 7, 4, 11, 8, 8, 4, 11, 5, 9};
  m.instruments = {MakeKick(), MakeSnare(), MakeHat(), MakeBass(),
                   MakePad(), MakeLead(), MakePluck(), MakeNoise()};
  const Pattern a = Simple("Am:32 F:32", "[ a2:4 ]8 [ f2:4 ]8", true);
  const Pattern b = Simple("C:32 G:32", "[ c3:4 ]8 [ g2:4 ]8", true);
  for (int pos = 0; pos < 49; ++pos) m.positions.push_back(pos % 2 ? a : b);
  return m;
}

}  // namespace compose
