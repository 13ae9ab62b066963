/*
 * Queues a copy of each posted frame with a due time; Take swaps out the newest due one and sets
 * `busy_`, which Done clears. One mutex guards the shared state, and one condition variable serves
 * both Take and WaitIdle, hence notify_all. A successful Take needs a Done, or WaitIdle runs to
 * its time limit.
 */
#include "platform/out/frame_mailbox.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace out {

void FrameCopy::CopyFrom(const machine::Frame& f) {
  frame = f;
  if (f.graphics) std::memcpy(graphics.data(), f.graphics, graphics.size());
  if (f.text) std::memcpy(text.data(), f.text, text.size());
  // These point into the vectors' heap storage, which moves and swaps carry along.
  frame.graphics = graphics.data();
  frame.text = text.data();
}

void FrameMailbox::SetDelay(std::function<Clock::duration()> delay) {
  std::lock_guard<std::mutex> lock(mutex_);
  delay_ = std::move(delay);
}

void FrameMailbox::Post(const machine::Frame& frame) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Pending pending;
    if (pending_.size() >= kMaxPending) {
      pending.copy = std::move(pending_.front().copy);
      pending_.pop_front();
    } else if (!spare_.empty()) {
      pending.copy = std::move(spare_.back());
      spare_.pop_back();
    }
    pending.copy.CopyFrom(frame);
    // `delay_` runs with the mutex held, so it must not call back into the mailbox.
    pending.due = Clock::now() + (delay_ ? delay_() : Clock::duration::zero());
    pending_.push_back(std::move(pending));
  }
  changed_.notify_all();
}

bool FrameMailbox::Take(FrameCopy& out, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  const Clock::time_point end = Clock::now() + timeout;
  auto due = [this] { return !pending_.empty() && pending_.front().due <= Clock::now(); };
  while (!due() && !woken_) {
    Clock::time_point wake = end;
    if (!pending_.empty()) wake = std::min(wake, pending_.front().due);
    if (changed_.wait_until(lock, wake) == std::cv_status::timeout && Clock::now() >= end) break;
  }
  woken_ = false;
  if (!due()) return false;
  // With frames due at 10, 20 and 30 ms and now 25, the first is dropped, the second taken, the
  // third stays.
  while (pending_.size() > 1 && pending_[1].due <= Clock::now()) {
    spare_.push_back(std::move(pending_.front().copy));
    pending_.pop_front();
  }
  std::swap(out, pending_.front().copy);
  spare_.push_back(std::move(pending_.front().copy));
  pending_.pop_front();
  // Set under the same lock that empties the queue, so WaitIdle cannot return before Done.
  busy_ = true;
  return true;
}

void FrameMailbox::Done() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    busy_ = false;
  }
  changed_.notify_all();
}

void FrameMailbox::WaitIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Bounded, so a stalled output cannot hold the program up for good.
  changed_.wait_for(lock, std::chrono::seconds(2), [this] { return pending_.empty() && !busy_; });
}

void FrameMailbox::Wake() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = true;
  }
  changed_.notify_all();
}

}  // namespace out
