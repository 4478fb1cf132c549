// The decoder's inner loops in their portable and vector forms (SSE2, AVX2)
// give the same bits, on ordinary signals and at the ends of their input
// ranges; the form switch picks and reports forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

#include "platform/kernel/program.h"
#include "player/decoder/mp3_backend.h"
#include "player/decoder/mp3_decoder.h"
#include "player/decoder/mp3_kernels.h"

namespace {

TEST(KernelsTest, FormsByNameAndSwitch) {
  EXPECT_TRUE(mp3KernelAvailable(Mp3Kernel::portable));
  EXPECT_TRUE(mp3KernelAvailable(mp3BestKernel()));
  EXPECT_TRUE(mp3KernelAvailable(mp3ActiveKernel()));
  for (Mp3Kernel k : kMp3Kernels) {
    Mp3Kernel back = Mp3Kernel::portable;
    ASSERT_TRUE(mp3KernelByName(mp3KernelName(k), back));
    EXPECT_EQ(back, k);
  }
  Mp3Kernel unchanged = Mp3Kernel::sse2;
  EXPECT_FALSE(mp3KernelByName("AVX2", unchanged));
  EXPECT_FALSE(mp3KernelByName("", unchanged));
  EXPECT_EQ(unchanged, Mp3Kernel::sse2);
  const Mp3Kernel before = mp3ActiveKernel();
  for (Mp3Kernel k : kMp3Kernels) {
    EXPECT_EQ(mp3UseKernel(k), mp3KernelAvailable(k));
    if (mp3KernelAvailable(k)) {
      EXPECT_EQ(mp3ActiveKernel(), k);
    }
  }
  ASSERT_TRUE(mp3UseKernel(before));
}

// QMTARVO_SIMD as the test found it, put back at the end of a test.
struct SavedSimdVariable {
  const char* saved = std::getenv("QMTARVO_SIMD");
  std::string value = saved ? saved : "";
  ~SavedSimdVariable() {
    if (saved) {
      setenv("QMTARVO_SIMD", value.c_str(), 1);
    } else {
      unsetenv("QMTARVO_SIMD");
    }
  }
};

// QMTARVO_SIMD as a program's start reads it: each value, what it means and
// the line shown.
TEST(KernelsTest, SettingIsCheckedAtStart) {
  const SavedSimdVariable saved;
  std::string message;
  unsetenv("QMTARVO_SIMD");
  EXPECT_EQ(mp3CheckKernelSetting(message), Mp3KernelSetting::fine);
  EXPECT_TRUE(message.empty());
  setenv("QMTARVO_SIMD", "", 1);
  EXPECT_EQ(mp3CheckKernelSetting(message), Mp3KernelSetting::fine);
  for (Mp3Kernel k : kMp3Kernels) {
    setenv("QMTARVO_SIMD", mp3KernelName(k), 1);
    const Mp3KernelSetting s = mp3CheckKernelSetting(message);
    if (mp3KernelAvailable(k)) {
      EXPECT_EQ(s, Mp3KernelSetting::fine) << mp3KernelName(k);
      EXPECT_TRUE(message.empty());
    } else {
      EXPECT_EQ(s, Mp3KernelSetting::substituted) << mp3KernelName(k);
      EXPECT_NE(message.find(std::string("using ") + mp3KernelName(mp3BestKernel())), std::string::npos)
          << message;
    }
  }
  for (const char* bad : {"AVX2", "avx", "fast", "portable "}) {
    setenv("QMTARVO_SIMD", bad, 1);
    EXPECT_EQ(mp3CheckKernelSetting(message), Mp3KernelSetting::unknown) << bad;
    EXPECT_NE(message.find(std::string("'") + bad + "'"), std::string::npos) << message;
    EXPECT_NE(message.find("(portable, sse2, avx2 or neon)"), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos);
  }
}

// The programs' start-up check of QMTARVO_SIMD takes exactly the names the
// decoder knows.
TEST(KernelsTest, StartUpTableNamesEveryForm) {
  size_t count = 0;
  const EnvironmentChoice* choices = EnvironmentChoices(count);
  const EnvironmentChoice* simd = nullptr;
  for (size_t i = 0; i < count; ++i)
    if (std::string(choices[i].name) == "QMTARVO_SIMD") simd = &choices[i];
  ASSERT_NE(simd, nullptr);
  const SavedSimdVariable saved;
  for (Mp3Kernel k : kMp3Kernels) EXPECT_TRUE(simd->accepts(mp3KernelName(k))) << mp3KernelName(k);
  for (const char* bad : {"AVX2", "avx", "sse", "portable "}) EXPECT_FALSE(simd->accepts(bad)) << bad;
  setenv("QMTARVO_SIMD", "bogus", 1);
  std::string message;
  ASSERT_EQ(mp3CheckKernelSetting(message), Mp3KernelSetting::unknown);
  EXPECT_NE(message.find(std::string("(") + simd->valid + ")"), std::string::npos) << message;
}

// Each vector form against the portable one.
class KernelForms : public ::testing::TestWithParam<Mp3Kernel> {
 protected:
  void SetUp() override {
    if (!mp3KernelAvailable(GetParam())) GTEST_SKIP() << "this processor has no " << mp3KernelName(GetParam());
  }
};

// Histories as the matrixing leaves them (each row's 16 values stored
// twice), with values up to its output bound, the 32-bit range.
void fillHistory(int32_t* v, std::mt19937& rng, int32_t range) {
  std::uniform_int_distribution<int32_t> value(-range, range);
  std::bernoulli_distribution extreme(0.05);
  for (int32_t m = 0; m < 32; ++m)
    for (int32_t p = 0; p < 16; ++p) {
      int32_t x = value(rng);
      if (extreme(rng)) x = x < 0 ? INT32_MIN : INT32_MAX;
      v[32 * m + p] = v[32 * m + p + 16] = x;
    }
}

TEST_P(KernelForms, SynthesisWindowFormsAgree) {
  std::mt19937 rng(11);
  const int32_t ranges[] = {1 << 10, 1 << 22, 1 << 26, INT32_MAX};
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
          synthesisWindow(GetParam(), v, phase, b, stride);
          for (int32_t i = 0; i < 64; ++i)
            ASSERT_EQ(a[i], b[i]) << "range " << range << " phase " << phase << " stride " << stride
                                  << " sample " << i;
        }
    }
}

// Runs of quantized values, mostly small with larger ones among them, at
// every exponent the granule fields can give, both forms: the same values,
// and the same rejection at the same place.
TEST_P(KernelForms, RequantizeFormsAgree) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int32_t> small(-15, 15), large(-kMaxQuantized - 2, kMaxQuantized + 2);
  std::uniform_int_distribution<int32_t> length(0, 40);
  std::bernoulli_distribution rare(0.03);
  for (uint32_t a = 0; a < 700; ++a) {
    const int32_t count = length(rng);
    int32_t in[40];
    for (int32_t i = 0; i < count; ++i) in[i] = rare(rng) ? large(rng) : small(rng);
    if (a % 50 == 0 && count > 0) in[count / 2] = INT32_MIN;
    int32_t outA[40], outB[40];
    std::fill(outA, outA + 40, 0x5A5A5A5A);
    std::fill(outB, outB + 40, 0x5A5A5A5A);
    const int32_t rcA = requantize(Mp3Kernel::portable, in, outA, count, a);
    const int32_t rcB = requantize(GetParam(), in, outB, count, a);
    ASSERT_EQ(rcA, rcB) << "a " << a;
    for (int32_t i = 0; i < 40; ++i) ASSERT_EQ(outA[i], outB[i]) << "a " << a << " value " << i;
  }
}

// Sub-band samples over the whole 32-bit range (INT32_MIN included) through
// both forms of the effects: flat and with equalizer steps, every stereo
// mode, one and two channels, the fade-in, with and without peaks.
TEST_P(KernelForms, SubbandEffectsFormsAgree) {
  std::mt19937 rng(13);
  const int32_t ranges[] = {1 << 16, 1 << 24, INT32_MAX};
  std::uniform_int_distribution<int32_t> step(-8, 8);
  for (int32_t round = 0; round < 96; ++round) {
    std::uniform_int_distribution<int32_t> value(-ranges[round % 3], ranges[round % 3]);
    int32_t eq[2][32] = {};
    int32_t gain[2] = {};
    if (round % 4 == 3)
      for (int32_t c = 0; c < 2; ++c) {
        gain[c] = 3 * step(rng);
        for (int32_t& e : eq[c]) e = 3 * step(rng);
      }
    const int32_t channels = 1 + round % 2;
    const int32_t firstFrame = round % 11 == 0 ? 1 : 0;
    const int32_t vuMode = round / 2 % 2;
    const int32_t stereoMode = round / 4 % 4;
    static int32_t a[2][kGranuleLines], b[2][kGranuleLines];
    for (int32_t c = 0; c < 2; ++c)
      for (int32_t i = 0; i < kGranuleLines; ++i)
        a[c][i] = b[c][i] = i % 97 == 0 ? INT32_MIN : value(rng);
    const uint32_t peaks = round * 77u;
    const uint32_t pa =
        applySubbandEffects(Mp3Kernel::portable, a, channels, firstFrame, eq, gain, vuMode, peaks, stereoMode);
    const uint32_t pb =
        applySubbandEffects(GetParam(), b, channels, firstFrame, eq, gain, vuMode, peaks, stereoMode);
    ASSERT_EQ(pa, pb) << "round " << round;
    for (int32_t c = 0; c < 2; ++c)
      for (int32_t i = 0; i < kGranuleLines; ++i)
        ASSERT_EQ(a[c][i], b[c][i]) << "round " << round << " channel " << c << " sample " << i;
  }
}

// Granules of sub-band samples up to beyond the synthesis input limit, both
// strides, through both forms, each with its own history; and the portable
// form against 18 single-slot calls. Among them, slots at the input limit
// with the signs (bit k of kWorstSigns set: sub-band k negative) that drive
// the matrixing's last products and its outputs past 64 and 32 bits if
// they were formed plainly (and its largest sums, the other signs), slots
// with those signs just below twice full scale, the largest the portable
// matrixing takes without its limits and split products, just below a
// quarter of full scale, the largest for which the vector forms keep every
// value in 32 bits, and just below half of it, where some would not fit,
// also with every other slot small (pairs of slots of which one is in that
// range, the other not), and sub-band 0 alone near full scale, whose
// settled samples lie just inside and just past the 16-bit limits. With
// two channels the form also writes the second channel's slot (d, from the
// end of its buffer), which must leave the first channel's values as they
// were. From the middle on the granules start at odd phases, where pairs of
// slots wrap around the end of the history; besides, every third granule
// starts one slot later (one single-slot call on every history first), so
// that granules start at every phase and the history wraps at every place
// within them. Each form leaves the history as the single-slot calls do.
TEST_P(KernelForms, GranuleSynthesisFormsAgree) {
  struct State {
    int32_t v[kSynthHistory] = {};
    int32_t phase = 0;
    int16_t pcm[2 * kGranuleLines];
  };
  State a, b, c, d;
  std::mt19937 rng(9);
  const int32_t ranges[] = {1 << 8, 1 << 23, 1 << 25, INT32_MAX};
  for (int32_t granule = 0; granule < 140; ++granule) {
    if (granule == 70)
      for (State* s : {&a, &b, &c, &d}) s->phase = (s->phase + 1) & 15;
    std::uniform_int_distribution<int32_t> value(-ranges[granule % 4], ranges[granule % 4]);
    const int32_t channels = 1 + granule / 3 % 2;
    int32_t in[kGranuleLines];
    for (int32_t& x : in) x = value(rng);
    constexpr uint32_t kWorstSigns[2] = {0x99996666u, 0xFFFF0000u};
    constexpr int32_t kPlainMax = (1 << 25) - 1, kQuietMax = (1 << 22) - 1;
    const int32_t kind = granule % 7;
    if (kind == 6)
      // Sub-band 0 alone, constant near full scale: once settled, samples
      // of 32767 to 32769 (or their negatives) before the 16-bit hold.
      for (int32_t i = 0; i < kGranuleLines; ++i) {
        const int32_t magnitude = (1 << 24) - 512 + 128 * (granule / 14);
        in[i] = i % 32 != 0 ? 0 : granule / 7 % 2 != 0 ? -magnitude : magnitude;
      }
    else if (kind != 0)
      for (int32_t i = 0; i < kGranuleLines; ++i) {
        const int32_t magnitude = kind == 4   ? kSynthesisInputLimit
                                  : kind == 2 ? kPlainMax
                                  : kind == 1 ? kQuietMax
                                              : 2 * kQuietMax + 1;
        in[i] = (kWorstSigns[granule / 5 % 2] >> (i % 32)) & 1 ? -magnitude : magnitude;
        // Every other slot (the first or the second of each pair) small.
        if (kind == 5 && i / 32 % 2 == granule / 6 % 2) in[i] = value(rng) % (1 << 10);
      }
    int32_t inA[kGranuleLines], inB[kGranuleLines], inC[kGranuleLines], inD[kGranuleLines];
    std::copy(in, in + kGranuleLines, inA);
    std::copy(in, in + kGranuleLines, inB);
    std::copy(in, in + kGranuleLines, inC);
    std::copy(in, in + kGranuleLines, inD);
    if (granule % 3 == 2)
      for (State* s : {&a, &b, &c, &d}) {
        int32_t slot[32];
        std::copy(in, in + 32, slot);
        ASSERT_EQ(synthesize(slot, s->pcm, s->v, s->phase, 1), 0);
      }
    for (State* s : {&a, &b, &c, &d}) std::fill(s->pcm, s->pcm + 2 * kGranuleLines, int16_t{0x5A5A});
    ASSERT_EQ(synthesizeGranule(Mp3Kernel::portable, inA, a.pcm, a.v, a.phase, channels), 0);
    ASSERT_EQ(synthesizeGranule(GetParam(), inB, b.pcm, b.v, b.phase, channels), 0);
    if (channels == 2) {
      ASSERT_EQ(synthesizeGranule(GetParam(), inD, d.pcm + 1, d.v, d.phase, channels), 0);
      for (int32_t i = 0; i < kGranuleLines; ++i) {
        ASSERT_EQ(d.pcm[2 * i], 0x5A5A) << "granule " << granule << " sample " << i;
        ASSERT_EQ(d.pcm[2 * i + 1], a.pcm[2 * i]) << "granule " << granule << " sample " << i;
      }
    } else {
      ASSERT_EQ(synthesizeGranule(GetParam(), inD, d.pcm, d.v, d.phase, channels), 0);
    }
    for (int32_t t = 0; t < 18; ++t)
      ASSERT_EQ(synthesize(inC + 32 * t, c.pcm + 32 * channels * t, c.v, c.phase, channels), 0);
    ASSERT_EQ(a.phase, c.phase);
    for (int32_t i = 0; i < 2 * kGranuleLines; ++i) {
      ASSERT_EQ(a.pcm[i], c.pcm[i]) << "granule " << granule << " sample " << i;
      ASSERT_EQ(a.pcm[i], b.pcm[i]) << "granule " << granule << " sample " << i;
    }
    ASSERT_EQ(a.phase, b.phase);
    ASSERT_TRUE(std::equal(a.v, a.v + kSynthHistory, c.v)) << "granule " << granule;
    ASSERT_TRUE(std::equal(b.v, b.v + kSynthHistory, c.v)) << "granule " << granule;
  }
  int32_t in[kGranuleLines] = {};
  int16_t pcm[kGranuleLines];
  a.phase = 16;
  EXPECT_EQ(synthesizeGranule(Mp3Kernel::portable, in, pcm, a.v, a.phase, 1), kBadFrame);
  EXPECT_EQ(synthesizeGranule(GetParam(), in, pcm, a.v, a.phase, 1), kBadFrame);
}

// A long-block spectrum which the alias reduction turns into `wanted` (to
// within its rounding): each butterfly undone with the standard's
// coefficients (ISO/IEC 11172-3 Table B.9), whose cs^2 + ca^2 is 1.
void beforeAliasReduction(const double* wanted, int32_t* spectrum) {
  const double c[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
  double x[kGranuleLines];
  std::copy(wanted, wanted + kGranuleLines, x);
  for (int32_t sb = 0; sb < 31; ++sb)
    for (int32_t i = 0; i < 8; ++i) {
      const double cs = 1 / std::sqrt(1 + c[i] * c[i]), ca = c[i] / std::sqrt(1 + c[i] * c[i]);
      const int32_t lo = 18 * sb + 17 - i, up = 18 * (sb + 1) + i;
      const double l = wanted[lo], u = wanted[up];
      x[lo] = cs * l + ca * u;
      x[up] = cs * u - ca * l;
    }
  for (int32_t i = 0; i < kGranuleLines; ++i) spectrum[i] = static_cast<int32_t>(std::lround(x[i]));
}

// Long blocks whose lines (after the alias reduction) carry the signs of
// one output's cosines of the 18-point transform, cos(pi/72 (2n+1)(2k+1))
// for line k of every sub-band, which drive that output and the values
// multiplied on the way to it to their largest for lines of that size: just
// below full scale (the largest the vector forms take with single
// multiplications) and three quarters of it, just above full scale and
// twice it (past that range), and just below and above 8 times full scale
// (where lines are held), through every long window, twice so that the
// second granule adds the first one's overlap.
TEST_P(KernelForms, LongTransformsAtTheirLargestAgree) {
  constexpr double kFullScale = 1 << 26;
  // The alias reduction's rounding moves a line by up to 2.
  const double sizes[] = {kFullScale - 8,         (kFullScale - 8) * 3 / 4, kFullScale + 8,
                          2 * kFullScale - 8,     8 * kFullScale - 8,       8 * kFullScale + 8};
  for (int32_t n = 0; n < 18; ++n)
    for (double size : sizes)
      for (int32_t blockType : {0, 1, 3}) {
        int32_t overlapA[kGranuleLines] = {}, overlapB[kGranuleLines] = {};
        int32_t samplesA[kGranuleLines], samplesB[kGranuleLines];
        int32_t activeA = 0, activeB = 0;
        for (int32_t round = 0; round < 2; ++round) {
          double wanted[kGranuleLines];
          for (int32_t i = 0; i < kGranuleLines; ++i) {
            const int32_t k = i % 18;
            const bool negative = std::cos(M_PI / 72 * (2 * n + 1) * (2 * k + 1)) < 0;
            wanted[i] = negative != (round == 1) ? -size : size;
          }
          int32_t spectrumA[kGranuleLines], spectrumB[kGranuleLines];
          beforeAliasReduction(wanted, spectrumA);
          std::copy(spectrumA, spectrumA + kGranuleLines, spectrumB);
          ASSERT_EQ(hybridSynthesis(Mp3Kernel::portable, spectrumA, samplesA, overlapA, kGranuleLines,
                                    activeA, blockType, 0),
                    0);
          ASSERT_EQ(hybridSynthesis(GetParam(), spectrumB, samplesB, overlapB, kGranuleLines, activeB,
                                    blockType, 0),
                    0);
          for (int32_t i = 0; i < kGranuleLines; ++i) {
            ASSERT_EQ(samplesA[i], samplesB[i]) << "output " << n << " size " << size << " sample " << i;
            ASSERT_EQ(overlapA[i], overlapB[i]) << "output " << n << " size " << size << " overlap " << i;
          }
        }
      }
}

// Granule after granule of one channel through both forms, with the
// states kept apart: spectra of every size up to beyond the inputs' hold
// level, every block type, mixed blocks, and line counts that leave
// partial groups of sub-bands and silent sub-bands to flush; now and then
// overlaps at the ends of the 32-bit range, whose sums with the new
// values are held there.
TEST_P(KernelForms, HybridSynthesisFormsAgree) {
  struct State {
    int32_t overlap[kGranuleLines] = {};
    int32_t samples[kGranuleLines];
    int32_t active = 0;
  } a, b;
  std::mt19937 rng(5);
  const int32_t ranges[] = {1 << 12, 1 << 24, 1 << 28, INT32_MAX};
  std::uniform_int_distribution<int32_t> lines(0, kGranuleLines);
  std::uniform_int_distribution<int32_t> kind(0, 5);
  for (int32_t granule = 0; granule < 400; ++granule) {
    const int32_t range = ranges[granule % 4];
    std::uniform_int_distribution<int32_t> value(-range, range);
    const int32_t k = kind(rng);
    const int32_t blockType = k < 3 ? 0 : k - 2;  // long blocks most often
    const int32_t mixed = (blockType == 2 || granule % 7 == 0) && granule % 2 == 0 ? 1 : 0;
    const int32_t nonZero = lines(rng);
    int32_t spectrumA[kGranuleLines] = {};
    for (int32_t i = 0; i < nonZero; ++i) spectrumA[i] = value(rng);
    int32_t spectrumB[kGranuleLines];
    std::copy(spectrumA, spectrumA + kGranuleLines, spectrumB);
    std::fill(a.samples, a.samples + kGranuleLines, 0x5A5A5A5A);
    std::fill(b.samples, b.samples + kGranuleLines, 0x5A5A5A5A);
    if (granule % 9 == 8)
      for (int32_t i = 0; i < kGranuleLines; ++i)
        a.overlap[i] = b.overlap[i] = i % 3 == 0 ? INT32_MIN + i % 7 : i % 3 == 1 ? INT32_MAX - i % 5 : value(rng);
    ASSERT_EQ(hybridSynthesis(Mp3Kernel::portable, spectrumA, a.samples, a.overlap, nonZero, a.active,
                              blockType, mixed),
              0);
    ASSERT_EQ(hybridSynthesis(GetParam(), spectrumB, b.samples, b.overlap, nonZero, b.active,
                              blockType, mixed),
              0);
    ASSERT_EQ(a.active, b.active) << granule;
    for (int32_t i = 0; i < kGranuleLines; ++i) {
      ASSERT_EQ(a.samples[i], b.samples[i]) << "granule " << granule << " sample " << i;
      ASSERT_EQ(a.overlap[i], b.overlap[i]) << "granule " << granule << " overlap " << i;
      ASSERT_EQ(spectrumA[i], spectrumB[i]) << "granule " << granule << " line " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Vector, KernelForms,
                         ::testing::Values(Mp3Kernel::sse2, Mp3Kernel::avx2, Mp3Kernel::neon),
                         [](const ::testing::TestParamInfo<Mp3Kernel>& p) { return std::string(mp3KernelName(p.param)); });

}  // namespace
