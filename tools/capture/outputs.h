// What capture writes while the show runs: console.txt, and per kept
// retrace a line of frames.tsv, the PNG pictures and the video's pictures.
// The files appear under their names only when the whole run was written.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/out/output_file.h"
#include "tools/capture/capture.h"
#include "tools/capture/progress.h"
#include "tools/capture/range.h"
#include "tools/capture/video.h"

namespace capture {

// console.txt: exactly what the show wrote to standard output. The machine
// finishes it last of the outputs, so `finished` then ends the capture: the
// show may end the process right after.
class ConsoleFile : public machine::ConsoleSink {
 public:
  ConsoleFile(Failures& failures, std::function<void()> finished)
      : failures_(failures), finished_(std::move(finished)) {}
  bool Open(const std::string& path) { return file_.Open(path); }
  void OnConsole(const char* utf8, size_t size) override;
  void Finish() override;
  out::OutputFile& file() { return file_; }

 private:
  Failures& failures_;
  out::OutputFile file_;
  std::function<void()> finished_;
};

// The picture a frame shows as RGB, converted again only when the mode, the
// start address, the palette or the memory differ from the last frame's.
class PictureCache {
 public:
  // True when the picture is new.
  bool Update(const machine::Frame& frame);
  const std::vector<uint8_t>& rgb() const { return rgb_; }
  uint32_t crc() const { return crc_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  bool SameAsLast(const machine::Frame& frame) const;

  std::vector<uint8_t> rgb_;
  uint32_t crc_ = 0;
  int width_ = 0, height_ = 0;
  uint8_t mode_ = 0;
  uint16_t start_ = 0;
  uint8_t dac_[768] = {};
  std::vector<uint8_t> memory_;
};

class FrameLog : public machine::FrameSink {
 public:
  FrameLog(const Options& options, Range& range, VideoTrack& video, Progress& progress, Failures& failures);
  bool Open();
  void OnFrame(const machine::Frame& frame) override;
  out::OutputFile& file() { return log_; }
  uint64_t written() const { return written_; }
  uint64_t pictures() const { return pictures_; }

 private:
  void WriteLine(const machine::Frame& frame, int order, int row);
  void WritePicture(uint64_t number);
  const uint8_t* VideoPicture();

  const Options& options_;
  Range& range_;
  VideoTrack& video_;
  Progress& progress_;
  Failures& failures_;
  out::OutputFile log_;
  PictureCache picture_;
  std::vector<uint8_t> doubled_;
  uint64_t written_ = 0, pictures_ = 0;
};

}  // namespace capture
