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
#include "player/decoder/mp3_tables.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

int32_t requantizeOne(int32_t q, uint32_t a) {
  // The fill is a value that no fixed case expects, so an output left unwritten fails the
  // comparison.
  int32_t out = 0x5A5A5A5A;
  EXPECT_EQ(requantize(&q, &out, 1, a), 0);
  return out;
}

// The result is in units of 2^-26: adding 4 to a halves it, and a magnitude of 32.0 or more no
// longer fits in int32.
double exactRequantized(int32_t q, uint32_t a) {
  // The power takes the magnitude because pow gives NaN for a negative base with a fractional
  // exponent; the sign returns below.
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
  // 14^(4/3) is about 33.7, past the 32.0 that fits, so 14 at a=0 saturates. 1000 at a=124 is
  // 10000 / 32 = 312.5, truncated to 312. Exponents near 2^32 must give zero, not wrap round to a
  // small shift.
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
  // The 5 is valid by itself; placed after 8207 it shows that the call stops at the bad value
  // instead of skipping it.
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
  // Steps of 7 can pass over the largest magnitude, so it is added explicitly.
  q.push_back(kMaxQuantized);
  std::vector<int32_t> out(q.size());
  // Steps of 3 take a through all four remainders modulo 4, and so through each quarter power.
  for (uint32_t a = 0; a < 160; a += 3) {
    ASSERT_EQ(requantize(q.data(), out.data(), static_cast<int32_t>(q.size()), a), 0);
    for (size_t i = 0; i < q.size(); ++i) expectNearExact(out[i], q[i], a);
  }
}

TEST(RequantizeTest, InPlaceWithSigns) {
  int32_t v[6] = {-3, 2, -100, 300, 0, -8000};
  // The call overwrites its input, so the comparison needs this copy. At a=21 both 300 and -8000
  // saturate, each keeping its sign.
  const int32_t copy[6] = {-3, 2, -100, 300, 0, -8000};
  ASSERT_EQ(requantize(v, v, 6, 21), 0);
  for (int i = 0; i < 6; ++i) {
    expectNearExact(v[i], copy[i], 21);
    EXPECT_EQ(v[i] < 0, copy[i] < 0);
  }
}

// ---- Constant tables ---------------------------------------------------------

int32_t q31(double v) {
  const double r = std::floor(v * 2147483648.0 + 0.5);
  // 1.0 scales to 2^31, one past int32, so it is clipped before the cast and stored as 2147483647.
  return static_cast<int32_t>(std::fmin(r, 2147483647.0));
}

TEST(BackendTablesTest, RecomputedFromFormulas) {
  for (int k = 0; k < 4; ++k) EXPECT_EQ(quarterStep[k], q31(std::pow(2.0, -k / 4.0)));
  EXPECT_EQ(quarterStep[1], 0x6BA27E65);
  EXPECT_EQ(quarterStep[3], 0x4C1BF829);
  for (int k = 0; k < 4; ++k)
    for (int m = 0; m < 16; ++m) {
      // 15^(4/3) is about 37, which overflows int32 at 2^28 but fits at 2^25; entries below 4 keep
      // three more fraction bits.
      const double v = std::pow(m, 4.0 / 3.0) * std::pow(2.0, -k / 4.0) * (m < 4 ? 268435456.0 : 33554432.0);
      EXPECT_EQ(smallPow[k][m], static_cast<int32_t>(std::floor(v + 0.5))) << k << " " << m;
    }
  // The scale must drop by m = 64, where 256 * 2^23 is exactly 2^31; 63 still fits.
  for (int m = 16; m <= 128; ++m)
    EXPECT_EQ(midPow[m - 16], static_cast<int32_t>(std::floor(
                                  std::pow(m, 4.0 / 3.0) * (m < 64 ? 8388608.0 : 2097152.0) + 0.5)));
  for (int p = 0; p < 7; ++p) {
    // At p = 6 the tangent is huge but finite in double, so the ratio rounds to full scale; p = 3
    // gives one half.
    const double t = std::tan(p * kPi / 12);
    EXPECT_EQ(isRatio[p], q31(t / (1 + t))) << p;
  }
  const double c[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
  for (int i = 0; i < 8; ++i) {
    // Each pair is a rotation, with squares summing to 1.
    EXPECT_EQ(aliasCs[i], q31(1 / std::sqrt(1 + c[i] * c[i])));
    EXPECT_EQ(aliasCa[i], q31(c[i] / std::sqrt(1 + c[i] * c[i])));
  }
  for (int n = 0; n < 18; ++n)
    for (int k = 0; k < 18; ++k)
      EXPECT_EQ(imdctCos18[n][k], q31(std::cos(kPi / 72 * (2 * n + 1) * (2 * k + 1))));
  for (int n = 0; n < 6; ++n)
    for (int k = 0; k < 6; ++k)
      EXPECT_EQ(imdctCos6[n][k], q31(std::cos(kPi / 24 * (2 * n + 1) * (2 * k + 1))));
  // Unlike the two symmetric matrices above, this one depends on index order: row 0 is all full
  // scale.
  for (int m = 0; m < 32; ++m)
    for (int k = 0; k < 32; ++k)
      EXPECT_EQ(synthCos[m][k], q31(std::cos((2 * k + 1) * m * kPi / 64)));
  for (int i = 0; i < 36; ++i) {
    const double lw = std::sin(kPi / 36 * (i + 0.5));
    const auto sw = [](int j) { return std::sin(kPi / 12 * (j + 0.5)); };
    EXPECT_EQ(imdctWindow[0][i], q31(lw));
    // The long rise is followed by six flat entries, the short window's falling half (sw(6) to
    // sw(11)) and six zeros; window 3 is its mirror image.
    EXPECT_EQ(imdctWindow[1][i], q31(i < 18 ? lw : i < 24 ? 1.0 : i < 30 ? sw(i - 18) : 0.0));
    EXPECT_EQ(imdctWindow[3][i], q31(i < 6 ? 0.0 : i < 12 ? sw(i - 6) : i < 18 ? 1.0 : lw));
    EXPECT_EQ(imdctWindow[2][i], q31(i < 12 ? sw(i) : 0.0));
  }
}

}  // namespace
