// The song's length by the rule the player ends by: a pass in virtual time
// from the start until the song wraps (a jump back or the end of the order
// list), as many times as the loop count asks.
#pragma once

#include <cstdint>
#include <vector>

namespace modplay {

struct SongTimes {
  bool known = false;    // false: the song did not wrap within the pass's limit
  double length = 0;     // seconds to the first wrap
  double total = 0;      // seconds to the end of the last loop; 0 when looping forever
  // Seconds at which each order is first entered; negative for an order the
  // song never reaches.
  std::vector<double> orderStart;
};

// Measures the loaded song; call on a machine in virtual time, before the
// song is started. Leaves the song stopped.
SongTimes MeasureSong(int loops);

}  // namespace modplay
