// The show in a web page (index.html). Without arguments it plays in real
// time on the page's canvas with sound through Web Audio. With
//   --virtual [--seed N]
// it runs in virtual time, as fast as the CPU allows and without sound, and
// writes into the page's log what capture writes to frames.tsv (the same
// header and one line per vertical retrace, with the same columns) and, for
// every second of the card's output at its own rate, a line
// "audio <second> <CRC-32>" over those 16-bit little-endian stereo frames as
// audio.wav holds them. The same seed gives the same lines as capture.
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/out/resampler.h"
#include "platform/web/page.h"
#include "show/show.h"
#include "sound/sound.h"

namespace {

constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

// CRC-32 as zlib's crc32 computes it; start with 0.
uint32_t Crc32(uint32_t crc, const uint8_t* bytes, size_t size) {
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = kCrcTable[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void LogLine(const char* text) { web::Log(text, std::strlen(text)); }

// frames.tsv's lines.
class FrameLog : public machine::FrameSink {
 public:
  FrameLog() { LogLine("frame\ttime_ms\tmode\torder\trow\tstart\tcrc32\n"); }
  void OnFrame(const machine::Frame& frame) override {
    int width = machine::PictureWidth(frame), height = machine::PictureHeight(frame);
    rgb_.resize(size_t(width) * height * 3);
    machine::RenderPicture(frame, rgb_.data());
    char line[128];
    std::snprintf(line, sizeof line, "%" PRIu64 "\t%.3f\t%02X\t%u\t%u\t%04X\t%08" PRIX32 "\n", frame.number,
                  double(frame.time) / 1e9, frame.mode, sound::GetOrder(), sound::GetRow(), frame.startAddress,
                  Crc32(0, rgb_.data(), rgb_.size()));
    LogLine(line);
  }

 private:
  std::vector<uint8_t> rgb_;
};

// A CRC-32 per second of the card's output as audio.wav holds it: at the
// first rate seen (rounded to whole hertz, a second's worth of frames), and
// should the rate change, the rest resampled to that rate.
class AudioCrcs : public machine::AudioSink {
 public:
  void OnAudio(const int16_t* stereo, size_t frames, double rate) override {
    if (firstRate_ == 0) {
      firstRate_ = rate;
      second_ = static_cast<uint32_t>(std::lround(rate));
      resampler_.Reset(rate);
    }
    if (!resampling_ && rate == firstRate_) return Take(stereo, frames);
    resampling_ = true;
    resampler_.Push(stereo, frames, rate);
    Drain();
  }
  void Finish() override {
    if (resampling_) {
      resampler_.Flush();
      Drain();
    }
    if (inSecond_ > 0) Emit();
  }

 private:
  void Take(const int16_t* stereo, size_t frames) {
    for (size_t i = 0; i < frames; ++i) {
      uint8_t bytes[4];
      for (int c = 0; c < 2; ++c) {
        auto v = static_cast<uint16_t>(stereo[2 * i + c]);
        bytes[2 * c] = static_cast<uint8_t>(v), bytes[2 * c + 1] = static_cast<uint8_t>(v >> 8);
      }
      crc_ = Crc32(crc_, bytes, 4);
      if (++inSecond_ == second_) Emit();
    }
  }
  void Drain() {
    int16_t chunk[2 * 1024];
    size_t n;
    while ((n = resampler_.Pull(chunk, 1024)) > 0) Take(chunk, n);
  }
  void Emit() {
    char line[64];
    std::snprintf(line, sizeof line, "audio\t%u\t%08" PRIX32 "\n", seconds_++, crc_);
    LogLine(line);
    crc_ = 0, inSecond_ = 0;
  }

  double firstRate_ = 0;
  uint32_t second_ = 0, inSecond_ = 0, seconds_ = 0, crc_ = 0;
  bool resampling_ = false;
  out::Resampler resampler_;
};

bool ParseSeed(const char* text, uint32_t& seed) {
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 10);
  if (errno || end == text || *end || text[0] == '-' || v > 0xFFFFFFFFu) return false;
  seed = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  machine::MachineConfig config;
  config.consoleToStdout = false;
  config.useProcessEnvironment = false;
  // As capture and the window do: the banner stays on the screen.
  config.closingScreen = 3 * machine::kPicosecondsPerSecond;
  bool virtualTime = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--virtual") == 0) {
      virtualTime = true;
    } else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc && ParseSeed(argv[i + 1], config.randomSeed)) {
      config.randomSeedSet = true;
      ++i;
    } else {
      std::fprintf(stderr, "zunda: unknown page option %s\n", argv[i]);
      LogLine("error: unknown page option\n");
      web::Ended();
      return 2;
    }
  }
  if (!virtualTime) {
    config.time = machine::TimeMode::Real;
    return machine::Run(config, show::Main);
  }
  FrameLog frames;
  AudioCrcs audio;
  config.time = machine::TimeMode::Virtual;
  config.frameSink = &frames;
  config.audioSink = &audio;
  return machine::Run(config, show::Main);
}
