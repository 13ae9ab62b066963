// The video: pictures at 640 × 400 (mode 13h doubled) shown at 1280 × 960,
// output frame k at a fixed rate from the first picture on, each showing the
// latest retrace's picture at its time. At the retrace rate that is every
// retrace at its own time; at 60, 50 or 30 a second some are left out. The
// pictures go to a temporary file in the output folder; at the end the
// sound is muxed in, the first picture placed at its time after the
// sound's start, into a temporary file beside the video, renamed onto it
// when ffmpeg succeeded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/out/video_writer.h"

namespace capture {

constexpr int kVideoWidth = 640, kVideoHeight = 400;
constexpr int kShownWidth = 1280, kShownHeight = 960;  // 4:3, each pixel doubled

class VideoTrack {
 public:
  ~VideoTrack();
  // fps 0: the retrace rate. False with `error` set when ffmpeg cannot start.
  bool Open(const std::string& ffmpeg, const std::string& folder, const std::string& output, int fps,
            std::string& error);
  bool IsOpen() const { return encoder_.IsOpen(); }
  // A kept retrace's picture at `seconds` after the kept sound's start.
  // False once the encoder has failed; error() then says why.
  bool Add(double seconds, const uint8_t* rgb);
  const std::string& error() const { return error_; }
  // Pictures up to `endSeconds`, then the sound from `audio`; empty on
  // success, else the reason.
  std::string Finish(double endSeconds, const std::string& audio);
  // Stops the encoder and removes what it wrote.
  void Discard();

 private:
  double SlotTime(int64_t k) const { return origin_ + double(k) * period_; }
  bool Emit();

  out::VideoEncoder encoder_;
  std::string ffmpeg_, output_, pictures_;
  double period_ = 0, origin_ = 0;  // the first output frame's time
  int fps_ = 0;
  bool started_ = false, failed_ = false;
  int64_t next_ = 0;
  std::vector<uint8_t> held_;
  std::string error_;
};

}  // namespace capture
