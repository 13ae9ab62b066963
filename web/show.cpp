// The show in a web page (index.html). Without arguments it plays in real
// time on the page's canvas with sound through Web Audio. With
//   --virtual [--seed N]
// it runs in virtual time, as fast as the CPU allows and without sound, and
// writes into the page's log what capture writes to frames.tsv (the same
// header and one line per vertical retrace, with the same columns) and, for
// every second of the card's output at its own rate, a line
// "audio <second> <CRC-32>" over those 16-bit little-endian stereo frames as
// audio.wav holds them. The same seed gives the same lines as capture.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/out/second_crcs.h"
#include "platform/web/page.h"
#include "show/show.h"
#include "sound/sound.h"

namespace {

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
                  out::Crc32Of(0, rgb_.data(), rgb_.size()));
    LogLine(line);
  }

 private:
  std::vector<uint8_t> rgb_;
};

void LogSecond(uint32_t second, uint32_t crc) {
  char line[64];
  std::snprintf(line, sizeof line, "audio\t%" PRIu32 "\t%08" PRIX32 "\n", second, crc);
  LogLine(line);
}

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
  out::SecondCrcs audio(LogSecond);
  config.time = machine::TimeMode::Virtual;
  config.frameSink = &frames;
  config.audioSink = &audio;
  return machine::Run(config, show::Main);
}
