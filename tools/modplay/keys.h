// The player's keys: typed bytes turned into commands. Arrow keys come as
// escape sequences (ESC [ A or ESC O A); an ESC with nothing after it in
// the same read is the Esc key itself.
#pragma once

#include <string>
#include <vector>

namespace modplay {

enum class Command {
  Pause,
  PreviousOrder,
  NextOrder,
  NextFile,
  PreviousFile,
  VolumeUp,
  VolumeDown,
  Mute,  // with a channel 0–9
  Solo,
  Restart,
  Loop,
  Instruments,
  SwitchView,
  Help,
  Quit,
};

struct KeyCommand {
  Command command;
  int channel = 0;  // Mute: the channel, 0-based
};

// The commands of the bytes typed; bytes and sequences that mean nothing
// are left out.
std::vector<KeyCommand> DecodeKeys(const std::string& typed);

}  // namespace modplay
