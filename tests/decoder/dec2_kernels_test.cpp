// The decoder's inner loops in their portable and vector forms give the
// same bits, on ordinary signals and at the ends of their input ranges.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "player/decoder/mp3_backend.h"
#include "player/decoder/mp3_kernels.h"

namespace {

TEST(KernelsTest, PortableAlwaysAvailable) {
  EXPECT_TRUE(mp3KernelAvailable(Mp3Kernel::portable));
  EXPECT_TRUE(mp3KernelAvailable(mp3BestKernel()));
}

// Histories as the matrixing leaves them (each row's 16 values stored
// twice), with values up to the matrixing's output bound of 2^30.
void fillHistory(int32_t* v, std::mt19937& rng, int32_t range) {
  std::uniform_int_distribution<int32_t> value(-range, range);
  std::bernoulli_distribution extreme(0.05);
  for (int32_t m = 0; m < 32; ++m)
    for (int32_t p = 0; p < 16; ++p) {
      int32_t x = value(rng);
      if (extreme(rng)) x = x < 0 ? -(1 << 30) : (1 << 30);
      v[32 * m + p] = v[32 * m + p + 16] = x;
    }
}

TEST(KernelsTest, SynthesisWindowFormsAgree) {
  if (!mp3KernelAvailable(Mp3Kernel::avx2)) GTEST_SKIP() << "this processor has no AVX2";
  std::mt19937 rng(11);
  const int32_t ranges[] = {1 << 10, 1 << 22, 1 << 26, 1 << 30};
  for (int32_t range : ranges)
    for (int32_t round = 0; round < 20; ++round) {
      int32_t v[kSynthHistory];
      fillHistory(v, rng, range);
      for (int32_t phase = 0; phase < 16; ++phase)
        for (int32_t stride = 1; stride <= 2; ++stride) {
          int16_t a[64], b[64];
          std::fill(a, a + 64, int16_t{0x5A5A});
          std::fill(b, b + 64, int16_t{0x5A5A});
          synthesisWindow(Mp3Kernel::portable, v, phase, a, stride);
          synthesisWindow(Mp3Kernel::avx2, v, phase, b, stride);
          for (int32_t i = 0; i < 64; ++i)
            ASSERT_EQ(a[i], b[i]) << "range " << range << " phase " << phase << " stride " << stride
                                  << " sample " << i;
        }
    }
}

}  // namespace
