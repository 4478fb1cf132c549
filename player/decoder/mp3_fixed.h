// The decoder's fixed-point arithmetic: its number formats, and the
// multiply, shift and saturate helpers every stage uses.
//
// A value in Qn is a 32-bit integer x standing for x / 2^n. The stages hand
// over the spectrum in Q26 (2^26 is 1.0), the sub-band samples in Q24 (2^24
// is full scale), and multiply by a synthesis window in Q30 and by most
// other constants in Q31. A product of two 32-bit values is exact in 64
// bits; a stage keeps its upper word, so Qa times Qb gives Q(a + b - 32),
// and a Q31 factor times a Qb value gives Qb once the product is taken 31
// bits down instead of 32. The upper word is the floor (an arithmetic
// shift), never rounded, unless a stage adds its own half step first.
#pragma once

#include <algorithm>
#include <cstdint>

namespace mp3fixed {

// The upper 32 bits of the 64-bit product x * y, floor(x * y / 2^32).
inline int32_t hi(int64_t x, int64_t y) { return static_cast<int32_t>((x * y) >> 32); }

// A Q31 factor c times a value x in any format, in that format:
// floor(c * x / 2^31), the upper word of c * 2x without forming 2x (which
// could leave 32 bits). Exact in 64 bits for every pair of 32-bit values.
inline int32_t hiTwice(int32_t c, int32_t x) {
  return static_cast<int32_t>((static_cast<int64_t>(c) * x) >> 31);
}

// A Q31 window w (0 <= w < 2^31) times y, floor(w * y / 2^31). y is 64-bit
// so that the negation of INT32_MIN can be windowed; with |y| <= 2^31 the
// result fits in 32 bits.
inline int32_t windowed(int32_t w, int64_t y) { return static_cast<int32_t>((w * y) >> 31); }

// v held at the 32-bit range.
inline int32_t saturate(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// v held at the 16-bit range of a PCM sample.
inline int16_t saturate16(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

// (d * f + 2^(s-1)) >> s exactly, for 0 <= f < 2^31 and 1 <= s <= 31,
// without forming d * f: d splits into h * 2^s + l with 0 <= l < 2^s, and
// the result is h * f + ((l * f + 2^(s-1)) >> s). Every step stays within
// 64 bits whenever |d| < 2^62, where the plain product would not.
inline int64_t roundedProduct(int64_t d, int64_t f, int s) {
  const int64_t h = d >> s;
  const int64_t l = d - (h << s);
  return h * f + ((l * f + (int64_t{1} << (s - 1))) >> s);
}

}  // namespace mp3fixed
