// The show in a terminal without a display: in mode 13h the frame's picture
// in 24-bit (or 256) colours with half-block characters on the alternate screen, fitted
// to the terminal's size at 4:3, echo off; back on the normal screen with
// echo restored at mode 03h and on every exit path. In text mode the console
// text is the terminal's own output.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/host.h"
#include "platform/out/frame_mailbox.h"

namespace out {

// The index of the 256-colour palette nearest to 8-bit `rgb`.
int NearestOf256(const int* rgb);

class Terminal : public machine::FrameSink {
 public:
  ~Terminal() override { Close(); }
  // False when standard output is not a terminal.
  bool Open();
  void Close();
  void OnFrame(const machine::Frame& frame) override;
  // Back on the normal screen at once when text mode returns, so that the
  // console text that follows lands there.
  void ModeChanged(uint8_t mode);
  void Finish() override { Close(); }
  // Holds each picture back for what `delay` says at the time it is posted.
  void SetDelay(std::function<FrameMailbox::Clock::duration()> delay) { mailbox_.SetDelay(std::move(delay)); }

 private:
  void Loop();
  void Show(const machine::Frame& frame);
  void EnterGraphics();
  void LeaveGraphics();
  void Draw(const machine::Frame& frame);
  std::thread thread_;
  std::atomic<bool> stop_{false};
  FrameMailbox mailbox_;
  FrameCopy current_;
  std::mutex screen_;  // held while the screen is switched or drawn
  bool open_ = false;
  bool graphics_ = false;
  bool echoSaved_ = false;
  bool trueColour_ = true;
  int columns_ = 0, rows_ = 0;  // the size the last picture was drawn for
  unsigned char savedTermios_[128] = {};
  machine::Time lastDrawn_ = -1;
  std::vector<uint8_t> rgb_;
  std::string out_;
};

}  // namespace out
