// capture: the show in virtual time, as fast as the CPU allows, to a folder:
// the console text, a log line per vertical retrace, PNG pictures, the
// card's sound, and optionally a video with sound made by ffmpeg.
//
//   capture --out DIR [--seed N] [--png K] [--video FILE]
//
// The exit code is the show's.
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
#include "platform/out/png_writer.h"
#include "platform/out/video_writer.h"
#include "platform/out/wav_writer.h"
#include "show/show.h"
#include "sound/sound.h"

namespace {

// Reads the options, opens the sinks for text, pictures and sound, and hands them to machine::Run,
// whose result is the exit code. FrameLog renders a frame once into rgb_, and the checksum, the
// PNG and the video's picture all come from that buffer. FrameLog and CaptureAudio share one
// encoder: the first feeds it pictures, the second closes it and muxes in the sound, so the last
// picture must have arrived by CaptureAudio::Finish. The sinks keep references to main's Options
// and a pointer to its encoder, so both have to outlive them.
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
  // -1 means not given; Parse stores only 0 to 1048575, so no given value collides with it.
  int64_t freeMemory = -1;
};

// Leaves value untouched on failure. errno is cleared first because strtoull signals overflow
// through it, and an old error would otherwise refuse a good number. *end catches trailing text,
// as in "12x", and end == text catches text without digits.
bool ParseNumber(const char* text, uint64_t& value) {
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 10);
  if (errno || !end || *end || end == text) return false;
  value = v;
  return true;
}

// A refused number has already moved i, which does no harm: no later name can match a, so the
// chain falls through to return false. An option without its value ends there too, and a repeated
// option overwrites the earlier one.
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
      // n has 64 bits, so 4294967296 is refused by the condition and not cut to 0 by this cast.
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

// EEXIST lets a capture go into a folder that is already there. mkdir makes one level only, so the
// parent must exist; errno stays set for main's message.
bool MakeDirectory(const std::string& path) { return mkdir(path.c_str(), 0777) == 0 || errno == EEXIST; }

// console.txt: exactly what the show wrote to standard output.
class ConsoleFile : public machine::ConsoleSink {
 public:
  explicit ConsoleFile(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {}
  bool ok() const { return file_ != nullptr; }
  void OnConsole(const char* utf8, size_t size) override {
    if (file_) std::fwrite(utf8, 1, size, file_);
  }
  void Finish() override {
    if (file_) std::fclose(file_);
    // With file_ null a second Finish does nothing, and text that comes later is dropped, not
    // written to a closed stream.
    file_ = nullptr;
  }

 private:
  FILE* file_;
};

// frames.tsv, the PNG pictures and the video's pictures.
class FrameLog : public machine::FrameSink {
 public:
  FrameLog(const Options& options, out::VideoEncoder* video) : options_(options), video_(video) {
    // A failed open shows only through ok(), which main asks before the run starts.
    log_ = std::fopen((options.out + "/frames.tsv").c_str(), "wb");
    if (log_) std::fputs("frame\ttime_ms\tmode\torder\trow\tstart\tcrc32\n", log_);
  }
  bool ok() const { return log_ != nullptr; }

  void OnFrame(const machine::Frame& frame) override {
    int width = machine::PictureWidth(frame), height = machine::PictureHeight(frame);
    // The size follows the frame's mode, at three bytes a pixel: 640 × 400 needs 768000.
    rgb_.resize(size_t(width) * height * 3);
    machine::RenderPicture(frame, rgb_.data());
    // The inner call gives zlib's starting value. The checksum covers the RGB pixels and not a PNG
    // file, so two runs can be compared by frames.tsv alone.
    uLong crc = crc32(crc32(0L, Z_NULL, 0), rgb_.data(), static_cast<uInt>(rgb_.size()));
    if (log_) {
      // Time is in picoseconds, so 2500000000 prints as 2.500 ms. Order and row are not part of
      // the frame: they are what the sound code reports at this moment.
      std::fprintf(log_, "%" PRIu64 "\t%.3f\t%02X\t%u\t%u\t%04X\t%08lX\n", frame.number, double(frame.time) / 1e9,
                   frame.mode, sound::GetOrder(), sound::GetRow(), frame.startAddress, crc);
    }
    // The first test also keeps the modulo from dividing by zero. With --png 100, frames 100, 200
    // and so on are written.
    if (options_.png && frame.number % options_.png == 0) WritePicture(frame.number, width, height);
    if (video_ && video_->IsOpen()) video_->Write(VideoPicture(width, height));
  }

  void Finish() override {
    if (log_) std::fclose(log_);
    log_ = nullptr;
  }

 private:
  void WritePicture(uint64_t number, int width, int height) {
    char name[32];
    // Zero padding keeps the names in frame order up to 999999: frame 42 becomes 000042.png.
    std::snprintf(name, sizeof name, "/frames/%06" PRIu64 ".png", number);
    out::WritePng(options_.out + name, width, height, rgb_.data());
  }

  // Every picture goes to the video at 640 × 400: mode 13h doubled.
  const uint8_t* VideoPicture(int width, int height) {
    // The pointer returned leads into rgb_ or doubled_, whose contents last only until the next
    // frame, so it has to be used at once.
    if (width == kVideoWidth && height == kVideoHeight) return rgb_.data();
    doubled_.resize(size_t(kVideoWidth) * kVideoHeight * 3);
    for (int y = 0; y < kVideoHeight; ++y) {
      // Halving the coordinates makes each source pixel a 2 × 2 block: output row 201 reads source
      // row 100, output pixel 5 reads source pixel 2. The source must be at least 320 × 200, since
      // the halves reach 319 and 199.
      const uint8_t* row = rgb_.data() + size_t(y / 2) * width * 3;
      uint8_t* p = doubled_.data() + size_t(y) * kVideoWidth * 3;
      for (int x = 0; x < kVideoWidth; ++x, p += 3) std::memcpy(p, row + (x / 2) * 3, 3);
    }
    return doubled_.data();
  }

  const Options& options_;
  out::VideoEncoder* video_;
  FILE* log_ = nullptr;
  std::vector<uint8_t> rgb_, doubled_;
};

// audio.wav, and when the show has ended the video's muxing, which needs it.
class CaptureAudio : public machine::AudioSink {
 public:
  CaptureAudio(const Options& options, out::VideoEncoder* video, std::string ffmpeg)
      : options_(options), video_(video), ffmpeg_(std::move(ffmpeg)) {}
  bool Open() { return wav_.Open(options_.out + "/audio.wav"); }
  void OnAudio(const int16_t* stereo, size_t frames, double rate) override { wav_.OnAudio(stereo, frames, rate); }
  void Finish() override {
    // The WAV file has to be complete before the muxing below reads it.
    wav_.Finish();
    if (!video_ || !video_->IsOpen()) return;
    std::string pictures = options_.out + "/video-pictures.mkv";
    // Close comes first because MuxAudio reads the file the encoder wrote; if closing fails,
    // muxing is skipped.
    bool ok = video_->Close() && out::MuxAudio(ffmpeg_, pictures, options_.out + "/audio.wav", options_.video);
    // The silent intermediate goes whether or not the muxing worked.
    std::remove(pictures.c_str());
    if (!ok) std::fprintf(stderr, "capture: ffmpeg could not write the video %s\n", options_.video.c_str());
  }

 private:
  const Options& options_;
  out::VideoEncoder* video_;
  std::string ffmpeg_;
  out::WavWriter wav_;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  // Help is recognised only as the sole argument; beside others it reaches Parse, which refuses
  // it.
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
  // Stays unopened when no video is wanted or ffmpeg fails; the sinks test IsOpen(), so the other
  // outputs are still written.
  out::VideoEncoder video;
  std::string ffmpeg;
  if (!options.video.empty()) {
    ffmpeg = out::FindOnPath("ffmpeg");
    if (ffmpeg.empty()) {
      std::fprintf(stderr, "capture: ffmpeg was not found on PATH, so no video is written\n");
    } else if (!video.Open(ffmpeg, options.out + "/video-pictures.mkv", kVideoWidth, kVideoHeight,
                           "25175000/359200", 1280, 960)) {
      std::fprintf(stderr, "capture: ffmpeg could not be started, so no video is written\n");
    }
  }
  // The constructors of ConsoleFile and FrameLog open their files, so the folder must exist by
  // now.
  ConsoleFile console(options.out + "/console.txt");
  FrameLog frames(options, &video);
  CaptureAudio audio(options, &video, ffmpeg);
  if (!console.ok() || !frames.ok() || !audio.Open()) {
    std::fprintf(stderr, "capture: cannot write into %s\n", options.out.c_str());
    return 1;
  }

  machine::MachineConfig config;
  config.time = machine::TimeMode::Virtual;
  config.consoleToStdout = false;
  config.consoleSink = &console;
  config.frameSink = &frames;
  config.audioSink = &audio;
  config.randomSeedSet = options.seedSet;
  config.randomSeed = options.seed;
  config.windowsHost = options.windowsHost;
  config.freeMemory = options.freeMemory;
  config.closingScreen = 3 * machine::kPicosecondsPerSecond;  // the video ends on the banner
  // The config holds plain pointers to the local sinks, which live until Run has returned.
  return machine::Run(config, show::Main);
}
