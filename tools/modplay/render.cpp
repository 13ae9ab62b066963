// Rendering in virtual time: the card's output into a file.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "platform/host.h"
#include "platform/out/wav_writer.h"
#include "sound/sound.h"
#include "tools/modplay/modplay.h"
#include "tools/modplay/session.h"

namespace modplay {

namespace {

constexpr machine::Time kRenderStep = 10 * kMillisecond;
constexpr double kRenderLimitSeconds = 20 * 60;

// The card's output into the WAV file, counting the seconds written.
class RenderSink : public machine::AudioSink {
 public:
  bool Open(const std::string& path) { return wav_.Open(path); }
  void OnAudio(const int16_t* stereo, size_t frames, double rate) override {
    wav_.OnAudio(stereo, frames, rate);
    if (rate > 0) seconds_ += double(frames) / rate;
  }
  void Finish() override { wav_.Finish(); }
  double seconds() const { return seconds_; }

 private:
  out::WavWriter wav_;
  double seconds_ = 0;
};

int RenderProgram() {
  if (!LoadSong()) return 1;
  const auto wallStart = std::chrono::steady_clock::now();
  const double seconds = options.seconds > 0 ? std::min(options.seconds, kRenderLimitSeconds)
                                             : kRenderLimitSeconds;
  const machine::Time limit = Picoseconds(seconds);
  StartSong();
  machine::Time done = 0;
  while (done < limit && sound::GetSongLoops() == 0) {
    const machine::Time step = std::min(kRenderStep, limit - done);
    machine::AdvanceBy(step);
    done += step;
  }
  sound::StopMusic();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  const double audio = double(done) / double(machine::kPicosecondsPerSecond);
  std::fprintf(stderr, "modplay: %s: %.3f s of audio in %.3f s (%.0f times real time)\n",
               options.outPath.c_str(), audio, wall, wall > 0 ? audio / wall : 0.0);
  return 0;
}

}  // namespace

int RenderMode() {
  RenderSink sink;
  if (!sink.Open(options.outPath)) {
    std::fprintf(stderr, "modplay: cannot write %s\n", options.outPath.c_str());
    return 1;
  }
  machine::MachineConfig config = ConfigFor(machine::TimeMode::Virtual);
  config.audioSink = &sink;
  return machine::Run(config, RenderProgram);
}

}  // namespace modplay
