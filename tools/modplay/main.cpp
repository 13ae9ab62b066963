// modplay: the sound unit's player on any MOD, S3M or XM file, running on the
// stand-in machine. Plays in real time with a status line, renders the
// card's output to a WAV file in virtual time, prints the row timeline as
// the sequencer reads it, or prints the song's details.
//
//   modplay [options] FILE
//   modplay --render OUT.wav [--seconds S] [options] FILE
//   modplay --timeline [--max-rows N] [options] FILE
//   modplay --info [options] FILE
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/host.h"
#include "sound/play/gus.h"
#include "sound/sound.h"
#include "tools/modplay/modplay.h"

namespace modplay {

Options options;

const char kUsage[] =
    "usage: modplay [options] FILE\n"
    "       modplay --render OUT.wav [--seconds S] [options] FILE\n"
    "       modplay --timeline [--max-rows N] [options] FILE\n"
    "       modplay --info [options] FILE\n"
    "Plays a MOD, S3M or XM module on the emulated GF1 card.\n"
    "  (no mode)            play in real time with a status line, until the song\n"
    "                       wraps or Ctrl+C\n"
    "  --render OUT.wav     write the card's output in virtual time, until the song\n"
    "                       first wraps or S seconds have been rendered (at most\n"
    "                       20 minutes)\n"
    "  --timeline           print 'order pattern row' for every row the sequencer\n"
    "                       reads, until the song wraps or N rows (default 20000)\n"
    "  --info               print the song's details, instruments and samples\n"
    "Options:\n"
    "  --separation N       stereo separation 0-127 (default 64)\n"
    "  --base PORT          the card's base port in hex, 210-260 (default 220)\n"
    "  --irq LINE           the card's interrupt line (2, 3, 5, 7, 11, 12, 15): the\n"
    "                       card's timer drives the player\n"
    "  --dma CHANNEL        the card's DMA channel (1, 3, 5, 6, 7): samples go up\n"
    "                       by DMA\n"
    "                       Without --base, --irq and --dma, ULTRASND describes the\n"
    "                       card when it is set.\n"
    "  --pan-commands on|off        pan commands act (default on)\n"
    "  --stop-on-speed-zero on|off  set speed 0 stops the song (default off)\n"
    "  --help, --version\n";

namespace {

bool ParseUnsigned(const char* text, int base, unsigned long& value) {
  char* end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(text, &end, base);
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-') return false;
  value = v;
  return true;
}

bool ParseSeconds(const char* text, double& value) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  if (errno != 0 || end == text || *end != '\0') return false;
  if (!(v >= kMinRenderSeconds && v <= kMaxRenderSeconds)) return false;
  value = v;
  return true;
}

bool ParseSwitch(const std::string& text, bool& value) {
  if (text != "on" && text != "off") return false;
  value = text == "on";
  return true;
}

// Hex port, with or without 0x or a trailing h: 220, 0x220, 220h.
bool ParsePort(std::string text, uint16_t& port) {
  if (!text.empty() && (text.back() == 'h' || text.back() == 'H')) text.pop_back();
  unsigned long value = 0;
  if (!ParseUnsigned(text.c_str(), 16, value)) return false;
  if (value < 0x210 || value > 0x260 || (value & 0xF) != 0) return false;
  port = uint16_t(value);
  return true;
}

bool SetMode(Options& o, Mode mode, std::string& message) {
  if (o.mode != Mode::Play && o.mode != mode) {
    message = "choose one of --render, --timeline and --info";
    return false;
  }
  o.mode = mode;
  return true;
}

// One option with its value at argv[i + 1]; false with a message on error.
bool ParseValueOption(const std::string& name, const char* value, Options& o, std::string& message) {
  unsigned long n = 0;
  if (name == "--render") {
    o.wavPath = value;
    return SetMode(o, Mode::Render, message);
  }
  if (name == "--seconds") {
    if (ParseSeconds(value, o.seconds)) return true;
    message = "--seconds wants a number of seconds from 0.001 to 1200 (20 minutes, the longest render)";
  } else if (name == "--max-rows") {
    if (ParseUnsigned(value, 10, n) && n > 0 && n <= 100000000) {
      o.maxRows = uint32_t(n);
      return true;
    }
    message = "--max-rows wants a row count above 0";
  } else if (name == "--separation") {
    if (ParseUnsigned(value, 10, n) && n <= 127) {
      o.separation = uint8_t(n);
      return true;
    }
    message = "--separation wants a number from 0 to 127";
  } else if (name == "--base") {
    o.cardOptions = true;
    if (ParsePort(value, o.base)) return true;
    message = "--base wants a port in hex: 210, 220, 230, 240, 250 or 260";
  } else if (name == "--irq") {
    o.cardOptions = true;
    if (ParseUnsigned(value, 10, n) && n <= 15 && sound::IrqLatch(uint16_t(n)) != 0) {
      {
      o.irq = uint8_t(n);
      return true;
    }
    }
    message = "--irq wants one of the card's lines: 2, 3, 5, 7, 11, 12, 15";
  } else if (name == "--dma") {
    o.cardOptions = true;
    if (ParseUnsigned(value, 10, n) && n <= 7 && sound::DmaLatch(uint16_t(n)) != 0) {
      {
      o.dma = uint8_t(n);
      return true;
    }
    }
    message = "--dma wants one of the card's channels: 1, 3, 5, 6, 7";
  } else if (name == "--pan-commands") {
    if (ParseSwitch(value, o.panCommands)) return true;
    message = "--pan-commands wants on or off";
  } else if (name == "--stop-on-speed-zero") {
    if (ParseSwitch(value, o.stopOnSpeedZero)) return true;
    message = "--stop-on-speed-zero wants on or off";
  } else {
    message = "unknown option " + name;
  }
  return false;
}

bool TakesValue(const std::string& name) {
  static const char* const kNames[] = {"--render", "--seconds", "--max-rows", "--separation",
                                       "--base", "--irq", "--dma", "--pan-commands",
                                       "--stop-on-speed-zero"};
  for (const char* known : kNames) {
    if (name == known) return true;
  }
  return false;
}

// The getters' results, from a machine run of their own.
uint16_t ultrasndPort = 0, ultrasndIrq = 0, ultrasndDma = 0;

int ReadUltrasnd() {
  ultrasndPort = sound::GetUltrasndPort();
  ultrasndIrq = sound::GetUltrasndIrq();
  ultrasndDma = sound::GetUltrasndDma();
  return 0;
}

}  // namespace

ParseResult ParseCommandLine(int argc, char** argv, Options& o, std::string& message) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") return ParseResult::Help;
    if (a == "--version") return ParseResult::Version;
    if (a == "--timeline" || a == "--info") {
      if (!SetMode(o, a == "--info" ? Mode::Info : Mode::Timeline, message)) return ParseResult::Error;
    } else if (TakesValue(a)) {
      if (i + 1 >= argc) {
        message = a + " wants a value";
        return ParseResult::Error;
      }
      if (!ParseValueOption(a, argv[++i], o, message)) return ParseResult::Error;
    } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
      message = "unknown option " + a;
      return ParseResult::Error;
    } else if (o.file.empty()) {
      o.file = a;
    } else {
      message = "one module file at a time";
      return ParseResult::Error;
    }
  }
  if (o.file.empty()) {
    message = "no module file given";
    return ParseResult::Error;
  }
  return ParseResult::Run;
}

void ApplyUltrasnd(Options& o) {
  machine::MachineConfig config;
  config.time = machine::TimeMode::Virtual;
  config.video = machine::VideoOutput::None;
  config.audio = machine::AudioOutput::None;
  config.consoleToStdout = false;
  config.cardPresent = false;
  machine::Run(config, ReadUltrasnd);
  if (ultrasndPort == 0) return;
  o.base = ultrasndPort;
  if (sound::IrqLatch(ultrasndIrq) != 0) {
    o.irq = uint8_t(ultrasndIrq);
  } else if (ultrasndIrq != 0) {
    std::fprintf(stderr, "modplay: ULTRASND names interrupt line %u, which the card cannot use; "
                 "playing from the PC timer\n", unsigned(ultrasndIrq));
  }
  if (sound::DmaLatch(ultrasndDma) != 0) o.dma = uint8_t(ultrasndDma);
}

const char* LoadErrorText(uint8_t code) {
  switch (code) {
    case sound::kCannotOpen:
      return "cannot open the file";
    case sound::kReadFailed:
      return "a read or seek failed: the file is damaged or cut short";
    case sound::kOutOfMemory:
      return "out of memory: the song's data does not fit in conventional memory";
    case sound::kUnknownFormat:
      return "not a MOD, S3M or XM module";
    case sound::kOldXmVersion:
      return "an XM file of a format version older than 1.04";
    default:
      return "the module did not load";
  }
}

}  // namespace modplay

int main(int argc, char** argv) {
  using namespace modplay;
  std::string message;
  switch (ParseCommandLine(argc, argv, options, message)) {
    case ParseResult::Help:
      std::fputs(kUsage, stdout);
      return 0;
    case ParseResult::Version:
      std::puts("modplay 1.0");
      return 0;
    case ParseResult::Error:
      std::fprintf(stderr, "modplay: %s (modplay --help lists the options)\n", message.c_str());
      return 2;
    case ParseResult::Run:
      break;
  }
  if (!options.cardOptions) ApplyUltrasnd(options);
  switch (options.mode) {
    case Mode::Play:
      return PlayMode();
    case Mode::Render:
      return RenderMode();
    case Mode::Timeline:
      return TimelineMode();
    case Mode::Info:
      return InfoMode();
  }
  return 2;
}
