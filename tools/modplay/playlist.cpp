/*
 * Takes over the file list and, when asked, shuffles it once here, so stepping back meets the same
 * order.
 */
#include "tools/modplay/playlist.h"

#include <algorithm>
#include <random>

namespace modplay {

Playlist::Playlist(std::vector<std::string> files, bool shuffle) : files_(std::move(files)) {
  if (!shuffle) return;
  std::random_device seed;
  std::mt19937 random(seed());
  std::shuffle(files_.begin(), files_.end(), random);
}

}  // namespace modplay
