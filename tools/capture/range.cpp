#include "tools/capture/range.h"

#include <algorithm>
#include <cmath>

namespace capture {

namespace {

constexpr double kSlack = 1e-6;  // of a sample

}  // namespace

bool Range::OnRetrace(machine::Time time, int order) {
  const double seconds = double(time) / double(machine::kPicosecondsPerSecond);
  const bool keep = !over_ && Wanted(order);
  if (keep && !started_) {
    started_ = true;
    start_ = seenRetrace_ ? seconds : 0.0;
  } else if (!keep && started_ && !over_) {
    over_ = true;
    end_ = seconds;
  }
  // The sound before the first retrace goes with it.
  if (!seenRetrace_) changes_.push_back({-INFINITY, keep});
  if (seenRetrace_ && keep != keeping_) changes_.push_back({seconds, keep});
  seenRetrace_ = true;
  keeping_ = keep;
  lastRetrace_ = seconds;
  Release(seconds);
  return keep;
}

// The sound's time is counted in whole frames since the last change of
// rate, so that it does not drift by rounding over a long run.
void Range::OnAudio(const int16_t* stereo, size_t frames, double rate) {
  if (rate != segmentRate_) {
    segmentStart_ = audioEnd_;
    segmentFrames_ = 0;
    segmentRate_ = rate;
  }
  const double start = segmentStart_ + double(segmentFrames_) / rate;
  segmentFrames_ += frames;
  audioEnd_ = segmentStart_ + double(segmentFrames_) / rate;
  pending_.push_back({std::vector<int16_t>(stereo, stereo + 2 * frames), 0, start, rate});
  if (seenRetrace_) Release(lastRetrace_);
}

void Range::Finish() {
  if (!seenRetrace_) changes_.push_back({-INFINITY, Wanted(0)});
  Release(INFINITY);
  next_.Finish();
}

bool Range::KeptAt(double seconds, double& until) const {
  bool kept = changes_.front().second;
  until = INFINITY;
  for (const auto& [time, keep] : changes_) {
    if (time > seconds) {
      until = time;
      break;
    }
    kept = keep;
  }
  return kept;
}

// Passes on (or drops) the waiting sound up to `before`, in spans of one
// decision each. A sample within a millionth of a sample of a retrace's
// time counts as at it, whatever the rounding of the two times.
void Range::Release(double before) {
  size_t chunk = 0;
  for (; chunk < pending_.size(); ++chunk) {
    Chunk& c = pending_[chunk];
    const size_t frames = c.stereo.size() / 2;
    while (c.done < frames) {
      const double at = c.start + (double(c.done) + kSlack) / c.rate;
      double until;
      const bool kept = KeptAt(at, until);
      const double end = std::min(until, before);
      const double due = std::isinf(end) ? double(frames) : std::ceil((end - c.start) * c.rate - kSlack);
      const size_t upTo = size_t(std::clamp(due, double(c.done), double(frames)));
      if (upTo == c.done) break;
      if (kept) next_.OnAudio(c.stereo.data() + 2 * c.done, upTo - c.done, c.rate);
      c.done = upTo;
    }
    if (c.done < frames) break;
  }
  pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(chunk));
}

}  // namespace capture
