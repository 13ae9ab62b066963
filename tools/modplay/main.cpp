// modplay: the sound unit's player on any MOD, S3M or XM file, running on the
// stand-in machine. Plays files in real time with keys and a status line or
// a full-screen view, renders the card's output to a file in virtual time,
// prints the row timeline as the sequencer reads it, or prints the song's
// details.
//
//   modplay [options] FILE...
//   modplay --render OUT [--seconds S] [--rate R] [options] FILE
//   modplay --timeline [--max-rows N] [options] FILE
//   modplay --info [options] FILE
#include <cstdio>
#include <string>

#include "platform/host.h"
#include "platform/out/host.h"
#include "sound/sound.h"
#include "tools/modplay/modplay.h"

namespace modplay {

Options options;

namespace {

// The getters' results, from a machine run of their own.
uint16_t ultrasndPort = 0, ultrasndIrq = 0, ultrasndDma = 0;

int ReadUltrasnd() {
  ultrasndPort = sound::GetUltrasndPort();
  ultrasndIrq = sound::GetUltrasndIrq();
  ultrasndDma = sound::GetUltrasndDma();
  return 0;
}

}  // namespace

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
  if (sound::IsCardInterruptLine(ultrasndIrq)) {
    o.irq = uint8_t(ultrasndIrq);
  } else if (ultrasndIrq != 0) {
    // The getter's number for a field that is empty or not a line (220,,,,
    // gives 65532) means nothing to the user: the setting is quoted instead.
    const char* value = std::getenv("ULTRASND");
    std::fprintf(stderr, "modplay: ULTRASND=%s names no interrupt line the card can use (2, 3, 5, 7, 11, "
                 "12, 15); playing from the PC timer\n", value ? value : "");
  }
  if (sound::IsCardDmaChannel(ultrasndDma)) o.dma = uint8_t(ultrasndDma);
}


}  // namespace modplay

int main(int argc, char** argv) {
  machine::CatchEndSignals();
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
  out::UseHostOutputs();
  if (!PrepareInputs(options.files)) return 1;
  options.file = options.files.front();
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
