// Video through the ffmpeg command: raw RGB pictures piped into an encoder,
// then the sound muxed in. The command is started with an argument vector,
// never through a shell, so file names cannot change what it does; what it
// says on failure is kept as the reason.
#pragma once

#include <cstdint>
#include <string>

namespace out {

// The full path of `program` found on PATH; empty when it is not there.
std::string FindOnPath(const std::string& program);

class VideoEncoder {
 public:
  VideoEncoder() = default;
  ~VideoEncoder();
  VideoEncoder(const VideoEncoder&) = delete;
  VideoEncoder& operator=(const VideoEncoder&) = delete;

  // Starts `ffmpeg` encoding width × height RGB pictures at `rate` a second
  // (a number or a fraction such as "25175000/359200") into `output` as
  // H.264 in yuv420p, scaled to scaledWidth × scaledHeight with
  // nearest-neighbour scaling.
  bool Open(const std::string& ffmpeg, const std::string& output, int width, int height, const std::string& rate,
            int scaledWidth, int scaledHeight);
  bool Write(const uint8_t* rgb);
  // Ends the stream and waits for the encoder; true when it succeeded.
  bool Close();
  bool IsOpen() const { return pid_ > 0; }
  // Why it failed: ffmpeg's last message, or the system's reason.
  const std::string& error() const { return error_; }

 private:
  int pipe_ = -1;
  int pid_ = -1;
  int messages_ = -1;  // what ffmpeg writes to its standard error
  size_t frameBytes_ = 0;
  bool failed_ = false;
  std::string error_;
};

// Writes `output` from the pictures of `video`, the first of them shown
// `offsetSeconds` after the sound begins, and the sound of `audio` as AAC,
// with the index at the front of the file where the container has one
// (MP4, MOV). Returns an empty string on success, else the reason.
std::string MuxAudio(const std::string& ffmpeg, const std::string& video, double offsetSeconds,
                     const std::string& audio, const std::string& output);

}  // namespace out
