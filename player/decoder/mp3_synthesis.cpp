// Polyphase synthesis: matrixing of 32 sub-band samples, the 16-vector
// history and the 512-tap window, to 16-bit PCM.
//
// Matrixing yields A[m] = sum_k cos((2k+1) m pi/64) S[k] for m = 0..31; the
// standard's 64-value vector V follows from it (V[i] = A[i+16] for i <= 15,
// V[16] = 0, V[i] = -A[48-i] for 17..31, V[32+j] = -A[|j-16|]). The history
// keeps A only: row m holds the last 16 values of A[m], stored twice
// (slots p and p+16) so that the 16 values from any phase are contiguous.
#include <algorithm>

#include "player/decoder/mp3_backend.h"
#include "player/decoder/mp3_backend_tables.h"
#include "player/decoder/mp3_tables.h"

namespace {

// Twice full scale. The recursive DCT's intermediate sums reach at most 51
// times its input, which then stays within 32 bits at the output's Q24.
constexpr int32_t kInputLimit = 1 << 25;
// The DCT runs on 64-bit values with this many extra fraction bits, so that
// its roundings stay well below the output's; the factors give up as many
// bits so that every product fits in 64 bits.
constexpr int kExtraBits = 3;

inline int16_t toPcm(int64_t acc) {
  const int32_t p = static_cast<int32_t>(((acc >> 32) + 64) >> 7);
  return static_cast<int16_t>(std::clamp(p, -32768, 32767));
}

template <int N>
struct DctFactors;
template <> struct DctFactors<32> { static constexpr const int32_t* table = dctFactor32; static constexpr int bits = 27; };
template <> struct DctFactors<16> { static constexpr const int32_t* table = dctFactor16; static constexpr int bits = 28; };
template <> struct DctFactors<8> { static constexpr const int32_t* table = dctFactor8; static constexpr int bits = 29; };
template <> struct DctFactors<4> { static constexpr const int32_t* table = dctFactor4; static constexpr int bits = 30; };
template <> struct DctFactors<2> { static constexpr const int32_t* table = dctFactor2; static constexpr int bits = 31; };

// X[k] = sum_n x[n] cos(pi k (2n+1) / 2N), in place, by the recursive split:
// the sums x[n] + x[N-1-n] give the even outputs, the differences scaled by
// 1/(2 cos((2n+1) pi/2N)) give the odd ones as neighbour sums.
template <int N>
inline void dct(int64_t* x) {
  if constexpr (N == 1) {
    (void)x;
  } else {
    constexpr int H = N / 2;
    constexpr int bits = DctFactors<N>::bits;
    constexpr int shift = bits - kExtraBits;
    int64_t a[H], b[H];
    for (int n = 0; n < H; ++n) {
      a[n] = x[n] + x[N - 1 - n];
      const int64_t f = (DctFactors<N>::table[n] + (1 << (kExtraBits - 1))) >> kExtraBits;
      b[n] = ((x[n] - x[N - 1 - n]) * f + (int64_t{1} << (shift - 1))) >> shift;
    }
    dct<H>(a);
    dct<H>(b);
    for (int k = 0; k < H - 1; ++k) {
      x[2 * k] = a[k];
      x[2 * k + 1] = b[k] + b[k + 1];
    }
    x[N - 2] = a[H - 1];
    x[N - 1] = b[H - 1];
  }
}

// The window in the order the summation reads it: for the output pair
// (j, 32 - j), j = 1..15, the 16 taps of each output over the values
// u[n] (n vectors back), signs folded in; row 0 holds output 0 (its own
// values), row 16 output 16.
struct WindowLayout {
  int32_t first[17][16];   // output j
  int32_t second[17][16];  // output 32 - j
  WindowLayout() {
    const int32_t* D = synthesisWindowQ30;
    for (int32_t j = 0; j <= 16; ++j)
      for (int32_t n = 0; n < 16; ++n) {
        const bool odd = (n & 1) != 0;
        first[j][n] = odd ? -D[32 * n + j] : D[32 * n + j];
        second[j][n] = j == 0 || j == 16 ? 0 : -D[32 * n + 32 - j];
      }
  }
};
const WindowLayout kWindow;

inline int64_t dot16(const int32_t* w, const int32_t* u) {
  int64_t a = 0, b = 0;
  for (int32_t n = 0; n < 16; n += 2) {
    a += static_cast<int64_t>(w[n]) * u[n];
    b += static_cast<int64_t>(w[n + 1]) * u[n + 1];
  }
  return a + b;
}

}  // namespace

int32_t synthesize(int32_t* subbands, int16_t* out, int32_t* synthV, int32_t& synthPhase,
                   int32_t channelCount) {
  if (synthPhase < 0 || synthPhase > 15) return kBadFrame;
  const int32_t phase = (synthPhase - 1) & 15;
  synthPhase = phase;
  const int32_t stride = channelCount == 1 ? 1 : 2;

  int64_t s[32];
  for (int32_t k = 0; k < 32; ++k)
    s[k] = static_cast<int64_t>(std::clamp(subbands[k], -kInputLimit, kInputLimit)) << kExtraBits;
  dct<32>(s);
  for (int32_t m = 0; m < 32; ++m) {
    const int32_t a = static_cast<int32_t>((s[m] + (1 << (kExtraBits - 1))) >> kExtraBits);
    synthV[32 * m + phase] = a;
    synthV[32 * m + phase + 16] = a;
  }

  // Outputs j and 32 - j read the same history values: A[16 + j] of the
  // even vectors back and A[16 - j] of the odd ones.
  for (int32_t j = 0; j <= 16; ++j) {
    const int32_t* l = synthV + 32 * (16 - j) + phase;
    int32_t u[16];
    for (int32_t n = 0; n < 16; n += 2) u[n + 1] = l[n + 1];
    if (j == 16) {
      for (int32_t n = 0; n < 16; n += 2) u[n] = 0;  // A[32] is 0
    } else {
      const int32_t* h = synthV + 32 * (16 + j) + phase;
      for (int32_t n = 0; n < 16; n += 2) u[n] = h[n];
    }
    out[stride * j] = toPcm(dot16(kWindow.first[j], u));
    if (j != 0 && j != 16) out[stride * (32 - j)] = toPcm(dot16(kWindow.second[j], u));
  }
  return 0;
}
