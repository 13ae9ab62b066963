// Small modules written as files, loaded and played on the card in virtual
// time: what the card is told to play (its frequency register, millisecond
// by millisecond) and what it puts out, where a file's way of writing a
// command must be heard as its tracker meant it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "load_support.h"
#include "platform/machine.h"
#include "sound/card/settings.h"
#include "sound/card/gus.h"
#include "sound/sound.h"

namespace sound {
namespace {

using load_test::Bytes;
using load_test::LoadTest;

constexpr machine::Time kMillisecond = machine::kPicosecondsPerSecond / 1000;

// The card's left output. It outlives every machine that writes to it.
class LeftOutput : public machine::AudioSink {
 public:
  void OnAudio(const int16_t* stereo, size_t frames, double frameRate) override {
    for (size_t i = 0; i < frames; ++i) samples.push_back(stereo[2 * i]);
    rate = frameRate;
  }
  std::vector<int16_t> samples;
  double rate = 0;
};
LeftOutput output;

machine::MachineConfig Recording() {
  machine::MachineConfig config = testing_support::VirtualConfig();
  config.audioSink = &output;
  return config;
}

class ModulePlayback : public LoadTest {
 protected:
  ModulePlayback() : LoadTest(Recording()) { output = LeftOutput{}; }
  ~ModulePlayback() override {
    StopMusic();
    ReleaseMusic();
  }

  // Loads and starts the module; then voice 0's frequency register once a
  // millisecond for `ms` milliseconds.
  std::vector<uint16_t> PlayAndTrace(const Bytes& module, unsigned ms) {
    EXPECT_EQ(Load(module), kLoaded);
    StartMusic(0xFF, 64, 0);
    std::vector<uint16_t> frequencies;
    for (unsigned i = 0; i < ms; ++i) {
      machine::AdvanceBy(kMillisecond);
      GusSelectVoice(0);
      frequencies.push_back(VoiceFrequency());
    }
    return frequencies;
  }

  static uint16_t VoiceFrequency() {
    constexpr uint16_t kRegisterSelectPort = 0x103, kDataLowPort = 0x104;
    machine::Out8(uint16_t(GusBase + kRegisterSelectPort), uint8_t(0x80 | kFrequency));
    return machine::In16(uint16_t(GusBase + kDataLowPort));
  }
};

// The distinct values of trace[from, to), in increasing order.
std::vector<uint16_t> Heard(const std::vector<uint16_t>& trace, unsigned from, unsigned to) {
  std::vector<uint16_t> values(trace.begin() + from, trace.begin() + to);
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return values;
}

double Semitones(uint16_t high, uint16_t low) { return 12 * std::log2(double(high) / low); }

// A looped 8-bit sample of `bytes` signed values.
load_test::S3mInstrument S3mLoop(unsigned bytes) {
  load_test::S3mInstrument ins;
  for (unsigned i = 0; i < bytes; ++i) ins.data.push_back(uint8_t(i % 16 < 8 ? 0xC0 : 0x40));
  ins.loopStart = 0;
  ins.loopEnd = bytes;
  ins.flags = 1;
  return ins;
}

// Rows of 6 ticks of 20 ms; the first row is read a row's time after the
// start, at 120 ms, and heard from the voice update 5 ms later.
constexpr unsigned kRow0From = 130, kRow0To = 235, kRow1From = 250, kRow1To = 355;

// After a new note, J00 plays the last chord's intervals on that note.
TEST_F(ModulePlayback, ArpeggioZeroOnANewNotePlaysTheRememberedChordThere) {
  load_test::S3mFile f;
  f.instruments = {S3mLoop(64)};
  constexpr int kJ = 10;
  f.patterns = {load_test::PackS3mPattern({
      {.row = 0, .note = 0x50, .instrument = 1, .command = kJ, .param = 0x47},  // C-5
      {.row = 1, .note = 0x57, .instrument = 1, .command = kJ, .param = 0},     // G-5
  })};
  const std::vector<uint16_t> trace = PlayAndTrace(f.Build(), kRow1To);
  const std::vector<uint16_t> first = Heard(trace, kRow0From, kRow0To);
  const std::vector<uint16_t> second = Heard(trace, kRow1From, kRow1To);
  ASSERT_EQ(first.size(), 3u);
  ASSERT_EQ(second.size(), 3u);
  EXPECT_NEAR(Semitones(second[0], first[0]), 7, 0.05);  // the new note, G-5
  EXPECT_NEAR(Semitones(second[1], second[0]), 4, 0.05);
  EXPECT_NEAR(Semitones(second[2], second[0]), 7, 0.05);
}

// In a MOD, 100 after a vibrato is no slide: the note holds its pitch.
TEST_F(ModulePlayback, ModPortamentoZeroAfterAVibratoHoldsTheNote) {
  load_test::ModFile f;
  load_test::ModSample sample;
  for (unsigned i = 0; i < 64; ++i) sample.data.push_back(uint8_t(i % 16 < 8 ? 0xC0 : 0x40));
  sample.loopStartWords = 0;
  sample.loopLengthWords = 32;
  f.samples = {sample};
  f.cells = {{.row = 0, .period = 428, .sample = 1, .command = 4, .param = 0x44},
             {.row = 1, .command = 1, .param = 0}};
  const std::vector<uint16_t> trace = PlayAndTrace(f.Build(), kRow1To);
  const std::vector<uint16_t> first = Heard(trace, 126, 144);  // before the vibrato moves
  const std::vector<uint16_t> second = Heard(trace, kRow1From, kRow1To);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(second, first);
}

// An XM that stores every cell unpacked writes empty ones as five zero
// bytes: no command, so the note goes on unchanged and audible after its
// arpeggio.
TEST_F(ModulePlayback, XmUnpackedEmptyCellsLeaveTheNotePlaying) {
  load_test::XmFile f;
  f.channels = 2;
  Bytes rows = {49, 1, 0, 0, 0x37};  // C-4, instrument 1, arpeggio 37h
  rows.resize(64 * 2 * 5, 0);
  f.patterns = {load_test::XmPattern{64, rows}};
  load_test::XmSample sample;
  for (unsigned i = 0; i < 64; ++i) sample.values.push_back(i % 16 < 8 ? -64 : 64);
  sample.loopLength = 64;
  sample.loopType = 1;
  load_test::XmInstrument ins;
  ins.samples = {sample};
  f.instruments = {ins};
  const std::vector<uint16_t> trace = PlayAndTrace(f.Build(), 600);
  EXPECT_EQ(Heard(trace, kRow0From, kRow0To).size(), 3u);  // the arpeggio
  const std::vector<uint16_t> after = Heard(trace, kRow1From, 600);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0], trace[126]);  // the note itself
  const size_t from = size_t(0.3 * output.rate), to = size_t(0.6 * output.rate);
  ASSERT_GE(output.samples.size(), to);
  const int peak = std::abs(*std::max_element(output.samples.begin() + long(from),
                                              output.samples.begin() + long(to),
                                              [](int a, int b) { return std::abs(a) < std::abs(b); }));
  EXPECT_GT(peak, 3000);
}

// A ping-pong loop over a rising ramp plays a triangle; at its forward
// turn the card's interpolation reads the byte behind the loop, which must
// not pull the wave towards the loop's other end.
TEST_F(ModulePlayback, XmPingPongLoopTurnsWithoutAStep) {
  load_test::XmFile f;
  f.channels = 2;
  f.patterns = {load_test::XmPattern{64, Bytes{0x83, 49, 1}}};  // C-4, instrument 1
  f.patterns[0].data.resize(3 + 1 + 63 * 2, 0x80);
  for (const bool sixteenBit : {false, true}) {
    load_test::XmSample sample;
    sample.sixteenBit = sixteenBit;
    for (int i = 0; i <= 60; ++i) sample.values.push_back((-120 + 4 * i) * (sixteenBit ? 256 : 1));
    sample.loopLength = uint32_t(sample.values.size()) * (sixteenBit ? 2 : 1);
    sample.loopType = 2;
    load_test::XmInstrument ins;
    ins.samples = {sample};
    f.instruments = {ins};
    output = LeftOutput{};
    PlayAndTrace(f.Build(), 500);
    ASSERT_GT(output.rate, 0);
    // From the steady part on: C-4 at 8363 Hz moves 0.19 sample values a
    // frame, 4 × 256 apart at full scale, so a frame changes by under 200.
    int steps = 0, largest = 0;
    for (size_t i = size_t(0.2 * output.rate) + 1; i < output.samples.size(); ++i) {
      const int change = std::abs(output.samples[i] - output.samples[i - 1]);
      largest = std::max(largest, change);
      if (change > 400) ++steps;
    }
    EXPECT_EQ(steps, 0) << (sixteenBit ? "16-bit" : "8-bit") << ", largest change " << largest;
    EXPECT_GT(largest, 50);  // the wave moves
    StopMusic();
    ReleaseMusic();
  }
}

}  // namespace
}  // namespace sound
