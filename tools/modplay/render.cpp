// Rendering in virtual time: the card's output into a WAV or FLAC file or a
// WAV stream on standard output, until the song has wrapped as often as
// --loop asks or --seconds have been rendered.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/host.h"
#include "platform/out/output_file.h"
#include "sound/sound.h"
#include "tools/modplay/modplay.h"
#include "tools/modplay/render_output.h"
#include "tools/modplay/screen_state.h"
#include "tools/modplay/session.h"

namespace modplay {

namespace {

constexpr auto kProgressInterval = std::chrono::milliseconds(250);

struct RenderReport {
  double audio = 0;
  bool interrupted = false;
};

// Asked once: the render calls this every 10 ms of music.
bool ShowsProgress() {
  static const bool terminal = isatty(STDERR_FILENO);
  return options.outPath != "-" && terminal;
}

void Progress(machine::Time done, bool last) {
  static auto next = std::chrono::steady_clock::now();
  if (!ShowsProgress() || (!last && std::chrono::steady_clock::now() < next)) return;
  next = std::chrono::steady_clock::now() + kProgressInterval;
  if (last) {
    std::fputs("\r\x1b[K", stderr);
    return;
  }
  const double seconds = double(done) / double(machine::kPicosecondsPerSecond);
  std::fprintf(stderr, "\rmodplay: rendering %s: %s, order %u/%u\x1b[K", options.outPath.c_str(),
               ClockText(seconds).c_str(), unsigned(sound::GetOrderWord()), unsigned(sound::GetOrderCount()));
}

// The output file fed from one pass over the song, until it has wrapped as
// often as --loop asks or --seconds have gone by; a write that fails or
// Ctrl+C ends it early.
class FileRender : public PassRender {
 public:
  FileRender() : sink_(options.outPath, options.rate, {options.file}) {
    const int passes = options.loops == kLoopForever ? 1 : options.loops + 1;
    limit_ = Picoseconds(options.seconds > 0 ? options.seconds : kMaxRenderSeconds * passes);
  }
  machine::AudioSink& sink() override { return sink_; }
  void Begin() override { sink_.Begin(); }
  bool Going(machine::Time done) override {
    if (ended_) return false;
    if (done < limit_ && !SongEnded() && sink_.ok() && !machine::QuitRequested()) {
      Progress(done, false);
      return true;
    }
    Progress(done, true);
    ended_ = true;
    report_.interrupted = machine::QuitRequested();
    report_.audio = double(done) / double(machine::kPicosecondsPerSecond);
    return false;
  }
  machine::Time Left(machine::Time done) const override { return limit_ - done; }
  bool Broken() const override { return !sink_.ok(); }
  RenderSink& output() { return sink_; }
  const RenderReport& report() const { return report_; }

 private:
  RenderSink sink_;
  machine::Time limit_ = 0;
  bool ended_ = false;
  RenderReport report_;
};

}  // namespace

// The output takes its name only when the whole render went well: a module
// that does not load, a failed write or Ctrl+C leaves nothing.
int RenderMode() {
  const std::string wrongName = CheckOutputName(options.outPath);
  if (!wrongName.empty()) {
    std::fprintf(stderr, "modplay: %s (modplay --help lists the options)\n", wrongName.c_str());
    return 2;
  }
  // A reader that goes away is a failed write with its reason, not a kill.
  if (options.outPath == "-") signal(SIGPIPE, SIG_IGN);
  // The render is made on the volume passes: the one at the chosen volume
  // is kept.
  const auto wallStart = std::chrono::steady_clock::now();
  Loudness loudness;
  std::unique_ptr<PassRender> kept;
  const RenderMaker make = [] { return std::make_unique<FileRender>(); };
  // A pass whose render is not kept must leave nothing: a stream, a FIFO or
  // a device is written as it goes and takes one render only, after the
  // search.
  if (options.volume != 0 || (options.outPath != "-" && out::OutputFile::Replaceable(options.outPath))) {
    if (!ChooseVolume(loudness, make, &kept)) return 1;
  } else {
    if (!ChooseVolume(loudness)) return 1;
    if (!machine::QuitRequested() && (kept = RenderAt(loudness.volume, make)) == nullptr) return 1;
  }
  auto* render = static_cast<FileRender*>(kept.get());
  if (machine::QuitRequested() || render == nullptr || render->report().interrupted) {
    std::fprintf(stderr, "modplay: interrupted; %s not written\n", options.outPath.c_str());
    return 1;
  }
  if (!render->output().Commit()) {
    std::fprintf(stderr, "modplay: %s\n", render->output().error().c_str());
    return 1;
  }
  const double audio = render->report().audio;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  std::fprintf(stderr, "modplay: %s: %.3f s of audio in %.3f s (%.0f times real time)\n",
               options.outPath == "-" ? "standard output" : options.outPath.c_str(), audio, wall,
               wall > 0 ? audio / wall : 0.0);
  return 0;
}

}  // namespace modplay
