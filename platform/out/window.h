// The show in a window: the frame's picture at 4:3 with sharp scaling,
// resizable, Alt+Enter for fullscreen, every other key ignored; closing the
// window asks the program to end.
#pragma once

#include <string>
#include <vector>

#include "platform/host.h"

namespace out {

class Window : public machine::FrameSink {
 public:
  // False when no display can be opened.
  bool Open(const std::string& title);
  void Close();
  // Window events; called on the program's thread.
  void Pump();
  void OnFrame(const machine::Frame& frame) override;
  void Finish() override { Close(); }

 private:
  void Present();
  void* window_ = nullptr;
  void* renderer_ = nullptr;
  void* texture_ = nullptr;
  int textureWidth_ = 0, textureHeight_ = 0;
  std::vector<uint8_t> rgb_;
};

}  // namespace out
