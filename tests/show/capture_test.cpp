// capture as its user meets it: bad options and outputs refused before the
// show runs, a write that fails on the way, the progress line on a
// terminal, a range of orders against a whole run, and the video's stream
// facts as ffprobe reads them.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_machine.h"

namespace {

using testing_support::Exists;
using testing_support::ReadFile;

// Caps each wait for the program. CaptureOnTerminal uses it twice, once for reading and once for
// the exit, so a stuck run there can take up to 40 seconds.
constexpr int kPatienceSeconds = 20;

using TempDir = testing_support::TempFolder;

struct Outcome {
  int code = -1;  // the exit code; -1 killed by a signal, -2 gave up waiting
  std::string out, err;
};

struct Setting {
  const char* path = nullptr;  // PATH for the program
  rlim_t fileLimit = 0;        // the largest file it may write; 0: no limit
};

// Runs in the forked child, so the changed PATH, the ignored signal and the limit never reach the
// test process or the next case.
[[noreturn]] void Exec(const std::vector<std::string>& args, const Setting& setting) {
  if (setting.path) setenv("PATH", setting.path, 1);
  if (setting.fileLimit) {
    // Beyond the limit a write fails with EFBIG, as on a full disk, instead
    // of the signal ending the process.
    signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limit are both set. Ignored signals and resource limits pass through fork and
    // exec, so an ffmpeg started by capture is held to the same size as capture itself.
    struct rlimit limit = {setting.fileLimit, setting.fileLimit};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  testing_support::ExecProgram("capture", args);
}

// Runs capture to its end with `dir` as working folder. Both streams go to files there, which are
// read only after the wait, when the output is complete.
Outcome Capture(const TempDir& dir, const std::vector<std::string>& args, const Setting& setting = {}) {
  const std::string out = dir / "stdout.txt", err = dir / "stderr.txt";
  pid_t pid = fork();
  if (pid == 0) {
    // A failed setup ends with 127, which none of the tests expects, so it can't pass for a
    // refusal (2) or a failed run (1). _exit skips the exit handlers and stdio buffers copied from
    // the test process.
    if (chdir(dir.path().c_str()) != 0 || !freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) {
      _exit(127);
    }
    Exec(args, setting);
  }
  Outcome run;
  run.code = testing_support::WaitForExit(pid, kPatienceSeconds);
  run.out = ReadFile(out), run.err = ReadFile(err);
  // Removed so that `dir` holds only what the test and capture put there.
  std::remove(out.c_str()), std::remove(err.c_str());
  return run;
}

// The same with standard error (and output) on a terminal; `run.err` is
// all the terminal showed.
Outcome CaptureOnTerminal(const TempDir& dir, const std::vector<std::string>& args) {
  int master = -1;
  // The child gets the new terminal as its standard input, output and error, so both output
  // streams arrive mixed on `master`.
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    Exec(args, {});
  }
  Outcome run;
  // No child was started; the code stays at -1.
  if (pid < 0) return run;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kPatienceSeconds);
  char buffer[4096];
  for (;;) {
    // Waits at most 100 ms at a time, so that the deadline is looked at again even when the
    // program prints nothing.
    struct pollfd p = {master, POLLIN, 0};
    if (std::chrono::steady_clock::now() > deadline) break;
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the program has gone
    run.err.append(buffer, size_t(n));
  }
  // Waiting comes after the reading: a terminal holds only a limited amount, and a program writing
  // to a full one would block and not exit.
  run.code = testing_support::WaitForExit(pid, kPatienceSeconds);
  // Closed only after the wait, because closing the master hangs up the terminal and could end the
  // program with SIGHUP.
  close(master);
  return run;
}

// Each refusal must give exit code 2, the exact message and no output folder; the missing folder
// shows that the options are checked before anything is created.
TEST(Capture, BadOptionsNameThemselvesAndRunNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The numbers lie just outside the ranges: 4294967296 is 2^32, one above the largest seed, and
  // 49 is one above the last order, 48.
  const Case cases[] = {
      {{"--png", "abc"}, "--png: not a number: abc"},
      {{"--seed", "-1"}, "--seed: not a number: -1"},
      {{"--seed", "4294967296"}, "--seed: out of range (0-4294967295): 4294967296"},
      {{"--png"}, "--png: needs a value"},
      {{"--from", "49"}, "--from: out of range (0-48): 49"},
      {{"--from", "5", "--to", "3"}, "--to: order 3 is before --from 5"},
      {{"--video", "v.mp4", "--video-fps", "25"}, "--video-fps: 60, 50 or 30, not 25"},
      {{"--video-fps", "30"}, "--video-fps: needs --video FILE"},
      {{"--loud"}, "unknown option: --loud"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--out", dir / "out"};
    // The case's options go after --out, which leaves a lone --png as the last argument with
    // nothing to take as its value.
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome run = Capture(dir, args);
    EXPECT_EQ(run.code, 2) << c.message;
    EXPECT_EQ(run.err, "capture: " + c.message + " (capture --help lists the options)\n");
    EXPECT_FALSE(Exists(dir / "out")) << c.message;
  }
  // Apart from the table, since the loop above passes --out in every case.
  Outcome run = Capture(dir, {"--seed", "1"});
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.err, "capture: --out DIR is missing (capture --help lists the options)\n");
}

TEST(Capture, HelpAndVersion) {
  TempDir dir;
  Outcome version = Capture(dir, {"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, "capture 1.0\n");
  Outcome help = Capture(dir, {"--help"});
  EXPECT_EQ(help.code, 0);
  // rfind with position 0 can match only at the start, so this asks whether the text begins with
  // the usage line.
  EXPECT_EQ(help.out.rfind("usage: capture --out DIR", 0), 0u) << help.out;
  EXPECT_TRUE(help.err.empty());
}

TEST(Capture, OutputsThatCannotBeWrittenAreRefusedBeforeTheShow) {
  TempDir dir;
  { std::ofstream(dir / "file") << "x"; }
  // An existing folder, which one case below names as its video file.
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
  struct Case {
    std::vector<std::string> args;
    const char* path;
    std::string message;
  };
  // In the messages `/` binds tighter than `+`, so each path is joined before the text around it
  // is added. A null path leaves PATH as it is.
  const Case cases[] = {
      {{"--out", dir / "file/out"}, nullptr, "cannot create the folder " + dir / "file/out" + ": Not a directory"},
      {{"--out", dir / "file"}, nullptr, "cannot create the folder " + dir / "file" + ": Not a directory"},
      {{"--out", dir / "out", "--video", dir / "missing/show.mp4"}, nullptr,
       "--video: the folder " + dir / "missing" + " does not exist"},
      {{"--out", dir / "out", "--video", dir / "folder"}, nullptr, "--video: " + dir / "folder" + " is a folder"},
      {{"--out", dir / "out", "--video", dir / "show.mp4"}, "/nonexistent",
       "ffmpeg was not found on PATH; --video needs it"},
  };
  for (const Case& c : cases) {
    Outcome run = Capture(dir, c.args, {c.path, 0});
    EXPECT_EQ(run.code, 2) << c.message;
    // The whole of standard error is compared: unlike the option errors above, these messages
    // carry no hint about --help.
    EXPECT_EQ(run.err, "capture: " + c.message + "\n");
    EXPECT_FALSE(Exists(dir / "out")) << c.message;
    EXPECT_FALSE(Exists(dir / "show.mp4")) << c.message;
  }
}

TEST(Capture, AWriteThatFailsEndsTheRunAndLeavesNoPartFile) {
  TempDir dir;
  // The sound reaches a megabyte after six seconds of the show.
  Outcome run = Capture(dir, {"--out", dir / "out", "--seed", "1"}, {nullptr, 1 << 20});
  // Code 1 stands for a run that failed on the way, against 2 for one refused at the start.
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "capture: cannot write " + dir / "out/audio.wav" + ": File too large\n");
  // The folder itself stays, but with nothing in it, so console.txt and frames.tsv must go along
  // with the unfinished sound.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
  // Returns instead of skipping: the part without a video has already been checked by now.
  if (std::system("command -v ffmpeg >/dev/null") != 0) return;
  // With a video, the sound or ffmpeg's pictures fail first, whichever.
  run = Capture(dir, {"--out", dir / "video", "--seed", "1", "--video", dir / "video/show.mp4"}, {nullptr, 1 << 20});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err.rfind("capture: cannot write " + dir / "video/", 0), 0u) << run.err;
  EXPECT_TRUE(std::filesystem::is_empty(dir / "video"));
}

TEST(Capture, ProgressLineOnATerminalAndASummaryAtTheEnd) {
  TempDir dir;
  Outcome run = CaptureOnTerminal(dir, {"--out", dir / "out", "--seed", "1", "--to", "0"});
  EXPECT_EQ(run.code, 0);
  // Return to column 0 and erase to the end of the line, so each progress line overwrites the one
  // before.
  EXPECT_NE(run.err.find("\r\033[Kcapture: order  0/48 row "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("/3:09  "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(" real time  "), std::string::npos) << run.err;
  // 336 retraces of 359200/25175000 s (about 14.27 ms) make 4.79 s, shown as 4.8. The line ends in
  // \r\n because the terminal turns \n into that pair.
  const std::string summary = "capture: wrote console.txt, frames.tsv (336 retraces), audio.wav (4.8 s) to " +
                              dir / "out" + "\r\n";
  // Must hold before the subtraction below, which would otherwise wrap around and make substr
  // throw.
  ASSERT_GE(run.err.size(), summary.size());
  EXPECT_EQ(run.err.substr(run.err.size() - summary.size()), summary);

  Outcome quiet = CaptureOnTerminal(dir, {"--out", dir / "quiet", "--seed", "1", "--to", "0", "--quiet"});
  EXPECT_EQ(quiet.code, 0);
  EXPECT_EQ(quiet.err, "");
}

// ---- A range of orders against the whole run.

struct Wav {
  uint32_t rate = 0;
  std::string data;
};

// Takes the header to be exactly 44 bytes, with the rate at byte 24, and copies the rate in the
// machine's own byte order (little-endian, as in the file). A shorter or missing file gives rate 0
// and no data.
Wav ReadWav(const std::string& path) {
  std::string bytes = ReadFile(path);
  Wav wav;
  if (bytes.size() < 44) return wav;
  std::memcpy(&wav.rate, bytes.data() + 24, 4);
  wav.data = bytes.substr(44);
  return wav;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Counts tab-separated fields from 0. An index past the end gives the last field again, not an
// empty string, because getline leaves `field` alone once the stream has ended.
std::string Field(const std::string& line, int index) {
  std::istringstream in(line);
  std::string field;
  for (int i = 0; i <= index; ++i) std::getline(in, field, '\t');
  return field;
}

// Captures the whole show once, then each range with the same seed, and expects the range's rows
// and samples to be exact pieces of the whole.
TEST(Capture, RangeOfOrdersIsThatPartOfAWholeRun) {
  TempDir dir;
  ASSERT_EQ(Capture(dir, {"--out", dir / "whole", "--seed", "5", "--quiet"}).code, 0);
  const std::vector<std::string> whole = Lines(ReadFile(dir / "whole/frames.tsv"));
  const Wav wholeSound = ReadWav(dir / "whole/audio.wav");
  ASSERT_GT(whole.size(), 1u);
  struct Case {
    int from, to;
  };
  // -1 leaves the option out: from the start to order 2, a middle range, and the last order to the
  // end.
  for (const Case c : {Case{-1, 2}, Case{10, 12}, Case{48, -1}}) {
    const std::string name = "range" + std::to_string(c.from) + "_" + std::to_string(c.to);
    std::vector<std::string> args = {"--out", dir / name, "--seed", "5", "--quiet"};
    if (c.from >= 0) args.insert(args.end(), {"--from", std::to_string(c.from)});
    if (c.to >= 0) args.insert(args.end(), {"--to", std::to_string(c.to)});
    ASSERT_EQ(Capture(dir, args).code, 0) << name;
    std::vector<std::string> expected = {whole[0]};
    // Row 0 is the heading, so 0 can mean "no row found yet"; `after` at the size means that the
    // range runs to the end.
    size_t first = 0, after = whole.size();
    for (size_t i = 1; i < whole.size(); ++i) {
      // Field 3 is the row's order; field 1, used below, is its time in milliseconds.
      const int order = std::stoi(Field(whole[i], 3));
      if ((c.from < 0 || order >= c.from) && (c.to < 0 || order <= c.to)) {
        if (!first) first = i;
        expected.push_back(whole[i]);
      } else if (first && after == whole.size()) {
        after = i;
      }
    }
    // Rows are compared as text, so a range must keep the times of the whole run and not count
    // from zero.
    EXPECT_EQ(Lines(ReadFile(dir / name + "/frames.tsv")), expected) << name;
    // The sound from the first kept retrace (the start, when that is the
    // first retrace) to the first one after the range.
    const double start = first == 1 ? 0.0 : std::stod(Field(whole[first], 1)) / 1000;
    const Wav sound = ReadWav(dir / name + "/audio.wav");
    EXPECT_EQ(sound.rate, wholeSound.rate) << name;
    // The first sample at or after the retrace, at four bytes per sample frame. At 44100 Hz a time
    // of 10.05 ms is 443.2 frames, rounded up to 444, which is byte 1776.
    const size_t from = size_t(std::ceil(start * sound.rate)) * 4;
    size_t size = wholeSound.data.size() - from;
    if (after < whole.size()) size = size_t(std::ceil(std::stod(Field(whole[after], 1)) / 1000 * sound.rate)) * 4 - from;
    ASSERT_LE(from + size, wholeSound.data.size()) << name;
    // One sample frame of leeway, as rounding up a time read back from text can land one frame
    // off.
    EXPECT_NEAR(double(sound.data.size()), double(size), 4.0) << name;
    // Cut to the length really written, so the frame allowed above doesn't count as a difference
    // here.
    EXPECT_TRUE(sound.data == wholeSound.data.substr(from, sound.data.size())) << name << ": not the same samples";
  }
}

// ---- The video, as ffprobe reads it.

std::map<std::string, std::string> Probe(const std::string& video, const char* stream) {
  const std::string command = "ffprobe -v error -select_streams " + std::string(stream) +
                              " -show_entries stream=codec_name,pix_fmt,start_time,duration,r_frame_rate"
                              " -of default=noprint_wrappers=1 '" + video + "'";
  std::map<std::string, std::string> facts;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return facts;
  char line[256];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string text = line;
    const size_t equals = text.find('=');
    // For "codec_name=h264\n" the equals sign is at 10 and the line end at 15, so the value is 15
    // - 10 - 1 = 4 characters long.
    if (equals != std::string::npos) facts[text.substr(0, equals)] = text.substr(equals + 1, text.find('\n') - equals - 1);
  }
  pclose(pipe);
  return facts;
}

TEST(Capture, VideoStreamsInStepWithTheIndexAtTheFront) {
  TempDir dir;
  if (std::system("command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null") != 0) {
    GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
  }
  struct Case {
    const char* fps;
    const char* rate;
    double period;
  };
  // Without --video-fps there is one picture per retrace: 25175000/359200 reduces by 200 to
  // 125875/1796, about 70.09 a second. `period` is the inverse of `rate`.
  const Case cases[] = {{nullptr, "125875/1796", 359200.0 / 25175000}, {"30", "30/1", 1.0 / 30}};
  for (const Case& c : cases) {
    const std::string name = c.fps ? std::string("at") + c.fps : "retraces";
    // Beside the output folder, or inside it before it exists.
    const std::string video = c.fps ? dir / name + ".mp4" : dir / name + "/show.mp4";
    std::vector<std::string> args = {"--out", dir / name, "--seed", "2", "--to", "1", "--quiet", "--video", video};
    if (c.fps) args.insert(args.end(), {"--video-fps", c.fps});
    Outcome run = Capture(dir, args);
    ASSERT_EQ(run.code, 0) << run.err;
    const std::string bytes = ReadFile(video);
    ASSERT_NE(bytes.find("moov"), std::string::npos) << name;
    // An MP4 with its index (moov) ahead of the media data (mdat) can start playing before all of
    // it has been loaded.
    EXPECT_LT(bytes.find("moov"), bytes.find("mdat")) << name << ": the index is not at the front";
    auto v = Probe(video, "v"), a = Probe(video, "a");
    EXPECT_EQ(v["codec_name"], "h264") << name;
    EXPECT_EQ(v["pix_fmt"], "yuv420p") << name;
    EXPECT_EQ(v["r_frame_rate"], c.rate) << name;
    EXPECT_EQ(a["codec_name"], "aac") << name;
    // The first picture at the first retrace's time (or the first output
    // frame after it), and both streams ending within a frame of each other.
    const double firstRetrace = std::stod(Field(Lines(ReadFile(dir / name + "/frames.tsv"))[1], 1)) / 1000;
    // At a fixed rate the start moves up to the next output frame: a first retrace at 0.014 s and
    // 30 frames a second give ceil(0.42) / 30 = 0.0333 s.
    const double expectedStart = c.fps ? std::ceil(firstRetrace / c.period) * c.period : firstRetrace;
    EXPECT_NEAR(std::stod(v["start_time"]), expectedStart, 0.0005) << name;
    EXPECT_NEAR(std::stod(a["start_time"]), 0.0, 0.0005) << name;
    const double videoEnd = std::stod(v["start_time"]) + std::stod(v["duration"]);
    // The sound starts at 0, as just checked, so its duration is also its end.
    EXPECT_NEAR(videoEnd, std::stod(a["duration"]), c.period) << name;
    for (const std::string& folder : {dir.path(), dir / name}) {
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // Names starting with a dot count as leftovers of the run; directory_iterator itself
        // leaves out "." and "..".
        EXPECT_NE(entry.path().filename().string()[0], '.') << "left behind: " << entry.path();
      }
    }
  }
}

}  // namespace
