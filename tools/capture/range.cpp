#include "tools/capture/range.h"

#include <algorithm>
#include <cmath>

namespace capture {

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
  // What came before this retrace goes with the one before it, or with this
  // one when it is the first.
  Release(seconds, seenRetrace_ ? keeping_ : keep);
  seenRetrace_ = true;
  keeping_ = keep;
  return keep;
}

void Range::OnAudio(const int16_t* stereo, size_t frames, double rate) {
  if (rate != pendingRate_ && !pending_.empty()) Release(INFINITY, keeping_);
  if (pending_.empty()) pendingStart_ = audioEnd_;
  pendingRate_ = rate;
  pending_.insert(pending_.end(), stereo, stereo + 2 * frames);
  audioEnd_ += double(frames) / rate;
}

void Range::Finish() {
  Release(INFINITY, seenRetrace_ ? keeping_ : Wanted(0));
  next_.Finish();
}

// Passes on (or drops) the pending samples whose time is before `before`.
void Range::Release(double before, bool keep) {
  const size_t held = pending_.size() / 2;
  if (held == 0) return;
  double due = std::ceil((before - pendingStart_) * pendingRate_);
  const size_t count = std::isinf(before) ? held : size_t(std::clamp(due, 0.0, double(held)));
  if (count == 0) return;
  if (keep) next_.OnAudio(pending_.data(), count, pendingRate_);
  pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(2 * count));
  pendingStart_ = audioEnd_ - double(pending_.size() / 2) / pendingRate_;
}

}  // namespace capture
