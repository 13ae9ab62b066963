// capture's components: the command line, the checks made before the show
// starts, the progress line, the music range written, the frame log and
// the video.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace capture {

struct Options {
  std::string out, video;
  bool seedSet = false;
  uint32_t seed = 0;
  uint64_t png = 0;         // every png-th picture; 0: none
  int videoFps = 0;         // 0: the retrace rate
  int fromOrder = -1;       // -1: from the start
  int toOrder = -1;         // -1: to the end
  bool quiet = false;
  bool windowsHost = false;
  int64_t freeMemory = -1;
};

enum class ParseResult { Run, Help, Version, Error };

extern const char kUsage[];
extern const char kVersion[];

// Fills `options`; on Error `message` names the option and the reason.
ParseResult ParseCommandLine(int argc, char** argv, Options& options, std::string& message);

// Makes the output folder (and frames/ for PNG pictures) and proves that
// each output can be written there, before anything runs; finds ffmpeg when
// a video is asked for. On failure `message` says what and why.
bool PrepareOutputs(const Options& options, std::string& ffmpeg, std::string& message);

// The first failure of a write during the run, kept for the end; the show
// is asked to stop, since nothing more can be written whole.
class Failures {
 public:
  void Add(const std::string& message);
  bool any() const { return !messages_.empty(); }
  const std::vector<std::string>& messages() const { return messages_; }

 private:
  std::vector<std::string> messages_;
};

}  // namespace capture
