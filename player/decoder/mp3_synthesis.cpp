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

  const int32_t* D = synthesisWindowQ30;
  // Outputs j and 32 - j read the same history values.
  {
    const int32_t* h = synthV + 32 * 16 + phase;  // A[16]
    int64_t acc = 0;
    for (int32_t n = 0; n < 16; n += 2) {
      acc += static_cast<int64_t>(D[32 * n]) * h[n];
      acc -= static_cast<int64_t>(D[32 * (n + 1)]) * h[n + 1];
    }
    out[0] = toPcm(acc);
  }
  for (int32_t j = 1; j < 16; ++j) {
    const int32_t* h = synthV + 32 * (16 + j) + phase;  // A[16 + j], even vectors
    const int32_t* l = synthV + 32 * (16 - j) + phase;  // A[16 - j], odd vectors
    int64_t a = 0, b = 0;
    for (int32_t n = 0; n < 16; n += 2) {
      const int64_t he = h[n], lo = l[n + 1];
      a += D[32 * n + j] * he - D[32 * (n + 1) + j] * lo;
      b -= D[32 * n + 32 - j] * he + D[32 * (n + 1) + 32 - j] * lo;
    }
    out[stride * j] = toPcm(a);
    out[stride * (32 - j)] = toPcm(b);
  }
  {
    const int32_t* l = synthV + phase;  // A[0], odd vectors
    int64_t acc = 0;
    for (int32_t n = 1; n < 16; n += 2) acc -= static_cast<int64_t>(D[32 * n + 16]) * l[n];
    out[stride * 16] = toPcm(acc);
  }
  return 0;
}
