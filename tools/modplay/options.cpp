// modplay's command line: the usage text and the parse into Options.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sound/sound.h"
#include "tools/modplay/modplay.h"

namespace modplay {

// Turns the argument list into Options in one pass from left to right, storing values as they are
// read, and holds the help text. Each argument is tried as an option without a value, then as one
// that takes the next argument, and otherwise counts as a file. A refusal travels back up as false
// with the message already filled in, and the first one ends the parse. Rules that need the whole
// line, such as whether a rate goes with the mode, wait until the last argument has been read.
// After an error the options keep what was stored before it.
const char kUsage[] =
    "usage: modplay [options] FILE...\n"
    "       modplay --render OUT [--seconds S] [--rate R] [options] FILE\n"
    "       modplay --timeline [--max-rows N] [options] FILE\n"
    "       modplay --info [options] FILE\n"
    "Plays MOD, S3M and XM modules on the emulated GF1 card. A FILE named - is read\n"
    "from standard input.\n"
    "  (no mode)            play in real time, the files one after another, until\n"
    "                       the last song ends, q or Ctrl+C\n"
    "  --render OUT         write the card's output in virtual time, until the song\n"
    "                       ends or S seconds have been rendered (at most 20 minutes\n"
    "                       a loop): OUT.wav (16-bit), OUT.flac, or - for a WAV\n"
    "                       stream on standard output\n"
    "  --timeline           print 'order pattern row' for every row the sequencer\n"
    "                       reads, until the song ends or N rows (default 20000)\n"
    "  --info               print the song's details and length, the instruments\n"
    "                       and their samples\n"
    "Playing:\n"
    "  --view               the full-screen view (pattern, meters) instead of the\n"
    "                       status line\n"
    "  --quiet              show nothing while playing\n"
    "  --shuffle            play the files in a random order\n"
    "  --loop N|forever     play each song N more times by letting it wrap (also\n"
    "                       for --render and --timeline)\n"
    "  Keys: space pause, left/right order, up/down or n/p file, +/- volume,\n"
    "  1-9 0 mute channels 1-10, s solo, r restart, l loop, i instruments,\n"
    "  v view, h or ? help, q or Esc quit.\n"
    "Rendering:\n"
    "  --rate R             resample to R Hz (8000-192000, e.g. 44100 or 48000);\n"
    "                       without it the card's own rate, 617400 / voices Hz\n"
    "Options:\n"
    "  --separation N       stereo separation 0-127 (default 64) of the channels\n"
    "                       without a pan of their own; XM channels all have one\n"
    "  --volume N           master volume 16-255: every voice's card volume scaled by\n"
    "                       N/64 in the card's logarithmic form, so 64 plays the\n"
    "                       song's volumes as they are and each step is about 1.1 dB\n"
    "                       at full level. Default: the loudest at which the whole\n"
    "                       song does not clip, at most the sound unit's own choice\n"
    "                       for the channel count (64 up to 5 channels, down to 54\n"
    "                       for 32); finding it plays the song through once or a few\n"
    "                       times in virtual time\n"
    "  --base PORT          the card's base port in hex, 210-260 (default 220)\n"
    "  --irq LINE           the card's interrupt line (2, 3, 5, 7, 11, 12, 15): the\n"
    "                       card's timer drives the player\n"
    "  --dma CHANNEL        the card's DMA channel (1, 3, 5, 6, 7): samples go up\n"
    "                       by DMA\n"
    "                       Without --base, --irq and --dma, ULTRASND describes the\n"
    "                       card when it is set: ULTRASND=220,1,1,11,7 is the port,\n"
    "                       the DMA channel, the second DMA channel, the interrupt\n"
    "                       line and the second interrupt line.\n"
    "  --pan-commands on|off        pan commands act (default on)\n"
    "  --stop-on-speed-zero on|off  set speed 0 stops the song (default off)\n"
    "  --help, --version\n";

namespace {

// Accepts the text only when strtoul uses all of it: an empty text leaves end at its start, "12x"
// leaves it at the x, and a number too large sets errno, which is why errno is cleared first. On
// failure the caller's value stays as it was.
bool ParseUnsigned(const char* text, int base, unsigned long& value) {
  char* end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(text, &end, base);
  // strtoul takes a minus sign and negates the result as unsigned, so "-1" would come back as the
  // largest unsigned long without an error; hence the test of the first character.
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-') return false;
  value = v;
  return true;
}

bool ParseSeconds(const char* text, double& value) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  if (errno != 0 || end == text || *end != '\0') return false;
  // Written as a negated range so that "nan", which strtod accepts, is refused too: every
  // comparison with it is false. The lower bound also keeps out 0, which in Options means until
  // the song ends.
  if (!(v >= kMinRenderSeconds && v <= kMaxRenderSeconds)) return false;
  value = v;
  return true;
}

// Matches the two lower-case words exactly; for anything else the option keeps its setting.
bool ParseSwitch(const std::string& text, bool& value) {
  if (text != "on" && text != "off") return false;
  value = text == "on";
  return true;
}

// Hex port, with or without 0x or a trailing h: 220, 0x220, 220h.
bool ParsePort(std::string text, uint16_t& port) {
  // h is no hex digit, so strtoul would stop at it and the text would be refused. A lone "h"
  // becomes empty here and fails in ParseUnsigned.
  if (!text.empty() && (text.back() == 'h' || text.back() == 'H')) text.pop_back();
  unsigned long value = 0;
  if (!ParseUnsigned(text.c_str(), 16, value)) return false;
  // The low four bits must be clear, which leaves the six ports from 210h to 260h in steps of 10h:
  // 240 passes, 245 does not. The range also makes the cast to 16 bits lossless.
  if (value < 0x210 || value > 0x260 || (value & 0xF) != 0) return false;
  port = uint16_t(value);
  return true;
}

// The count is of repeats, so 0 is valid and plays the song once.
bool ParseLoops(const std::string& text, int& loops) {
  unsigned long n = 0;
  if (text == "forever") {
    loops = kLoopForever;
    return true;
  }
  // The bound is checked on the unsigned long, before the cast to int could change a large number.
  if (!ParseUnsigned(text.c_str(), 10, n) || n > unsigned(kMaxLoops)) return false;
  loops = int(n);
  return true;
}

// Play is the default and no option selects it, so here it stands for no mode chosen yet. Giving
// the same mode twice is accepted; "--render a.wav --info" is not.
bool SetMode(Options& o, Mode mode, std::string& message) {
  if (o.mode != Mode::Play && o.mode != mode) {
    message = "choose one of --render, --timeline and --info";
    return false;
  }
  o.mode = mode;
  return true;
}

// The caller passes only --base, --irq and --dma, so the last branch takes its name for granted.
bool ParseCardOption(const std::string& name, const char* value, Options& o, std::string& message) {
  unsigned long n = 0;
  // One of the three is enough to set this; those not given keep their defaults.
  o.cardOptions = true;
  if (name == "--base") {
    if (ParsePort(value, o.base)) return true;
    message = "--base wants a port in hex: 210, 220, 230, 240, 250 or 260";
  } else if (name == "--irq") {
    // The bound comes before the cast to 16 bits: without it 65543 would turn into 7 and pass as a
    // valid line.
    if (ParseUnsigned(value, 10, n) && n <= 15 && sound::IsCardInterruptLine(uint16_t(n))) {
      o.irq = uint8_t(n);
      return true;
    }
    message = "--irq wants one of the card's lines: 2, 3, 5, 7, 11, 12, 15";
  } else {
    // Same order as for the interrupt line: 65537 would otherwise be cut to channel 1.
    if (ParseUnsigned(value, 10, n) && n <= 7 && sound::IsCardDmaChannel(uint16_t(n))) {
      o.dma = uint8_t(n);
      return true;
    }
    message = "--dma wants one of the card's channels: 1, 3, 5, 6, 7";
  }
  return false;
}

// The last branch handles whatever name is left, which today is --loop. A new option listed in
// TakesValue but given no branch of its own would be parsed as a loop count.
bool ParseCountOption(const std::string& name, const char* value, Options& o, std::string& message) {
  unsigned long n = 0;
  if (name == "--max-rows") {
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
  } else if (name == "--volume") {
    // The lower bound keeps 0 out, since a volume of 0 in Options means the factor is chosen from
    // the song.
    if (ParseUnsigned(value, 10, n) && n >= kLowestVolume && n <= 255) {
      o.volume = uint8_t(n);
      return true;
    }
    message = "--volume wants a master volume from 16 to 255 (64: the song's own volumes)";
  } else if (name == "--rate") {
    if (ParseUnsigned(value, 10, n) && n >= 8000 && n <= 192000) {
      o.rate = uint32_t(n);
      return true;
    }
    message = "--rate wants a rate in Hz from 8000 to 192000";
  } else {
    if (ParseLoops(value, o.loops)) return true;
    message = "--loop wants a count from 0 to " + std::to_string(kMaxLoops) + " or forever";
  }
  return false;
}

// One option with its value at argv[i + 1]; false with a message on error.
bool ParseValueOption(const std::string& name, const char* value, Options& o, std::string& message) {
  if (name == "--render") {
    o.outPath = value;
    return SetMode(o, Mode::Render, message);
  }
  if (name == "--seconds") {
    if (ParseSeconds(value, o.seconds)) return true;
    message = "--seconds wants a number of seconds from 0.001 to 1200 (20 minutes, the longest render)";
    return false;
  }
  if (name == "--base" || name == "--irq" || name == "--dma") return ParseCardOption(name, value, o, message);
  if (name == "--pan-commands") {
    if (ParseSwitch(value, o.panCommands)) return true;
    message = "--pan-commands wants on or off";
    return false;
  }
  if (name == "--stop-on-speed-zero") {
    if (ParseSwitch(value, o.stopOnSpeedZero)) return true;
    message = "--stop-on-speed-zero wants on or off";
    return false;
  }
  return ParseCountOption(name, value, o, message);
}

// Names must match in full, so "--rate=44100" is an unknown option. A name handled in
// ParseValueOption but absent from this list never gets there.
bool TakesValue(const std::string& name) {
  static const char* const kNames[] = {"--render", "--seconds", "--max-rows", "--separation",
                                       "--base", "--irq", "--dma", "--pan-commands",
                                       "--stop-on-speed-zero", "--rate", "--loop", "--volume"};
  for (const char* known : kNames) {
    if (name == known) return true;
  }
  return false;
}

// Options without a value; false when `a` is none of them.
bool ParseFlag(const std::string& a, Options& o, std::string& message, bool& ok) {
  // The return value says whether the option was recognised, ok whether it was accepted: --info
  // after --timeline returns true with ok false, so the caller reports the mode conflict and not
  // an unknown option.
  ok = true;
  if (a == "--timeline" || a == "--info") {
    ok = SetMode(o, a == "--info" ? Mode::Info : Mode::Timeline, message);
  } else if (a == "--view") {
    o.view = true;
  } else if (a == "--quiet") {
    o.quiet = true;
  } else if (a == "--shuffle") {
    o.shuffle = true;
  } else {
    return false;
  }
  return true;
}

// What the parsed options cannot be together.
bool CheckCombination(const Options& o, std::string& message) {
  if (o.files.empty()) {
    message = "no module file given";
    return false;
  }
  if (o.mode != Mode::Play && o.files.size() > 1) {
    message = "one module file at a time outside play mode";
    return false;
  }
  // Tested after the parse because --rate may stand before --render on the line.
  if (o.rate != 0 && o.mode != Mode::Render) {
    message = "--rate is for --render";
    return false;
  }
  return true;
}

}  // namespace

ParseResult ParseCommandLine(int argc, char** argv, Options& o, std::string& message) {
  bool ok = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Returns at once, so help needs no file and later arguments go unread; an error further left
    // is still reported first.
    if (a == "--help" || a == "-h") return ParseResult::Help;
    if (a == "--version") return ParseResult::Version;
    if (ParseFlag(a, o, message, ok)) {
      if (!ok) return ParseResult::Error;
    } else if (TakesValue(a)) {
      if (i + 1 >= argc) {
        message = a + " wants a value";
        return ParseResult::Error;
      }
      // The next argument is taken whatever it looks like, which lets "--render -" name standard
      // output. The increment keeps it from being read again as an option or a file.
      if (!ParseValueOption(a, argv[++i], o, message)) return ParseResult::Error;
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone "-" is too short for this branch and goes on to the files, where it means standard
      // input.
      message = "unknown option " + a;
      return ParseResult::Error;
    } else {
      o.files.push_back(a);
    }
  }
  return CheckCombination(o, message) ? ParseResult::Run : ParseResult::Error;
}

}  // namespace modplay
