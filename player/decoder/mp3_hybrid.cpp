// Hybrid filter bank: alias reduction, IMDCT (a DCT-IV of 18 points per long
// sub-band, split into 9-point halves; three of 6 points per short one),
// windowing, overlap-add and the inversion of odd samples in odd sub-bands.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "player/decoder/mp3_backend.h"
#include "player/decoder/mp3_backend_tables.h"
#include "player/decoder/mp3_fixed.h"
#include "player/decoder/mp3_kernels.h"

namespace {

constexpr int32_t kSlots = 18;
constexpr int32_t kSubbands = 32;

// The Q31 windows lie within 0..1, so a windowed Q24 value fits in 32 bits
// even for y = 2^31 (a negated INT32_MIN).
using mp3fixed::windowed;

// a + b held at the 32-bit range.
inline int32_t addHeld(int32_t a, int32_t b) {
  int32_t v;
  if (__builtin_add_overflow(a, b, &v)) [[unlikely]] v = a < 0 ? INT32_MIN : INT32_MAX;
  return v;
}

// Twice the upper word of a butterfly's sum, held at the 32-bit range. With
// Q31 factors whose magnitudes add up to at most sqrt 2 the upper word lies
// within +-1.42 * 2^30, so it is exact in 32 bits, and doubling it there
// with the overflow held gives the 64-bit value held.
inline int32_t twiceUpperHeld(int64_t sum) {
  const int32_t h = static_cast<int32_t>(sum >> 32);
  return addHeld(h, h);
}

void aliasReduce(int32_t* spectrum, int32_t boundaries) {
  for (int32_t sb = 0; sb < boundaries; ++sb) {
    int32_t* lo = spectrum + kSlots * sb + 17;
    int32_t* up = spectrum + kSlots * (sb + 1);
    for (int32_t i = 0; i < 8; ++i) {
      const int64_t l = lo[-i], u = up[i];
      const int64_t cs = aliasCs[i], ca = aliasCa[i];
      lo[-i] = twiceUpperHeld(cs * l - ca * u);
      up[i] = twiceUpperHeld(cs * u + ca * l);
    }
  }
}

// Spectral values beyond 8 times full scale are held there, which keeps
// every sum of the transforms within 64 bits and their outputs within 32:
// no output of the 18-point DCT-IV exceeds 11.76 times the largest input
// (the sum of its cosines' magnitudes), so |y| < 11.76 * 2^29 / 4 < 0.74 *
// 2^31 in Q24, and the windowed values are no larger.
constexpr int32_t kInputLimit = 1 << 29;

inline int32_t held(int32_t x) { return std::clamp(x, -kInputLimit, kInputLimit); }

// DCT-IV of 6 Q26 values with a Q31 kernel, giving Q24 (the standard's
// transform divided by 4, rounded).
void dct4Short(const int32_t* x, int32_t* y) {
  for (int32_t m = 0; m < 6; ++m) {
    int64_t acc = 0;
    for (int32_t k = 0; k < 6; ++k) acc += static_cast<int64_t>(imdctCos6[m][k]) * held(x[k]);
    y[m] = static_cast<int32_t>((acc + (int64_t{1} << 32)) >> 33);
  }
}

// The fast transforms' factors have this many fraction bits.
constexpr int kFactorBits = 28;

// x / 2^kFactorBits, rounded.
inline int64_t dropFactorBits(int64_t x) { return (x + (int64_t{1} << (kFactorBits - 1))) >> kFactorBits; }

// 9-point DCT-III e[n] = sum_m a[m] cos(pi m (2n+1)/18) + bias, n = 0..8,
// with |a[m]| <= 2^31; e carries kFactorBits more fraction bits than a, and
// `bias` (a rounding half step) enters through a[0], which every output
// takes with factor 1. Outputs n and 8 - n lie at angles t and pi - t, where
// cos(m (pi - t)) = (-1)^m cos(m t), so the sums over even and odd m give
// both. At t = 10, 50 and 70 degrees cos 3t is +-cos 30 and cos 6t is 1/2,
// and cos 20 = cos 40 + cos 80, cos 10 = cos 50 + cos 70 leave four
// products for each sum at the three angles together; 30 degrees takes one
// product and 90 none. Every value stays below 9 * 2^59.
inline void dct3of9(const int64_t* a, int64_t* e, int64_t bias) {
  const int64_t c30 = imdctCos9[3], c40 = imdctCos9[4], c50 = imdctCos9[5];
  const int64_t c70 = imdctCos9[7], c80 = imdctCos9[8];
  const int64_t a0 = (a[0] << kFactorBits) + bias;
  const int64_t base = a0 + (a[6] << (kFactorBits - 1));
  const int64_t p = c40 * (a[2] + a[4]) + c80 * (a[2] + a[8]);
  const int64_t q = c80 * (a[2] + a[4]) + c40 * (a[4] - a[8]);
  const int64_t even10 = base + p, even50 = base - q, even70 = base - p + q;
  const int64_t t = c30 * a[3];
  const int64_t u = c50 * (a[1] + a[5]) + c70 * (a[1] + a[7]);
  const int64_t w = c50 * (a[1] + a[7]) - c70 * (a[5] - a[7]);
  const int64_t odd10 = u + t, odd50 = w - t, odd70 = u - w - t;
  const int64_t even30 = a0 - (a[6] << kFactorBits) + ((a[2] - a[4] - a[8]) << (kFactorBits - 1));
  const int64_t odd30 = c30 * (a[1] - a[5] - a[7]);
  e[0] = even10 + odd10;
  e[8] = even10 - odd10;
  e[1] = even30 + odd30;
  e[7] = even30 - odd30;
  e[2] = even50 + odd50;
  e[6] = even50 - odd50;
  e[3] = even70 + odd70;
  e[5] = even70 - odd70;
  e[4] = a0 + ((-a[2] + a[4] - a[6] + a[8]) << kFactorBits);
}

// -v held at the 32-bit range.
inline int32_t negateHeld(int32_t v) { return v == INT32_MIN ? INT32_MAX : -v; }

// Time slot t of a sub-band's output: its first-half value x plus the
// previous granule's second half, inverted for odd t of odd sub-bands.
template <bool Invert>
inline void overlapAdd(int32_t* out, const int32_t* prev, int32_t t, int32_t x) {
  const int32_t v = addHeld(x, prev[t]);
  out[kSubbands * t] = Invert && (t & 1) ? negateHeld(v) : v;
}

// The long transform's factors in 64 bits, and the long windows with the
// signs of the outputs they make folded in (w * -y = -w * y exactly): made
// at compile time, so that the products of an unrolled transform with one
// window take them as immediate operands.
struct LongFactors {
  int64_t post9[9], post18[18], window[4][36];
  constexpr LongFactors() : post9{}, post18{}, window{} {
    for (int32_t n = 0; n < 9; ++n) post9[n] = imdctPost9[n];
    for (int32_t n = 0; n < 18; ++n) post18[n] = imdctPost18[n];
    for (int32_t b = 0; b < 4; ++b)
      for (int32_t i = 0; i < 36; ++i) window[b][i] = i < 9 ? imdctWindow[b][i] : -int64_t{imdctWindow[b][i]};
  }
};
constexpr LongFactors kLongFactors;

// Every line within -2^29..2^29 - 1, below the hold: bits 29, 30 and 31 of
// each line alike, so that bits 30 and 31 of x ^ 2x are clear. Two lines
// at a time in 64 bits: the carry of the lower line's bit 31 into the
// upper one's bit 0 touches no bit looked at.
inline bool belowHold(const int32_t* X) {
  uint64_t spread = 0;
  for (int32_t k = 0; k < 18; k += 2) {
    uint64_t pair;
    std::memcpy(&pair, X + k, sizeof pair);
    spread |= pair ^ (pair << 1);
  }
  return (spread & 0xC0000000C0000000u) == 0;
}

// A long sub-band of block type `BlockType` (0, 1 or 3) from its 18 lines
// to its output column `out` (32 apart) and its overlap `prev`.
//
// 18-point DCT-IV y[n] = sum_k X[k] cos(pi/72 (2n+1)(2k+1)), Q26 in, Q24
// out: with v[k] = X[k] + X[k-1], y[n] = DCT-III(v)[n] / (2 cos((2n+1) pi/72)),
// and the DCT-III's halves over the even and the odd v give outputs n and
// 17 - n together. The odd half is a 9-point DCT-IV, which the same
// neighbour sums turn into a DCT-III with post-factors 1/(2 cos((2n+1) pi/36)).
// The 36 windowed IMDCT outputs are x[i] = w[i] y[i + 9] (i < 9),
// -w[i] y[26 - i] (9 <= i < 27) and -w[i] y[i - 27]: y[n] and y[17 - n]
// give x at 8 - n and 9 + n in the first half and at 26 - n and 27 + n in
// the second, which go out as soon as they are made.
template <int32_t BlockType, bool Invert>
void longSubband(const int32_t* lines, int32_t* out, int32_t* prev) {
  constexpr const int64_t* window = kLongFactors.window[BlockType];
  // Held lines lie within +-2^29, their neighbour sums within +-2^30 and
  // c's sums of four within 2^31. Lines already below the hold need no copy.
  int32_t heldLines[18];
  const int32_t* X = lines;
  if (!belowHold(lines)) [[unlikely]] {
    for (int32_t k = 0; k < 18; ++k) heldLines[k] = held(lines[k]);
    X = heldLines;
  }
  int64_t v[18];
  v[0] = X[0];
  for (int32_t k = 1; k < 18; ++k) v[k] = int64_t{X[k]} + X[k - 1];
  int64_t a[9], c[9], even[9], odd[9];
  for (int32_t m = 0; m < 9; ++m) {
    a[m] = v[2 * m];
    c[m] = v[2 * m + 1] + (m > 0 ? v[2 * m - 1] : 0);
  }
  // Both halves leave the DCT with dropFactorBits' half step added.
  constexpr int64_t kHalf = int64_t{1} << (kFactorBits - 1);
  dct3of9(a, even, kHalf);
  dct3of9(c, odd, kHalf);
#pragma GCC unroll 9
  for (int32_t n = 0; n < 9; ++n) {
    const int64_t e = even[n] >> kFactorBits;
    const int64_t o = dropFactorBits((odd[n] >> kFactorBits) * kLongFactors.post9[n]);
    const int64_t low = ((e + o) * kLongFactors.post18[n] + (1 << 26)) >> 27;         // y[n]
    const int64_t high = ((e - o) * kLongFactors.post18[17 - n] + (1 << 26)) >> 27;  // y[17 - n]
    overlapAdd<Invert>(out, prev, 8 - n, static_cast<int32_t>((window[8 - n] * high) >> 31));
    overlapAdd<Invert>(out, prev, 9 + n, static_cast<int32_t>((window[9 + n] * high) >> 31));
    prev[8 - n] = static_cast<int32_t>((window[26 - n] * low) >> 31);
    prev[9 + n] = static_cast<int32_t>((window[27 + n] * low) >> 31);
  }
}

// Three short transforms of a sub-band, overlapped into 36 outputs.
void shortTransform(const int32_t* X, int32_t* x) {
  const int32_t* window = imdctWindow[2];
  std::fill(x, x + 36, 0);
  for (int32_t w = 0; w < 3; ++w) {
    int32_t y[6];
    dct4Short(X + 6 * w, y);
    int32_t* at = x + 6 + 6 * w;
    for (int32_t i = 0; i < 3; ++i) at[i] += windowed(window[i], y[i + 3]);
    for (int32_t i = 3; i < 9; ++i) at[i] += windowed(window[i], -int64_t{y[8 - i]});
    for (int32_t i = 9; i < 12; ++i) at[i] += windowed(window[i], -int64_t{y[i - 9]});
  }
}

// Long sub-bands first..end - 1 of one block type.
template <int32_t BlockType>
void longSubbandsOf(const int32_t* spectrum, int32_t* subbandSamples, int32_t* overlap, int32_t first,
                    int32_t end) {
  // Odd samples of odd sub-bands are inverted.
  const auto one = [&](int32_t sb, auto invert) {
    longSubband<BlockType, decltype(invert)::value>(spectrum + kSlots * sb, subbandSamples + sb, overlap + kSlots * sb);
  };
  int32_t sb = first;
  if (sb < end && (sb & 1)) one(sb++, std::true_type{});
  for (; sb + 2 <= end; sb += 2) {
    one(sb, std::false_type{});
    one(sb + 1, std::true_type{});
  }
  if (sb < end) one(sb, std::false_type{});
}

// The long windows are 0, 1 and 3; a mixed block's long sub-bands take 0.
void longSubbands(const int32_t* spectrum, int32_t* subbandSamples, int32_t* overlap, int32_t first, int32_t end,
                  int32_t blockType) {
  switch (blockType) {
    case 1: return longSubbandsOf<1>(spectrum, subbandSamples, overlap, first, end);
    case 3: return longSubbandsOf<3>(spectrum, subbandSamples, overlap, first, end);
    default: return longSubbandsOf<0>(spectrum, subbandSamples, overlap, first, end);
  }
}

// A short or silent sub-band: its 36 outputs `x` (zero when silent)
// overlapped with `prev`, whose new values are the second half.
template <bool Invert>
void shortOrSilentSubband(const int32_t* x, int32_t* out, int32_t* prev) {
  for (int32_t t = 0; t < kSlots; ++t) overlapAdd<Invert>(out, prev, t, x[t]);
  std::copy(x + kSlots, x + 2 * kSlots, prev);
}

// Sub-band sb of a short block (sb < n) or a silent one.
void shortOrSilentSubband(const int32_t* spectrum, int32_t* subbandSamples, int32_t* overlap, int32_t sb,
                          int32_t n) {
  int32_t* prev = overlap + kSlots * sb;
  int32_t* out = subbandSamples + sb;
  int32_t x[36];
  if (sb >= n)
    std::fill(x, x + 36, 0);
  else
    shortTransform(spectrum + kSlots * sb, x);
  return sb & 1 ? shortOrSilentSubband<true>(x, out, prev) : shortOrSilentSubband<false>(x, out, prev);
}

#ifdef TARVO_HAVE_AVX2_KERNELS
// Four neighbouring long sub-bands at once, one per 64-bit lane, each lane
// computing exactly what longSubband computes for its sub-band. The
// multiplication reads the low 32 bits of each lane as signed
// values and gives the full 64-bit product.

using avx2::lanes;
using avx2::narrow;
using avx2::shiftDown;
using avx2::times;
using avx2::Lanes4;

TARVO_AVX2 inline __m256i saturate4(__m256i x) {
  const __m256i hi = lanes(INT32_MAX), lo = lanes(INT32_MIN);
  x = _mm256_blendv_epi8(x, hi, _mm256_cmpgt_epi64(x, hi));
  return _mm256_blendv_epi8(x, lo, _mm256_cmpgt_epi64(lo, x));
}

// The 18 values of each of four sub-bands from `p` (18 apart) as 18
// vectors of four, lane j holding sub-band j, and back: 4 x 4 transpositions
// and a 4 x 2 one for the last two values.
TARVO_AVX2 inline void transpose4(const __m128i r[4], __m128i* c) {
  const __m128i t0 = _mm_unpacklo_epi32(r[0], r[1]), t1 = _mm_unpackhi_epi32(r[0], r[1]);
  const __m128i t2 = _mm_unpacklo_epi32(r[2], r[3]), t3 = _mm_unpackhi_epi32(r[2], r[3]);
  c[0] = _mm_unpacklo_epi64(t0, t2);
  c[1] = _mm_unpackhi_epi64(t0, t2);
  c[2] = _mm_unpacklo_epi64(t1, t3);
  c[3] = _mm_unpackhi_epi64(t1, t3);
}

TARVO_AVX2 void loadSlots(const int32_t* p, __m128i* c) {
  for (int32_t k = 0; k < 16; k += 4) {
    __m128i r[4];
    for (int32_t j = 0; j < 4; ++j)
      r[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + kSlots * j + k));
    transpose4(r, c + k);
  }
  __m128i r[4];
  for (int32_t j = 0; j < 4; ++j) r[j] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + kSlots * j + 16));
  const __m128i t0 = _mm_unpacklo_epi32(r[0], r[1]), t2 = _mm_unpacklo_epi32(r[2], r[3]);
  c[16] = _mm_unpacklo_epi64(t0, t2);
  c[17] = _mm_unpackhi_epi64(t0, t2);
}

TARVO_AVX2 void storeSlots(const __m128i* c, int32_t* p) {
  for (int32_t k = 0; k < 16; k += 4) {
    __m128i r[4];
    transpose4(c + k, r);
    for (int32_t j = 0; j < 4; ++j) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + kSlots * j + k), r[j]);
  }
  const __m128i low = _mm_unpacklo_epi32(c[16], c[17]), high = _mm_unpackhi_epi32(c[16], c[17]);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), low);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p + kSlots + 16), _mm_unpackhi_epi64(low, low));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 2 * kSlots + 16), high);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 3 * kSlots + 16), _mm_unpackhi_epi64(high, high));
}

// The long transform's factors and windows, one per lane.
struct LongLanes {
  Lanes4 cos9[9], post9[9], post18[18], window[4][36];
  LongLanes() {
    for (int32_t n = 0; n < 9; ++n) {
      cos9[n].set(imdctCos9[n]);
      post9[n].set(imdctPost9[n]);
    }
    for (int32_t n = 0; n < 18; ++n) post18[n].set(imdctPost18[n]);
    for (int32_t b = 0; b < 4; ++b)
      for (int32_t i = 0; i < 36; ++i) window[b][i].set(imdctWindow[b][i]);
  }
};
const LongLanes kLong;

// w * y >> 31 (negated product when `negate`), for a window within 0..1.
TARVO_AVX2 inline __m128i windowed4(const Lanes4& w, __m256i y, bool negate) {
  __m256i p = _mm256_mul_epi32(y, avx2::load(w));
  if (negate) p = _mm256_sub_epi64(_mm256_setzero_si256(), p);
  return narrow(_mm256_srli_epi64(p, 31));
}

// Twice the upper halves of eight 64-bit values, limited to 32 bits: the
// products of the even positions are in `even` and those of the odd ones in
// `odd` (the upper halves as 32-bit lanes 1, 3, 5, 7 of each).
TARVO_AVX2 inline __m256i twiceHigh(__m256i even, __m256i odd) {
  const __m256i h = _mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xAA);
  __m256i r = _mm256_slli_epi32(h, 1);
  r = _mm256_blendv_epi8(r, _mm256_set1_epi32(INT32_MAX),
                         _mm256_cmpgt_epi32(h, _mm256_set1_epi32((1 << 30) - 1)));
  return _mm256_blendv_epi8(r, _mm256_set1_epi32(INT32_MIN),
                            _mm256_cmpgt_epi32(_mm256_set1_epi32(-(1 << 30)), h));
}

// aliasReduce, the eight butterflies of a boundary at once: the lower
// sub-band's last eight values (reversed) against the upper one's first.
TARVO_AVX2 void aliasReduceAvx2(int32_t* spectrum, int32_t boundaries) {
  const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  const __m256i csEven = _mm256_setr_epi64x(aliasCs[0], aliasCs[2], aliasCs[4], aliasCs[6]);
  const __m256i csOdd = _mm256_setr_epi64x(aliasCs[1], aliasCs[3], aliasCs[5], aliasCs[7]);
  const __m256i caEven = _mm256_setr_epi64x(aliasCa[0], aliasCa[2], aliasCa[4], aliasCa[6]);
  const __m256i caOdd = _mm256_setr_epi64x(aliasCa[1], aliasCa[3], aliasCa[5], aliasCa[7]);
  for (int32_t sb = 0; sb < boundaries; ++sb) {
    __m256i* lo = reinterpret_cast<__m256i*>(spectrum + kSlots * sb + 10);
    __m256i* up = reinterpret_cast<__m256i*>(spectrum + kSlots * (sb + 1));
    const __m256i l = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(lo), reverse);
    const __m256i u = _mm256_loadu_si256(up);
    const __m256i lOdd = _mm256_srli_epi64(l, 32), uOdd = _mm256_srli_epi64(u, 32);
    const __m256i newLo = twiceHigh(
        _mm256_sub_epi64(_mm256_mul_epi32(l, csEven), _mm256_mul_epi32(u, caEven)),
        _mm256_sub_epi64(_mm256_mul_epi32(lOdd, csOdd), _mm256_mul_epi32(uOdd, caOdd)));
    const __m256i newUp = twiceHigh(
        _mm256_add_epi64(_mm256_mul_epi32(u, csEven), _mm256_mul_epi32(l, caEven)),
        _mm256_add_epi64(_mm256_mul_epi32(uOdd, csOdd), _mm256_mul_epi32(lOdd, caOdd)));
    _mm256_storeu_si256(lo, _mm256_permutevar8x32_epi32(newLo, reverse));
    _mm256_storeu_si256(up, newUp);
  }
}

// A group whose lines all lie within +-2^26 (full scale) is `Plain`: every
// value the long transform multiplies then fits in 32 bits (the largest is
// below 23 times the largest line), so each product takes one
// multiplication, and values that only go on into products need only
// their low 32 bits, which the logical shift gives.
template <bool Plain>
TARVO_AVX2 inline __m256i dropFactorBits4(__m256i x) {
  const __m256i rounded = _mm256_add_epi64(x, lanes(int64_t{1} << (kFactorBits - 1)));
  return Plain ? _mm256_srli_epi64(rounded, kFactorBits) : shiftDown(rounded, kFactorBits);
}

// x times a factor of at most 31 bits.
template <bool Plain>
TARVO_AVX2 inline __m256i product(__m256i x, const Lanes4& factor) {
  return Plain ? _mm256_mul_epi32(x, avx2::load(factor)) : times(x, avx2::load(factor));
}

TARVO_AVX2 inline __m256i add(__m256i x, __m256i y) { return _mm256_add_epi64(x, y); }
TARVO_AVX2 inline __m256i sub(__m256i x, __m256i y) { return _mm256_sub_epi64(x, y); }
// x cos(k pi/18), with the factor's fraction bits.
template <bool Plain>
TARVO_AVX2 inline __m256i mul(int32_t k, __m256i x) { return product<Plain>(x, kLong.cos9[k]); }

// dct3of9 on four lanes, step for step.
template <bool Plain>
TARVO_AVX2 inline void dct3of9Avx2(const __m256i* a, __m256i* e) {
  const __m256i base = add(_mm256_slli_epi64(a[0], kFactorBits), _mm256_slli_epi64(a[6], kFactorBits - 1));
  const __m256i p = add(mul<Plain>(4, add(a[2], a[4])), mul<Plain>(8, add(a[2], a[8])));
  const __m256i q = add(mul<Plain>(8, add(a[2], a[4])), mul<Plain>(4, sub(a[4], a[8])));
  const __m256i even10 = add(base, p), even50 = sub(base, q), even70 = add(sub(base, p), q);
  const __m256i t = mul<Plain>(3, a[3]);
  const __m256i u = add(mul<Plain>(5, add(a[1], a[5])), mul<Plain>(7, add(a[1], a[7])));
  const __m256i w = sub(mul<Plain>(5, add(a[1], a[7])), mul<Plain>(7, sub(a[5], a[7])));
  const __m256i odd10 = add(u, t), odd50 = sub(w, t), odd70 = sub(sub(u, w), t);
  const __m256i even30 = add(_mm256_slli_epi64(sub(a[0], a[6]), kFactorBits),
                             _mm256_slli_epi64(sub(sub(a[2], a[4]), a[8]), kFactorBits - 1));
  const __m256i odd30 = mul<Plain>(3, sub(sub(a[1], a[5]), a[7]));
  e[0] = add(even10, odd10);
  e[8] = sub(even10, odd10);
  e[1] = add(even30, odd30);
  e[7] = sub(even30, odd30);
  e[2] = add(even50, odd50);
  e[6] = sub(even50, odd50);
  e[3] = add(even70, odd70);
  e[5] = sub(even70, odd70);
  e[4] = _mm256_slli_epi64(add(sub(add(sub(a[0], a[2]), a[4]), a[6]), a[8]), kFactorBits);
}

template <bool Plain>
TARVO_AVX2 void longRowsAvx2(const __m128i* lines, const Lanes4* window, int32_t* subbandSamples,
                             int32_t* overlap) {
  __m256i v[18];
  __m128i prev = _mm_setzero_si128();
  for (int32_t k = 0; k < 18; ++k) {
    const __m128i cur = Plain ? lines[k]
                              : _mm_max_epi32(_mm_min_epi32(lines[k], _mm_set1_epi32(kInputLimit)),
                                              _mm_set1_epi32(-kInputLimit));
    v[k] = _mm256_cvtepi32_epi64(_mm_add_epi32(cur, prev));
    prev = cur;
  }
  __m256i a[9], c[9], even[9], odd[9];
  for (int32_t m = 0; m < 9; ++m) {
    a[m] = v[2 * m];
    c[m] = m > 0 ? _mm256_add_epi64(v[2 * m + 1], v[2 * m - 1]) : v[1];
  }
  dct3of9Avx2<Plain>(a, even);
  dct3of9Avx2<Plain>(c, odd);
  // y is read only by the window's multiplication, which takes the low 32
  // bits of each lane: as y fits in them, the logical shift gives them.
  __m256i y[18];
  for (int32_t n = 0; n < 9; ++n) {
    const __m256i e = dropFactorBits4<Plain>(even[n]);
    const __m256i o = dropFactorBits4<Plain>(product<Plain>(dropFactorBits4<Plain>(odd[n]), kLong.post9[n]));
    y[n] = _mm256_srli_epi64(
        _mm256_add_epi64(product<Plain>(_mm256_add_epi64(e, o), kLong.post18[n]), lanes(1 << 26)), 27);
    y[17 - n] = _mm256_srli_epi64(
        _mm256_add_epi64(product<Plain>(_mm256_sub_epi64(e, o), kLong.post18[17 - n]), lanes(1 << 26)), 27);
  }
  // Odd time slots of the odd sub-bands (lanes 1 and 3) are inverted.
  const __m128i invert = _mm_setr_epi32(0, -1, 0, -1);
  __m128i previous[18], next[18];
  loadSlots(overlap, previous);
  for (int32_t t = 0; t < kSlots; ++t) {
    // First half: x[t]; second half, kept for the next granule: x[18 + t].
    const __m128i first = t < 9 ? windowed4(window[t], y[t + 9], false)
                                : windowed4(window[t], y[26 - t], true);
    const int32_t u = kSlots + t;
    next[t] = u < 27 ? windowed4(window[u], y[26 - u], true) : windowed4(window[u], y[u - 27], true);
    const __m256i sum = _mm256_add_epi64(_mm256_cvtepi32_epi64(first),
                                         _mm256_cvtepi32_epi64(previous[t]));
    __m128i r = narrow(saturate4(sum));
    if (t & 1) {
      // -r, with INT32_MIN going to INT32_MAX.
      const __m128i negated = _mm_xor_si128(_mm_sub_epi32(_mm_setzero_si128(), r),
                                            _mm_cmpeq_epi32(r, _mm_set1_epi32(INT32_MIN)));
      r = _mm_blendv_epi8(r, negated, invert);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(subbandSamples + kSubbands * t), r);
  }
  storeSlots(next, overlap);
}

TARVO_AVX2 void longGroupAvx2(const int32_t* X, const Lanes4* window, int32_t* subbandSamples,
                              int32_t* overlap) {
  __m128i lines[18];
  loadSlots(X, lines);
  // Every line is within -2^26..2^26 - 1 when bits 27 and up of every
  // x + 2^26 are clear.
  const __m128i offset = _mm_set1_epi32(1 << 26);
  __m128i spread = _mm_setzero_si128();
  for (int32_t k = 0; k < 18; ++k) spread = _mm_or_si128(spread, _mm_add_epi32(lines[k], offset));
  if (_mm_testz_si128(spread, _mm_set1_epi32(-(1 << 27))))
    longRowsAvx2<true>(lines, window, subbandSamples, overlap);
  else
    longRowsAvx2<false>(lines, window, subbandSamples, overlap);
}
#endif

#ifdef TARVO_HAVE_SSE2_KERNELS
// Two neighbouring long sub-bands at once, an even one and the odd one
// after it, one per 64-bit lane, each lane computing exactly what
// longSubband computes for its sub-band, when all their lines lie within
// full scale: every value the transform multiplies then fits in 32 bits
// (the largest is below 23 times the largest line) and is kept in the low
// half of its lane; the logical shift gives those bits. SSE2 multiplies
// unsigned 32-bit values only: a multiplicand m is offset by 2^31 (its sign
// bit flipped), so that its product with a factor f >= 0 is m f + 2^31 f,
// and 2^31 - 1 - m (its other bits flipped) gives -m f + (2^31 - 1) f.
// Every sum of such products is the true sum plus a constant of the
// factors, which comes off with the rounding before the next shift.
namespace sse2 {

// A constant in both 64-bit lanes.
struct Pair {
  alignas(16) int64_t v[2];
  constexpr void set(int64_t c) { v[0] = v[1] = c; }
};

inline __m128i load(const Pair& c) { return _mm_load_si128(reinterpret_cast<const __m128i*>(c.v)); }

// m + 2^31 and 2^31 - 1 - m, for 32-bit m in the low halves.
inline __m128i offset(__m128i m) { return _mm_xor_si128(m, _mm_set1_epi32(INT32_MIN)); }
inline __m128i offsetNegated(__m128i m) { return _mm_xor_si128(m, _mm_set1_epi32(INT32_MAX)); }

inline __m128i times(__m128i offsetValue, const Pair& factor) { return _mm_mul_epu32(offsetValue, load(factor)); }
inline __m128i add(__m128i x, __m128i y) { return _mm_add_epi64(x, y); }
inline __m128i sub(__m128i x, __m128i y) { return _mm_sub_epi64(x, y); }
inline __m128i add32(__m128i x, __m128i y) { return _mm_add_epi32(x, y); }
inline __m128i sub32(__m128i x, __m128i y) { return _mm_sub_epi32(x, y); }

// The factors, and the roundings less the offsets' products: 2^31 times
// the factor (2^31 - 1 times it for the windows of negated outputs).
struct PairFactors {
  Pair cos9[9], post9[9], post9Bias[9], post18[18], post18Bias[18];
  Pair shift27, shift28;
  Pair window[4][36], windowBias[4][36];
  constexpr PairFactors() : cos9{}, post9{}, post9Bias{}, post18{}, post18Bias{}, shift27{}, shift28{}, window{}, windowBias{} {
    for (int32_t n = 0; n < 9; ++n) {
      cos9[n].set(imdctCos9[n]);
      post9[n].set(imdctPost9[n]);
      post9Bias[n].set((int64_t{1} << (kFactorBits - 1)) - (int64_t{imdctPost9[n]} << 31));
    }
    for (int32_t n = 0; n < 18; ++n) {
      post18[n].set(imdctPost18[n]);
      post18Bias[n].set((int64_t{1} << 26) - (int64_t{imdctPost18[n]} << 31));
    }
    shift27.set(int64_t{1} << (kFactorBits - 1));
    shift28.set(int64_t{1} << kFactorBits);
    for (int32_t b = 0; b < 4; ++b)
      for (int32_t i = 0; i < 36; ++i) {
        const int64_t w = imdctWindow[b][i];
        window[b][i].set(w);
        windowBias[b][i].set(i < 9 ? -(w << 31) : -(w * INT32_MAX));
      }
  }
};
constexpr PairFactors kPair;

// dct3of9 on two lanes (without its bias), step for step, each output plus
// the constant of its offsets, which is its value for inputs all 0. The
// shifted terms are products with 2^27 and 2^28 of their 32-bit sums.
inline void dct3of9Pair(const __m128i* a, __m128i* e) {
  const auto& f = kPair;
  const __m128i s24 = offset(add32(a[2], a[4])), s28 = offset(add32(a[2], a[8]));
  const __m128i d48 = offset(sub32(a[4], a[8]));
  const __m128i base = times(offset(add32(add32(a[0], a[0]), a[6])), f.shift27);
  const __m128i p = add(times(s24, f.cos9[4]), times(s28, f.cos9[8]));
  const __m128i q = add(times(s24, f.cos9[8]), times(d48, f.cos9[4]));
  const __m128i even10 = add(base, p), even50 = sub(base, q), even70 = add(sub(base, p), q);
  const __m128i t = times(offset(a[3]), f.cos9[3]);
  const __m128i s15 = offset(add32(a[1], a[5])), s17 = offset(add32(a[1], a[7]));
  const __m128i d57 = offset(sub32(a[5], a[7]));
  const __m128i u = add(times(s15, f.cos9[5]), times(s17, f.cos9[7]));
  const __m128i w = sub(times(s17, f.cos9[5]), times(d57, f.cos9[7]));
  const __m128i odd10 = add(u, t), odd50 = sub(w, t), odd70 = sub(sub(u, w), t);
  const __m128i d06 = sub32(a[0], a[6]);
  const __m128i even30 = times(offset(sub32(sub32(add32(add32(d06, d06), a[2]), a[4]), a[8])), f.shift27);
  const __m128i odd30 = times(offset(sub32(sub32(a[1], a[5]), a[7])), f.cos9[3]);
  e[0] = add(even10, odd10);
  e[8] = sub(even10, odd10);
  e[1] = add(even30, odd30);
  e[7] = sub(even30, odd30);
  e[2] = add(even50, odd50);
  e[6] = sub(even50, odd50);
  e[3] = add(even70, odd70);
  e[5] = sub(even70, odd70);
  e[4] = times(offset(add32(sub32(add32(sub32(a[0], a[2]), a[4]), a[6]), a[8])), f.shift28);
}

// The rounding half step of dropFactorBits less each output's constant.
struct DctBias {
  Pair v[9];
  DctBias() {
    __m128i zero[9], e[9];
    for (__m128i& z : zero) z = _mm_setzero_si128();
    dct3of9Pair(zero, e);
    for (int32_t n = 0; n < 9; ++n)
      v[n].set((int64_t{1} << (kFactorBits - 1)) - _mm_cvtsi128_si64(e[n]));
  }
};
const DctBias kDctBias;

// The values at 32-bit positions 0 and 2 of `a`, then those of `b`.
inline __m128i interleave(__m128i a, __m128i b) {
  return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
}

// (x + bias) >> s, of which only the low 32 bits are read.
inline __m128i roundDown(__m128i x, const Pair& bias, int s) { return _mm_srli_epi64(add(x, load(bias)), s); }

// The 36 lines of sub-bands `X` and `X` + 18 within -2^26..2^26 - 1: bits
// 27 and up of every x + 2^26 clear.
inline bool withinFullScale(const int32_t* X) {
  const __m128i offsetLines = _mm_set1_epi32(1 << 26);
  __m128i spread = _mm_setzero_si128();
  for (int32_t k = 0; k < 36; k += 4)
    spread = _mm_or_si128(spread, _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(X + k)), offsetLines));
  const __m128i outside = _mm_and_si128(spread, _mm_set1_epi32(-(1 << 27)));
  return _mm_movemask_epi8(_mm_cmpeq_epi32(outside, _mm_setzero_si128())) == 0xFFFF;
}

// Sub-bands `X` (even) and `X` + 18 of block type `blockType` to their
// output columns from `out` and their overlaps from `prev` (18 apart);
// false, doing nothing, when a line lies beyond full scale.
bool longPair(const int32_t* X, int32_t blockType, int32_t* out, int32_t* prev) {
  if (!withinFullScale(X)) return false;
  // Line k of both sub-bands at 32-bit positions 0 and 2.
  __m128i lines[18];
  for (int32_t k = 0; k < 16; k += 4) {
    const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(X + k));
    const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(X + kSlots + k));
    lines[k] = _mm_unpacklo_epi64(r0, r1);
    lines[k + 1] = _mm_srli_epi64(lines[k], 32);
    lines[k + 2] = _mm_unpackhi_epi64(r0, r1);
    lines[k + 3] = _mm_srli_epi64(lines[k + 2], 32);
  }
  lines[16] = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(X + 16)),
                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(X + kSlots + 16)));
  lines[17] = _mm_srli_epi64(lines[16], 32);
  __m128i v[18];
  v[0] = lines[0];
  for (int32_t k = 1; k < 18; ++k) v[k] = add32(lines[k], lines[k - 1]);
  __m128i a[9], c[9], even[9], odd[9];
  for (int32_t m = 0; m < 9; ++m) {
    a[m] = v[2 * m];
    c[m] = m > 0 ? add32(v[2 * m + 1], v[2 * m - 1]) : v[1];
  }
  dct3of9Pair(a, even);
  dct3of9Pair(c, odd);
  const Pair* window = kPair.window[blockType];
  const Pair* windowBias = kPair.windowBias[blockType];
  // The first half of the windowed outputs, and the second half (the next
  // granule's overlap), the two sub-bands' values at 32-bit positions 0 and 2.
  __m128i first[18], second[18];
  const auto windowed = [&](__m128i offsetY, int32_t i) {
    return _mm_srli_epi64(add(times(offsetY, window[i]), load(windowBias[i])), 31);
  };
  for (int32_t n = 0; n < 9; ++n) {
    const __m128i e = roundDown(even[n], kDctBias.v[n], kFactorBits);
    const __m128i o = roundDown(times(offset(roundDown(odd[n], kDctBias.v[n], kFactorBits)), kPair.post9[n]),
                                kPair.post9Bias[n], kFactorBits);
    const __m128i low = roundDown(times(offset(add32(e, o)), kPair.post18[n]), kPair.post18Bias[n], 27);
    const __m128i high =
        roundDown(times(offset(sub32(e, o)), kPair.post18[17 - n]), kPair.post18Bias[17 - n], 27);
    const __m128i negatedLow = offsetNegated(low);
    first[8 - n] = windowed(offset(high), 8 - n);
    first[9 + n] = windowed(offsetNegated(high), 9 + n);
    second[8 - n] = windowed(negatedLow, 26 - n);
    second[9 + n] = windowed(negatedLow, 27 + n);
  }
  // Slots t and t + 1 at once, as [even t, odd t, even t + 1, odd t + 1]:
  // the sum with the overlap held at 32 bits (an overflow shows in the
  // signs), the odd sub-band's odd slot inverted (INT32_MIN going to
  // INT32_MAX).
  const int32_t* prevOdd = prev + kSlots;
  const __m128i zero = _mm_setzero_si128(), oddOfOdd = _mm_setr_epi32(0, 0, 0, -1);
  const __m128i top = _mm_set1_epi32(INT32_MAX), bottom = _mm_set1_epi32(INT32_MIN);
  for (int32_t t = 0; t < kSlots; t += 2) {
    const __m128i x = interleave(first[t], first[t + 1]);
    const __m128i p = _mm_unpacklo_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(prev + t)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(prevOdd + t)));
    const __m128i sum = _mm_add_epi32(x, p);
    const __m128i overflow = _mm_srai_epi32(_mm_and_si128(_mm_xor_si128(x, sum), _mm_xor_si128(p, sum)), 31);
    const __m128i limit = _mm_xor_si128(_mm_srai_epi32(p, 31), top);
    __m128i r = _mm_xor_si128(sum, _mm_and_si128(_mm_xor_si128(sum, limit), overflow));
    const __m128i negated = _mm_xor_si128(_mm_sub_epi32(zero, r), _mm_cmpeq_epi32(r, bottom));
    r = _mm_xor_si128(r, _mm_and_si128(_mm_xor_si128(r, negated), oddOfOdd));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + kSubbands * t), r);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + kSubbands * (t + 1)), _mm_unpackhi_epi64(r, r));
  }
  // The second halves back in the sub-bands' rows.
  for (int32_t t = 0; t < 16; t += 4) {
    const __m128 low = _mm_castsi128_ps(interleave(second[t], second[t + 1]));
    const __m128 high = _mm_castsi128_ps(interleave(second[t + 2], second[t + 3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(prev + t),
                     _mm_castps_si128(_mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(prev + kSlots + t),
                     _mm_castps_si128(_mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1))));
  }
  const __m128i last = interleave(second[16], second[17]);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(prev + 16), _mm_shuffle_epi32(last, _MM_SHUFFLE(3, 1, 2, 0)));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(prev + kSlots + 16), _mm_shuffle_epi32(last, _MM_SHUFFLE(2, 0, 3, 1)));
  return true;
}

// aliasReduce, the eight butterflies of a boundary four at a time, each
// lane's signed products from the unsigned ones of its values offset as
// above (the factors cs are positive, the ca negative), the offsets'
// products taken off with constants; the upper words doubled with the
// overflow held.
struct AliasFactors {
  // Butterflies 0 and 2, 1 and 3, 4 and 6, 5 and 7.
  Pair cs[4], ca[4], lowBias[4], highBias[4];
  constexpr AliasFactors() : cs{}, ca{}, lowBias{}, highBias{} {
    for (int32_t g = 0; g < 4; ++g)
      for (int32_t lane = 0; lane < 2; ++lane) {
        const int32_t i = 4 * (g / 2) + g % 2 + 2 * lane;
        const int64_t c = aliasCs[i], a = -int64_t{aliasCa[i]};
        cs[g].v[lane] = c;
        ca[g].v[lane] = a;
        lowBias[g].v[lane] = -((c + a) << 31);
        highBias[g].v[lane] = -(c << 31) - a * INT32_MAX;
      }
  }
};
constexpr AliasFactors kAlias;

// The upper halves of the 64-bit sums `even` (butterflies 0 and 2 of four)
// and `odd` (1 and 3), in the order `order` gives them from 0, 2, 1, 3,
// doubled with the overflow held at the 32-bit range.
template <int Order>
inline __m128i twiceUpperHeld(__m128i even, __m128i odd) {
  const __m128 both = _mm_shuffle_ps(_mm_castsi128_ps(even), _mm_castsi128_ps(odd), _MM_SHUFFLE(3, 1, 3, 1));
  const __m128i h = _mm_shuffle_epi32(_mm_castps_si128(both), Order);
  const __m128i d = _mm_add_epi32(h, h);
  const __m128i overflow = _mm_srai_epi32(_mm_xor_si128(h, d), 31);
  const __m128i limit = _mm_xor_si128(_mm_srai_epi32(h, 31), _mm_set1_epi32(INT32_MAX));
  return _mm_xor_si128(d, _mm_and_si128(_mm_xor_si128(d, limit), overflow));
}

void aliasReduce(int32_t* spectrum, int32_t boundaries) {
  for (int32_t sb = 0; sb < boundaries; ++sb) {
    int32_t* lo = spectrum + kSlots * sb + 17;
    int32_t* up = spectrum + kSlots * (sb + 1);
    for (int32_t half = 0; half < 2; ++half) {
      // Butterflies 4 half .. 4 half + 3: the lower values reversed.
      __m128i* loAt = reinterpret_cast<__m128i*>(lo - 4 * half - 3);
      __m128i* upAt = reinterpret_cast<__m128i*>(up + 4 * half);
      const __m128i l = offset(_mm_shuffle_epi32(_mm_loadu_si128(loAt), _MM_SHUFFLE(0, 1, 2, 3)));
      const __m128i u = offset(_mm_loadu_si128(upAt));
      const __m128i lNegated = _mm_xor_si128(l, _mm_set1_epi32(-1));
      __m128i low[2], high[2];
      for (int32_t odd = 0; odd < 2; ++odd) {
        const int32_t g = 2 * half + odd;
        const __m128i lg = odd ? _mm_srli_epi64(l, 32) : l, ug = odd ? _mm_srli_epi64(u, 32) : u;
        const __m128i ng = odd ? _mm_srli_epi64(lNegated, 32) : lNegated;
        low[odd] = add(add(times(lg, kAlias.cs[g]), times(ug, kAlias.ca[g])), load(kAlias.lowBias[g]));
        high[odd] = add(add(times(ug, kAlias.cs[g]), times(ng, kAlias.ca[g])), load(kAlias.highBias[g]));
      }
      _mm_storeu_si128(loAt, twiceUpperHeld<_MM_SHUFFLE(0, 2, 1, 3)>(low[0], low[1]));
      _mm_storeu_si128(upAt, twiceUpperHeld<_MM_SHUFFLE(3, 1, 2, 0)>(high[0], high[1]));
    }
  }
}

}  // namespace sse2
#endif

void reduceAliases(Mp3Kernel kernel, int32_t* spectrum, int32_t boundaries) {
#ifdef TARVO_HAVE_AVX2_KERNELS
  if (kernel == Mp3Kernel::avx2 && mp3KernelAvailable(kernel)) return aliasReduceAvx2(spectrum, boundaries);
#endif
#ifdef TARVO_HAVE_SSE2_KERNELS
  if (kernel == Mp3Kernel::sse2) return sse2::aliasReduce(spectrum, boundaries);
#endif
  (void)kernel;
  aliasReduce(spectrum, boundaries);
}

}  // namespace

int32_t hybridSynthesis(int32_t* spectrum, int32_t* subbandSamples, int32_t* overlap,
                        int32_t nonZeroLines, int32_t& activeSubbands, int32_t blockType,
                        int32_t mixedBlock) {
  return hybridSynthesis(mp3ActiveKernel(), spectrum, subbandSamples, overlap, nonZeroLines,
                         activeSubbands, blockType, mixedBlock);
}

int32_t hybridSynthesis(Mp3Kernel kernel, int32_t* spectrum, int32_t* subbandSamples,
                        int32_t* overlap, int32_t nonZeroLines, int32_t& activeSubbands,
                        int32_t blockType, int32_t mixedBlock) {
  if (nonZeroLines < 0 || nonZeroLines > kGranuleLines || activeSubbands < 0 ||
      activeSubbands > kSubbands || blockType < 0 || blockType > 3 || mixedBlock < 0 ||
      mixedBlock > 1)
    return kBadFrame;
  const bool shortBlocks = blockType == 2;
  // Sub-bands 0 and 1 of a mixed block are long blocks with the normal
  // window, whatever the block type of the others.
  const bool mixed = mixedBlock == 1;
  int32_t n = std::min(kSubbands, (nonZeroLines + 26 - (shortBlocks ? 9 : 0)) / 18);
  if (shortBlocks && mixed) n = std::max(n, 2);

  const int32_t boundaries = !shortBlocks ? n - 1 : mixed ? 1 : 0;
  reduceAliases(kernel, spectrum, boundaries);

  const int32_t processed = std::max(n, activeSubbands);
  // Sub-bands from `processed` on are silent; clearing every row first is
  // cheaper than clearing their short tails row by row.
  if (processed < kSubbands) std::fill(subbandSamples, subbandSamples + kGranuleLines, 0);
  // Sub-bands 0..longEnd - 1 are long blocks, then short ones up to n;
  // silent ones follow up to `processed`.
  const int32_t longEnd = !shortBlocks ? n : mixed ? 2 : 0;
  int32_t sb = 0;
  if (mixed) {
    sb = std::min(2, longEnd);
    longSubbands(spectrum, subbandSamples, overlap, 0, sb, 0);
  }
#ifdef TARVO_HAVE_AVX2_KERNELS
  // Groups of four long sub-bands with one window start at even sub-bands,
  // so their lanes 1 and 3 are the odd ones.
  if (kernel == Mp3Kernel::avx2 && mp3KernelAvailable(kernel) && !shortBlocks)
    for (; sb + 4 <= n; sb += 4)
      longGroupAvx2(spectrum + kSlots * sb, kLong.window[blockType], subbandSamples + sb,
                    overlap + kSlots * sb);
#endif
#ifdef TARVO_HAVE_SSE2_KERNELS
  // Pairs of long sub-bands start at even sub-bands.
  if (kernel == Mp3Kernel::sse2 && !shortBlocks)
    for (; sb + 2 <= n; sb += 2)
      if (!sse2::longPair(spectrum + kSlots * sb, blockType, subbandSamples + sb, overlap + kSlots * sb))
        longSubbands(spectrum, subbandSamples, overlap, sb, sb + 2, blockType);
#endif
  longSubbands(spectrum, subbandSamples, overlap, sb, longEnd, blockType);
  for (sb = std::max(sb, longEnd); sb < processed; ++sb)
    shortOrSilentSubband(spectrum, subbandSamples, overlap, sb, n);
  activeSubbands = n;
  return 0;
}
