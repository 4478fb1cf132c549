// Requantization: |q|^(4/3) * 2^(-a/4) in Q26 from small tables for |q| up
// to 128 and a fitted polynomial above.
#include <algorithm>

#include "player/decoder/mp3_backend.h"
#include "player/decoder/mp3_backend_tables.h"
#include "player/decoder/mp3_fixed.h"
#include "player/decoder/mp3_kernels.h"

namespace {

constexpr int32_t kSaturated = 0x7FFFFFFF;

// Coefficients of the mantissa's 4/3 power, Horner order.
constexpr int32_t kPowPoly[8] = {-457633446, 1445956062, -2036421417, 1707815404,
                                 -991941369, 535739478,  127541088,   -1613111};
// 2^(-1/3), 1, 2^(-2/3), repeating (Q31): the fractional part of e * 4/3.
constexpr int32_t kPowMant[7] = {1704458900, 2147483647, 1352829926, 1704458900,
                                 2147483647, 1352829926, 1704458900};
constexpr int32_t kPowExp[7] = {20, 19, 17, 16, 15, 13, 12};

using mp3fixed::hi;

// p * 2^(-s), logical shift right for s > 0, saturating shift left for s < 0.
inline int32_t scaleBy(uint32_t p, int32_t s) {
  if (s > 0) return s >= 32 ? 0 : static_cast<int32_t>(p >> s);
  if (s == 0) return static_cast<int32_t>(p);
  int32_t up = -s;
  if (up >= 31 || p >= (0x80000000u >> up)) return kSaturated;
  return static_cast<int32_t>(p << up);
}

// m^(4/3) for 129 <= m <= 8206 as a value v in Q(27 - t), the same form
// the tables give for smaller m.
inline int32_t polyPower(int32_t m, int32_t& t) {
  int64_t v = static_cast<int64_t>(m) << 17;
  int32_t e = 6;
  if (v < (1 << 27)) { v <<= 4; e -= 4; }
  if (v < (1 << 29)) { v <<= 2; e -= 2; }
  if (v < (1 << 30)) { v <<= 1; e -= 1; }
  int64_t acc = 0;
  for (int32_t i = 0; i < 7; ++i) acc = hi(v, acc + kPowPoly[i]);
  acc = (acc + kPowPoly[7]) * 16;
  t = 27 - kPowExp[e];
  return 2 * hi(kPowMant[e], acc);
}


// The values of `count` samples, with `table` giving the results of the
// magnitudes below 16; false at the first magnitude beyond kMaxQuantized.
bool requantizeRun(const int32_t* input, int32_t* output, int32_t count, const int32_t* table,
                   int32_t quarter, uint32_t f) {
  for (int32_t i = 0; i < count; ++i) {
    const int32_t q = input[i];
    const uint32_t m = q < 0 ? 0u - static_cast<uint32_t>(q) : static_cast<uint32_t>(q);
    int32_t r;
    if (m < 16) {
      r = table[m];
    } else {
      if (m > static_cast<uint32_t>(kMaxQuantized)) return false;
      int32_t v, t;
      if (m <= 128) {
        v = midPow[m - 16];
        t = m < 64 ? 4 : 6;
      } else {
        v = polyPower(static_cast<int32_t>(m), t);
      }
      const int32_t p = hi(quarter, v);
      const int32_t s = f > 64 ? 64 : static_cast<int32_t>(f) - t;
      r = scaleBy(static_cast<uint32_t>(p), s);
    }
    output[i] = q < 0 ? -r : r;
  }
  return true;
}

// From this exponent on every magnitude up to 16 gives 0 (f >= 33 shifts
// every table value out, and 16's value too).
constexpr uint32_t kSilentExponent = 4 * 33;

// The results of the values -16..15 (at index q + 16), by far the most
// frequent, for every exponent up to kSilentExponent: made once at
// start-up, those of 0..15 from the tables and the others as
// requantizeRun gives them.
struct SmallResults {
  alignas(64) int32_t of[kSilentExponent + 1][32];
  SmallResults() {
    for (uint32_t a = 0; a <= kSilentExponent; ++a) {
      const uint32_t k = a & 3, f = a >> 2;
      const int32_t* small = smallPow[k];
      int32_t* table = of[a] + 16;
      const int32_t shiftTiny = f + 2 > 31 ? 31 : static_cast<int32_t>(f + 2);
      const int32_t s4 = static_cast<int32_t>(f) - 1;  // shift of 4 <= m < 16
      table[0] = 0;
      for (int32_t m = 1; m < 4; ++m) table[m] = small[m] >> shiftTiny;
      for (int32_t m = 4; m < 16; ++m) {
        const int32_t v = small[m];
        if (s4 >= 32) table[m] = 0;
        else if (s4 >= 0) table[m] = v >> s4;
        else table[m] = v >= (1 << 30) ? kSaturated : v * 2;
      }
      for (int32_t q = -16; q < 0; ++q) requantizeRun(&q, table + q, 1, table, quarterStep[k], f);
    }
  }
};
const SmallResults kSmallResults;

// requantizeRun for the usual exponents, whose magnitudes 16..128 all scale
// by a plain right shift: `shift64` below 64, `shift128` from 64 on. Small
// and middle magnitudes alternate unpredictably in the lower bands, so both
// results are formed and one is selected without a branch; only magnitudes
// above 128 take requantizeRun's way.
bool requantizeMixed(const int32_t* input, int32_t* output, int32_t count, const int32_t* table,
                     int32_t quarter, uint32_t f, int32_t shift64, int32_t shift128) {
  for (int32_t i = 0; i < count; ++i) {
    const int32_t q = input[i];
    const int32_t sign = q >> 31;
    const uint32_t m = static_cast<uint32_t>(q ^ sign) - static_cast<uint32_t>(sign);
    if (m > 128) [[unlikely]] {
      if (!requantizeRun(input + i, output + i, 1, table, quarter, f)) return false;
      continue;
    }
    const int32_t p = hi(quarter, midPow[m < 16 ? 0 : m - 16]);
    const int32_t middle = static_cast<int32_t>(static_cast<uint32_t>(p) >> (m < 64 ? shift64 : shift128));
    const int32_t r = m < 16 ? table[m] : middle;
    output[i] = (r ^ sign) - sign;
  }
  return true;
}

// Up to `n` (at most 4) samples at once: by look-up in `table` (the results
// of -16..15 at q + 16) when all lie in -16..15 (bits 5 and up of every
// q + 16 clear), else by `other`; false at a magnitude beyond
// kMaxQuantized.
template <int32_t N, class Other>
inline bool smallGroup(const int32_t* input, int32_t* output, int32_t n, const int32_t* table, Other other) {
  uint32_t index[N], any = 0;
  for (int32_t k = 0; k < n; ++k) {
    index[k] = static_cast<uint32_t>(input[k]) + 16;
    any |= index[k];
  }
  if (any >= 32) return other(input, output, n);
  for (int32_t k = 0; k < n; ++k) output[k] = table[index[k]];
  return true;
}

// Groups of four samples (the usual ones in every band lie in -16..15),
// then the last one to three in one more group; returns kBadFrame at a
// magnitude beyond kMaxQuantized.
template <class Other>
int32_t smallGroups(const int32_t* input, int32_t* output, int32_t count, const int32_t* table, Other other) {
  int32_t i = 0;
  for (; i + 4 <= count; i += 4)
    if (!smallGroup<4>(input + i, output + i, 4, table, other)) return kBadFrame;
  if (i < count && !smallGroup<3>(input + i, output + i, count - i, table, other)) return kBadFrame;
  return 0;
}

#ifdef TARVO_HAVE_AVX2_KERNELS
// Eight samples by table look-up when all their magnitudes are below 16;
// false, writing nothing, otherwise.
TARVO_AVX2 bool smallBlockAvx2(const int32_t* input, int32_t* output, const int32_t* table) {
  const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(input));
  const __m256i m = _mm256_abs_epi32(q);  // INT32_MIN stays as it is and fails the test
  if (!_mm256_testz_si256(m, _mm256_set1_epi32(~15))) return false;
  const __m256i low = _mm256_permutevar8x32_epi32(
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table)), m);
  const __m256i high = _mm256_permutevar8x32_epi32(
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + 8)), m);
  // Bit 3 of the magnitude picks the upper half; the sign of q is applied
  // (q = 0 gives 0, as does the table).
  const __m256i upper = _mm256_srai_epi32(_mm256_slli_epi32(m, 28), 31);
  const __m256i r = _mm256_blendv_epi8(low, high, upper);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(output), _mm256_sign_epi32(r, q));
  return true;
}
#endif

}  // namespace

int32_t requantize(const int32_t* input, int32_t* output, int32_t count, uint32_t a) {
  return requantize(mp3ActiveKernel(), input, output, count, a);
}

int32_t requantize(Mp3Kernel kernel, const int32_t* input, int32_t* output, int32_t count,
                   uint32_t a) {
  const uint32_t k = a & 3;
  const uint32_t f = a >> 2;
  const int32_t quarter = quarterStep[k];
  const int32_t* results = kSmallResults.of[std::min(a, kSilentExponent)];
  const int32_t* table = results + 16;  // the magnitudes 0..15

  // The shifts requantizeRun takes for magnitudes 16..63 and 64..128.
  const int32_t shift64 = static_cast<int32_t>(f) - 4, shift128 = static_cast<int32_t>(f) - 6;
  const bool usual = shift128 >= 0 && shift64 < 32;
  const auto rest = [&](const int32_t* in, int32_t* out, int32_t n) {
    return usual ? requantizeMixed(in, out, n, table, quarter, f, shift64, shift128)
                 : requantizeRun(in, out, n, table, quarter, f);
  };
  int32_t i = 0;
  if (kernel == Mp3Kernel::avx2 && mp3KernelAvailable(kernel)) {
#ifdef TARVO_HAVE_AVX2_KERNELS
    for (; i + 8 <= count; i += 8)
      if (!smallBlockAvx2(input + i, output + i, table) &&
          !requantizeRun(input + i, output + i, 8, table, quarter, f))
        return kBadFrame;
#endif
  } else {
    return smallGroups(input, output, count, results, rest);
  }
  return rest(input + i, output + i, count - i) ? 0 : kBadFrame;
}
