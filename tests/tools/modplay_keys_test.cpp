// modplay played in a pseudo-terminal the test drives: the keys act on the
// song (pause holds the time, → moves to the next order, a digit mutes its
// channel), every way out puts the terminal's settings back, and a list of
// files plays through to a clean exit. Each run gives up after 20 s.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <cstdio>
#include <string>
#include <vector>

#include "support/test_machine.h"
#include "tools/tiny_module.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(20);

// modplay on the slave side of a new pseudo-terminal of 120 × 40.
class PtyRun {
 public:
  explicit PtyRun(const std::vector<std::string>& arguments) {
    struct winsize size = {40, 120, 0, 0};
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) testing_support::ExecProgram("modplay", arguments);
    tcgetattr(master_, &before_);
  }
  ~PtyRun() {
    if (pid_ > 0 && code_ == -3) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }

  bool started() const { return pid_ > 0; }
  void Type(const std::string& keys) { (void)!write(master_, keys.data(), keys.size()); }
  void Signal(int signal) { kill(pid_, signal); }

  // Reads until `done` holds for the text since `from` or the patience ends.
  bool WaitFor(const std::function<bool(const std::string&)>& done, size_t from = 0) {
    const auto end = Clock::now() + kPatience;
    while (Clock::now() < end) {
      if (from <= text_.size() && done(text_.substr(from))) return true;
      if (!ReadSome(50)) break;
    }
    return from <= text_.size() && done(text_.substr(from));
  }
  // Reads whatever comes for `ms` milliseconds.
  void Drain(int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) ReadSome(10);
  }
  bool WaitForText(const std::string& wanted, size_t from = 0) {
    return WaitFor([&](const std::string& t) { return t.find(wanted) != std::string::npos; }, from);
  }

  // The exit code, reading what is left; −1 for a signal, −2 after 20 s.
  int Finish() {
    const auto end = Clock::now() + kPatience;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > end) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        code_ = -2;
        return code_;
      }
      ReadSome(20);
    }
    while (ReadSome(0)) {}
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return code_;
  }

  // The terminal's settings now, as the shell would find them.
  bool SettingsRestored() {
    struct termios now;
    if (tcgetattr(master_, &now) != 0) return false;
    return now.c_lflag == before_.c_lflag && now.c_iflag == before_.c_iflag &&
           now.c_cc[VMIN] == before_.c_cc[VMIN];
  }
  const std::string& text() const { return text_; }

 private:
  bool ReadSome(int waitMs) {
    struct pollfd p = {master_, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0) return waitMs > 0;
    char buffer[4096];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;
    text_.append(buffer, size_t(n));
    return true;
  }

  int master_ = -1;
  pid_t pid_ = -1;
  int code_ = -3;
  struct termios before_ {};
  std::string text_;
};

// The last status line in a text: the part after its last carriage return.
std::string LastStatus(const std::string& text) {
  const size_t end = text.rfind("\x1b[K");
  if (end == std::string::npos) return "";
  const size_t start = text.rfind('\r', end);
  return start == std::string::npos ? "" : text.substr(start + 1, end - start - 1);
}

// Elapsed tenths of a second in a status line ("00:03.4/01:25"), −1 if none.
int ElapsedTenths(const std::string& status) {
  for (size_t slash = status.find('/'); slash != std::string::npos; slash = status.find('/', slash + 1)) {
    unsigned minutes = 0, seconds = 0, tenths = 0;
    if (slash >= 7 && std::sscanf(status.c_str() + slash - 7, "%2u:%2u.%1u/", &minutes, &seconds, &tenths) == 3) {
      return int((minutes * 60 + seconds) * 10 + tenths);
    }
  }
  return -1;
}

// The meters between the bars of a status line, one UTF-8 character each.
std::vector<std::string> Meters(const std::string& status) {
  const size_t open = status.find('|'), close = status.rfind('|');
  std::vector<std::string> meters;
  if (open == std::string::npos || close <= open) return meters;
  const std::string inner = status.substr(open + 1, close - open - 1);
  for (size_t i = 0; i < inner.size();) {
    size_t n = 1;
    while (i + n < inner.size() && (static_cast<unsigned char>(inner[i + n]) & 0xC0) == 0x80) ++n;
    meters.push_back(inner.substr(i, n));
    i += n;
  }
  return meters;
}

const std::string kDark = testing_support::CorpusPath("s3m/gl-117-data__dark.s3m");

TEST(ModplayKeys, PauseOrderAndMuteActAndQRestoresTheTerminal) {
  PtyRun run({kDark});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.WaitFor([](const std::string& t) { return ElapsedTenths(LastStatus(t)) >= 5; }))
      << run.text();

  run.Type(" ");
  ASSERT_TRUE(run.WaitFor([](const std::string& t) { return LastStatus(t).find("paused") != std::string::npos; }));
  const int held = ElapsedTenths(LastStatus(run.text()));
  run.Drain(800);
  EXPECT_EQ(ElapsedTenths(LastStatus(run.text())), held) << "the time moved while paused";
  // While paused the song cannot reach another order by itself.
  run.Type("\x1b[C\x1b[C");  // → →
  EXPECT_TRUE(run.WaitFor([](const std::string& t) {
    const std::string status = LastStatus(t);
    return status.rfind("order   2/13", 0) == 0 && status.find("paused") != std::string::npos;
  })) << LastStatus(run.text());
  run.Type(" ");
  const size_t resumed = run.text().size();
  const int atOrder = ElapsedTenths(LastStatus(run.text()));
  EXPECT_TRUE(run.WaitFor([&](const std::string& t) { return ElapsedTenths(LastStatus(t)) > atOrder; }, resumed));

  run.Type("2");
  EXPECT_TRUE(run.WaitFor([](const std::string& t) {
    const std::vector<std::string> m = Meters(LastStatus(t));
    return m.size() == 4 && m[1] == "\u00b7" && m[0] != "\u00b7";
  })) << LastStatus(run.text());

  run.Type("q");
  EXPECT_EQ(run.Finish(), 0);
  EXPECT_TRUE(run.SettingsRestored());
}

// However the player ends, the terminal is as it was before.
TEST(ModplayKeys, EveryWayOutRestoresTheTerminal) {
  const struct {
    const char* name;
    std::function<void(PtyRun&)> end;
    std::vector<std::string> arguments;
  } cases[] = {
      {"Esc", [](PtyRun& r) { r.Type("\x1b"); }, {kDark}},
      {"Ctrl+C", [](PtyRun& r) { r.Type("\x03"); }, {kDark}},
      {"SIGTERM", [](PtyRun& r) { r.Signal(SIGTERM); }, {kDark}},
      {"SIGHUP", [](PtyRun& r) { r.Signal(SIGHUP); }, {kDark}},
      {"q in the full view", [](PtyRun& r) { r.Type("q"); }, {"--view", kDark}},
      {"Ctrl+C in the full view", [](PtyRun& r) { r.Type("\x03"); }, {"--view", kDark}},
  };
  for (const auto& c : cases) {
    PtyRun run(c.arguments);
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.WaitForText("00:00")) << c.name << "\n" << run.text();
    c.end(run);
    EXPECT_EQ(run.Finish(), 0) << c.name;
    EXPECT_TRUE(run.SettingsRestored()) << c.name;
    if (c.arguments.front() == "--view") {
      EXPECT_NE(run.text().find("\x1b[?1049l"), std::string::npos) << c.name << ": the normal screen is back";
    }
  }
}

// n and ↑ move through the list, a song that ends lets the next one start
// after its loops, and the last file's end is the program's.
TEST(ModplayKeys, FilesPlayOneAfterAnother) {
  const testing_support::TempFolder folder;
  const std::string tiny = folder / "tiny.mod";
  // Speed 1 and a break after two rows: 40 ms an order, ten orders.
  tiny_module::Write(tiny, tiny_module::Build({{428, 1, 0xF, 1}, {0, 0, 0xD, 0}}, 10));
  PtyRun run({"--loop", "2", kDark, tiny, kDark});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.WaitForText("[1/3] Dark predator")) << run.text();
  run.Type("n");
  ASSERT_TRUE(run.WaitForText("[2/3] tiny")) << run.text();
  ASSERT_TRUE(run.WaitForText("[3/3] Dark predator")) << run.text();
  const size_t first = run.text().find("[2/3] tiny");
  const std::string tinyPart = run.text().substr(first, run.text().find("[3/3]") - first);
  EXPECT_NE(tinyPart.find("loop 2/2"), std::string::npos) << tinyPart;
  EXPECT_EQ(tinyPart.find("loop 3/2"), std::string::npos) << tinyPart;

  const size_t third = run.text().size();
  run.Type("\x1b[A");  // ↑: the file before
  ASSERT_TRUE(run.WaitForText("[2/3] tiny", third)) << run.text().substr(third);
  ASSERT_TRUE(run.WaitForText("[3/3] Dark predator", third)) << run.text().substr(third);
  const size_t again = run.text().find("[3/3] Dark predator", third);
  run.Type("n");  // past the last file: the end
  EXPECT_EQ(run.Finish(), 0);
  EXPECT_TRUE(run.SettingsRestored());
  EXPECT_EQ(run.text().find("/3] ", again + 5), std::string::npos) << "nothing after the last file";
  // Said once, where there is no audio device, not once a file.
  const std::string noDevice = "no audio device";
  const size_t said = run.text().find(noDevice);
  EXPECT_TRUE(said == std::string::npos || run.text().find(noDevice, said + 1) == std::string::npos);
}

TEST(ModplayKeys, QuietShowsNothingButTakesKeys) {
  PtyRun run({"--quiet", kDark});
  ASSERT_TRUE(run.started());
  run.Drain(700);
  run.Type("q");
  EXPECT_EQ(run.Finish(), 0);
  EXPECT_EQ(run.text().find("Dark predator"), std::string::npos) << run.text();
  EXPECT_EQ(run.text().find("order"), std::string::npos) << run.text();
  EXPECT_TRUE(run.SettingsRestored());
}

}  // namespace
