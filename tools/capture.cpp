// capture: the show in virtual time, as fast as the CPU allows, to a folder:
// the console text, a log line per vertical retrace, PNG pictures, the
// card's sound, and optionally a video with sound made by ffmpeg.
//
//   capture --out DIR [--seed N] [--png K] [--video FILE]
//
// The exit code is the show's, or 1 when a file could not be written; the
// files appear in DIR only once the run is complete.
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/out/output_file.h"
#include "platform/out/png_writer.h"
#include "platform/out/video_writer.h"
#include "platform/out/wav_writer.h"
#include "show/show.h"
#include "sound/sound.h"

namespace {

constexpr char kUsage[] =
    "usage: capture --out DIR [--seed N] [--png K] [--video FILE]\n"
    "  Runs the show in virtual time and writes to DIR: console.txt (what the show\n"
    "  printed), frames.tsv (one line per vertical retrace), audio.wav (the sound\n"
    "  card's output), and with --png K every K-th picture as frames/NNNNNN.png.\n"
    "  --seed N     seeds the show's random numbers (default: the time of day)\n"
    "  --video FILE also writes a video with sound through ffmpeg\n"
    "  For tests of the start-up checks:\n"
    "  --windows-host      the machine reports a Windows host\n"
    "  --free-memory BYTES the machine has this much conventional memory free\n";

constexpr int kVideoWidth = 640, kVideoHeight = 400;

struct Options {
  std::string out, video;
  bool seedSet = false;
  uint32_t seed = 0;
  uint64_t png = 0;
  bool windowsHost = false;
  int64_t freeMemory = -1;
};

bool ParseNumber(const char* text, uint64_t& value) {
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 10);
  if (errno || !end || *end || end == text) return false;
  value = v;
  return true;
}

bool Parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool hasValue = i + 1 < argc;
    uint64_t n = 0;
    if (a == "--out" && hasValue) {
      o.out = argv[++i];
    } else if (a == "--video" && hasValue) {
      o.video = argv[++i];
    } else if (a == "--seed" && hasValue && ParseNumber(argv[++i], n) && n <= 0xFFFFFFFFu) {
      o.seedSet = true, o.seed = static_cast<uint32_t>(n);
    } else if (a == "--png" && hasValue && ParseNumber(argv[++i], n)) {
      o.png = n;
    } else if (a == "--free-memory" && hasValue && ParseNumber(argv[++i], n) && n < (1u << 20)) {
      o.freeMemory = static_cast<int64_t>(n);
    } else if (a == "--windows-host") {
      o.windowsHost = true;
    } else {
      return false;
    }
  }
  return !o.out.empty();
}

bool MakeDirectory(const std::string& path) { return mkdir(path.c_str(), 0777) == 0 || errno == EEXIST; }

// A write that fails stops the show early (through its normal shutdown):
// the run cannot be complete, so there is no point in going on.
void StopOnFailure(bool ok) {
  if (!ok && !machine::QuitRequested()) machine::RequestQuit();
}

// console.txt: exactly what the show wrote to standard output.
class ConsoleFile : public machine::ConsoleSink {
 public:
  bool Open(const std::string& path) { return file_.Open(path); }
  void OnConsole(const char* utf8, size_t size) override { StopOnFailure(file_.Write(utf8, size)); }
  out::OutputFile& file() { return file_; }

 private:
  out::OutputFile file_;
};

// frames.tsv, the PNG pictures and the video's pictures.
class FrameLog : public machine::FrameSink {
 public:
  FrameLog(const Options& options, out::VideoEncoder* video) : options_(options), video_(video) {}
  bool Open() {
    static const char kHeader[] = "frame\ttime_ms\tmode\torder\trow\tstart\tcrc32\n";
    return log_.Open(options_.out + "/frames.tsv") && log_.Write(kHeader, sizeof kHeader - 1);
  }

  void OnFrame(const machine::Frame& frame) override {
    int width = machine::PictureWidth(frame), height = machine::PictureHeight(frame);
    rgb_.resize(size_t(width) * height * 3);
    machine::RenderPicture(frame, rgb_.data());
    uLong crc = crc32(crc32(0L, Z_NULL, 0), rgb_.data(), static_cast<uInt>(rgb_.size()));
    char line[128];
    const int n = std::snprintf(line, sizeof line, "%" PRIu64 "\t%.3f\t%02X\t%u\t%u\t%04X\t%08lX\n", frame.number,
                                double(frame.time) / 1e9, frame.mode, sound::GetOrder(), sound::GetRow(),
                                frame.startAddress, crc);
    StopOnFailure(log_.Write(line, size_t(n)));
    if (options_.png && frame.number % options_.png == 0 && pngError_.empty()) WritePicture(frame.number, width, height);
    if (video_ && video_->IsOpen()) video_->Write(VideoPicture(width, height));
  }

  out::OutputFile& log() { return log_; }
  // The first picture that could not be written; later ones are not tried.
  const std::string& pngError() const { return pngError_; }

 private:
  void WritePicture(uint64_t number, int width, int height) {
    char name[32];
    std::snprintf(name, sizeof name, "/frames/%06" PRIu64 ".png", number);
    StopOnFailure(out::WritePng(options_.out + name, width, height, rgb_.data(), &pngError_));
  }

  // Every picture goes to the video at 640 × 400: mode 13h doubled.
  const uint8_t* VideoPicture(int width, int height) {
    if (width == kVideoWidth && height == kVideoHeight) return rgb_.data();
    doubled_.resize(size_t(kVideoWidth) * kVideoHeight * 3);
    for (int y = 0; y < kVideoHeight; ++y) {
      const uint8_t* row = rgb_.data() + size_t(y / 2) * width * 3;
      uint8_t* p = doubled_.data() + size_t(y) * kVideoWidth * 3;
      for (int x = 0; x < kVideoWidth; ++x, p += 3) std::memcpy(p, row + (x / 2) * 3, 3);
    }
    return doubled_.data();
  }

  const Options& options_;
  out::VideoEncoder* video_;
  out::OutputFile log_;
  std::string pngError_;
  std::vector<uint8_t> rgb_, doubled_;
};

// audio.wav.
class CaptureAudio : public machine::AudioSink {
 public:
  bool Open(const std::string& path) { return wav_.Open(path); }
  void OnAudio(const int16_t* stereo, size_t frames, double rate) override {
    wav_.OnAudio(stereo, frames, rate);
    StopOnFailure(wav_.ok());
  }
  void Finish() override { wav_.Finish(); }
  out::WavWriter& wav() { return wav_; }

 private:
  out::WavWriter wav_;
};

// Everything the run writes, and its completion. The show ends the process
// through DOS (exit), so the completion runs from atexit: the files take
// their names only when every one of them was written in full; otherwise
// none does, each failure is named, and the exit code is 1.
struct Capture {
  explicit Capture(const Options& o) : options(o), frames(o, &video) {}
  const Options& options;
  out::VideoEncoder video;
  std::string ffmpeg;
  ConsoleFile console;
  FrameLog frames;
  CaptureAudio audio;
  bool completed = false;
};
Capture* capture = nullptr;

bool CommitAll(Capture& c) {
  std::vector<std::string> errors;
  if (!c.frames.pngError().empty()) errors.push_back(c.frames.pngError());
  for (out::OutputFile* file : {&c.console.file(), &c.frames.log()}) {
    if (!file->ok()) errors.push_back(file->error());
  }
  if (!c.audio.wav().ok()) errors.push_back(c.audio.wav().error());
  if (errors.empty() && !c.console.file().Commit()) errors.push_back(c.console.file().error());
  if (errors.empty() && !c.frames.log().Commit()) errors.push_back(c.frames.log().error());
  if (errors.empty() && !c.audio.wav().Commit()) errors.push_back(c.audio.wav().error());
  for (const std::string& e : errors) std::fprintf(stderr, "capture: %s\n", e.c_str());
  if (errors.empty()) return true;
  c.console.file().Discard();
  c.frames.log().Discard();
  c.audio.wav().Discard();
  return false;
}

// The video's muxing needs audio.wav under its name.
bool FinishVideo(Capture& c) {
  if (!c.video.IsOpen()) return true;
  std::string pictures = c.options.out + "/video-pictures.mkv";
  bool ok = c.video.Close() && out::MuxAudio(c.ffmpeg, pictures, c.options.out + "/audio.wav", c.options.video);
  std::remove(pictures.c_str());
  if (!ok) {
    std::remove(c.options.video.c_str());
    std::fprintf(stderr, "capture: ffmpeg could not write the video %s\n", c.options.video.c_str());
  }
  return ok;
}

void DropVideo(Capture& c) {
  if (c.video.IsOpen()) c.video.Close();
  std::remove((c.options.out + "/video-pictures.mkv").c_str());
}

// 0 when everything was written.
int Complete() {
  if (!capture || capture->completed) return 0;
  capture->completed = true;
  if (!CommitAll(*capture)) {
    DropVideo(*capture);
    return 1;
  }
  return FinishVideo(*capture) ? 0 : 1;
}

void CompleteAtExit() {
  if (Complete() == 0) return;
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  machine::CatchEndSignals();
  Options options;
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!Parse(argc, argv, options)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (!MakeDirectory(options.out) || (options.png && !MakeDirectory(options.out + "/frames"))) {
    std::fprintf(stderr, "capture: cannot create the folder %s: %s\n", options.out.c_str(), std::strerror(errno));
    return 1;
  }
  Capture run(options);
  if (!options.video.empty()) {
    run.ffmpeg = out::FindOnPath("ffmpeg");
    if (run.ffmpeg.empty()) {
      std::fprintf(stderr, "capture: ffmpeg was not found on PATH, so no video is written\n");
    } else if (!run.video.Open(run.ffmpeg, options.out + "/video-pictures.mkv", kVideoWidth, kVideoHeight,
                               "25175000/359200", 1280, 960)) {
      std::fprintf(stderr, "capture: ffmpeg could not be started, so no video is written\n");
    }
  }
  if (!run.console.Open(options.out + "/console.txt") || !run.frames.Open() ||
      !run.audio.Open(options.out + "/audio.wav")) {
    for (const std::string& e : {run.console.file().error(), run.frames.log().error(), run.audio.wav().error()}) {
      if (!e.empty()) std::fprintf(stderr, "capture: %s\n", e.c_str());
    }
    DropVideo(run);
    return 1;
  }
  capture = &run;
  std::atexit(CompleteAtExit);

  machine::MachineConfig config;
  config.time = machine::TimeMode::Virtual;
  config.consoleToStdout = false;
  config.consoleSink = &run.console;
  config.frameSink = &run.frames;
  config.audioSink = &run.audio;
  config.randomSeedSet = options.seedSet;
  config.randomSeed = options.seed;
  config.windowsHost = options.windowsHost;
  config.freeMemory = options.freeMemory;
  config.closingScreen = 3 * machine::kPicosecondsPerSecond;  // the video ends on the banner
  const int code = machine::Run(config, show::Main);
  const int written = Complete();
  capture = nullptr;
  return written != 0 ? written : code;
}
