// Rendering in virtual time: the card's output into a WAV or FLAC file or a
// WAV stream on standard output, until the song has wrapped as often as
// --loop asks or --seconds have been rendered.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "platform/host.h"
#include "sound/sound.h"
#include "tools/modplay/modplay.h"
#include "tools/modplay/render_output.h"
#include "tools/modplay/screen_state.h"
#include "tools/modplay/session.h"

namespace modplay {

namespace {

constexpr machine::Time kRenderStep = 10 * kMillisecond;
constexpr auto kProgressInterval = std::chrono::milliseconds(250);

RenderSink* renderSink = nullptr;

struct RenderReport {
  double audio = 0, wall = 0;
  bool interrupted = false;
};
RenderReport renderReport;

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

// A write that fails or Ctrl+C ends the render early; RenderMode reports.
int RenderProgram() {
  if (!LoadSong()) return 1;
  renderSink->Begin();
  const auto wallStart = std::chrono::steady_clock::now();
  const int passes = options.loops == kLoopForever ? 1 : options.loops + 1;
  const double seconds = options.seconds > 0 ? options.seconds : kMaxRenderSeconds * passes;
  const machine::Time limit = Picoseconds(seconds);
  StartSong();
  machine::Time done = 0;
  while (done < limit && !SongEnded() && renderSink->ok() && !machine::QuitRequested()) {
    const machine::Time step = std::min(kRenderStep, limit - done);
    machine::AdvanceBy(step);
    done += step;
    Progress(done, false);
  }
  Progress(done, true);
  sound::StopMusic();
  renderReport.interrupted = machine::QuitRequested();
  renderReport.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  renderReport.audio = double(done) / double(machine::kPicosecondsPerSecond);
  return renderReport.interrupted ? 1 : 0;
}

}  // namespace

// The output takes its name only when the whole render went well: a module
// that does not load, a failed write or Ctrl+C leaves nothing.
int RenderMode() {
  const std::string wrongName = CheckOutputName(options.outPath);
  if (!wrongName.empty()) {
    std::fprintf(stderr, "modplay: %s (modplay --help lists the options)\n", wrongName.c_str());
    return 2;
  }
  Loudness loudness;
  if (!ChooseVolume(loudness)) return 1;
  masterVolume = loudness.volume;
  // A reader that goes away is a failed write with its reason, not a kill.
  if (options.outPath == "-") signal(SIGPIPE, SIG_IGN);
  RenderSink sink(options.outPath, options.rate, {options.file});
  renderSink = &sink;
  machine::MachineConfig config = ConfigFor(machine::TimeMode::Virtual);
  config.audioSink = &sink;
  const int code = machine::Run(config, RenderProgram);
  renderSink = nullptr;
  if (renderReport.interrupted) std::fprintf(stderr, "modplay: interrupted; %s not written\n", options.outPath.c_str());
  if (code != 0) return code;
  if (!sink.Commit()) {
    std::fprintf(stderr, "modplay: %s\n", sink.error().c_str());
    return 1;
  }
  const RenderReport& r = renderReport;
  std::fprintf(stderr, "modplay: %s: %.3f s of audio in %.3f s (%.0f times real time)\n",
               options.outPath == "-" ? "standard output" : options.outPath.c_str(), r.audio, r.wall,
               r.wall > 0 ? r.audio / r.wall : 0.0);
  return 0;
}

}  // namespace modplay
