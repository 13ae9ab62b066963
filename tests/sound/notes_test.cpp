// Notes and the channel update: the pitch tables, note pitch and clamping,
// relative notes, instruments and keymaps, envelopes, key-off and fadeout,
// auto-vibrato, output volume and panning.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sound/load/upload.h"
#include "sound/card/gus.h"
#include "sound/play/player.h"
#include "sound/play/tables.h"
#include "sound/player_fixture.h"
#include "sound/sound.h"

namespace player_test {
namespace {

// Checks how notes become sound: first the pitch and waveform tables against formulas or fixed
// values, then the player itself, one tick at a time. A player test sets song fields, instruments
// and cells, calls Start, and then TickAndUpdate runs a tick and the channel update that follows
// it. The results are read from the Channel or from the card's voice registers. Setup has to come
// before Start, while direct changes to a channel come after a first tick has played the note. A
// speed of 1 makes each tick a row, and a long speed keeps new rows out of the way.
TEST(PitchTables, MatchTheirFormulas) {
  for (int i = 0; i <= 768; ++i) {
    EXPECT_EQ(sound::PeriodTable[i], std::lround(1712 * std::pow(2.0, -i / 768.0))) << i;
  }
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(sound::FinetuneRates[i], std::lround(8363 * std::pow(2.0, (i - 128) / 1536.0))) << i;
    EXPECT_EQ(sound::SineWave[i], std::lround(256 * std::sin(2 * M_PI * i / 256))) << i;
  }
  const uint16_t semitones[12] = {1712, 1616, 1525, 1440, 1359, 1283, 1211, 1143, 1078, 1018, 961, 907};
  // The table covers one octave in 768 steps, 64 to a semitone, so every 64th entry is a whole
  // semitone and entry 768 is half of entry 0.
  for (int s = 0; s < 12; ++s) EXPECT_EQ(sound::PeriodTable[64 * s], semitones[s]);
  EXPECT_EQ(sound::PeriodTable[768], 856);
  EXPECT_EQ(sound::FinetuneRates[0], 7894);
  // Entry 128 is the untuned rate. The table reaches one semitone down and almost one up, at 128
  // steps to a semitone.
  EXPECT_EQ(sound::FinetuneRates[128], 8363);
  EXPECT_EQ(sound::FinetuneRates[255], 8856);
}

TEST(PitchTables, SemitoneOfEveryScaledPeriod) {
  // First period of each semitone's range, from B up to C.
  const struct {
    unsigned from;
    uint8_t semitone;
  } ranges[] = {{960, 10}, {1016, 9}, {1076, 8}, {1140, 7}, {1208, 6}, {1280, 5},
                {1356, 4}, {1440, 3}, {1524, 2}, {1616, 1}, {1712, 0}};
  for (unsigned p = 0; p < 1814; ++p) {
    // The ranges rise, so the last one that starts at or below p wins, and anything under 960
    // stays at 11, B. The table stops at 1813 because 1814 is twice 907, the B of the octave
    // below.
    uint8_t expected = 11;
    for (const auto& r : ranges) {
      if (p >= r.from) expected = r.semitone;
    }
    EXPECT_EQ(sound::NoteOfPeriod[p], expected) << p;
  }
}

TEST(Waveforms, ShapesAndFixedNoise) {
  EXPECT_EQ(sound::SineWave[64], 256);
  EXPECT_EQ(sound::SineWave[192], -256);
  EXPECT_EQ(sound::RampDownWave[0], 256);
  EXPECT_EQ(sound::RampDownWave[255], -254);
  EXPECT_EQ(sound::SquareWave[127], 256);
  EXPECT_EQ(sound::SquareWave[128], -256);
  EXPECT_EQ(sound::RampUpWave[0], -256);
  // The noise is a fixed table, so its two ends are pinned by value and the rest by range.
  const int16_t head[] = {-256, -240, 184, -153, -117, 87, -93, -174};
  const int16_t tail[] = {-120, -105, 103, -23};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(sound::RandomWave[i], head[i]);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(sound::RandomWave[252 + i], tail[i]);
  for (int i = 0; i < 256; ++i) {
    EXPECT_GE(sound::RandomWave[i], -256);
    EXPECT_LE(sound::RandomWave[i], 255);
  }
}

struct PitchCase {
  const char* name;
  uint8_t note;
  // Octaves in the high nibble, semitones in the low one, with the octave signed: F0h is one
  // octave down and FBh is 12 down and 11 up, one semitone down.
  uint8_t relativeNote;
  // The note goes on the last of these channels, so the song uses this many. The card runs at
  // least 14 voices, which is why 4 channels get the 14-voice frequency.
  unsigned channels;
  bool amigaLimits;
  uint32_t period;
  uint16_t frequency;
  // playOctave is where the sound is, the other two what is reported as the written note. With a
  // relative note of one octave, C-4 plays in octave 5 and is still reported in octave 4.
  uint8_t playOctave, noteSemitone, noteOctave;
};

class NotePitch : public PlayerTest, public ::testing::WithParamInterface<PitchCase> {};

TEST_P(NotePitch, PeriodFrequencyAndNote) {
  const PitchCase& c = GetParam();
  song.initialSpeed = 1;
  AddInstrument({.relativeNote = c.relativeNote});
  At(0, 0, c.channels - 1) = {c.note, 0};
  if (c.amigaLimits) sound::SetAmigaLimits(1);
  Start();
  TickAndUpdate();
  const sound::Channel& ch = Ch(c.channels - 1);
  EXPECT_EQ(ch.period, c.period) << c.name;
  EXPECT_EQ(ch.frequency, c.frequency) << c.name;
  EXPECT_EQ(VoiceReg16(uint8_t(c.channels - 1), sound::kFrequency), c.frequency) << c.name;
  EXPECT_EQ(ch.playOctave, c.playOctave) << c.name;
  EXPECT_EQ(sound::GetChannelNote(uint8_t(c.channels - 1)), c.noteSemitone) << c.name;
  EXPECT_EQ(sound::GetChannelOctave(uint8_t(c.channels - 1)), c.noteOctave) << c.name;
}

// Frequencies are a constant divided by the period and cut down: 332528 / 1712 is 194 for 14
// voices. A relative note that leaves octaves 0 to 9 keeps its semitone and plays in the nearest
// octave, so B-9 plus one semitone plays as C-9 with period 53. Amiga limits hold the period
// between 453 and 3424; 453 is 1812 when scaled to octave 4, which still counts as C, so the
// reported note is C-6.
const PitchCase kPitchCases[] = {
    {"C-4 on 14 voices", kC4, 0, 4, false, 1712, 194, 4, 0, 4},
    {"C-4 on 32 voices", kC4, 0, 32, false, 1712, 443, 4, 0, 4},
    {"C-5", Note(0, 5), 0, 4, false, 856, 388, 5, 0, 5},
    {"B-9", Note(11, 9), 0, 4, false, 28, 11876, 9, 11, 9},
    {"relative note +1 octave", kC4, 0x10, 4, false, 856, 388, 5, 0, 4},
    {"relative note past octave 9 plays in 9", Note(11, 9), 0x01, 4, false, 53, 6274, 9, 11, 9},
    {"relative note below octave 0 plays in 0", Note(0, 0), 0xF0, 4, false, 27392, 12, 0, 0, 0},
    {"Amiga limits clamp a low note", Note(0, 1), 0, 4, true, 3424, 97, 3, 0, 3},
    {"Amiga limits clamp a high note", Note(0, 8), 0, 4, true, 453, 734, 6, 0, 6},
};

INSTANTIATE_TEST_SUITE_P(Notes, NotePitch, ::testing::ValuesIn(kPitchCases));

// The period carries the relative note, so it has to be taken out again to get the written one.
// G-2 with F3h, nine semitones down, sounds as A#-1 and must come back as G-2.
TEST_F(PlayerTest, PeriodToNoteGivesBackTheWrittenNote) {
  const struct {
    uint8_t note, relativeNote;
  } cases[] = {{kC4, 0x10}, {kC4, 0xFB}, {Note(9, 3), 0x05}, {Note(4, 5), 0x00}, {Note(7, 2), 0xF3}};
  song.initialSpeed = 1;
  for (const auto& c : cases) AddInstrument({.relativeNote = c.relativeNote});
  for (uint8_t i = 0; i < std::size(cases); ++i) At(0, 0, i) = {cases[i].note, i};
  Start();
  TickAndUpdate();
  for (uint8_t i = 0; i < std::size(cases); ++i) {
    sound::Channel& ch = Ch(i);
    // Values no note can have, so leftovers from the row cannot pass for a result.
    ch.noteSemitone = ch.noteOctave = 0xEE;
    sound::PeriodToNote(ch);
    EXPECT_EQ(ch.noteSemitone, cases[i].note & 0x0F) << int(i);
    EXPECT_EQ(ch.noteOctave, cases[i].note >> 4) << int(i);
  }
}

TEST_F(PlayerTest, FrequencyValueIsHeldTo16Bits) {
  // The constant depends on the number of channels, so a song has to be loaded before FrequencyOf
  // is called.
  Load();  // 4 channels: 332528
  const struct {
    uint32_t period;
    uint16_t value;
  } cases[] = {{1712, 194}, {6, 55421}, {5, 65535}, {4, 65535}, {0, 65535}};
  // 332528 / 6 is 55421 and fits, while 332528 / 5 would be 66505 and is held at 65535. Period 0
  // gives the same limit.
  for (const auto& c : cases) EXPECT_EQ(sound::FrequencyOf(c.period), c.value) << c.period;
}

TEST_F(PlayerTest, LinearSlidesStopAtTheTopOfOctaveNine) {
  UseFormat(Format::Xm);
  song.linearFrequencies = 1;
  song.initialSpeed = 1;
  AddInstrument();
  At(0, 0, 0) = {Note(11, 9), 0};
  Start();
  TickAndUpdate();
  sound::sequencer.speed = 0;  // rows stop; the slide goes on
  Ch(0).command = sound::kPortaUp;
  // One parameter unit slides 4/64 of a semitone, so FFh moves almost 16 semitones a tick and
  // overshoots the top at once. The position must stop at the last step of B-9 and not wrap on
  // later ticks.
  Ch(0).param = 0xFF;
  Ticks(8);
  EXPECT_EQ(Ch(0).playOctave, 9);
  EXPECT_EQ(Ch(0).playSemitone, 11);
  EXPECT_EQ(Ch(0).playFine, 63);
  EXPECT_EQ(Ch(0).period, 26u);  // 1712 × 2^(−767/768) = 857, × 16 shr 9
}

TEST_F(PlayerTest, LinearFrequenciesKeepANotePosition) {
  UseFormat(Format::Xm);
  song.linearFrequencies = 1;
  song.initialSpeed = 3;
  AddInstrument();
  At(0, 0, 0) = {kC4, 0, sound::kPortaUp, 1};
  Start();
  while (sound::GetChannelTriggered(0) == 0) TickAndUpdate();
  // A linear position counts 64 steps to a semitone, so C-4 is 48 × 64 = 3072. The slide leaves
  // the triggering tick alone and starts on the next.
  EXPECT_EQ(Ch(0).portaTarget, (12u * 4) * 64);
  EXPECT_EQ(Ch(0).period, 1712u);
  TickAndUpdate();  // 4/64 semitone up
  EXPECT_EQ(Ch(0).playFine, 4);
  EXPECT_EQ(Ch(0).period, 1706u);     // 1712 × 2^(−4/768)
  EXPECT_EQ(Ch(0).frequency, 194u);  // 332528 / 1706
  EXPECT_EQ(sound::GetChannelNote(0), 0);
  EXPECT_EQ(sound::GetChannelOctave(0), 4);
}

TEST_F(PlayerTest, InstrumentStepChoosesOrSilences) {
  UseFormat(Format::Xm);
  song.initialSpeed = 1;
  sound::InstrumentEnvelopes e = {};
  // One keymap byte serves two notes, the even one in the low nibble. Notes 50 and 51 share byte
  // 25, so 10h gives D-4 sample 0 and D#-4 sample 1.
  e.keymap[(12 * 4 + 2) / 2] = 0x10;     // D-4: sample 0, D#-4: sample 1
  e.keymap[(12 * 5) / 2] = 0x02;         // C-5: sample 2, which the instrument lacks
  const uint8_t xm = AddXmInstrument(e, {{.cardAddress = 0x1000, .volume = 20},
                                         {.cardAddress = 0x3000, .volume = 30}});
  At(0, 0, 0) = {Note(3, 4), xm};   // D#-4: sample 1
  At(0, 1, 0) = {Note(2, 4), xm};   // D-4: sample 0
  At(0, 2, 0) = {Note(0, 5), xm};   // C-5: no such sample
  At(0, 3, 0) = {kC4, 7};           // no such instrument
  Start();
  TickAndUpdate();
  EXPECT_EQ(Ch(0).sample, 1);
  EXPECT_EQ(Ch(0).startAddr, 0x3000u);
  EXPECT_EQ(Ch(0).volume, 30);
  TickAndUpdate();
  EXPECT_EQ(Ch(0).sample, 0);
  EXPECT_EQ(Ch(0).startAddr, 0x1000u);
  EXPECT_EQ(Ch(0).volume, 20);
  TickAndUpdate();
  // The missing sample's number is still recorded, but the channel is silenced and its address
  // cleared, so the previous sample cannot sound on.
  EXPECT_EQ(Ch(0).sample, 2);
  EXPECT_EQ(Ch(0).volume, 0);
  EXPECT_EQ(Ch(0).startAddr, 0u);
  EXPECT_EQ(Ch(0).outputVolume, 0);
  TickAndUpdate();
  EXPECT_EQ(Ch(0).instrument, xm);  // the invalid number is ignored
  EXPECT_EQ(Ch(0).hasEnvelopes, 0);
  EXPECT_EQ(Ch(0).volume, 0);
}

// With a tone portamento the new instrument number does not switch samples. It resets the volume
// to the playing sample's default: 50 goes back to 40, not to the 10 of the instrument named in
// the cell.
TEST_F(PlayerTest, PortamentoWithInstrumentKeepsTheSampleInXm) {
  UseFormat(Format::Xm);
  song.initialSpeed = 1;
  sound::InstrumentEnvelopes e = {};
  const uint8_t a = AddXmInstrument(e, {{.cardAddress = 0x1000, .volume = 40}});
  const uint8_t b = AddXmInstrument(e, {{.cardAddress = 0x5000, .volume = 10}});
  At(0, 0, 0) = {kC4, a, sound::kSetVolume, 50};
  At(0, 1, 0) = {Note(0, 5), b, sound::kTonePorta, 8};
  Start();
  TickAndUpdate();
  EXPECT_EQ(Ch(0).volume, 50);
  TickAndUpdate();
  EXPECT_EQ(Ch(0).startAddr, 0x1000u);  // the sample plays on
  EXPECT_EQ(Ch(0).volume, 40);          // the volume of the sample before the row
  EXPECT_EQ(Ch(0).restart, 0);
}

// An envelope table: point positions and values, sustain and loop points.
sound::InstrumentEnvelopes VolumeEnvelope(std::vector<std::pair<uint16_t, uint8_t>> points,
                                          uint8_t type, uint8_t sustain, uint8_t loopStart,
                                          uint8_t loopEnd, uint16_t fadeout = 0) {
  sound::InstrumentEnvelopes e = {};
  // Bit 0 switches the envelope on, bit 1 its sustain point and bit 2 its loop, as the callers'
  // 03h and 05h use them.
  e.volEnvType = type;
  e.volEnvPoints = uint8_t(points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    e.volEnvX[i] = points[i].first;
    e.volEnvY[i] = points[i].second;
  }
  e.volEnvSustain = sustain;
  e.volEnvLoopStart = loopStart;
  e.volEnvLoopEnd = loopEnd;
  e.fadeoutRate = fadeout;
  return e;
}

// Takes each value after the tick's update, so the first one belongs to the tick after the call,
// not to the state before it.
std::vector<unsigned> EnvelopeValues(PlayerTest& t, unsigned ticks) {
  std::vector<unsigned> values;
  for (unsigned i = 0; i < ticks; ++i) {
    t.TickAndUpdate();
    values.push_back(t.Ch(0).volEnvValue);
  }
  return values;
}

TEST_F(PlayerTest, VolumeEnvelopeHoldsAtSustainUntilKeyOff) {
  UseFormat(Format::Xm);
  song.initialSpeed = 6;
  const uint8_t xm = AddXmInstrument(VolumeEnvelope({{0, 0}, {4, 64}, {8, 32}}, 0x03, 1, 0, 0), {{}});
  At(0, 0, 0) = {kC4, xm};
  At(0, 1, 0) = {sound::kKeyOff, sound::kNoInstrument};
  Start();
  while (sound::GetChannelTriggered(0) == 0) TickAndUpdate();
  EXPECT_EQ(Ch(0).volEnvValue, 16);  // the row's own update is its first step
  // The rise is 64 over 4 ticks, 16 a tick, and stops at the sustain point. Key-off comes with row
  // 1, six ticks after the note, and lets the envelope fall by 8 a tick to its last point, where
  // it stays.
  EXPECT_EQ(EnvelopeValues(*this, 11),
            (std::vector<unsigned>{32, 48, 64, 64, 64, 56, 48, 40, 32, 32, 32}));
}

TEST_F(PlayerTest, VolumeEnvelopeLoopsBackToItsLoopStart) {
  UseFormat(Format::Xm);
  song.initialSpeed = 31;
  const uint8_t xm = AddXmInstrument(VolumeEnvelope({{0, 0}, {2, 64}, {4, 0}}, 0x05, 0, 1, 2), {{}});
  At(0, 0, 0) = {kC4, xm};
  Start();
  while (sound::GetChannelTriggered(0) == 0) TickAndUpdate();
  EXPECT_EQ(Ch(0).volEnvValue, 32);
  // On reaching the end at 4 the position goes back to 2, and the next tick already takes a step
  // from there. That is why 64 is seen once and the loop then alternates between 32 and 0.
  EXPECT_EQ(EnvelopeValues(*this, 7), (std::vector<unsigned>{64, 32, 0, 32, 0, 32, 0}));
}

TEST_F(PlayerTest, KeyOffFadesOutWithoutWrapping) {
  UseFormat(Format::Xm);
  const uint8_t xm =
      AddXmInstrument(VolumeEnvelope({{0, 64}}, 0x03, 0, 0, 0, 0x1000), {{.loopKind = 1}});
  At(0, 0, 0) = {kC4, xm};
  At(0, 1, 0) = {sound::kKeyOff, sound::kNoInstrument};
  song.initialSpeed = 2;
  Start();
  while (sound::GetChannelTriggered(0) == 0) TickAndUpdate();
  TickAndUpdate();
  EXPECT_EQ(Ch(0).outputVolume, 256);
  std::vector<unsigned> volumes;
  for (unsigned i = 0; i < 10; ++i) {
    TickAndUpdate();
    volumes.push_back(Ch(0).outputVolume);
  }
  // Each update after key-off takes an eighth off the full volume, 32 of 256, so the eighth one
  // reaches 0. The two after it must stay at 0 instead of wrapping round to loud.
  EXPECT_EQ(volumes, (std::vector<unsigned>{224, 192, 160, 128, 96, 64, 32, 0, 0, 0}));
  EXPECT_EQ(Ch(0).keyOff, 0);  // faded out
  EXPECT_EQ(Ch(0).volume, 0);
}

TEST_F(PlayerTest, KeyOffWithoutEnvelopeSilencesAtOnce) {
  song.initialSpeed = 3;
  // The sample loops, so the silence must come from the key-off and not from the sample running
  // out.
  AddInstrument({.loopKind = 1});
  At(0, 0, 0) = {kC4, 0};
  At(0, 1, 0) = {sound::kKeyOff, sound::kNoInstrument};
  Start();
  while (sound::GetRow() != 1) TickAndUpdate();
  EXPECT_EQ(Ch(0).volume, 0);
  EXPECT_EQ(Ch(0).outputVolume, 0);
}

TEST_F(PlayerTest, OutputVolumeFollowsGlobalAndMusicVolume) {
  const struct {
    uint8_t global;
    uint16_t music;
    uint8_t volume;
    uint16_t output;
  } cases[] = {{64, 64, 64, 256}, {32, 64, 64, 128}, {64, 32, 64, 128}, {64, 64, 16, 64}, {0, 64, 64, 0}};
  // Full output is 256, and the three volumes multiply: 64 × 64 × 64 / 1024. Halving the global or
  // music volume gives 128, and a note volume of 16 gives 64.
  song.initialSpeed = 1;
  AddInstrument();
  for (const auto& c : cases) {
    song.initialGlobalVolume = c.global;
    At(0, 0, 0) = {kC4, 0, sound::kNoCommand, 0, c.volume};
    Start();
    // The music volume has to be in place before the tick, whose update works out the output
    // volume.
    sound::SetMusicVolume(c.music);
    TickAndUpdate();
    EXPECT_EQ(Ch(0).outputVolume, c.output) << int(c.global) << " " << c.music << " " << int(c.volume);
    sound::StopMusic();
  }
}

TEST_F(PlayerTest, PanningEnvelopeSwingsTowardsTheSides) {
  const struct {
    uint8_t envelope, pan, finalPan;
  } cases[] = {{32, 200, 200}, {64, 64, 128}, {0, 192, 128}, {0, 64, 0}, {64, 255, 255}, {64, 192, 255}};
  UseFormat(Format::Xm);
  song.initialSpeed = 1;
  for (const auto& c : cases) {
    sound::InstrumentEnvelopes e = {};
    e.panEnvType = 0x01;
    e.panEnvPoints = 1;
    e.panEnvY[0] = c.envelope;
    AddXmInstrument(e, {{.pan = c.pan}});
  }
  for (uint8_t i = 0; i < std::size(cases); ++i) At(0, 0, i) = {kC4, i};
  Start();
  TickAndUpdate();
  for (uint8_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(Ch(i).finalPan, cases[i].finalPan) << i;
    // The card has 16 pan positions, so the upper four bits of the final pan go into the register.
    EXPECT_EQ(VoiceReg8(i, sound::kPan) & 0x0F, cases[i].finalPan >> 4) << i;
  }
}

TEST_F(PlayerTest, MonoSongLeavesTheCardPanAlone) {
  song.stereo = 0;
  song.initialSpeed = 1;
  sound::ChannelPanCode[0] = 0;
  AddInstrument();
  At(0, 0, 0) = {kC4, 0, sound::kSetPan, 0xF0};
  Start(0xFF, 64);
  // The channel's own pan must take the command, so that the unchanged register can be put down to
  // the mono song.
  sound::SetPanCommands(1);
  TickAndUpdate();
  EXPECT_EQ(Ch(0).pan, 0xF0);
  EXPECT_EQ(VoiceReg8(0, sound::kPan) & 0x0F, 4);  // as StartMusic set it
}

TEST_F(PlayerTest, AutoVibratoSweepsInAndMovesThePitch) {
  UseFormat(Format::Xm);
  song.initialSpeed = 31;
  sound::InstrumentEnvelopes e = {};
  e.autoVibType = 0;  // sine
  e.autoVibDepth = 8;
  // A quarter of the 256-step wave per tick, so the four updates land on the sine's top, middle,
  // bottom and middle.
  e.autoVibRate = 64;
  e.autoVibSweep = 2;
  const uint8_t xm = AddXmInstrument(e, {{}});
  At(0, 0, 0) = {kC4, xm};
  Start();
  while (sound::GetChannelTriggered(0) == 0) TickAndUpdate();
  std::vector<int> offsets = {Ch(0).autoVibOffset};
  std::vector<unsigned> frequencies = {VoiceReg16(0, sound::kFrequency)};
  for (unsigned i = 0; i < 3; ++i) {
    TickAndUpdate();
    offsets.push_back(Ch(0).autoVibOffset);
    frequencies.push_back(VoiceReg16(0, sound::kFrequency));
  }
  // Half depth while the sweep runs, then the full swing of sine × 8 / 256.
  EXPECT_EQ(offsets, (std::vector<int>{4, 0, -8, 0}));
  // Back on 0 the pitch returns to the note's.
  EXPECT_EQ(frequencies, (std::vector<unsigned>{332528 / 1716, 194, 332528 / 1704, 194}));
  // The vibrato is added on the way to the card and never to the stored period, so it cannot
  // drift.
  EXPECT_EQ(Ch(0).period, 1712u);
}

}  // namespace
}  // namespace player_test
