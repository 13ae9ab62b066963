// Playing in real time: the files of the command line one after another,
// each first loaded and measured in virtual time (so that a file that does
// not load is named before the audio device opens, and the song's length is
// known), then played through the audio device with the keys read between
// the machine's idle calls and the status line or the full view drawn.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/out/host.h"
#include "platform/machine.h"
#include "sound/sound.h"
#include "tools/modplay/keys.h"
#include "tools/modplay/modplay.h"
#include "tools/modplay/playlist.h"
#include "tools/modplay/screen_state.h"
#include "tools/modplay/session.h"
#include "tools/modplay/song_length.h"
#include "tools/modplay/text_width.h"
#include "tools/modplay/tty.h"

namespace modplay {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kCtrlBreakVector = 0x23;
constexpr uint16_t kVolumeStep = 4;
constexpr uint16_t kMaxMusicVolume = 64;
constexpr auto kStatusInterval = std::chrono::milliseconds(100);
// The full view at about the screen's pace; only changed lines are sent.
constexpr auto kViewInterval = std::chrono::milliseconds(16);
// The clock stands still this long without a pause: the audio device died.
constexpr auto kStalledAfter = std::chrono::seconds(3);

enum class Ending { SongEnd, NextFile, PreviousFile, Quit, DeviceStopped };

// What lasts from file to file.
struct Session {
  bool view = false;       // the full view, else the status line
  bool showing = true;     // not --quiet
  bool terminal = false;   // standard output is a terminal
  bool saidNoDevice = false;
  Panels panels;
  unsigned fileNumber = 1, fileCount = 1;
  std::vector<std::string> screen;  // the full view's lines as drawn last
};
Session session;

// The file playing.
struct Playing {
  SongTimes times;
  SongFacts facts;
  Ending ending = Ending::SongEnd;
  int wrapsAllowed = 0;  // kLoopForever, or wraps before the song ends
  uint8_t lastLoops = 0;
  double baseSeconds = 0;  // song time at baseTicks
  uint32_t baseTicks = 0;
  int lastToggled = 0;     // channel for solo
  bool paused = false;
};
Playing playing;

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return Printable(slash == std::string::npos ? path : path.substr(slash + 1));
}

const char* FormatName(uint8_t kind) { return kind == 1 ? "MOD" : kind == 2 ? "S3M" : kind == 3 ? "XM" : "?"; }

// ---- Time in the song.

double Elapsed(uint32_t ticks) { return playing.baseSeconds + SecondsOfTicks(ticks - playing.baseTicks); }

// The song continues from the start of `order`: its time from the measure,
// or, for an order the pass never reached, the time so far.
void Rebase(uint16_t order) {
  const uint32_t ticks = sound::GetTicks();
  const auto& starts = playing.times.orderStart;
  playing.baseSeconds = order < starts.size() && starts[order] >= 0 ? starts[order] : Elapsed(ticks);
  playing.baseTicks = ticks;
}

// ---- Drawing.

void Draw(bool force) {
  static Clock::time_point next;
  const Clock::time_point now = Clock::now();
  if (!session.showing || (!force && now < next)) return;
  next = now + (session.view ? kViewInterval : kStatusInterval);
  PlayerMoment m = ReadMoment();
  m.paused = playing.paused;
  m.elapsed = Elapsed(sound::GetTicks());
  playing.facts.loops = playing.wrapsAllowed;
  if (session.view) {
    if (tty::TakeResize()) {
      tty::Write("\x1b[2J");
      session.screen.clear();
    }
    std::vector<std::string> lines = FullViewLines(m, playing.facts, session.panels, tty::Columns(), tty::Rows());
    tty::Write(Repaint(session.screen, lines));
    session.screen = std::move(lines);
  } else {
    tty::Write(StatusLine(m, playing.facts, session.terminal ? tty::Columns() : 200));
  }
}

// In the status line's mode, a text printed above the line.
void PrintAbove(const std::string& text) {
  if (!session.showing || session.view) return;
  tty::Write("\r\x1b[K" + text + "\n");
  Draw(true);
}

void PrintInstruments() {
  std::string list;
  for (uint16_t i = 0; i < sound::GetInstrumentCount(); ++i) {
    const std::string name = InstrumentName(i);
    if (name.find_first_not_of(' ') != std::string::npos) list += "  " + std::to_string(i + 1) + " " + name + "\n";
  }
  if (!list.empty()) list.pop_back();
  PrintAbove(list.empty() ? "(no instrument names)" : list);
}

void SwitchView() {
  if (!session.terminal || !session.showing) return;
  session.view = !session.view;
  if (session.view) {
    tty::Write("\r\x1b[K");
    tty::EnterFullScreen();
    session.screen.clear();
  } else {
    tty::LeaveFullScreen();
  }
  Draw(true);
}

// ---- Keys.

void ToggleMute(int channel) {
  if (channel >= int(std::min<unsigned>(sound::GetChannelsUsed(), 32))) return;
  const uint8_t c = uint8_t(channel);
  sound::SetChannelMute(c, sound::IsChannelMuted(c) ? 0 : 1);
  playing.lastToggled = channel;
}

// Solo: every other channel muted; again, every channel back on.
void ToggleSolo() {
  const unsigned channels = std::min<unsigned>(sound::GetChannelsUsed(), 32);
  const unsigned solo = unsigned(playing.lastToggled);
  bool soloed = sound::IsChannelMuted(uint8_t(solo)) == 0;
  for (unsigned c = 0; c < channels; ++c) {
    if (c != solo && sound::IsChannelMuted(uint8_t(c)) == 0) soloed = false;
  }
  for (unsigned c = 0; c < channels; ++c) sound::SetChannelMute(uint8_t(c), !soloed && c != solo ? 1 : 0);
}

void MoveOrder(int delta) {
  const int order = int(sound::GetOrderWord()) + delta;
  if (order < 0 || order >= int(sound::GetOrderCount())) return;
  sound::SetPosition(uint16_t(order));
  Rebase(uint16_t(order));
}

void Restart() {
  sound::SetPosition(0);
  playing.wrapsAllowed = options.loops;
  playing.facts.wrapsDone = 0;
  playing.baseSeconds = 0;
  playing.baseTicks = sound::GetTicks();
}

// Loop on: forever; off: the song ends at its next wrap.
void ToggleLoop() {
  playing.wrapsAllowed = playing.wrapsAllowed == kLoopForever ? playing.facts.wrapsDone : kLoopForever;
}

void ChangeVolume(int delta) {
  const int volume = std::clamp(int(sound::GetMusicVolume()) + delta, 0, int(kMaxMusicVolume));
  sound::SetMusicVolume(uint16_t(volume));
}

void Apply(const KeyCommand& key) {
  switch (key.command) {
    case Command::Pause:
      playing.paused = sound::TogglePause() != 0;
      break;
    case Command::PreviousOrder:
      MoveOrder(-1);
      break;
    case Command::NextOrder:
      MoveOrder(1);
      break;
    case Command::NextFile:
      playing.ending = Ending::NextFile;
      break;
    case Command::PreviousFile:
      playing.ending = Ending::PreviousFile;
      break;
    case Command::VolumeUp:
      ChangeVolume(kVolumeStep);
      break;
    case Command::VolumeDown:
      ChangeVolume(-int(kVolumeStep));
      break;
    case Command::Mute:
      ToggleMute(key.channel);
      break;
    case Command::Solo:
      ToggleSolo();
      break;
    case Command::Restart:
      Restart();
      break;
    case Command::Loop:
      ToggleLoop();
      break;
    case Command::Instruments:
      session.panels.instruments = !session.panels.instruments;
      if (!session.view) PrintInstruments();
      break;
    case Command::SwitchView:
      SwitchView();
      break;
    case Command::Help:
      session.panels.help = !session.panels.help;
      if (!session.view) PrintAbove(kHelpLine);
      break;
    case Command::Quit:
      playing.ending = Ending::Quit;
      break;
  }
}

bool Ended() { return playing.ending != Ending::SongEnd; }

// ---- The song's end, and the audio device's.

// Counts the wraps; true when the song has ended.
bool SongOver() {
  const uint8_t loops = sound::GetSongLoops();
  if (loops == playing.lastLoops) return false;
  // Set speed 0 stopped it (FFh is otherwise the count after 255 wraps).
  if (loops == 0xFF && options.stopOnSpeedZero) return true;
  playing.facts.wrapsDone += uint8_t(loops - playing.lastLoops);
  playing.lastLoops = loops;
  Rebase(sound::GetOrderWord());
  return playing.wrapsAllowed != kLoopForever && playing.facts.wrapsDone > playing.wrapsAllowed;
}

bool DeviceStalled() {
  static uint32_t lastTicks = 0;
  static Clock::time_point since;
  const uint32_t ticks = sound::GetTicks();
  if (ticks != lastTicks || playing.paused || since == Clock::time_point()) {
    lastTicks = ticks;
    since = Clock::now();
    return false;
  }
  return Clock::now() - since > kStalledAfter;
}

void FinishPlaying() {
  sound::StopMusic();
  sound::ReleaseMusic();
  if (session.showing && !session.view) tty::Write("\n");
}

// Ctrl+C, SIGTERM, SIGHUP: as under DOS, a Ctrl-Break handler that returns
// ends the program, so everything finishes here.
void OnCtrlBreak() {
  FinishPlaying();
  tty::Restore();
  dos::Terminate(0);
}

void FillFacts() {
  SongFacts& f = playing.facts;
  f = SongFacts();
  f.name = Printable(sound::GetSongName());
  f.fileName = BaseName(DisplayName(options.file));
  f.format = FormatName(sound::GetFormatKind());
  f.formatKind = sound::GetFormatKind();
  f.fileNumber = session.fileNumber;
  f.fileCount = session.fileCount;
  f.orderCount = sound::GetOrderCount();
  f.lengthKnown = playing.times.known;
  f.length = playing.times.length;
  f.volume = masterVolume;
}

void Announce() {
  if (!session.showing || session.view) return;
  std::string line;
  if (session.fileCount > 1) {
    line.append("[").append(std::to_string(session.fileNumber)).append("/");
    line.append(std::to_string(session.fileCount)).append("] ");
  }
  line.append(playing.facts.name).append(" (").append(std::to_string(sound::GetChannelsUsed()));
  line.append(" channels, ").append(ClockText(playing.times.length, playing.times.known));
  line.append(")  h keys, q quits");
  tty::Write(CutToWidth(line, session.terminal ? tty::Columns() - 1 : 200) + "\n");
}

int PlayProgram() {
  if (!LoadSong()) return 1;
  if (!out::AudioDeviceOpen() && !session.saidNoDevice) {
    std::fputs("modplay: no audio device: playing silently\n", stderr);
    session.saidNoDevice = true;
  }
  machine::SetVector(kCtrlBreakVector, OnCtrlBreak);
  FillFacts();
  playing.ending = Ending::SongEnd;
  playing.wrapsAllowed = options.loops;
  playing.paused = false;
  Announce();
  StartSong();
  while (!Ended()) {
    machine::Idle();
    for (const KeyCommand& key : DecodeKeys(tty::ReadTyped())) Apply(key);
    if (SongOver()) break;
    if (DeviceStalled()) playing.ending = Ending::DeviceStopped;
    Draw(false);
  }
  // After a key the line shows the moment it ended; a song that ended by
  // itself keeps the last line drawn while it played, before the wrap.
  if (Ended()) Draw(true);
  FinishPlaying();
  return 0;
}

// Loads the file and measures the song in virtual time.
int MeasureProgram() {
  if (!LoadSong()) return 1;
  playing = Playing();
  playing.times = MeasureSong(options.loops);
  sound::ReleaseMusic();
  return 0;
}

bool QuitRequested() { return tty::QuitAsked() || machine::QuitRequested(); }

}  // namespace

int PlayMode() {
  tty::InstallSignalHandlers();
  tty::OpenKeyboard();
  session.terminal = tty::OutputIsTerminal();
  session.showing = !options.quiet;
  session.view = options.view && session.terminal && session.showing;
  if (session.view) tty::EnterFullScreen();
  Playlist list(options.files, options.shuffle);
  session.fileCount = unsigned(list.size());
  bool failed = false, back = false;
  while (!list.done() && !QuitRequested()) {
    options.file = list.current();
    session.fileNumber = unsigned(list.position() + 1);
    Loudness loudness;
    const bool loaded = machine::Run(ConfigFor(machine::TimeMode::Virtual), MeasureProgram) == 0 &&
                        ChooseVolume(loudness);
    masterVolume = loudness.volume;
    if (QuitRequested()) break;
    if (loaded) machine::Run(ConfigFor(machine::TimeMode::Real), PlayProgram);
    const Ending ending = loaded ? playing.ending : back ? Ending::PreviousFile : Ending::NextFile;
    failed = failed || !loaded;
    if (ending == Ending::Quit) break;
    if (ending == Ending::DeviceStopped) {
      tty::Restore();
      std::fputs("modplay: the audio device stopped\n", stderr);
      return 1;
    }
    back = ending == Ending::PreviousFile && list.position() > 0;
    if (back) {
      list.Previous();
    } else if (ending != Ending::PreviousFile) {
      list.Next();
    }
  }
  tty::Restore();
  return failed ? 1 : 0;
}

}  // namespace modplay
