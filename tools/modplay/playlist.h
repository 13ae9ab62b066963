// The files to play, in the order given or shuffled, and the one playing.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace modplay {

class Playlist {
 public:
  Playlist(std::vector<std::string> files, bool shuffle);
  bool done() const { return position_ >= files_.size(); }
  const std::string& current() const { return files_[position_]; }
  size_t position() const { return position_; }
  size_t size() const { return files_.size(); }
  // The next file (done() after the last); the previous one, or the first
  // again from the first.
  void Next() { ++position_; }
  void Previous() {
    if (position_ > 0) --position_;
  }

 private:
  std::vector<std::string> files_;
  size_t position_ = 0;
};

}  // namespace modplay
