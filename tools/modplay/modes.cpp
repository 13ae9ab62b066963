// modplay's four modes, each a program run on the stand-in machine: playing
// in real time through the audio device with a one-line status, rendering in
// virtual time into a WAV file, the row timeline in virtual time, and the
// song's details. Every mode loads the module itself, with the card settings
// of the command line or ULTRASND handed to the sound unit first.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "platform/host.h"
#include "platform/machine.h"
#include "platform/out/wav_writer.h"
#include "sound/sound.h"
#include "tools/modplay/modplay.h"

namespace modplay {

namespace {

constexpr machine::Time kMillisecond = machine::kPicosecondsPerSecond / 1000;
// Virtual time moves on in steps this large; the song's end is checked between them.
constexpr machine::Time kRenderStep = 10 * kMillisecond;
constexpr machine::Time kTimelineStep = 100 * kMillisecond;
// A song that never wraps still ends: renders after kMaxRenderSeconds,
// timelines after 4 hours of music.
constexpr double kTimelineLimitSeconds = 4 * 3600;
constexpr uint8_t kCtrlBreakVector = 0x23;
constexpr uint8_t kAutomaticVolume = 0xFF;

machine::MachineConfig ConfigFor(machine::TimeMode time) {
  machine::MachineConfig config;
  config.time = time;
  config.video = machine::VideoOutput::None;
  config.audio = time == machine::TimeMode::Real ? machine::AudioOutput::Device
                                                 : machine::AudioOutput::None;
  config.consoleToStdout = false;
  config.cardBase = options.base;
  return config;
}

// Card settings and options to the sound unit, then the load. False, with a
// message, when the module does not load.
bool LoadSong() {
  sound::SetGusBase(options.base);
  sound::SetGusIrq(options.irq);
  sound::SetGusDma(options.dma);
  sound::SetPanCommands(options.panCommands ? 1 : 0);
  sound::SetStopOnSpeedZero(options.stopOnSpeedZero ? 1 : 0);
  const uint8_t error = sound::LoadModule(options.file.c_str(), 0, options.dma != 0 ? 1 : 0);
  if (error == sound::kLoaded) return true;
  std::fprintf(stderr, "modplay: %s: %s (error %u)\n", options.file.c_str(), LoadErrorText(error),
               unsigned(error));
  return false;
}

void StartSong() { sound::StartMusic(kAutomaticVolume, options.separation, options.irq != 0 ? 1 : 0); }

uint16_t InterruptRate() { return options.irq != 0 ? 1250 : 1000; }

machine::Time Picoseconds(double seconds) {
  return machine::Time(seconds * double(machine::kPicosecondsPerSecond));
}

// ---- Playing in real time.

void FinishPlaying() {
  sound::StopMusic();
  sound::ReleaseMusic();
  std::fputs("\n", stdout);
  std::fflush(stdout);
}

// Ctrl+C: as under DOS, a Ctrl-Break handler that returns ends the program,
// so it finishes here.
void OnCtrlBreak() {
  FinishPlaying();
  dos::Terminate(0);
}

// A meter character for a level 0–64: blank, then eight block heights.
const char* MeterGlyph(uint8_t level) {
  static const char* const kGlyphs[] = {" ", "\u2581", "\u2582", "\u2583", "\u2584",
                                        "\u2585", "\u2586", "\u2587", "\u2588"};
  return kGlyphs[(std::min<unsigned>(level, 64) * 8 + 63) / 64];
}

// Reads the values with the player's interrupt held off, so that one line
// shows one moment.
std::string StatusLine() {
  machine::DisableInterrupts();
  const unsigned order = sound::GetOrderWord(), pattern = sound::GetPattern();
  const unsigned row = sound::GetRow(), speed = sound::GetSpeed(), tempo = sound::GetTempo();
  const uint32_t ticks = sound::GetTicks();
  const unsigned channels = std::min<unsigned>(sound::GetChannelsUsed(), 32);
  uint8_t levels[32] = {};
  for (unsigned c = 0; c < channels; ++c) levels[c] = sound::GetChannelLevel(uint8_t(c));
  machine::EnableInterrupts();

  const unsigned tenths = unsigned(uint64_t(ticks) * 10 / InterruptRate());
  char head[128];
  std::snprintf(head, sizeof head, "\rorder %3u/%-3u pattern %3u row %3u speed %2u tempo %3u %02u:%02u.%u |",
                order, unsigned(sound::GetOrderCount()), pattern, row, speed, tempo,
                tenths / 600, tenths / 10 % 60, tenths % 10);
  std::string line = head;
  for (unsigned c = 0; c < channels; ++c) line += MeterGlyph(levels[c]);
  return line + "|\x1b[K";
}

int PlayProgram() {
  if (!LoadSong()) return 1;
  std::printf("%s (%u channels)  Ctrl+C stops\n", sound::GetSongName(),
              unsigned(sound::GetChannelsUsed()));
  machine::SetVector(kCtrlBreakVector, OnCtrlBreak);
  StartSong();
  auto nextStatus = std::chrono::steady_clock::now();
  while (sound::GetSongLoops() == 0) {
    machine::Idle();
    if (std::chrono::steady_clock::now() < nextStatus) continue;
    nextStatus += std::chrono::milliseconds(100);
    std::fputs(StatusLine().c_str(), stdout);
    std::fflush(stdout);
  }
  FinishPlaying();
  return 0;
}

// ---- Rendering in virtual time.

// The card's output into the WAV file, counting the seconds written.
class RenderSink : public machine::AudioSink {
 public:
  bool Open(const std::string& path, const std::string& input) { return wav_.Open(path, {input}); }
  void OnAudio(const int16_t* stereo, size_t frames, double rate) override {
    wav_.OnAudio(stereo, frames, rate);
    if (rate > 0) seconds_ += double(frames) / rate;
  }
  void Finish() override { wav_.Finish(); }
  bool ok() const { return wav_.ok(); }
  bool Commit() { return wav_.Commit(); }
  std::string error() const { return wav_.error(); }
  double seconds() const { return seconds_; }

 private:
  out::WavWriter wav_;
  double seconds_ = 0;
};

RenderSink* renderSink = nullptr;

struct RenderReport {
  double audio = 0, wall = 0;
  bool interrupted = false;
};
RenderReport renderReport;

// A write that fails or Ctrl+C ends the render early; RenderMode reports.
int RenderProgram() {
  if (!LoadSong()) return 1;
  const auto wallStart = std::chrono::steady_clock::now();
  const double seconds = options.seconds > 0 ? options.seconds : kMaxRenderSeconds;
  const machine::Time limit = Picoseconds(seconds);
  StartSong();
  machine::Time done = 0;
  while (done < limit && sound::GetSongLoops() == 0 && renderSink->ok() && !machine::QuitRequested()) {
    const machine::Time step = std::min(kRenderStep, limit - done);
    machine::AdvanceBy(step);
    done += step;
  }
  sound::StopMusic();
  renderReport.interrupted = machine::QuitRequested();
  renderReport.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  renderReport.audio = double(done) / double(machine::kPicosecondsPerSecond);
  return renderReport.interrupted ? 1 : 0;
}

// ---- The row timeline.

struct Timeline {
  uint32_t rows = 0;
  bool done = false;
  uint32_t endTicks = 0;  // player interrupts when the timeline ended
};
Timeline timeline;

void TraceRow(uint16_t order, uint8_t pattern, uint16_t row) {
  if (timeline.done) return;
  if (sound::GetSongLoops() != 0 || timeline.rows >= options.maxRows) {
    timeline.done = true;
    timeline.endTicks = sound::GetTicks();
    return;
  }
  std::printf("%u %u %u\n", unsigned(order), unsigned(pattern), unsigned(row));
  ++timeline.rows;
}

int TimelineProgram() {
  if (!LoadSong()) return 1;
  sound::SetRowTrace(TraceRow);
  StartSong();
  const machine::Time limit = Picoseconds(kTimelineLimitSeconds);
  machine::Time done = 0;
  // Rows stopped by set speed 0 show as a song loop count of FFh.
  while (!timeline.done && sound::GetSongLoops() == 0 && done < limit) {
    machine::AdvanceBy(kTimelineStep);
    done += kTimelineStep;
  }
  if (!timeline.done) timeline.endTicks = sound::GetTicks();
  const double seconds = double(timeline.endTicks) / InterruptRate();
  sound::StopMusic();
  sound::SetRowTrace(nullptr);
  std::printf("# rows %u seconds %.3f\n", unsigned(timeline.rows), seconds);
  if (!timeline.done && sound::GetSongLoops() == 0) {
    std::fprintf(stderr, "modplay: the song did not end within %.0f hours\n",
                 kTimelineLimitSeconds / 3600);
  }
  return 0;
}

// ---- Song details.

const char* FormatName(uint8_t kind) {
  switch (kind) {
    case 1:
      return "MOD";
    case 2:
      return "S3M";
    case 3:
      return "XM";
    default:
      return "unknown";
  }
}

const char* LoopKindName(uint8_t kind) {
  return kind == 1 ? "forward" : kind == 2 ? "bidirectional" : "none";
}

void PrintSample(uint16_t i, uint16_t s) {
  const unsigned bits = sound::GetSampleBits(i, s) == 0 ? 8 : 16;
  std::printf("      sample %u \"%s\": length %u, loop %s from %u, plays %u bytes, %u-bit%s, "
              "C-4 %u Hz, volume %u, pan %u%s\n",
              unsigned(s), sound::GetSampleName(i, s), unsigned(sound::GetSampleLength(i, s)),
              LoopKindName(sound::GetSampleLoopKind(i, s)), unsigned(sound::GetSampleLoopStart(i, s)),
              unsigned(sound::GetSamplePlayEnd(i, s)), bits,
              sound::GetSampleBits(i, s) == 2 ? " (stored 8-bit)" : "",
              unsigned(sound::GetSampleC4Speed(i, s)), unsigned(sound::GetSampleVolume(i, s)),
              unsigned(sound::GetSamplePan(i, s)), sound::GetSampleMuted(i, s) ? ", muted" : "");
}

void PrintSongHeader() {
  std::printf("name: %s\n", sound::GetSongName());
  std::printf("format: %s\n", FormatName(sound::GetFormatKind()));
  std::printf("orders: %u (restart at %u), patterns used: %u\n", unsigned(sound::GetOrderCount()),
              unsigned(sound::GetRestartOrder()), unsigned(sound::GetPatternsUsed()));
  std::printf("channels: %u declared, %u used\n", unsigned(sound::GetChannelCount()),
              unsigned(sound::GetChannelsUsed()));
  std::printf("speed: %u, tempo: %u\n", unsigned(sound::GetSpeed()), unsigned(sound::GetTempo()));
  std::printf("card: port %Xh, interrupt %u (%s), DMA %u\n", unsigned(options.base),
              unsigned(options.irq), options.irq != 0 ? "the card's timer" : "the PC timer",
              unsigned(options.dma));
  std::printf("bytes: module %u, patterns %u, instruments %u, card memory %u\n",
              unsigned(sound::GetModuleSize()), unsigned(sound::GetPatternBytes()),
              unsigned(sound::GetInstrumentBytes()), unsigned(sound::GetCardMemoryUsed()));
}

int InfoProgram() {
  if (!LoadSong()) return 1;
  // The start sets speed and tempo from the song; nothing plays meanwhile.
  StartSong();
  sound::StopMusic();
  PrintSongHeader();
  std::printf("instruments: %u\n", unsigned(sound::GetInstrumentCount()));
  for (uint16_t i = 0; i < sound::GetInstrumentCount(); ++i) {
    const unsigned samples = sound::GetSampleCount(i);
    std::printf("  %3u \"%s\": %u sample%s\n", unsigned(i), sound::GetInstrumentName(i), samples,
                samples == 1 ? "" : "s");
    for (uint16_t s = 0; s < samples; ++s) PrintSample(i, s);
  }
  sound::ReleaseMusic();
  return 0;
}

}  // namespace

// Loads the module once in virtual time, so that a file that does not load
// is reported before the audio device opens.
int CheckProgram() {
  if (!LoadSong()) return 1;
  sound::ReleaseMusic();
  return 0;
}

int PlayMode() {
  if (machine::Run(ConfigFor(machine::TimeMode::Virtual), CheckProgram) != 0) return 1;
  return machine::Run(ConfigFor(machine::TimeMode::Real), PlayProgram);
}

// The WAV file takes its name only when the whole render went well: a
// module that does not load, a failed write or Ctrl+C leaves nothing.
int RenderMode() {
  RenderSink sink;
  if (!sink.Open(options.wavPath, options.file)) {
    std::fprintf(stderr, "modplay: %s\n", sink.error().c_str());
    return 1;
  }
  renderSink = &sink;
  machine::MachineConfig config = ConfigFor(machine::TimeMode::Virtual);
  config.audioSink = &sink;
  const int code = machine::Run(config, RenderProgram);
  renderSink = nullptr;
  if (renderReport.interrupted) std::fprintf(stderr, "modplay: interrupted; %s not written\n", options.wavPath.c_str());
  if (code != 0) return code;
  if (!sink.Commit()) {
    std::fprintf(stderr, "modplay: %s\n", sink.error().c_str());
    return 1;
  }
  const RenderReport& r = renderReport;
  std::fprintf(stderr, "modplay: %s: %.3f s of audio in %.3f s (%.0f times real time)\n",
               options.wavPath.c_str(), r.audio, r.wall, r.wall > 0 ? r.audio / r.wall : 0.0);
  return 0;
}

int TimelineMode() { return machine::Run(ConfigFor(machine::TimeMode::Virtual), TimelineProgram); }

int InfoMode() { return machine::Run(ConfigFor(machine::TimeMode::Virtual), InfoProgram); }

}  // namespace modplay
