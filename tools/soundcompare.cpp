// soundcompare: measures a recording of the live show's sound against the
// sound capture wrote for the same show. The reference is brought to the
// recording's rate with the audio device's own resampler, then found in the
// recording: first roughly by the loudness of 10 ms blocks, then to the
// sample by cross-correlation, once a second along the whole reference.
// It reports the offset, the drift (how far the last match lies from the
// first, beyond the reference's own length), every dropout (a run of exact
// digital silence in the recording where the reference has sound), and
// whether the recording's sound goes on to the reference's last frame.
//
//   soundcompare LIVE.wav REFERENCE.wav
//
// Exit code 0: no dropout, under 1 ms of drift and the last sound heard;
// 1: otherwise; 2: a file that cannot be read.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/out/resampler.h"

namespace {

// A window matches when its correlation with the recording is above this.
constexpr double kGoodMatch = 0.95;

struct Sound {
  double rate = 0;
  std::vector<int16_t> stereo;  // interleaved left, right
  size_t frames() const { return stereo.size() / 2; }
};

uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

std::vector<uint8_t> ReadAll(const char* path) {
  std::vector<uint8_t> bytes;
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return bytes;
  uint8_t buffer[1 << 16];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  return bytes;
}

// 16-bit PCM, mono or stereo. A data chunk whose size was never filled in
// (a recorder stopped hard) runs to the end of the file.
bool ReadWav(const char* path, Sound& sound) {
  std::vector<uint8_t> b = ReadAll(path);
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(b.data() + 8, "WAVE", 4)) return false;
  int channels = 0;
  for (size_t at = 12; at + 8 <= b.size();) {
    uint32_t size = U32(&b[at + 4]);
    const uint8_t* body = &b[at + 8];
    if (!std::memcmp(&b[at], "fmt ", 4) && size >= 16) {
      if (U16(body) != 1 || U16(body + 14) != 16) return false;
      channels = U16(body + 2);
      sound.rate = U32(body + 4);
    } else if (!std::memcmp(&b[at], "data", 4)) {
      if (channels != 1 && channels != 2) return false;
      size_t bytes = std::min<size_t>(size == 0 ? SIZE_MAX : size, b.size() - at - 8);
      size_t samples = bytes / 2;
      std::vector<int16_t> s(samples);
      for (size_t i = 0; i < samples; ++i) s[i] = static_cast<int16_t>(U16(body + 2 * i));
      if (channels == 2) sound.stereo = std::move(s);
      for (size_t i = 0; channels == 1 && i < samples; ++i) sound.stereo.insert(sound.stereo.end(), 2, s[i]);
      return sound.rate > 0;
    }
    at += 8 + size + (size & 1);
  }
  return false;
}

Sound Resample(const Sound& in, double rate) {
  out::Resampler r(rate);
  r.Push(in.stereo.data(), in.frames(), in.rate);
  r.Flush();
  Sound out;
  out.rate = rate;
  std::vector<int16_t> chunk(2 * 4096);
  size_t n;
  while ((n = r.Pull(chunk.data(), 4096)) > 0) out.stereo.insert(out.stereo.end(), chunk.begin(), chunk.begin() + 2 * n);
  return out;
}

std::vector<float> Mono(const Sound& s) {
  std::vector<float> m(s.frames());
  for (size_t i = 0; i < m.size(); ++i) m[i] = 0.5f * (float(s.stereo[2 * i]) + float(s.stereo[2 * i + 1]));
  return m;
}

std::vector<float> Loudness(const std::vector<float>& m, size_t block) {
  std::vector<float> e(m.size() / block);
  for (size_t k = 0; k < e.size(); ++k) {
    double sum = 0;
    for (size_t i = 0; i < block; ++i) sum += double(m[k * block + i]) * m[k * block + i];
    e[k] = float(std::sqrt(sum / block));
  }
  return e;
}

// The block offset of the recording against the reference (negative when
// the reference's sound starts later in it than the recording's) that
// best matches the loudness of the two (normalised correlation), over at
// least half of the shorter one: a short overlap would match by chance.
// Music that repeats matches nearly as well a repeat away; of the offsets
// within 1 % of the best, the one with the longest overlap wins.
long RoughOffset(const std::vector<float>& live, const std::vector<float>& ref) {
  long overlap = long(std::min(live.size(), ref.size()) / 2);
  long first = overlap - long(ref.size());
  std::vector<double> scores;
  for (long lag = first; lag + overlap <= long(live.size()); ++lag) {
    double dot = 0, a = 0, b = 0;
    for (long i = std::max(0L, -lag); i < long(ref.size()) && i + lag < long(live.size()); ++i) {
      double x = live[size_t(i + lag)], y = ref[size_t(i)];
      dot += x * y;
      a += x * x;
      b += y * y;
    }
    scores.push_back(a > 0 && b > 0 ? dot / std::sqrt(a * b) : 0);
  }
  if (scores.empty()) return 0;
  double top = *std::max_element(scores.begin(), scores.end());
  auto shared = [&](long lag) { return std::min(long(live.size()), lag + long(ref.size())) - std::max(0L, lag); };
  long best = first;
  for (size_t k = 0; k < scores.size(); ++k) {
    long lag = first + long(k);
    if (scores[k] >= top - 0.01 && (scores[size_t(best - first)] < top - 0.01 || shared(lag) > shared(best)))
      best = lag;
  }
  return best;
}

struct Match {
  bool found = false;
  double lag = 0;  // recording position − reference position, in frames
  double score = 0;
};

double Correlation(const std::vector<float>& live, const std::vector<float>& ref, size_t at, size_t length,
                   long lag) {
  long start = long(at) + lag;
  if (start < 0 || size_t(start) + length > live.size()) return -1;
  double dot = 0, a = 0, b = 0;
  for (size_t i = 0; i < length; ++i) {
    double x = live[size_t(start) + i], y = ref[at + i];
    dot += x * y;
    a += x * x;
    b += y * y;
  }
  return a > 0 && b > 0 ? dot / std::sqrt(a * b) : 0;
}

// The best lag for the reference's window [at, at + length) among
// lag = centre + step × k, |k| <= reach.
long BestLag(const std::vector<float>& live, const std::vector<float>& ref, size_t at, size_t length, long centre,
             long reach, double& score) {
  long best = centre;
  score = -1;
  for (long k = -reach; k <= reach; ++k) {
    double s = Correlation(live, ref, at, length, centre + k);
    if (s > score) score = s, best = centre + k;
  }
  return best;
}

// Where the reference's window [at, at + length) lies in the recording:
// within 2 ms of `guess` where it still matches well (sustained notes
// correlate almost as well a period away, so the track is kept where it
// holds), else within `reach` blocks, by loudness a block at a time first;
// then to a fraction of a frame by a parabola through the best correlation
// and its neighbours.
Match Locate(const std::vector<float>& live, const std::vector<float>& ref, const std::vector<float>& liveLoud,
             const std::vector<float>& refLoud, size_t block, size_t at, size_t length, long guess, long reach) {
  double score;
  long lag = BestLag(live, ref, at, length, guess, 2 * long(block), score);
  if (score < kGoodMatch) {
    long rough = BestLag(liveLoud, refLoud, at / block, length / block, guess / long(block), reach, score);
    lag = BestLag(live, ref, at, length, rough * long(block), 2 * long(block), score);
  }
  Match m;
  if (score <= 0) return m;
  double a = Correlation(live, ref, at, length, lag - 1), c = Correlation(live, ref, at, length, lag + 1);
  double fraction = 0;
  if (a >= 0 && c >= 0 && a - 2 * score + c < 0) fraction = 0.5 * (a - c) / (a - 2 * score + c);
  m.found = true;
  m.lag = double(lag) + fraction;
  m.score = score;
  return m;
}

struct Dropout {
  size_t at = 0, frames = 0;  // in the recording
};

// Runs of at least 1 ms of exact zeros in the recording where the matched
// reference is not silent.
std::vector<Dropout> Dropouts(const Sound& live, const std::vector<float>& ref, const std::vector<Match>& matches,
                              size_t window) {
  std::vector<Dropout> found;
  size_t minRun = size_t(live.rate / 1000);
  for (size_t w = 0; w < matches.size(); ++w) {
    if (!matches[w].found) continue;
    long lag = long(std::lround(matches[w].lag));
    size_t from = size_t(std::max(0L, long(w * window) + lag));
    size_t to = std::min(live.frames(), size_t(std::max(0L, long((w + 1) * window) + lag)));
    size_t run = 0;
    for (size_t i = from; i <= to; ++i) {
      bool zero = i < to && live.stereo[2 * i] == 0 && live.stereo[2 * i + 1] == 0;
      if (zero) {
        ++run;
        continue;
      }
      if (run >= minRun) {
        size_t start = i - run;
        double sum = 0;
        for (size_t j = start; j < i; ++j) {
          long r = long(j) - lag;
          if (r >= 0 && size_t(r) < ref.size()) sum += std::fabs(ref[size_t(r)]);
        }
        if (sum / double(run) > 20) found.push_back({start, run});
      }
      run = 0;
    }
  }
  return found;
}

// The last frame that is not digital silence, or -1.
long LastSound(const Sound& s) {
  long i = long(s.frames()) - 1;
  while (i >= 0 && s.stereo[2 * size_t(i)] == 0 && s.stereo[2 * size_t(i) + 1] == 0) --i;
  return i;
}

int Compare(const Sound& live, const Sound& reference) {
  Sound ref48 = Resample(reference, live.rate);
  std::vector<float> l = Mono(live), r = Mono(ref48);
  const size_t block = size_t(live.rate / 100);
  long rough = RoughOffset(Loudness(l, block), Loudness(r, block)) * long(block);
  const size_t msBlock = size_t(live.rate / 1000);
  std::vector<float> liveLoud = Loudness(l, msBlock), refLoud = Loudness(r, msBlock);
  const size_t window = size_t(live.rate);
  const size_t length = window / 4;
  std::vector<Match> matches;
  long guess = rough;
  for (size_t at = 0; at + window <= r.size(); at += window) {
    Match m = Locate(l, r, liveLoud, refLoud, msBlock, at, length, guess, 100);
    if (m.found && m.score > kGoodMatch) guess = long(std::lround(m.lag));
    matches.push_back(m.score > kGoodMatch ? m : Match{});
  }
  const Match* first = nullptr;
  const Match* last = nullptr;
  double worst = 0;
  for (const Match& m : matches) {
    if (!m.found) continue;
    if (!first) first = &m;
    last = &m;
    worst = std::max(worst, std::fabs(m.lag - first->lag));
  }
  if (!first) {
    std::printf("the reference was not found in the recording\n");
    return 1;
  }
  const double ms = 1000 / live.rate;
  double drift = (last->lag - first->lag) * ms;
  std::vector<Dropout> dropouts = Dropouts(live, r, matches, window);
  size_t used = 0;
  for (const Match& m : matches) used += m.found;
  std::printf("offset: %.3f ms (the reference starts this far into the recording)\n", first->lag * ms);
  std::printf("matched: %zu of %zu seconds\n", used, matches.size());
  std::printf("drift: %+.4f ms (largest distance from the first match %.4f ms)\n", drift, worst * ms);
  std::printf("dropouts: %zu\n", dropouts.size());
  for (const Dropout& d : dropouts) std::printf("  at %.3f s: %.1f ms of silence\n", d.at / live.rate, d.frames * ms);
  // The recording's sound must go on at least to where the reference's
  // ends: the last buffer was played before the program left.
  double end = (double(LastSound(live)) - (double(LastSound(ref48)) + last->lag)) * ms;
  bool tail = end > -1;
  std::printf("last sound: %s (the recording's ends %+.1f ms from the reference's)\n",
              tail ? "heard" : "cut off", end);
  return dropouts.empty() && std::fabs(worst * ms) < 1 && tail ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: soundcompare LIVE.wav REFERENCE.wav\n");
    return 2;
  }
  Sound live, reference;
  for (int i : {1, 2}) {
    if (!ReadWav(argv[i], i == 1 ? live : reference)) {
      std::fprintf(stderr, "soundcompare: %s: not a readable 16-bit PCM WAV file\n", argv[i]);
      return 2;
    }
  }
  return Compare(live, reference);
}
