// Inner loops of the decoder with a portable form and vector forms: on
// x86-64 for SSE2 (every x86-64 has it) and AVX2, on 64-bit ARM for NEON
// (every such processor has it). Every form computes the
// same integers in the same way, so they give the same bits; the tests hold
// them against each other.
//
// The form in use is chosen once at start-up: the one QMTARVO_SIMD names
// (portable, sse2, avx2 or neon) when this processor runs it, else the
// fastest it runs. Benchmarks and tests may switch forms with mp3UseKernel.
#pragma once

#include <cstdint>
#include <string>

#include "player/decoder/mp3_types.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TARVO_HAVE_AVX2_KERNELS 1
#define TARVO_HAVE_SSE2_KERNELS 1
#define TARVO_AVX2 __attribute__((target("avx2")))
#include <immintrin.h>
#endif

#if defined(__aarch64__)
#define TARVO_HAVE_NEON_KERNELS 1
#include <arm_neon.h>
#endif

enum class Mp3Kernel { portable, sse2, avx2, neon };

// Every form, slowest first.
inline constexpr Mp3Kernel kMp3Kernels[] = {Mp3Kernel::portable, Mp3Kernel::sse2, Mp3Kernel::avx2,
                                             Mp3Kernel::neon};

// The fastest kernel form this processor runs.
Mp3Kernel mp3BestKernel();
// The form the decoder uses (see above).
Mp3Kernel mp3ActiveKernel();
// Makes the decoder use `kernel` from now on; false, changing nothing, when
// this processor cannot run it.
bool mp3UseKernel(Mp3Kernel kernel);
// Whether this processor (and this build) can run `kernel`.
bool mp3KernelAvailable(Mp3Kernel kernel);
// "portable", "sse2", "avx2" or "neon".
const char* mp3KernelName(Mp3Kernel kernel);
// The form a QMTARVO_SIMD value names (case as written); false for any
// other value.
bool mp3KernelByName(const char* name, Mp3Kernel& kernel);

// What a program's start makes of QMTARVO_SIMD.
enum class Mp3KernelSetting {
  fine,        // unset, empty, or a form this processor runs
  substituted, // a form this processor cannot run: the fastest it runs is used
  unknown,     // no form's name
};
// Checks QMTARVO_SIMD; for substituted and unknown, `message` is the one
// line to show (without the program's name and the newline): the form used
// instead, or the valid names.
Mp3KernelSetting mp3CheckKernelSetting(std::string& message);
// mp3CheckKernelSetting for a program's main: shows the line on standard
// error as "PROGRAM: ...". False when the value is unknown and the program
// should exit with status 2.
bool mp3KernelSettingAccepted(const char* program);

// The synthesis window over one channel's history `synthV` (kSynthHistory
// values, the newest vector at `phase`, 0..15) to 32 PCM samples at `out`,
// `stride` apart.
void synthesisWindow(Mp3Kernel kernel, const int32_t* synthV, int32_t phase, int16_t* out,
                     int32_t stride);

// hybridSynthesis (see mp3_backend.h) in the given form.
int32_t hybridSynthesis(Mp3Kernel kernel, int32_t* spectrum, int32_t* subbandSamples,
                        int32_t* overlap, int32_t nonZeroLines, int32_t& activeSubbands,
                        int32_t blockType, int32_t mixedBlock);

// synthesize (see mp3_backend.h) over a granule's 18 time slots in the
// given form: slot t from subbands + 32 t to out + 32 t * (1 or 2).
int32_t synthesizeGranule(Mp3Kernel kernel, int32_t* subbands, int16_t* out, int32_t* synthV,
                          int32_t& synthPhase, int32_t channelCount);

// requantize (see mp3_backend.h) in the given form.
int32_t requantize(Mp3Kernel kernel, const int32_t* input, int32_t* output, int32_t count,
                   uint32_t a);

// applySubbandEffects (see mp3_backend.h) in the given form.
uint32_t applySubbandEffects(Mp3Kernel kernel, int32_t (*subbandSamples)[kGranuleLines],
                             int32_t channelCount, int32_t firstFrame,
                             const int32_t eqSubbandDb[2][32], const int32_t channelGainDb[2],
                             int32_t vuMode, uint32_t peaks, int32_t stereoMode);

#ifdef TARVO_HAVE_AVX2_KERNELS
// Exact 64-bit lane arithmetic that AVX2 lacks, shared by the vector forms.
namespace avx2 {

TARVO_AVX2 inline __m256i lanes(int64_t c) { return _mm256_set1_epi64x(c); }

// x >> s, arithmetic, by way of the logical shift of x + 2^63.
TARVO_AVX2 inline __m256i shiftDown(__m256i x, int s) {
  return _mm256_sub_epi64(_mm256_srli_epi64(_mm256_xor_si256(x, lanes(INT64_MIN)), s),
                          lanes(static_cast<int64_t>(uint64_t{1} << (63 - s))));
}

// A constant in all four 64-bit lanes, kept in memory in the form the
// vector instructions read directly.
struct Lanes4 {
  alignas(32) int64_t v[4];
  void set(int64_t c) { v[0] = v[1] = v[2] = v[3] = c; }
};

TARVO_AVX2 inline __m256i load(const Lanes4& c) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(c.v));
}

// x * c for 64-bit x and lanes 0 <= c < 2^31, whenever the product fits in
// 64 bits: the signed upper half of x times c, shifted up, plus the
// unsigned lower half times c.
TARVO_AVX2 inline __m256i times(__m256i x, __m256i c) {
  const __m256i high = _mm256_mul_epi32(_mm256_srli_epi64(x, 32), c);
  return _mm256_add_epi64(_mm256_slli_epi64(high, 32), _mm256_mul_epu32(x, c));
}

// The low 32 bits of each lane, as four 32-bit values.
TARVO_AVX2 inline __m128i narrow(__m256i x) {
  return _mm256_castsi256_si128(
      _mm256_permutevar8x32_epi32(x, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
}

}  // namespace avx2
#endif
