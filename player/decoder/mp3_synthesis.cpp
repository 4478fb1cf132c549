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

// Four times full scale: the largest input whose 32-term matrixing sums stay
// within 32 bits.
constexpr int32_t kInputLimit = (1 << 26) - 1;

inline int16_t toPcm(int64_t acc) {
  const int32_t p = static_cast<int32_t>(((acc >> 32) + 64) >> 7);
  return static_cast<int16_t>(std::clamp(p, -32768, 32767));
}

}  // namespace

int32_t synthesize(int32_t* subbands, int16_t* out, int32_t* synthV, int32_t& synthPhase,
                   int32_t channelCount) {
  if (synthPhase < 0 || synthPhase > 15) return kBadFrame;
  const int32_t phase = (synthPhase - 1) & 15;
  synthPhase = phase;
  const int32_t stride = channelCount == 1 ? 1 : 2;

  int32_t s[32];
  int32_t top = 32;  // one past the last non-zero sub-band
  while (top > 0 && subbands[top - 1] == 0) --top;
  for (int32_t k = 0; k < top; ++k) s[k] = std::clamp(subbands[k], -kInputLimit, kInputLimit);

  for (int32_t m = 0; m < 32; ++m) {
    int64_t acc = 0;
    const int32_t* c = synthCos[m];
    for (int32_t k = 0; k < top; ++k) acc += static_cast<int64_t>(c[k]) * s[k];
    const int32_t a = static_cast<int32_t>((acc + (int64_t{1} << 30)) >> 31);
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
