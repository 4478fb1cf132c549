// Hybrid filter bank: alias reduction, IMDCT (a DCT-IV of 18 points per long
// sub-band, split into 9-point halves; three of 6 points per short one),
// windowing, overlap-add and the inversion of odd samples in odd sub-bands.
#include <algorithm>

#include "player/decoder/mp3_backend.h"
#include "player/decoder/mp3_backend_tables.h"

namespace {

constexpr int32_t kSlots = 18;
constexpr int32_t kSubbands = 32;

inline int32_t saturate(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Q31 window times a Q24 value.
inline int32_t windowed(int32_t w, int32_t y) {
  return static_cast<int32_t>((static_cast<int64_t>(w) * y) >> 31);
}

void aliasReduce(int32_t* spectrum, int32_t boundaries) {
  for (int32_t sb = 0; sb < boundaries; ++sb) {
    int32_t* lo = spectrum + kSlots * sb + 17;
    int32_t* up = spectrum + kSlots * (sb + 1);
    for (int32_t i = 0; i < 8; ++i) {
      const int64_t l = lo[-i], u = up[i];
      const int64_t cs = aliasCs[i], ca = aliasCa[i];
      lo[-i] = saturate(2 * ((cs * l - ca * u) >> 32));
      up[i] = saturate(2 * ((cs * u + ca * l) >> 32));
    }
  }
}

// Spectral values beyond 8 times full scale are held there, which keeps
// every sum of the transforms within 64 bits.
constexpr int32_t kInputLimit = 1 << 29;

inline int32_t held(int32_t x) { return std::clamp(x, -kInputLimit, kInputLimit); }

// DCT-IV of 6 Q26 values with a Q31 kernel, giving Q24 (the standard's
// transform divided by 4, rounded).
void dct4Short(const int32_t* x, int32_t* y) {
  for (int32_t m = 0; m < 6; ++m) {
    int64_t acc = 0;
    for (int32_t k = 0; k < 6; ++k) acc += static_cast<int64_t>(imdctCos6[m][k]) * held(x[k]);
    y[m] = saturate((acc + (int64_t{1} << 32)) >> 33);
  }
}

// 18-point DCT-IV y[n] = sum_k X[k] cos(pi/72 (2n+1)(2k+1)), Q26 in, Q24
// out: with v[k] = X[k] + X[k-1], y[n] = DCT-III(v)[n] / (2 cos((2n+1) pi/72)),
// and the DCT-III's even and odd halves give outputs n and 17 - n together.
void dct4Long(const int32_t* X, int32_t* y) {
  int32_t v[18];
  int32_t prev = 0;
  for (int32_t k = 0; k < 18; ++k) {
    const int32_t cur = held(X[k]);
    v[k] = cur + prev;
    prev = cur;
  }
  // The even half's outputs n and 8 - n differ only in the sign of its odd
  // terms; its middle output needs no multiplication.
  int64_t even[9];
  for (int32_t n = 0; n < 4; ++n) {
    int64_t a = 0, b = 0;
    for (int32_t m = 0; m < 9; m += 2) a += static_cast<int64_t>(imdctEven9[n][m]) * v[2 * m];
    for (int32_t m = 1; m < 9; m += 2) b += static_cast<int64_t>(imdctEven9[n][m]) * v[2 * m];
    even[n] = a + b;
    even[8 - n] = a - b;
  }
  even[4] = (static_cast<int64_t>(v[0]) - v[4] + v[8] - v[12] + v[16]) << 29;
  for (int32_t n = 0; n < 9; ++n) {
    int64_t o = 0;
    for (int32_t m = 0; m < 9; ++m) o += static_cast<int64_t>(imdctOdd9[n][m]) * v[2 * m + 1];
    const int64_t e = (even[n] + (1 << 28)) >> 29;
    o = (o + (1 << 28)) >> 29;
    y[n] = saturate(((e + o) * imdctPost18[n] + (1 << 26)) >> 27);
    y[17 - n] = saturate(((e - o) * imdctPost18[17 - n] + (1 << 26)) >> 27);
  }
}

// The 36 windowed IMDCT outputs of a long sub-band.
void longTransform(const int32_t* X, const int32_t* window, int32_t* x) {
  int32_t y[18];
  dct4Long(X, y);
  for (int32_t i = 0; i < 9; ++i) x[i] = windowed(window[i], y[i + 9]);
  for (int32_t i = 9; i < 27; ++i) x[i] = windowed(window[i], -y[26 - i]);
  for (int32_t i = 27; i < 36; ++i) x[i] = windowed(window[i], -y[i - 27]);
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
    for (int32_t i = 3; i < 9; ++i) at[i] += windowed(window[i], -y[8 - i]);
    for (int32_t i = 9; i < 12; ++i) at[i] += windowed(window[i], -y[i - 9]);
  }
}

}  // namespace

int32_t hybridSynthesis(int32_t* spectrum, int32_t* subbandSamples, int32_t* overlap,
                        int32_t nonZeroLines, int32_t& activeSubbands, int32_t blockType,
                        int32_t mixedBlock) {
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

  if (!shortBlocks) aliasReduce(spectrum, n - 1);
  else if (mixed) aliasReduce(spectrum, 1);

  const int32_t processed = std::max(n, activeSubbands);
  for (int32_t sb = 0; sb < processed; ++sb) {
    int32_t x[36];
    if (sb >= n) {
      std::fill(x, x + 36, 0);
    } else if (!shortBlocks || (mixed && sb < 2)) {
      longTransform(spectrum + kSlots * sb, imdctWindow[mixed && sb < 2 ? 0 : blockType], x);
    } else {
      shortTransform(spectrum + kSlots * sb, x);
    }
    int32_t* prev = overlap + kSlots * sb;
    const bool invert = (sb & 1) != 0;
    for (int32_t t = 0; t < kSlots; ++t) {
      int32_t v = saturate(static_cast<int64_t>(x[t]) + prev[t]);
      if (invert && (t & 1)) v = v == INT32_MIN ? INT32_MAX : -v;
      subbandSamples[kSubbands * t + sb] = v;
      prev[t] = x[kSlots + t];
    }
  }
  for (int32_t t = 0; t < kSlots; ++t)
    std::fill(subbandSamples + kSubbands * t + processed, subbandSamples + kSubbands * (t + 1), 0);
  activeSubbands = n;
  return 0;
}
