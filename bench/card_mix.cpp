// Mixing cost of the card's synthesiser per voice and output frame: 14 and
// 32 active voices, running (8- and 16-bit, looped; 8-bit also at the
// rates of module notes), running on short loops
// (a loop end every few dozen frames), ramping, stopped (a constant) and
// silent; and the whole card driven through the machine clock in virtual
// time. items/s counts voice frames (voices × frames).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "platform/gf1.h"
#include "platform/gf1_synth.h"
#include "platform/machine.h"
#include "platform/host.h"

namespace {

using machine::gf1::Synth;
using machine::gf1::Voice;

enum class Kind { Running8, Notes8, Running16, ShortLoops, Ramping, Stopped, Silent };

constexpr size_t kFrames = 4096;

std::unique_ptr<Synth> MakeSynth(int voices, Kind kind) {
  auto synth = std::make_unique<Synth>();
  synth->PowerOn();
  uint32_t seed = 12345;
  for (uint32_t a = 0; a < machine::gf1::kMemoryBytes; ++a) {
    seed = seed * 1103515245 + 12345;
    synth->Poke(a, static_cast<uint8_t>(seed >> 16));
  }
  synth->SetActiveVoices(voices);
  for (int i = 0; i < voices; ++i) {
    Voice& v = synth->voice(i);
    bool sixteen = kind == Kind::Running16;
    uint32_t base = sixteen ? uint32_t(i & 3) << 18 : uint32_t(i) * 0x8000;
    v.start = base << 9;
    v.end = (base + (kind == Kind::ShortLoops ? 40 + 5 * i : 0x6000 + 17 * i)) << 9;
    v.position = kind == Kind::ShortLoops ? v.start : v.start + (uint32_t(i) << 12);
    v.frequency = static_cast<uint16_t>(kind == Kind::Notes8 ? 120 + 37 * i : 700 + 97 * i);
    v.control = static_cast<uint8_t>(machine::gf1::kVoiceLoop | (sixteen ? machine::gf1::kVoice16Bit : 0));
    if (kind == Kind::Stopped) v.control |= machine::gf1::kVoiceStopped;
    v.volume = kind == Kind::Silent ? 0 : static_cast<uint16_t>(0xF00 - 16 * i);
    v.pan = static_cast<uint8_t>(i & 15);
    if (kind == Kind::Ramping) {
      // A looping ramp between two levels, one step every frame.
      v.rampRate = 0x01;
      v.rampStart = 0x80;
      v.rampEnd = 0xF0;
      v.volume = 0xC00;
      v.volumeControl = machine::gf1::kRampLoop | machine::gf1::kRampBidirectional;
    }
    synth->Changed(i);
  }
  return synth;
}

void Mix(benchmark::State& state, Kind kind, int voices) {
  auto synth = MakeSynth(voices, kind);
  std::vector<int16_t> out(2 * kFrames);
  for (auto _ : state) {
    synth->Render(out.data(), kFrames, true);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kFrames) * voices);
}

void BM_MixRunning8(benchmark::State& state) { Mix(state, Kind::Running8, int(state.range(0))); }
// At the rates notes of modules play at, mostly below a sample a frame.
void BM_MixNotes8(benchmark::State& state) { Mix(state, Kind::Notes8, int(state.range(0))); }
void BM_MixRunning16(benchmark::State& state) { Mix(state, Kind::Running16, int(state.range(0))); }
void BM_MixShortLoops(benchmark::State& state) { Mix(state, Kind::ShortLoops, int(state.range(0))); }
void BM_MixRamping(benchmark::State& state) { Mix(state, Kind::Ramping, int(state.range(0))); }
void BM_MixStopped(benchmark::State& state) { Mix(state, Kind::Stopped, int(state.range(0))); }
void BM_MixSilent(benchmark::State& state) { Mix(state, Kind::Silent, int(state.range(0))); }
// The 8-bit paths at each level of vector instructions the processor has
// (0 SSE2, 1 SSSE3's shuffle, 2 AVX2, 3 AVX-512), 14 voices.
void BM_MixRunning8Vectors(benchmark::State& state) {
  auto level = static_cast<machine::gf1::Vectors>(state.range(0));
  if (level > machine::gf1::BestVectors()) {
    state.SkipWithError("not on this processor");
    return;
  }
  machine::gf1::UseVectors(level);
  Mix(state, Kind::Running8, int(state.range(1)));
  machine::gf1::UseVectors(machine::gf1::BestVectors());
}
void BM_MixRunning8VectorsArgs(benchmark::internal::Benchmark* b) {
  for (int level = 0; level < 4; ++level) b->Args({level, 14});
}
BENCHMARK(BM_MixRunning8Vectors)->Apply(BM_MixRunning8VectorsArgs);
BENCHMARK(BM_MixRunning8)->Arg(14)->Arg(32);
BENCHMARK(BM_MixNotes8)->Arg(14)->Arg(32);
BENCHMARK(BM_MixRunning16)->Arg(14)->Arg(32);
BENCHMARK(BM_MixShortLoops)->Arg(14)->Arg(32);
BENCHMARK(BM_MixRamping)->Arg(14)->Arg(32);
BENCHMARK(BM_MixStopped)->Arg(14)->Arg(32);
BENCHMARK(BM_MixSilent)->Arg(14)->Arg(32);

// Takes the card's output, so that the card mixes (it does not for no one).
class Listener : public machine::AudioSink {
 public:
  void OnAudio(const int16_t*, size_t, double) override {}
};

// One second of machine time with every voice running, through the clock
// and the card's catch-up (1 kHz PIT events in between).
void BM_CardSecond(benchmark::State& state) {
  int voices = static_cast<int>(state.range(0));
  Listener listener;
  machine::MachineConfig config = machine::VirtualMachineConfig();
  config.audioSink = &listener;
  machine::Boot(config);
  auto write8 = [](uint8_t reg, uint8_t value) {
    machine::Out8(0x323, reg);
    machine::Out8(0x325, value);
  };
  auto write16 = [](uint8_t reg, uint16_t value) {
    machine::Out8(0x323, reg);
    machine::Out16(0x324, value);
  };
  write8(0x0E, static_cast<uint8_t>(0xC0 | (voices - 1)));
  for (int i = 0; i < voices; ++i) {
    machine::Out8(0x322, static_cast<uint8_t>(i));
    write16(0x02, 0);
    write16(0x04, 0x100);  // end at 20000h
    write16(0x01, static_cast<uint16_t>(700 + 97 * i));
    write16(0x09, 0xE000);
    write8(0x00, 0x08);
  }
  machine::Out8(0x43, 0x36);  // the player's 1000 Hz PIT
  machine::Out8(0x40, 0xA9);
  machine::Out8(0x40, 0x04);
  int64_t before = machine::TheGf1()->framesProduced();
  for (auto _ : state) machine::AdvanceBy(machine::kPicosecondsPerSecond);
  int64_t frames = machine::TheGf1()->framesProduced() - before;
  state.SetItemsProcessed(frames * voices);
  state.counters["framesPerSecond"] = double(frames) / double(state.iterations());
  machine::PowerOff();
}
BENCHMARK(BM_CardSecond)->Arg(14)->Arg(32)->Unit(benchmark::kMillisecond);

}  // namespace
