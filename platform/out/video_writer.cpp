// Spawning ffmpeg with posix_spawn: its standard input is our pipe (or
// /dev/null), its output goes to /dev/null and its messages to an anonymous
// memory file, read back when it failed; the exit status says whether it
// worked.
#include "platform/out/video_writer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// Runs ffmpeg as a child process for two jobs: encoding raw RGB frames fed through a pipe, and
// joining a finished video with its audio. The encoder must be opened first, then given whole
// frames, then closed, which ends ffmpeg's input and collects its exit status. Both jobs share the
// same spawning, waiting and message reading, so a failure is reported with ffmpeg's own last line
// where there is one.
extern char** environ;

namespace out {

namespace {

int Spawn(const std::string& program, const std::vector<std::string>& args, int stdinFd, int stderrFd) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdinFd >= 0) {
    // The duplicate made in the child does not inherit close-on-exec, so it survives into ffmpeg
    // even when the original descriptor is marked to close.
    posix_spawn_file_actions_adddup2(&actions, stdinFd, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (stderrFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stderrFd, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

bool Wait(int pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal has no exit code and counts as failed.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The last non-empty line ffmpeg wrote to `fd`.
std::string LastLine(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  // The child wrote through a duplicate that shares this file offset, which therefore stands at
  // the end of its messages; without the rewind nothing would be read.
  lseek(fd, 0, SEEK_SET);
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const size_t start = text.find_last_of('\n');
  return start == std::string::npos ? text : text.substr(start + 1);
}

std::string Failure(int messages, const char* fallback) {
  std::string line = messages >= 0 ? LastLine(messages) : "";
  return line.empty() ? fallback : "ffmpeg: " + line;
}

int MessageFile() { return memfd_create("ffmpeg-messages", MFD_CLOEXEC); }

}  // namespace

std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  // The comparison includes the end so that an empty last entry is tried too: with "/bin:" the
  // second round starts at 5, the string's size, and searches the current directory.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    struct stat info;
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return {};
}

VideoEncoder::~VideoEncoder() {
  // Closing comes first because it reads the message file when ffmpeg failed.
  if (pid_ > 0) Close();
  if (messages_ >= 0) close(messages_);
}

bool VideoEncoder::Open(const std::string& ffmpeg, const std::string& output, int width, int height,
                        const std::string& rate, int scaledWidth, int scaledHeight) {
  int fds[2];
  if (pipe(fds) != 0) {
    error_ = std::strerror(errno);
    return false;
  }
  // Keeps the write end out of ffmpeg: if it held one itself, it would never see the end of its
  // input, and Close would wait forever.
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  if (messages_ < 0) messages_ = MessageFile();
  std::string size = std::to_string(width) + "x" + std::to_string(height);
  std::string scale = "scale=" + std::to_string(scaledWidth) + ":" + std::to_string(scaledHeight) + ":flags=neighbor";
  pid_ = Spawn(ffmpeg,
               {"-y", "-nostdin", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", size,
                "-framerate", rate, "-i", "-", "-vf", scale, "-c:v", "libx264", "-preset", "veryfast", "-crf", "18",
                "-pix_fmt", "yuv420p", output},
               fds[0], messages_);
  // Only ffmpeg may hold the read end; otherwise writes after its death would fill the pipe and
  // block instead of failing.
  close(fds[0]);
  if (pid_ < 0) {
    close(fds[1]);
    error_ = "ffmpeg could not be started";
    return false;
  }
  // A write to a dead ffmpeg then returns an error instead of killing this process; the setting is
  // process-wide.
  signal(SIGPIPE, SIG_IGN);
  pipe_ = fds[1];
  frameBytes_ = size_t(width) * height * 3;
  failed_ = false;
  error_.clear();
  return true;
}

bool VideoEncoder::Write(const uint8_t* rgb) {
  if (pipe_ < 0 || failed_) return false;
  size_t done = 0;
  // A pipe may accept less than asked, so the loop goes on until the frame is complete; 320 × 200
  // takes 192000 bytes. A failure is remembered, since a frame cut short would misalign all that
  // follow.
  while (done < frameBytes_) {
    ssize_t n = write(pipe_, rgb + done, frameBytes_ - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed_ = true;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool VideoEncoder::Close() {
  if (pid_ < 0) return false;
  // Ending the input makes ffmpeg finish the file and exit, so this has to precede the wait.
  close(pipe_);
  pipe_ = -1;
  bool ok = Wait(pid_) && !failed_;
  pid_ = -1;
  if (!ok) error_ = Failure(messages_, "the encoder failed");
  return ok;
}

std::string MuxAudio(const std::string& ffmpeg, const std::string& video, double offsetSeconds,
                     const std::string& audio, const std::string& output) {
  char offset[32];
  std::snprintf(offset, sizeof offset, "%.6f", offsetSeconds);
  const int messages = MessageFile();
  // The offset applies to the input named after it, the video; its stream is copied as it is and
  // only the audio is encoded. An empty result means success.
  int pid = Spawn(ffmpeg,
                  {"-y", "-nostdin", "-loglevel", "error", "-itsoffset", offset, "-i", video, "-i", audio, "-map",
                   "0:v", "-map", "1:a", "-c:v", "copy", "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart", "-movie_timescale", "1000000",
                   output},
                  -1, messages);
  std::string error;
  if (pid <= 0) {
    error = "ffmpeg could not be started";
  } else if (!Wait(pid)) {
    error = Failure(messages, "ffmpeg failed");
  }
  if (messages >= 0) close(messages);
  return error;
}

}  // namespace out
