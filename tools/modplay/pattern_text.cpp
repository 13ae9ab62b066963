// Entries shown in the notation of the song's own format. The player keeps
// commands by numbers of its own, with a few parameters converted at load
// (pans spread to 0–FFh, MOD breaks from decimal); the view shows the
// number's letter and the parameter as the player holds it.
#include "tools/modplay/pattern_text.h"

#include <cstdio>

namespace modplay {

namespace {

constexpr uint8_t kNoNote = 0xFF, kKeyOff = 0xFE, kNone = 0xFF, kNoCommand = 0x7F;
constexpr uint8_t kLastCommand = 0x26;
constexpr char kNames[12][3] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};

// How a command shows: its letter, then either the parameter as two hex
// digits (sub 0) or a sub-command digit and the parameter's low nibble.
struct Shown {
  char letter;
  char sub;
};

// By the player's command number 00h–26h, for MOD and XM.
constexpr Shown kModXm[kLastCommand + 1] = {
    {'0', 0},   {'1', 0},   {'2', 0},   {'3', 0},   {'4', 0},   {'5', 0},   {'6', 0},
    {'7', 0},   {'8', 0},   {'9', 0},   {'A', 0},   {'B', 0},   {'C', 0},   {'D', 0},
    {'F', 0},   {'F', 0},   {'E', '0'}, {'E', '1'}, {'E', '2'}, {'E', '3'}, {'E', '4'},
    {'E', '5'}, {'E', '6'}, {'E', '7'}, {'P', 0},   {'R', 0},   {'E', 'A'}, {'E', 'B'},
    {'E', 'C'}, {'E', 'D'}, {'E', 'E'}, {'E', 'F'}, {'T', 0},   {'X', '1'}, {'X', '2'},
    {'G', 0},   {'U', 0},   {'H', 0},   {'L', 0}};

// The same for S3M.
constexpr Shown kS3m[kLastCommand + 1] = {
    {'J', 0},   {'F', 0},   {'E', 0},   {'G', 0},   {'H', 0},   {'L', 0},   {'K', 0},
    {'R', 0},   {'X', 0},   {'O', 0},   {'D', 0},   {'B', 0},   {'C', 0},   {'C', 0},
    {'T', 0},   {'A', 0},   {'S', '0'}, {'F', 'F'}, {'E', 'F'}, {'S', '1'}, {'S', '3'},
    {'S', '2'}, {'S', 'B'}, {'S', '4'}, {'P', 0},   {'Q', 0},   {'D', 'F'}, {'D', 'F'},
    {'S', 'C'}, {'S', 'D'}, {'S', 'E'}, {'S', 'F'}, {'I', 0},   {'F', 'E'}, {'E', 'E'},
    {'V', 0},   {'U', 0},   {'W', 0},   {'L', 0}};

// The volume column's commands 5–E (high nibble of 50h–EFh).
constexpr char kColumnLetters[] = "-+DUSVPLRM";

std::string Hex2(unsigned v) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", v & 0xFF);
  return text;
}

std::string NoteText(uint8_t note) {
  if (note == kNoNote) return "";
  if (note == kKeyOff) return "===";
  const unsigned semitone = note & 0x0F, octave = note >> 4;
  if (semitone >= 12) return "???";
  return std::string(kNames[semitone]) + char('0' + octave % 10);
}

std::string VolumeText(uint8_t volume) {
  if (volume == kNone) return "";
  if (volume <= 0x40) return Hex2(volume);
  const unsigned kind = volume >> 4;
  if (kind < 5 || kind > 0xE) return "??";
  const char digits[] = "0123456789ABCDEF";
  return std::string(1, kColumnLetters[kind - 5]) + digits[volume & 0x0F];
}

std::string CommandText(uint8_t command, uint8_t param, uint8_t format) {
  if (command == kNoCommand) return "";
  if (command > kLastCommand) return "???";
  const Shown shown = (format == 2 ? kS3m : kModXm)[command];
  std::string text(1, shown.letter);
  if (shown.sub == 0) return text.append(Hex2(param));
  const char digits[] = "0123456789ABCDEF";
  return text.append(1, shown.sub).append(1, digits[param & 0x0F]);
}

}  // namespace

EntryParts EntryText(const sound::PatternEntry& e, uint8_t format) {
  EntryParts parts;
  parts.note = NoteText(e.note);
  parts.instrument = e.instrument == kNone ? "" : Hex2(unsigned(e.instrument) + 1);
  parts.volume = VolumeText(e.volume);
  parts.command = CommandText(e.command, e.param, format);
  return parts;
}

}  // namespace modplay
