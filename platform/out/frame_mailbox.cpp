#include "platform/out/frame_mailbox.h"

#include <algorithm>
#include <cstring>

namespace out {

void FrameCopy::CopyFrom(const machine::Frame& f) {
  frame = f;
  if (f.graphics) std::memcpy(graphics.data(), f.graphics, graphics.size());
  if (f.text) std::memcpy(text.data(), f.text, text.size());
  frame.graphics = graphics.data();
  frame.text = text.data();
}

void FrameMailbox::Post(const machine::Frame& frame) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    latest_.CopyFrom(frame);
    fresh_ = true;
  }
  changed_.notify_all();
}

bool FrameMailbox::Take(FrameCopy& out, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, timeout, [this] { return fresh_ || woken_; });
  woken_ = false;
  if (!fresh_) return false;
  std::swap(out.frame, latest_.frame);
  std::swap(out.graphics, latest_.graphics);
  std::swap(out.text, latest_.text);
  latest_.frame.graphics = latest_.graphics.data();
  latest_.frame.text = latest_.text.data();
  fresh_ = false;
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
  changed_.wait_for(lock, std::chrono::seconds(2), [this] { return !fresh_ && !busy_; });
}

void FrameMailbox::Wake() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = true;
  }
  changed_.notify_all();
}

}  // namespace out
