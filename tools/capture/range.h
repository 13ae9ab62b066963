// The part of the run that is written: the retraces from the first one at
// order --from to the last one at order --to, and the sound that goes with
// them. The show always runs from its start, so the pictures are those of a
// whole run. A sample belongs to the latest retrace at or before its time;
// samples before the first retrace go with the first retrace.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/host.h"

namespace capture {

class Range : public machine::AudioSink {
 public:
  // `next` gets the kept sound; from/to −1 leave that end open.
  Range(int fromOrder, int toOrder, machine::AudioSink& next) : from_(fromOrder), to_(toOrder), next_(next) {}

  // Every retrace in turn, with the music's order then; true when it is kept.
  bool OnRetrace(machine::Time time, int order);
  void OnAudio(const int16_t* stereo, size_t frames, double rate) override;
  // The sound not yet released goes with the last retrace's decision.
  void Finish() override;

  // Where the kept part starts in machine time (0 when it starts with the
  // run) and ends (the first retrace after it, or the end of the sound).
  double startSeconds() const { return start_; }
  double endSeconds() const { return over_ ? end_ : audioEnd_; }
  bool over() const { return over_; }
  bool started() const { return started_; }

 private:
  bool Wanted(int order) const { return (from_ < 0 || order >= from_) && (to_ < 0 || order <= to_); }
  // Whether sound at `seconds` is kept, and until when that holds.
  bool KeptAt(double seconds, double& until) const;
  void Release(double before);

  // Sound as it came, waiting until the retraces around it are known: the
  // card's output for a moment may come before or after the retrace.
  struct Chunk {
    std::vector<int16_t> stereo;
    size_t done = 0;  // frames already passed on or dropped
    double start = 0, rate = 0;
  };

  int from_, to_;
  machine::AudioSink& next_;
  bool seenRetrace_ = false, keeping_ = false, started_ = false, over_ = false;
  double start_ = 0, end_ = 0, lastRetrace_ = 0, audioEnd_ = 0;
  double segmentStart_ = 0, segmentRate_ = 0;
  uint64_t segmentFrames_ = 0;
  // The retraces where keeping changed: from each time on, kept or not.
  std::vector<std::pair<double, bool>> changes_;
  std::vector<Chunk> pending_;
};

}  // namespace capture
