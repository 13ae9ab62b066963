// The committed song played by our player on the emulated card in virtual
// time, from the start to row 16 of position 48 where the show stops it:
// every row the pictures are timed to must bring a sound onset, and the
// music must not fall silent or clip on the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host.h"
#include "sound/sound.h"
#include "support/test_machine.h"

namespace {

const std::string kSongPath = std::string(ZUNDA_SOURCE_DIR) + "/data/song.s3m";
constexpr double kSecond = static_cast<double>(machine::kPicosecondsPerSecond);

// The card's output, mixed to mono, with the time of each frame.
class Recorder : public machine::AudioSink {
 public:
  void OnAudio(const int16_t* stereo, size_t frames, double rate) override {
    for (size_t i = 0; i < frames; ++i) {
      mono.push_back(0.5 * (stereo[2 * i] + stereo[2 * i + 1]));
      peak = std::max({peak, std::abs(int{stereo[2 * i]}), std::abs(int{stereo[2 * i + 1]})});
    }
    if (rate != frameRate && !mono.empty() && frameRate != 0) rateChanged = true;
    frameRate = rate;
  }
  std::vector<double> mono;
  double frameRate = 0;
  bool rateChanged = false;
  int peak = 0;
};

// Machine time in seconds at which each (order, row) was read.
double rowTime[256][64];
void TraceRow(uint16_t order, uint8_t, uint16_t row) {
  if (order < 256 && row < 64 && rowTime[order][row] < 0) rowTime[order][row] = machine::Now() / kSecond;
}

struct Render {
  std::vector<double> energy;        // per 5 ms hop
  std::vector<double> changeEnergy;  // of the first difference: bright transients weigh most
  double hopSeconds = 0.005;
  double frameRate = 0;
  std::vector<double> mono;
};

Render& Rendered() {
  static Render r = [] {
    for (auto& order : rowTime)
      for (double& t : order) t = -1;
    Recorder recorder;
    machine::MachineConfig config = testing_support::VirtualConfig();
    config.audioSink = &recorder;
    {
      testing_support::TestMachine machine(config);
      EXPECT_EQ(sound::LoadModule(kSongPath.c_str(), 0, 0), sound::kLoaded);
      sound::SetRowTrace(TraceRow);
      sound::StartMusic(255, 7, 0);
      const machine::Time limit = machine::Now() + 200 * machine::kPicosecondsPerSecond;
      while (!(sound::GetOrder() == 48 && sound::GetRow() >= 16) && machine::Now() < limit)
        machine::AdvanceBy(machine::kPicosecondsPerSecond / 100);
      sound::StopMusic();
      sound::SetRowTrace(nullptr);
    }
    EXPECT_FALSE(recorder.rateChanged);
    EXPECT_LT(recorder.peak, 32767) << "the card's output clips";
    Render out;
    out.frameRate = recorder.frameRate;
    const size_t hop = static_cast<size_t>(out.frameRate * out.hopSeconds);
    out.hopSeconds = hop / out.frameRate;
    for (size_t i = 1; i + hop <= recorder.mono.size(); i += hop) {
      double e = 0, d = 0;
      for (size_t k = i; k < i + hop; ++k) {
        const double change = recorder.mono[k] - recorder.mono[k - 1];
        e += recorder.mono[k] * recorder.mono[k];
        d += change * change;
      }
      out.energy.push_back(e / hop);
      out.changeEnergy.push_back(d / hop);
    }
    out.mono = std::move(recorder.mono);
    return out;
  }();
  return r;
}

double Mean(const std::vector<double>& e, long from, long count) {
  double sum = 0;
  for (long h = from; h < from + count; ++h) sum += h >= 0 && h < long(e.size()) ? e[h] : 0;
  return sum / count;
}

// The strongest rise near `t` of the energy of the signal's change (which
// the attack of a drum, a pluck or a crash raises far more than a held pad
// or bass does): 20 ms after a hop against the 40 ms before it, within one
// row (60 ms) either side.
double OnsetStrength(const Render& r, double t) {
  const long centre = std::lround(t / r.hopSeconds);
  const long row = std::lround(0.06 / r.hopSeconds);
  double best = 0;
  for (long h = centre - row; h <= centre + row; ++h)
    best = std::max(best, Mean(r.changeEnergy, h, 4) / (Mean(r.changeEnergy, h - 8, 8) + 1e3));
  return best;
}

struct Hit {
  int order, row;
};

// The rows the pictures put a word, a flash or a change on.
constexpr Hit kHits[] = {
    {1, 0},   {1, 15},  {1, 31},  {1, 47},  {3, 0},  {3, 15},  {3, 31},  {4, 0},
    {4, 7},   {4, 15},  {4, 23},  {5, 0},   {6, 0},  {7, 0},   {8, 0},   {9, 0},
    {11, 0},  {13, 0},  {15, 0},  {17, 0},  {28, 0}, {30, 16}, {30, 32}, {30, 48},
    {31, 1},  {31, 32}, {31, 48}, {33, 0},  {42, 0}, {45, 0},  {48, 0},
};

TEST(SongRender, ReachesTheShowsEndAndEveryTimelineHitIsAnOnset) {
  const Render& r = Rendered();
  ASSERT_GE(rowTime[48][16], 0) << "position 48 row 16 never played";
  // 60 ms rows throughout: position 48 row 16 comes 48 × 64 + 16 rows in.
  EXPECT_NEAR(rowTime[48][16] - rowTime[0][0], (48 * 64 + 16) * 0.06, 0.06);
  for (const Hit& h : kHits) {
    const double strength = OnsetStrength(r, rowTime[h.order][h.row]);
    // Four times the change of the moment before: a stab, not a swell. (The
    // hits measure 8 to 250.)
    EXPECT_GT(strength, 4.0) << "position " << h.order << " row " << h.row;
  }
}

// The RMS of the card's output over one row from `t`, in 16-bit units.
double RowRms(const Render& r, double t) {
  return std::sqrt(Mean(r.energy, std::lround(t / r.hopSeconds), std::lround(0.06 / r.hopSeconds)));
}

TEST(SongRender, PlaysWithoutSilenceUntilTheFinalChordFades) {
  const Render& r = Rendered();
  // Every row from position 1 into the last chord's decay has an RMS of at
  // least 1/1000 of full scale (-60 dBFS).
  double quietest = 1e300, at = 0;
  for (double t = rowTime[1][0]; t < rowTime[48][8]; t += r.hopSeconds)
    if (RowRms(r, t) < quietest) quietest = RowRms(r, t), at = t;
  EXPECT_GT(quietest, 32.768) << "near " << at << " s";
  // The show stops the music at row 16 of position 48: the chord is gone by then.
  EXPECT_LT(RowRms(r, rowTime[48][16]), 10.0);
}

TEST(SongRender, LoudLikeOtherModuleMusic) {
  const Render& r = Rendered();
  const size_t first = static_cast<size_t>(rowTime[5][0] * r.frameRate);
  const size_t last = static_cast<size_t>(rowTime[41][0] * r.frameRate);
  double sum = 0;
  for (size_t i = first; i < last; ++i) sum += r.mono[i] * r.mono[i];
  const double rmsDb = 20 * std::log10(std::sqrt(sum / (last - first)) / 32768);
  // The groove sections: loud enough to be music, far enough from clipping.
  EXPECT_GT(rmsDb, -24.0);
  EXPECT_LT(rmsDb, -9.0);
}

}  // namespace
