#include "tools/capture/video.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace capture {

namespace {

// The VGA's 400-line retrace: 25.175 MHz over 800 × 449 dots.
constexpr char kRetraceRate[] = "25175000/359200";
constexpr double kRetracePeriod = 359200.0 / 25175000.0;
// A retrace this close after a frame's time counts as at that time: the
// machine's retrace times are rounded to picoseconds.
constexpr double kSameTime = 1e-6;

// A new, empty file beside `path` with the same extension (ffmpeg chooses
// the container by it); empty when none can be made.
std::string TemporaryBeside(const std::string& folder, const std::string& path) {
  const std::filesystem::path p(path);
  const std::string extension = p.extension().string();
  std::string name = folder + "/." + p.stem().string() + "-XXXXXX" + extension;
  int fd = mkstemps(name.data(), int(extension.size()));
  if (fd < 0) return {};
  // The permissions a file made by open would have: it becomes the video.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  close(fd);
  return name;
}

std::string FolderOf(const std::string& path) {
  const std::filesystem::path p(path);
  return p.has_parent_path() ? p.parent_path().string() : ".";
}

}  // namespace

VideoTrack::~VideoTrack() { Discard(); }

void VideoTrack::Discard() {
  if (encoder_.IsOpen()) encoder_.Close();
  if (!pictures_.empty()) std::remove(pictures_.c_str());
  pictures_.clear();
}

bool VideoTrack::Open(const std::string& ffmpeg, const std::string& folder, const std::string& output, int fps,
                      std::string& error) {
  ffmpeg_ = ffmpeg;
  output_ = output;
  fps_ = fps;
  period_ = fps ? 1.0 / fps : kRetracePeriod;
  pictures_ = TemporaryBeside(folder, "video-pictures.mp4");
  if (pictures_.empty()) {
    error = "cannot write the video's pictures in " + folder + ": " + std::strerror(errno);
    return false;
  }
  const std::string rate = fps ? std::to_string(fps) : kRetraceRate;
  if (!encoder_.Open(ffmpeg, pictures_, kVideoWidth, kVideoHeight, rate, kShownWidth, kShownHeight)) {
    error = "cannot write the video " + output + ": " + encoder_.error();
    return false;
  }
  return true;
}

// On a failed write the encoder is waited for at once, for its reason.
bool VideoTrack::Emit() {
  if (!failed_ && !encoder_.Write(held_.data())) {
    failed_ = true;
    encoder_.Close();
    error_ = "cannot write the video " + output_ + ": " + encoder_.error();
  }
  ++next_;
  return !failed_;
}

bool VideoTrack::Add(double seconds, const uint8_t* rgb) {
  if (failed_) return false;
  if (!encoder_.IsOpen()) return true;
  if (!started_) {
    // The first output frame: at the first picture, or at the first multiple
    // of the output period from the sound's start at or after it.
    started_ = true;
    origin_ = fps_ == 0 ? seconds : std::ceil(seconds / period_ - kSameTime / period_) * period_;
    held_.assign(rgb, rgb + size_t(kVideoWidth) * kVideoHeight * 3);
    return true;
  }
  while (SlotTime(next_) < seconds - kSameTime && Emit()) {
  }
  std::memcpy(held_.data(), rgb, held_.size());
  return !failed_;
}

std::string VideoTrack::Finish(double endSeconds, const std::string& audio) {
  if (started_) {
    while (SlotTime(next_) < endSeconds - kSameTime && Emit()) {
    }
    // At least the last picture, so that a range of one retrace has one.
    if (next_ == 0) Emit();
  }
  const bool encoded = encoder_.Close() && !failed_ && started_;
  std::string error;
  if (!encoded) {
    error = started_ ? encoder_.error() : "no picture to write";
  } else {
    const std::string temporary = TemporaryBeside(FolderOf(output_), output_);
    error = temporary.empty() ? std::strerror(errno) : out::MuxAudio(ffmpeg_, pictures_, origin_, audio, temporary);
    if (error.empty() && std::rename(temporary.c_str(), output_.c_str()) != 0) error = std::strerror(errno);
    if (!temporary.empty() && !error.empty()) std::remove(temporary.c_str());
  }
  std::remove(pictures_.c_str());
  pictures_.clear();
  return error.empty() ? error : "cannot write the video " + output_ + ": " + error;
}

}  // namespace capture
