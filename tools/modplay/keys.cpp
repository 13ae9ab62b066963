// Key bytes to commands, through a table of the single-byte keys.
#include "tools/modplay/keys.h"

namespace modplay {

namespace {

constexpr char kEscape = '\x1b';

struct ByteKey {
  char byte;
  Command command;
};

constexpr ByteKey kByteKeys[] = {
    {' ', Command::Pause},        {'n', Command::NextFile},     {'p', Command::PreviousFile},
    {'+', Command::VolumeUp},     {'=', Command::VolumeUp},     {'-', Command::VolumeDown},
    {'_', Command::VolumeDown},   {'s', Command::Solo},         {'r', Command::Restart},
    {'l', Command::Loop},         {'i', Command::Instruments},  {'v', Command::SwitchView},
    {'h', Command::Help},         {'?', Command::Help},         {'q', Command::Quit},
    {'Q', Command::Quit},
};

// The final byte of an arrow key's sequence.
bool ArrowCommand(char final, Command& command) {
  switch (final) {
    case 'A':
      command = Command::PreviousFile;
      return true;
    case 'B':
      command = Command::NextFile;
      return true;
    case 'C':
      command = Command::NextOrder;
      return true;
    case 'D':
      command = Command::PreviousOrder;
      return true;
    default:
      return false;
  }
}

// An escape sequence starting at typed[i]: CSI (ESC [ parameters final) or
// SS3 (ESC O final). Returns the index past it.
size_t DecodeEscape(const std::string& typed, size_t i, std::vector<KeyCommand>& out) {
  if (i + 1 >= typed.size()) {
    out.push_back({Command::Quit});
    return i + 1;
  }
  const char introducer = typed[i + 1];
  if (introducer != '[' && introducer != 'O') return i + 1;  // Alt+key: nothing
  size_t j = i + 2;
  while (j < typed.size() && (typed[j] < 0x40 || typed[j] > 0x7E)) ++j;  // parameters
  if (j >= typed.size()) return j;
  Command command;
  if (ArrowCommand(typed[j], command)) out.push_back({command});
  return j + 1;
}

}  // namespace

std::vector<KeyCommand> DecodeKeys(const std::string& typed) {
  std::vector<KeyCommand> out;
  for (size_t i = 0; i < typed.size();) {
    const char c = typed[i];
    if (c == kEscape) {
      i = DecodeEscape(typed, i, out);
      continue;
    }
    ++i;
    if (c >= '1' && c <= '9') {
      out.push_back({Command::Mute, c - '1'});
    } else if (c == '0') {
      out.push_back({Command::Mute, 9});
    } else {
      for (const ByteKey& key : kByteKeys) {
        if (key.byte == c) out.push_back({key.command});
      }
    }
  }
  return out;
}

}  // namespace modplay
