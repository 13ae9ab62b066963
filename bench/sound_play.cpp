// The player on the stand-in machine in virtual time: renders of the corpus
// and of the show's song as modplay --render makes them (x_realtime = audio
// seconds over wall seconds), and the cost of one player interrupt: a plain
// one, one with an in-between tick, one with a row, and the voice update.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/host.h"
#include "support/test_machine.h"
#include "sound/play/player.h"
#include "sound/sound.h"

namespace {

constexpr machine::Time kStep = machine::kPicosecondsPerSecond / 100;  // modplay's render step
constexpr double kLimitSeconds = 20 * 60;

const std::vector<std::string> kCorpus = testing_support::CorpusModules();

std::string CorpusFile(const std::string& name) { return testing_support::CorpusPath(name); }
std::string ShowSong() { return std::string(ZUNDA_SOURCE_DIR) + "/data/song.s3m"; }

// Takes the card's output as a WAV writer would, without the file.
class Discard : public machine::AudioSink {
 public:
  void OnAudio(const int16_t* stereo, size_t frames, double rate) override {
    (void)stereo;
    if (rate > 0) seconds += double(frames) / rate;
  }
  double seconds = 0;
};

machine::MachineConfig Virtual(machine::AudioSink* sink) {
  machine::MachineConfig config = machine::VirtualMachineConfig();
  config.audioSink = sink;
  return config;
}

struct Render {
  double audio = 0;
  double wall = 0;
  bool loaded = false;
};

// One render to the song's first wrap, as modplay --render does it.
Render RenderSong(const std::string& path) {
  Discard sink;
  machine::Boot(Virtual(&sink));
  Render render;
  render.loaded = sound::LoadModule(path.c_str(), 0, 0) == sound::kLoaded;
  if (render.loaded) {
    const auto start = std::chrono::steady_clock::now();
    sound::StartMusic(0xFF, 64, 0);
    machine::Time done = 0;
    const machine::Time limit = machine::Time(kLimitSeconds) * machine::kPicosecondsPerSecond;
    while (done < limit && sound::GetSongLoops() == 0) {
      machine::AdvanceBy(kStep);
      done += kStep;
    }
    sound::StopMusic();
    render.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sound::ReleaseMusic();
  }
  machine::PowerOff();
  render.audio = sink.seconds;
  return render;
}

void Report(benchmark::State& state, const Render& total) {
  state.counters["x_realtime"] = total.wall > 0 ? total.audio / total.wall : 0;
  state.counters["audio_s"] = total.audio / double(state.iterations());
}

void BM_RenderFile(benchmark::State& state) {
  const std::string& name = kCorpus[size_t(state.range(0))];
  state.SetLabel(name.c_str());
  Render total;
  for (auto _ : state) {
    const Render r = RenderSong(CorpusFile(name));
    if (!r.loaded) {
      state.SkipWithError("the module does not load");
      return;
    }
    total.audio += r.audio;
    total.wall += r.wall;
  }
  Report(state, total);
}
BENCHMARK(BM_RenderFile)->DenseRange(0, std::size(kCorpus) - 1)->Unit(benchmark::kMillisecond);

// The corpus as a whole: its audio seconds over its wall seconds.
void BM_RenderCorpus(benchmark::State& state) {
  Render total;
  for (auto _ : state) {
    for (const std::string& name : kCorpus) {
      const Render r = RenderSong(CorpusFile(name));
      total.audio += r.audio;
      total.wall += r.wall;
    }
  }
  Report(state, total);
}
BENCHMARK(BM_RenderCorpus)->Unit(benchmark::kMillisecond)->Iterations(2);

// The show's 12-channel song, to its first wrap.
void BM_RenderShowSong(benchmark::State& state) {
  Render total;
  for (auto _ : state) {
    const Render r = RenderSong(ShowSong());
    if (!r.loaded) {
      state.SkipWithError("data/song.s3m does not load");
      return;
    }
    total.audio += r.audio;
    total.wall += r.wall;
  }
  Report(state, total);
}
BENCHMARK(BM_RenderShowSong)->Unit(benchmark::kMillisecond);

enum Kind { kPlain, kInBetweenTick, kRowTick, kVoiceUpdate };

// One interrupt's body, with the show's song playing five seconds in.
void BM_Interrupt(benchmark::State& state) {
  const Kind kind = Kind(state.range(0));
  static const char* const kLabels[] = {"plain", "in-between tick", "row tick", "voice update"};
  state.SetLabel(kLabels[kind]);
  machine::Boot(Virtual(nullptr));
  if (sound::LoadModule(ShowSong().c_str(), 0, 0) != sound::kLoaded) {
    state.SkipWithError("data/song.s3m does not load");
    machine::PowerOff();
    return;
  }
  sound::StartMusic(0xFF, 7, 0);
  machine::AdvanceBy(5 * machine::kPicosecondsPerSecond);
  sound::StopMusic();  // the body is called directly below
  sound::Player& p = sound::player;
  if (kind == kInBetweenTick) sound::sequencer.speed = 0;
  if (kind == kRowTick) sound::sequencer.speed = 1;
  for (auto _ : state) {
    const bool tick = kind == kInBetweenTick || kind == kRowTick;
    p.tickStep = tick ? 0x80000000u : 0;
    p.tickAccumulator = tick ? 0x80000000u : 0;
    p.interruptsSinceTick = kind == kVoiceUpdate ? 4 : 10;
    sound::PlayerInterruptBody();
  }
  sound::ReleaseMusic();
  machine::PowerOff();
}
BENCHMARK(BM_Interrupt)->DenseRange(kPlain, kVoiceUpdate);

}  // namespace
