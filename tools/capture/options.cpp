// capture's command line: every bad option names itself and the reason.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/capture/capture.h"

namespace capture {

// Walks argv once and fills Options, stopping at the first bad option. Options with a value go
// through TakesValue and ParseValue, while plain flags are set in the loop itself. CheckTogether
// runs after the loop, so the order of the options does not matter to it. Values are stored as
// they are read, so after an error Options may be half filled and is not to be used.
const char kVersion[] = "capture 1.0\n";

const char kUsage[] =
    "usage: capture --out DIR [--seed N] [--png K] [--video FILE [--video-fps 60|50|30]]\n"
    "               [--from ORDER] [--to ORDER] [--quiet]\n"
    "  Runs the show in virtual time, as fast as the CPU allows, and writes to DIR:\n"
    "  console.txt (what the show printed), frames.tsv (one line per vertical\n"
    "  retrace), audio.wav (the sound card's output), and with --png K every K-th\n"
    "  picture as frames/NNNNNN.png (0: none).\n"
    "  --seed N          seeds the show's random numbers (default: the time of day)\n"
    "  --video FILE      also writes a video with sound (H.264 and AAC) through\n"
    "                    ffmpeg, which must be on PATH\n"
    "  --video-fps F     the video at 60, 50 or 30 pictures a second, each showing\n"
    "                    the latest retrace's picture (default: every retrace,\n"
    "                    70.086 a second)\n"
    "  --from ORDER      writes pictures and sound from the music's order position\n"
    "  --to ORDER        up to the end of that order position (0-48; the show still\n"
    "                    runs from its start)\n"
    "  --quiet           no progress line and no closing summary\n"
    "  --help, --version\n"
    "  Exit code: the show's when every output was written; 1 when a write failed;\n"
    "  2 for a bad option or an output that cannot be written.\n"
    "  For tests of the start-up checks:\n"
    "  --windows-host      the machine reports a Windows host\n"
    "  --free-memory BYTES the machine has this much conventional memory free\n";

namespace {

// The usage text spells out 0-48 by hand, so the two have to change together.
constexpr int kLastOrder = 48;  // the song has 49 order positions

bool ParseNumber(const char* text, uint64_t& value) {
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 10);
  // strtoull accepts a sign and would turn "-1" into 18446744073709551615, hence the look at
  // text[0]. The errno test catches overflow, *end trailing text and end == text a missing number.
  if (errno || !end || *end || end == text || text[0] == '-' || text[0] == '+') return false;
  value = v;
  return true;
}

// A number option: `error` is set when the text is no number or is out of
// [low, high].
bool NumberIn(const std::string& name, const char* text, uint64_t low, uint64_t high, uint64_t& value,
              std::string& error) {
  if (!ParseNumber(text, value)) {
    error = name + ": not a number: " + text;
    return false;
  }
  // Both ends are allowed. value is already overwritten here, so callers use it only after true.
  if (value < low || value > high) {
    error = name + ": out of range (" + std::to_string(low) + "-" + std::to_string(high) + "): " + text;
    return false;
  }
  return true;
}

// Expects a name that TakesValue accepts: the last branch treats whatever is left as
// --free-memory, so a name added to kNames needs a branch of its own here.
bool ParseValue(const std::string& name, const char* text, Options& o, std::string& error) {
  uint64_t n = 0;
  if (name == "--out" || name == "--video") {
    // An empty string in out or video stands for "not given" elsewhere, so an empty path is
    // refused here by name.
    if (!*text) {
      error = name + ": an empty path";
      return false;
    }
    (name == "--out" ? o.out : o.video) = text;
  } else if (name == "--seed") {
    if (!NumberIn(name, text, 0, 0xFFFFFFFFu, n, error)) return false;
    // seedSet tells --seed 0 from no seed at all; the range check has made the cast lossless.
    o.seedSet = true, o.seed = static_cast<uint32_t>(n);
  } else if (name == "--png") {
    if (!NumberIn(name, text, 0, UINT64_MAX, n, error)) return false;
    o.png = n;
  } else if (name == "--video-fps") {
    // A first filter only: 5000 is reported as out of range, while 25 passes and is refused below.
    // So is 0, which in Options means the retrace rate.
    if (!NumberIn(name, text, 0, 1000, n, error)) return false;
    if (n != 60 && n != 50 && n != 30) {
      error = name + ": 60, 50 or 30, not " + text;
      return false;
    }
    o.videoFps = static_cast<int>(n);
  } else if (name == "--from" || name == "--to") {
    // 0 is a real position, which is why Options marks "not given" with -1.
    if (!NumberIn(name, text, 0, kLastOrder, n, error)) return false;
    (name == "--from" ? o.fromOrder : o.toOrder) = static_cast<int>(n);
  } else {  // --free-memory
    if (!NumberIn(name, text, 0, (1u << 20) - 1, n, error)) return false;
    o.freeMemory = static_cast<int64_t>(n);
  }
  return true;
}

bool TakesValue(const std::string& name) {
  static const char* const kNames[] = {"--out", "--video", "--seed", "--png", "--video-fps",
                                       "--from", "--to", "--free-memory"};
  for (const char* known : kNames) {
    if (name == known) return true;
  }
  return false;
}

// What the options say together.
bool CheckTogether(const Options& o, std::string& error) {
  // Only the first problem found is reported. Equal positions pass: --from 5 --to 5 keeps that one
  // position.
  if (o.out.empty()) {
    error = "--out DIR is missing";
  } else if (o.videoFps && o.video.empty()) {
    error = "--video-fps: needs --video FILE";
  } else if (o.fromOrder >= 0 && o.toOrder >= 0 && o.toOrder < o.fromOrder) {
    error = "--to: order " + std::to_string(o.toOrder) + " is before --from " + std::to_string(o.fromOrder);
  }
  // Relies on error being empty on entry; text left in it would count as a failure.
  return error.empty();
}

}  // namespace

ParseResult ParseCommandLine(int argc, char** argv, Options& o, std::string& message) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Help and version win over whatever follows them, but a bad option before them is reported
    // first.
    if (a == "--help" || a == "-h") return ParseResult::Help;
    if (a == "--version") return ParseResult::Version;
    if (TakesValue(a)) {
      if (i + 1 >= argc) {
        message = a + ": needs a value";
        return ParseResult::Error;
      }
      // The next argument is taken as the value even when it begins with dashes.
      if (!ParseValue(a, argv[++i], o, message)) return ParseResult::Error;
    } else if (a == "--quiet") {
      o.quiet = true;
    } else if (a == "--windows-host") {
      o.windowsHost = true;
    } else {
      message = "unknown option: " + a;
      return ParseResult::Error;
    }
  }
  return CheckTogether(o, message) ? ParseResult::Run : ParseResult::Error;
}

}  // namespace capture
