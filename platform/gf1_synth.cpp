// The GF1's voices and mixer. Each frame a voice outputs the sample under
// its position, linearly interpolated with the 9-bit fraction, times the
// gain of its 12-bit volume less the pan law's loss on each side; then its
// position moves by frequency / 1024 samples and its ramp steps when due.
// The mixer works voice by voice in spans that run up to the next loop or
// end boundary or ramp step, so the inner loop has no tests; a voice whose
// output cannot change adds a constant once per chunk, a silent one nothing.
// The sums are doubles, which hold them exactly, and the inner loop goes
// eight frames at a time (gf1_lanes.h).
//
// Left out: the chip's effects processor and the sampling side (recording,
// line and microphone inputs).
#include "platform/gf1_synth.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <type_traits>

#include "platform/gf1_lanes.h"

namespace machine::gf1 {

namespace {

// Gain of each 12-bit volume level, GainOf(level) × 2^−24, as a double:
// the mix sums in doubles in output units, exact for these multiples of
// 2^−24 (see gf1_lanes.h).
constexpr std::array<double, 4096> kGain = [] {
  std::array<double, 4096> table{};
  for (uint32_t level = 0; level < 4096; ++level) table[level] = GainOf(level) * lanes::kUnit;
  return table;
}();

// The gains made directly in the ramp's vector path are the table's.
static_assert([] {
  for (int64_t level = 1; level < 4096; ++level)
    if (std::bit_cast<uint64_t>(kGain[level]) != uint64_t(level + lanes::kGainBias) << 44) return false;
  return true;
}());

// The vector instructions in use.
Vectors vectors = BestVectors();

constexpr int64_t kForever = INT64_MAX / 4;
constexpr int64_t kWrap = int64_t(kPositionMask) + 1;

uint32_t Attenuated(uint16_t volume, uint16_t loss) { return volume > loss ? volume - loss : 0; }
double LeftGain(const Voice& v) { return kGain[Attenuated(v.volume, kPanLaw[v.pan & 15])]; }
double RightGain(const Voice& v) { return kGain[Attenuated(v.volume, kPanLaw[15 - (v.pan & 15)])]; }

// Positions, distances and steps all fit 31 bits: a 32-bit division is
// several times quicker than a 64-bit one, and spans are short.
int64_t Divide(int64_t a, int64_t b) {
  if (a >= 0 && b > 0 && a <= INT32_MAX && b <= INT32_MAX) return static_cast<uint32_t>(a) / static_cast<uint32_t>(b);
  return a / b;
}
int64_t CeilDiv(int64_t a, int64_t b) { return Divide(a + b - 1, b); }

int64_t Step(const Voice& v) { return v.frequency >> 1; }
bool Decreasing(const Voice& v) { return (v.control & kVoiceDecreasing) != 0; }
int64_t SignedStep(const Voice& v) { return Decreasing(v) ? -Step(v) : Step(v); }
// Without loop, rollover lets the wave run on past its end.
bool RunsOn(const Voice& v) { return !(v.control & kVoiceLoop) && (v.volumeControl & kRampRollover); }

// 8-bit data is signed and counts as the high byte of a 16-bit value.
inline int32_t Sample8(const uint8_t* memory, uint32_t position) {
  uint32_t a = position >> kFractionBits;
  int32_t f = position & 0x1FF;
  int32_t s0 = static_cast<int8_t>(memory[a]);
  int32_t s1 = static_cast<int8_t>(memory[a + 1]);
  return s0 * 256 + (((s1 - s0) * f) >> 1);  // ((s1 − s0) × 256 × f) >> 9
}

inline int32_t LoadWord(const uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    int16_t word;
    std::memcpy(&word, p, 2);
    return word;
  } else {
    return static_cast<int16_t>(p[0] | p[1] << 8);
  }
}

// 16-bit data: sample t lives at (t and C0000h) + ((t and 1FFFFh) shl 1);
// the neighbour is taken in the same bank.
inline int32_t Sample16(const uint8_t* memory, uint32_t position) {
  uint32_t t = position >> kFractionBits;
  int32_t f = position & 0x1FF;
  uint32_t bank = t & 0xC0000, index = t & 0x1FFFF;
  const uint8_t* p = memory + (bank | index << 1);
  int32_t s0 = LoadWord(p);
  int32_t s1 = LoadWord(index == 0x1FFFF ? memory + bank : p + 2);
  return s0 + (((s1 - s0) * f) >> 9);
}

// The three ways to fetch a voice's interpolated sample. Within one bank
// and below its last sample, 16-bit sample t and its neighbour are the
// adjacent words at 2t − bank.
struct Eight {
  const uint8_t* memory;
  int32_t operator()(uint32_t position) const { return Sample8(memory, position); }
};
struct SixteenInBank {
  const uint8_t* memory;
  uint32_t bank;
  int32_t operator()(uint32_t position) const {
    const uint8_t* p = memory + (2 * (position >> kFractionBits) - bank);
    int32_t s0 = LoadWord(p), s1 = LoadWord(p + 2);
    return s0 + (((s1 - s0) * int32_t(position & 0x1FF)) >> 9);
  }
};
struct Sixteen {
  const uint8_t* memory;
  int32_t operator()(uint32_t position) const { return Sample16(memory, position); }
};

// Whether 16-bit positions `first` to `last` lie in one bank and below its
// last sample.
bool InOneBank(int64_t first, int64_t last) {
  uint32_t low = static_cast<uint32_t>(std::min(first, last)) >> kFractionBits;
  uint32_t high = static_cast<uint32_t>(std::max(first, last)) >> kFractionBits;
  return (low & 0xC0000) == (high & 0xC0000) && (high & 0x3FFFF) < 0x1FFFF;
}

// Calls body(sampler) with the cheapest sampler that is exact for positions
// `first` to `last` of the voice.
template <typename Body>
void WithSampler(const uint8_t* memory, const Voice& v, int64_t first, int64_t last, Body body) {
  if (!(v.control & kVoice16Bit)) return body(Eight{memory});
  const uint32_t bank = (static_cast<uint32_t>(first) >> kFractionBits) & 0xC0000;
  if (InOneBank(first, last)) return body(SixteenInBank{memory, bank});
  body(Sixteen{memory});
}

// Where a span's frames accumulate: the left and right sums from its first
// frame on.
struct Out {
  double* left;
  double* right;
};

// The inner loop: `frames` frames of one voice whose position stays inside
// its span. Positions inside a span lie in 0 … 2^29 − 1, so 32-bit
// arithmetic with the step's two's complement reaches them exactly.
template <typename Sampler>
void MixFrames(Sampler sample, Out out, int from, int frames, uint32_t position, uint32_t step, double left,
               double right) {
  for (int j = from; j < frames; ++j) {
    double s = sample(position);
    out.left[j] += s * left;
    out.right[j] += s * right;
    position += step;
  }
}

template <typename Sampler>
void MixLoop(Sampler sample, Out out, int frames, uint32_t position, uint32_t step, double left, double right) {
  MixFrames(sample, out, 0, frames, position, step, left, right);
}

// The groups of eight with the processor's best instructions (below).
template <typename... Args>
int MixGroupsBest(Args&... args);

// Eight frames at a time where a walk exists; the rest of the span one by
// one.
template <typename Sampler, typename Walk>
void MixWalk(Sampler sample, Walk walk, Out out, int frames, double left, double right) {
  lanes::Gains gains = lanes::BothGains(left, right);
  int j = MixGroupsBest(walk, out, frames, gains);
  MixFrames(sample, out, j, frames, walk.position, walk.step, left, right);
}

void MixLoop(Eight sample, Out out, int frames, uint32_t position, uint32_t step, double left, double right) {
  MixWalk(sample, lanes::Walk8{sample.memory, position, step}, out, frames, left, right);
}

void MixLoop(SixteenInBank sample, Out out, int frames, uint32_t position, uint32_t step, double left, double right) {
  MixWalk(sample, lanes::Walk16{sample.memory, sample.bank, position, step}, out, frames, left, right);
}

// A running ramp between its steps: the volume, its gains on both sides,
// and the frames to its next step.
struct RampWalk {
  int32_t volume, delta;
  uint32_t countdown, divider;
  uint16_t lossLeft, lossRight;
  double left = 0, right = 0;
  void Gains() {
    left = kGain[Attenuated(static_cast<uint16_t>(volume), lossLeft)];
    right = kGain[Attenuated(static_cast<uint16_t>(volume), lossRight)];
  }
  // Steps due before the last frame are taken here; one due at the last
  // frame is left (countdown 0) for RampStep, which knows the target.
  bool StepAfter(int frame, int frames) {
    if (--countdown != 0 || frame + 1 == frames) return false;
    volume += delta;
    countdown = divider;
    Gains();
    return true;
  }
  // The same for `frames` frames without output.
  void Walk(int64_t frames) {
    if (frames < countdown) {
      countdown -= static_cast<uint32_t>(frames);
      return;
    }
    int64_t after = frames - countdown;
    bool last = after % divider == 0;
    volume += static_cast<int32_t>(1 + after / divider - last) * delta;
    countdown = last ? 0 : divider - static_cast<uint32_t>(after % divider);
  }
};

// The groups of eight of a ramp that steps after every frame, from the
// first frame of `out` on, as many as lie in `frames`; the ramp and the
// position are left after them. Returns the frames done.
int MixRampGroups(const uint8_t* memory, const Voice& v, Out out, int frames, int64_t step, RampWalk& r);

template <typename Sampler>
void MixRampLoop(Sampler sample, Out out, int frames, uint32_t position, uint32_t step, RampWalk& r) {
  for (int j = 0; j < frames; ++j) {
    double s = sample(position);
    out.left[j] += s * r.left;
    out.right[j] += s * r.right;
    position += step;
    r.StepAfter(j, frames);
  }
}

// Frames for a ramp to reach or pass its target (where an IRQ comes).
int64_t RampFramesToTarget(const Voice& v) {
  int64_t step = v.rampRate & 0x3F;
  int64_t volume = v.volume;
  int64_t distance = (v.volumeControl & kRampDecreasing) ? volume - (v.rampStart << 4) : (v.rampEnd << 4) - volume;
  int64_t steps = 1;
  if (distance > step) {
    if (step == 0) return kForever;
    steps = CeilDiv(distance, step);
  }
  return v.rampCountdown + (steps - 1) * RampDivider(v.rampRate);
}

// One ramp step: towards ramp end × 16 when increasing, ramp start × 16
// when decreasing. Reaching or passing the target loops, turns, or stops
// the ramp exactly on it.
void RampStep(Voice& v) {
  v.rampCountdown = RampDivider(v.rampRate);
  int32_t step = v.rampRate & 0x3F;
  int32_t low = v.rampStart << 4, high = v.rampEnd << 4;
  bool down = (v.volumeControl & kRampDecreasing) != 0;
  int32_t volume = v.volume + (down ? -step : step);
  int32_t over = down ? low - volume : volume - high;
  if (over < 0) {
    v.volume = static_cast<uint16_t>(volume);
    return;
  }
  if (!(v.volumeControl & kRampLoop)) {
    volume = down ? low : high;
    v.volumeControl |= kRampStopped;
  } else if (v.volumeControl & kRampBidirectional) {
    v.volumeControl ^= kRampDecreasing;
    volume = down ? low + over : high - over;
  } else {
    volume = down ? high - over : low + over;
  }
  if (v.volumeControl & kRampIrqEnable) v.volumeControl |= kRampIrqPending;
  v.volume = static_cast<uint16_t>(std::clamp<int32_t>(volume, 0, kMaxVolume));
}

}  // namespace

Vectors BestVectors() {
#if ZUNDA_GF1_SHUFFLE
  __builtin_cpu_init();
  const bool wide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  if (wide && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq"))
    return Vectors::Widest;
  if (wide) return Vectors::Wide;
  if (__builtin_cpu_supports("ssse3")) return Vectors::Shuffle;
#endif
  return Vectors::Plain;
}

void UseVectors(Vectors level) { vectors = std::min(level, BestVectors()); }

void Synth::PowerOn() {
  memoryBlock_.Clear();
  ++memoryWrites_;
  for (Voice& v : voices_) v = Voice{};
  ResetVoices();
  activeVoices_ = kMinVoices;
}

void Synth::ResetVoices() {
  for (Voice& v : voices_) {
    v.control = kVoiceStopped;
    v.volumeControl = kRampStopped;
    v.volume = 0;
    v.pan = 7;
    v.rampCountdown = 1;
    v.waveLeftValid = false;
    v.constantMemory = Voice::kNoConstant;
  }
}

void Synth::Poke(uint32_t address, uint8_t value) {
  ++memoryWrites_;
  address &= kMemoryMask;
  memory_[address] = value;
  if (address == 0) memory_[kMemoryBytes] = value;
}

void Synth::Store(uint32_t address, const uint8_t* data, size_t bytes) {
  ++memoryWrites_;
  while (bytes > 0) {
    address &= kMemoryMask;
    const size_t run = std::min<size_t>(bytes, kMemoryBytes - address);
    std::memcpy(memory_ + address, data, run);
    if (address == 0) memory_[kMemoryBytes] = data[0];
    address += static_cast<uint32_t>(run);
    data += run;
    bytes -= run;
  }
}

void Synth::SetActiveVoices(int n) { activeVoices_ = std::clamp(n, kMinVoices, kVoices); }

int32_t Synth::SampleAt(const Voice& v) const {
  return (v.control & kVoice16Bit) ? Sample16(memory_, v.position) : Sample8(memory_, v.position);
}

// Frames to the end of the wave's span: the frame after which its position
// reaches or passes the boundary in its direction, or, for a wave running on
// past it, wraps at 1 MB.
int64_t Synth::WaveLeft(Voice& v) {
  if (v.waveLeftValid) return v.waveLeft;
  int64_t step = Step(v);
  int64_t position = v.position;
  int64_t distance = Decreasing(v) ? position - v.start : int64_t(v.end) - position;
  int64_t frames;
  if (distance > 0) {
    frames = step == 0 ? kForever : CeilDiv(distance, step);
  } else if (!RunsOn(v)) {
    frames = 1;
  } else if (step == 0) {
    frames = kForever;
  } else {
    frames = Decreasing(v) ? Divide(position, step) + 1 : CeilDiv(kWrap - position, step);
  }
  v.waveLeft = frames;
  v.waveLeftValid = true;
  return frames;
}

// The end of a wave span: `next` is the position after its last frame.
void Synth::WaveBoundary(Voice& v, int64_t next) {
  v.waveLeftValid = false;
  bool down = Decreasing(v);
  int64_t step = Step(v);
  int64_t start = v.start, end = v.end;
  if (RunsOn(v)) {
    bool crossed = down ? (next <= start && next + step > start) : (next >= end && next - step < end);
    if (crossed && (v.control & kVoiceIrqEnable)) v.control |= kVoiceIrqPending;
    v.position = static_cast<uint32_t>(next & kPositionMask);
    return;
  }
  if (v.control & kVoiceIrqEnable) v.control |= kVoiceIrqPending;
  int64_t over = down ? start - next : next - end;
  int64_t position;
  if (!(v.control & kVoiceLoop)) {
    position = down ? start : end;
    v.control |= kVoiceStopped;
  } else if (v.control & kVoiceBidirectional) {
    v.control ^= kVoiceDecreasing;
    position = down ? start + over : end - over;
  } else {
    position = down ? end - over : start + over;  // the overshoot is kept
  }
  v.position = static_cast<uint32_t>(position & kPositionMask);
}

// Mixes one span of a running wave; returns the position after it.
int64_t Synth::MixWave(const Voice& v, int from, int frames, bool audible) {
  int64_t step = SignedStep(v);
  if (!audible) return v.position + frames * step;
  double left = LeftGain(v), right = RightGain(v);
  if (left != 0 || right != 0) {
    Out out{mixLeft_ + from, mixRight_ + from};
    WithSampler(memory_, v, v.position, v.position + (frames - 1) * step, [&](auto sample) {
      MixLoop(sample, out, frames, v.position, static_cast<uint32_t>(step), left, right);
    });
  }
  return v.position + frames * step;
}

// A voice whose wave stands still: the same value in every frame.
// Its value stays until a register write (Changed) or a write to the
// memory: it is kept in the voice meanwhile, since many voices stand still
// for long.
void Synth::KeepConstant(Voice& v) {
  double left = LeftGain(v), right = RightGain(v);
  double s = (left == 0 && right == 0) ? 0 : SampleAt(v);
  v.constantLeft = s * left;
  v.constantRight = s * right;
  v.constantMemory = memoryWrites_;
}

// A still voice over the whole chunk: to the chunk's constants (adding a
// silent voice's zeros costs less than testing for them).
inline void Synth::AddStill(Voice& v) {
  if (v.constantMemory != memoryWrites_) KeepConstant(v);
  constantLeft_ += v.constantLeft;
  constantRight_ += v.constantRight;
}

// The same from frame `from` on, where the voice came to stand still
// inside the chunk.
void Synth::AddConstant(Voice& v, int from, int frames, int chunkFrames) {
  if (from == 0 && frames == chunkFrames) return AddStill(v);
  if (v.constantMemory != memoryWrites_) KeepConstant(v);
  if (v.constantLeft == 0 && v.constantRight == 0) return;
  for (int j = from; j < from + frames; ++j) {
    mixLeft_[j] += v.constantLeft;
    mixRight_[j] += v.constantRight;
  }
}

// Mixes a span during which the ramp reaches no target (but may at its
// last frame); the wave moves only when it runs. Returns the position after.
int64_t Synth::MixRamping(Voice& v, int from, int frames, bool audible) {
  int64_t step = !v.WaveRuns() ? 0 : Decreasing(v) ? -Step(v) : Step(v);
  int32_t delta = v.rampRate & 0x3F;
  RampWalk r{v.volume, (v.volumeControl & kRampDecreasing) ? -delta : delta, v.rampCountdown,
             RampDivider(v.rampRate), kPanLaw[v.pan & 15], kPanLaw[15 - (v.pan & 15)]};
  r.Gains();
  if (!audible) {
    r.Walk(frames);
  } else {
    // The last frame, after which the ramp may meet its target, goes
    // through the loop.
    const int j = MixRampGroups(memory_, v, Out{mixLeft_ + from, mixRight_ + from}, frames - 1, step, r);
    const int64_t position = v.position + j * step;
    Out out{mixLeft_ + from + j, mixRight_ + from + j};
    WithSampler(memory_, v, position, v.position + (frames - 1) * step, [&](auto sample) {
      MixRampLoop(sample, out, frames - j, static_cast<uint32_t>(position), static_cast<uint32_t>(step), r);
    });
  }
  v.volume = static_cast<uint16_t>(r.volume);
  v.rampCountdown = r.countdown;
  return v.position + frames * step;
}

void Synth::MixVoice(Voice& v, int frames, bool audible) {
  int done = 0;
  while (done < frames) {
    bool wave = v.WaveRuns(), ramp = v.RampRuns();
    if (!wave && !ramp) {
      if (audible) AddConstant(v, done, frames - done, frames);
      return;
    }
    int64_t span = frames - done;
    if (wave) span = std::min(span, WaveLeft(v));
    if (ramp) span = std::min(span, RampFramesToTarget(v));
    int n = static_cast<int>(span);
    int64_t next = ramp ? MixRamping(v, done, n, audible) : MixWave(v, done, n, audible);
    if (wave) {
      v.waveLeft -= n;
      if (v.waveLeft == 0) {
        WaveBoundary(v, next);
      } else {
        v.position = static_cast<uint32_t>(next);
      }
    }
    if (ramp && v.rampCountdown == 0) RampStep(v);
    done += n;
  }
}

// A voice no one hears through the chunk. Without output its wave and its
// ramp do not wait on each other, so each moves on alone: a running wave
// that meets no boundary just moves on, and one that goes round a loop
// goes round it many times in one step.
inline void Synth::SkipVoice(Voice& v, int frames) {
  if (v.WaveRuns()) SkipWave(v, frames);
  while (frames > 0 && v.RampRuns()) {
    const int n = static_cast<int>(std::min<int64_t>(frames, RampFramesToTarget(v)));
    MixRamping(v, 0, n, false);
    if (v.rampCountdown == 0) RampStep(v);
    frames -= n;
  }
}

// The wave's `frames` frames, boundary by boundary until it circles a loop.
void Synth::SkipWave(Voice& v, int64_t frames) {
  while (frames > 0 && v.WaveRuns()) {
    const int64_t left = WaveLeft(v);
    if (left > frames) {
      v.position = static_cast<uint32_t>(v.position + frames * SignedStep(v));
      v.waveLeft -= frames;
      return;
    }
    WaveBoundary(v, v.position + left * SignedStep(v));
    frames -= left;
    if (frames > 0 && Circles(v)) return Circle(v, frames);
  }
}

// A looping wave that raises no interrupt, lies inside its loop (going
// forward at start … end − 1, going back at start + 1 … end) and steps no
// further than the loop is long stays inside it: it wraps by the loop's
// length, or, bidirectional, runs a circle twice that long, out and back.
bool Synth::Circles(const Voice& v) {
  if ((v.control & (kVoiceLoop | kVoiceIrqEnable)) != kVoiceLoop || v.start >= v.end) return false;
  const bool inside = Decreasing(v) ? v.position > v.start && v.position <= v.end
                                    : v.position >= v.start && v.position < v.end;
  return inside && Step(v) > 0 && Step(v) <= int64_t(v.end) - int64_t(v.start);
}

// `frames` frames of a circling wave, in one step.
void Synth::Circle(Voice& v, int64_t frames) {
  const int64_t length = int64_t(v.end) - int64_t(v.start), moved = frames * Step(v);
  int64_t position;
  if (v.control & kVoiceBidirectional) {
    // Out from start is 0 … length − 1, back from end length … 2 × length − 1.
    const int64_t along = Decreasing(v) ? 2 * length - (v.position - int64_t(v.start)) : v.position - int64_t(v.start);
    const int64_t at = (along + moved) % (2 * length);
    const bool back = at >= length;
    v.control = static_cast<uint8_t>(back ? v.control | kVoiceDecreasing : v.control & ~kVoiceDecreasing);
    position = back ? int64_t(v.start) + 2 * length - at : int64_t(v.start) + at;
  } else if (Decreasing(v)) {
    position = int64_t(v.end) - (int64_t(v.end) - v.position + moved) % length;
  } else {
    position = int64_t(v.start) + (v.position - int64_t(v.start) + moved) % length;
  }
  v.position = static_cast<uint32_t>(position);
  v.waveLeftValid = false;
}

// A voice that can be walked through the whole chunk without spans: a
// wave with its ramp still, heard on some side, that either runs past the
// chunk's end without a boundary or goes round a forward loop at least
// eight steps long (without a wave interrupt to raise on the way); a
// 16-bit one besides stays inside its bank and below the bank's last
// sample.
bool Synth::Walkable(Voice& v, int frames) {
  if (!v.WaveRuns() || v.RampRuns() || (LeftGain(v) == 0 && RightGain(v) == 0)) return false;
  bool plain = WaveLeft(v) > frames;
  if (!plain && !Looping(v)) return false;
  if (!(v.control & kVoice16Bit)) return true;
  int64_t first = v.position, last = plain ? v.position + (frames - 1) * SignedStep(v) : v.end - 1;
  if (!plain) first = std::min(v.position, v.start);
  return InOneBank(first, last);
}

bool Synth::Looping(const Voice& v) {
  constexpr uint8_t kMode = kVoiceLoop | kVoiceBidirectional | kVoiceIrqEnable | kVoiceDecreasing;
  return (v.control & kMode) == kVoiceLoop && v.position < v.end && v.start < v.end &&
         v.end - v.start >= lanes::kWidth * static_cast<uint32_t>(Step(v));
}

namespace {

// A walkable voice's walk; a plain one's end lies beyond every position.
template <typename Walk>
Walk WalkOf(const uint8_t* memory, Voice& v, int frames) {
  uint32_t step = static_cast<uint32_t>(SignedStep(v));
  bool plain = v.waveLeftValid && v.waveLeft > frames;
  uint32_t end = plain ? UINT32_MAX : v.end, length = plain ? 0 : v.end - v.start;
  if constexpr (std::is_same_v<Walk, lanes::Walk16>) {
    return lanes::Walk16{memory, (v.position >> kFractionBits) & 0xC0000, v.position, step, end, length};
  } else {
    return lanes::Walk8{memory, v.position, step, end, length};
  }
}

// Where a walked voice ends the chunk, as MixVoice would leave it.
template <typename Walk>
void Walked(Voice& v, const Walk& walk, int frames) {
  v.position = walk.position;
  v.waveLeft -= frames;
  if (walk.end != UINT32_MAX) v.waveLeftValid = false;
}

template <typename Walk>
void MixTail(Walk& walk, Out out, int from, int frames, double left, double right) {
  for (int j = from; j < frames; ++j) {
    double s = walk.Sample1(walk.Next1());
    out.left[j] += s * left;
    out.right[j] += s * right;
  }
}

// The groups of eight of one or two walks; what is left of the chunk is
// returned for MixTail.
template <typename Walk>
int MixGroups(Walk& walk, Out out, int frames, lanes::Gains g) {
  int j = 0;
  for (; j + lanes::kWidth <= frames; j += lanes::kWidth) lanes::Mix8(out.left + j, out.right + j, walk.Next(), g);
  return j;
}

template <typename WalkA, typename WalkB>
int MixGroups(WalkA& a, WalkB& b, Out out, int frames, lanes::Gains ga, lanes::Gains gb) {
  int j = 0;
  for (; j + lanes::kWidth <= frames; j += lanes::kWidth)
    lanes::Mix8Pair(out.left + j, out.right + j, a.Next(), b.Next(), ga, gb);
  return j;
}

// The same with the byte shuffle, and with 256-bit vectors besides; the
// processor's best is chosen at start.
#if ZUNDA_GF1_SHUFFLE
// The fetch a run of clear groups takes: the byte shuffle or the gather;
// Raw leaves an 8-bit group uninterpolated, for two to be done at once.
struct ShuffledFetch {
  template <typename Walk>
  lanes::Samples8 operator()(Walk& w) const {
    return w.NextClearShuffled();
  }
  __attribute__((target("ssse3"))) lanes::Raw8 Raw(lanes::Walk8& w) const { return w.RawClearShuffled(); }
};
// With 256-bit vectors: a 16-bit group's two halves shuffled at once.
struct WideShuffledFetch {
  __attribute__((target("avx2"))) lanes::Samples8 operator()(lanes::Walk8& w) const { return w.NextClearShuffled(); }
  __attribute__((target("avx2"))) lanes::Samples8 operator()(lanes::Walk16& w) const { return lanes::NextClearWide(w); }
  __attribute__((target("avx2"))) lanes::Raw8 Raw(lanes::Walk8& w) const { return w.RawClearShuffled(); }
};
// With 512-bit sums: a 16-bit group left in one 256-bit vector.
struct WidestShuffledFetch : WideShuffledFetch {
  using WideShuffledFetch::operator();
  __attribute__((target("avx2"))) __m256i operator()(lanes::Walk16& w) const { return lanes::NextClearValues(w); }
};
struct GatheredFetch {
  template <typename Walk>
  lanes::Samples8 operator()(Walk& w) const {
    return w.NextClear();
  }
  lanes::Raw8 Raw(lanes::Walk8& w) const { return w.RawClear(); }
};

// Runs of groups that meet no loop end go through a loop without tests,
// with the fetch each walk's step allows (the byte shuffle up to
// lanes::kMaxShuffleStep); a group with a loop end in it takes the walk's
// own path.
#define ZUNDA_GF1_GROUPS(name, isa, mix, mixPair, Shuffled)                                         \
  template <typename Walk, typename Fetch>                                                           \
  __attribute__((target(isa))) void name##Run(Walk& w, Fetch fetch, Out out, int j, int end,         \
                                              lanes::Gains g) {                                      \
    for (; j < end; j += lanes::kWidth) lanes::mix(out.left + j, out.right + j, fetch(w), g);        \
  }                                                                                                  \
  template <typename Walk>                                                                           \
  __attribute__((target(isa))) int name(Walk& walk, Out out, int frames, lanes::Gains g) {           \
    Walk w = walk;                                                                                   \
    int j = 0;                                                                                       \
    while (j + lanes::kWidth <= frames) {                                                            \
      const int groups = int(std::min<uint32_t>(w.ClearGroups(), uint32_t(frames - j) / lanes::kWidth)); \
      if (groups == 0) {                                                                             \
        lanes::mix(out.left + j, out.right + j, w.NextShuffled(), g);                                \
        j += lanes::kWidth;                                                                          \
        continue;                                                                                    \
      }                                                                                              \
      const int to = j + groups * lanes::kWidth;                                                     \
      if (w.step <= lanes::kMaxShuffleStep)                                                          \
        name##Run(w, Shuffled{}, out, j, to, g);                                                     \
      else                                                                                           \
        name##Run(w, GatheredFetch{}, out, j, to, g);                                                \
      j = to;                                                                                        \
    }                                                                                                \
    walk = w;                                                                                        \
    return j;                                                                                        \
  }                                                                                                  \
  template <typename WalkA, typename WalkB, typename FetchA, typename FetchB>                        \
  __attribute__((target(isa))) void name##Run(WalkA& a, WalkB& b, FetchA fa, FetchB fb, Out out,     \
                                              int j, int end, lanes::Gains ga, lanes::Gains gb) {    \
    for (; j < end; j += lanes::kWidth)                                                              \
      lanes::mixPair(out.left + j, out.right + j, fa(a), fb(b), ga, gb);                             \
  }                                                                                                  \
  template <typename WalkA, typename WalkB>                                                          \
  __attribute__((target(isa))) int name(WalkA& a, WalkB& b, Out out, int frames, lanes::Gains ga,    \
                                        lanes::Gains gb) {                                           \
    WalkA wa = a;                                                                                    \
    WalkB wb = b;                                                                                    \
    const Shuffled shuffled;                                                                         \
    const GatheredFetch gathered;                                                                    \
    int j = 0;                                                                                       \
    while (j + lanes::kWidth <= frames) {                                                            \
      const int groups = int(std::min({wa.ClearGroups(), wb.ClearGroups(),                           \
                                       uint32_t(frames - j) / lanes::kWidth}));                       \
      if (groups == 0) {                                                                             \
        lanes::mixPair(out.left + j, out.right + j, wa.NextShuffled(), wb.NextShuffled(), ga, gb);   \
        j += lanes::kWidth;                                                                          \
        continue;                                                                                    \
      }                                                                                              \
      const int to = j + groups * lanes::kWidth;                                                     \
      const bool sa = wa.step <= lanes::kMaxShuffleStep, sb = wb.step <= lanes::kMaxShuffleStep;     \
      if (sa && sb)                                                                                  \
        name##Run(wa, wb, shuffled, shuffled, out, j, to, ga, gb);                                   \
      else if (sa)                                                                                   \
        name##Run(wa, wb, shuffled, gathered, out, j, to, ga, gb);                                   \
      else if (sb)                                                                                   \
        name##Run(wa, wb, gathered, shuffled, out, j, to, ga, gb);                                   \
      else                                                                                           \
        name##Run(wa, wb, gathered, gathered, out, j, to, ga, gb);                                   \
      j = to;                                                                                        \
    }                                                                                                \
    a = wa;                                                                                          \
    b = wb;                                                                                          \
    return j;                                                                                        \
  }
// A ramp's groups with 256-bit vectors: the frames' volumes in 64-bit
// lanes, their gains made from them (lanes::AttenuatedGains4).
template <typename Walk, typename Fetch>
__attribute__((target("avx2,fma"))) int MixRampRunWide(Walk& walk, Fetch fetch, Out out, int frames,
                                                        const RampWalk& r) {
  const __m256i lossLeft = _mm256_set1_epi64x(r.lossLeft), lossRight = _mm256_set1_epi64x(r.lossRight);
  const __m256i biasLeft = _mm256_set1_epi64x(lanes::kGainBias - r.lossLeft);
  const __m256i biasRight = _mm256_set1_epi64x(lanes::kGainBias - r.lossRight);
  const int64_t d = r.delta;
  const __m256i step4 = _mm256_set1_epi64x(4 * d);
  __m256i volumes = _mm256_add_epi64(_mm256_set1_epi64x(r.volume), _mm256_set_epi64x(3 * d, 2 * d, d, 0));
  Walk w = walk;
  int j = 0;
  for (; j + lanes::kWidth <= frames; j += lanes::kWidth) {
    const lanes::Samples8 s = fetch(w);
    for (int half = 0; half < 2; ++half) {
      const __m256d x = _mm256_cvtepi32_pd(std::bit_cast<__m128i>(half ? s.high : s.low));
      double* left = out.left + j + 4 * half;
      double* right = out.right + j + 4 * half;
      const __m256d gl = lanes::AttenuatedGains4(volumes, lossLeft, biasLeft);
      const __m256d gr = lanes::AttenuatedGains4(volumes, lossRight, biasRight);
      _mm256_storeu_pd(left, _mm256_fmadd_pd(x, gl, _mm256_loadu_pd(left)));
      _mm256_storeu_pd(right, _mm256_fmadd_pd(x, gr, _mm256_loadu_pd(right)));
      volumes = _mm256_add_epi64(volumes, step4);
    }
  }
  walk = w;
  return j;
}

// The same with 512-bit vectors: a group's eight gains a side in one.
template <typename Walk, typename Fetch>
__attribute__((target(ZUNDA_GF1_WIDEST))) int MixRampRunWidest(Walk& walk, Fetch fetch, Out out, int frames,
                                                                const RampWalk& r) {
  const __m512i lossLeft = _mm512_set1_epi64(r.lossLeft), lossRight = _mm512_set1_epi64(r.lossRight);
  const __m512i biasLeft = _mm512_set1_epi64(lanes::kGainBias - r.lossLeft);
  const __m512i biasRight = _mm512_set1_epi64(lanes::kGainBias - r.lossRight);
  const int64_t d = r.delta;
  const __m512i step8 = _mm512_set1_epi64(8 * d);
  __m512i volumes =
      _mm512_add_epi64(_mm512_set1_epi64(r.volume), _mm512_set_epi64(7 * d, 6 * d, 5 * d, 4 * d, 3 * d, 2 * d, d, 0));
  Walk w = walk;
  int j = 0;
  for (; j + lanes::kWidth <= frames; j += lanes::kWidth) {
    const __m512d x = lanes::Doubles8(fetch(w));
    double* left = out.left + j;
    double* right = out.right + j;
    const __m512d gl = lanes::AttenuatedGains8(volumes, lossLeft, biasLeft);
    const __m512d gr = lanes::AttenuatedGains8(volumes, lossRight, biasRight);
    _mm512_storeu_pd(left, _mm512_fmadd_pd(x, gl, _mm512_loadu_pd(left)));
    _mm512_storeu_pd(right, _mm512_fmadd_pd(x, gr, _mm512_loadu_pd(right)));
    volumes = _mm512_add_epi64(volumes, step8);
  }
  walk = w;
  return j;
}

template <typename Walk>
int MixRampWide(Walk walk, Out out, int frames, const RampWalk& r) {
  const bool shuffled = walk.step <= lanes::kMaxShuffleStep;
  if (vectors == Vectors::Widest) {
    return shuffled ? MixRampRunWidest(walk, WidestShuffledFetch{}, out, frames, r)
                    : MixRampRunWidest(walk, GatheredFetch{}, out, frames, r);
  }
  return shuffled ? MixRampRunWide(walk, WideShuffledFetch{}, out, frames, r)
                  : MixRampRunWide(walk, GatheredFetch{}, out, frames, r);
}

// The runs of 256-bit vectors that fetch two groups at once (chosen over
// the generic runs the macro below makes), for either width of sums:
// two 8-bit walks interpolated at once; one walk of at most two samples a
// frame, two groups at a time fetched in one shuffle as if they were two
// walks'; and two such walks fetched in one shuffle.
#define ZUNDA_GF1_WIDE_RUNS(name, isa, mix, mixTwo, mixTwoGroups, pairFours, Shuffled)               \
  template <typename FetchA, typename FetchB>                                                        \
  __attribute__((target(isa))) void name##Run(lanes::Walk8& a, lanes::Walk8& b, FetchA fa, FetchB fb, \
                                              Out out, int j, int end, lanes::Gains ga,              \
                                              lanes::Gains gb) {                                     \
    for (; j < end; j += lanes::kWidth)                                                              \
      lanes::mixTwo(out.left + j, out.right + j, lanes::Side(fa.Raw(a), fb.Raw(b)), ga, gb);         \
  }                                                                                                  \
  __attribute__((target(isa))) void name##Run(lanes::Walk8& w, Shuffled fetch, Out out,              \
                                              int j, int end, lanes::Gains g) {                      \
    if (end - j >= 2 * lanes::kWidth) {                                                              \
      lanes::Walk8 second = w;                                                                       \
      second.AdvanceClear();                                                                         \
      lanes::ShuffledPair pair(w, second, 2);                                                        \
      for (; j + 2 * lanes::kWidth <= end; j += 2 * lanes::kWidth)                                   \
        lanes::mixTwoGroups(out.left + j, out.right + j, pair.Next(), g);                            \
      pair.Leave(w, second);                                                                         \
    }                                                                                                \
    for (; j < end; j += lanes::kWidth) lanes::mix(out.left + j, out.right + j, fetch(w), g);        \
  }                                                                                                  \
  __attribute__((target(isa))) void name##Run(lanes::Walk8& a, lanes::Walk8& b, Shuffled,            \
                                              Shuffled, Out out, int j, int end,                     \
                                              lanes::Gains ga, lanes::Gains gb) {                    \
    j = lanes::pairFours(a, b, out.left, out.right, j, end, ga, gb);                                 \
    lanes::ShuffledPair pair(a, b);                                                                  \
    for (; j < end; j += lanes::kWidth) lanes::mixTwo(out.left + j, out.right + j, pair.Next(), ga, gb); \
    pair.Leave(a, b);                                                                                \
  }

ZUNDA_GF1_WIDE_RUNS(MixGroupsWide, "avx2,fma", Mix8Wide, MixTwoWide, MixTwoGroupsWide, MixPairFoursWide,
                    WideShuffledFetch)
ZUNDA_GF1_WIDE_RUNS(MixGroupsWidest, ZUNDA_GF1_WIDEST, Mix8Widest, MixTwoWidest, MixTwoGroupsWidest,
                    MixPairFoursWidest, WidestShuffledFetch)
#undef ZUNDA_GF1_WIDE_RUNS

ZUNDA_GF1_GROUPS(MixGroupsShuffled, "ssse3", Mix8, Mix8Pair, ShuffledFetch)
ZUNDA_GF1_GROUPS(MixGroupsWide, "avx2,fma", Mix8Wide, Mix8PairWide, WideShuffledFetch)
ZUNDA_GF1_GROUPS(MixGroupsWidest, ZUNDA_GF1_WIDEST, Mix8Widest, Mix8PairWidest, WidestShuffledFetch)
#undef ZUNDA_GF1_GROUPS

#endif

template <typename... Args>
int MixGroupsBest(Args&... args) {
#if ZUNDA_GF1_SHUFFLE
  if (vectors == Vectors::Widest) return MixGroupsWidest(args...);
  if (vectors == Vectors::Wide) return MixGroupsWide(args...);
  if (vectors == Vectors::Shuffle) return MixGroupsShuffled(args...);
#endif
  return MixGroups(args...);
}

int MixRampGroups(const uint8_t* memory, const Voice& v, Out out, int frames, int64_t step, RampWalk& r) {
#if ZUNDA_GF1_SHUFFLE
  // Positions within the span never go round: its walk has no end.
  if (vectors < Vectors::Wide || r.divider != 1 || r.countdown != 1 || frames < lanes::kWidth) return 0;
  int j;
  if (!(v.control & kVoice16Bit)) {
    j = MixRampWide(lanes::Walk8{memory, v.position, static_cast<uint32_t>(step)}, out, frames, r);
  } else if (InOneBank(v.position, v.position + (frames - 1) * step)) {
    const uint32_t bank = (v.position >> kFractionBits) & 0xC0000;
    j = MixRampWide(lanes::Walk16{memory, bank, v.position, static_cast<uint32_t>(step)}, out, frames, r);
  } else {
    return 0;
  }
  r.volume += j * r.delta;
  r.Gains();
  return j;
#else
  (void)memory, (void)v, (void)out, (void)frames, (void)step, (void)r;
  return 0;
#endif
}

template <typename Walk>
void MixOneWalk(Walk walk, Voice& v, Out out, int frames) {
  double left = LeftGain(v), right = RightGain(v);
  lanes::Gains gains = lanes::BothGains(left, right);
  int j = MixGroupsBest(walk, out, frames, gains);
  MixTail(walk, out, j, frames, left, right);
  Walked(v, walk, frames);
}

template <typename WalkA, typename WalkB>
void MixPairWalks(WalkA wa, WalkB wb, Voice& a, Voice& b, Out out, int frames) {
  lanes::Gains ga = lanes::BothGains(LeftGain(a), RightGain(a)), gb = lanes::BothGains(LeftGain(b), RightGain(b));
  int j = MixGroupsBest(wa, wb, out, frames, ga, gb);
  MixTail(wa, out, j, frames, ga.left[0], ga.right[0]);
  MixTail(wb, out, j, frames, gb.left[0], gb.right[0]);
  Walked(a, wa, frames);
  Walked(b, wb, frames);
}

bool Is16(const Voice& v) { return (v.control & kVoice16Bit) != 0; }

}  // namespace

// One walkable voice alone.
void Synth::MixOne(Voice& v, int frames) {
  Out out{mixLeft_, mixRight_};
  if (Is16(v)) return MixOneWalk(WalkOf<lanes::Walk16>(memory_, v, frames), v, out, frames);
  MixOneWalk(WalkOf<lanes::Walk8>(memory_, v, frames), v, out, frames);
}

// Two walkable voices mixed in one pass, so that each sum is read and
// written once for both.
void Synth::MixPair(Voice& a, Voice& b, int frames) {
  Out out{mixLeft_, mixRight_};
  using W8 = lanes::Walk8;
  using W16 = lanes::Walk16;
  if (!Is16(a) && !Is16(b))
    return MixPairWalks(WalkOf<W8>(memory_, a, frames), WalkOf<W8>(memory_, b, frames), a, b, out, frames);
  if (!Is16(a)) return MixPairWalks(WalkOf<W8>(memory_, a, frames), WalkOf<W16>(memory_, b, frames), a, b, out, frames);
  if (!Is16(b)) return MixPairWalks(WalkOf<W16>(memory_, a, frames), WalkOf<W8>(memory_, b, frames), a, b, out, frames);
  MixPairWalks(WalkOf<W16>(memory_, a, frames), WalkOf<W16>(memory_, b, frames), a, b, out, frames);
}

// Walkable voices go in pairs; the others span by span, and an odd one out
// alone.
void Synth::MixVoices(int frames) {
  Voice* waiting = nullptr;
  for (int i = 0; i < activeVoices_; ++i) {
    Voice& v = voices_[i];
    if (!v.WaveRuns() && !v.RampRuns()) {
      AddStill(v);
    } else if (!Walkable(v, frames)) {
      MixVoice(v, frames, true);
    } else if (!waiting) {
      waiting = &v;
    } else {
      MixPair(*waiting, v, frames);
      waiting = nullptr;
    }
  }
  if (waiting) MixOne(*waiting, frames);
}

// The voices move on; no sums.
void Synth::SkipVoices(int frames) {
  for (int i = 0; i < activeVoices_; ++i) {
    Voice& v = voices_[i];
    if (v.WaveRuns() || v.RampRuns()) SkipVoice(v, frames);
  }
}

#if ZUNDA_GF1_SHUFFLE
namespace {
// Eight frames' sums of one side plus their offset, truncated.
__attribute__((target("avx2"))) inline __m256i Truncated8(__m256d low, __m256d high, __m256d offset) {
  return _mm256_set_m128i(_mm256_cvttpd_epi32(_mm256_add_pd(high, offset)),
                          _mm256_cvttpd_epi32(_mm256_add_pd(low, offset)));
}

// The clip eight frames at a time with AVX: the sums plus their offsets
// truncated as in lanes::Clip4, and the unsigned saturating pack clips the
// results still 32768 up, which then come down by flipping their top bit.
// Each group's sums are cleared for the next chunk while they are at hand,
// and when metered their extremes taken on the way. Returns the frames
// done.
template <bool kMetered>
__attribute__((target("avx2"))) int ClipWide(double* left, double* right, double offsetLeft, double offsetRight,
                                              int16_t* stereo, int frames, Extremes& extremes) {
  const __m256d zero = _mm256_setzero_pd();
  const __m256d ol = _mm256_set1_pd(offsetLeft), orr = _mm256_set1_pd(offsetRight);
  const __m256i top = _mm256_set1_epi16(static_cast<int16_t>(0x8000));
  __m256d hl = _mm256_set1_pd(extremes.highLeft), ll = _mm256_set1_pd(extremes.lowLeft);
  __m256d hr = _mm256_set1_pd(extremes.highRight), lr = _mm256_set1_pd(extremes.lowRight);
  int j = 0;
  for (; j + lanes::kWideClipWidth <= frames; j += lanes::kWideClipWidth) {
    const __m256d l0 = _mm256_loadu_pd(left + j), l1 = _mm256_loadu_pd(left + j + 4);
    const __m256d r0 = _mm256_loadu_pd(right + j), r1 = _mm256_loadu_pd(right + j + 4);
    if constexpr (kMetered) {
      hl = _mm256_max_pd(hl, _mm256_max_pd(l0, l1));
      ll = _mm256_min_pd(ll, _mm256_min_pd(l0, l1));
      hr = _mm256_max_pd(hr, _mm256_max_pd(r0, r1));
      lr = _mm256_min_pd(lr, _mm256_min_pd(r0, r1));
    }
    const __m256i l = Truncated8(l0, l1, ol), r = Truncated8(r0, r1, orr);
    // Frames 0–1 and 4–5, then 2–3 and 6–7, left and right in turn: the
    // pack within each half puts frames 0–3 in the low half, 4–7 in the high.
    const __m256i packed = _mm256_packus_epi32(_mm256_unpacklo_epi32(l, r), _mm256_unpackhi_epi32(l, r));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(stereo + 2 * j), _mm256_xor_si256(packed, top));
    for (int k = 0; k < lanes::kWideClipWidth; k += 4) {
      _mm256_storeu_pd(left + j + k, zero);
      _mm256_storeu_pd(right + j + k, zero);
    }
  }
  if constexpr (kMetered) {
    alignas(32) double v[4][4];
    _mm256_store_pd(v[0], hl);
    _mm256_store_pd(v[1], ll);
    _mm256_store_pd(v[2], hr);
    _mm256_store_pd(v[3], lr);
    extremes.highLeft = std::max({v[0][0], v[0][1], v[0][2], v[0][3]});
    extremes.lowLeft = std::min({v[1][0], v[1][1], v[1][2], v[1][3]});
    extremes.highRight = std::max({v[2][0], v[2][1], v[2][2], v[2][3]});
    extremes.lowRight = std::min({v[3][0], v[3][1], v[3][2], v[3][3]});
  }
  return j;
}

// The same with 512-bit vectors: a side's eight sums in one.
template <bool kMetered>
__attribute__((target(ZUNDA_GF1_WIDEST))) int ClipWidest(double* left, double* right, double offsetLeft,
                                                          double offsetRight, int16_t* stereo, int frames,
                                                          Extremes& extremes) {
  const __m512d zero = _mm512_setzero_pd();
  const __m512d ol = _mm512_set1_pd(offsetLeft), orr = _mm512_set1_pd(offsetRight);
  const __m256i top = _mm256_set1_epi16(static_cast<int16_t>(0x8000));
  __m512d hl = _mm512_set1_pd(extremes.highLeft), ll = _mm512_set1_pd(extremes.lowLeft);
  __m512d hr = _mm512_set1_pd(extremes.highRight), lr = _mm512_set1_pd(extremes.lowRight);
  int j = 0;
  for (; j + lanes::kWideClipWidth <= frames; j += lanes::kWideClipWidth) {
    const __m512d l0 = _mm512_loadu_pd(left + j), r0 = _mm512_loadu_pd(right + j);
    if constexpr (kMetered) {
      hl = _mm512_max_pd(hl, l0);
      ll = _mm512_min_pd(ll, l0);
      hr = _mm512_max_pd(hr, r0);
      lr = _mm512_min_pd(lr, r0);
    }
    const __m256i l = _mm512_cvttpd_epi32(_mm512_add_pd(l0, ol)), r = _mm512_cvttpd_epi32(_mm512_add_pd(r0, orr));
    const __m256i packed = _mm256_packus_epi32(_mm256_unpacklo_epi32(l, r), _mm256_unpackhi_epi32(l, r));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(stereo + 2 * j), _mm256_xor_si256(packed, top));
    _mm512_storeu_pd(left + j, zero);
    _mm512_storeu_pd(right + j, zero);
  }
  if constexpr (kMetered) {
    extremes.highLeft = _mm512_reduce_max_pd(hl);
    extremes.lowLeft = _mm512_reduce_min_pd(ll);
    extremes.highRight = _mm512_reduce_max_pd(hr);
    extremes.lowRight = _mm512_reduce_min_pd(lr);
  }
  return j;
}
}  // namespace
#endif

void Synth::RenderChunk(int16_t* stereo, int frames, bool audible) {
  if (!audible) {
    SkipVoices(frames);
    std::fill(stereo, stereo + 2 * frames, 0);
    return;
  }
  // The sums start cleared: the clip leaves them so.
  constantLeft_ = constantRight_ = 0;
  MixVoices(frames);
  lanes::Pair offsetLeft = lanes::Offset(constantLeft_), offsetRight = lanes::Offset(constantRight_);
  Extremes extremes;
  int j = 0;
#if ZUNDA_GF1_SHUFFLE
  if (vectors == Vectors::Widest) {
    j = metering_ ? ClipWidest<true>(mixLeft_, mixRight_, offsetLeft[0], offsetRight[0], stereo, frames, extremes)
                  : ClipWidest<false>(mixLeft_, mixRight_, offsetLeft[0], offsetRight[0], stereo, frames, extremes);
  } else if (vectors == Vectors::Wide) {
    j = metering_ ? ClipWide<true>(mixLeft_, mixRight_, offsetLeft[0], offsetRight[0], stereo, frames, extremes)
                  : ClipWide<false>(mixLeft_, mixRight_, offsetLeft[0], offsetRight[0], stereo, frames, extremes);
  }
#endif
  const int cleared = j;
  if (metering_) Meter(j, frames, extremes);
  for (; j + lanes::kClipWidth <= frames; j += lanes::kClipWidth)
    lanes::Clip4(mixLeft_ + j, mixRight_ + j, offsetLeft, offsetRight, stereo + 2 * j);
  for (; j < frames; ++j) {
    stereo[2 * j] = lanes::Clip1(mixLeft_[j], offsetLeft);
    stereo[2 * j + 1] = lanes::Clip1(mixRight_[j], offsetRight);
  }
  std::fill(mixLeft_ + cleared, mixLeft_ + frames, 0.0);
  std::fill(mixRight_ + cleared, mixRight_ + frames, 0.0);
}

// The sums as they go to the clip, constants added: the extremes so far
// and those of frames `from` on, two frames at a time, the last one alone.
void Synth::Meter(int from, int frames, Extremes& e) {
  int j = from;
  lanes::Pair highLeft = lanes::Both(e.highLeft), lowLeft = lanes::Both(e.lowLeft);
  lanes::Pair highRight = lanes::Both(e.highRight), lowRight = lanes::Both(e.lowRight);
  for (; j + 2 <= frames; j += 2) {
    const lanes::Pair l = lanes::LoadPair(mixLeft_ + j), r = lanes::LoadPair(mixRight_ + j);
    highLeft = l > highLeft ? l : highLeft;
    lowLeft = l < lowLeft ? l : lowLeft;
    highRight = r > highRight ? r : highRight;
    lowRight = r < lowRight ? r : lowRight;
  }
  double hl = std::max(highLeft[0], highLeft[1]), ll = std::min(lowLeft[0], lowLeft[1]);
  double hr = std::max(highRight[0], highRight[1]), lr = std::min(lowRight[0], lowRight[1]);
  for (; j < frames; ++j) {
    hl = std::max(hl, mixLeft_[j]);
    ll = std::min(ll, mixLeft_[j]);
    hr = std::max(hr, mixRight_[j]);
    lr = std::min(lr, mixRight_[j]);
  }
  peak_ = std::max({peak_, hl + constantLeft_, -(ll + constantLeft_), hr + constantRight_, -(lr + constantRight_)});
}

double Synth::TakeMixPeak() {
  const double peak = peak_;
  metering_ = true;
  peak_ = 0;
  return peak;
}

void Synth::Render(int16_t* stereo, size_t frames, bool audible) {
  while (frames > 0) {
    int n = static_cast<int>(std::min<size_t>(frames, kChunkFrames));
    RenderChunk(stereo, n, audible);
    stereo += 2 * n;
    frames -= n;
  }
}

void Synth::Skip(size_t frames) {
  while (frames > 0) {
    int n = static_cast<int>(std::min<size_t>(frames, kChunkFrames));
    SkipVoices(n);
    frames -= n;
  }
}

int64_t Synth::FramesToIrq() {
  int64_t best = kForever;
  for (int i = 0; i < activeVoices_; ++i) {
    Voice& v = voices_[i];
    if ((v.control & kVoiceIrqEnable) && v.WaveRuns()) best = std::min(best, WaveLeft(v));
    if ((v.volumeControl & kRampIrqEnable) && v.RampRuns()) best = std::min(best, RampFramesToTarget(v));
  }
  return best == kForever ? -1 : best;
}

}  // namespace machine::gf1
