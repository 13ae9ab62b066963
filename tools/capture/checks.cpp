// Before the show starts: every output's folder made and proven writable by
// a file created and removed there, and ffmpeg found when a video is asked
// for, so that a run cannot end after minutes without what was asked for.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/out/video_writer.h"
#include "tools/capture/capture.h"

namespace capture {

namespace {

bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Creates the folder and its parents where they are missing.
bool MakeFolder(const std::string& path, std::string& message) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error && !IsDirectory(path)) {
    message = "cannot create the folder " + path + ": " + error.message();
    return false;
  }
  if (!IsDirectory(path)) {
    message = "cannot create the folder " + path + ": " + std::strerror(EEXIST);
    return false;
  }
  return true;
}

// A file made and removed in `folder`: the only sure test that it takes one.
bool CanWriteIn(const std::string& folder, const std::string& what, std::string& message) {
  std::string probe = folder + "/.capture-XXXXXX";
  int fd = mkstemp(probe.data());
  if (fd < 0) {
    message = "cannot write " + what + " in " + folder + ": " + std::strerror(errno);
    return false;
  }
  close(fd);
  unlink(probe.c_str());
  return true;
}

bool CheckVideo(const std::string& video, std::string& message) {
  const std::filesystem::path path(video);
  const std::string folder = path.has_parent_path() ? path.parent_path().string() : ".";
  if (IsDirectory(video)) {
    message = "--video: " + video + " is a folder";
    return false;
  }
  if (!IsDirectory(folder)) {
    message = "--video: the folder " + folder + " does not exist";
    return false;
  }
  return CanWriteIn(folder, "the video", message);
}

}  // namespace

bool PrepareOutputs(const Options& options, std::string& ffmpeg, std::string& message) {
  if (!options.video.empty()) {
    ffmpeg = out::FindOnPath("ffmpeg");
    if (ffmpeg.empty()) {
      message = "ffmpeg was not found on PATH; --video needs it";
      return false;
    }
  }
  // The folders made here, deepest first, so that a refusal leaves none.
  std::vector<std::string> made;
  for (std::filesystem::path p = options.out; !p.empty() && !Exists(p.string()); p = p.parent_path()) {
    made.push_back(p.string());
    if (!p.has_parent_path() || p.parent_path() == p) break;
  }
  bool ok = MakeFolder(options.out, message) && CanWriteIn(options.out, "the capture", message) &&
            (!options.png || MakeFolder(options.out + "/frames", message)) &&
            (options.video.empty() || CheckVideo(options.video, message));
  if (!ok) {
    if (options.png) made.insert(made.begin(), options.out + "/frames");
    std::error_code ignored;
    for (const std::string& folder : made) std::filesystem::remove(folder, ignored);
  }
  return ok;
}

void Failures::Add(const std::string& message) {
  if (messages_.empty()) machine::RequestQuit();
  for (const std::string& known : messages_) {
    if (known == message) return;
  }
  messages_.push_back(message);
}

}  // namespace capture
