// Requantization: |q|^(4/3) * 2^(-a/4) in Q26 from small tables for |q| up
// to 128 and a fitted polynomial above.
#include "player/decoder/mp3_backend.h"
#include "player/decoder/mp3_backend_tables.h"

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

}  // namespace

int32_t requantize(const int32_t* input, int32_t* output, int32_t count, uint32_t a) {
  const uint32_t k = a & 3;
  const uint32_t f = a >> 2;
  const int32_t* small = smallPow[k];
  const int32_t quarter = quarterStep[k];
  // The four smallest magnitudes, by far the most frequent.
  const int32_t shiftTiny = f + 2 > 31 ? 31 : static_cast<int32_t>(f + 2);
  const int32_t tiny[4] = {0, small[1] >> shiftTiny, small[2] >> shiftTiny, small[3] >> shiftTiny};
  const int32_t s4 = f > 64 ? 64 : static_cast<int32_t>(f) - 1;  // shift of 4 <= m < 16

  for (int32_t i = 0; i < count; ++i) {
    const int32_t q = input[i];
    const uint32_t m = q < 0 ? 0u - static_cast<uint32_t>(q) : static_cast<uint32_t>(q);
    int32_t r;
    if (m < 4) {
      r = tiny[m];
    } else if (m < 16) {
      const int32_t v = small[m];
      if (s4 >= 32) r = 0;
      else if (s4 >= 0) r = v >> s4;
      else r = v >= (1 << 30) ? kSaturated : v * 2;
    } else {
      if (m > static_cast<uint32_t>(kMaxQuantized)) return kBadFrame;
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
  return 0;
}
