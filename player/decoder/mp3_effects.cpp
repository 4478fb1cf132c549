// Sub-band equalizer and gain, limiting, polarity inversion, the first
// frame's fade-in and the peak levels.
#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <utility>

#include "player/decoder/mp3_backend.h"
#include "player/decoder/mp3_kernels.h"
#include "player/decoder/stereo_arrangement.h"

namespace {

constexpr int32_t kSlots = 18;
constexpr int32_t kSubbands = 32;

// A gain step: x·mul + (x / div)·add, the division truncating toward zero.
struct StepGain {
  int32_t mul, div, add;
};

// The steps, -24..24 dB by 3 dB, for sub-bands 1..31 and for sub-band 0,
// which gets smaller boosts. Any other value is unity.
constexpr int32_t kLowestStep = -24;
constexpr int32_t kStepCount = 17;
constexpr StepGain kStepGains[kStepCount][2] = {
    {{0, 16, 1}, {0, 16, 1}},  // -24: x/16
    {{0, 12, 1}, {0, 12, 1}},  // -21: x/12
    {{0, 8, 1}, {0, 8, 1}},    // -18: x/8
    {{0, 5, 1}, {0, 5, 1}},    // -15: x/5
    {{0, 4, 1}, {0, 4, 1}},    // -12: x/4
    {{0, 3, 1}, {0, 3, 1}},    // -9: x/3
    {{0, 2, 1}, {0, 2, 1}},    // -6: x/2
    {{1, 4, -1}, {1, 4, -1}},  // -3: x - x/4
    {{1, 1, 0}, {1, 1, 0}},    // 0
    {{1, 2, 1}, {1, 3, 1}},    // +3: x + x/2; x + x/3
    {{2, 1, 0}, {1, 2, 1}},    // +6: x·2; x + x/2
    {{3, 1, 0}, {2, 1, 0}},    // +9
    {{4, 1, 0}, {3, 1, 0}},    // +12
    {{6, 1, 0}, {4, 1, 0}},    // +15
    {{8, 1, 0}, {5, 1, 0}},    // +18
    {{12, 1, 0}, {6, 1, 0}},   // +21
    {{16, 1, 0}, {8, 1, 0}},   // +24
};
constexpr StepGain kUnity = {1, 1, 0};

// The index of step e in kStepGains, or -1 when it is not a step.
constexpr int32_t stepIndex(int32_t e) {
  const int32_t i = (e - kLowestStep) / 3;
  return e >= kLowestStep && (e - kLowestStep) % 3 == 0 && i < kStepCount ? i : -1;
}

constexpr StepGain stepGainOf(int32_t e, bool lowest) {
  const int32_t i = stepIndex(e);
  return i >= 0 ? kStepGains[i][lowest ? 1 : 0] : kUnity;
}

template <typename T>
constexpr T applyGain(const StepGain& g, T x) {
  return x * g.mul + x / g.div * g.add;
}

// Whether step e leaves every sample as it is, from a table made at compile
// time (the test on a sample of 1000 divides, and it runs for every
// sub-band of every granule).
constexpr bool isUnity(const StepGain& g) { return applyGain<int32_t>(g, 1000) == 1000; }
struct UnitySteps {
  bool unity[kStepCount][2];
  constexpr UnitySteps() : unity{} {
    for (int32_t i = 0; i < kStepCount; ++i)
      for (int32_t l = 0; l < 2; ++l) unity[i][l] = isUnity(kStepGains[i][l]);
  }
};
constexpr UnitySteps kUnitySteps;
inline bool isUnityStep(int32_t e, bool lowest) {
  const int32_t i = stepIndex(e);
  return i < 0 || kUnitySteps.unity[i][lowest ? 1 : 0];
}

// A boost is limited below full scale; unity and cuts keep the synthesis
// range, as at flat settings.
constexpr bool isBoost(const StepGain& g) { return applyGain<int32_t>(g, 1000) > 1000; }
constexpr int32_t boundOf(const StepGain& g) { return isBoost(g) ? kBoostLimit : kSynthesisInputLimit; }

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
  constexpr StepGain kGain = stepGainOf(E, Lowest);
  constexpr int32_t kBound = boundOf(kGain);
  if (isBoost(kGain)) x = std::clamp(x, -kBound, kBound);
  const int32_t h = std::clamp(applyGain<int32_t>(kGain, x), -kBound, kBound);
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

template <size_t... I>
constexpr std::array<std::array<SubbandGain, 2>, kStepCount> subbandGains(std::index_sequence<I...>) {
  return {{{gainSubbands<kLowestStep + 3 * static_cast<int32_t>(I), false>,
            gainSubbands<kLowestStep + 3 * static_cast<int32_t>(I), true>}...}};
}
constexpr auto kSubbandGains = subbandGains(std::make_index_sequence<kStepCount>());

// Any other value is unity.
SubbandGain subbandGainOf(int32_t e, bool lowest) {
  const int32_t i = stepIndex(e);
  return kSubbandGains[i >= 0 ? i : stepIndex(0)][lowest ? 1 : 0];
}

// A channel's steps as the portable form takes them: runs of neighbouring
// sub-bands with one step.
void gainRuns(int32_t* s, const int32_t* step, bool invert) {
  // Sub-band 0 has boosts of its own, so it is a run by itself.
  for (int32_t i = 0, end = 1; i < kSubbands; i = end++) {
    while (i > 0 && end < kSubbands && step[end] == step[i]) ++end;
    subbandGainOf(step[i], i == 0)(s + i, end - i, invert);
  }
}

#ifdef TARVO_HAVE_AVX2_KERNELS
// The AVX2 form takes a whole slot of 32 sub-bands at once, each lane with
// its own step's numbers: a division by a power of two is a shift with the
// sign's rounding (AVX2 shifts each lane by its own count). Sub-bands whose
// step divides by 3, 5 or 12 are gained first, one at a time, and then
// pass the slot unchanged.
struct LaneGains {
  alignas(32) int32_t low[kSubbands], high[kSubbands];  // held there before the gain (boosts)
  alignas(32) int32_t mul[kSubbands], add[kSubbands], shift[kSubbands], round[kSubbands];
  alignas(32) int32_t floor[kSubbands], ceiling[kSubbands];  // the limit after it
  alignas(32) int32_t flip[kSubbands];                       // -1 inverts, 0 keeps
  uint32_t divided = 0;                                     // sub-bands gained one at a time
};

// The lanes for a channel's steps and inversion, which stay the same from
// granule to granule until the settings change, so they are kept.
const LaneGains& laneGainsFor(const int32_t* step, bool invert) {
  struct Kept {
    int32_t step[kSubbands] = {};
    bool invert = false;
    bool valid = false;
    LaneGains lanes;
  };
  thread_local Kept kept;
  if (kept.valid && kept.invert == invert && std::equal(step, step + kSubbands, kept.step)) return kept.lanes;
  LaneGains& l = kept.lanes;
  l.divided = 0;
  for (int32_t i = 0; i < kSubbands; ++i) {
    const StepGain g = stepGainOf(step[i], i == 0);
    const bool shifted = std::has_single_bit(static_cast<uint32_t>(g.div));
    const int32_t bound = boundOf(g);
    const bool held = shifted && isBoost(g);
    l.low[i] = held ? -bound : INT32_MIN;
    l.high[i] = held ? bound : INT32_MAX;
    l.mul[i] = shifted ? g.mul : 1;
    l.add[i] = shifted ? g.add : 0;
    l.shift[i] = shifted ? std::countr_zero(static_cast<uint32_t>(g.div)) : 0;
    l.round[i] = shifted ? g.div - 1 : 0;
    l.floor[i] = shifted ? -bound : INT32_MIN;
    l.ceiling[i] = shifted ? bound : INT32_MAX;
    l.flip[i] = shifted && invert ? -1 : 0;
    if (!shifted) l.divided |= 1u << i;
  }
  std::copy(step, step + kSubbands, kept.step);
  kept.invert = invert;
  kept.valid = true;
  return l;
}

TARVO_AVX2 void gainSlotsAvx2(int32_t* s, const LaneGains& l) {
  for (int32_t t = 0; t < kSlots; ++t) {
    int32_t* row = s + kSubbands * t;
    for (int32_t i = 0; i < kSubbands; ++i) {
      const int32_t y = std::clamp(row[i], l.low[i], l.high[i]);
      const int32_t q = (y + ((y >> 31) & l.round[i])) >> l.shift[i];
      const int32_t h = std::clamp(y * l.mul[i] + q * l.add[i], l.floor[i], l.ceiling[i]);
      row[i] = (h ^ l.flip[i]) - l.flip[i];
    }
  }
}

void gainAvx2(int32_t* s, const int32_t* step, bool invert) {
  const LaneGains& lanes = laneGainsFor(step, invert);
  for (uint32_t divided = lanes.divided; divided != 0; divided &= divided - 1) {
    const int32_t i = std::countr_zero(divided);
    subbandGainOf(step[i], i == 0)(s + i, 1, invert);
  }
  gainSlotsAvx2(s, lanes);
}
#endif

// Samples within -2^26..2^26 - 1, well inside the synthesis range (nearly
// all of them are): bits 26 to 31 of each alike, so that bits 27 to 31 of
// x ^ 2x are clear.
constexpr int32_t kWithinBits = 26;
constexpr uint32_t kOutsideMask = ~((2u << kWithinBits) - 1);

bool withinPortable(const int32_t* s) {
  uint32_t spread = 0;
  for (int32_t i = 0; i < kGranuleLines; ++i) {
    const uint32_t x = static_cast<uint32_t>(s[i]);
    spread |= x ^ (x << 1);
  }
  return (spread & kOutsideMask) == 0;
}

// Unity gain: the synthesis range alone, which keeps the sign by itself.
// At flat settings the output is then the standard's, which saturates only
// the PCM: legal streams drive their sub-bands past full scale. A granule
// whose samples all lie well inside the range is left as it is.
// One loop per sign: a multiplication by the sign would be an emulated
// 32-bit vector multiplication on SSE2.
void limitPortable(int32_t* s, bool invert) {
  if (withinPortable(s)) {
    if (invert)
      for (int32_t i = 0; i < kGranuleLines; ++i) s[i] = -s[i];
    return;
  }
  if (invert)
    for (int32_t i = 0; i < kGranuleLines; ++i) s[i] = -std::clamp(s[i], -kSynthesisInputLimit, kSynthesisInputLimit);
  else
    for (int32_t i = 0; i < kGranuleLines; ++i) s[i] = std::clamp(s[i], -kSynthesisInputLimit, kSynthesisInputLimit);
}

// Starting from 0, it finds the largest positive sample; negative ones do not count toward the
// peak, and a granule without positive samples gives 0.
int32_t topPortable(const int32_t* s) {
  int32_t top = 0;
  for (int32_t i = 0; i < kGranuleLines; ++i) top = std::max(top, s[i]);
  return top;
}

#ifdef TARVO_HAVE_AVX2_KERNELS
// Eight samples a step cover the 576 lines in 72 steps with no remainder. Unaligned loads and
// stores place no alignment demand on s.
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
  // The register holds eight running maxima, one per lane; the largest of them is the result.
  alignas(32) int32_t lanes[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), top);
  return *std::max_element(lanes, lanes + 8);
}
#endif

#ifdef TARVO_HAVE_SSE2_KERNELS
// SSE2 has no 32-bit minimum or maximum: a comparison picks each lane.
inline __m128i select(__m128i mask, __m128i a, __m128i b) {
  // A comparison sets a lane to all ones or all zeros, so the two masked halves never overlap and
  // the OR takes a or b whole.
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

bool withinSse2(const int32_t* s) {
  __m128i spread = _mm_setzero_si128();
  for (int32_t i = 0; i < kGranuleLines; i += 4) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    spread = _mm_or_si128(spread, _mm_xor_si128(x, _mm_slli_epi32(x, 1)));
  }
  const __m128i outside = _mm_and_si128(spread, _mm_set1_epi32(static_cast<int32_t>(kOutsideMask)));
  return _mm_movemask_epi8(_mm_cmpeq_epi32(outside, _mm_setzero_si128())) == 0xFFFF;
}

void limitSse2(int32_t* s, bool invert) {
  if (withinSse2(s)) {
    if (invert)
      for (int32_t i = 0; i < kGranuleLines; i += 4) {
        __m128i* at = reinterpret_cast<__m128i*>(s + i);
        _mm_storeu_si128(at, _mm_sub_epi32(_mm_setzero_si128(), _mm_loadu_si128(at)));
      }
    return;
  }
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

// Picks the loop for the kernel. A kernel this build lacks falls through to the portable loop,
// which gives the same values.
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
      // Steps of 0 everywhere (the usual settings) are flat without the
      // test of each step.
      int32_t anyStep = 0;
      for (int32_t i = 0; i < kSubbands; ++i) anyStep |= step[i];
      bool flat = true;
      for (int32_t i = 0; anyStep != 0 && i < kSubbands; ++i) flat = flat && isUnityStep(step[i], i == 0);
      if (flat) {
        limitSamples(kernel, s, invert);
      } else {
#ifdef TARVO_HAVE_AVX2_KERNELS
        if (kernel == Mp3Kernel::avx2)
          gainAvx2(s, step, invert);
        else
          gainRuns(s, step, invert);
#else
        gainRuns(s, step, invert);
#endif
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
