// capture: the show in virtual time, as fast as the CPU allows, to a folder:
// the console text, a log line per vertical retrace, PNG pictures, the
// card's sound, and optionally a video with sound made by ffmpeg.
//
//   capture --out DIR [--seed N] [--png K] [--video FILE [--video-fps F]]
//           [--from ORDER] [--to ORDER] [--quiet]
//
// Every output is checked before the show starts, and the files appear
// under their names only when the whole run was written. The exit code is
// the show's when everything was written, 1 when a write failed on the way
// (the file and the reason named), 2 for a bad option or an output that
// cannot be written.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/out/wav_writer.h"
#include "show/show.h"
#include "tools/capture/capture.h"
#include "tools/capture/outputs.h"
#include "tools/capture/progress.h"
#include "tools/capture/range.h"
#include "tools/capture/video.h"

namespace capture {

namespace {

// audio.wav; a failed write ends the run.
class AudioFile : public machine::AudioSink {
 public:
  explicit AudioFile(Failures& failures) : failures_(failures) {}
  bool Open(const std::string& path) { return wav_.Open(path); }
  void OnAudio(const int16_t* stereo, size_t frames, double rate) override {
    wav_.OnAudio(stereo, frames, rate);
    if (!wav_.ok()) failures_.Add(wav_.error());
  }
  void Finish() override {
    wav_.Finish();
    if (!wav_.ok()) failures_.Add(wav_.error());
  }
  bool Commit() {
    if (wav_.Commit()) return true;
    failures_.Add(wav_.error());
    return false;
  }
  void Discard() { wav_.Discard(); }
  std::string error() const { return wav_.error(); }
  double seconds() const { return wav_.headerRate() ? double(wav_.frames()) / wav_.headerRate() : 0.0; }

 private:
  Failures& failures_;
  out::WavWriter wav_;
};

machine::MachineConfig Config(const Options& options) {
  machine::MachineConfig config;
  config.time = machine::TimeMode::Virtual;
  config.consoleToStdout = false;
  config.randomSeedSet = options.seedSet;
  config.randomSeed = options.seed;
  config.windowsHost = options.windowsHost;
  config.freeMemory = options.freeMemory;
  config.closingScreen = 3 * machine::kPicosecondsPerSecond;  // the video ends on the banner
  return config;
}

void Summarise(const Options& options, const FrameLog& frames, const AudioFile& audio) {
  std::string pictures;
  if (options.png) {
    pictures = ", " + std::to_string(frames.pictures()) + (frames.pictures() == 1 ? " picture" : " pictures") +
               " in frames/";
  }
  char sound[32];
  std::snprintf(sound, sizeof sound, "%.1f s", audio.seconds());
  std::string video = options.video.empty() ? "" : "; the video to " + options.video;
  std::fprintf(stderr, "capture: wrote console.txt, frames.tsv (%llu retraces), audio.wav (%s)%s to %s%s\n",
               static_cast<unsigned long long>(frames.written()), sound, pictures.c_str(), options.out.c_str(),
               video.c_str());
}

// One capture: the outputs, the run, and what happens when it has ended.
class Session {
 public:
  Session(const Options& options, const std::string& ffmpeg)
      : options_(options), ffmpeg_(ffmpeg), progress_(!options.quiet), audio_(failures_),
        range_(options.fromOrder, options.toOrder, audio_), console_(failures_, [this] { Conclude(); }),
        frames_(options, range_, video_, progress_, failures_) {}

  // False with the reason printed when an output cannot be started.
  bool Open() {
    std::string error;
    if (!audio_.Open(options_.out + "/audio.wav")) error = audio_.error();
    if (error.empty() && !console_.Open(options_.out + "/console.txt")) error = console_.file().error();
    if (error.empty() && !frames_.Open()) error = frames_.file().error();
    if (error.empty() && !options_.video.empty()) {
      video_.Open(ffmpeg_, options_.out, options_.video, options_.videoFps, error);
    }
    if (error.empty()) return true;
    std::fprintf(stderr, "capture: %s\n", error.c_str());
    return false;
  }

  int Run() {
    machine::MachineConfig config = Config(options_);
    config.consoleSink = &console_;
    config.frameSink = &frames_;
    config.audioSink = &range_;
    return machine::Run(config, show::Main);
  }

  // Once every sink has finished: the video, then the report. The show's
  // exit code stands only when everything was written; else the process
  // ends here with 1, since the show may be about to exit with its own.
  void Conclude() {
    if (!failures_.any()) Commit();
    if (video_.IsOpen() && !failures_.any()) {
      progress_.Say("muxing the video");
      std::string error = video_.Finish(range_.endSeconds() - range_.startSeconds(), options_.out + "/audio.wav");
      if (!error.empty()) failures_.Add(error);
    }
    progress_.Clear();
    for (const std::string& message : failures_.messages()) std::fprintf(stderr, "capture: %s\n", message.c_str());
    if (failures_.any()) {
      // The run was cut short: what was written would pass for a whole one.
      Discard();
      std::fflush(nullptr);
      _exit(1);
    }
    if (!options_.quiet) Summarise(options_, frames_, audio_);
  }

 private:
  // The sound first: the video's muxing reads it.
  void Commit() {
    if (!audio_.Commit()) return;
    committed_.push_back(options_.out + "/audio.wav");
    for (out::OutputFile* file : {&frames_.file(), &console_.file()}) {
      if (!file->Commit()) return failures_.Add(file->error());
      committed_.push_back(file->path());
    }
  }
  // Nothing of a failed run is left under the outputs' names: what was not
  // yet in place stays out, what was (before the video failed) is removed.
  void Discard() {
    video_.Discard();
    audio_.Discard();
    frames_.file().Discard();
    console_.file().Discard();
    for (const std::string& path : committed_) std::remove(path.c_str());
  }

  const Options& options_;
  std::string ffmpeg_;
  Failures failures_;
  Progress progress_;
  AudioFile audio_;
  Range range_;
  VideoTrack video_;
  ConsoleFile console_;
  FrameLog frames_;
  std::vector<std::string> committed_;
};

}  // namespace

}  // namespace capture

int main(int argc, char** argv) {
  using namespace capture;
  Options options;
  std::string message;
  switch (ParseCommandLine(argc, argv, options, message)) {
    case ParseResult::Help:
      std::fputs(kUsage, stdout);
      return 0;
    case ParseResult::Version:
      std::fputs(kVersion, stdout);
      return 0;
    case ParseResult::Error:
      std::fprintf(stderr, "capture: %s (capture --help lists the options)\n", message.c_str());
      return 2;
    case ParseResult::Run:
      break;
  }
  std::string ffmpeg;
  if (!PrepareOutputs(options, ffmpeg, message)) {
    std::fprintf(stderr, "capture: %s\n", message.c_str());
    return 2;
  }
  Session session(options, ffmpeg);
  if (!session.Open()) return 2;
  return session.Run();
}
