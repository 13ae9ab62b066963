// zunda: the show, in a window with sound where there is a display (or in
// the terminal, or without pictures; ZUNDA_VIDEO=window|terminal|none
// chooses). It takes no arguments but --help and --version.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/host.h"
#include "platform/out/host.h"
#include "show/show.h"

namespace {

// Answers --help and --version at once, turns away bad arguments or a bad ZUNDA_VIDEO with exit
// code 2, and otherwise runs the show in real time on the host's outputs. Usage errors go to
// stderr, while requested text goes to stdout with code 0.
constexpr char kUsage[] = "usage: zunda [--help | --version]\n";
constexpr char kHelp[] =
    "usage: zunda [--help | --version]\n"
    "Plays the intro \"Zunda Glimorvex\" by vorpa: about three minutes of pictures\n"
    "and music, then the closing text screen. It takes no input; closing the\n"
    "window, Ctrl+C or SIGTERM end it early through its normal shutdown.\n"
    "\n"
    "Where a display answers (DISPLAY or WAYLAND_DISPLAY) it plays in a window:\n"
    "4:3, sharp scaling, resizable, Alt+Enter toggles fullscreen. Without one it\n"
    "draws into the terminal, and without a terminal it shows nothing. Sound goes\n"
    "to the default audio device; without one the show runs silently.\n"
    "\n"
    "Environment:\n"
    "  ZUNDA_VIDEO=window|terminal|none  chooses the output\n";

// Machine time counts in picoseconds, so this is 3 × 10^12, or three seconds.
constexpr machine::Time kClosingScreen = 3 * machine::kPicosecondsPerSecond;

}  // namespace

int main(int argc, char** argv) {
  // Comes first, so the handling of end signals is requested before any output or the machine
  // starts.
  machine::CatchEndSignals();
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("zunda 1.0");
    return 0;
  }
  if (argc > 1) {
    std::fprintf(stderr, "zunda: unknown argument %s\n%s", argv[1], kUsage);
    return 2;
  }
  const char* video = std::getenv("ZUNDA_VIDEO");
  // Unset and empty both mean automatic choice. Any other value that parses to Auto is refused, so
  // a misspelt word stops here instead of quietly picking an output.
  if (video && *video && machine::ParseVideoOutput(video) == machine::VideoOutput::Auto) {
    std::fprintf(stderr, "zunda: ZUNDA_VIDEO=%s: use window, terminal or none\n", video);
    return 2;
  }
  machine::MachineConfig config;
  config.time = machine::TimeMode::Real;
  // Stays Auto even when ZUNDA_VIDEO names an output: the value parsed above is only checked, not
  // stored.
  config.video = machine::VideoOutput::Auto;
  config.audio = machine::AudioOutput::Device;
  config.reportOutputs = true;
  config.closingScreen = kClosingScreen;
  // Must precede Run, which does not return until the show is over; its result becomes the exit
  // code.
  out::UseHostOutputs();
  return machine::Run(config, show::Main);
}
