// The player in a web page (player.html): the sound unit on the emulated
// card, driven by the page. The page writes the module into the module's
// file system, loads it, and then, once per animation frame, lets the
// machine run up to its audio clock and reads the status as JSON: position,
// time and length, a level per channel, and the pattern view: the rows
// around the one playing, into the orders before and after, each entry in
// the notation of the song's format as modplay shows it. The song's length
// comes from a run through the song without samples in virtual time before
// it plays.
#include <emscripten.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/host.h"
#include "platform/machine.h"
#include "platform/web/page.h"
#include "sound/sound.h"
#include "tools/modplay/pattern_text.h"

namespace {

constexpr machine::Time kMillisecond = machine::kPicosecondsPerSecond / 1000;
constexpr machine::Time kStep = 10 * kMillisecond;
constexpr machine::Time kLengthStep = 100 * kMillisecond;
constexpr double kLengthLimitSeconds = 30 * 60;  // longer songs show no length
constexpr uint8_t kAutomaticVolume = 0xFF;
constexpr unsigned kMaxChannels = 32;
constexpr int kViewHalf = 8;  // rows shown above and below the one playing

struct Player {
  bool inMachine = false;  // a song is loaded into the machine's memory and the card
  bool loaded = false;     // and plays
  bool paused = false;
  double lengthSeconds = -1;  // -1: the song did not end within the limit
  std::string status;
};
Player player;


// The player's interrupts until the song first wraps, as the sequencer
// meets the wrap: the end of a run step would count up to a step too many.
struct LengthRun {
  bool ended = false;
  uint32_t ticks = 0;
};
LengthRun lengthRun;

void TraceLength(uint16_t, uint8_t, uint16_t) {
  if (lengthRun.ended || sound::GetSongLoops() == 0) return;
  lengthRun.ended = true;
  lengthRun.ticks = sound::GetTicks();
}

// Seconds until the song first wraps; -1 when it does not within the limit.
double SongLength(const char* path) {
  machine::Boot(machine::VirtualMachineConfig());
  lengthRun = LengthRun{};
  if (sound::LoadModuleWithoutSamples(path, 0, 0) == sound::kLoaded) {
    sound::SetRowTrace(TraceLength);
    sound::StartMusic(kAutomaticVolume, 64, 0);
    machine::Time limit = machine::Time(kLengthLimitSeconds * double(machine::kPicosecondsPerSecond));
    for (machine::Time done = 0; done < limit && sound::GetSongLoops() == 0; done += kLengthStep) {
      machine::AdvanceBy(kLengthStep);
    }
    if (sound::GetSongLoops() != 0 && !lengthRun.ended) lengthRun = {true, sound::GetTicks()};
    sound::StopMusic();
    sound::SetRowTrace(nullptr);
    sound::ReleaseMusic();
  }
  machine::PowerOff();
  return lengthRun.ended ? lengthRun.ticks / 1000.0 : -1;
}

// JSON text: quotes, backslashes and control characters escaped.
std::string Quoted(const char* text) {
  std::string out = "\"";
  for (const char* p = text; *p; ++p) {
    auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);  // code page 437 shown as Latin-1
      out += escape;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

unsigned Channels() { return std::min<unsigned>(sound::GetChannelsUsed(), kMaxChannels); }

// The row `offset` rows on from (order, row) in the order list's layout,
// across the ends of patterns; false before the first or past the last order.
bool StepRows(int& order, int& row, int offset) {
  const int orders = sound::GetOrderCount();
  for (; offset > 0; --offset) {
    if (++row < int(sound::GetPatternRows(uint16_t(order)))) continue;
    if (++order >= orders) return false;
    row = 0;
  }
  for (; offset < 0; ++offset) {
    if (--row >= 0) continue;
    if (--order < 0) return false;
    row = int(sound::GetPatternRows(uint16_t(order))) - 1;
  }
  return true;
}

// One view row as JSON: its order, row and each channel's entry in parts.
std::string ViewRow(int order, int row) {
  sound::PatternEntry entries[kMaxChannels];
  sound::GetPatternRow(uint16_t(order), uint16_t(row), entries);
  std::string line = "{\"order\":" + std::to_string(order) + ",\"row\":" + std::to_string(row) + ",\"cells\":[";
  for (unsigned c = 0; c < Channels(); ++c) {
    modplay::EntryParts p = modplay::EntryText(entries[c], sound::GetFormatKind());
    line += (c ? ",[" : "[") + Quoted(p.note.c_str()) + "," + Quoted(p.instrument.c_str()) + "," +
            Quoted(p.volume.c_str()) + "," + Quoted(p.command.c_str()) + "]";
  }
  return line + "]}";
}

std::string PatternView() {
  std::string view;
  if (!player.inMachine) return view;
  for (int offset = -kViewHalf; offset <= kViewHalf; ++offset) {
    int order = sound::GetOrder(), row = sound::GetRow();
    if (!StepRows(order, row, offset)) continue;
    if (!view.empty()) view += ",";
    view += ViewRow(order, row);
  }
  return view;
}

}  // namespace

extern "C" {

// Loads the module at `path`; an empty text when it plays, else why not.
EMSCRIPTEN_KEEPALIVE const char* player_load(const char* path, int separation) {
  if (player.inMachine) {
    sound::StopMusic();
    sound::ReleaseMusic();
  }
  machine::PowerOff();
  player = Player{};
  player.lengthSeconds = SongLength(path);
  machine::MachineConfig config;
  config.time = machine::TimeMode::Real;
  config.video = machine::VideoOutput::None;
  config.consoleToStdout = false;
  config.useProcessEnvironment = false;
  machine::Boot(config);
  uint8_t error = sound::LoadModule(path, 0, 0);
  if (error != sound::kLoaded) {
    machine::PowerOff();
    static char message[128];
    std::snprintf(message, sizeof message, "%s (error %u)", sound::LoadErrorText(error), unsigned(error));
    return message;
  }
  sound::StartMusic(kAutomaticVolume, static_cast<uint8_t>(std::clamp(separation, 0, 127)), 0);
  player.inMachine = player.loaded = true;
  return "";
}

// Runs the machine up to the page's clock; 1 while the song plays, 0 once
// it has wrapped (then the player stops) or when nothing is loaded.
EMSCRIPTEN_KEEPALIVE int player_run() {
  if (!player.loaded) return 0;
  machine::Time allowed = machine::Time(web::AllowedSeconds() * double(machine::kPicosecondsPerSecond));
  while (machine::Now() < allowed && sound::GetSongLoops() == 0) {
    machine::AdvanceTo(std::min(allowed, machine::Now() + kStep));
  }
  if (sound::GetSongLoops() == 0) return 1;
  sound::StopMusic();
  player.loaded = false;
  return 0;
}

EMSCRIPTEN_KEEPALIVE int player_toggle_pause() {
  if (!player.loaded) return 0;
  player.paused = sound::TogglePause() != 0;
  return player.paused ? 1 : 0;
}

// Moves `step` orders on (negative: back), within the song.
EMSCRIPTEN_KEEPALIVE void player_step_order(int step) {
  if (!player.loaded) return;
  int order = std::clamp(int(sound::GetOrder()) + step, 0, std::max(0, int(sound::GetOrderCount()) - 1));
  sound::SetPosition(static_cast<uint16_t>(order));
}

EMSCRIPTEN_KEEPALIVE void player_toggle_mute(int channel) {
  if (!player.loaded || channel < 0 || unsigned(channel) >= Channels()) return;
  auto c = static_cast<uint8_t>(channel);
  sound::SetChannelMute(c, sound::IsChannelMuted(c) ? 0 : 1);
}

// The status as JSON; valid until the next call.
EMSCRIPTEN_KEEPALIVE const char* player_status() {
  char head[256];
  std::snprintf(head, sizeof head,
                "{\"loaded\":%d,\"paused\":%d,\"order\":%u,\"orders\":%u,\"pattern\":%u,\"row\":%u,"
                "\"time\":%.3f,\"length\":%.3f,\"format\":%u,\"levels\":[",
                player.loaded ? 1 : 0, player.paused ? 1 : 0, unsigned(sound::GetOrder()),
                unsigned(sound::GetOrderCount()), unsigned(sound::GetPattern()), unsigned(sound::GetRow()),
                sound::GetTicks() / 1000.0, player.lengthSeconds, unsigned(sound::GetFormatKind()));
  std::string& s = player.status;
  s = head;
  std::string muted;
  for (unsigned c = 0; c < Channels(); ++c) {
    s += (c ? "," : "") + std::to_string(sound::GetChannelLevel(uint8_t(c)));
    muted += (c ? "," : "") + std::to_string(sound::IsChannelMuted(uint8_t(c)));
  }
  s += "],\"muted\":[" + muted + "],\"name\":" + Quoted(sound::GetSongName()) + ",\"view\":[" + PatternView() + "]}";
  return s.c_str();
}

}  // extern "C"

int main() { return 0; }
