// The one-line status: position, time against the song's length, speed and
// tempo, then one meter character per channel, cut to the terminal's width.
#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/machine.h"
#include "sound/sound.h"
#include "tools/modplay/modplay.h"
#include "tools/modplay/screen_state.h"
#include "tools/modplay/text_width.h"

namespace modplay {

namespace {

constexpr char kMutedGlyph[] = "\u00b7";
constexpr char kCutGlyph[] = "\u2026";

// A meter character for a level 0–64: blank, then eight block heights.
const char* MeterGlyph(uint8_t level) {
  static const char* const kGlyphs[] = {" ", "\u2581", "\u2582", "\u2583", "\u2584",
                                        "\u2585", "\u2586", "\u2587", "\u2588"};
  // The division rounds up, so any sound at all shows a bar: level 0 gives 63/64 = 0, the blank, 1
  // to 8 give the lowest block, 9 gives the second, and 64 gives 575/64 = 8, the last entry. The
  // clamp keeps louder levels inside the table.
  return kGlyphs[(std::min<unsigned>(level, 64) * 8 + 63) / 64];
}

std::string Head(const PlayerMoment& m, const SongFacts& f, bool full) {
  char text[160];
  // Tenths are cut, not rounded: 83.47 seconds gives 834 % 10 = 4, shown as 01:23.4.
  const std::string elapsed = ClockText(m.elapsed) + "." + std::to_string(int(m.elapsed * 10) % 10);
  const std::string total = ClockText(f.length, f.lengthKnown);
  if (full) {
    std::snprintf(text, sizeof text, "order %3u/%-3u pattern %3u row %3u speed %2u tempo %3u %s/%s",
                  unsigned(m.order), unsigned(f.orderCount), unsigned(m.pattern), unsigned(m.row),
                  unsigned(m.speed), unsigned(m.tempo), elapsed.c_str(), total.c_str());
  } else {
    std::snprintf(text, sizeof text, "%u/%u r%u %s/%s", unsigned(m.order), unsigned(f.orderCount),
                  unsigned(m.row), ClockText(m.elapsed).c_str(), total.c_str());
  }
  std::string head = text;
  if (full && f.volume >= 0) head += " master " + std::to_string(f.volume);
  if (full) head += " vol " + std::to_string(m.musicVolume);
  const std::string loop = LoopText(f);
  if (!loop.empty()) head += " " + loop;
  if (m.paused) head += " paused";
  return head;
}

std::string Meters(const PlayerMoment& m, int room) {
  std::string meters;
  const int shown = std::min<int>(int(m.channels), std::max(room, 0));
  for (int c = 0; c < shown; ++c) {
    // When the channels don't fit, the last column shows the cut mark in place of a meter, even
    // for a muted channel: 32 channels in 20 columns give 19 meters and the mark.
    const bool cut = c == shown - 1 && shown < int(m.channels);
    meters += cut ? kCutGlyph : m.muted[c] ? kMutedGlyph : MeterGlyph(m.levels[c]);
  }
  return meters;
}

}  // namespace

PlayerMoment ReadMoment() {
  PlayerMoment m;
  // With interrupts off the player cannot move on between these reads, so position, speed and
  // levels belong to the same moment.
  machine::DisableInterrupts();
  m.order = sound::GetOrderWord();
  m.pattern = sound::GetPattern();
  m.row = sound::GetRow();
  m.speed = sound::GetSpeed();
  m.tempo = sound::GetTempo();
  m.globalVolume = sound::GetGlobalVolume();
  m.musicVolume = sound::GetMusicVolume();
  m.channels = std::min<unsigned>(sound::GetChannelsUsed(), 32);
  for (unsigned c = 0; c < m.channels; ++c) {
    m.levels[c] = sound::GetChannelLevel(uint8_t(c));
    m.muted[c] = sound::IsChannelMuted(uint8_t(c)) != 0;
  }
  machine::EnableInterrupts();
  // Asks with the order copied above, so the row count matches the snapshot even if the player has
  // since moved on.
  m.rows = sound::GetPatternRows(m.order);
  return m;
}

std::string ClockText(double seconds, bool known) {
  if (!known || seconds < 0) return "--:--";
  const unsigned whole = unsigned(seconds);
  char text[16];
  // Minutes run past 59 instead of turning into hours: 3725 seconds gives 62:05.
  std::snprintf(text, sizeof text, "%02u:%02u", whole / 60, whole % 60);
  return text;
}

std::string LoopText(const SongFacts& f) {
  if (f.loops == 0) return "";
  // The pass playing: the wrap that ends the last one is not shown.
  const bool forever = f.loops == kLoopForever;
  const int pass = forever ? f.wrapsDone : std::min(f.wrapsDone, f.loops);
  return "loop " + std::to_string(pass) + "/" + (forever ? "\u221e" : std::to_string(f.loops));
}

const char kHelpLine[] =
    "space pause  \u2190\u2192 order  \u2191\u2193 n p file  + - volume  1-9 0 mute  s solo  "
    "r restart  l loop  i instruments  v view  q quit";

std::string StatusLine(const PlayerMoment& m, const SongFacts& f, int width) {
  // One column stays free so that the line does not wrap; below 9 columns the floor of 8 wins.
  const int room = std::max(width - 1, 8);
  std::string head = Head(m, f, true);
  // The 3 is the space and two bars around the meters. At width 80 room is 79: a head of 77
  // switches to the short form, while one of 76 stays but leaves no meters.
  if (TextWidth(head) + 3 > room) head = Head(m, f, false);
  head = CutToWidth(head, room);
  const int meterRoom = room - TextWidth(head) - 3;
  std::string line = "\r" + head;
  if (meterRoom > 0 && m.channels > 0) line += " |" + Meters(m, meterRoom) + "|";
  return line + "\x1b[K";
}

}  // namespace modplay
