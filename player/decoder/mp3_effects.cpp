// Sub-band equalizer and gain, limiting, polarity inversion, the first
// frame's fade-in and the peak levels.
#include <algorithm>
#include <array>
#include <utility>

#include "player/decoder/mp3_backend.h"
#include "player/decoder/mp3_kernels.h"
#include "player/decoder/stereo_arrangement.h"

namespace {

constexpr int32_t kSlots = 18;
constexpr int32_t kSubbands = 32;

// The gain of step e (dB, multiple of 3, within -24..24) on sample x;
// sub-band 0 gets smaller boosts. Divisions truncate toward zero.
template <typename T>
constexpr T applyGain(int32_t e, bool lowest, T x) {
  switch (e) {
    case 24: return lowest ? x * 8 : x * 16;
    case 21: return lowest ? x * 6 : x * 12;
    case 18: return lowest ? x * 5 : x * 8;
    case 15: return lowest ? x * 4 : x * 6;
    case 12: return lowest ? x * 3 : x * 4;
    case 9: return lowest ? x * 2 : x * 3;
    case 6: return lowest ? x + x / 2 : x * 2;
    case 3: return lowest ? x + x / 3 : x + x / 2;
    case -3: return x - x / 4;
    case -6: return x / 2;
    case -9: return x / 3;
    case -12: return x / 4;
    case -15: return x / 5;
    case -18: return x / 8;
    case -21: return x / 12;
    case -24: return x / 16;
    default: return x;
  }
}

// A boost is limited below full scale; unity and cuts keep the synthesis
// range, as at flat settings.
constexpr bool isBoost(int32_t e, bool lowest) { return applyGain<int32_t>(e, lowest, 1000) > 1000; }

// Step E on `n` neighbouring sub-bands (`s` the first of them) in every
// slot: each sample gained, limited to the step's bound without changing
// its sign, and inverted as asked. One function per step, chosen once per
// run of sub-bands with the same step, so that the step's arithmetic is
// compiled into a loop over neighbouring samples, which the compiler
// vectorises.
//
// The arithmetic is 32-bit and gives the 64-bit result exactly: a cut or
// unity never grows a sample; a boost's sample is first held at the bound,
// which changes nothing (a boost is monotonic and never shrinks a sample,
// so a sample beyond the bound is gained beyond it as the bound is) and
// keeps the gained value within 16 x 2^24. Every step keeps the sign of
// its sample (or makes it 0), so the plain clamp limits it.
using SubbandGain = void (*)(int32_t* s, int32_t n, bool invert);

template <int32_t E, bool Lowest>
inline int32_t gainSample(int32_t x, bool invert) {
  constexpr bool kBoost = isBoost(E, Lowest);
  constexpr int32_t kBound = kBoost ? kBoostLimit : kSynthesisInputLimit;
  if (kBoost) x = std::clamp(x, -kBound, kBound);
  const int32_t h = std::clamp(applyGain<int32_t>(E, Lowest, x), -kBound, kBound);
  return invert ? -h : h;
}

// Fewer neighbours than a vector holds are taken one sub-band at a time.
constexpr int32_t kRowRun = 4;

template <int32_t E, bool Lowest>
void gainSubbands(int32_t* s, int32_t n, bool invert) {
  if (n < kRowRun) {
    for (int32_t i = 0; i < n; ++i)
      for (int32_t t = 0; t < kSlots; ++t) s[kSubbands * t + i] = gainSample<E, Lowest>(s[kSubbands * t + i], invert);
    return;
  }
  for (int32_t t = 0; t < kSlots; ++t) {
    int32_t* row = s + kSubbands * t;
    for (int32_t i = 0; i < n; ++i) row[i] = gainSample<E, Lowest>(row[i], invert);
  }
}

// The steps applyGain knows: -24..24 dB in steps of 3.
constexpr int32_t kLowestStep = -24;
constexpr int32_t kStepCount = 17;

template <size_t... I>
constexpr std::array<std::array<SubbandGain, 2>, kStepCount> subbandGains(std::index_sequence<I...>) {
  return {{{gainSubbands<kLowestStep + 3 * static_cast<int32_t>(I), false>,
            gainSubbands<kLowestStep + 3 * static_cast<int32_t>(I), true>}...}};
}
constexpr auto kSubbandGains = subbandGains(std::make_index_sequence<kStepCount>());

// Any other value is unity, as in applyGain.
SubbandGain subbandGainOf(int32_t e, bool lowest) {
  const int32_t i = (e - kLowestStep) / 3;
  const bool known = e >= kLowestStep && (e - kLowestStep) % 3 == 0 && i < kStepCount;
  return kSubbandGains[known ? i : -kLowestStep / 3][lowest ? 1 : 0];
}

// Unity gain: the synthesis range alone, which keeps the sign by itself.
// At flat settings the output is then the standard's, which saturates only
// the PCM: legal streams drive their sub-bands past full scale.
void limitPortable(int32_t* s, bool invert) {
  const int32_t sign = invert ? -1 : 1;
  for (int32_t i = 0; i < kGranuleLines; ++i)
    s[i] = sign * std::clamp(s[i], -kSynthesisInputLimit, kSynthesisInputLimit);
}

int32_t topPortable(const int32_t* s) {
  int32_t top = 0;
  for (int32_t i = 0; i < kGranuleLines; ++i) top = std::max(top, s[i]);
  return top;
}

#ifdef TARVO_HAVE_AVX2_KERNELS
TARVO_AVX2 void limitAvx2(int32_t* s, bool invert) {
  const __m256i high = _mm256_set1_epi32(kSynthesisInputLimit);
  const __m256i low = _mm256_set1_epi32(-kSynthesisInputLimit);
  for (int32_t i = 0; i < kGranuleLines; i += 8) {
    __m256i* at = reinterpret_cast<__m256i*>(s + i);
    __m256i v = _mm256_max_epi32(_mm256_min_epi32(_mm256_loadu_si256(at), high), low);
    if (invert) v = _mm256_sub_epi32(_mm256_setzero_si256(), v);
    _mm256_storeu_si256(at, v);
  }
}

TARVO_AVX2 int32_t topAvx2(const int32_t* s) {
  __m256i top = _mm256_setzero_si256();
  for (int32_t i = 0; i < kGranuleLines; i += 8)
    top = _mm256_max_epi32(top, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i)));
  alignas(32) int32_t lanes[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), top);
  return *std::max_element(lanes, lanes + 8);
}
#endif

#ifdef TARVO_HAVE_SSE2_KERNELS
// SSE2 has no 32-bit minimum or maximum: a comparison picks each lane.
inline __m128i select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

void limitSse2(int32_t* s, bool invert) {
  const __m128i high = _mm_set1_epi32(kSynthesisInputLimit);
  const __m128i low = _mm_set1_epi32(-kSynthesisInputLimit);
  for (int32_t i = 0; i < kGranuleLines; i += 4) {
    __m128i* at = reinterpret_cast<__m128i*>(s + i);
    __m128i v = _mm_loadu_si128(at);
    v = select(_mm_cmpgt_epi32(v, high), high, v);
    v = select(_mm_cmplt_epi32(v, low), low, v);
    if (invert) v = _mm_sub_epi32(_mm_setzero_si128(), v);
    _mm_storeu_si128(at, v);
  }
}

int32_t topSse2(const int32_t* s) {
  __m128i top = _mm_setzero_si128();
  for (int32_t i = 0; i < kGranuleLines; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    top = select(_mm_cmpgt_epi32(v, top), v, top);
  }
  alignas(16) int32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), top);
  return *std::max_element(lanes, lanes + 4);
}
#endif

void limitSamples(Mp3Kernel kernel, int32_t* s, bool invert) {
#ifdef TARVO_HAVE_AVX2_KERNELS
  if (kernel == Mp3Kernel::avx2) return limitAvx2(s, invert);
#endif
#ifdef TARVO_HAVE_SSE2_KERNELS
  if (kernel == Mp3Kernel::sse2) return limitSse2(s, invert);
#endif
  (void)kernel;
  limitPortable(s, invert);
}

int32_t topSample(Mp3Kernel kernel, const int32_t* s) {
#ifdef TARVO_HAVE_AVX2_KERNELS
  if (kernel == Mp3Kernel::avx2) return topAvx2(s);
#endif
#ifdef TARVO_HAVE_SSE2_KERNELS
  if (kernel == Mp3Kernel::sse2) return topSse2(s);
#endif
  (void)kernel;
  return topPortable(s);
}

}  // namespace

uint32_t applySubbandEffects(int32_t (*subbandSamples)[kGranuleLines], int32_t channelCount,
                             int32_t firstFrame, const int32_t eqSubbandDb[2][32],
                             const int32_t channelGainDb[2], int32_t vuMode, uint32_t peaks,
                             int32_t stereoMode) {
  return applySubbandEffects(mp3ActiveKernel(), subbandSamples, channelCount, firstFrame,
                             eqSubbandDb, channelGainDb, vuMode, peaks, stereoMode);
}

uint32_t applySubbandEffects(Mp3Kernel kernel, int32_t (*subbandSamples)[kGranuleLines],
                             int32_t channelCount, int32_t firstFrame,
                             const int32_t eqSubbandDb[2][32], const int32_t channelGainDb[2],
                             int32_t vuMode, uint32_t peaks, int32_t stereoMode) {
  if (!mp3KernelAvailable(kernel)) kernel = Mp3Kernel::portable;
  const int32_t channels = channelCount == 1 ? 1 : 2;
  uint32_t peak[2] = {peaks & 0xFFFF, peaks >> 16};
  for (int32_t c = 0; c < channels; ++c) {
    int32_t* s = subbandSamples[c];
    if (firstFrame == 1) {
      // Fade-in: 1/512 for slots 0 and 1, halving the cut every two slots.
      for (int32_t t = 0; t < kSlots; ++t) {
        const int32_t divisor = 1 << (9 - t / 2);
        for (int32_t i = 0; i < kSubbands; ++i) s[kSubbands * t + i] /= divisor;
      }
    } else {
      int32_t step[kSubbands];
      const int32_t gain = channelGainDb[c];
      for (int32_t i = 0; i < kSubbands; ++i)
        step[i] = gain == 0 ? eqSubbandDb[c][i]
                            : std::clamp(gain + eqSubbandDb[c][i], -24, 24);
      const bool invert = StereoArrangementOf(stereoMode).invert[c];
      bool flat = true;
      for (int32_t i = 0; i < kSubbands; ++i) flat = flat && applyGain<int32_t>(step[i], i == 0, 1000) == 1000;
      if (flat) {
        limitSamples(kernel, s, invert);
      } else {
        // Sub-band 0 has boosts of its own, so it is a run by itself.
        for (int32_t i = 0, end = 1; i < kSubbands; i = end++) {
          while (i > 0 && end < kSubbands && step[end] == step[i]) ++end;
          subbandGainOf(step[i], i == 0)(s + i, end - i, invert);
        }
      }
    }
    if (vuMode != 0) {
      const int32_t top = topSample(kernel, s);
      // Samples above full scale give the full peak.
      peak[c] = std::max<uint32_t>(peak[c], std::min(top >> 8, 0xFFFF));
    }
  }
  if (channels == 1) peak[1] = peak[0];
  return (peak[1] << 16) | (peak[0] & 0xFFFF);
}
