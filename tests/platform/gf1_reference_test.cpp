// The card's mixer against a plain reference written from the card's rules:
// frame by frame, one voice at a time, every sum in integers. Random sets
// of voices (8 and 16 bit, every loop mode, rollover, ramps of every kind,
// positions near loop points, bank ends and the end of memory, many plain
// voices so that the mixer pairs them) play through runs of random length
// with register writes in between; both must give the same samples and
// leave the voices in the same state, and the card's meter must read the
// largest sum before the clip.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "gf1_ports.h"
#include "platform/host.h"
#include "support/test_machine.h"

using namespace gf1_test;

namespace {

// ---- The reference card.

constexpr uint32_t kMemory = 0x100000;
constexpr uint32_t kPositionMask = kMemory * 512 - 1;  // address × 512 + fraction
constexpr uint16_t kPanLoss[16] = {0, 13, 26, 41, 57, 75, 94, 116, 141, 169, 203, 244, 297, 372, 500, 4095};

struct RefVoice {
  uint8_t control = 0x01, volumeControl = 0x01;
  uint16_t frequency = 0;
  uint32_t start = 0, end = 0, position = 0;
  uint8_t rampRate = 0, rampStart = 0, rampEnd = 0, pan = 7;
  int32_t volume = 0;       // the 12-bit level
  uint32_t countdown = 1;   // frames to the next ramp step
};

uint32_t RampEvery(uint8_t rate) { return std::array<uint32_t, 4>{1, 8, 64, 512}[rate >> 6]; }

struct RefCard {
  std::vector<uint8_t> memory = std::vector<uint8_t>(kMemory);
  RefVoice voices[32];
  int active = 14;
  int64_t peak = 0;  // the sums' largest magnitude before the clip, in 2^−24 units

  // Sample memory as signed 16-bit values: 8-bit bytes are the high byte.
  int32_t Byte(uint32_t a) const { return static_cast<int8_t>(memory[a % kMemory]) * 256; }
  int32_t Word(uint32_t t) const {
    uint32_t a = (t & 0xC0000) | (t & 0x1FFFF) << 1;
    return static_cast<int16_t>(memory[a] | memory[a + 1] << 8);
  }

  int32_t Sample(const RefVoice& v) const {
    uint32_t i = v.position >> 9;
    int32_t f = v.position & 511, s0, s1;
    if (v.control & 0x04) {
      s0 = Word(i);
      s1 = Word((i & 0xC0000) | ((i + 1) & 0x1FFFF));  // the neighbour in the same bank
    } else {
      s0 = Byte(i);
      s1 = Byte(i + 1);
    }
    return s0 + (((s1 - s0) * f) >> 9);
  }

  static int64_t Gain(int32_t volume, uint16_t loss) {
    int32_t level = std::max(volume - loss, 0);
    return level == 0 ? 0 : int64_t(256 + (level & 255)) << (level >> 8);
  }

  // After the frame: the position moves by frequency / 1024 samples and
  // meets its end (increasing) or start (decreasing) at or past it.
  static void MoveWave(RefVoice& v) {
    if (v.control & 0x03) return;
    bool down = v.control & 0x40;
    int64_t step = v.frequency >> 1, prev = v.position, next = down ? prev - step : prev + step;
    bool met = down ? next <= int64_t(v.start) : next >= int64_t(v.end);
    if (!(v.control & 0x08) && (v.volumeControl & 0x04)) {  // rollover: only the IRQ, and on
      bool crossed = down ? prev > int64_t(v.start) && met : prev < int64_t(v.end) && met;
      if (crossed && (v.control & 0x20)) v.control |= 0x80;
      v.position = static_cast<uint32_t>(next) & kPositionMask;
      return;
    }
    if (!met) {
      v.position = static_cast<uint32_t>(next);
      return;
    }
    if (v.control & 0x20) v.control |= 0x80;
    int64_t over = down ? v.start - next : next - v.end;
    if (!(v.control & 0x08)) {
      next = down ? v.start : v.end;
      v.control |= 0x01;
    } else if (v.control & 0x10) {
      v.control ^= 0x40;
      next = down ? v.start + over : v.end - over;
    } else {
      next = down ? v.end - over : v.start + over;
    }
    v.position = static_cast<uint32_t>(next) & kPositionMask;
  }

  // Every `RampEvery` frames the volume steps towards ramp end × 16 or ramp
  // start × 16; at or past it the ramp stops on it, starts over from the
  // other end, or turns, keeping the overshoot.
  static void MoveRamp(RefVoice& v) {
    if ((v.volumeControl & 0x03) || --v.countdown != 0) return;
    v.countdown = RampEvery(v.rampRate);
    bool down = v.volumeControl & 0x40;
    int32_t step = v.rampRate & 63, low = v.rampStart * 16, high = v.rampEnd * 16;
    int32_t next = down ? v.volume - step : v.volume + step;
    int32_t over = down ? low - next : next - high;
    if (over < 0) {
      v.volume = next;
      return;
    }
    if (v.volumeControl & 0x20) v.volumeControl |= 0x80;
    if (!(v.volumeControl & 0x08)) {
      next = down ? low : high;
      v.volumeControl |= 0x01;
    } else if (v.volumeControl & 0x10) {
      v.volumeControl ^= 0x40;
      next = down ? low + over : high - over;
    } else {
      next = down ? high - over : low + over;
    }
    v.volume = std::clamp(next, 0, 4095);
  }

  // A frame no one hears: the voices move on, nothing is summed.
  void Move() {
    for (int i = 0; i < active; ++i) {
      MoveWave(voices[i]);
      MoveRamp(voices[i]);
    }
  }

  // One stereo frame: the sum over the active voices, rounded to 16 bits.
  void Frame(int16_t& left, int16_t& right) {
    int64_t l = 0, r = 0;
    for (int i = 0; i < active; ++i) {
      RefVoice& v = voices[i];
      int64_t s = Sample(v);
      l += s * Gain(v.volume, kPanLoss[v.pan]);
      r += s * Gain(v.volume, kPanLoss[15 - v.pan]);
      MoveWave(v);
      MoveRamp(v);
    }
    peak = std::max({peak, l < 0 ? -l : l, r < 0 ? -r : r});
    auto out = [](int64_t sum) {
      return static_cast<int16_t>(std::clamp<int64_t>((sum + (1 << 23)) >> 24, -32768, 32767));
    };
    left = out(l);
    right = out(r);
  }
};

// ---- Both cards driven alike.

struct Both {
  RefCard ref;
  Recorder* recorder;
  std::vector<int16_t> expected;

  void Poke(uint32_t address, uint8_t value) {
    gf1_test::Poke(address, value);
    ref.memory[address] = value;
  }

  void Control(int i, uint8_t value) {
    Select(static_cast<uint8_t>(i));
    Reg8(0x00, value);
    RefVoice& v = ref.voices[i];
    v.control = static_cast<uint8_t>((value & 0x7F) | (v.control & 0x80) | (value & 0x02 ? 0x01 : 0));
  }
  void VolumeControl(int i, uint8_t value) {
    Select(static_cast<uint8_t>(i));
    Reg8(0x0D, value);
    RefVoice& v = ref.voices[i];
    v.volumeControl = static_cast<uint8_t>((value & 0x7F) | (v.volumeControl & 0x80) | (value & 0x02 ? 0x01 : 0));
    v.countdown = RampEvery(v.rampRate);
  }
  void RampRate(int i, uint8_t value) {
    Select(static_cast<uint8_t>(i));
    Reg8(0x06, value);
    ref.voices[i].rampRate = value;
    ref.voices[i].countdown = RampEvery(value);
  }
  // A position, start or end as address × 512 + fraction; start and end
  // keep 4 bits of fraction.
  void Address(int i, uint8_t reg, uint32_t value) {
    if (reg != 0x0A) value &= ~0x1Fu;
    Select(static_cast<uint8_t>(i));
    Reg16(reg, static_cast<uint16_t>((value >> 16) & 0x1FFF));
    Reg16(static_cast<uint8_t>(reg + 1), static_cast<uint16_t>(value));
    RefVoice& v = ref.voices[i];
    (reg == 0x02 ? v.start : reg == 0x04 ? v.end : v.position) = value & kPositionMask;
  }
  void Volume(int i, uint16_t level) {
    Select(static_cast<uint8_t>(i));
    Reg16(0x09, static_cast<uint16_t>(level << 4));
    ref.voices[i].volume = level;
  }
  void Byte(int i, uint8_t reg, uint8_t value) {
    Select(static_cast<uint8_t>(i));
    Reg8(reg, value);
    RefVoice& v = ref.voices[i];
    if (reg == 0x07) v.rampStart = value;
    if (reg == 0x08) v.rampEnd = value;
    if (reg == 0x0C) v.pan = value & 15;
  }
  void Frequency(int i, uint16_t value) {
    Select(static_cast<uint8_t>(i));
    Reg16(0x01, value);
    ref.voices[i].frequency = value;
  }

  // The reference's next `frames` frames: summed and expected when heard,
  // else only moved on.
  void Follow(int64_t frames, bool heard) {
    for (; frames > 0; --frames) {
      if (!heard) {
        ref.Move();
        continue;
      }
      int16_t l, r;
      ref.Frame(l, r);
      expected.push_back(l);
      expected.push_back(r);
    }
  }
  // The reference's frames up to the card's.
  void CatchUp() { Follow((int64_t(recorder->samples.size()) - int64_t(expected.size())) / 2, true); }
};

// A recorder that may stop listening: the card then moves its voices on
// without mixing them.
class Ear : public Recorder {
 public:
  bool Listening() const override { return listening; }
  bool listening = true;
};

// Places where the wave meets something: loop points are set around them.
constexpr uint32_t kPlaces8[] = {0x01000, 0x3FFC0, 0x40010, 0x7FF80, 0xFFFC0, 0x80000};
constexpr uint32_t kPlaces16[] = {0x1FFC0, 0x5FFE0, 0x00010, 0xDFFF0, 0x9FF00, 0x60000};

class Gf1Reference : public ::testing::Test {
 protected:
  Gf1Reference() : machine_(WithRecorder(&recorder_)) { both_.recorder = &recorder_; }
  static machine::MachineConfig WithRecorder(Ear* recorder) {
    machine::MachineConfig config = testing_support::VirtualConfig();
    config.audioSink = recorder;
    return config;
  }

  // Random bytes around every place and across the banks' 16-bit ends.
  void FillMemory() {
    for (uint32_t place : kPlaces8)
      for (uint32_t a = place - 0x400; a < place + 0x400; ++a) both_.Poke(a & (kMemory - 1), Random(256));
    for (uint32_t place : kPlaces16) {
      uint32_t a = (place & 0xC0000) | (place & 0x1FFFF) << 1;
      for (uint32_t k = 0; k < 0x800; ++k) both_.Poke((a + k - 0x400) & (kMemory - 1), Random(256));
    }
    for (uint32_t bank = 0; bank < kMemory; bank += 0x40000)
      for (uint32_t k = 0; k < 0x40; ++k) both_.Poke(bank + k, Random(256));
  }

  uint32_t Random(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(random_); }

  // A voice near one of the places: loop mode, direction, rollover, IRQ,
  // bits, ramp and pan all drawn at random. One in two is a plain voice on
  // a long loop with its ramp still, one in four of those 16-bit.
  void RandomVoice(int i) {
    bool plain = Random(2) == 0;
    bool sixteen = plain ? Random(4) == 0 : Random(3) == 0;
    uint32_t place = sixteen ? kPlaces16[Random(6)] : kPlaces8[Random(6)];
    uint32_t length = plain ? 0x300 + Random(0x100) : 1 + Random(Random(2) ? 16 : 600);
    uint32_t start = ((place - Random(length + 1)) << 9) | Random(512);
    uint32_t end = start + (length << 9) + Random(512);
    both_.Control(i, 0x03);
    both_.VolumeControl(i, 0x03);
    both_.Address(i, 0x02, start);
    both_.Address(i, 0x04, end);
    both_.Address(i, 0x0A, start + Random(end - start + 1024) - 512);
    uint32_t frequency = plain ? 300 + Random(3000) : Random(4) == 0 ? Random(65536) : Random(6000);
    both_.Frequency(i, static_cast<uint16_t>(frequency));
    both_.Volume(i, static_cast<uint16_t>(Random(5) == 0 ? Random(4096) : 0xB00 + Random(0x300)));
    both_.Byte(i, 0x0C, static_cast<uint8_t>(Random(16)));
    both_.RampRate(i, static_cast<uint8_t>(Random(256)));
    both_.Byte(i, 0x07, static_cast<uint8_t>(Random(256)));
    both_.Byte(i, 0x08, static_cast<uint8_t>(Random(256)));
    uint8_t ramp = static_cast<uint8_t>(Random(128) & 0x7C);  // rollover, loop, bidirectional, IRQ, direction
    both_.VolumeControl(i, plain ? 0x03 : Random(3) == 0 ? 0x03 : ramp);
    uint8_t mode = static_cast<uint8_t>((plain ? 0x08 : Random(128) & 0x79) | (sixteen ? 0x04 : 0));
    both_.Control(i, mode);
  }

  // A voice going round a loop of a few samples: forward, back or both
  // ways, its step near the loop's length (one unit under, equal, one
  // over, twice, or anything up to two and a half times), its position
  // inside the loop, before it or past it.
  void ShortLoop(int i) {
    const uint32_t start = kPlaces8[Random(6)] << 9 | Random(16) << 5;
    const uint32_t length = (1 + Random(8)) << 9 | Random(16) << 5;
    const int64_t edges[] = {length - 1, length, length + 1, 2 * length};
    const int64_t step = Random(2) ? edges[Random(4)] : int64_t(length) * (1 + Random(10)) / 4 + int64_t(Random(5)) - 2;
    both_.Control(i, 0x03);
    both_.VolumeControl(i, 0x03);
    both_.Address(i, 0x02, start);
    both_.Address(i, 0x04, start + length);
    both_.Address(i, 0x0A, start - 2 * length + Random(5 * length));
    both_.Frequency(i, static_cast<uint16_t>(std::clamp<int64_t>(2 * step + Random(2), 0, 0xFFFF)));
    both_.Volume(i, static_cast<uint16_t>(0xA00 + Random(0x400)));
    both_.Control(i, static_cast<uint8_t>(0x08 | Random(2) * 0x10 | Random(2) * 0x40));
  }

  // A change to a voice between two runs, as a player makes them.
  void RandomWrite() {
    int i = static_cast<int>(Random(static_cast<uint32_t>(both_.ref.active)));
    switch (Random(6)) {
      case 0: both_.Volume(i, static_cast<uint16_t>(Random(4096))); break;
      case 1: both_.Frequency(i, static_cast<uint16_t>(Random(5000))); break;
      case 2: both_.Byte(i, 0x0C, static_cast<uint8_t>(Random(16))); break;
      case 3: both_.VolumeControl(i, static_cast<uint8_t>(Random(128) & 0x7C)); break;
      case 4:
        both_.Control(i, static_cast<uint8_t>((both_.ref.voices[i].control & 0x04) | (Random(128) & 0x7B)));
        break;
      default: RandomVoice(i); break;
    }
  }

  void ExpectSameVoices() {
    for (int i = 0; i < 32; ++i) {
      const RefVoice& v = both_.ref.voices[i];
      Select(static_cast<uint8_t>(i));
      ASSERT_EQ(Position(), v.position) << "voice " << i;
      ASSERT_EQ(Read16(0x89) >> 4, v.volume) << "voice " << i;
      ASSERT_EQ(Read8(0x80), v.control) << "voice " << i;
      ASSERT_EQ(Read8(0x8D), v.volumeControl) << "voice " << i;
    }
  }

  // A fresh card and reference with the random voices of `seed`.
  void NewSet(uint32_t seed) {
    random_.seed(seed);
    fresh_.emplace(WithRecorder(&recorder_));
    recorder_ = Ear{};
    both_ = Both{};
    both_.recorder = &recorder_;
    FillMemory();
    int voices = seed % 3 == 0 ? 14 : static_cast<int>(14 + Random(19));
    Reg8(0x0E, static_cast<uint8_t>(0xC0 | (voices - 1)));
    both_.ref.active = voices;
    for (int i = 0; i < 32; ++i) RandomVoice(i);
    machine::TakeCardMixPeak();  // the meter starts here, before the first frame
  }

  // The same samples, voices and meter reading on both.
  void ExpectSameOutput() {
    ASSERT_EQ(recorder_.samples.size(), both_.expected.size());
    for (size_t k = 0; k < both_.expected.size(); ++k)
      ASSERT_EQ(recorder_.samples[k], both_.expected[k]) << "frame " << k / 2 << (k % 2 ? " right" : " left");
    ExpectSameVoices();
    EXPECT_EQ(machine::TakeCardMixPeak(), double(both_.ref.peak) / (1 << 24));
  }

  void MixRandomSets(int level);

  std::mt19937 random_;
  Ear recorder_;
  testing_support::TestMachine machine_;
  std::optional<testing_support::TestMachine> fresh_;
  Both both_;
};

// Every level of vector instructions the processor has gives the same.
TEST_F(Gf1Reference, RandomVoiceSetsMixAsTheReferenceDoes) {
  using machine::gf1::Vectors;
  for (Vectors level : {Vectors::Plain, Vectors::Shuffle, Vectors::Wide, Vectors::Widest}) {
    if (level > machine::gf1::BestVectors()) break;
    machine::gf1::UseVectors(level);
    MixRandomSets(static_cast<int>(level));
  }
  machine::gf1::UseVectors(machine::gf1::BestVectors());
}

void Gf1Reference::MixRandomSets(int level) {
  for (uint32_t seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE(testing::Message() << "vector level " << level << ", seed " << seed);
    NewSet(seed);
    for (int run = 0; run < 40; ++run) {
      RunFrames(Random(4) == 0 ? Random(8) : Random(1500));
      both_.CatchUp();
      if (Random(2) == 0) RandomWrite();
    }
    both_.CatchUp();
    ExpectSameOutput();
  }
}

// Runs no one hears, some long enough for a short loop to go round
// thousands of times, between heard ones: the voices must be where the
// reference's frame-by-frame moves leave them.
TEST_F(Gf1Reference, VoicesNoOneHearsMoveOnAsTheReferenceDoes) {
  for (uint32_t seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    NewSet(seed);
    for (int k = 0; k < 8; ++k) ShortLoop(static_cast<int>(Random(14)));
    int64_t followed = Card().framesProduced();
    for (int run = 0; run < 60; ++run) {
      const bool heard = Random(3) == 0;
      recorder_.listening = heard;
      RunFrames(heard ? Random(1500) : Random(4) == 0 ? Random(40000) : Random(1500));
      both_.Follow(Card().framesProduced() - followed, heard);
      followed = Card().framesProduced();
      if (Random(2) == 0) RandomWrite();
    }
    ExpectSameOutput();
  }
}

}  // namespace
