// modplay's outputs and inputs: renders resampled to another rate keep
// their length and pitch, FLAC and the WAV stream on standard output hold
// the WAV file's samples, a module that does not load leaves no output, a
// module can come from standard input, and --loop counts the wraps.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sndfile.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/test_machine.h"
#include "tools/tiny_module.h"

namespace {

// Runs a shell command line; its exit code and standard output.
int Shell(const std::string& command, std::string* out = nullptr) {
  FILE* pipe = popen(("timeout -s KILL 20 " + command).c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  size_t n = 0;
  std::string text;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  const int status = pclose(pipe);
  if (out != nullptr) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Modplay() { return testing_support::BinaryPath("modplay"); }

struct Audio {
  int rate = 0;
  std::vector<int16_t> stereo;
  size_t frames() const { return stereo.size() / 2; }
};

Audio Decode(const std::string& path) {
  Audio audio;
  SF_INFO info = {};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return audio;
  audio.rate = info.samplerate;
  audio.stereo.resize(size_t(info.frames) * 2);
  audio.stereo.resize(size_t(sf_readf_short(file, audio.stereo.data(), info.frames)) * 2);
  sf_close(file);
  return audio;
}

// A WAV stream as modplay writes it to standard output: the 44-byte header
// with its sizes unknown, then the samples.
Audio DecodeStream(const std::string& bytes) {
  Audio audio;
  if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0) return audio;
  uint32_t rate = 0, riffSize = 0, dataSize = 0;
  std::memcpy(&riffSize, bytes.data() + 4, 4);
  std::memcpy(&rate, bytes.data() + 24, 4);
  std::memcpy(&dataSize, bytes.data() + 40, 4);
  EXPECT_EQ(riffSize, 0xFFFFFFFFu);
  EXPECT_EQ(dataSize, 0xFFFFFFFFu);
  audio.rate = int(rate);
  audio.stereo.resize((bytes.size() - 44) / 2);
  std::memcpy(audio.stereo.data(), bytes.data() + 44, audio.stereo.size() * 2);
  return audio;
}

// The left channel's frequency from its rising zero crossings, placed
// between samples by linear interpolation, after the first 0.2 s.
double Frequency(const Audio& a) {
  std::vector<double> crossings;
  for (size_t i = size_t(a.rate / 5); i + 1 < a.frames(); ++i) {
    const double x0 = a.stereo[2 * i], x1 = a.stereo[2 * i + 2];
    if (x0 < 0 && x1 >= 0) crossings.push_back(double(i) + -x0 / (x1 - x0));
  }
  if (crossings.size() < 2) return 0;
  return double(crossings.size() - 1) * a.rate / (crossings.back() - crossings.front());
}

std::vector<std::string> FolderEntries(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return names;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

// A sine of 32 samples a cycle at C-4, whose sample plays at 8363 Hz.
constexpr double kToneHz = 8363.0 / 32;

class ModplayRender : public ::testing::Test {
 protected:
  void SetUp() override {
    tone = folder / "tone.mod";
    tiny_module::Write(tone, tiny_module::Build({{428, 1, 0, 0}}));
  }
  testing_support::TempFolder folder;
  std::string tone;
};

TEST_F(ModplayRender, OtherRatesKeepTheLengthAndThePitch) {
  const struct {
    const char* rate;  // "" for the card's own
    int expected;
  } cases[] = {{"", 44100}, {"48000", 48000}, {"22050", 22050}, {"96000", 96000}};
  for (const auto& c : cases) {
    const std::string out = folder / (std::string("rate") + c.rate + ".wav");
    const std::string rate = *c.rate ? std::string(" --rate ") + c.rate : "";
    ASSERT_EQ(Shell(Modplay() + " --render " + out + rate + " --seconds 2 " + tone + " 2>/dev/null"), 0) << c.rate;
    const Audio audio = Decode(out);
    EXPECT_EQ(audio.rate, c.expected);
    EXPECT_NEAR(double(audio.frames()) / audio.rate, 2.0, 0.001) << c.rate;
    EXPECT_NEAR(Frequency(audio) / kToneHz, 1.0, 0.001) << c.rate << ": " << Frequency(audio) << " Hz";
  }
}

TEST_F(ModplayRender, FlacAndTheStreamHoldTheWavFilesSamples) {
  const std::string song = testing_support::CorpusPath("xm/vor__mph.xm");
  for (const char* rate : {"", " --rate 48000"}) {
    const std::string wav = folder / "out.wav", flac = folder / "out.flac";
    ASSERT_EQ(Shell(Modplay() + " --render " + wav + rate + " --seconds 3 " + song + " 2>/dev/null"), 0);
    ASSERT_EQ(Shell(Modplay() + " --render " + flac + rate + " --seconds 3 " + song + " 2>/dev/null"), 0);
    std::string stream;
    ASSERT_EQ(Shell(Modplay() + " --render -" + rate + " --seconds 3 " + song + " 2>/dev/null", &stream), 0);
    const Audio fromWav = Decode(wav), fromFlac = Decode(flac), fromStream = DecodeStream(stream);
    ASSERT_GT(fromWav.frames(), 100000u) << rate;
    EXPECT_EQ(fromFlac.rate, fromWav.rate) << rate;
    EXPECT_EQ(fromStream.rate, fromWav.rate) << rate;
    EXPECT_TRUE(fromFlac.stereo == fromWav.stereo) << rate;
    EXPECT_TRUE(fromStream.stereo == fromWav.stereo) << rate;
  }
}

// Nothing under the name and no temporary file beside it.
TEST_F(ModplayRender, AModuleThatDoesNotLoadLeavesNoOutput) {
  const std::string broken = folder / "broken.mod";
  std::ofstream(broken) << "not a module at all";
  const std::string outputs = folder / "outputs";
  ASSERT_EQ(Shell("mkdir " + outputs), 0);
  for (const char* name : {"out.wav", "out.flac"}) {
    for (const std::string& input : {broken, folder / "missing.mod"}) {
      EXPECT_EQ(Shell(Modplay() + " --render " + outputs + "/" + name + " " + input + " 2>/dev/null"), 1);
      EXPECT_TRUE(FolderEntries(outputs).empty()) << name << " " << input;
    }
  }
  std::string stream;
  EXPECT_EQ(Shell(Modplay() + " --render - " + broken + " 2>/dev/null", &stream), 1);
  EXPECT_TRUE(stream.empty());
}

// A reader that stops reading the stream is a failed write, said as such.
TEST_F(ModplayRender, AStreamWhoseReaderLeavesFails) {
  const std::string err = folder / "err", code = folder / "code";
  ASSERT_EQ(Shell("sh -c '(" + Modplay() + " --render - " + tone + " 2>" + err + "; echo $? >" + code +
                  ") | head -c 100 >/dev/null'"), 0);
  std::ifstream codeFile(code), errFile(err);
  int exitCode = -1;
  codeFile >> exitCode;
  const std::string message((std::istreambuf_iterator<char>(errFile)), {});
  EXPECT_EQ(exitCode, 1);
  EXPECT_NE(message.find("cannot write standard output: Broken pipe"), std::string::npos) << message;
}

TEST_F(ModplayRender, AModuleFromStandardInputPlaysAsTheFile) {
  const std::string song = testing_support::CorpusPath("s3m/gl-117-data__dark.s3m");
  std::string fromFile, fromInput, info;
  ASSERT_EQ(Shell(Modplay() + " --timeline " + song, &fromFile), 0);
  ASSERT_EQ(Shell("cat " + song + " | " + Modplay() + " --timeline -", &fromInput), 0);
  EXPECT_EQ(fromInput, fromFile);
  ASSERT_EQ(Shell("cat " + song + " | " + Modplay() + " --info -", &info), 0);
  EXPECT_NE(info.find("name: Dark predator"), std::string::npos) << info;
  std::string message;
  EXPECT_EQ(Shell(Modplay() + " --info - </dev/null 2>&1", &message), 1);
  EXPECT_NE(message.find("standard input: not a MOD, S3M or XM module"), std::string::npos) << message;
}

// --loop N lets the song wrap N times: N + 1 times its rows, and the render
// as long as the timeline says.
TEST_F(ModplayRender, LoopsPlayTheSongAgainByWrapping) {
  const std::string song = testing_support::CorpusPath("xm/vodovod__walk.xm");  // 256 rows a pass
  for (int loops : {0, 1, 3}) {
    std::string timeline;
    ASSERT_EQ(Shell(Modplay() + " --timeline --loop " + std::to_string(loops) + " " + song, &timeline), 0);
    unsigned rows = 0;
    double seconds = 0;
    ASSERT_EQ(std::sscanf(timeline.c_str() + timeline.rfind("# rows"), "# rows %u seconds %lf", &rows, &seconds), 2);
    EXPECT_EQ(rows, 256u * (loops + 1)) << loops;
    const std::string out = folder / "loop.wav";
    ASSERT_EQ(Shell(Modplay() + " --render " + out + " --loop " + std::to_string(loops) + " " + song + " 2>/dev/null"), 0);
    const Audio audio = Decode(out);
    EXPECT_NEAR(double(audio.frames()) / audio.rate, seconds, 0.02) << loops;
  }
}

}  // namespace
