// The mixer's arithmetic eight frames at a time, in GCC's portable vector
// extensions (no instruction-set flags needed): 8-bit voices interpolated in
// 16-bit lanes, 16-bit voices in 32-bit lanes, gains applied in pairs of
// doubles, and the final rounding and clipping to 16-bit stereo. Doubles
// hold every product of a sample and a gain (below 2^40) and every sum of
// up to 32 of them (below 2^45) exactly, in output units (multiples of
// 2^−24), so every result is the integer the plain sum gives. Left out: 16-bit voices that cross a
// bank, and ramps that step less often than every frame, which the mixer
// takes a frame at a time.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
// GCC 12's 512-bit intrinsics fill the unused inputs of their builtins with
// undefined values and then warn of them where they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif
#include <tmmintrin.h>
#define ZUNDA_GF1_SHUFFLE 1  // SSSE3's byte shuffle, where the processor has it
#endif

namespace machine::gf1::lanes {

constexpr int kWidth = 8;
constexpr double kUnit = 1.0 / (1 << 24);  // the unit of gains: one output step over 2^24

using Words = uint16_t __attribute__((vector_size(16)));
using Shorts = int16_t __attribute__((vector_size(16)));
using Ints = int32_t __attribute__((vector_size(16)));
using HalfInts = int32_t __attribute__((vector_size(8)));
using Pair = double __attribute__((vector_size(16)));
using Quad = double __attribute__((vector_size(32)));  // never passed by value

inline Pair Both(double x) { return Pair{x, x}; }

inline Pair LoadPair(const double* p) {
  Pair x;
  std::memcpy(&x, p, sizeof x);
  return x;
}

inline void StorePair(double* p, Pair x) { std::memcpy(p, &x, sizeof x); }

// The little-endian word at p: a byte sample in the low half, its
// neighbour in the high half.
inline uint16_t BytePair(const uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    uint16_t word;
    std::memcpy(&word, p, 2);
    return word;
  } else {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
  }
}

// The byte pairs under positions p, p + step, … p + 7 step.
[[gnu::always_inline]] inline Words Gather8(const uint8_t* memory, uint32_t p, uint32_t step) {
  auto at = [&](uint32_t k) { return BytePair(memory + ((p + k * step) >> 9)); };
  return Words{at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7)};
}

#if ZUNDA_GF1_SHUFFLE
// The same eight byte pairs for a voice that moves forward at most two
// samples a frame (kMaxShuffleStep): they lie within the 16 bytes from the
// first, at offsets `offsets`, and one load and a shuffle fetch them all.
constexpr uint32_t kMaxShuffleStep = 1024;
static_assert((511 + (kWidth - 1) * kMaxShuffleStep) >> 9 < 15, "the last pair's second byte stays in the window");
__attribute__((target("ssse3"))) inline Words Shuffle8(const uint8_t* first, Words offsets) {
  __m128i window;
  std::memcpy(&window, first, sizeof window);
  Words control = offsets | Words(offsets + 1) << 8;
  return std::bit_cast<Words>(_mm_shuffle_epi8(window, std::bit_cast<__m128i>(control)));
}
#endif

// s0 × 256 + ((s1 − s0) × f >> 1) in each lane, f the 9-bit fraction of the
// lane's position. The result lies between s0 × 256 and s1 × 256, so 16-bit
// arithmetic that wraps gives it exactly; f = 2h + l splits the product's
// floor as (s1 − s0) × h + (l ? (s1 − s0) >> 1 : 0), so that no 16-bit
// lane needs the product's top bits.
inline Shorts Interpolate8(Words pairs, Words positions) {
  Words high = pairs << 8;  // s0 × 256
  Shorts s0 = std::bit_cast<Shorts>(high) >> 8;
  Shorts s1 = std::bit_cast<Shorts>(pairs) >> 8;
  Words d = std::bit_cast<Words>(Shorts(s1 - s0));
  Words half = (positions >> 1) & 0xFF;
  // All ones where l is 1: bit 0 shifted to the top and spread down.
  Words odd = std::bit_cast<Words>(Shorts(std::bit_cast<Shorts>(Words(positions << 15)) >> 15));
  Words dHalf = std::bit_cast<Words>(Shorts(std::bit_cast<Shorts>(d) >> 1));
  return std::bit_cast<Shorts>(Words(high + d * half + (dHalf & odd)));
}

// A voice's gains on both sides, in both lanes.
struct Gains {
  Pair left, right;
};

inline Gains BothGains(double left, double right) { return Gains{Both(left), Both(right)}; }

// Eight frames of one voice's samples, in two groups of four 32-bit lanes.
struct Samples8 {
  Ints low, high;
};

// Each lane is doubled, so that a 32-bit lane holds it in both halves and
// an arithmetic shift sign-extends it (in either byte order).
inline Samples8 Widen(Shorts s) {
  return Samples8{std::bit_cast<Ints>(__builtin_shufflevector(s, s, 0, 0, 1, 1, 2, 2, 3, 3)) >> 16,
                  std::bit_cast<Ints>(__builtin_shufflevector(s, s, 4, 4, 5, 5, 6, 6, 7, 7)) >> 16};
}

// Interpolate8 and Widen in one: s0 × (512 − f) + s1 × f, halved, is the
// same s0 × 256 + ((s1 − s0) × f >> 1), and SSE2's multiply-add of 16-bit
// pairs gives it in 32-bit lanes at once.
inline Samples8 Interpolate(Words pairs, Words positions) {
#if defined(__SSE2__)
  __m128i bytes = std::bit_cast<__m128i>(pairs);
  __m128i low = _mm_srai_epi16(_mm_unpacklo_epi8(bytes, bytes), 8);  // s0, s1 of frames 0–3
  __m128i high = _mm_srai_epi16(_mm_unpackhi_epi8(bytes, bytes), 8);
  Words f = positions & 0x1FF, g = 512 - f;
  __m128i weightsLow = _mm_unpacklo_epi16(std::bit_cast<__m128i>(g), std::bit_cast<__m128i>(f));
  __m128i weightsHigh = _mm_unpackhi_epi16(std::bit_cast<__m128i>(g), std::bit_cast<__m128i>(f));
  return Samples8{std::bit_cast<Ints>(_mm_madd_epi16(low, weightsLow)) >> 1,
                  std::bit_cast<Ints>(_mm_madd_epi16(high, weightsHigh)) >> 1};
#else
  return Widen(Interpolate8(pairs, positions));
#endif
}

// The sums four frames at a time, as vectors of four doubles: where the
// processor has 256-bit vectors (AVX) each is one operation, else GCC
// splits it in two. (No vector of four crosses a function's boundary.)
inline void Mix4(double* left, double* right, Ints s, Gains g) {
  Quad x = __builtin_convertvector(s, Quad), l, r;
  std::memcpy(&l, left, sizeof l);
  std::memcpy(&r, right, sizeof r);
  l += x * __builtin_shufflevector(g.left, g.left, 0, 1, 0, 1);
  r += x * __builtin_shufflevector(g.right, g.right, 0, 1, 0, 1);
  std::memcpy(left, &l, sizeof l);
  std::memcpy(right, &r, sizeof r);
}

inline void Mix8(double* left, double* right, Samples8 s, Gains g) {
  Mix4(left, right, s.low, g);
  Mix4(left + 4, right + 4, s.high, g);
}

// Four frames of two voices, each sum read and written once for both.
inline void Mix4Pair(double* left, double* right, Ints a, Ints b, Gains ga, Gains gb) {
  Quad x = __builtin_convertvector(a, Quad), y = __builtin_convertvector(b, Quad), l, r;
  std::memcpy(&l, left, sizeof l);
  std::memcpy(&r, right, sizeof r);
  l += x * __builtin_shufflevector(ga.left, ga.left, 0, 1, 0, 1) +
       y * __builtin_shufflevector(gb.left, gb.left, 0, 1, 0, 1);
  r += x * __builtin_shufflevector(ga.right, ga.right, 0, 1, 0, 1) +
       y * __builtin_shufflevector(gb.right, gb.right, 0, 1, 0, 1);
  std::memcpy(left, &l, sizeof l);
  std::memcpy(right, &r, sizeof r);
}

inline void Mix8Pair(double* left, double* right, Samples8 a, Samples8 b, Gains ga, Gains gb) {
  Mix4Pair(left, right, a.low, b.low, ga, gb);
  Mix4Pair(left + 4, right + 4, a.high, b.high, ga, gb);
}

#if ZUNDA_GF1_SHUFFLE
// Mix8 and Mix8Pair with AVX's own conversion of four 32-bit lanes to four
// doubles, which GCC does not choose for the generic form.
// Every product and sum is exact (see above), so a fused multiply-add
// gives the very same sums in one step.
__attribute__((target("avx2,fma"))) inline void Mix8Wide(double* left, double* right, Samples8 s, Gains g) {
  __m256d gl = _mm256_set1_pd(g.left[0]), gr = _mm256_set1_pd(g.right[0]);
  for (int half = 0; half < 2; ++half) {
    __m256d x = _mm256_cvtepi32_pd(std::bit_cast<__m128i>(half ? s.high : s.low));
    double* l = left + 4 * half;
    double* r = right + 4 * half;
    _mm256_storeu_pd(l, _mm256_fmadd_pd(x, gl, _mm256_loadu_pd(l)));
    _mm256_storeu_pd(r, _mm256_fmadd_pd(x, gr, _mm256_loadu_pd(r)));
  }
}

__attribute__((target("avx2,fma"))) inline void Mix8PairWide(double* left, double* right, Samples8 a, Samples8 b,
                                                             Gains ga, Gains gb) {
  __m256d gla = _mm256_set1_pd(ga.left[0]), gra = _mm256_set1_pd(ga.right[0]);
  __m256d glb = _mm256_set1_pd(gb.left[0]), grb = _mm256_set1_pd(gb.right[0]);
  for (int half = 0; half < 2; ++half) {
    __m256d x = _mm256_cvtepi32_pd(std::bit_cast<__m128i>(half ? a.high : a.low));
    __m256d y = _mm256_cvtepi32_pd(std::bit_cast<__m128i>(half ? b.high : b.low));
    double* l = left + 4 * half;
    double* r = right + 4 * half;
    _mm256_storeu_pd(l, _mm256_fmadd_pd(y, glb, _mm256_fmadd_pd(x, gla, _mm256_loadu_pd(l))));
    _mm256_storeu_pd(r, _mm256_fmadd_pd(y, grb, _mm256_fmadd_pd(x, gra, _mm256_loadu_pd(r))));
  }
}

// With 512-bit vectors the eight frames' sums of a side are one vector.
#define ZUNDA_GF1_WIDEST "avx2,fma,avx512f,avx512vl,avx512bw,avx512dq"

// Eight samples as doubles, from two halves or from one 256-bit vector.
__attribute__((target(ZUNDA_GF1_WIDEST))) inline __m512d Doubles8(Samples8 s) {
  return _mm512_cvtepi32_pd(_mm256_set_m128i(std::bit_cast<__m128i>(s.high), std::bit_cast<__m128i>(s.low)));
}
__attribute__((target(ZUNDA_GF1_WIDEST))) inline __m512d Doubles8(__m256i s) { return _mm512_cvtepi32_pd(s); }

// AttenuatedGains4 for eight 64-bit lanes.
__attribute__((target(ZUNDA_GF1_WIDEST))) inline __m512d AttenuatedGains8(__m512i volumes, __m512i loss, __m512i bias) {
  const __m512i bits = _mm512_slli_epi64(_mm512_add_epi64(volumes, bias), 44);
  return _mm512_castsi512_pd(_mm512_maskz_mov_epi64(_mm512_cmpgt_epi64_mask(volumes, loss), bits));
}

// A group's eight frames as doubles into the sums at a voice's gains, and
// with a second voice's group over the same frames.
__attribute__((target(ZUNDA_GF1_WIDEST))) inline void AddWidest(double* left, double* right, __m512d x, Gains g) {
  _mm512_storeu_pd(left, _mm512_fmadd_pd(x, _mm512_set1_pd(g.left[0]), _mm512_loadu_pd(left)));
  _mm512_storeu_pd(right, _mm512_fmadd_pd(x, _mm512_set1_pd(g.right[0]), _mm512_loadu_pd(right)));
}
__attribute__((target(ZUNDA_GF1_WIDEST))) inline void AddPairWidest(double* left, double* right, __m512d x,
                                                                     __m512d y, Gains ga, Gains gb) {
  const __m512d l = _mm512_fmadd_pd(x, _mm512_set1_pd(ga.left[0]), _mm512_loadu_pd(left));
  const __m512d r = _mm512_fmadd_pd(x, _mm512_set1_pd(ga.right[0]), _mm512_loadu_pd(right));
  _mm512_storeu_pd(left, _mm512_fmadd_pd(y, _mm512_set1_pd(gb.left[0]), l));
  _mm512_storeu_pd(right, _mm512_fmadd_pd(y, _mm512_set1_pd(gb.right[0]), r));
}

template <typename Samples>
__attribute__((target(ZUNDA_GF1_WIDEST))) inline void Mix8Widest(double* left, double* right, Samples s, Gains g) {
  AddWidest(left, right, Doubles8(s), g);
}

template <typename SamplesA, typename SamplesB>
__attribute__((target(ZUNDA_GF1_WIDEST))) inline void Mix8PairWidest(double* left, double* right, SamplesA a,
                                                                      SamplesB b, Gains ga, Gains gb) {
  AddPairWidest(left, right, Doubles8(a), Doubles8(b), ga, gb);
}
#endif

// The gains of a volume level made directly, four lanes at a time: level
// e × 256 + m has the gain (256 + m) × 2^(e − 24), the double with exponent
// e − 16 and m the mantissa's top byte, whose bits are (level + kGainBias)
// << 44. Levels at or below zero are silence.
constexpr int64_t kGainBias = 1007 * 256;

#if ZUNDA_GF1_SHUFFLE
// The gains of `volumes` (64-bit lanes) less `loss`, with `bias` kGainBias
// − loss.
__attribute__((target("avx2"))) inline __m256d AttenuatedGains4(__m256i volumes, __m256i loss, __m256i bias) {
  const __m256i bits = _mm256_slli_epi64(_mm256_add_epi64(volumes, bias), 44);
  return _mm256_castsi256_pd(_mm256_and_si256(bits, _mm256_cmpgt_epi64(volumes, loss)));
}
#endif

// A group's byte pairs and their positions' fractions (in the low nine
// bits), before the interpolation.
struct Raw8 {
  Words pairs, fractions;
};

#if ZUNDA_GF1_SHUFFLE
// Interpolate for two groups at once in 256-bit lanes, `a`'s in the low
// half and `b`'s in the high half: frames 0–3 of both in `first`, 4–7 in
// `second`.
__attribute__((target("avx2"))) inline void InterpolateHalves(__m256i bytes, __m256i positions, __m256i& first,
                                                               __m256i& second) {
  const __m256i low = _mm256_srai_epi16(_mm256_unpacklo_epi8(bytes, bytes), 8);  // s0, s1 of frames 0–3
  const __m256i high = _mm256_srai_epi16(_mm256_unpackhi_epi8(bytes, bytes), 8);
  const __m256i f = _mm256_and_si256(positions, _mm256_set1_epi16(0x1FF));
  const __m256i g = _mm256_sub_epi16(_mm256_set1_epi16(512), f);
  first = _mm256_srai_epi32(_mm256_madd_epi16(low, _mm256_unpacklo_epi16(g, f)), 1);
  second = _mm256_srai_epi32(_mm256_madd_epi16(high, _mm256_unpackhi_epi16(g, f)), 1);
}

__attribute__((target("avx2"))) inline void InterpolateTwoWide(__m256i bytes, __m256i positions, Samples8& sa,
                                                                Samples8& sb) {
  __m256i first, second;
  InterpolateHalves(bytes, positions, first, second);
  sa = Samples8{std::bit_cast<Ints>(_mm256_castsi256_si128(first)), std::bit_cast<Ints>(_mm256_castsi256_si128(second))};
  sb = Samples8{std::bit_cast<Ints>(_mm256_extracti128_si256(first, 1)),
                std::bit_cast<Ints>(_mm256_extracti128_si256(second, 1))};
}

// Two groups' byte pairs and fractions side by side, as one shuffle of
// both would leave them.
struct TwoRaw {
  __m256i bytes, positions;
};
__attribute__((target("avx2"))) inline TwoRaw Side(Raw8 a, Raw8 b) {
  return TwoRaw{_mm256_set_m128i(std::bit_cast<__m128i>(b.pairs), std::bit_cast<__m128i>(a.pairs)),
                _mm256_set_m128i(std::bit_cast<__m128i>(b.fractions), std::bit_cast<__m128i>(a.fractions))};
}

// Two interpolated groups mixed: two voices' groups over the same frames
// (MixTwo), or one voice's two groups in turn (MixTwoGroups).
__attribute__((target("avx2,fma"))) inline void MixTwoWide(double* left, double* right, TwoRaw raw, Gains ga,
                                                            Gains gb) {
  Samples8 sa, sb;
  InterpolateTwoWide(raw.bytes, raw.positions, sa, sb);
  Mix8PairWide(left, right, sa, sb, ga, gb);
}
__attribute__((target("avx2,fma"))) inline void MixTwoGroupsWide(double* left, double* right, TwoRaw raw, Gains g) {
  Samples8 first, next;
  InterpolateTwoWide(raw.bytes, raw.positions, first, next);
  Mix8Wide(left, right, first, g);
  Mix8Wide(left + kWidth, right + kWidth, next, g);
}

// With 512-bit sums each group's eight frames go to one 256-bit vector,
// converted to doubles at once.
__attribute__((target(ZUNDA_GF1_WIDEST))) inline void InterpolateTwoWidest(TwoRaw raw, __m512d& a, __m512d& b) {
  __m256i first, second;
  InterpolateHalves(raw.bytes, raw.positions, first, second);
  a = _mm512_cvtepi32_pd(_mm256_permute2x128_si256(first, second, 0x20));
  b = _mm512_cvtepi32_pd(_mm256_permute2x128_si256(first, second, 0x31));
}
__attribute__((target(ZUNDA_GF1_WIDEST))) inline void MixTwoWidest(double* left, double* right, TwoRaw raw, Gains ga,
                                                                    Gains gb) {
  __m512d x, y;
  InterpolateTwoWidest(raw, x, y);
  AddPairWidest(left, right, x, y, ga, gb);
}
__attribute__((target(ZUNDA_GF1_WIDEST))) inline void MixTwoGroupsWidest(double* left, double* right, TwoRaw raw,
                                                                          Gains g) {
  __m512d x, y;
  InterpolateTwoWidest(raw, x, y);
  AddWidest(left, right, x, g);
  AddWidest(left + kWidth, right + kWidth, y, g);
}
#endif

// How many groups of eight steps from `position` on, each with the step
// after it, stay before `end` (UINT32_MAX: no end), so that neither their
// frames nor the position after them go round the loop. Positions and
// eight steps stay below 2^30.
inline uint32_t ClearGroupsOf(uint32_t position, uint32_t step, uint32_t end) {
  if (end == UINT32_MAX || step == 0) return UINT32_MAX;
  if (position >= end) return 0;
  return (end - 1 - position) / (kWidth * step);
}

// An 8-bit voice's walk through memory, eight frames at a time from
// `position` on in steps of `step` (a negative step as its two's
// complement). The lanes' positions are kept modulo 2^16, enough for
// their 9-bit fractions. Through a forward loop a position that reaches or
// passes `end` goes back by the loop's `length` (start + overshoot); the
// loop is at least eight steps long, so that no lane of a group wraps
// twice. The default end lies beyond every position: no loop.
struct Walk8 {
  const uint8_t* memory;
  uint32_t position, step;
  uint32_t end = UINT32_MAX, length = 0;
  Words steps = Words{0, 1, 2, 3, 4, 5, 6, 7} * static_cast<uint16_t>(step);
  Words lanes = steps + static_cast<uint16_t>(position);

  uint32_t Wrapped(uint32_t p) const { return p >= end ? p - length : p; }

#if ZUNDA_GF1_SHUFFLE
  // Whether the next group can be fetched with the byte shuffle: at most
  // two samples a frame, and no loop end inside it.
  bool Shufflable() const { return step <= kMaxShuffleStep && position + (kWidth - 1) * step < end; }

  // Next, with the byte shuffle where the group allows it. (Inlined where
  // it is used, as Next: a call per group costs more than the group.)
  [[gnu::always_inline]] __attribute__((target("ssse3"))) Samples8 NextShuffled() {
    if (!Shufflable()) return Next();
    Words offsets = Words(steps + static_cast<uint16_t>(position & 0x1FF)) >> 9;
    Samples8 s = Interpolate(Shuffle8(memory + (position >> 9), offsets), lanes);
    Advance();
    return s;
  }
#endif

  [[gnu::always_inline]] Samples8 Next() {
    if (position + (kWidth - 1) * step >= end) return NextWrapping();
    Samples8 s = Interpolate(Gather8(memory, position, step), lanes);
    Advance();
    return s;
  }

  // The groups from here on that lie wholly before the loop's end: Next
  // and NextShuffled without their tests, one of them chosen for a run of
  // such groups.
  uint32_t ClearGroups() const { return ClearGroupsOf(position, step, end); }
  [[gnu::always_inline]] Samples8 NextClear() {
    Raw8 r = RawClear();
    return Interpolate(r.pairs, r.fractions);
  }
  // The same before the interpolation.
  [[gnu::always_inline]] Raw8 RawClear() {
    Raw8 r{Gather8(memory, position, step), lanes};
    AdvanceClear();
    return r;
  }
#if ZUNDA_GF1_SHUFFLE
  __attribute__((target("ssse3"))) Samples8 NextClearShuffled() {
    Raw8 r = RawClearShuffled();
    return Interpolate(r.pairs, r.fractions);
  }
  __attribute__((target("ssse3"))) Raw8 RawClearShuffled() {
    Words offsets = Words(steps + static_cast<uint16_t>(position & 0x1FF)) >> 9;
    Raw8 r{Shuffle8(memory + (position >> 9), offsets), lanes};
    AdvanceClear();
    return r;
  }
#endif
  void AdvanceClear() {
    position += kWidth * step;
    lanes += static_cast<uint16_t>(kWidth * step);
  }

  // To the next group; the loop's end may come right after this one.
  void Advance() {
    uint32_t next = position + kWidth * step;
    position = Wrapped(next);
    lanes += static_cast<uint16_t>(kWidth * step - (next - position));
  }

  // A group in which the loop's end comes: lane by lane.
  [[gnu::always_inline]] Samples8 NextWrapping() {
    Words pairs, fractions;
    for (uint32_t k = 0; k < kWidth; ++k) {
      uint32_t p = Wrapped(position + k * step);
      pairs[k] = BytePair(memory + (p >> 9));
      fractions[k] = static_cast<uint16_t>(p);
    }
    Advance();
    return Interpolate(pairs, fractions);
  }

  // The position for one frame, and the step past it.
  uint32_t Next1() {
    uint32_t p = position;
    position = Wrapped(position + step);
    return p;
  }
  int32_t Sample1(uint32_t p) const {
    int32_t s0 = static_cast<int8_t>(memory[p >> 9]), s1 = static_cast<int8_t>(memory[(p >> 9) + 1]);
    return s0 * 256 + (((s1 - s0) * int32_t(p & 0x1FF)) >> 1);
  }
};


#if ZUNDA_GF1_SHUFFLE
// Two 8-bit walks of at most two samples a frame through groups that meet no loop
// end, fetched together: one 256-bit shuffle takes both groups' byte pairs
// from their two 16-byte windows (a's in the low half, b's in the high
// half). Each lane keeps its position from its window's first byte,
// fraction + k × step (below 2^13): its high bits pick the bytes, its low
// nine are the lane's fraction. Each walk moves on `groups` groups at a
// time (two: one walk's two groups in turn, as a and b).
struct ShuffledPair {
  const uint8_t* memory;
  uint32_t positionA, positionB, advanceA, advanceB;
  __m256i offsets, steps, advance;

  __attribute__((target("avx2"))) ShuffledPair(const Walk8& a, const Walk8& b, uint32_t groups = 1)
      : memory(a.memory), positionA(a.position), positionB(b.position), advanceA(groups * kWidth * a.step),
        advanceB(groups * kWidth * b.step) {
    steps = _mm256_set_m128i(std::bit_cast<__m128i>(b.steps), std::bit_cast<__m128i>(a.steps));
    advance = _mm256_set_m128i(_mm_set1_epi16(static_cast<int16_t>(advanceB)),
                               _mm_set1_epi16(static_cast<int16_t>(advanceA)));
    const __m256i fractions = _mm256_set_m128i(_mm_set1_epi16(static_cast<int16_t>(positionB & 0x1FF)),
                                               _mm_set1_epi16(static_cast<int16_t>(positionA & 0x1FF)));
    offsets = _mm256_add_epi16(fractions, steps);
  }

  // The next groups' byte pairs, and their positions for the fractions.
  __attribute__((target("avx2"))) TwoRaw Next() {
    const __m256i window = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(memory + (positionA >> 9)))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(memory + (positionB >> 9))), 1);
    const __m256i first = _mm256_srli_epi16(offsets, 9);
    // Byte `first` and the one after it for each word.
    const __m256i control =
        _mm256_add_epi16(_mm256_mullo_epi16(first, _mm256_set1_epi16(0x0101)), _mm256_set1_epi16(0x0100));
    const TwoRaw raw{_mm256_shuffle_epi8(window, control), offsets};
    // The next groups start at the first lane's new fraction.
    const __m256i next = _mm256_and_si256(_mm256_add_epi16(offsets, advance), _mm256_set1_epi16(0x1FF));
    const __m256i spread = _mm256_set1_epi16(0x0100);  // word 0 of each half to every word
    offsets = _mm256_add_epi16(_mm256_shuffle_epi8(next, spread), steps);
    positionA += advanceA;
    positionB += advanceB;
    return raw;
  }

  // The walks where the groups leave them.
  void Leave(Walk8& a, Walk8& b) const {
    a.position = positionA;
    a.lanes = a.steps + static_cast<uint16_t>(positionA);
    b.position = positionB;
    b.lanes = b.steps + static_cast<uint16_t>(positionB);
  }
};

// ShuffledPair for four groups in the 128-bit lanes of 512-bit vectors:
// two walks' next two groups each (as walks 0 and 1, 2 and 3),
// interpolated at once. Each walk moves on `groups` groups at a time.
// (One walk's next four groups this way cost more than by pairs.)
struct ShuffledFour {
  const uint8_t* memory;
  uint32_t position[4], advanceBy[4];
  __m512i offsets, steps, advance;

  __attribute__((target(ZUNDA_GF1_WIDEST))) ShuffledFour(const Walk8 (&w)[4], uint32_t groups) : memory(w[0].memory) {
    for (int k = 0; k < 4; ++k) {
      position[k] = w[k].position;
      advanceBy[k] = groups * kWidth * w[k].step;
    }
    // Walk k's words in lane k: its steps (lane × step), its advance, and
    // its first lane's fraction.
    alignas(64) static constexpr uint16_t kLane[32] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7,
                                                       0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7};
    steps = _mm512_mullo_epi16(_mm512_load_si512(kLane), PerLane(w[0].step, w[1].step, w[2].step, w[3].step));
    advance = PerLane(advanceBy[0], advanceBy[1], advanceBy[2], advanceBy[3]);
    const __m512i fractions =
        PerLane(position[0] & 0x1FF, position[1] & 0x1FF, position[2] & 0x1FF, position[3] & 0x1FF);
    offsets = _mm512_add_epi16(fractions, steps);
  }

  // The four groups' samples, interpolated, as doubles: walk k's eight
  // frames in group[k].
  __attribute__((target(ZUNDA_GF1_WIDEST))) void Next(__m512d (&group)[4]) {
    __m512i window = _mm512_castsi128_si512(Window(0));
    window = _mm512_inserti32x4(window, Window(1), 1);
    window = _mm512_inserti32x4(window, Window(2), 2);
    window = _mm512_inserti32x4(window, Window(3), 3);
    const __m512i first = _mm512_srli_epi16(offsets, 9);
    const __m512i control = _mm512_add_epi16(_mm512_add_epi16(_mm512_slli_epi16(first, 8), first),
                                             _mm512_set1_epi16(0x0100));  // byte `first` and the one after it
    const __m512i bytes = _mm512_shuffle_epi8(window, control);
    const __m512i low = _mm512_srai_epi16(_mm512_unpacklo_epi8(bytes, bytes), 8);  // s0, s1 of frames 0–3
    const __m512i high = _mm512_srai_epi16(_mm512_unpackhi_epi8(bytes, bytes), 8);
    const __m512i f = _mm512_and_si512(offsets, _mm512_set1_epi16(0x1FF));
    const __m512i g = _mm512_sub_epi16(_mm512_set1_epi16(512), f);
    const __m512i lows = _mm512_srai_epi32(_mm512_madd_epi16(low, _mm512_unpacklo_epi16(g, f)), 1);
    const __m512i highs = _mm512_srai_epi32(_mm512_madd_epi16(high, _mm512_unpackhi_epi16(g, f)), 1);
    // Walk k's frames 0–3 in lane k of `lows`, 4–7 in lane k of `highs`.
    const __m512i walks01 = _mm512_permutex2var_epi32(
        lows, _mm512_setr_epi32(0, 1, 2, 3, 16, 17, 18, 19, 4, 5, 6, 7, 20, 21, 22, 23), highs);
    const __m512i walks23 = _mm512_permutex2var_epi32(
        lows, _mm512_setr_epi32(8, 9, 10, 11, 24, 25, 26, 27, 12, 13, 14, 15, 28, 29, 30, 31), highs);
    group[0] = _mm512_cvtepi32_pd(_mm512_castsi512_si256(walks01));
    group[1] = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(walks01, 1));
    group[2] = _mm512_cvtepi32_pd(_mm512_castsi512_si256(walks23));
    group[3] = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(walks23, 1));
    // The next groups start at each first lane's new fraction.
    const __m512i next = _mm512_and_si512(_mm512_add_epi16(offsets, advance), _mm512_set1_epi16(0x1FF));
    offsets = _mm512_add_epi16(_mm512_shuffle_epi8(next, _mm512_set1_epi16(0x0100)), steps);
    for (int k = 0; k < 4; ++k) position[k] += advanceBy[k];
  }

  // Walk k where its groups leave it.
  void Leave(int k, Walk8& w) const {
    w.position = position[k];
    w.lanes = w.steps + static_cast<uint16_t>(position[k]);
  }

 private:
  // Each value's low 16 bits in every word of its 128-bit lane.
  __attribute__((target(ZUNDA_GF1_WIDEST))) static __m512i PerLane(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    const __m512i values = _mm512_castsi128_si512(_mm_setr_epi32(int(a), int(b), int(c), int(d)));
    alignas(64) static constexpr uint16_t kWord[32] = {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 2, 2, 2, 2,
                                                       4, 4, 4, 4, 4, 4, 4, 4, 6, 6, 6, 6, 6, 6, 6, 6};
    return _mm512_permutexvar_epi16(_mm512_load_si512(kWord), values);
  }
  __attribute__((target(ZUNDA_GF1_WIDEST))) __m128i Window(int k) const {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(memory + (position[k] >> 9)));
  }
};

// Runs shorter than this go by pairs: setting four walks up costs more.
constexpr int kFourRun = 8 * kWidth;

// Two walks' next two groups each, at once: their sums sixteen frames on.
__attribute__((target(ZUNDA_GF1_WIDEST))) inline int MixPairFoursWidest(Walk8& a, Walk8& b, double* left,
                                                                         double* right, int j, int end, Gains ga,
                                                                         Gains gb) {
  if (end - j < kFourRun) return j;
  Walk8 w[4] = {a, a, b, b};
  w[1].AdvanceClear();
  w[3].AdvanceClear();
  ShuffledFour four(w, 2);
  for (; j + 2 * kWidth <= end; j += 2 * kWidth) {
    __m512d x[4];
    four.Next(x);
    AddPairWidest(left + j, right + j, x[0], x[2], ga, gb);
    AddPairWidest(left + j + kWidth, right + j + kWidth, x[1], x[3], ga, gb);
  }
  four.Leave(0, a);
  four.Leave(2, b);
  return j;
}

// The 256-bit level has no such run.
inline int MixPairFoursWide(Walk8&, Walk8&, double*, double*, int j, int, Gains, Gains) { return j; }
#endif

// The little-endian pair of words at p: a 16-bit sample in the low half,
// its neighbour in the high half.
inline int32_t WordPair(const uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    int32_t pair;
    std::memcpy(&pair, p, 4);
    return pair;
  } else {
    return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
  }
}

// s0 + ((s1 − s0) × f >> 9) for 16-bit pairs (s0 in the low half, s1 in
// the high half of each lane) and fractions f.
inline Ints Interpolate16(Ints pairs, Ints fractions) {
#if defined(__SSE2__)
  // s0 × (512 − f) + s1 × f by the multiply-add of 16-bit pairs, then
  // shifted: the same value, without a 32-bit multiply SSE2 lacks.
  Ints weights = (512 - fractions) | fractions << 16;
  return std::bit_cast<Ints>(_mm_madd_epi16(std::bit_cast<__m128i>(pairs), std::bit_cast<__m128i>(weights))) >> 9;
#else
  Ints s0 = (pairs << 16) >> 16, s1 = pairs >> 16;
  return s0 + (((s1 - s0) * fractions) >> 9);
#endif
}

// A 16-bit voice's walk inside one bank and below its last sample, where
// sample t and its neighbour are the adjacent words at 2t − bank; through
// a forward loop as Walk8's.
struct Walk16 {
  const uint8_t* memory;
  uint32_t bank, position, step;
  uint32_t end = UINT32_MAX, length = 0;
  Ints steps = Ints{0, 1, 2, 3} * static_cast<int32_t>(step);  // four frames' distances from the first

  uint32_t Wrapped(uint32_t p) const { return p >= end ? p - length : p; }
  int32_t PairAt(uint32_t p) const { return WordPair(memory + (2 * (p >> 9) - bank)); }

  [[gnu::always_inline]] Ints Group4(uint32_t p0, uint32_t p1, uint32_t p2, uint32_t p3) const {
    Ints pairs{PairAt(p0), PairAt(p1), PairAt(p2), PairAt(p3)};
    Ints fractions = Ints{int32_t(p0), int32_t(p1), int32_t(p2), int32_t(p3)} & 0x1FF;
    return Interpolate16(pairs, fractions);
  }

  [[gnu::always_inline]] Samples8 Next() {
    uint32_t p[kWidth];
    bool wraps = position + (kWidth - 1) * step >= end;
    for (uint32_t k = 0; k < kWidth; ++k) p[k] = wraps ? Wrapped(position + k * step) : position + k * step;
    position = Wrapped(position + kWidth * step);
    return Samples8{Group4(p[0], p[1], p[2], p[3]), Group4(p[4], p[5], p[6], p[7])};
  }
  [[gnu::always_inline]] Samples8 NextShuffled() { return Next(); }

  uint32_t ClearGroups() const { return ClearGroupsOf(position, step, end); }
  Samples8 NextClear() {
    Samples8 s{Group4(position, position + step, position + 2 * step, position + 3 * step),
               Group4(position + 4 * step, position + 5 * step, position + 6 * step, position + 7 * step)};
    position += kWidth * step;
    return s;
  }
  Samples8 NextClearShuffled() { return NextClear(); }

  // The position for one frame, and the step past it.
  uint32_t Next1() {
    uint32_t p = position;
    position = Wrapped(position + step);
    return p;
  }
  int32_t Sample1(uint32_t p) const {
    int32_t pair = PairAt(p), s0 = static_cast<int16_t>(pair), s1 = pair >> 16;
    return s0 + (((s1 - s0) * int32_t(p & 0x1FF)) >> 9);
  }
};

#if ZUNDA_GF1_SHUFFLE
// A 16-bit walk's next group that meets no loop end, at most two samples a
// frame, by a byte shuffle in 256-bit lanes: frames 0–3 from the 16 bytes
// at the first frame's sample, frames 4–7 from those at the fifth's. Each
// lane's sample lies at most six words into its window, its neighbour
// right after it.
static_assert((511 + 3 * kMaxShuffleStep) >> 9 <= 6, "four frames' pairs stay in a 16-byte window");

// The group's eight samples in one 256-bit vector, frame 0 lowest.
__attribute__((target("avx2"))) inline __m256i NextClearValues(Walk16& w) {
  const uint32_t fifth = w.position + 4 * w.step;
  auto window = [&w](uint32_t p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(w.memory + (2 * (p >> 9) - w.bank)));
  };
  const __m256i windows = _mm256_inserti128_si256(_mm256_castsi128_si256(window(w.position)), window(fifth), 1);
  const __m256i fractions = _mm256_set_m128i(_mm_set1_epi32(static_cast<int32_t>(fifth & 0x1FF)),
                                             _mm_set1_epi32(static_cast<int32_t>(w.position & 0x1FF)));
  const __m256i offsets = _mm256_add_epi32(fractions, _mm256_broadcastsi128_si256(std::bit_cast<__m128i>(w.steps)));
  // Bytes 2o to 2o + 3 for a lane o words into its window: 2o spread over
  // the lane's bytes, plus 0, 1, 2, 3.
  const __m256i doubled = _mm256_slli_epi32(_mm256_srli_epi32(offsets, 9), 1);
  const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12, 0, 0, 0, 0, 4, 4, 4, 4,
                                          8, 8, 8, 8, 12, 12, 12, 12);
  const __m256i control = _mm256_add_epi32(_mm256_shuffle_epi8(doubled, spread), _mm256_set1_epi32(0x03020100));
  const __m256i pairs = _mm256_shuffle_epi8(windows, control);
  // Interpolate16's multiply-add, eight lanes at once.
  const __m256i f = _mm256_and_si256(offsets, _mm256_set1_epi32(0x1FF));
  const __m256i weights = _mm256_or_si256(_mm256_sub_epi32(_mm256_set1_epi32(512), f), _mm256_slli_epi32(f, 16));
  w.position += kWidth * w.step;
  return _mm256_srai_epi32(_mm256_madd_epi16(pairs, weights), 9);
}

__attribute__((target("avx2"))) inline Samples8 NextClearWide(Walk16& w) {
  const __m256i values = NextClearValues(w);
  return Samples8{std::bit_cast<Ints>(_mm256_castsi256_si128(values)),
                  std::bit_cast<Ints>(_mm256_extracti128_si256(values, 1))};
}
#endif

// Sums in output units (multiples of 2^−24) to output samples: floor(sum +
// 1/2) clipped to 16 bits. The sum plus 32768.5 is truncated to an integer
// (the floor where it is not negative, and where it is the clip makes it 0
// all the same), 32768 comes off, and the result is clipped to 16 bits.
// Every step is exact: the values need at most 46 significant bits, and
// their integer parts fit 32 bits.
constexpr int kClipWidth = 4;

// A side's constant plus the 32768.5.
inline Pair Offset(double constant) { return Both(constant + 32768.5); }

inline HalfInts Truncate2(const double* sums, Pair offset) {
  return __builtin_convertvector(LoadPair(sums) + offset, HalfInts);
}

// Four frames of both sides to interleaved 16-bit stereo.
inline void Clip4(const double* left, const double* right, Pair offsetLeft, Pair offsetRight, int16_t* stereo) {
  Ints first = __builtin_shufflevector(Truncate2(left, offsetLeft), Truncate2(right, offsetRight), 0, 2, 1, 3);
  Ints second = __builtin_shufflevector(Truncate2(left + 2, offsetLeft), Truncate2(right + 2, offsetRight), 0, 2, 1, 3);
  first -= 32768;
  second -= 32768;
#if defined(__SSE2__)
  // The saturating pack is the clip.
  __m128i out = _mm_packs_epi32(std::bit_cast<__m128i>(first), std::bit_cast<__m128i>(second));
#else
  first = first < -32768 ? -32768 : first > 32767 ? 32767 : first;
  second = second < -32768 ? -32768 : second > 32767 ? 32767 : second;
  Shorts out = __builtin_shufflevector(std::bit_cast<Shorts>(first), std::bit_cast<Shorts>(second), 0, 2, 4, 6,
                                       8, 10, 12, 14);
#endif
  std::memcpy(stereo, &out, sizeof out);
}

// The clip with AVX (in the mixer) takes eight frames at a time.
constexpr int kWideClipWidth = 8;

// One frame of one side, the same way.
inline int16_t Clip1(double sum, Pair offset) {
  int32_t y = static_cast<int32_t>(sum + offset[0]) - 32768;
  return static_cast<int16_t>(y < -32768 ? -32768 : y > 32767 ? 32767 : y);
}

}  // namespace machine::gf1::lanes
