// The card's sound on its way out: the resampler (pitch, length, rate
// changes), the WAV writer (header, data, fractional and changing rates),
// and the audio device's ring and its pacing of the machine clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/out/audio_device.h"
#include "platform/out/resampler.h"
#include "platform/out/wav_writer.h"
#include "support/test_machine.h"

namespace {

// `frames` frames of a sine at `hz`, amplitude 10000, sampled at `rate`,
// starting at phase `t0` seconds.
std::vector<int16_t> Tone(double hz, double rate, size_t frames, double t0 = 0) {
  std::vector<int16_t> out(2 * frames);
  for (size_t i = 0; i < frames; ++i) {
    double v = 10000 * std::sin(2 * std::numbers::pi * hz * (t0 + i / rate));
    out[2 * i] = out[2 * i + 1] = static_cast<int16_t>(std::lround(v));
  }
  return out;
}

std::vector<int16_t> PullAll(out::Resampler& r) {
  std::vector<int16_t> all, chunk(2 * 1000);
  size_t n;
  while ((n = r.Pull(chunk.data(), 1000)) > 0) all.insert(all.end(), chunk.begin(), chunk.begin() + 2 * n);
  return all;
}

// Frequency from rising zero crossings of the left channel over [from, to).
double Frequency(const std::vector<int16_t>& s, double rate, size_t from, size_t to) {
  int first = -1, last = -1, count = 0;
  for (size_t i = from + 1; i < to; ++i) {
    if (s[2 * (i - 1)] < 0 && s[2 * i] >= 0) {
      if (first < 0) first = static_cast<int>(i);
      last = static_cast<int>(i);
      ++count;
    }
  }
  return count < 2 ? 0 : (count - 1) * rate / (last - first);
}

double Rms(const std::vector<int16_t>& s, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += double(s[2 * i]) * s[2 * i];
  return std::sqrt(sum / double(to - from));
}

TEST(Resampler, KeepsPitchLevelAndDuration) {
  struct Case {
    double in, out;
  } cases[] = {{44100, 48000}, {19293.75, 48000}, {44100, 22050}, {30870, 44100}, {48000, 48000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in << " Hz to " << c.out << " Hz");
    out::Resampler r(c.out);
    size_t frames = static_cast<size_t>(c.in);  // one second
    std::vector<int16_t> tone = Tone(1000, c.in, frames);
    for (size_t at = 0; at < frames; at += 300) {
      size_t n = std::min<size_t>(300, frames - at);
      r.Push(tone.data() + 2 * at, n, c.in);
    }
    r.Flush();
    std::vector<int16_t> got = PullAll(r);
    size_t outFrames = got.size() / 2;
    EXPECT_NEAR(double(outFrames), c.out, 2);
    EXPECT_NEAR(Frequency(got, c.out, 100, outFrames - 100), 1000, 1);
    EXPECT_NEAR(Rms(got, 100, outFrames - 100), 10000 / std::sqrt(2.0), 100);
  }
}

// Half a second at 44,100 Hz, then half a second at 19,293.75 Hz, of one
// continuous tone: a second of output, at the tone's pitch throughout.
TEST(Resampler, ARateChangeKeepsTheTiming) {
  out::Resampler r(48000);
  std::vector<int16_t> a = Tone(1000, 44100, 22050);
  std::vector<int16_t> b = Tone(1000, 19293.75, 9647, 0.5);
  r.Push(a.data(), 22050, 44100);
  r.Push(b.data(), 9647, 19293.75);
  r.Flush();
  std::vector<int16_t> got = PullAll(r);
  EXPECT_NEAR(double(got.size() / 2), 48000 * (0.5 + 9647 / 19293.75), 2);
  EXPECT_NEAR(Frequency(got, 48000, 100, 23900), 1000, 1);
  EXPECT_NEAR(Frequency(got, 48000, 24100, got.size() / 2 - 100), 1000, 1);
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    int c;
    while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
  }
  return bytes;
}
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t U16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
std::string Tag(const std::vector<uint8_t>& b, size_t at) { return std::string(b.begin() + at, b.begin() + at + 4); }

std::string TempPath(const char* name) {
  static const testing_support::TempFolder folder;
  return folder / name;
}

TEST(WavWriter, WritesHeaderAndFramesAtTheCardsRate) {
  struct Case {
    double rate;
    uint32_t header;
  } cases[] = {{44100, 44100}, {19293.75, 19294}, {30870, 30870}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    std::string path = TempPath("card.wav");
    {
      out::WavWriter wav;
      ASSERT_TRUE(wav.Open(path));
      std::vector<int16_t> tone = Tone(440, c.rate, 1000);
      wav.OnAudio(tone.data(), 600, c.rate);
      wav.OnAudio(tone.data() + 1200, 400, c.rate);
      EXPECT_TRUE(wav.Commit()) << wav.error();
    }
    std::vector<uint8_t> b = ReadFile(path);
    ASSERT_EQ(b.size(), 44u + 4000u);
    EXPECT_EQ(Tag(b, 0), "RIFF");
    EXPECT_EQ(U32(b, 4), 36u + 4000u);
    EXPECT_EQ(Tag(b, 8), "WAVE");
    EXPECT_EQ(Tag(b, 12), "fmt ");
    EXPECT_EQ(U32(b, 16), 16u);
    EXPECT_EQ(U16(b, 20), 1);
    EXPECT_EQ(U16(b, 22), 2);
    EXPECT_EQ(U32(b, 24), c.header);
    EXPECT_EQ(U32(b, 28), c.header * 4);
    EXPECT_EQ(U16(b, 32), 4);
    EXPECT_EQ(U16(b, 34), 16);
    EXPECT_EQ(Tag(b, 36), "data");
    EXPECT_EQ(U32(b, 40), 4000u);
    std::vector<int16_t> tone = Tone(440, c.rate, 1000);
    for (size_t i = 0; i < 2000; ++i) ASSERT_EQ(static_cast<int16_t>(U16(b, 44 + 2 * i)), tone[i]) << i;
    std::remove(path.c_str());
  }
}

// After a change of rate the rest is resampled to the first rate: one
// second at 44,100 Hz still takes one second of the file.
TEST(WavWriter, ResamplesToTheFirstRateAfterAChange) {
  std::string path = TempPath("change.wav");
  out::WavWriter wav;
  ASSERT_TRUE(wav.Open(path));
  std::vector<int16_t> a = Tone(500, 19293.75, 19293);
  std::vector<int16_t> b = Tone(500, 44100, 44100);
  wav.OnAudio(a.data(), 19293, 19293.75);
  wav.OnAudio(b.data(), 44100, 44100);
  ASSERT_TRUE(wav.Commit()) << wav.error();
  EXPECT_EQ(wav.headerRate(), 19294u);
  EXPECT_NEAR(double(wav.frames()), 19293 + 19293.75, 3);
  std::vector<uint8_t> bytes = ReadFile(path);
  std::vector<int16_t> samples((bytes.size() - 44) / 2);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(U16(bytes, 44 + 2 * i));
  EXPECT_NEAR(Frequency(samples, 19293.75, 19400, samples.size() / 2 - 100), 500, 1);
  std::remove(path.c_str());
}

TEST(WavWriter, AFileThatCannotBeCreatedIsReported) {
  out::WavWriter wav;
  EXPECT_FALSE(wav.Open("/nonexistent-directory/x.wav"));
  int16_t frame[2] = {1, 2};
  wav.OnAudio(frame, 1, 44100);
  wav.Finish();
  EXPECT_FALSE(wav.ok());
}

// A stand-in for the machine on the device's own thread: each produce() is
// 1 ms of a card at 48 kHz playing noise (or nothing, without a card). One
// call stalls on purpose until the device has run dry, and 30 ms more.
struct FakeMachine {
  out::AudioDevice* device = nullptr;
  bool card = true;
  int stallAt = -1;
  int calls = 0;
  uint32_t noise = 1;
};
FakeMachine fake;

constexpr size_t kFramesPerMs = 48;

int16_t Noise(uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return static_cast<int16_t>(int32_t(state >> 16) - 32768) / 4;
}

void FakeProduce() {
  if (fake.calls++ == fake.stallAt) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (fake.device->underruns() == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  if (!fake.card) return;
  int16_t frames[2 * kFramesPerMs];
  for (size_t i = 0; i < kFramesPerMs; ++i) frames[2 * i + 1] = -(frames[2 * i] = Noise(fake.noise));
  fake.device->OnAudio(frames, kFramesPerMs, 48000);
}

// What the device must play of `ms` milliseconds of the fake card: its
// noise resampled, without a gap, a repeat or anything else.
std::vector<int16_t> Expected(bool card, int ms) {
  std::vector<int16_t> input(2 * kFramesPerMs * ms, 0);
  uint32_t state = 1;
  for (size_t i = 0; card && i < input.size() / 2; ++i) input[2 * i + 1] = -(input[2 * i] = Noise(state));
  out::Resampler r(48000);
  r.Push(input.data(), input.size() / 2, 48000);
  r.Flush();
  return PullAll(r);
}

// Plays like a device: takes 480 frames at a time and keeps the machine's
// sound apart from the silence the callback gives in its place.
struct Listener {
  explicit Listener(out::AudioDevice& d) : device(d) {}
  out::AudioDevice& device;
  std::vector<int16_t> played;
  int strayFrames = 0;  // nonzero samples where no sound was ready

  size_t Take() {
    int16_t buffer[2 * 480];
    uint64_t before = device.framesPlayed();
    device.Fill(buffer, 480);
    size_t real = static_cast<size_t>(device.framesPlayed() - before);
    real = std::min<size_t>(real, 480);
    played.insert(played.end(), buffer, buffer + 2 * real);
    for (size_t i = 2 * real; i < 2 * 480; ++i) strayFrames += buffer[i] != 0;
    return real;
  }
};

// The device is called every 10 ms while the machine stalls once. The
// callback hands out only sound the machine made, in order, and silence
// otherwise; the stall grows the lead; and machine time never runs ahead of
// the sound played by more than the lead, nor behind it, so the silence was
// not charged to the music.
TEST(AudioDevice, MachineTimeFollowsTheSoundPlayedThroughAStall) {
  for (bool card : {true, false}) {
    SCOPED_TRACE(card ? "card" : "no card");
    out::AudioDevice device;
    fake = FakeMachine{&device, card, 200};
    out::Lead lead;
    device.Start(FakeProduce, 48000, lead);
    Listener listener(device);
    int clockOutside = 0;
    auto next = std::chrono::steady_clock::now();
    for (int k = 0; k < 80; ++k) {
      listener.Take();
      double ahead = double(device.machineMs()) - double(device.framesPlayed()) / kFramesPerMs;
      // The ring holds the lead beyond one request of 10 ms.
      clockOutside += ahead < -0.05 || ahead > device.leadMs() + 10 + 2;
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);
    }
    device.Stop();
    for (int k = 0; k < 100 && listener.Take() > 0; ++k) {
    }

    EXPECT_EQ(listener.strayFrames, 0);
    EXPECT_EQ(clockOutside, 0);
    EXPECT_GE(device.underruns(), 1u);
    EXPECT_NEAR(device.leadMs(), std::min(lead.startMs + lead.stepMs * device.underruns(), lead.limitMs), 0.05);
    // Everything the machine made was played, and nothing else.
    const std::vector<int16_t>& played = listener.played;
    ASSERT_EQ(played.size(), 2 * kFramesPerMs * device.machineMs());
    std::vector<int16_t> expected = Expected(card, static_cast<int>(device.machineMs()));
    ASSERT_EQ(expected.size(), played.size());
    size_t firstWrong = 0;
    while (firstWrong < played.size() && played[firstWrong] == expected[firstWrong]) ++firstWrong;
    EXPECT_EQ(firstWrong, played.size());
  }
}

std::atomic<int> deviceCalls{0};
void CountProduce() { ++deviceCalls; }

TEST(AudioDevice, OpensThroughSdlOrReportsThatItCannot) {
  out::AudioDevice device;
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  EXPECT_FALSE(device.Open(CountProduce));
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  if (device.Open(CountProduce)) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (deviceCalls == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    device.Close();
    int calls = deviceCalls;
    EXPECT_GT(calls, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(deviceCalls, calls);  // nothing after Close
  }
  unsetenv("SDL_AUDIODRIVER");
}

}  // namespace
