// Back-end stages of the decoder: requantization, granule stereo and
// reordering, the hybrid filter bank, the sub-band effects and the
// synthesis, each against its defining formula or its fixed figures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "player/decoder/mp3_backend.h"
#include "player/decoder/mp3_backend_tables.h"
#include "player/decoder/mp3_decoder.h"
#include "player/decoder/mp3_kernels.h"
#include "player/decoder/mp3_tables.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

int32_t requantizeOne(int32_t q, uint32_t a) {
  int32_t out = 0x5A5A5A5A;
  EXPECT_EQ(requantize(&q, &out, 1, a), 0);
  return out;
}

double exactRequantized(int32_t q, uint32_t a) {
  const double v = std::pow(std::abs(q), 4.0 / 3.0) * std::pow(2.0, -static_cast<double>(a) / 4) *
                   67108864.0;
  return q < 0 ? -v : v;
}

// The exact value clipped at the saturation limit, within the truncations
// of the shifts: a few units, or a few parts per million.
void expectNearExact(int32_t got, int32_t q, uint32_t a) {
  const double want = std::fmax(-2147483647.0, std::fmin(2147483647.0, exactRequantized(q, a)));
  EXPECT_NEAR(got, want, 4 + std::fabs(want) * 4e-6) << "q=" << q << " a=" << a;
}

// ---- Requantization ---------------------------------------------------------

TEST(RequantizeTest, FixedValues) {
  struct Case {
    int32_t q;
    uint32_t a;
    int32_t want;
  };
  const Case cases[] = {
      {1, 0, 67108864},    {-1, 0, -67108864},  {4, 0, 426114726},   {64, 40, 16777215},
      {16, 8, 676414960},  {14, 0, 2147483647}, {15, 0, 2147483647}, {16, 0, 2147483647},
      {-16, 0, -2147483647}, {200, 0, 2147483647}, {1, 124, 0},      {5, 124, 0},
      {1000, 124, 312},    {0, 0, 0},           {3, 200, 0},         {8206, 200, 0},
      {1000, 200, 0},      {1, 0xFFFFFFF0u, 0}, {9, 0xFFFFFFF0u, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(requantizeOne(c.q, c.a), c.want) << "q=" << c.q << " a=" << c.a;
}

TEST(RequantizeTest, LargestEscapeValueAndBeyond) {
  int32_t in[3] = {8206, 8207, 5};
  int32_t out[3] = {0, 0x1234, 0x1234};
  EXPECT_EQ(requantize(in, out, 3, 100), kBadFrame);
  expectNearExact(out[0], 8206, 100);
  EXPECT_EQ(out[1], 0x1234);  // the stop leaves the rest unwritten
  EXPECT_EQ(out[2], 0x1234);
  int32_t neg = -8207;
  EXPECT_EQ(requantize(&neg, &neg, 1, 0), kBadFrame);
}

// Every magnitude over a range of exponents stays within a small relative
// error of the exact power (the table and polynomial paths alike).
TEST(RequantizeTest, AgreesWithExactPower) {
  std::vector<int32_t> q;
  for (int32_t m = 0; m <= kMaxQuantized; m += (m < 300 ? 1 : 7)) q.push_back(m);
  q.push_back(kMaxQuantized);
  std::vector<int32_t> out(q.size());
  for (uint32_t a = 0; a < 160; a += 3) {
    ASSERT_EQ(requantize(q.data(), out.data(), static_cast<int32_t>(q.size()), a), 0);
    for (size_t i = 0; i < q.size(); ++i) expectNearExact(out[i], q[i], a);
  }
}

TEST(RequantizeTest, InPlaceWithSigns) {
  int32_t v[6] = {-3, 2, -100, 300, 0, -8000};
  const int32_t copy[6] = {-3, 2, -100, 300, 0, -8000};
  ASSERT_EQ(requantize(v, v, 6, 21), 0);
  for (int i = 0; i < 6; ++i) {
    expectNearExact(v[i], copy[i], 21);
    EXPECT_EQ(v[i] < 0, copy[i] < 0);
  }
}

// Groups of one to four values at and just past the range looked up whole
// (-16..15) give, value by value, what the arithmetic gives each (taken
// beside 17, which sends the pair past the look-up), in every form, over
// exponents from saturation to silence; a value past kMaxQuantized stops
// the group.
TEST(RequantizeTest, GroupsAtTheLookUpRangeAgreeWithTheArithmetic) {
  const int32_t groups[][4] = {{-16, 15, -1, 0},   {15, -16, 15, -16}, {-17, 15, 0, 1},     {16, -16, 3, -3},
                               {-16, -16, -16, -16}, {16, -16, 16, -16}, {16, 16, 16, 16},    {0, 0, 0, 17},
                               {-15, 14, 2, -2},   {128, -129, -16, 15}, {INT32_MIN, 0, 0, 0}, {-16, 8207, 1, 1}};
  for (Mp3Kernel kernel : kMp3Kernels) {
    if (!mp3KernelAvailable(kernel)) continue;
    for (uint32_t a : {0u, 1u, 2u, 3u, 4u, 7u, 21u, 64u, 127u, 131u, 132u, 133u, 140u, 200u, 0xFFFFFFF0u})
      for (const auto& g : groups)
        for (int32_t n = 1; n <= 4; ++n) {
          int32_t out[4] = {0x5A5A5A5A, 0x5A5A5A5A, 0x5A5A5A5A, 0x5A5A5A5A};
          const int32_t rc = requantize(kernel, g, out, n, a);
          bool bad = false;
          for (int i = 0; i < n && !bad; ++i) {
            const int32_t beside[2] = {g[i], 17};
            int32_t computed[2];
            bad = requantize(kernel, beside, computed, 2, a) != 0;
            if (!bad) {
              EXPECT_EQ(out[i], computed[0]) << mp3KernelName(kernel) << " q=" << g[i] << " a=" << a << " n=" << n;
            }
          }
          EXPECT_EQ(rc, bad ? kBadFrame : 0) << mp3KernelName(kernel) << " a=" << a << " n=" << n;
        }
  }
}

// ---- Constant tables ---------------------------------------------------------

int32_t q31(double v) {
  const double r = std::floor(v * 2147483648.0 + 0.5);
  return static_cast<int32_t>(std::fmin(r, 2147483647.0));
}

TEST(BackendTablesTest, RecomputedFromFormulas) {
  for (int k = 0; k < 4; ++k) EXPECT_EQ(quarterStep[k], q31(std::pow(2.0, -k / 4.0)));
  EXPECT_EQ(quarterStep[1], 0x6BA27E65);
  EXPECT_EQ(quarterStep[3], 0x4C1BF829);
  for (int k = 0; k < 4; ++k)
    for (int m = 0; m < 16; ++m) {
      const double v = std::pow(m, 4.0 / 3.0) * std::pow(2.0, -k / 4.0) * (m < 4 ? 268435456.0 : 33554432.0);
      EXPECT_EQ(smallPow[k][m], static_cast<int32_t>(std::floor(v + 0.5))) << k << " " << m;
    }
  for (int m = 16; m <= 128; ++m)
    EXPECT_EQ(midPow[m - 16], static_cast<int32_t>(std::floor(
                                  std::pow(m, 4.0 / 3.0) * (m < 64 ? 8388608.0 : 2097152.0) + 0.5)));
  for (int p = 0; p < 7; ++p) {
    const double t = std::tan(p * kPi / 12);
    EXPECT_EQ(isRatio[p], q31(t / (1 + t))) << p;
  }
  const double c[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(aliasCs[i], q31(1 / std::sqrt(1 + c[i] * c[i])));
    EXPECT_EQ(aliasCa[i], q31(c[i] / std::sqrt(1 + c[i] * c[i])));
  }
  const auto fixed = [](double v, int bits) {
    return static_cast<int32_t>(std::floor(v * std::ldexp(1.0, bits) + 0.5));
  };
  for (int k = 0; k < 9; ++k) {
    EXPECT_EQ(imdctCos9[k], fixed(std::cos(kPi * k / 18), 28));
    EXPECT_EQ(imdctPost9[k], fixed(1 / (2 * std::cos(kPi * (2 * k + 1) / 36)), 28));
  }
  for (int n = 0; n < 18; ++n)
    EXPECT_EQ(imdctPost18[n], fixed(1 / (2 * std::cos(kPi * (2 * n + 1) / 72)), 25));
  for (int n = 0; n < 6; ++n)
    for (int k = 0; k < 6; ++k)
      EXPECT_EQ(imdctCos6[n][k], q31(std::cos(kPi / 24 * (2 * n + 1) * (2 * k + 1))));
  const struct {
    int size, bits;
    const int32_t* table;
  } dcts[] = {{32, 27, dctFactor32}, {16, 28, dctFactor16}, {8, 29, dctFactor8}, {4, 30, dctFactor4},
              {2, 31, dctFactor2}};
  for (const auto& d : dcts)
    for (int j = 0; j < d.size / 2; ++j) {
      const double f = 1 / (2 * std::cos((2 * j + 1) * kPi / (2 * d.size)));
      EXPECT_EQ(d.table[j], static_cast<int32_t>(std::floor(f * std::ldexp(1.0, d.bits) + 0.5)))
          << d.size << " " << j;
    }
  for (int i = 0; i < 36; ++i) {
    const double lw = std::sin(kPi / 36 * (i + 0.5));
    const auto sw = [](int j) { return std::sin(kPi / 12 * (j + 0.5)); };
    EXPECT_EQ(imdctWindow[0][i], q31(lw));
    EXPECT_EQ(imdctWindow[1][i], q31(i < 18 ? lw : i < 24 ? 1.0 : i < 30 ? sw(i - 18) : 0.0));
    EXPECT_EQ(imdctWindow[3][i], q31(i < 6 ? 0.0 : i < 12 ? sw(i - 6) : i < 18 ? 1.0 : lw));
    EXPECT_EQ(imdctWindow[2][i], q31(i < 12 ? sw(i) : 0.0));
  }
}


// ---- Granule dequantization and stereo -------------------------------------

constexpr int32_t kOne = 1 << 26;             // 1.0 in Q26
constexpr double kHalfRoot = 0.70710678118654752;  // 1/sqrt(2)

struct GranuleFixture {
  int32_t spectrum[2][kGranuleLines] = {};
  int32_t nonZero[2] = {};
  ScaleFactors sf[2] = {};
  GranuleInfo gi[2] = {};
  FrameHeader header{};
  int32_t scratch[kGranuleLines] = {};

  // MPEG-1 44.1 kHz (or MPEG-2 22.05 kHz), exponent 0 everywhere: q = 1
  // requantizes to exactly 1.0.
  GranuleFixture(int32_t id, int32_t mode, int32_t modeExtension) {
    header.id = id;
    header.layer = 1;
    header.mode = mode;
    header.mode_extension = modeExtension;
    for (GranuleInfo& g : gi) g.global_gain = 210;
  }
  int32_t run() { return processGranule(spectrum, nonZero, sf, gi, header, scratch); }
};

TEST(ProcessGranuleTest, RejectsInconsistentFields) {
  struct Case {
    const char* what;
    void (*spoil)(GranuleFixture&);
  };
  const Case cases[] = {
      {"non-zero count 577", [](GranuleFixture& f) { f.nonZero[1] = 577; }},
      {"negative non-zero count", [](GranuleFixture& f) { f.nonZero[0] = -1; }},
      {"id 2", [](GranuleFixture& f) { f.header.id = 2; }},
      {"sampling frequency 3", [](GranuleFixture& f) { f.header.sampling_frequency = 3; }},
      {"mode extension 4", [](GranuleFixture& f) { f.header.mode_extension = 4; }},
      {"block type 4", [](GranuleFixture& f) { f.gi[1].block_type = 4; }},
      {"mixed flag 2", [](GranuleFixture& f) { f.gi[0].mixed_block_flag = 2; }},
      {"global gain 256", [](GranuleFixture& f) { f.gi[0].global_gain = 256; }},
      {"scalefac_scale 2", [](GranuleFixture& f) { f.gi[1].scalefac_scale = 2; }},
      {"preflag 2", [](GranuleFixture& f) { f.gi[0].preflag = 2; }},
      {"joint stereo with block types 0 and 2",
       [](GranuleFixture& f) { f.header.mode_extension = 2; f.gi[1].block_type = 2; }},
      {"joint stereo with different mixed flags",
       [](GranuleFixture& f) {
         f.header.mode_extension = 1;
         f.gi[0].block_type = f.gi[1].block_type = 2;
         f.gi[1].mixed_block_flag = 1;
       }},
  };
  for (const Case& c : cases) {
    GranuleFixture f(1, 1, 0);
    f.spectrum[0][0] = 5;
    f.nonZero[0] = 1;
    c.spoil(f);
    EXPECT_EQ(f.run(), kBadFrame) << c.what;
    EXPECT_EQ(f.spectrum[0][0], 5) << c.what;  // nothing touched
  }
  // The same block types in plain stereo are fine.
  GranuleFixture f(1, 0, 2);
  f.gi[1].block_type = 2;
  EXPECT_EQ(f.run(), 0);
}

TEST(ProcessGranuleTest, MiddleSideLongBlocks) {
  GranuleFixture f(1, 1, 2);
  const int32_t mid[3] = {1, 2, -3}, side[3] = {1, -2, 1};
  for (int i = 0; i < 3; ++i) {
    f.spectrum[0][i] = mid[i];
    f.spectrum[1][i] = side[i];
  }
  f.nonZero[0] = 3;
  f.nonZero[1] = 2;
  ASSERT_EQ(f.run(), 0);
  EXPECT_EQ(f.nonZero[0], 3);
  EXPECT_EQ(f.nonZero[1], 3);
  for (int i = 0; i < 3; ++i) {
    const double m = exactRequantized(mid[i], 0) * kHalfRoot, s = exactRequantized(side[i], 0) * kHalfRoot;
    EXPECT_NEAR(f.spectrum[0][i], m + s, 8) << i;
    EXPECT_NEAR(f.spectrum[1][i], m - s, 8) << i;
  }
  for (int i = 3; i < kGranuleLines; ++i) ASSERT_EQ(f.spectrum[0][i] | f.spectrum[1][i], 0);
}

// Values that requantize to the largest magnitude: their sums and
// differences are held at the 32-bit range, each by the bound of its sign.
TEST(ProcessGranuleTest, MiddleSideHoldsSumsAtThe32BitRange) {
  GranuleFixture f(1, 1, 2);
  const int32_t mid[4] = {1000, 1000, -1000, -1000}, side[4] = {1000, -1000, 1000, -1000};
  const int32_t left[4] = {INT32_MAX, 0, 0, INT32_MIN}, right[4] = {0, INT32_MAX, INT32_MIN, 0};
  for (int i = 0; i < 4; ++i) {
    f.spectrum[0][i] = mid[i];
    f.spectrum[1][i] = side[i];
  }
  f.nonZero[0] = f.nonZero[1] = 4;
  ASSERT_EQ(f.run(), 0);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(f.spectrum[0][i], left[i]) << i;
    EXPECT_EQ(f.spectrum[1][i], right[i]) << i;
  }
}

TEST(ProcessGranuleTest, IntensityPositionsMpeg1) {
  struct Case {
    int8_t position;
    int32_t modeExtension;
    double left, right;  // shares of the left input
  };
  const Case cases[] = {
      {0, 1, 0.0, 1.0}, {3, 1, 0.5, 0.5}, {6, 1, 1.0, 0.0},
      {2, 1, 0.3660254, 0.6339746},
      {7, 3, kHalfRoot, kHalfRoot},  // illegal position with middle/side: both get L/sqrt(2)
      {7, 1, 1.0, 0.0},              // illegal without middle/side: a long band stays as it is
  };
  for (const Case& c : cases) {
    GranuleFixture f(1, 1, c.modeExtension);
    f.spectrum[0][1] = 1;
    f.nonZero[0] = 2;
    f.sf[1].values[0] = c.position;
    ASSERT_EQ(f.run(), 0) << int(c.position);
    EXPECT_NEAR(f.spectrum[0][1], c.left * kOne, 2) << int(c.position);
    EXPECT_NEAR(f.spectrum[1][1], c.right * kOne, 2) << int(c.position);
  }
  GranuleFixture f(1, 1, 1);
  f.spectrum[0][0] = 1;
  f.nonZero[0] = 1;
  f.sf[1].values[0] = 8;
  EXPECT_EQ(f.run(), kBadFrame);
}

TEST(ProcessGranuleTest, IntensityPositionsMpeg2) {
  const double q = std::pow(2.0, -0.25);
  struct Case {
    int8_t position;
    int32_t scale;  // low bit of the right channel's scalefac_compress
    double left, right;
  };
  const Case cases[] = {
      {0, 0, 1.0, 1.0},       {1, 0, q, 1.0},         {2, 0, 1.0, q},
      {3, 0, q * q, 1.0},     {1, 1, q * q, 1.0},     {4, 1, 1.0, 0.5},
      {-7, 0, 1.0, 1.0},  // illegal, long band, no middle/side: left as it is
  };
  for (const Case& c : cases) {
    GranuleFixture f(0, 1, 1);
    f.spectrum[0][2] = 1;
    f.nonZero[0] = 3;
    f.sf[1].values[0] = c.position;
    // Positions of 3 bits in the first group (7 bands), none in the others.
    f.gi[1].scalefac_compress = 2 * 108 + c.scale;
    ASSERT_EQ(f.run(), 0) << int(c.position);
    const double right = c.position < 0 ? 0.0 : c.right;
    EXPECT_NEAR(f.spectrum[0][2], c.left * kOne, 4) << int(c.position) << " " << c.scale;
    EXPECT_NEAR(f.spectrum[1][2], right * kOne, 4) << int(c.position) << " " << c.scale;
  }
}

// The top band has no position of its own and takes the one of the band
// below it (legal or illegal); when the intensity region is the top band
// alone, MPEG-2 uses position 0 and MPEG-1 treats it as illegal. A position
// coded with zero bits is illegal in MPEG-2. Illegal positions are
// middle/side bands when middle/side is on, else left as they are.
TEST(ProcessGranuleTest, IntensityTopBandAndIllegalPositions) {
  const double q = std::pow(2.0, -0.25);
  // Right channel position widths 3, 0, 2 (scalefac_compress >> 1 = 110).
  constexpr int32_t kWidths302 = 2 * 110;
  struct Case {
    const char* what;
    int32_t id, modeExtension, block;  // block: 0 long, 2 short
    int32_t scalefacCompress;          // of the right channel
    int8_t below;                      // position of the band below the top band
    bool rightUpToBelow;               // right channel non-zero up to that band
    double left, right;                // top band's shares of the left input
  };
  const Case cases[] = {
      {"MPEG-2 long: top band takes band 20's position", 0, 1, 0, kWidths302, 2, false, 1.0, q},
      {"MPEG-2 long: illegal band 20 makes band 21 illegal", 0, 1, 0, kWidths302, -3, false, 1.0,
       0.0},
      {"MPEG-2 long: illegal top band with middle/side", 0, 3, 0, kWidths302, -3, false,
       kHalfRoot, kHalfRoot},
      {"MPEG-2 long: only the top band, position 0", 0, 1, 0, kWidths302, -3, true, 1.0, 1.0},
      {"MPEG-2 long: only the top band with middle/side", 0, 3, 0, kWidths302, 3, true, 1.0, 1.0},
      {"MPEG-2 short: band 12 takes band 11's position", 0, 1, 2, kWidths302, 1, false, q, 1.0},
      {"MPEG-2 short: illegal band 11, middle/side", 0, 3, 2, kWidths302, -3, false, kHalfRoot,
       kHalfRoot},
      {"MPEG-1 long: top band takes band 20's position", 1, 1, 0, 0, 3, false, 0.5, 0.5},
      {"MPEG-1 long: only the top band is illegal", 1, 1, 0, 0, 3, true, 1.0, 0.0},
      {"MPEG-1 short: band 12 takes band 11's position", 1, 1, 2, 0, 6, false, 1.0, 0.0},
  };
  for (const Case& c : cases) {
    GranuleFixture f(c.id, 1, c.modeExtension);
    f.gi[0].block_type = f.gi[1].block_type = c.block;
    f.gi[1].scalefac_compress = c.scalefacCompress;
    const uint16_t* lb = longBandStart[c.id][0];
    const uint16_t* sb = shortBandStart[c.id][0];
    int32_t belowLine, topLine, belowByte;  // Huffman order
    if (c.block == 2) {
      belowLine = 3 * sb[11] + 2 * (sb[12] - sb[11]);  // window 2
      topLine = 3 * sb[12] + 2 * (sb[13] - sb[12]);
      belowByte = 3 * 11 + 2;
    } else {
      belowLine = lb[20];
      topLine = lb[21];
      belowByte = 20;
    }
    f.spectrum[0][belowLine] = 1;
    f.spectrum[0][topLine] = 1;
    f.nonZero[0] = topLine + 1;
    if (c.rightUpToBelow) {
      f.spectrum[1][belowLine] = 1;
      f.nonZero[1] = belowLine + 1;
    }
    f.sf[1].values[belowByte] = c.below;
    ASSERT_EQ(f.run(), 0) << c.what;
    // Short blocks land in filter-bank order: window 2 of the line's sub-band.
    const int32_t at = c.block == 2 ? 18 * (sb[12] / 6) + 6 * 2 + sb[12] % 6 : topLine;
    EXPECT_NEAR(f.spectrum[0][at], c.left * kOne, 4) << c.what;
    EXPECT_NEAR(f.spectrum[1][at], c.right * kOne, 4) << c.what;
  }
}

// MPEG-2: a group of width 0 carries no positions, and each of its bands
// counts as illegal (the all-ones value of a zero-bit field); a coded 0 in
// a wider group is the legal position 0.
TEST(ProcessGranuleTest, ZeroWidthPositionsAreIllegalMpeg2) {
  for (const int32_t modeExtension : {1, 3}) {
    GranuleFixture f(0, 1, modeExtension);
    f.gi[1].scalefac_compress = 2 * 1;  // widths 0, 0, 1: bands 0..13 uncoded, 14..20 one bit
    const uint16_t* lb = longBandStart[0][0];
    f.spectrum[0][lb[2]] = 1;   // band 2: uncoded
    f.spectrum[0][lb[15]] = 1;  // band 15: coded 0
    f.nonZero[0] = lb[15] + 1;
    ASSERT_EQ(f.run(), 0);
    const bool ms = modeExtension == 3;
    EXPECT_NEAR(f.spectrum[0][lb[2]], (ms ? kHalfRoot : 1.0) * kOne, 4) << modeExtension;
    EXPECT_NEAR(f.spectrum[1][lb[2]], (ms ? kHalfRoot : 0.0) * kOne, 4) << modeExtension;
    EXPECT_NEAR(f.spectrum[0][lb[15]], kOne, 4) << modeExtension;
    EXPECT_NEAR(f.spectrum[1][lb[15]], kOne, 4) << modeExtension;
  }
}

TEST(ProcessGranuleTest, ShortBlockReorder) {
  GranuleFixture f(1, 3, 0);
  f.gi[0].block_type = 2;
  f.spectrum[0][6] = 1;  // band 0, window 1, line 2
  f.nonZero[0] = 7;
  ASSERT_EQ(f.run(), 0);
  EXPECT_EQ(f.nonZero[0], 9);
  for (int i = 0; i < kGranuleLines; ++i) ASSERT_EQ(f.spectrum[0][i], i == 8 ? kOne : 0) << i;

  // A value in band 3 window 2 (line 12 + 2 of that window) of a short block
  // lands in sub-band 2, after windows 0 and 1.
  GranuleFixture g(1, 3, 0);
  g.gi[0].block_type = 2;
  g.spectrum[0][3 * 12 + 4 * 2 + 1] = -1;
  g.nonZero[0] = 3 * 12 + 10;
  ASSERT_EQ(g.run(), 0);
  EXPECT_EQ(g.nonZero[0], 3 * 14);
  EXPECT_EQ(g.spectrum[0][18 * 2 + 6 * 2 + 1], -kOne);
}

TEST(ProcessGranuleTest, SilentGranules) {
  struct Case {
    int32_t blockType, mixed, wantNonZero;
  };
  const Case cases[] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 36}};
  for (const Case& c : cases) {
    GranuleFixture f(1, 0, 0);
    for (GranuleInfo& g : f.gi) {
      g.block_type = c.blockType;
      g.mixed_block_flag = c.mixed;
    }
    ASSERT_EQ(f.run(), 0);
    EXPECT_EQ(f.nonZero[0], c.wantNonZero);
    EXPECT_EQ(f.nonZero[1], c.wantNonZero);
    for (int ch = 0; ch < 2; ++ch)
      for (int i = 0; i < kGranuleLines; ++i) ASSERT_EQ(f.spectrum[ch][i], 0);
  }
}

TEST(ProcessGranuleTest, ScaleFactorsAndGainsSetTheExponent) {
  // Exponent = 210 - global_gain + ((sf + pretab) << (1 + scalefac_scale)).
  GranuleFixture f(1, 3, 0);
  f.gi[0].global_gain = 200;       // 10 quarter steps
  f.gi[0].preflag = 1;             // band 15 adds 2
  f.gi[0].scalefac_scale = 1;
  f.sf[0].values[15] = 1;
  const int32_t line = longBandStart[1][0][15];
  f.spectrum[0][line] = 100;
  f.spectrum[0][0] = 1;
  f.nonZero[0] = line + 1;
  ASSERT_EQ(f.run(), 0);
  expectNearExact(f.spectrum[0][line], 100, 10 + ((1 + 2) << 2));
  expectNearExact(f.spectrum[0][0], 1, 10);
  // Short blocks add 8 quarter steps per sub-block gain step.
  GranuleFixture g(1, 3, 0);
  g.gi[0].block_type = 2;
  g.gi[0].subblock_gain[2] = 3;
  g.sf[0].values[3 * 1 + 2] = 2;  // band 1, window 2
  g.spectrum[0][3 * 4 + 4 * 2] = 9;
  g.nonZero[0] = 3 * 4 + 9;
  ASSERT_EQ(g.run(), 0);
  expectNearExact(g.spectrum[0][18 * 0 + 6 * 2 + 4], 9, 24 + (2 << 1));
}

// Any field values the front end can hand over, any spectra: the result is
// 0 or kBadFrame, the counts stay in range and the filter bank and the
// synthesis take the output as it is (the sanitizers watch every step).
TEST(ProcessGranuleTest, ArbitraryInputsStayInBounds) {
  std::mt19937 rng(5);
  auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
  int32_t overlap[2][kGranuleLines] = {};
  int32_t active[2] = {};
  int32_t samples[2][kGranuleLines];
  int32_t v[2][kSynthHistory] = {};
  int32_t phase[2] = {};
  int16_t pcm[64];
  int accepted = 0;
  for (int round = 0; round < 3000; ++round) {
    GranuleFixture f(pick(0, 1), pick(0, 3), pick(0, 3));
    f.header.sampling_frequency = pick(0, 2);
    const int32_t blockType = pick(0, 3), mixed = pick(0, 1);
    for (GranuleInfo& g : f.gi) {
      g.block_type = round % 7 == 0 ? pick(0, 3) : blockType;
      g.mixed_block_flag = round % 11 == 0 ? pick(0, 1) : mixed;
      g.global_gain = pick(0, 255);
      g.scalefac_scale = pick(0, 1);
      g.preflag = pick(0, 1);
      g.scalefac_compress = pick(0, 511);
      for (int32_t& sbg : g.subblock_gain) sbg = pick(0, 7);
    }
    for (ScaleFactors& sf : f.sf)
      for (int8_t& b : sf.values) b = static_cast<int8_t>(pick(-31, 31));
    const int32_t limit = round % 5 == 0 ? kMaxQuantized + 1 : (round % 2 ? 15 : 2000);
    for (int ch = 0; ch < 2; ++ch) {
      f.nonZero[ch] = pick(0, kGranuleLines);
      for (int i = 0; i < f.nonZero[ch]; ++i) f.spectrum[ch][i] = pick(-limit, limit);
    }
    const int32_t rc = f.run();
    ASSERT_TRUE(rc == 0 || rc == kBadFrame);
    if (rc != 0) continue;
    ++accepted;
    const int32_t channels = f.header.mode == 3 ? 1 : 2;
    for (int ch = 0; ch < channels; ++ch) {
      ASSERT_GE(f.nonZero[ch], 0);
      ASSERT_LE(f.nonZero[ch], kGranuleLines);
      ASSERT_EQ(hybridSynthesis(f.spectrum[ch], samples[ch], overlap[ch], f.nonZero[ch], active[ch],
                                f.gi[ch].block_type, f.gi[ch].mixed_block_flag),
                0);
    }
    const int32_t eq[2][32] = {}, gain[2] = {24, -24};
    applySubbandEffects(samples, channels, round % 13 == 0, eq, gain, 1, 0, round & 3);
    for (int ch = 0; ch < channels; ++ch)
      for (int t = 0; t < 18; t += 5) ASSERT_EQ(synthesize(samples[ch] + 32 * t, pcm, v[ch], phase[ch], 2), 0);
  }
  EXPECT_GT(accepted, 1000);
}

// ---- Hybrid filter bank -------------------------------------------------------

// The standard's IMDCT of one sub-band with the window of block type bt,
// in full precision; x[36].
void exactImdct(const double* X, int32_t bt, double* x) {
  auto longW = [](int i) { return std::sin(kPi / 36 * (i + 0.5)); };
  auto shortW = [](int i) { return std::sin(kPi / 12 * (i + 0.5)); };
  for (int i = 0; i < 36; ++i) x[i] = 0;
  if (bt == 2) {
    for (int w = 0; w < 3; ++w)
      for (int i = 0; i < 12; ++i) {
        double y = 0;
        for (int k = 0; k < 6; ++k) y += X[6 * w + k] * std::cos(kPi / 24 * (2 * i + 7) * (2 * k + 1));
        x[6 + 6 * w + i] += y * shortW(i);
      }
    return;
  }
  for (int i = 0; i < 36; ++i) {
    double y = 0;
    for (int k = 0; k < 18; ++k) y += X[k] * std::cos(kPi / 72 * (2 * i + 19) * (2 * k + 1));
    double w = longW(i);
    if (bt == 1) w = i < 18 ? longW(i) : i < 24 ? 1 : i < 30 ? shortW(i - 18) : 0;
    if (bt == 3) w = i < 6 ? 0 : i < 12 ? shortW(i - 6) : i < 18 ? 1 : longW(i);
    x[i] = y * w;
  }
}

struct HybridFixture {
  int32_t spectrum[kGranuleLines] = {};
  int32_t out[kGranuleLines];
  int32_t overlap[kGranuleLines] = {};
  int32_t active = 0;
  HybridFixture() { std::fill(out, out + kGranuleLines, 0x5A5A5A5A); }
};

TEST(HybridSynthesisTest, SingleLineImpulse) {
  HybridFixture f;
  f.spectrum[0] = kOne;
  ASSERT_EQ(hybridSynthesis(f.spectrum, f.out, f.overlap, 1, f.active, 0, 0), 0);
  EXPECT_EQ(f.active, 1);
  double X[18] = {1.0}, x[36];
  exactImdct(X, 0, x);
  for (int t = 0; t < 18; ++t) {
    EXPECT_NEAR(f.out[32 * t], x[t] * 16777216.0, 2) << t;
    EXPECT_NEAR(f.overlap[t], x[18 + t] * 16777216.0, 2) << t;
    for (int sb = 1; sb < 32; ++sb) ASSERT_EQ(f.out[32 * t + sb], 0);
  }
  EXPECT_NEAR(f.out[32 * 4], 2456966, 2);
}

TEST(HybridSynthesisTest, AliasButterflyAtTheTopOfSubbandZero) {
  HybridFixture f;
  f.spectrum[17] = kOne;
  ASSERT_EQ(hybridSynthesis(f.spectrum, f.out, f.overlap, 18, f.active, 0, 0), 0);
  EXPECT_EQ(f.active, 2);
  const double cs0 = 1 / std::sqrt(1 + 0.36), ca0 = -0.6 / std::sqrt(1 + 0.36);
  double X0[18] = {}, X1[18] = {}, x0[36], x1[36];
  X0[17] = cs0;
  X1[0] = ca0;
  exactImdct(X0, 0, x0);
  exactImdct(X1, 0, x1);
  for (int t = 0; t < 18; ++t) {
    EXPECT_NEAR(f.out[32 * t], x0[t] * 16777216.0, 3) << t;
    EXPECT_NEAR(f.out[32 * t + 1], (t & 1 ? -1 : 1) * x1[t] * 16777216.0, 3) << t;
  }
}

TEST(HybridSynthesisTest, ShortWindowOne) {
  HybridFixture f;
  f.spectrum[6] = kOne;  // window 1, line 0 of sub-band 0
  ASSERT_EQ(hybridSynthesis(f.spectrum, f.out, f.overlap, 7, f.active, 2, 0), 0);
  double X[18] = {}, x[36];
  X[6] = 1.0;
  exactImdct(X, 2, x);
  for (int t = 0; t < 12; ++t) EXPECT_EQ(f.out[32 * t], 0) << t;
  for (int t = 12; t < 18; ++t) EXPECT_NEAR(f.out[32 * t], x[t] * 16777216.0, 2) << t;
  for (int t = 0; t < 6; ++t) EXPECT_NEAR(f.overlap[t], x[18 + t] * 16777216.0, 2) << t;
  for (int t = 6; t < 18; ++t) EXPECT_EQ(f.overlap[t], 0) << t;
}

TEST(HybridSynthesisTest, SilenceEmptiesTheOverlapOnce) {
  HybridFixture f;
  for (int i = 0; i < 5 * 18; ++i) f.overlap[i] = 1000 + i;
  f.active = 5;
  ASSERT_EQ(hybridSynthesis(f.spectrum, f.out, f.overlap, 0, f.active, 2, 0), 0);
  EXPECT_EQ(f.active, 0);
  for (int sb = 0; sb < 32; ++sb)
    for (int t = 0; t < 18; ++t) {
      const int32_t want = sb < 5 ? (sb & 1 && t & 1 ? -1 : 1) * (1000 + 18 * sb + t) : 0;
      ASSERT_EQ(f.out[32 * t + sb], want) << sb << " " << t;
    }
  for (int i = 0; i < kGranuleLines; ++i) ASSERT_EQ(f.overlap[i], 0);
  // A long block with no lines still runs sub-band 0.
  ASSERT_EQ(hybridSynthesis(f.spectrum, f.out, f.overlap, 0, f.active, 0, 0), 0);
  EXPECT_EQ(f.active, 1);
}

TEST(HybridSynthesisTest, RejectsArgumentsOutOfRange) {
  struct Case {
    int32_t nonZero, active, blockType, mixed;
  };
  const Case cases[] = {{577, 0, 0, 0}, {-1, 0, 0, 0}, {10, 33, 0, 0}, {10, -1, 0, 0},
                        {10, 0, 4, 0},  {10, 0, -1, 0}, {10, 0, 2, 2}};
  for (const Case& c : cases) {
    HybridFixture f;
    f.spectrum[0] = 77;
    f.overlap[0] = 55;
    f.active = c.active;
    EXPECT_EQ(hybridSynthesis(f.spectrum, f.out, f.overlap, c.nonZero, f.active, c.blockType, c.mixed),
              kBadFrame);
    EXPECT_EQ(f.active, c.active);
    EXPECT_EQ(f.spectrum[0], 77);
    EXPECT_EQ(f.overlap[0], 55);
    EXPECT_EQ(f.out[0], 0x5A5A5A5A);
  }
}

// One line of sub-band 0 (a long block, no alias boundary) at or past the
// level where lines are held, 8 times full scale, among small ones: at the
// level the output is the exact transform's; past it, exactly the output of
// the line at the level.
TEST(HybridSynthesisTest, LinesPastTheHoldLevelActAsIt) {
  constexpr int32_t kHold = 1 << 29;
  struct Case {
    int32_t line, heldTo;
  };
  const Case cases[] = {{kHold - 1, kHold - 1}, {-kHold, -kHold},       {kHold + 8, kHold},
                        {kHold + (1 << 20), kHold}, {INT32_MAX, kHold}, {-kHold - 8, -kHold},
                        {INT32_MIN, -kHold}};
  std::mt19937 rng(29);
  std::uniform_int_distribution<int32_t> small(-(1 << 24), 1 << 24);
  for (int32_t blockType : {0, 1, 3})
    for (int32_t k = 0; k < 18; ++k)
      for (const Case& c : cases) {
        HybridFixture past, at;
        for (int i = 0; i < 18; ++i) past.spectrum[i] = at.spectrum[i] = small(rng);
        past.spectrum[k] = c.line;
        at.spectrum[k] = c.heldTo;
        double X[18], x[36];
        for (int i = 0; i < 18; ++i) X[i] = at.spectrum[i] / double(kOne);
        // Eight lines make one active sub-band.
        ASSERT_EQ(hybridSynthesis(past.spectrum, past.out, past.overlap, 8, past.active, blockType, 0), 0);
        ASSERT_EQ(hybridSynthesis(at.spectrum, at.out, at.overlap, 8, at.active, blockType, 0), 0);
        exactImdct(X, blockType, x);
        for (int t = 0; t < 18; ++t) {
          ASSERT_EQ(past.out[32 * t], at.out[32 * t]) << c.line << " at " << k << " t " << t;
          ASSERT_EQ(past.overlap[t], at.overlap[t]) << c.line << " at " << k << " t " << t;
          ASSERT_NEAR(at.out[32 * t], x[t] * 16777216.0, 8) << c.heldTo << " at " << k << " t " << t;
          ASSERT_NEAR(at.overlap[t], x[18 + t] * 16777216.0, 8) << c.heldTo << " at " << k << " t " << t;
        }
      }
}

// Random spectra of every block kind over two granules against the exact
// transforms: within a few units of Q24 (1 PCM step is 512 units).
TEST(HybridSynthesisTest, AgreesWithExactTransforms) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int32_t> value(-kOne / 4, kOne / 4);
  struct Kind {
    int32_t blockType, mixed;
  };
  const Kind kinds[] = {{0, 0}, {1, 0}, {3, 0}, {2, 0}, {2, 1}, {1, 1}, {3, 1}};
  for (const Kind& kind : kinds) {
    HybridFixture f;
    double overlap[kGranuleLines] = {};
    for (int granule = 0; granule < 2; ++granule) {
      for (int i = 0; i < 400; ++i) f.spectrum[i] = value(rng);
      for (int i = 400; i < kGranuleLines; ++i) f.spectrum[i] = 0;
      double X[kGranuleLines];
      for (int i = 0; i < kGranuleLines; ++i) X[i] = f.spectrum[i] / double(kOne);
      const bool pureShort = kind.blockType == 2 && !kind.mixed;
      const int boundaries = kind.blockType == 2 ? (kind.mixed ? 1 : 0) : 31;
      const double c[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
      for (int sb = 0; !pureShort && sb < boundaries; ++sb)
        for (int i = 0; i < 8; ++i) {
          const double cs = 1 / std::sqrt(1 + c[i] * c[i]), ca = c[i] * cs;
          const double lo = X[18 * sb + 17 - i], up = X[18 * (sb + 1) + i];
          X[18 * sb + 17 - i] = lo * cs - up * ca;
          X[18 * (sb + 1) + i] = up * cs + lo * ca;
        }
      ASSERT_EQ(hybridSynthesis(f.spectrum, f.out, f.overlap, 400, f.active, kind.blockType, kind.mixed), 0);
      for (int sb = 0; sb < 32; ++sb) {
        double x[36];
        const int32_t bt = kind.mixed && sb < 2 ? 0 : kind.blockType;
        exactImdct(X + 18 * sb, bt, x);
        for (int t = 0; t < 18; ++t) {
          double want = (x[t] + overlap[18 * sb + t]) * 16777216.0;
          if (sb & 1 && t & 1) want = -want;
          ASSERT_NEAR(f.out[32 * t + sb], want, 8) << kind.blockType << kind.mixed << " sb " << sb << " t " << t;
          overlap[18 * sb + t] = x[18 + t];
        }
      }
    }
  }
}

// ---- Sub-band effects ------------------------------------------------------------

struct EffectsFixture {
  int32_t samples[2][kGranuleLines] = {};
  int32_t eq[2][32] = {};
  int32_t gain[2] = {};
  uint32_t run(int32_t channels, int32_t firstFrame = 0, int32_t stereoMode = 0, int32_t vu = 1,
               uint32_t peaks = 0) {
    return applySubbandEffects(samples, channels, firstFrame, eq, gain, vu, peaks, stereoMode);
  }
};

TEST(SubbandEffectsTest, GainFactorsPerStep) {
  struct Case {
    int32_t db;
    int32_t upper, lowest;  // results for x = 1200 in sub-bands 1..31 and 0
  };
  const Case cases[] = {
      {24, 19200, 9600}, {21, 14400, 7200}, {18, 9600, 6000}, {15, 7200, 4800}, {12, 4800, 3600},
      {9, 3600, 2400},   {6, 2400, 1800},   {3, 1800, 1600},  {0, 1200, 1200},  {1, 1200, 1200},
      {-3, 900, 900},    {-6, 600, 600},    {-9, 400, 400},   {-12, 300, 300},  {-15, 240, 240},
      {-18, 150, 150},   {-21, 100, 100},   {-24, 75, 75},
  };
  for (const Case& c : cases) {
    EffectsFixture f;
    for (int i = 0; i < 32; ++i) f.eq[0][i] = c.db;
    for (int i = 0; i < kGranuleLines; ++i) f.samples[0][i] = (i & 1) ? 1200 : -1200;
    f.run(1);
    for (int t = 0; t < 18; ++t)
      for (int sb = 0; sb < 32; ++sb) {
        const int32_t mag = sb == 0 ? c.lowest : c.upper;
        const int32_t i = 32 * t + sb;
        ASSERT_EQ(f.samples[0][i], (i & 1) ? mag : -mag) << c.db << " dB, sub-band " << sb;
      }
  }
}

TEST(SubbandEffectsTest, StepsAddAndLimit) {
  EffectsFixture f;
  f.gain[0] = 12;
  f.eq[0][0] = f.eq[0][7] = 18;  // 30 is limited to 24
  f.eq[0][5] = -12;              // 0 in total
  f.samples[0][0] = 100;
  f.samples[0][7] = 100;
  f.samples[0][5] = 100;
  f.samples[0][6] = 100;         // eq 0, gain 12
  f.run(1);
  EXPECT_EQ(f.samples[0][0], 800);
  EXPECT_EQ(f.samples[0][7], 1600);
  EXPECT_EQ(f.samples[0][5], 100);
  EXPECT_EQ(f.samples[0][6], 400);
  // Gain 0 takes the equalizer step as it is: +3 on 7 gives 10, or 9 in sub-band 0.
  EffectsFixture g;
  g.eq[0][0] = g.eq[0][5] = 3;
  g.samples[0][0] = g.samples[0][5] = 7;
  g.run(1);
  EXPECT_EQ(g.samples[0][0], 9);
  EXPECT_EQ(g.samples[0][5], 10);
}

// Boosted sub-bands are limited just below full scale; at unity gain and
// for cuts, flat settings or not, samples past full scale pass up to the
// synthesis range, so that a loud legal stream keeps the standard's output.
// No sample changes sign.
TEST(SubbandEffectsTest, LimitsBoostsBelowFullScaleAndTheRestAtTheSynthesisRange) {
  constexpr int32_t kRange = kSynthesisInputLimit;
  struct Case {
    int32_t db, otherDb, x, want;  // otherDb: the step of another sub-band
  };
  const Case cases[] = {
      {0, 0, 16777216, 16777216},      {0, 0, -(1 << 26), -(1 << 26)},
      {0, 0, kRange + 1, kRange},      {0, 0, 2147483647, kRange},
      {0, 0, -2147483647 - 1, -kRange}, {0, 12, 1 << 26, 1 << 26},
      {0, 12, -2147483647 - 1, -kRange}, {-3, 0, 2147483647, kRange},
      {-6, 0, 1 << 26, 1 << 25},       {-24, 0, -31, -1},
      {24, 0, 1 << 28, kBoostLimit},   {24, 0, -(1 << 22), -kBoostLimit},
      {24, 0, 1 << 20, kBoostLimit},   {24, 0, (1 << 20) - 1, 16777200},
      {3, 0, 1 << 26, kBoostLimit},    {3, 0, 2147483647, kBoostLimit},
  };
  for (const Case& c : cases) {
    EffectsFixture f;
    f.eq[0][3] = c.db;
    f.eq[0][9] = c.otherDb;
    f.samples[0][3] = c.x;
    f.run(1);
    EXPECT_EQ(f.samples[0][3], c.want) << c.db << " " << c.otherDb << " " << c.x;
  }
}

// Every step on every layout of neighbouring sub-bands (alone, in pairs,
// in long runs, next to other steps), with and without inversion, gives
// each sample its step's gain taken in 64-bit arithmetic, held at the
// step's bound (boosts below full scale, unity and cuts at the synthesis
// range) and never of the other sign: odd and negative samples (where
// truncation shows), values near the bounds and the extremes of 32 bits.
TEST(SubbandEffectsTest, EveryStepOnEveryLayoutIsItsGainHeld) {
  auto gained = [](int32_t e, bool lowest, int64_t x) -> int64_t {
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
  };
  auto held = [&](int32_t e, bool lowest, int32_t x) {
    const int64_t bound = gained(e, lowest, 1000) > 1000 ? kBoostLimit : kSynthesisInputLimit;
    const int64_t h = gained(e, lowest, x);
    if (x < 0) return static_cast<int32_t>(h < -bound || h > 0 ? -bound : h);
    return static_cast<int32_t>(h > bound || h < 0 ? bound : h);
  };
  std::mt19937 rng(29);
  const int32_t special[] = {0, 1, -1, 3, -3, 7, -7, 1201, -1201, kBoostLimit, -kBoostLimit, kBoostLimit + 1,
                             -kBoostLimit - 1, kSynthesisInputLimit, -kSynthesisInputLimit, 1 << 30, -(1 << 30),
                             2147483647, -2147483647 - 1};
  // Runs of 1, 2, 4 and 25 sub-bands of one step between others.
  const int32_t layout[32] = {0, 1, 1, 2, 2, 2, 2, 3, 4, 4, 4, 4, 4, 4, 4, 4,
                              4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4};
  std::vector<int32_t> steps;
  for (int32_t e = -24; e <= 24; e += 3) steps.push_back(e);
  steps.push_back(5);  // not a step: unity
  for (const int32_t e : steps) {
    for (int32_t other : {0, 6, -9}) {
      for (int32_t stereoMode : {0, 2}) {
        EffectsFixture f;
        // The step under test on runs 0, 2 and 4; `other` on runs 1 and 3.
        for (int32_t i = 0; i < 32; ++i) f.eq[0][i] = layout[i] % 2 == 0 ? e : other;
        int32_t in[kGranuleLines];
        for (int32_t i = 0; i < kGranuleLines; ++i) {
          const uint32_t r = rng();
          in[i] = i % 3 == 0 ? special[r % std::size(special)]
                  : i % 3 == 1 ? static_cast<int32_t>(r) : static_cast<int32_t>(r % 40000001) - 20000000;
          f.samples[0][i] = in[i];
        }
        f.run(1, 0, stereoMode, 0);
        for (int32_t i = 0; i < kGranuleLines; ++i) {
          const int32_t sb = i % 32;
          const int32_t want = held(f.eq[0][sb], sb == 0, in[i]);
          ASSERT_EQ(f.samples[0][i], stereoMode == 2 ? -want : want)
              << "step " << f.eq[0][sb] << " sub-band " << sb << " x " << in[i] << " mode " << stereoMode;
        }
      }
    }
  }
}

// At flat settings a granule whose samples all lie within -2^26..2^26 - 1
// is left as it is (or only inverted): one sample at or past that range,
// and at or past the synthesis range, at the ends and in every lane of a
// vector, among small ones, in every form, with and without the
// inversion, comes out limited and the others unchanged.
TEST(SubbandEffectsTest, OneSampleAtOrPastTheRangesAmongSmallOnes) {
  constexpr int32_t kRange = kSynthesisInputLimit;
  struct Case {
    int32_t x, want;
  };
  const Case cases[] = {{(1 << 26) - 1, (1 << 26) - 1}, {1 << 26, 1 << 26},   {-(1 << 26), -(1 << 26)},
                        {-(1 << 26) - 1, -(1 << 26) - 1}, {kRange, kRange},    {kRange + 1, kRange},
                        {-kRange, -kRange},             {-kRange - 1, -kRange}, {INT32_MAX, kRange},
                        {INT32_MIN, -kRange}};
  std::mt19937 rng(26);
  std::uniform_int_distribution<int32_t> small(-(1 << 24), 1 << 24);
  for (Mp3Kernel kernel : kMp3Kernels) {
    if (!mp3KernelAvailable(kernel)) continue;
    for (int32_t at : {0, 1, 2, 3, 4, 5, 6, 7, 301, kGranuleLines - 2, kGranuleLines - 1})
      for (const Case& c : cases)
        for (int32_t mode : {0, 2}) {  // mode 2 inverts channel 0
          EffectsFixture f;
          for (int32_t& v : f.samples[0]) v = small(rng);
          f.samples[0][at] = c.x;
          int32_t before[kGranuleLines];
          std::copy(f.samples[0], f.samples[0] + kGranuleLines, before);
          applySubbandEffects(kernel, f.samples, 1, 0, f.eq, f.gain, 0, 0, mode);
          const int32_t sign = mode == 2 ? -1 : 1;
          for (int32_t i = 0; i < kGranuleLines; ++i)
            ASSERT_EQ(f.samples[0][i], sign * (i == at ? c.want : before[i]))
                << mp3KernelName(kernel) << " x=" << c.x << " at " << at << " mode " << mode << " sample " << i;
        }
  }
}

TEST(SubbandEffectsTest, StereoModeInversions) {
  struct Case {
    int32_t channels, mode, sign0, sign1;
  };
  const Case cases[] = {{2, 0, 1, 1}, {2, 1, 1, 1}, {2, 2, -1, 1}, {2, 3, 1, -1}, {1, 2, -1, 0}, {1, 3, 1, 0}};
  for (const Case& c : cases) {
    EffectsFixture f;
    f.samples[0][40] = 5000;
    f.samples[1][40] = 6000;
    f.run(c.channels, 0, c.mode);
    EXPECT_EQ(f.samples[0][40], 5000 * c.sign0) << c.mode;
    if (c.channels == 2) EXPECT_EQ(f.samples[1][40], 6000 * c.sign1) << c.mode;
    else EXPECT_EQ(f.samples[1][40], 6000);  // the absent channel is not touched
  }
}

TEST(SubbandEffectsTest, FirstFrameFadesIn) {
  EffectsFixture f;
  f.eq[0][0] = 24;  // ignored during the first frame
  for (int t = 0; t < 18; ++t) f.samples[0][32 * t] = 1 << 24;
  f.samples[0][1] = -(1 << 24) - 1000;  // not limited either
  const uint32_t peaks = f.run(1, 1, 2);
  for (int t = 0; t < 18; ++t) EXPECT_EQ(f.samples[0][32 * t], (1 << 24) >> (9 - t / 2)) << t;
  EXPECT_EQ(f.samples[0][1], (-(1 << 24) - 1000) / 512);
  EXPECT_EQ(peaks & 0xFFFF, static_cast<uint32_t>((1 << 23) >> 8));  // slots 16 and 17
  EffectsFixture g;
  g.samples[0][0] = g.samples[0][1] = 1 << 24;  // slot 0 only
  EXPECT_EQ(g.run(1, 1) & 0xFFFF, 128u);
}

TEST(SubbandEffectsTest, PeaksPerChannel) {
  EffectsFixture f;
  f.samples[0][10] = 25600;
  f.samples[0][11] = -16000000;  // negative samples do not count
  f.samples[1][500] = 51200;
  EXPECT_EQ(f.run(2, 0, 0, 1, 0x00100050), (200u << 16) | 100u);
  EXPECT_EQ(f.run(2, 0, 0, 1, 0x03000300), (0x300u << 16) | 0x300u);  // kept when larger
  EXPECT_EQ(f.run(2, 0, 0, 0, 0x00020001), 0x00020001u);              // no meters: unchanged
  EffectsFixture m;
  m.samples[0][3] = 2560;
  EXPECT_EQ(m.run(1), (10u << 16) | 10u);  // one channel: repeated in the high half
  // Inversion happens before the peaks are taken.
  EffectsFixture inv;
  inv.samples[0][0] = -25600;
  EXPECT_EQ(inv.run(1, 0, 2) & 0xFFFF, 100u);
}

// ---- Polyphase synthesis --------------------------------------------------------

struct SynthFixture {
  int32_t v[kSynthHistory] = {};
  int32_t phase = 0;
  int16_t pcm[64];
  SynthFixture() { std::fill(pcm, pcm + 64, int16_t{0x5A5A}); }
  void slot(const int32_t* in, int32_t channels = 1) {
    int32_t s[32];
    std::memcpy(s, in, sizeof s);
    ASSERT_EQ(synthesize(s, pcm, v, phase, channels), 0);
  }
};

TEST(SynthesizeTest, ZeroInZeroOut) {
  SynthFixture f;
  const int32_t zero[32] = {};
  f.slot(zero);
  for (int j = 0; j < 32; ++j) EXPECT_EQ(f.pcm[j], 0);
  EXPECT_EQ(f.phase, 15);
}

TEST(SynthesizeTest, UnityGainAndSaturation) {
  struct Case {
    int32_t c;
    int16_t settled;
  };
  const Case cases[] = {{1 << 22, 8192},     {-(1 << 22), -8192}, {1 << 25, 32767},
                        {-(1 << 25), -32768}, {1 << 27, 32767},    {INT32_MAX, 32767},
                        {INT32_MIN, -32768}};
  for (const Case& c : cases) {
    SynthFixture f;
    int32_t in[32] = {};
    in[0] = c.c;
    for (int t = 0; t < 24; ++t) f.slot(in);
    // The window's ripple leaves one position of the settled output at
    // 8192.503 exactly (j = 26), which rounds up.
    for (int j = 0; j < 32; ++j)
      EXPECT_EQ(f.pcm[j], j == 26 && std::abs(c.settled) == 8192 ? c.settled + c.settled / 8192 : c.settled)
          << c.c << " " << j;
  }
}

TEST(SynthesizeTest, InterleavedStride) {
  SynthFixture f;
  int32_t in[32] = {};
  in[0] = 1 << 22;
  for (int t = 0; t < 20; ++t) f.slot(in, 2);
  for (int j = 0; j < 64; ++j) EXPECT_EQ(f.pcm[j], j % 2 == 0 ? (j == 52 ? 8193 : 8192) : 0x5A5A) << j;
}

TEST(SynthesizeTest, BadPhaseWritesNothing) {
  SynthFixture f;
  f.phase = 16;
  int32_t in[32] = {1 << 20};
  EXPECT_EQ(synthesize(in, f.pcm, f.v, f.phase, 1), kBadFrame);
  EXPECT_EQ(f.phase, 16);
  EXPECT_EQ(f.pcm[0], 0x5A5A);
  f.phase = -1;
  EXPECT_EQ(synthesize(in, f.pcm, f.v, f.phase, 1), kBadFrame);
}

// Random sub-band signals against the standard's synthesis (64-value
// vectors in a 1024-value FIFO, window D) computed in full precision:
// every sample within one step of the exactly rounded and saturated value.
// Also a few sub-bands driven up to 8 times full scale, as loud legal
// streams drive them: only the PCM saturates.
TEST(SynthesizeTest, AgreesWithExactFilterBank) {
  struct Signal {
    int32_t range, subbands;
  };
  for (const Signal sig : {Signal{1 << 21, 20}, Signal{kSynthesisInputLimit, 3}}) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int32_t> value(-sig.range, sig.range);
  SynthFixture f;
  std::vector<double> fifo(1024, 0.0);
  int worst = 0;
  for (int slot = 0; slot < 60; ++slot) {
    int32_t in[32];
    for (int k = 0; k < 32; ++k) in[k] = k < sig.subbands ? value(rng) : 0;
    for (int i = 1023; i >= 64; --i) fifo[i] = fifo[i - 64];
    for (int i = 0; i < 64; ++i) {
      double v = 0;
      for (int k = 0; k < 32; ++k) v += std::cos((16 + i) * (2 * k + 1) * kPi / 64) * in[k] / 16777216.0;
      fifo[i] = v;
    }
    f.slot(in);
    for (int j = 0; j < 32; ++j) {
      double acc = 0;
      for (int i = 0; i < 8; ++i) {
        acc += synthesisWindowQ30[64 * i + j] / 1073741824.0 * fifo[128 * i + j];
        acc += synthesisWindowQ30[64 * i + 32 + j] / 1073741824.0 * fifo[128 * i + 96 + j];
      }
      const double want = std::fmax(-32768, std::fmin(32767, std::floor(acc * 32768 + 0.5)));
      const int diff = std::abs(f.pcm[j] - static_cast<int>(want));
      worst = std::max(worst, diff);
      ASSERT_LE(diff, 1) << "range " << sig.range << " slot " << slot << " j " << j;
    }
  }
  EXPECT_LE(worst, 1);
  }
}

}  // namespace
