// Requantization: |q|^(4/3) * 2^(-a/4) in Q26 from small tables for |q| up
// to 128 and a fitted polynomial above.
#include "player/decoder/mp3_backend.h"
#include "player/decoder/mp3_backend_tables.h"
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

inline int32_t hi(int64_t x, int64_t y) { return static_cast<int32_t>((x * y) >> 32); }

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

#ifdef TARVO_HAVE_AVX2_KERNELS
// The table results of eight magnitudes below 16 (`low` and `high` hold
// the table's halves) with the signs of q applied; q = 0 gives 0, as does
// the table.
TARVO_AVX2 inline __m256i lookUp(__m256i q, __m256i m, __m256i low, __m256i high) {
  // Bit 3 of the magnitude picks the upper half.
  const __m256i upper = _mm256_srai_epi32(_mm256_slli_epi32(m, 28), 31);
  const __m256i r = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(low, m),
                                       _mm256_permutevar8x32_epi32(high, m), upper);
  return _mm256_sign_epi32(r, q);
}

// Whether all magnitudes are below 16 (INT32_MIN, whose magnitude stays
// INT32_MIN, is not).
TARVO_AVX2 inline bool allSmall(__m256i m) {
  return _mm256_testz_si256(m, _mm256_set1_epi32(~15)) != 0;
}

// requantizeRun with groups of eight, then one of four, whose magnitudes
// are all below 16 looked up at once; other groups and the last values go
// the portable way.
TARVO_AVX2 bool requantizeAvx2(const int32_t* input, int32_t* output, int32_t count,
                               const int32_t* table, int32_t quarter, uint32_t f) {
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table));
  const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + 8));
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(input + i));
    const __m256i m = _mm256_abs_epi32(q);
    if (allSmall(m))
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + i), lookUp(q, m, low, high));
    else if (!requantizeRun(input + i, output + i, 8, table, quarter, f))
      return false;
  }
  if (i + 4 <= count) {
    const __m256i q =
        _mm256_zextsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(input + i)));
    const __m256i m = _mm256_abs_epi32(q);
    if (allSmall(m)) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(output + i),
                       _mm256_castsi256_si128(lookUp(q, m, low, high)));
      i += 4;
    }
  }
  return requantizeRun(input + i, output + i, count - i, table, quarter, f);
}
#endif

}  // namespace

int32_t requantize(const int32_t* input, int32_t* output, int32_t count, uint32_t a) {
  return requantize(mp3BestKernel(), input, output, count, a);
}

int32_t requantize(Mp3Kernel kernel, const int32_t* input, int32_t* output, int32_t count,
                   uint32_t a) {
  const uint32_t k = a & 3;
  const uint32_t f = a >> 2;
  const int32_t* small = smallPow[k];
  const int32_t quarter = quarterStep[k];
  // The results of the magnitudes below 16, by far the most frequent, once
  // per call.
  const int32_t shiftTiny = f + 2 > 31 ? 31 : static_cast<int32_t>(f + 2);
  const int32_t s4 = f > 64 ? 64 : static_cast<int32_t>(f) - 1;  // shift of 4 <= m < 16
  int32_t table[16];
  table[0] = 0;
  for (int32_t m = 1; m < 4; ++m) table[m] = small[m] >> shiftTiny;
  for (int32_t m = 4; m < 16; ++m) {
    const int32_t v = small[m];
    if (s4 >= 32) table[m] = 0;
    else if (s4 >= 0) table[m] = v >> s4;
    else table[m] = v >= (1 << 30) ? kSaturated : v * 2;
  }

#ifdef TARVO_HAVE_AVX2_KERNELS
  if (kernel == Mp3Kernel::avx2 && mp3KernelAvailable(kernel))
    return requantizeAvx2(input, output, count, table, quarter, f) ? 0 : kBadFrame;
#endif
  (void)kernel;
  return requantizeRun(input, output, count, table, quarter, f) ? 0 : kBadFrame;
}
