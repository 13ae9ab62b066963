// The card's synthesiser, measured on its output: rate against the voice
// count, pitch and interpolation, loops, one-shots, ramps, gains and pan,
// and writes taking effect at their machine time.
#include <gtest/gtest.h>

#include <cstdlib>

#include "gf1_ports.h"
#include "platform/host.h"
#include "support/test_machine.h"

using namespace gf1_test;

namespace {

constexpr uint32_t kData = 0x1000;

class Gf1Voice : public ::testing::Test {
 protected:
  Gf1Voice() : machine_(WithRecorder(&recorder_)) {}
  static machine::MachineConfig WithRecorder(Recorder* recorder) {
    machine::MachineConfig config = testing_support::VirtualConfig();
    config.audioSink = recorder;
    return config;
  }

  // Voice v at full volume, hard left; returns the index of its first frame.
  size_t Play(uint8_t v, uint32_t start, uint32_t end, uint32_t position, uint16_t frequency, uint8_t mode,
              uint16_t volume = 0xFFF0, uint8_t volumeControl = 0x03) {
    Select(v);
    Reg8(0x00, 0x03);
    Reg8(0x0D, 0x03);
    SetAddress(0x02, start);
    SetAddress(0x04, end);
    SetAddress(0x0A, position);
    Reg16(0x01, frequency);
    Reg16(0x09, volume);
    Reg8(0x0C, 0);
    Reg8(0x0D, volumeControl);
    Reg8(0x00, mode);
    return static_cast<size_t>(Card().framesProduced());
  }

  Recorder recorder_;
  testing_support::TestMachine machine_;
};

// A linear ramp of 8-bit samples, value k − 40 at kData + k, so that the
// interpolated value at position x is (x − 40) × 256 exactly; and the same
// as 16-bit words (with a low byte of 7) in bank 1.
void WriteRamps() {
  for (int k = 0; k < 140; ++k) Poke(kData + k, static_cast<uint8_t>(k - 40));
  for (int k = 0; k < 140; ++k) {
    uint16_t word = static_cast<uint16_t>((k - 40) * 256 + 7);
    Poke(0x41000 + 2 * k, static_cast<uint8_t>(word));
    Poke(0x41000 + 2 * k + 1, static_cast<uint8_t>(word >> 8));
  }
}

TEST_F(Gf1Voice, FrequencyStepsByValueOver1024WithLinearInterpolation) {
  WriteRamps();
  struct Case {
    uint16_t frequency;
    bool sixteen;
  } cases[] = {{1024, false}, {512, false}, {2048, false}, {1536, false}, {1025, false}, {1024, true}, {768, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "frequency " << c.frequency << (c.sixteen ? " 16-bit" : " 8-bit"));
    // 16-bit voices take addresses in translated form: 41000h → 40800h.
    uint32_t start = c.sixteen ? 0x40800 : kData;
    size_t first = Play(0, start, start + 130, start, c.frequency, c.sixteen ? 0x04 : 0x00);
    RunFrames(50);
    for (int j = 0; j < 50; ++j) {
      double x = j * (c.frequency >> 1) / 512.0;  // samples moved after j frames; bit 0 is ignored
      int32_t s = static_cast<int32_t>((x - 40) * 256) + (c.sixteen ? 7 : 0);
      ASSERT_EQ(recorder_.Left(first + j), Scaled(s, 0xFFF)) << "frame " << j;
      ASSERT_EQ(recorder_.Right(first + j), 0) << "frame " << j;
    }
  }
}

// 194 at 14 voices: 97 / 512 samples a frame × 44,100 = 8,354.9 samples a
// second, the usual 8,363 Hz within 0.1 %. Counted on a looped square wave
// of 8 high and 8 low samples: two zero crossings per 16 samples.
TEST_F(Gf1Voice, Frequency194PlaysAbout8363SamplesASecond) {
  for (int k = 0; k < 17; ++k) Poke(kData + k, k % 16 < 8 ? 100 : static_cast<uint8_t>(-100));
  size_t first = Play(0, kData, kData + 16, kData, 194, 0x08);
  RunFrames(44100);
  int crossings = 0;
  for (size_t i = first + 1; i < first + 44100; ++i)
    if ((recorder_.Left(i) >= 0) != (recorder_.Left(i - 1) >= 0)) ++crossings;
  double rate = crossings * 8.0;
  EXPECT_NEAR(rate, 194 / 2 / 512.0 * 44100, 16);
  EXPECT_NEAR(rate, 8363, 8363 * 0.002);
}

TEST_F(Gf1Voice, LoopsAndEnds) {
  // Byte 2k + 1 at offset k: the output shows the position.
  for (int k = 0; k <= 20; ++k) Poke(kData + k, static_cast<uint8_t>(2 * k + 1));
  struct Case {
    const char* name;
    uint8_t mode, volumeControl;
    uint32_t position;
    std::vector<int> offsets;
  } cases[] = {
      // 9 + 3 = 12 passes the end (10) by 2: the loop goes on at 0 + 2.
      {"forward loop", 0x08, 0x03, 0, {0, 3, 6, 9, 2, 5, 8, 1, 4, 7, 0, 3, 6, 9, 2}},
      // At the end 12 turns to 10 − 2; at the start −1 turns to 0 + 1.
      {"bidirectional", 0x18, 0x03, 0, {0, 3, 6, 9, 8, 5, 2, 1, 4, 7, 10, 7, 4, 1, 2, 5}},
      {"rollover runs on", 0x00, 0x07, 0, {0, 3, 6, 9, 12, 15, 18}},
      {"decreasing one-shot stops at the start", 0x40, 0x03, 9, {9, 6, 3, 0, 0, 0}},
      {"one-shot stops on the guard", 0x00, 0x03, 0, {0, 3, 6, 9, 10, 10, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t first = Play(0, kData, kData + 10, kData + c.position, 3 * 1024, c.mode, 0xFFF0, c.volumeControl);
    RunFrames(static_cast<int64_t>(c.offsets.size()));
    for (size_t j = 0; j < c.offsets.size(); ++j)
      ASSERT_EQ(recorder_.Left(first + j), Scaled((2 * c.offsets[j] + 1) * 256, 0xFFF)) << "frame " << j;
  }
}

TEST_F(Gf1Voice, OneShotKeepsOutputtingItsGuardValueAtItsVolume) {
  for (int k = 0; k < 20; ++k) Poke(kData + k, static_cast<uint8_t>(k));
  Poke(kData + 20, 77);  // the guard byte behind the sample
  // 1.5 samples a frame: frame 13 is at 19.5, half way to the guard; then
  // 21 passes the end and the voice stops there.
  size_t first = Play(0, kData, kData + 20, kData, 1536, 0x00, 0x8000);
  RunFrames(200);
  EXPECT_EQ(recorder_.Left(first + 13), Scaled(19 * 256 + (58 * 256 * 256 >> 9), 0x800));
  for (int j = 14; j < 200; ++j) ASSERT_EQ(recorder_.Left(first + j), Scaled(77 * 256, 0x800)) << "frame " << j;
  Select(0);
  EXPECT_EQ(Read8(0x80) & 0x01, 0x01);
  EXPECT_EQ(Position(), (kData + 20) << 9);
  // A new byte under the voice that stands still is heard from then on.
  Poke(kData + 20, 33);
  const size_t poked = static_cast<size_t>(Card().framesProduced());
  RunFrames(100);
  for (int j = 0; j < 100; ++j) ASSERT_EQ(recorder_.Left(poked + j), Scaled(33 * 256, 0x800)) << "frame " << j;
}

// Ramps step at the end of each frame (rate bits 7–6 = 0) or every 8th
// (01); the target is ramp end × 16 going up, ramp start × 16 going down.
TEST_F(Gf1Voice, RampsReachTheirTargetAndSnapToIt) {
  struct Case {
    uint16_t volume;
    uint8_t rampStart, rampEnd, rate, control;
    int frames;
    uint16_t target;
  } cases[] = {
      {0x0000, 0x00, 0xFF, 0x1F, 0x00, 132, 0xFF0},  // ⌈4080 / 31⌉
      {0xFF00, 0x00, 0xFF, 0x1F, 0x40, 132, 0x000},
      {0x8000, 0x00, 0xA0, 0x1F, 0x00, 17, 0xA00},   // ⌈512 / 31⌉
      {0x8050, 0x00, 0x90, 0x1F, 0x00, 9, 0x900},    // ⌈251 / 31⌉
      {0xA000, 0x00, 0x80, 0x1F, 0x00, 1, 0x800},    // already past its target
      {0x1000, 0x00, 0x11, 0x41, 0x00, 128, 0x110},  // 16 steps of 1, one every 8 frames
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "from " << std::hex << c.volume << " to " << c.target);
    Select(0);
    Reg8(0x0D, 0x03);
    Reg16(0x09, c.volume);
    Reg8(0x06, c.rate);
    Reg8(0x07, c.rampStart);
    Reg8(0x08, c.rampEnd);
    Reg8(0x0D, c.control);
    int step = c.rate & 0x3F, every = c.rate & 0x40 ? 8 : 1;
    int from = c.volume >> 4;
    for (int k = 1; k < c.frames; ++k) {
      StepFrames(1);
      int moved = step * (k / every);
      ASSERT_EQ(Read16(0x89) >> 4, c.control ? from - moved : from + moved) << "frame " << k;
      ASSERT_EQ(Read8(0x8D) & 0x01, 0) << "frame " << k;
    }
    StepFrames(1);
    EXPECT_EQ(Read16(0x89) >> 4, c.target);
    EXPECT_EQ(Read8(0x8D) & 0x01, 0x01);
  }
}

// A looping ramp that passes its target by some amount starts over that
// far from its other end; a bidirectional one turns that far back from the
// target. Between 800h and 880h in steps of 63 every frame.
TEST_F(Gf1Voice, LoopingAndBidirectionalRampsKeepTheirOvershoot) {
  struct Case {
    const char* name;
    uint16_t volume;
    uint8_t control;
    std::vector<int> volumes;  // after each frame
    std::vector<int> down;     // the direction bit after each frame
  } cases[] = {
      {"loop up", 0x8000, 0x08, {2111, 2174, 2109, 2172, 2107, 2170, 2105}, {0, 0, 0, 0, 0, 0, 0}},
      {"loop down", 0x8800, 0x48, {2113, 2050, 2115, 2052, 2117, 2054, 2119}, {1, 1, 1, 1, 1, 1, 1}},
      {"bidirectional up", 0x8000, 0x18, {2111, 2174, 2115, 2052, 2107, 2170, 2119, 2056, 2103},
       {0, 0, 1, 1, 0, 0, 1, 1, 0}},
      {"bidirectional down", 0x8800, 0x58, {2113, 2050, 2109, 2172, 2117, 2054, 2105}, {1, 1, 0, 0, 1, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Select(0);
    Reg8(0x0D, 0x03);
    Reg16(0x09, c.volume);
    Reg8(0x06, 0x3F);
    Reg8(0x07, 0x80);
    Reg8(0x08, 0x88);
    Reg8(0x0D, c.control);
    for (size_t k = 0; k < c.volumes.size(); ++k) {
      StepFrames(1);
      ASSERT_EQ(Read16(0x89) >> 4, c.volumes[k]) << "frame " << k + 1;
      ASSERT_EQ((Read8(0x8D) >> 6) & 1, c.down[k]) << "frame " << k + 1;
      ASSERT_EQ(Read8(0x8D) & 0x01, 0) << "frame " << k + 1;
    }
  }
}

// 16-bit sample t lives at (t and C0000h) + ((t and 1FFFFh) shl 1), its
// neighbour t + 1 in the same bank: the last sample of a bank interpolates
// towards the bank's first word, never the next bank's. Words: 1000 at each
// bank's last sample, 3000 at its start, −5000 elsewhere.
TEST_F(Gf1Voice, SixteenBitSampleAtABanksEndTakesItsNeighbourFromTheSameBank) {
  auto word = [](uint32_t address, int16_t value) {
    Poke(address, static_cast<uint8_t>(value));
    Poke(address + 1, static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8));
  };
  for (uint32_t bank = 0; bank < 0x100000; bank += 0x40000) {
    word(bank, 3000);
    word(bank + 2, -5000);
    word(bank + 0x3FFFC, -5000);
    word(bank + 0x3FFFE, 1000);
  }
  struct Case {
    uint32_t sample;  // translated form, with the 9-bit fraction
    uint16_t fraction;
    int32_t value;
  } cases[] = {
      {0x1FFFF, 0, 1000},   {0x1FFFF, 256, 2000}, {0x1FFFF, 384, 2500},  // bank 0
      {0x5FFFF, 256, 2000}, {0x9FFFF, 128, 1500},                        // banks 1 and 2
      {0xDFFFF, 256, 2000},                                              // bank 3: not the wrap to 0
      {0x1FFFE, 256, -2000}, {0x00000, 256, -1000},                      // inside the bank
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.sample << " + " << c.fraction << "/512");
    uint32_t position = c.sample << 9 | c.fraction;
    Select(0);
    Reg8(0x00, 0x07);  // stopped, 16-bit
    Reg8(0x0D, 0x03);
    Reg16(0x0A, static_cast<uint16_t>(position >> 16));
    Reg16(0x0B, static_cast<uint16_t>(position));
    Reg16(0x09, 0xFFF0);
    Reg8(0x0C, 0);
    size_t first = static_cast<size_t>(Card().framesProduced());
    RunFrames(4);
    EXPECT_EQ(recorder_.Left(first + 2), Scaled(c.value, 0xFFF));
  }
  // Running through the bank's end at half a sample a frame, looping on.
  size_t first = Play(0, 0x1FFFE, 0x20001, 0x1FFFE, 512, 0x0C);
  RunFrames(8);
  EXPECT_EQ(recorder_.Lefts(first, 6),
            (std::vector<int16_t>{Scaled(-5000, 0xFFF), Scaled(-2000, 0xFFF), Scaled(1000, 0xFFF),
                                  Scaled(2000, 0xFFF), Scaled(3000, 0xFFF), Scaled(-1000, 0xFFF)}));
  // A longer loop ending right at the bank's end: its last sample still
  // leans towards the bank's first word, not the next bank's (−7000 now).
  word(0x40000, -7000);
  first = Play(0, 0x1FFF0, 0x20000, 0x1FFFC, 512, 0x0C);
  RunFrames(10);
  EXPECT_EQ(recorder_.Lefts(first, 9),
            (std::vector<int16_t>{0, 0, 0, Scaled(-2500, 0xFFF), Scaled(-5000, 0xFFF), Scaled(-2000, 0xFFF),
                                  Scaled(1000, 0xFFF), Scaled(2000, 0xFFF), 0}));
}

// A stopped voice still sounds: sample 40h (16384) under its position at
// its volume. Levels: left v − T[p], right v − T[15 − p]; gain (256 + m) /
// 2^(24 − e). FFFh: 511/512 → 16352. Pan 7: left FFFh − 116 = F8Bh → 395/512
// → 12640, right FFFh − 141 = F72h → 370/512 → 11840. Pan 15 mutes the left.
TEST_F(Gf1Voice, PanAndVolumeGains) {
  for (int k = 0; k < 4; ++k) Poke(kData + k, 0x40);
  struct Case {
    uint8_t pan;
    uint16_t volume;
    int16_t left, right;
  } cases[] = {
      {0, 0xFFF0, 16352, 0},      {7, 0xFFF0, 12640, 11840}, {8, 0xFFF0, 11840, 12640},
      {15, 0xFFF0, 0, 16352},     {0, 0xF000, 8192, 0},      {0, 0xE000, 4096, 0},
      {0, 0xE800, 6144, 0},       {0, 0x0000, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pan " << int(c.pan) << " volume " << std::hex << c.volume);
    Select(0);
    Reg8(0x00, 0x03);
    Reg8(0x0D, 0x03);
    SetAddress(0x0A, kData + 1);
    Reg16(0x09, c.volume);
    Reg8(0x0C, c.pan);
    size_t first = static_cast<size_t>(Card().framesProduced());
    RunFrames(8);
    EXPECT_EQ(recorder_.Left(first + 4), c.left);
    EXPECT_EQ(recorder_.Right(first + 4), c.right);
  }
}

// A ramp's frames whose volume does not exceed the pan's loss add nothing
// at all; one level above, the least gain. Pan 7 costs the left side 116
// levels and the right 141; the ramp goes down a level a frame over a
// still sample of 7F00h, and the meter reads its loudest frame exactly.
TEST_F(Gf1Voice, RampedVolumesAtThePansLossAreSilent) {
  for (int k = 0; k < 4; ++k) Poke(kData + k, 0x7F);
  for (int level : {0, 1, 2}) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    Select(0);
    Reg8(0x00, 0x03);
    Reg8(0x0D, 0x03);
    SetAddress(0x0A, kData + 1);
    Reg16(0x09, static_cast<uint16_t>((116 + level) << 4));
    Reg8(0x0C, 7);
    Reg8(0x06, 0x01);
    Reg8(0x07, 0x00);
    Reg8(0x08, 0x10);
    machine::TakeCardMixPeak();
    Reg8(0x0D, 0x40);
    RunFrames(200);
    EXPECT_EQ(machine::TakeCardMixPeak(), level == 0 ? 0.0 : 0x7F00 * (256.0 + level) / (1 << 24));
  }
}

// Frames k end at epoch + k × n / 617,400 s; a new count starts its frames
// where the last one ended.
TEST_F(Gf1Voice, RateFollowsTheActiveVoiceCount) {
  struct Case {
    uint8_t value;
    int voices;
    double rate;
    size_t framesIn4s;
  } cases[] = {
      {0xCD, 14, 44100.0, 176400}, {0xD3, 20, 30870.0, 123480}, {0xDF, 32, 19293.75, 77175},
      {0xC0, 14, 44100.0, 176400},  // 1 voice is clamped to 14
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.voices);
    testing_support::TestMachine fresh(WithRecorder(&recorder_));
    recorder_ = Recorder{};
    Reg8(0x0E, c.value);
    machine::AdvanceBy(4 * machine::kPicosecondsPerSecond);
    EXPECT_EQ(Card().activeVoices(), c.voices);
    EXPECT_EQ(Read8(0x8E), 0xC0 | (c.voices - 1));
    EXPECT_EQ(recorder_.frames(), c.framesIn4s);
    EXPECT_EQ(recorder_.rates.back(), c.rate);
  }
  testing_support::TestMachine fresh(WithRecorder(&recorder_));
  recorder_ = Recorder{};
  machine::AdvanceBy(machine::kPicosecondsPerSecond);
  Reg8(0x0E, 0xDF);
  machine::AdvanceBy(3 * machine::kPicosecondsPerSecond);
  EXPECT_EQ(recorder_.frames(), 44100u + 57881u);  // 3 × 19,293.75 = 57,881.25
  EXPECT_EQ(recorder_.rates, (std::vector<double>{44100.0, 19293.75}));
}

TEST_F(Gf1Voice, VoicesAboveTheActiveCountAreNotServiced) {
  for (int k = 0; k < 4; ++k) Poke(kData + k, 0x40);
  Select(20);
  SetAddress(0x0A, kData);
  Reg16(0x09, 0xFFF0);
  Reg8(0x0C, 0);
  RunFrames(10);
  EXPECT_EQ(recorder_.Left(recorder_.frames() - 1), 0);
  Reg8(0x0E, 0xD4);  // 21 voices
  RunFrames(10);
  EXPECT_EQ(recorder_.Left(recorder_.frames() - 1), 16352);
}

// The volume drops at 1 ms and comes back at 2 ms: 44 frames end by 1 ms
// (44.1), 88 by 2 ms (88.2).
TEST_F(Gf1Voice, WritesTakeEffectAtTheirMachineTime) {
  for (int k = 0; k < 4; ++k) Poke(kData + k, 0x40);
  constexpr machine::Time kMs = machine::kPicosecondsPerSecond / 1000;
  Select(0);
  SetAddress(0x0A, kData);
  Reg8(0x0C, 0);
  Reg16(0x09, 0xFFF0);
  machine::AdvanceTo(kMs);
  Reg16(0x09, 0x0000);
  machine::AdvanceTo(2 * kMs);
  Reg16(0x09, 0xFFF0);
  machine::AdvanceTo(3 * kMs);
  for (size_t j = 0; j < recorder_.frames(); ++j) {
    bool quiet = j >= 44 && j < 88;
    ASSERT_EQ(recorder_.Left(j), quiet ? 0 : 16352) << "frame " << j;
  }
}

// Line out off (mix control bit 1) or the output enable (4Ch bit 1) clear:
// silence, while the voice keeps moving.
TEST_F(Gf1Voice, MutedOutputKeepsVoicesRunning) {
  WriteRamps();
  struct Case {
    uint16_t port;
    uint8_t mute, unmute;
  } cases[] = {{0, 0x0B, 0x09}, {0xFFFF, 0x05, 0x07}};
  for (const Case& c : cases) {
    auto mute = [&](uint8_t value) {
      if (c.port == 0) {
        machine::Out8(kBase, value);
      } else {
        Reg8(0x4C, value);
      }
    };
    size_t first = Play(0, kData, kData + 130, kData, 1024, 0x00);
    mute(c.mute);
    StepFrames(20);
    mute(c.unmute);
    StepFrames(5);
    for (int j = 0; j < 20; ++j) ASSERT_EQ(recorder_.Left(first + j), 0);
    EXPECT_EQ(recorder_.Left(first + 20), Scaled((20 - 40) * 256, 0xFFF));
  }
}

// A render may let the card's output lag behind the clock: the same frames
// come, later, in longer runs, and a flush completes them. Two voices (a
// loop and a ramping one) with a port write on the way, stepped 1 ms at a
// time.
TEST(Gf1Output, LaggingOutputIsTheSameSoundCompleteAfterAFlush) {
  constexpr machine::Time kMs = machine::kPicosecondsPerSecond / 1000;
  constexpr machine::Time kLag = 30 * kMs;
  // The frames the clock has passed but the recorder has not seen yet, at
  // most, over the run.
  struct Run {
    std::vector<int16_t> samples;
    int64_t mostBehind = 0;
  };
  auto run = [&](machine::Time lag) {
    Recorder recorder;
    machine::MachineConfig config = testing_support::VirtualConfig();
    config.audioSink = &recorder;
    testing_support::TestMachine m(config);
    machine::SetOutputLag(lag);
    WriteRamps();
    Select(0);
    SetAddress(0x02, kData);
    SetAddress(0x04, kData + 100);
    SetAddress(0x0A, kData);
    Reg16(0x01, 700);
    Reg16(0x09, 0xF000);
    Reg8(0x0D, 0x03);
    Reg8(0x00, 0x08);  // forward loop
    Select(1);
    SetAddress(0x02, kData);
    SetAddress(0x04, kData + 130);
    SetAddress(0x0A, kData);
    Reg16(0x01, 1500);
    Reg16(0x09, 0x4000);
    Reg8(0x06, 0x41);  // a step every 8 frames
    Reg8(0x07, 0x40);
    Reg8(0x08, 0xE0);
    Reg8(0x0D, 0x00);
    Reg8(0x00, 0x18);  // bidirectional loop
    Run result;
    for (int ms = 1; ms <= 200; ++ms) {
      machine::AdvanceBy(kMs);
      if (ms == 77) Reg8(0x0C, 12);  // voice 1's pan, mid-run
      const int64_t passed = machine::Now() * 44100 / machine::kPicosecondsPerSecond;
      result.mostBehind = std::max(result.mostBehind, passed - int64_t(recorder.frames()));
    }
    machine::FlushOutput();
    result.samples = recorder.samples;
    return result;
  };
  const Run direct = run(0), lagging = run(kLag);
  EXPECT_EQ(direct.samples.size(), size_t(200 * 44100 / 1000) * 2);
  EXPECT_EQ(lagging.samples, direct.samples);
  EXPECT_LE(direct.mostBehind, 1);
  EXPECT_GT(lagging.mostBehind, 44);  // more than a step behind at times
  EXPECT_LE(lagging.mostBehind, 30 * 44100 / 1000);
}

// A register write of the value a voice already holds changes nothing and
// needs no frames mixed first, but a voice may have changed by itself since
// its last write (a loop turned it round, a ramp ended): the same write
// then takes effect at its time, as it does when a read has made the card
// catch up first. Each case sets a voice going with the output lagging,
// lets it run, writes one register again with the value it was given, and
// runs on; with and without the read, the sound must be the same.
TEST(Gf1Output, ARewrittenRegisterActsAsWhenTheCardHadCaughtUp) {
  struct Case {
    const char* what;
    uint8_t reg;
    uint16_t value;
    bool wide;
  };
  const Case cases[] = {
      {"direction of a bidirectional loop, turned round", 0x00, 0x18, false},
      {"volume after a ramp that ended", 0x09, 0x4000, true},
      {"frequency, unchanged", 0x01, 700, true},
      {"pan, unchanged", 0x0C, 3, false},
  };
  for (const Case& c : cases) {
    auto run = [&](bool readFirst) {
      Recorder recorder;
      machine::MachineConfig config = testing_support::VirtualConfig();
      config.audioSink = &recorder;
      testing_support::TestMachine m(config);
      machine::SetOutputLag(machine::kPicosecondsPerSecond / 10);  // nothing mixed until the write
      WriteRamps();
      Select(0);
      SetAddress(0x02, kData);
      SetAddress(0x04, kData + 60);
      SetAddress(0x0A, kData);
      Reg16(0x01, 700);
      Reg8(0x0C, 3);
      Reg16(0x09, 0x4000);
      Reg8(0x06, 0x3F);  // a ramp up from 40h to 60h, over within a millisecond
      Reg8(0x07, 0x40);
      Reg8(0x08, 0x60);
      Reg8(0x0D, 0x00);
      Reg8(0x00, 0x18);  // bidirectional loop, forward
      // 15 ms: the loop's eighth way through (88 frames each), going back; the ramp long over.
      machine::AdvanceBy(15 * machine::kPicosecondsPerSecond / 1000);
      if (readFirst) Position();
      if (c.wide) {
        Reg16(c.reg, c.value);
      } else {
        Reg8(c.reg, static_cast<uint8_t>(c.value));
      }
      machine::AdvanceBy(machine::kPicosecondsPerSecond / 50);
      machine::FlushOutput();
      return recorder.samples;
    };
    EXPECT_EQ(run(false), run(true)) << c.what;
  }
}

}  // namespace

