// Hands frames from the program's thread to an output's own thread: the
// program leaves a copy of the frame (a few microseconds) and goes on; the
// output takes the newest one that is due when it is ready, dropping any it
// was too slow to show. Slow presentation then never holds up the program's
// retrace waits.
//
// A frame can be held back for a while before it is due: in real time the
// machine runs ahead of the sound the listener hears (the audio device's
// lead and buffer), and the pictures wait as long, so that they stay in step
// with the sound.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/host.h"

namespace out {

// A frame with its own copy of display memory and text buffer.
struct FrameCopy {
  machine::Frame frame;
  std::vector<uint8_t> graphics = std::vector<uint8_t>(0x10000);
  std::vector<uint8_t> text = std::vector<uint8_t>(80 * 25 * 2);
  void CopyFrom(const machine::Frame& f);
};

class FrameMailbox {
 public:
  using Clock = std::chrono::steady_clock;
  // How long a frame posted now waits before it is shown; none when unset.
  void SetDelay(std::function<Clock::duration()> delay);
  // Program's thread: leaves a copy of `frame`.
  void Post(const machine::Frame& frame);
  // Output's thread: waits up to `timeout` for a frame that is due; true when
  // one was taken (the newest due one; older ones are dropped).
  bool Take(FrameCopy& out, std::chrono::milliseconds timeout);
  // Output's thread: done with the frame it took.
  void Done();
  // Program's thread: waits until every posted frame has been taken and shown.
  void WaitIdle();
  // Wakes a waiting Take (to stop the output's thread).
  void Wake();

 private:
  struct Pending {
    FrameCopy copy;
    Clock::time_point due;
  };
  // At most this many frames wait, about a quarter second at 70 Hz.
  static constexpr size_t kMaxPending = 18;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<Clock::duration()> delay_;
  std::deque<Pending> pending_;  // in order of posting, so of due time
  std::vector<FrameCopy> spare_;  // copies to reuse
  bool busy_ = false;
  bool woken_ = false;
};

}  // namespace out
