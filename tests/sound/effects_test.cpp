// The commands and the volume column, traced tick by tick from the row on:
// volumes, restarts, frequencies and periods as the commands move them, the
// parameter memory, sample offsets, and the settings the commands change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "sound/load/upload.h"
#include "sound/card/gus.h"
#include "sound/play/player.h"
#include "sound/play/tables.h"
#include "sound/player_fixture.h"
#include "sound/sound.h"

namespace player_test {
namespace {

using sound::kNoInstrument;
using sound::kNoNote;
using sound::kNoVolume;

// Plays short hand-built patterns on channel 0 and compares the player's state with numbers worked
// out by hand. The trace suite covers what can be told as one value per tick: TraceCase holds the
// rows and the expected values, and EffectTrace runs the ticks and picks the value through Field.
// The single tests below cover results that need several values at once, a longer run or a change
// of format between runs. In both, the song is filled in before Start, and the first `speed` - 1
// ticks pass before row 0 is played.
enum class Field { Volume, Restart, Frequency, Period, Pan, PeriodDelta, GlobalVolume };

// One row of the trace table. A row lasts `speed` ticks, so the value at index i belongs to row i
// / speed, and indexes divisible by speed are the ticks on which a row is read. The expected list
// may stop in the middle of a row, since its length alone decides how long the trace runs.
struct TraceCase {
  const char* name;
  uint8_t speed;
  std::vector<Cell> rows;  // channel 0, rows 0, 1, …; row 0 usually starts the note
  Field field;
  std::vector<int> expected;  // from the row-0 tick on, one value per tick
  // When set, a volume slide also acts on the tick that reads the row, so a slide down by 3 from
  // 32 gives 29 there instead of 32.
  bool fastVolumeSlides = false;
  Format format = Format::S3m;  // whose parameter memory
};

// GoogleTest finds this through the argument's namespace when it prints a parameter; without it
// the struct would be printed as raw bytes.
void PrintTo(const TraceCase& c, std::ostream* os) { *os << c.name; }

// Starts C-4 on instrument 0 together with the command. A volume given here replaces the
// instrument's own 32, as in the cases that start from 10 to leave room for a steep rise.
Cell NoteWith(uint8_t command, uint8_t param, uint8_t volume = kNoVolume) {
  return {kC4, 0, command, param, volume};
}
// Leaves the sounding note alone, so the traced value carries on from the row before.
Cell Only(uint8_t command, uint8_t param) { return {kNoNote, kNoInstrument, command, param}; }
// The effect sits in the volume column and the command column stays empty, so a change can come
// from the volume column alone.
Cell Column(uint8_t volume) { return {kC4, 0, sound::kNoCommand, 0, volume}; }

// Gives the parameterized test one reading function, so that a single test body serves all the
// traced quantities.
class EffectTrace : public PlayerTest, public ::testing::WithParamInterface<TraceCase> {
 public:
  // Frequency comes from the voice register, so it shows what reached the card, while the other
  // fields are read from the player's own state. That is why a frequency trace is meaningful only
  // once the interrupts after a tick have run.
  int Value(Field field) {
    switch (field) {
      case Field::Volume:
        return Ch(0).volume;
      case Field::Restart:
        return Ch(0).restart;
      case Field::Frequency:
        return VoiceReg16(0, sound::kFrequency);
      case Field::Period:
        return int(Ch(0).period);
      case Field::Pan:
        return Ch(0).pan;
      case Field::PeriodDelta:
        return Ch(0).periodDelta;
      case Field::GlobalVolume:
        return sound::GetGlobalVolume();
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return 0;
  }
};

// Runs one table entry: song settings first, then the cells, then Start, and after that one
// recorded value per tick. The whole list is compared at once, so a failure shows the complete
// course of the value and not just its first wrong tick.
TEST_P(EffectTrace, TickByTick) {
  const TraceCase& c = GetParam();
  song.initialSpeed = c.speed;
  song.fastVolumeSlides = c.fastVolumeSlides ? 1 : 0;
  song.formatKind = uint8_t(c.format);
  // A volume of 32 is half of the maximum of 64, so slides have room in both directions before
  // they meet a limit.
  AddInstrument({.loopKind = 1, .volume = 32});
  AddPattern(0, 8);
  for (unsigned r = 0; r < c.rows.size(); ++r) At(0, r, 0) = c.rows[r];
  Start();
  // Panning commands are ignored while this option is 0, and the panning cases would then stay at
  // 64.
  sound::SetPanCommands(1);
  // At speed 6 this is five ticks, so the first Tick in the loop is the one that reads row 0. At
  // speed 1 it is none.
  Ticks(c.speed - 1u);  // the ticks before the first row
  std::vector<int> seen;
  for (size_t i = 0; i < c.expected.size(); ++i) {
    Tick();
    // The restart request is read between the tick that makes it and the interrupts that follow;
    // the other fields wait until those have run, so that the card's registers are up to date.
    if (c.field == Field::Restart) seen.push_back(Value(c.field));
    Interrupts(5);
    if (c.field != Field::Restart) seen.push_back(Value(c.field));
  }
  EXPECT_EQ(seen, c.expected) << c.name;
}

// Plain slides act on the ticks between rows, fine ones on the row's own tick. Portamento
// parameters count four period units each: the remembered 05h moves 1712 to 1692 and then 1672,
// and tone portamento 40h moves 256 a tick until 944, where a full step would give 688 and the
// target 856 is taken instead. The retrigger count runs on across rows, so 93h at speed 6 adds 1
// on ticks 3, 6 and 9. S3M cases share one parameter memory between commands, which is why
// retrigger 0 after set volume 51h acts as 51h.
const TraceCase kTraceCases[] = {
    {"volume slide up", 6, {NoteWith(0x0A, 0x20)}, Field::Volume, {32, 34, 36, 38, 40, 42}},
    {"volume slide down", 6, {NoteWith(0x0A, 0x03)}, Field::Volume, {32, 29, 26, 23, 20, 17}},
    {"fast volume slide acts on the row too", 6, {NoteWith(0x0A, 0x03)}, Field::Volume,
     {29, 26, 23, 20, 17, 14}, true},
    {"volume slide stops at 0", 6, {NoteWith(0x0A, 0x0F)}, Field::Volume, {32, 17, 2, 0, 0, 0}},
    {"fine volume up and down", 3, {NoteWith(0x1A, 5), Only(0x1B, 9)}, Field::Volume,
     {37, 37, 37, 28, 28, 28}},
    {"set volume is at most 64", 2, {NoteWith(0x0C, 0x70), Only(0x0C, 12)}, Field::Volume,
     {64, 64, 12, 12}},
    {"note cut 3", 6, {NoteWith(0x1C, 3)}, Field::Volume, {32, 32, 32, 0, 0, 0}},
    {"note cut 0 does nothing", 6, {NoteWith(0x1C, 0)}, Field::Volume, {32, 32, 32, 32, 32, 32}},
    {"tremor 23h: two ticks on, three off", 6, {NoteWith(0x20, 0x23), Only(0x20, 0x23)}, Field::Volume,
     {32, 32, 32, 0, 0, 0, 0, 32, 32, 0, 0, 0}},
    {"tremolo", 6, {NoteWith(0x07, 0x48)}, Field::Volume, {32, 44, 54, 61, 64, 61}},
    {"retrigger 03h", 6, {NoteWith(0x19, 0x03), Only(0x19, 0x03)}, Field::Restart,
     {2, 0, 0, 2, 0, 0, 2, 0, 0, 2, 0, 0}},
    {"retrigger 93h adds 1 each time", 6, {NoteWith(0x19, 0x93), Only(0x19, 0x93)}, Field::Volume,
     {32, 32, 32, 33, 33, 33, 34, 34, 34, 35, 35, 35}},
    {"retrigger 0 takes the parameter memory", 3, {NoteWith(0x0C, 0x51), Only(0x19, 0)},
     Field::Volume, {64, 64, 64, 64, 48, 32}},
    {"note delay 3 on speed 6", 6, {NoteWith(0x1D, 3)}, Field::Restart, {0, 0, 0, 2, 0, 0}},
    {"note delay 3 on speed 6 sets the volume then", 6, {NoteWith(0x1D, 3)}, Field::Volume,
     {0, 0, 0, 32, 32, 32}},
    {"note delay 3 on speed 3 never starts", 3, {NoteWith(0x1D, 3)}, Field::Restart, {0, 0, 0}},
    {"arpeggio 47h: C-4, E-4, G-4", 6, {NoteWith(0x00, 0x47)}, Field::Frequency,
     {194, 244, 290, 194, 244, 290}},
    {"portamento up takes the volume slide's memory", 3, {NoteWith(0x0A, 0x05), Only(0x01, 0)},
     Field::Period, {1712, 1712, 1712, 1712, 1692, 1672}},
    {"fine and extra-fine portamento on the row", 2, {NoteWith(0x11, 2), Only(0x22, 3)},
     Field::Period, {1704, 1704, 1707, 1707}},
    {"tone portamento never passes its target", 2,
     {Cell{kC4, 0}, Cell{uint8_t(0x50), kNoInstrument, 0x03, 0x40}, Only(0x03, 0), Only(0x03, 0),
      Only(0x03, 0)},
     Field::Period, {1712, 1712, 1712, 1456, 1456, 1200, 1200, 944, 944, 856}},
    {"set panning", 2, {NoteWith(0x08, 0xC0)}, Field::Pan, {0xC0, 0xC0}},
    {"panning slide", 3, {NoteWith(0x18, 0x20), Only(0x18, 0x03)}, Field::Pan, {64, 66, 68, 68, 65, 62}},
    {"volume column: slide down", 3, {Column(0x55)}, Field::Volume, {32, 27, 22}},
    {"volume column: slide up", 3, {Column(0x65)}, Field::Volume, {32, 37, 42}},
    {"volume column: fine down, fine up", 2, {Column(0x75), Column(0x84)}, Field::Volume,
     {27, 27, 36, 36}},
    {"volume column: set pan v × 17", 2, {Column(0xB5), Column(0xBF)}, Field::Pan, {85, 85, 255, 255}},
    {"volume column: pan slides", 3, {Column(0xC4), Only(0x1F, 0)}, Field::Pan, {64, 60, 56, 56}},
    {"volume column: pan slide right", 3, {Column(0xD4)}, Field::Pan, {64, 68, 72}},
    {"arpeggio 0 plays the remembered one on a new note", 3,
     {NoteWith(0x00, 0x47), Cell{Note(7, 4), kNoInstrument, 0x00, 0}}, Field::Frequency,
     {194, 244, 290, 290, 366, 436}},
    {"arpeggio 0 with nothing remembered plays the note", 3, {NoteWith(0x00, 0)}, Field::Frequency,
     {194, 194, 194}},
    // A MOD remembers no slide: 0 is no slide.
    {"MOD: portamento up 0 after a vibrato holds the note", 3,
     {NoteWith(0x04, 0x44), Only(0x01, 0)}, Field::Period, {1712, 1712, 1712, 1712, 1712, 1712},
     false, Format::Mod},
    {"MOD: volume slide 0 holds the volume", 3, {NoteWith(0x0A, 0x05), Only(0x0A, 0)},
     Field::Volume, {32, 27, 22, 22, 22, 22}, false, Format::Mod},
    {"MOD: fine portamento 0 holds the note", 2, {NoteWith(0x11, 2), Only(0x11, 0)},
     Field::Period, {1704, 1704, 1704, 1704}, false, Format::Mod},
    // An XM remembers per command.
    {"XM: portamento up 0 takes its own last parameter", 3,
     {NoteWith(0x01, 2), Only(0x0A, 1), Only(0x01, 0)}, Field::Period,
     {1712, 1704, 1696, 1696, 1696, 1696, 1696, 1688, 1680}, false, Format::Xm},
    {"XM: vibrato and volume slide 0 takes the volume slide's", 3,
     {NoteWith(0x0A, 0x02), Only(0x01, 0x10), Only(0x06, 0)}, Field::Volume,
     {32, 30, 28, 28, 28, 28, 28, 26, 24}, false, Format::Xm},
    {"XM: fine volume up and down each their own", 2,
     {NoteWith(0x1A, 5), Only(0x1B, 3), Only(0x1A, 0), Only(0x1B, 0)}, Field::Volume,
     {37, 37, 34, 34, 39, 39, 36, 36}, false, Format::Xm},
    {"XM: panning slide 0 takes its own", 3, {NoteWith(0x18, 0x20), Only(0x0A, 1), Only(0x18, 0)},
     Field::Pan, {64, 66, 68, 68, 68, 68, 68, 70, 72}, false, Format::Xm},
    {"XM: retrigger 0 takes its own", 3, {NoteWith(0x19, 0x02), Only(0x0A, 1), Only(0x19, 0)},
     Field::Restart, {2, 0, 2, 0, 0, 0, 0, 0, 2}, false, Format::Xm},
    // Retrigger every tick with each volume change x, from 32 (10 where it rises fast).
    {"retrigger 01h: no change", 4, {NoteWith(0x19, 0x01)}, Field::Volume, {32, 32, 32, 32}},
    {"retrigger 11h: -1", 4, {NoteWith(0x19, 0x11)}, Field::Volume, {32, 31, 30, 29}},
    {"retrigger 21h: -2", 4, {NoteWith(0x19, 0x21)}, Field::Volume, {32, 30, 28, 26}},
    {"retrigger 31h: -4", 4, {NoteWith(0x19, 0x31)}, Field::Volume, {32, 28, 24, 20}},
    {"retrigger 41h: -8", 4, {NoteWith(0x19, 0x41)}, Field::Volume, {32, 24, 16, 8}},
    {"retrigger 51h: -16, at least 0", 4, {NoteWith(0x19, 0x51)}, Field::Volume, {32, 16, 0, 0}},
    {"retrigger 61h: x 2/3", 4, {NoteWith(0x19, 0x61)}, Field::Volume, {32, 21, 14, 9}},
    {"retrigger 71h: x 1/2", 4, {NoteWith(0x19, 0x71)}, Field::Volume, {32, 16, 8, 4}},
    {"retrigger 81h: no change", 4, {NoteWith(0x19, 0x81)}, Field::Volume, {32, 32, 32, 32}},
    {"retrigger 91h: +1", 4, {NoteWith(0x19, 0x91)}, Field::Volume, {32, 33, 34, 35}},
    {"retrigger A1h: +2", 4, {NoteWith(0x19, 0xA1)}, Field::Volume, {32, 34, 36, 38}},
    {"retrigger B1h: +4", 4, {NoteWith(0x19, 0xB1)}, Field::Volume, {32, 36, 40, 44}},
    {"retrigger C1h: +8", 4, {NoteWith(0x19, 0xC1)}, Field::Volume, {32, 40, 48, 56}},
    {"retrigger D1h: +16", 4, {NoteWith(0x19, 0xD1, 10)}, Field::Volume, {10, 26, 42, 58}},
    {"retrigger E1h: x 3/2", 4, {NoteWith(0x19, 0xE1, 10)}, Field::Volume, {10, 15, 22, 33}},
    {"retrigger F1h: x 2, at most 64", 4, {NoteWith(0x19, 0xF1, 10)}, Field::Volume, {10, 20, 40, 64}},
    {"global volume slide: x before y", 3, {NoteWith(0x23, 40), Only(0x25, 0x52)}, Field::GlobalVolume,
     {40, 40, 40, 40, 45, 50}},
    {"global volume slide: x alone", 3, {NoteWith(0x23, 40), Only(0x25, 0x30)}, Field::GlobalVolume,
     {40, 40, 40, 40, 43, 46}},
    {"global volume slide: y alone", 3, {NoteWith(0x23, 40), Only(0x25, 0x04)}, Field::GlobalVolume,
     {40, 40, 40, 40, 36, 32}},
    // Vibrato speed 32, depth 15: (wave[32k] x 15) shr 5 on the k-th tick from the row on.
    {"vibrato on the sine", 4, {NoteWith(0x14, 0), Only(0x04, 0x8F), Only(0x04, 0)}, Field::PeriodDelta,
     {0, 0, 0, 0, 0, 84, 120, 84, 0, 0, -85, -120}},
    {"vibrato on the ramp down", 4, {NoteWith(0x14, 1), Only(0x04, 0x8F), Only(0x04, 0)}, Field::PeriodDelta,
     {0, 0, 0, 0, 0, 90, 60, 30, 0, 0, -30, -60}},
    {"vibrato on the square", 4, {NoteWith(0x14, 2), Only(0x04, 0x8F), Only(0x04, 0)}, Field::PeriodDelta,
     {0, 0, 0, 0, 0, 120, 120, 120, 0, -120, -120, -120}},
    // The random wave's entry 4 is -117; each note starts the vibrato over.
    {"vibrato on the random wave", 2, {NoteWith(0x14, 3), NoteWith(0x04, 0x1F), NoteWith(0x04, 0x1F)},
     Field::PeriodDelta, {0, 0, 0, -55, 0, -55}},
    {"fine vibrato shifts by 7", 4, {NoteWith(0x24, 0x8F), Only(0x24, 0)}, Field::PeriodDelta,
     {0, 21, 30, 21, 0, 0, -22, -30}},
    // Tremolo speed 32, depth 8: 32 + (wave[32k] x 8) shr 6; the row itself leaves the volume.
    {"tremolo on the sine", 4, {NoteWith(0x17, 0), Only(0x07, 0x88), Only(0x07, 0)}, Field::Volume,
     {32, 32, 32, 32, 32, 54, 64, 54, 54, 32, 9, 0}},
    {"tremolo on the ramp down", 4, {NoteWith(0x17, 1), Only(0x07, 0x88), Only(0x07, 0)}, Field::Volume,
     {32, 32, 32, 32, 32, 56, 48, 40, 40, 32, 24, 16}},
    {"tremolo on the square", 4, {NoteWith(0x17, 2), Only(0x07, 0x88), Only(0x07, 0)}, Field::Volume,
     {32, 32, 32, 32, 32, 64, 64, 64, 64, 0, 0, 0}},
    {"tremolo on the random wave", 2, {NoteWith(0x17, 3), NoteWith(0x07, 0x18), NoteWith(0x07, 0x18)},
     Field::Volume, {32, 32, 32, 17, 32, 17}},
};

// GoogleTest wants test names of letters, digits and underscores, without duplicates. Other
// characters become underscores, which could make two names alike, so the index is added at the
// end.
std::string CaseName(const ::testing::TestParamInfo<TraceCase>& info) {
  std::string name;
  // The cast matters for the × in one of the names: its UTF-8 bytes can be negative as plain char,
  // and isalnum is undefined for such values.
  for (const char* c = info.param.name; *c != 0; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Commands, EffectTrace, ::testing::ValuesIn(kTraceCases), CaseName);

// A fixture with one note on row 0 of channel 0 and speed `speed`, run to
// just after the row.
class Effects : public PlayerTest {
 public:
  // Runs exactly `speed` ticks, so it stops right after the tick that reads row 0, and row r is
  // read r × speed ticks later. With speed 3, Ticks(3 + 2) from here passes row 0's two remaining
  // ticks, reads row 1 and ends on row 1's last tick.
  void PlayRow(uint8_t speed, std::vector<Cell> rows, const SampleSpec& sample = {.loopKind = 1}) {
    song.initialSpeed = speed;
    AddInstrument(sample);
    AddPattern(0, 8);
    for (unsigned r = 0; r < rows.size(); ++r) At(0, r, 0) = rows[r];
    Start();
    Ticks(speed);
  }
};

// The card plays 332528 / (1712 + the vibrato's swing): the sine at 32,
// 64, … times 15 shr 5 is 84, 120, 84, 0, −85, −120, −85, 0.
TEST_F(Effects, VibratoMovesThePeriodByAtMostItsDepth) {
  // Parameter 8Fh is speed 8 and depth 15. The position moves 4 × 8 = 32 a tick through a wave of
  // 256 entries, so the swing repeats after eight ticks.
  PlayRow(1, {NoteWith(0x04, 0x8F)});
  // Without this, speed 1 would read a new row on each tick and the vibrato would get no ticks
  // between rows.
  sound::sequencer.speed = 0;  // rows stop; the vibrato goes on
  // The first is 332528 / (1712 + 84) = 185 and the fifth 332528 / (1712 - 85) = 204, both rounded
  // down. The swing is 84 up but 85 down because the right shift rounds toward minus infinity.
  const uint16_t frequencies[8] = {185, 181, 185, 194, 204, 208, 204, 194};
  int low = 0, high = 0;
  // Sixteen ticks are two full rounds of the wave, so a position that failed to wrap would show in
  // the second half.
  for (unsigned i = 0; i < 16; ++i) {
    TickAndUpdate();
    low = std::min(low, Ch(0).periodDelta);
    high = std::max(high, Ch(0).periodDelta);
    EXPECT_EQ(VoiceReg16(0, sound::kFrequency), frequencies[i % 8]) << i;
  }
  EXPECT_EQ(high, 120);  // 256 × 15 shr 5
  EXPECT_EQ(low, -120);
  // The swing is kept apart in periodDelta, so the note's own period does not drift however long
  // the vibrato lasts.
  EXPECT_EQ(Ch(0).period, 1712u);
}

// The same wave and depth as the normal vibrato, but 256 × 15 shr 7 is 30 where shr 5 gives 120.
TEST_F(Effects, FineVibratoShiftsBySeven) {
  PlayRow(1, {NoteWith(0x24, 0x8F)});
  sound::sequencer.speed = 0;
  int high = 0;
  for (unsigned i = 0; i < 16; ++i) {
    TickAndUpdate();
    high = std::max(high, Ch(0).periodDelta);
  }
  EXPECT_EQ(high, 30);
}

// The period itself keeps sliding smoothly and only the frequency sent out is put on a semitone,
// so the slide loses no precision.
TEST_F(Effects, GlissandoPutsTonePortamentoOnSemitones) {
  // Command 13h with 1 turns glissando on while C-4 starts; row 1 then slides toward C-5 by 10h ×
  // 4 = 64 a tick.
  PlayRow(2, {NoteWith(0x13, 1), Cell{uint8_t(0x50), kNoInstrument, 0x03, 0x10}});
  Ticks(3);  // to row 1's in-between tick: 64 units down
  EXPECT_EQ(Ch(0).period, 1648u);
  // The period 1648 lies between C-4 at 1712 and C#-4 at 1616 and is nearer to the latter. Without
  // the rounding to a semitone it would give 332528 / 1648 = 201.
  EXPECT_EQ(Ch(0).frequency, 205);  // C#-4: 332528 / 1616, not the period's own
}

// With linear frequencies the slide works on a note position of 64 steps to the semitone, and the
// target is a position too, not a period. The period follows from the position.
TEST_F(Effects, LinearTonePortamentoMovesTheNotePosition) {
  UseFormat(Format::Xm);
  song.linearFrequencies = 1;
  PlayRow(4, {Cell{kC4, 0}, Cell{Note(2, 4), kNoInstrument, 0x03, 2}});
  // Three ticks finish row 0, the fourth reads row 1 and the last three slide. Parameter 2 gives 8
  // steps a tick, so 24 of the 128 steps up to D-4 are done.
  Ticks(3 + 4);  // to row 1's third in-between tick: 3 × 8 sixty-fourths up
  EXPECT_EQ(Ch(0).portaTarget, (12u * 4 + 2) * 64);
  // Octave, semitone and fine part are joined into one number, since a slide may carry from one
  // part into the next.
  EXPECT_EQ((12 * Ch(0).playOctave + Ch(0).playSemitone) * 64 + Ch(0).playFine, 48 * 64 + 24);
  EXPECT_EQ(Ch(0).period, 1675u);  // 1712 × 2^(−24/768)
}

// The offset is the parameter times 256, checked against a sample of 1000 bytes: 2 gives 512,
// which is inside, and 4 gives 1024, which is past the end. What happens past the end depends on
// the format.
TEST_F(Effects, SampleOffsetNeedsANoteAndStaysInsideTheSample) {
  struct OffsetCase {
    const char* name;
    Format format;
    uint8_t sampleBits;
    bool note;
    uint8_t param;
    uint16_t offset;
    // What the row asks of the voice: 0 leaves it playing as it is, 1 stops it and 2 starts it at
    // the offset.
    uint8_t restart;
  };
  // The 16-bit cases have the same 1000 bytes but only 500 samples, so parameter 2, offset 512, is
  // inside for 8 bits and outside for 16.
  const OffsetCase cases[] = {
      {"inside", Format::S3m, 0, true, 2, 512, 2},
      {"without a note", Format::S3m, 0, false, 2, 0, 0},
      {"past the end starts over", Format::Mod, 0, true, 4, 0, 2},
      {"past the end stops in XM", Format::Xm, 0, true, 4, 0, 1},
      {"16-bit: counted in samples", Format::Xm, 1, true, 1, 256, 2},
      {"16-bit: past its 500 samples", Format::Xm, 1, true, 2, 0, 1},
  };
  for (const OffsetCase& c : cases) {
    UseFormat(c.format);
    song.initialSpeed = 1;
    // The returned index goes into the cell below because each pass adds another instrument with
    // its own sample width.
    const uint8_t i =
        AddInstrument({.cardAddress = 0x4000, .length = 1000, .playEnd = 1000, .bits = c.sampleBits});
    AddPattern(0, 4);
    At(0, 0, 0) = {kC4, i};
    At(0, 1, 0) = {c.note ? kC4 : kNoNote, kNoInstrument, sound::kSampleOffset, c.param};
    Start();
    // Row 0 starts the voice completely first, so that in the case without a note there is a
    // running voice to be left alone.
    TickAndUpdate();
    // A bare tick for row 1: offset and restart are checked before the interrupts carry them to
    // the card.
    Tick();
    EXPECT_EQ(Ch(0).sampleOffset, c.offset) << c.name;
    EXPECT_EQ(Ch(0).restart, c.restart) << c.name;
    Interrupts(5);
    // The two lowest bits of the voice control register tell of a stopped voice, and both are
    // clear while it runs. The case without a note has restart 0 and must still be running from
    // row 0.
    const uint8_t control = VoiceReg8(0, sound::kVoiceControl);
    EXPECT_EQ((control & 0x03) == 0, c.restart != 1) << c.name;  // running unless stopped
    // Ends the song so that the next pass can set another format and start from row 0.
    sound::StopMusic();
  }
}

// Offset 0 takes the last offset in a MOD and an XM; in an S3M the last
// parameter of any command.
TEST_F(Effects, SampleOffsetZeroTakesTheRememberedOne) {
  const struct {
    Format format;
    uint16_t offset;
  } cases[] = {{Format::Mod, 512}, {Format::Xm, 512}, {Format::S3m, 256}};
  for (const auto& c : cases) {
    UseFormat(c.format);
    song.initialSpeed = 1;
    AddInstrument({.cardAddress = 0x4000, .length = 1000, .playEnd = 1000});
    AddPattern(0, 4);
    At(0, 0, 0) = {kC4, 0, sound::kSampleOffset, 2};
    At(0, 1, 0) = Only(sound::kPortaUp, 1);
    At(0, 2, 0) = {kC4, kNoInstrument, sound::kSampleOffset, 0};
    Start();
    // At speed 1 these two ticks read rows 0 and 1; the bare Tick after them reads row 2.
    Ticks(2);
    Tick();
    EXPECT_EQ(Ch(0).sampleOffset, c.offset) << int(c.format);
    sound::StopMusic();
  }
}

// Tests both sides of the limit: 32 leaves the tempo at 125, and 33 is the first value taken.
TEST_F(Effects, TempoAboveThirtyTwoOnly) {
  PlayRow(1, {NoteWith(0x0E, 32), Only(0x0E, 33)});
  EXPECT_EQ(sound::GetTempo(), 125);
  TickAndUpdate();
  EXPECT_EQ(sound::GetTempo(), 33);
  // Tempo 33 means 33 × 2 / 5 = 13.2 ticks a second, cut to 13 before the step is worked out.
  EXPECT_EQ(sound::player.tickStep, 55834574u);  // 13 ticks a second: 13 × 2^32 / 1000
}

// The new speed holds for the very row that sets it: row 0 was read at speed 6, but row 1 follows
// two ticks later.
TEST_F(Effects, SetSpeedMakesTheRowLastThatLong) {
  PlayRow(6, {NoteWith(0x0F, 2), Cell{}});
  EXPECT_EQ(sound::GetSpeed(), 2);
  TickAndUpdate();
  EXPECT_EQ(sound::GetRow(), 0);
  TickAndUpdate();
  EXPECT_EQ(sound::GetRow(), 1);
}

// The parameter is taken as a plain number. 70 is 46h, which read as two decimal digits would be
// row 46; instead it is limited to the last row, 63.
TEST_F(Effects, PatternBreakParameterIsARowAtMost63) {
  PlayRow(1, {NoteWith(0x0D, 70)});
  // Checked right after row 0's tick, while the break is still waiting for the next row to carry
  // it out.
  EXPECT_EQ(sound::sequencer.breakRow, 63);
  EXPECT_EQ(sound::sequencer.breakPending, 1);
}

// Setting the volume to 50h, which is 80, is limited to 64. The slides act on the ticks between
// rows and not on the tick that reads the row.
TEST_F(Effects, GlobalVolumeCommands) {
  PlayRow(3, {NoteWith(0x23, 0x50), Only(0x25, 0x02), Only(0x25, 0x30)});
  EXPECT_EQ(sound::GetGlobalVolume(), 64);
  Ticks(3 + 2);  // row 1's two in-between ticks: 2 down each
  EXPECT_EQ(sound::GetGlobalVolume(), 60);
  // From 60 the two sliding ticks give 63 and then 66, which is held at 64.
  Ticks(3);  // row 2's: 3 up each, at most 64
  EXPECT_EQ(sound::GetGlobalVolume(), 64);
}

// The parameter is a signed four-bit number, so 8 is -8 and 7 is +7. The factor is 1000h for no
// finetune and scales the period, so a larger factor means a lower pitch.
TEST_F(Effects, SetFinetuneChangesThePitchFactor) {
  PlayRow(1, {NoteWith(0x15, 8), Only(0x15, 7), Only(0x15, 0)});
  EXPECT_EQ(Ch(0).pitchFactor, 4339u);  // −8, a semitone down: 34254848 / 7894
  TickAndUpdate();
  EXPECT_EQ(Ch(0).pitchFactor, 3893u);  // +7: 34254848 / 8797
  TickAndUpdate();
  EXPECT_EQ(Ch(0).pitchFactor, 0x1000u);
}

// The same cell is played with the option off and on; when it is off, the pan stays at 64.
TEST_F(Effects, PanCommandsOnlyWithTheOption) {
  const struct {
    uint8_t option;
    uint8_t pan;
  } cases[] = {{0, 64}, {1, 0x30}};
  for (const auto& c : cases) {
    song.initialSpeed = 1;
    AddInstrument();
    At(0, 0, 0) = NoteWith(0x08, 0x30);
    Start();
    // Has to come before the tick below, which reads the row with the panning command.
    sound::SetPanCommands(c.option);
    TickAndUpdate();
    EXPECT_EQ(Ch(0).pan, c.pan) << int(c.option);
    sound::StopMusic();
  }
}

// Each tick reads a row at speed 1: the note, then position 5, then position 20, which lies beyond
// the last point of both envelopes.
TEST_F(Effects, EnvelopePositionFindsTheSegment) {
  UseFormat(Format::Xm);
  song.initialSpeed = 1;
  // Cleared first, so the first points lie at position 0 and the unset pan values are 0.
  sound::InstrumentEnvelopes e = {};
  e.volEnvType = 1;
  e.volEnvPoints = 3;
  e.volEnvX[1] = 4;
  e.volEnvX[2] = 8;
  e.volEnvY[0] = 0;
  e.volEnvY[1] = 64;
  e.volEnvY[2] = 32;
  // The pan envelope gets points but its type stays 0. Its position is set by the command yet not
  // stepped afterwards, which is why it reads 5 below while the volume envelope reads 6.
  e.panEnvPoints = 2;
  e.panEnvX[1] = 10;
  const uint8_t xm = AddXmInstrument(e, {{}});
  At(0, 0, 0) = {kC4, xm};
  At(0, 1, 0) = Only(0x26, 5);
  At(0, 2, 0) = Only(0x26, 20);
  Start();
  Ticks(2);
  // Set to 5 on the row, then the row's own step: tick 6 between points 1 and 2.
  EXPECT_EQ(Ch(0).volEnvPoint, 1);
  EXPECT_EQ(Ch(0).volEnvTick, 6);
  // Two of the four ticks from 64 at position 4 to 32 at position 8: 64 - 32 × 2 / 4 = 48.
  EXPECT_EQ(Ch(0).volEnvValue, 48);
  EXPECT_EQ(Ch(0).panEnvTick, 5);
  EXPECT_EQ(Ch(0).panEnvPoint, 0);
  TickAndUpdate();
  EXPECT_EQ(Ch(0).volEnvTick, 7);  // past the end: the last point's position
  EXPECT_EQ(Ch(0).volEnvValue, 32);
  // One short of the last point at 10, just as the volume envelope ends at 7 with its last point
  // at 8.
  EXPECT_EQ(Ch(0).panEnvTick, 9);
  EXPECT_EQ(Ch(0).panEnvPoint, 0);
}

// Vibrato is spread over two rows here: one value sets its speed, another its depth and switches
// it on. The third row slides to C-5 at period 856.
TEST_F(Effects, VolumeColumnVibratoAndPortamento) {
  song.initialSpeed = 3;
  AddInstrument({.loopKind = 1});
  AddPattern(0, 4);
  At(0, 0, 0) = Column(0x98);                           // vibrato speed 32
  At(0, 1, 0) = {kNoNote, kNoInstrument, sound::kNoCommand, 0, 0xAF};  // depth 15, vibrato on
  // The low digit counts 16 times as much as a tone portamento parameter: 2 × 16 × 4 = 128 period
  // units a tick.
  At(0, 2, 0) = {Note(0, 5), kNoInstrument, sound::kNoCommand, 0, 0xE2};  // tone porta, speed 128
  Start();
  Ticks(3);
  EXPECT_EQ(Ch(0).vibratoSpeed, 32);
  Ticks(3);
  EXPECT_EQ(Ch(0).vibrato, 2);
  EXPECT_EQ(Ch(0).vibratoDepth, 15);
  EXPECT_EQ(Ch(0).period, 1712u);  // vibrato leaves the period
  Ticks(3);
  // The row's own tick only sets speed and target; the period starts to move on the tick after it.
  EXPECT_EQ(Ch(0).period, 1712u);
  EXPECT_EQ(Ch(0).portaSpeed, 128);
  EXPECT_EQ(Ch(0).portaTarget, 856u);
  Ticks(2);
  // Two ticks between rows at 128 each, still well short of the target.
  EXPECT_EQ(Ch(0).period, 1712u - 256);
}

}  // namespace
}  // namespace player_test
