// Inner loops of the decoder with a portable form and, on x86-64, a vector
// form that is chosen at run time when the processor has AVX2. Both forms
// compute the same integers in the same way, so they give the same bits;
// the tests hold them against each other.
#pragma once

#include <cstdint>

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
