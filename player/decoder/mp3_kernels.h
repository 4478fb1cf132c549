// Inner loops of the decoder with a portable form and, on x86-64, a vector
// form that is chosen at run time when the processor has AVX2. Both forms
// compute the same integers in the same way, so they give the same bits;
// the tests hold them against each other.
#pragma once

#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TARVO_HAVE_AVX2_KERNELS 1
#define TARVO_AVX2 __attribute__((target("avx2")))
#include <immintrin.h>
#endif

enum class Mp3Kernel { portable, avx2 };

// The fastest kernel form this processor runs.
Mp3Kernel mp3BestKernel();
// Whether this processor (and this build) can run `kernel`.
bool mp3KernelAvailable(Mp3Kernel kernel);

// The synthesis window over one channel's history `synthV` (kSynthHistory
// values, the newest vector at `phase`, 0..15) to 32 PCM samples at `out`,
// `stride` apart.
void synthesisWindow(Mp3Kernel kernel, const int32_t* synthV, int32_t phase, int16_t* out,
                     int32_t stride);

// hybridSynthesis (see mp3_backend.h) in the given form.
int32_t hybridSynthesis(Mp3Kernel kernel, int32_t* spectrum, int32_t* subbandSamples,
                        int32_t* overlap, int32_t nonZeroLines, int32_t& activeSubbands,
                        int32_t blockType, int32_t mixedBlock);
