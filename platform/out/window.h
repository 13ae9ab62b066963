// The show in a window: the frame's picture at 4:3 with sharp scaling,
// resizable, Alt+Enter for fullscreen, every other key ignored; closing the
// window or losing the display's connection asks the program to end. The window lives on a thread of its own,
// which creates it, draws the newest frame and handles its events, so that
// drawing never delays the program.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/host.h"
#include "platform/out/frame_mailbox.h"

namespace out {

class Window : public machine::FrameSink {
 public:
  ~Window() override { Close(); }
  // False when no display can be opened.
  bool Open(const std::string& title);
  void Close();
  void OnFrame(const machine::Frame& frame) override { mailbox_.Post(frame); }
  void Finish() override { Close(); }
  // Holds each picture back for what `delay` says at the time it is posted.
  void SetDelay(std::function<FrameMailbox::Clock::duration()> delay) { mailbox_.SetDelay(std::move(delay)); }
  // A key was pressed since the last call (other than Alt+Enter).
  bool TakeKeyPress() { return keyPressed_.exchange(false); }
  bool ConnectionLost() const { return lost_; }

 private:
  bool Create(const std::string& title);
  void Destroy();
  void Loop();
  void Draw(const machine::Frame& frame);
  void Present();
  void HandleEvents();

  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> lost_{false};  // the display's connection is gone
  std::atomic<bool> keyPressed_{false};
  FrameMailbox mailbox_;
  FrameCopy current_;
  void* window_ = nullptr;
  void* renderer_ = nullptr;
  void* texture_ = nullptr;
  int textureWidth_ = 0, textureHeight_ = 0;
  std::vector<uint8_t> rgb_;
};

}  // namespace out
