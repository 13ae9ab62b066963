// modplay as a program: the row timeline of every corpus module against the
// timeline two independent players agree on, the render, the details, the
// card settings, and the messages and exit codes for bad input.
#include <cctype>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_machine.h"

namespace {

struct Result {
  int code = -1;
  std::string out;  // standard output; standard error follows it when asked
};

// Runs modplay with `arguments` (a shell command line tail).
Result Modplay(const std::string& arguments, bool withErrors = false, const std::string& env = "") {
  const std::string command = env + (env.empty() ? "" : " ") + testing_support::BinaryPath("modplay") +
                              " " + arguments + (withErrors ? " 2>&1" : " 2>/dev/null");
  Result result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
  const int status = pclose(pipe);
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// "pattern row" of every row line of a timeline, and its row count line.
struct Timeline {
  std::vector<std::string> rows;
  bool ended = false;
};

Timeline ParseTimeline(std::istream& in) {
  Timeline t;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("# rows", 0) == 0) t.ended = true;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string order, pattern, row;
    fields >> order >> pattern >> row;
    t.rows.push_back(pattern + " " + row);
  }
  return t;
}

const std::vector<std::string> kCorpus = testing_support::CorpusModules();

class CorpusTimeline : public ::testing::TestWithParam<std::string> {};

// Compared by pattern and row: order numbers differ where an order list
// holds marker entries, which the loaders leave out.
TEST_P(CorpusTimeline, MatchesTheReferencePlayers) {
  const std::string file = GetParam();
  const Result result = Modplay("--timeline " + testing_support::CorpusPath(file));
  ASSERT_EQ(result.code, 0) << file;
  std::istringstream ours(result.out);
  const Timeline timeline = ParseTimeline(ours);
  EXPECT_TRUE(timeline.ended) << file;
  const std::string name = file.substr(file.find('/') + 1);
  std::ifstream reference(testing_support::CorpusPath("timelines/" + name + ".txt"));
  ASSERT_TRUE(reference.good()) << name;
  const Timeline expected = ParseTimeline(reference);
  ASSERT_EQ(timeline.rows.size(), expected.rows.size()) << file;
  for (size_t i = 0; i < expected.rows.size(); ++i) {
    ASSERT_EQ(timeline.rows[i], expected.rows[i]) << file << " row line " << i;
  }
}

// Each file's test named after the file.
std::string FileName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name;
  for (char c : info.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusTimeline, ::testing::ValuesIn(kCorpus), FileName);

TEST(Modplay, BadInputGetsAMessageAndAnExitCode) {
  const struct {
    std::string arguments;
    int code;
    const char* message;
  } cases[] = {
      {"--timeline /nonexistent/song.mod", 1, "cannot open the file"},
      {"--info " + std::string(ZUNDA_SOURCE_DIR) + "/CMakeLists.txt", 1, "not a MOD, S3M or XM module"},
      {"/nonexistent/song.mod", 1, "cannot open the file"},
      {"--render /nonexistent/dir/out.wav " + testing_support::CorpusPath("mod/bugsquish__corpses.mod"), 1, "cannot write"},
      {"--bogus x.mod", 2, "unknown option --bogus"},
      {"--timeline", 2, "no module file"},
      {"--separation 200 x.mod", 2, "--separation"},
      {"--irq 4 x.mod", 2, "--irq"},
      {"--dma 2 x.mod", 2, "--dma"},
      {"--base 300 x.mod", 2, "--base"},
      {"--pan-commands maybe x.mod", 2, "on or off"},
      {"--info --timeline x.mod", 2, "choose one"},
      {"--seconds 1e9 --render x.wav x.mod", 2, "--seconds wants a number of seconds from 0.001 to 1200"},
      {"--seconds 1e-9 --render x.wav x.mod", 2, "--seconds wants a number of seconds from 0.001 to 1200"},
      {"--volume 15 x.mod", 2, "--volume wants"},
      {"--volume 256 x.mod", 2, "--volume wants"},
      {"-x song.mod", 2, "unknown option -x (modplay --help lists the options)"},
      {"--render out.mp3 x.mod", 2, "ending in .wav or .flac"},
      {"--render out.wav --rate 100 x.mod", 2, "--rate"},
      {"--rate 48000 x.mod", 2, "--rate is for --render"},
      {"--loop twice x.mod", 2, "--loop"},
      {"--timeline a.mod b.mod", 2, "one module file at a time"},
      {"--render /nonexistent/dir/out.flac " + testing_support::CorpusPath("mod/bugsquish__corpses.mod"), 1,
       "cannot write /nonexistent/dir/out.flac: No such file or directory"},
  };
  for (const auto& c : cases) {
    const Result result = Modplay(c.arguments, true);
    EXPECT_EQ(result.code, c.code) << c.arguments;
    EXPECT_NE(result.out.find(c.message), std::string::npos) << c.arguments << ": " << result.out;
  }
}

TEST(Modplay, HelpAndVersion) {
  EXPECT_EQ(Modplay("--help").code, 0);
  EXPECT_NE(Modplay("--help").out.find("--render OUT "), std::string::npos);
  EXPECT_EQ(Modplay("--version").out, "modplay 1.0\n");
}

uint32_t Le32(const std::vector<char>& bytes, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

std::vector<char> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// The names in a folder, hidden ones included.
std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

TEST(Modplay, RenderStopsAtTheGivenSecondsOrTheWrap) {
  const testing_support::TempFolder folder;
  const std::string wav = folder / "render.wav";
  const struct {
    std::string arguments;
    double seconds;
    double within = 0.02;
  } cases[] = {
      {"--seconds 2 " + testing_support::CorpusPath("s3m/gl-117-data__dark.s3m"), 2.0},
      // Not rounded to the render's steps: to the frame.
      {"--seconds 1.234 " + testing_support::CorpusPath("s3m/gl-117-data__dark.s3m"), 1.234, 1.0 / 44100},
      // The song wraps after 30.84 s, so that is where the render ends.
      {testing_support::CorpusPath("xm/vodovod__walk.xm"), 30.84},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Modplay("--render " + wav + " " + c.arguments).code, 0) << c.arguments;
    const std::vector<char> bytes = ReadFile(wav);
    ASSERT_GT(bytes.size(), 44u);
    const uint32_t rate = Le32(bytes, 24);
    EXPECT_EQ(rate, 44100u);
    const double seconds = double(bytes.size() - 44) / 4 / rate;
    EXPECT_NEAR(seconds, c.seconds, c.within) << c.arguments;
    EXPECT_EQ(Names(folder.path()), std::set<std::string>{"render.wav"}) << "a temporary file was left";
  }
}

// A render that cannot be completed: the exit code and a message naming the
// reason, the module untouched, and nothing under the output's name (nor a
// temporary file beside it).
TEST(Modplay, ARenderThatCannotCompleteLeavesNoFile) {
  const testing_support::TempFolder folder;
  const std::string song = folder / "song.s3m", songWav = folder / "song.wav";
  const std::vector<char> module = ReadFile(testing_support::CorpusPath("s3m/gl-117-data__dark.s3m"));
  for (const std::string& copy : {song, songWav}) {
    std::ofstream(copy, std::ios::binary).write(module.data(), std::streamsize(module.size()));
  }
  std::ofstream(folder / "notes.txt") << "not a module\n";
  std::filesystem::create_directory(folder / "sub.wav");
  std::filesystem::create_symlink("/dev/full", folder / "full.wav");
  std::filesystem::create_symlink("/dev/full", folder / "full.flac");
  const std::set<std::string> before = Names(folder.path());
  const std::string out = folder / "out.wav";
  const struct {
    std::string prefix, arguments;
    int code;
    std::string message;
  } cases[] = {
      // The two names swapped: refused for the output's name.
      {"", "--render " + song + " " + out, 2, "--render wants a name ending in .wav or .flac"},
      // A module that happens to end in .wav, named as its own output.
      {"", "--render " + songWav + " " + songWav, 1,
       "cannot write " + songWav + ": it is the input file " + songWav},
      {"", "--render " + (folder / "full.wav") + " " + song, 1,
       "cannot write " + (folder / "full.wav") + ": No space left on device"},
      {"ulimit -f 64;", "--render " + out + " " + song, 1, "cannot write " + out + ": File too large"},
      // FLAC goes through the same kind of file.
      {"", "--render " + (folder / "full.flac") + " " + song, 1,
       "cannot write " + (folder / "full.flac") + ": No space left on device"},
      {"ulimit -f 64;", "--render " + (folder / "out.flac") + " " + song, 1,
       "cannot write " + (folder / "out.flac") + ": File too large"},
      {"", "--render " + (folder / "missing/out.wav") + " " + song, 1,
       "cannot write " + (folder / "missing/out.wav") + ": No such file or directory"},
      {"", "--render " + (folder / "sub.wav") + " " + song, 1,
       "cannot write " + (folder / "sub.wav") + ": Is a directory"},
      // A failed load writes nothing, not even a well-formed empty WAV.
      {"", "--render " + out + " " + (folder / "notes.txt"), 1, "not a MOD, S3M or XM module"},
  };
  for (const auto& c : cases) {
    const Result result = Modplay(c.arguments, true, c.prefix);
    EXPECT_EQ(result.code, c.code) << c.arguments;
    EXPECT_NE(result.out.find(c.message), std::string::npos) << c.arguments << ": " << result.out;
    EXPECT_EQ(result.out.find(" of audio in "), std::string::npos) << c.arguments << ": " << result.out;
    EXPECT_EQ(ReadFile(song), module) << c.arguments;
    EXPECT_EQ(ReadFile(songWav), module) << c.arguments;
    EXPECT_EQ(Names(folder.path()), before) << c.arguments;
    EXPECT_TRUE(std::filesystem::is_empty(folder / "sub.wav")) << c.arguments;
  }
}

TEST(Modplay, InfoListsSongAndSamples) {
  const Result result = Modplay("--info " + testing_support::CorpusPath("s3m/gl-117-data__dark.s3m"));
  ASSERT_EQ(result.code, 0);
  for (const char* text : {"name: Dark predator", "format: S3M", "channels: 8 declared, 4 used",
                           "speed: 6, tempo: 125", "instruments: 5", "C-4 16954 Hz",
                           "card: port 220h, interrupt 0 (the PC timer), DMA 0",
                           "length: 1:25.0 (85.041 s to the song's end)"}) {
    EXPECT_NE(result.out.find(text), std::string::npos) << text << "\n" << result.out;
  }
}

TEST(Modplay, CardSettingsFromOptionsOrUltrasnd) {
  const std::string file = testing_support::CorpusPath("xm/vor__mph.xm");
  const struct {
    std::string env, arguments;
    const char* card;
  } cases[] = {
      {"ULTRASND=240,1,1,11,7", "", "card: port 240h, interrupt 11 (the card's timer), DMA 1"},
      {"ULTRASND=240,1,1,11,7", "--irq 5", "card: port 220h, interrupt 5 (the card's timer), DMA 0"},
      {"", "--base 260 --dma 5", "card: port 260h, interrupt 0 (the PC timer), DMA 5"},
  };
  for (const auto& c : cases) {
    const Result info = Modplay("--info " + c.arguments + " " + file, false, c.env);
    EXPECT_NE(info.out.find(c.card), std::string::npos) << c.env << " " << c.arguments << "\n" << info.out;
    // The song plays from the card's timer as from the PC's.
    const Result timeline = Modplay("--timeline " + c.arguments + " " + file, false, c.env);
    EXPECT_EQ(timeline.code, 0);
    std::istringstream rows(timeline.out);
    EXPECT_EQ(ParseTimeline(rows).rows.size(), 544u) << c.env << " " << c.arguments;
  }
}

// A setting the card cannot use is quoted as written, not as the number
// the getter makes of it.
TEST(Modplay, AnUnusableUltrasndLineIsQuoted) {
  const std::string file = testing_support::CorpusPath("xm/vor__mph.xm");
  for (const char* value : {"220,,,,", "220,1,1,4,7"}) {
    const Result info = Modplay("--info " + file, true, std::string("ULTRASND=") + value);
    EXPECT_EQ(info.code, 0) << value;
    EXPECT_NE(info.out.find(std::string("ULTRASND=") + value + " names no interrupt line the card can use"),
              std::string::npos) << info.out;
    EXPECT_EQ(info.out.find("65532"), std::string::npos) << info.out;
  }
}

// In real time (silence where there is no audio device) until Ctrl+C.
TEST(Modplay, PlaysWithAStatusLineUntilCtrlC) {
  const testing_support::TempFolder folder;
  const std::string out = folder / "play.txt";
  // The song lasts minutes: a Ctrl+C that does nothing runs into the timeout.
  const std::string command = "timeout -s KILL 20 sh -c '" + testing_support::BinaryPath("modplay") + " " +
                              testing_support::CorpusPath("s3m/gl-117-data__dark.s3m") + " >" + out +
                              " 2>/dev/null & pid=$!; sleep 1.5; kill -INT $pid; wait $pid'";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::vector<char> bytes = ReadFile(out);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_NE(text.find("Dark predator (4 channels, 01:25)"), std::string::npos) << text;
  EXPECT_NE(text.find("pattern   1 row"), std::string::npos) << text;
  EXPECT_NE(text.find("tempo 125 00:01."), std::string::npos) << text;
  EXPECT_NE(text.find("master 64 vol 64"), std::string::npos) << text;  // four channels that never clip
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');  // the status line is left behind on Ctrl+C
}

// A MOD whose four channels start the same full-scale square wave at once:
// two of them on each side add up to twice what 16 bits hold.
std::vector<char> LoudMod() {
  std::vector<char> mod(1084 + 64 * 4 * 4 + 64, 0);
  char* record = mod.data() + 20;
  record[22] = 0, record[23] = 32;  // 32 words
  record[25] = 64;                  // volume
  record[29] = 32;                  // looped from 0 over 32 words
  mod[950] = 1;                     // one order, pattern 0
  mod[951] = 127;
  std::memcpy(mod.data() + 1080, "M.K.", 4);
  for (int c = 0; c < 4; ++c) {  // row 0: period 428, sample 1
    char* cell = mod.data() + 1084 + 4 * c;
    cell[0] = 0x01, cell[1] = char(0xAC), cell[2] = 0x10;
  }
  for (int i = 0; i < 64; ++i) mod[1084 + 1024 + i] = char(i % 16 < 8 ? 0x7F : 0x81);
  return mod;
}

uint64_t ClippedSamples(const std::vector<char>& wav) {
  uint64_t clipped = 0;
  for (size_t at = 44; at + 1 < wav.size(); at += 2) {
    int16_t v = 0;
    std::memcpy(&v, wav.data() + at, 2);
    if (v == INT16_MAX || v == INT16_MIN) ++clipped;
  }
  return clipped;
}

TEST(Modplay, ChoosesAMasterVolumeAtWhichTheSongDoesNotClip) {
  const testing_support::TempFolder folder;
  const std::string song = folder / "loud.mod", wav = folder / "loud.wav";
  {
    const std::vector<char> mod = LoudMod();
    std::ofstream(song, std::ios::binary).write(mod.data(), std::streamsize(mod.size()));
  }
  ASSERT_EQ(Modplay("--render " + wav + " " + song).code, 0);
  const std::vector<char> quieter = ReadFile(wav);
  ASSERT_GT(quieter.size(), 44u + 4 * 44100);
  EXPECT_EQ(ClippedSamples(quieter), 0u);
  ASSERT_EQ(Modplay("--volume 64 --render " + wav + " " + song).code, 0);  // the unit's choice
  const uint64_t clipped = ClippedSamples(ReadFile(wav));
  EXPECT_GT(clipped, 10000u);
  // --info counts the very samples the render clips.
  const Result counted = Modplay("--info --volume 64 " + song);
  EXPECT_NE(counted.out.find(", " + std::to_string(clipped) + " samples clipped"), std::string::npos) << counted.out;

  const Result chosen = Modplay("--info " + song);
  const size_t at = chosen.out.find("volume: ");
  ASSERT_NE(at, std::string::npos) << chosen.out;
  const int volume = std::atoi(chosen.out.c_str() + at + 8);
  EXPECT_GE(volume, 50);
  EXPECT_LT(volume, 64);
  EXPECT_NE(chosen.out.find("the loudest without clipping"), std::string::npos) << chosen.out;
  // One step louder clips.
  const Result louder = Modplay("--info --volume " + std::to_string(volume + 1) + " " + song);
  EXPECT_EQ(louder.out.find(" 0 samples clipped"), std::string::npos) << louder.out;
  EXPECT_NE(louder.out.find("samples clipped"), std::string::npos) << louder.out;
}

int VolumeOf(const Result& info) {
  const size_t at = info.out.find("volume: ");
  return at == std::string::npos ? -1 : std::atoi(info.out.c_str() + at + 8);
}

// The search makes few passes and renders on them: what it writes must be
// the render at the volume it names, and that volume the largest that does
// not clip. Songs whose first prediction lands right, ones whose does not
// (fdn-arab, android-commando), one whose only clipped sample at the unit's
// choice comes late (autonom), and one that does not clip at all.
TEST(Modplay, TheDefaultRenderIsTheLoudestOneThatDoesNotClip) {
  const testing_support::TempFolder folder;
  const std::string chosen = folder / "chosen.wav", given = folder / "given.wav", louder = folder / "louder.wav";
  for (const char* name : {"mod/freedroid-data__AnarchyMenu1.mod", "mod/freedroid-data__android-commando_hiscore.mod",
                           "s3m/madbomber-data__fdn-arab.s3m", "s3m/gweled__autonom.s3m",
                           "xm/ballz-data__finalman-quickie.xm"}) {
    SCOPED_TRACE(name);
    const std::string song = testing_support::CorpusPath(name);
    const int volume = VolumeOf(Modplay("--info " + song));
    ASSERT_GT(volume, 16);
    ASSERT_EQ(Modplay("--render " + chosen + " " + song).code, 0);
    ASSERT_EQ(Modplay("--volume " + std::to_string(volume) + " --render " + given + " " + song).code, 0);
    ASSERT_EQ(Modplay("--volume " + std::to_string(volume + 1) + " --render " + louder + " " + song).code, 0);
    const std::vector<char> wav = ReadFile(chosen);
    EXPECT_EQ(wav, ReadFile(given));
    EXPECT_EQ(ClippedSamples(wav), 0u);
    EXPECT_GT(ClippedSamples(ReadFile(louder)), 0u);
  }
  // A song that does not clip at the unit's choice is rendered by the
  // survey itself, whole or cut short by --seconds.
  const std::string quiet = testing_support::CorpusPath("xm/vodovod__walk.xm");
  ASSERT_NE(Modplay("--info " + quiet).out.find("volume: 64, the unit's choice"), std::string::npos);
  for (const std::string seconds : {"", "--seconds 5 "}) {
    SCOPED_TRACE(seconds);
    ASSERT_EQ(Modplay(seconds + "--render " + chosen + " " + quiet).code, 0);
    ASSERT_EQ(Modplay(seconds + "--volume 64 --render " + given + " " + quiet).code, 0);
    EXPECT_EQ(ReadFile(chosen), ReadFile(given));
  }
  // A stream takes one render, after the search.
  const std::string song = testing_support::CorpusPath("s3m/madbomber-data__fdn-arab.s3m");
  const Result stream = Modplay("--render - " + song);
  ASSERT_EQ(stream.code, 0);
  ASSERT_EQ(Modplay("--render " + chosen + " " + song).code, 0);
  const std::vector<char> file = ReadFile(chosen);
  ASSERT_GT(stream.out.size(), 44u);
  EXPECT_TRUE(std::equal(file.begin() + 44, file.end(), stream.out.begin() + 44, stream.out.end()));
}

TEST(Modplay, TimelineStopsAfterMaxRows) {
  const Result result = Modplay("--timeline --max-rows 10 " + testing_support::CorpusPath("mod/bugsquish__corpses.mod"));
  ASSERT_EQ(result.code, 0);
  std::istringstream rows(result.out);
  const Timeline t = ParseTimeline(rows);
  EXPECT_EQ(t.rows.size(), 10u);
  EXPECT_TRUE(t.ended);
}

}  // namespace
