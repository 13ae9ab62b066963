// Hands frames from the program's thread to an output's own thread: the
// program leaves a copy of the latest frame (a few microseconds) and goes
// on; the output takes the newest one when it is ready, dropping any it was
// too slow to show. Slow presentation then never holds up the program's
// retrace waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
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
  // Program's thread: leaves a copy of `frame`, replacing one not yet taken.
  void Post(const machine::Frame& frame);
  // Output's thread: waits up to `timeout` for a frame; true when one was taken.
  bool Take(FrameCopy& out, std::chrono::milliseconds timeout);
  // Output's thread: done with the frame it took.
  void Done();
  // Program's thread: waits until every posted frame has been taken and shown.
  void WaitIdle();
  // Wakes a waiting Take (to stop the output's thread).
  void Wake();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  FrameCopy latest_;
  bool fresh_ = false;
  bool busy_ = false;
  bool woken_ = false;
};

}  // namespace out
