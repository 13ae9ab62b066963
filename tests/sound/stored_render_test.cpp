// Every corpus module and the show's own song rendered on the emulated card
// from the start until the song wraps, with a digest of the card's output
// per row (CRC-32 of its 16-bit stereo frames, peak and RMS) against the
// stored digests in tests/expected/render/. A fault in the player or the
// card shows as the first row whose sound differs.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/gf1.h"
#include "platform/host.h"
#include "sound/load/loader.h"
#include "sound/card/settings.h"
#include "sound/load/song.h"
#include "sound/load/upload.h"
#include "sound/play/channel.h"
#include "sound/sound.h"
#include "support/stored.h"
#include "support/test_machine.h"

namespace {

// Songs that never wrap end here.
constexpr machine::Time kLimit = 20 * 60 * machine::kPicosecondsPerSecond;
constexpr machine::Time kStep = machine::kPicosecondsPerSecond / 100;

// The frames since the last row began, digested, and one line per row.
class RowDigests : public machine::AudioSink {
 public:
  void OnAudio(const int16_t* stereo, size_t frames, double rate) override {
    if (done) return;
    rate_ = rate;
    crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(stereo), static_cast<uInt>(4 * frames));
    for (size_t i = 0; i < 2 * frames; ++i) {
      const int64_t s = stereo[i];
      peak_ = std::max<int64_t>(peak_, std::abs(s));
      squares_ += s * s;
    }
    frames_ += frames;
  }

  // Closes the row that ran so far and opens the next one.
  void Row(const std::string& label) {
    Close();
    label_ = label;
  }

  void Close() {
    if (frames_ == 0 && label_ == "start") return;
    char line[128];
    const double rms = frames_ == 0 ? 0.0 : std::sqrt(double(squares_) / double(2 * frames_));
    std::snprintf(line, sizeof line, "%s %zu %08lX %lld %.1f", label_.c_str(), frames_, crc_, (long long)peak_, rms);
    lines.push_back(line);
    frames_ = 0;
    crc_ = crc32(0L, Z_NULL, 0);
    peak_ = squares_ = 0;
  }

  double rate() const { return rate_; }

  std::vector<std::string> lines;
  bool done = false;

 private:
  std::string label_ = "start";
  size_t frames_ = 0;
  uLong crc_ = crc32(0L, Z_NULL, 0);
  int64_t peak_ = 0, squares_ = 0;
  double rate_ = 0;
};

RowDigests* digests = nullptr;

// At each row the card first produces every frame complete by now, so that
// a row's frames do not depend on how the card batches its output.
void TraceRow(uint16_t order, uint8_t pattern, uint16_t row) {
  if (digests->done) return;
  machine::TheGf1()->CatchUp(machine::Now());
  if (sound::GetSongLoops() != 0) {
    digests->Close();
    digests->done = true;
    return;
  }
  digests->Row(std::to_string(order) + " " + std::to_string(pattern) + " " + std::to_string(row));
}

// The sound unit as a fresh program finds it, whatever the tests before
// left behind.
void ResetSoundUnit() {
  sound::ResetPlayer();
  sound::ResetLoader();
  sound::ResetUpload();
  sound::ResetCardSettings();
  sound::ResetSong();
}

// The song at `path` played as modplay plays it; the digest lines.
std::vector<std::string> Render(const std::string& path) {
  ResetSoundUnit();
  RowDigests sink;
  digests = &sink;
  machine::MachineConfig config = testing_support::VirtualConfig();
  config.audioSink = &sink;
  {
    testing_support::TestMachine machine(config);
    EXPECT_EQ(sound::LoadModule(path.c_str(), 0, 0), sound::kLoaded) << path;
    sound::SetPanCommands(1);
    sound::SetRowTrace(TraceRow);
    sound::StartMusic(0xFF, 64, 0);
    while (!sink.done && machine::Now() < kLimit) machine::AdvanceBy(kStep);
    sound::StopMusic();
    sound::SetRowTrace(nullptr);
    sound::ReleaseMusic();
  }
  if (!sink.done) sink.Close();
  digests = nullptr;
  char rate[64];
  std::snprintf(rate, sizeof rate, "# %.2f frames a second", sink.rate());
  std::vector<std::string> lines = {rate, "# order pattern row frames crc32 peak rms"};
  lines.insert(lines.end(), sink.lines.begin(), sink.lines.end());
  return lines;
}

std::vector<std::string> Songs() {
  std::vector<std::string> songs = testing_support::CorpusModules();
  songs.insert(songs.begin(), "song.s3m");
  return songs;
}

std::string PathOf(const std::string& song) {
  return song == "song.s3m" ? std::string(ZUNDA_SOURCE_DIR) + "/data/song.s3m" : testing_support::CorpusPath(song);
}

class StoredRender : public ::testing::TestWithParam<std::string> {};

TEST_P(StoredRender, EveryRowSoundsAsStored) {
  const std::string& song = GetParam();
  const std::string name = song.substr(song.find('/') + 1);
  EXPECT_TRUE(testing_support::MatchesStored("render/" + name + ".txt", Render(PathOf(song)),
                                             "order pattern row frames crc32 peak rms"));
}

std::string TestName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Songs, StoredRender, ::testing::ValuesIn(Songs()), TestName);

}  // namespace
