// Video through the ffmpeg command: raw RGB pictures piped into an encoder,
// then the sound muxed in. The command is started with an argument vector,
// never through a shell, so file names cannot change what it does.
#pragma once

#include <cstdint>
#include <string>

namespace out {

// The full path of `program` found on PATH; empty when it is not there.
std::string FindOnPath(const std::string& program);

class VideoEncoder {
 public:
  // Starts `ffmpeg` encoding width × height RGB pictures at `rate` (a
  // fraction such as "25175000/359200") into `output`, scaled to
  // scaledWidth × scaledHeight with nearest-neighbour scaling.
  bool Open(const std::string& ffmpeg, const std::string& output, int width, int height, const std::string& rate,
            int scaledWidth, int scaledHeight);
  bool Write(const uint8_t* rgb);
  // Ends the stream and waits for the encoder; true when it succeeded.
  bool Close();
  bool IsOpen() const { return pid_ > 0; }

 private:
  int pipe_ = -1;
  int pid_ = -1;
  size_t frameBytes_ = 0;
  bool failed_ = false;
};

// Copies the video of `video` and the sound of `audio` into `output`.
bool MuxAudio(const std::string& ffmpeg, const std::string& video, const std::string& audio,
              const std::string& output);

}  // namespace out
