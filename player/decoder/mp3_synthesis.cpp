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
#include "player/decoder/mp3_fixed.h"
#include "player/decoder/mp3_kernels.h"
#include "player/decoder/mp3_tables.h"


namespace {

// The input range (8 times full scale). The recursive DCT's intermediate
// sums reach at most 51 times its input, within 64 bits; so do its products
// except those of the last split (N = 2), which roundedProduct forms in two
// parts. Its outputs (up to 32 times the input) are held at 32 bits.
constexpr int32_t kInputLimit = kSynthesisInputLimit;
// The DCT runs on 64-bit values with this many extra fraction bits, so that
// its roundings stay well below the output's; the factors give up as many
// bits so that every product fits in 64 bits.
constexpr int kExtraBits = 3;
// Sub-band samples below twice full scale in magnitude (all but the loudest
// passages) are taken as they are: the DCT's values from them stay below a
// quarter of its bounds, so every product of the last split fits in 64 bits
// and every output in 32.
constexpr uint32_t kPlainRange = 1u << 25;
// Below a quarter of full scale every value of the DCT (extra bits
// included) stays below 2^30.7, the sums of the magnitudes of its
// coefficients from the inputs, so the vector forms hold each in 32 bits.
constexpr uint32_t kQuietRange = 1u << 22;

// The window's taps sum to at most 2.74 in magnitude, so with 32-bit history
// values the accumulator stays below 2^63 and its upper word below 2^31.
// The PCM sample is the upper word rounded at 7 bits, ((acc >> 32) + 64) >> 7,
// which is (acc + 2^38) >> 39: the portable sums start at kPcmRound.
constexpr int64_t kPcmRound = int64_t{1} << 38;
inline int16_t toPcm(int64_t roundedAcc) {
  return mp3fixed::saturate16(static_cast<int32_t>(roundedAcc >> 39));
}
// toPcm of a sum formed modulo 2^64, for the common case tested first (a
// sample within 16 bits: one comparison and a branch that is rarely taken).
inline int16_t toPcmWrapped(uint64_t roundedAcc) {
  const int64_t p = static_cast<int64_t>(roundedAcc) >> 39;
  if (static_cast<uint64_t>(p + 32768) > 65535) [[unlikely]]
    return p < 0 ? int16_t{-32768} : int16_t{32767};
  return static_cast<int16_t>(p);
}

template <int N>
struct DctFactors;
template <> struct DctFactors<32> { static constexpr const int32_t* table = dctFactor32; static constexpr int bits = 27; };
template <> struct DctFactors<16> { static constexpr const int32_t* table = dctFactor16; static constexpr int bits = 28; };
template <> struct DctFactors<8> { static constexpr const int32_t* table = dctFactor8; static constexpr int bits = 29; };
template <> struct DctFactors<4> { static constexpr const int32_t* table = dctFactor4; static constexpr int bits = 30; };
template <> struct DctFactors<2> { static constexpr const int32_t* table = dctFactor2; static constexpr int bits = 31; };

// The factors with the extra bits given up, rounded, per split size N in
// the form T the matrixing reads them in.
template <class T>
struct SplitFactors {
  T f32[16], f16[8], f8[4], f4[2], f2[1];
  template <int N>
  const T* get() const {
    if constexpr (N == 32) return f32;
    else if constexpr (N == 16) return f16;
    else if constexpr (N == 8) return f8;
    else if constexpr (N == 4) return f4;
    else return f2;
  }
  // set(to, factor) stores each shifted factor.
  template <class Set>
  constexpr explicit SplitFactors(Set set) {
    fill<32>(f32, set);
    fill<16>(f16, set);
    fill<8>(f8, set);
    fill<4>(f4, set);
    fill<2>(f2, set);
  }

 private:
  template <int N, class Set>
  static constexpr void fill(T* to, Set set) {
    for (int n = 0; n < N / 2; ++n)
      set(to[n], (DctFactors<N>::table[n] + (1 << (kExtraBits - 1))) >> kExtraBits);
  }
};
// 64-bit, as the multiplications read them; known to the compiler, so that
// they are immediate operands of the unrolled products.
constexpr SplitFactors<int64_t> kFactors([](int64_t& to, int32_t factor) { to = factor; });

// Which outputs of a DCT carry the half step of the matrixing's final
// rounding from the extra bits (see dct).
enum class HalfStep { none, odd, allButFirst };

// X[k] = sum_n x[n] cos(pi k (2n+1) / 2N) of in[0..N-1] into x, by the
// recursive split: the sums in[n] + in[N-1-n] give the even outputs, the
// differences scaled by 1/(2 cos((2n+1) pi/2N)) give the odd ones as
// neighbour sums.
//
// The values carry kExtraBits extra fraction bits, except where Scale is
// 2^kExtraBits: there the inputs come without them, and the products take
// them in the factor (d * (8 f) is the same value as (8 d) * f), so only the
// chain of sums leading to X[0] goes without them, and X[0] alone leaves
// unscaled. Wide inputs reach kInputLimit and need roundedProduct in the
// last split (except on the chain of sums, whose differences stay within
// 33 bits); narrower ones (kPlainRange) keep every product within 64 bits.
// The loops are unrolled before the compiler's vectoriser sees them, which
// made them emulated 64-bit vector multiplications at twice the time.
//
// Half adds 2^(kExtraBits-1) to the outputs it names, exactly, through the
// rounding of the last split's products: a last-split product X[1] leaves
// only through sums, and (p + r + c 2^s) >> s is ((p + r) >> s) + c. The odd
// outputs are neighbour sums of the odd half's outputs, so they get the step
// when the odd half's odd outputs do; the even ones are the even half's.
// Five products carry it for allButFirst, instead of 31 additions.
template <int N, int Scale, bool Wide, HalfStep Half = HalfStep::none, class T>
inline void dct(const T* in, int64_t* x) {
  if constexpr (N == 1) {
    x[0] = in[0];
  } else {
    constexpr int H = N / 2;
    constexpr int bits = DctFactors<N>::bits;
    constexpr int shift = bits - kExtraBits;
    constexpr int64_t step = N == 2 && Half != HalfStep::none ? int64_t{1} << (kExtraBits - 1) : 0;
    int64_t a[H], b[H];
#pragma GCC unroll 16
    for (int n = 0; n < H; ++n) {
      const int64_t u = in[n], v = in[N - 1 - n];
      a[n] = u + v;
      const int64_t f = Scale * kFactors.get<N>()[n];
      const int64_t d = u - v;
      if constexpr (N == 2 && Wide && Scale == 1) b[n] = mp3fixed::roundedProduct(d, f, shift) + step;
      else b[n] = (d * f + (int64_t{1} << (shift - 1)) + (step << shift)) >> shift;
    }
    int64_t evens[H], odds[H];
    dct<H, Scale, Wide, Half == HalfStep::allButFirst ? Half : HalfStep::none>(a, evens);
    dct<H, 1, Wide, Half == HalfStep::none ? Half : HalfStep::odd>(b, odds);
#pragma GCC unroll 16
    for (int k = 0; k < H - 1; ++k) {
      x[2 * k] = evens[k];
      x[2 * k + 1] = odds[k] + odds[k + 1];
    }
    x[N - 2] = evens[H - 1];
    x[N - 1] = odds[H - 1];
  }
}

// Marks the vector forms' inputs without a bound (see dct4).
constexpr int64_t kUnbounded = INT64_MAX / 4;

// The window in the order the summation reads it. Outputs j and 32 - j
// (j = 1..15) read the same history values: A[16 + j] of the even vectors
// back (taps n = 0, 2, .. 14) and A[16 - j] of the odd ones (n = 1, 3, ..
// 15). even[j][o][k] is the factor of tap 2k and odd[j][o][k] that of tap
// 2k + 1, for output j (o = 0) and 32 - j (o = 1), signs folded in; row 0
// holds output 0 (both rows A[16]), row 16 output 16 (odd taps only, as
// A[32] is 0). The factors are 32-bit values widened to 64 bits, the form
// in which the vector multiplication reads them.
struct WindowLayout {
  alignas(32) int64_t even[17][2][8] = {};
  alignas(32) int64_t odd[17][2][8] = {};
  constexpr WindowLayout() {
    const int32_t* D = synthesisWindowQ30;
    for (int32_t j = 0; j <= 16; ++j)
      for (int32_t n = 0; n < 16; ++n) {
        const int64_t first = (n & 1) != 0 ? -D[32 * n + j] : D[32 * n + j];
        const int64_t second = j == 0 || j == 16 ? 0 : -D[32 * n + 32 - j];
        int64_t(&row)[2][8] = (n & 1) != 0 ? odd[j] : even[j];
        row[0][n / 2] = j == 16 && (n & 1) == 0 ? 0 : first;
        row[1][n / 2] = second;
      }
  }
};
constexpr WindowLayout kWindow;

// The history rows output pair j reads: `even` at the newest value,
// `odd` one further (the odd taps' first value).
inline const int32_t* evenRow(const int32_t* synthV, int32_t j, int32_t phase) {
  return synthV + 32 * (16 + j) + phase;
}
inline const int32_t* oddRow(const int32_t* synthV, int32_t j, int32_t phase) {
  return synthV + 32 * (16 - j) + phase + 1;
}

// The portable form of pairs 1..15. The window is symmetric: the factor of
// output 32 - j at tap n is that of output j at tap 15 - n, negated for
// even n. So taps n = 2k (value x, factor a) and 15 - n (value y, factor b)
// add a x + b y to output j and a y - b x to output 32 - j, which three
// products instead of four give exactly: a (x + y) - (a - b) y and
// a (x + y) - (a + b) x. With 32-bit history values every partial sum of
// the three stays below 2^62.5.
struct PairWindow {
  int64_t both[16][8], xOnly[16][8], yOnly[16][8];
  PairWindow() {
    for (int32_t j = 1; j < 16; ++j)
      for (int32_t k = 0; k < 8; ++k) {
        const int64_t a = kWindow.even[j][0][k], b = kWindow.odd[j][0][7 - k];
        both[j][k] = a;
        xOnly[j][k] = -a - b;
        yOnly[j][k] = a - b;
      }
  }
};
const PairWindow kPairWindow;

void windowPortable(const int32_t* synthV, int32_t phase, int16_t* out, int32_t stride) {
  for (int32_t j = 1; j < 16; ++j) {
    const int32_t* h = evenRow(synthV, j, phase);
    const int32_t* l = oddRow(synthV, j, phase);
    int64_t both = kPcmRound, xs = 0, ys = 0;
    for (int32_t k = 0; k < 8; ++k) {
      const int64_t x = h[2 * k], y = l[14 - 2 * k];
      both += kPairWindow.both[j][k] * (x + y);
      xs += kPairWindow.xOnly[j][k] * x;
      ys += kPairWindow.yOnly[j][k] * y;
    }
    out[stride * j] = toPcm(both - ys);
    out[stride * (32 - j)] = toPcm(both + xs);
  }
  // Output 0 reads A[16] in both rows, output 16 the odd taps of A[0].
  const int32_t* h = evenRow(synthV, 0, phase);
  const int32_t* l = oddRow(synthV, 0, phase);
  const int32_t* m = oddRow(synthV, 16, phase);
  int64_t zero = kPcmRound, sixteen = kPcmRound;
  for (int32_t k = 0; k < 8; ++k) {
    zero += kWindow.even[0][0][k] * h[2 * k] + kWindow.odd[0][0][k] * l[2 * k];
    sixteen += kWindow.odd[16][0][k] * m[2 * k];
  }
  out[0] = toPcm(zero);
  out[stride * 16] = toPcm(sixteen);
}

// The portable form over a granule windows three time slots of one parity
// at a time (t, t - 2, t - 4) from a linear copy of the history. Per row
// the window is an 8-tap filter over the values of that parity, and two
// taps of factors g0, g1 give three outputs y_s = g0 d_s + g1 d_(s+1) of
// four values d0 (newest) .. d3 from four products instead of six:
// (g0 + g1)/2 (d1 + d2) goes to all three, (g0 - g1)/2 (d2 - d1) to them
// with signs + - +, g0 (d0 - d2) to the newest and g1 (d3 - d1) to the
// oldest. Every factor is a multiple of 2^14, so the halves are exact.
// For pair j (see PairWindow) the even taps' row and the odd taps' row
// (whose factors run the other way, so that their newest and oldest
// products take other factors) have the first two products' factors and
// signs in common, and these combine as PairWindow's taps do: three
// products for both rows and both outputs. So a pair's 18 products of
// three slots, per two taps, are 14; outputs 0 and 16 take four per two
// taps of a row instead of six.
//
// The sums are formed modulo 2^64 (the pre-added values and their products
// may pass 63 bits): every step is exact modulo 2^64, and the true sum is
// that of the per-slot window, within 64 bits, so both give the same bits.
struct TripleBlock {
  // Per two taps k, k + 1 of pair j: a0, a1 are output j's factors of the
  // even taps 2k, 2k + 2 and b0, b1 those of the odd taps PairWindow pairs
  // with them.
  uint64_t plusBoth, plusX, plusY;     // (a0 + a1)/2, (b0 + b1)/2 in PairWindow's form
  uint64_t minusBoth, minusX, minusY;  // (a0 - a1)/2, (b0 - b1)/2 likewise
  uint64_t a0, a1, b0, b1;             // for the newest and the oldest slot
};
// The four products of two taps g0, g1 of a single row.
struct RowBlock {
  uint64_t plus, minus, newest, oldest;  // (g0 + g1)/2, (g0 - g1)/2, g0, g1
};
struct TripleWindow {
  TripleBlock pair[16][4];
  RowBlock zeroEven[4], zeroOdd[4], sixteen[4];
  TripleWindow() {
    const auto u = [](int64_t f) { return static_cast<uint64_t>(f); };
    for (int32_t j = 1; j < 16; ++j)
      for (int32_t k = 0; k < 8; k += 2) {
        const int64_t a0 = kPairWindow.both[j][k], a1 = kPairWindow.both[j][k + 1];
        const int64_t b0 = a0 - kPairWindow.yOnly[j][k], b1 = a1 - kPairWindow.yOnly[j][k + 1];
        const int64_t ap = (a0 + a1) >> 1, bp = (b0 + b1) >> 1, am = (a0 - a1) >> 1, bm = (b0 - b1) >> 1;
        pair[j][k / 2] = {u(ap), u(-ap - bp), u(ap - bp), u(am), u(-am - bm), u(am - bm),
                          u(a0), u(a1),       u(b0),      u(b1)};
      }
    const auto row = [&](const int64_t* g, RowBlock* to) {
      for (int32_t k = 0; k < 8; k += 2)
        to[k / 2] = {u((g[k] + g[k + 1]) >> 1), u((g[k] - g[k + 1]) >> 1), u(g[k]), u(g[k + 1])};
    };
    row(kWindow.even[0][0], zeroEven);
    row(kWindow.odd[0][0], zeroOdd);
    row(kWindow.odd[16][0], sixteen);
  }
};
const TripleWindow kTripleWindow;

// A row's values newest first, rows[m][i] = A[m] of the slot i slots
// before the granule's last; 18 of the granule and 16 before.
constexpr int32_t kRowSpan = 18 + 16;
using GranuleRows = int32_t[32][kRowSpan];

// An empty statement that the compiler must take as reading and changing
// x: it keeps the sums of each block apart. Without it the compiler regroups
// a pair's sums over all blocks into one expression per output, which
// keeps every product alive at once and spills most of them.
inline void opaque(uint64_t& x) { asm("" : "+r"(x)); }

// One row's filter over three slots into sums[0..2] (newest first): d[2 i]
// is the row's value i steps of the parity before the newest slot's.
inline void rowTriple(const RowBlock* f, const int32_t* d, uint64_t (&sums)[3]) {
  uint64_t plus = 0, minus = 0, newest = 0, oldest = 0;
  for (int32_t b = 0; b < 4; ++b) {
    const int64_t d0 = d[4 * b], d1 = d[4 * b + 2], d2 = d[4 * b + 4], d3 = d[4 * b + 6];
    plus += f[b].plus * static_cast<uint64_t>(d1 + d2);
    minus += f[b].minus * static_cast<uint64_t>(d2 - d1);
    newest += f[b].newest * static_cast<uint64_t>(d0 - d2);
    oldest += f[b].oldest * static_cast<uint64_t>(d3 - d1);
    opaque(plus), opaque(minus), opaque(newest), opaque(oldest);
  }
  sums[0] += plus + minus + newest;
  sums[1] += plus - minus;
  sums[2] += plus + minus + oldest;
}

// The windows of slots t, t - 2 and t - 4 (t = 17 - `newest`) to out,
// out - 64 stride and out - 128 stride.
void windowTriple(const GranuleRows& rows, int32_t newest, int16_t* out, int32_t stride) {
  const uint64_t round = kPcmRound;
  const int32_t slotStep = 64 * stride;
  for (int32_t j = 1; j < 16; ++j) {
    const int32_t* h = rows[16 + j] + newest;
    const int32_t* l = rows[16 - j] + newest + 1;
    uint64_t sb = 0, sx = 0, sy = 0, db = 0, dx = 0, dy = 0, p0 = 0, q0 = 0, p2 = 0, q2 = 0;
#pragma GCC unroll 4
    for (int32_t b = 0; b < 4; ++b) {
      const TripleBlock& f = kTripleWindow.pair[j][b];
      const int64_t d0 = h[4 * b], d1 = h[4 * b + 2], d2 = h[4 * b + 4], d3 = h[4 * b + 6];
      const int64_t e0 = l[12 - 4 * b], e1 = l[14 - 4 * b], e2 = l[16 - 4 * b], e3 = l[18 - 4 * b];
      const uint64_t x = static_cast<uint64_t>(d1 + d2), y = static_cast<uint64_t>(e1 + e2);
      sb += f.plusBoth * (x + y);
      sx += f.plusX * x;
      sy += f.plusY * y;
      const uint64_t xm = static_cast<uint64_t>(d2 - d1), ym = static_cast<uint64_t>(e1 - e2);
      db += f.minusBoth * (xm + ym);
      dx += f.minusX * xm;
      dy += f.minusY * ym;
      const uint64_t x0 = static_cast<uint64_t>(d0 - d2), y0 = static_cast<uint64_t>(e0 - e2);
      p0 += f.a0 * x0;
      p0 += f.b1 * y0;
      q0 += f.a1 * y0;
      q0 -= f.b0 * x0;
      const uint64_t x2 = static_cast<uint64_t>(d3 - d1), y2 = static_cast<uint64_t>(e3 - e1);
      p2 += f.a1 * x2;
      p2 += f.b0 * y2;
      q2 += f.a0 * y2;
      q2 -= f.b1 * x2;
      opaque(sb), opaque(sx), opaque(sy), opaque(db), opaque(dx), opaque(dy);
      opaque(p0), opaque(q0), opaque(p2), opaque(q2);
    }
    const uint64_t pPlus = round + sb - sy, qPlus = round + sb + sx, pMinus = db - dy, qMinus = db + dx;
    const uint64_t p[3] = {pPlus + pMinus + p0, pPlus - pMinus, pPlus + pMinus + p2};
    const uint64_t q[3] = {qPlus + qMinus + q0, qPlus - qMinus, qPlus + qMinus + q2};
    for (int32_t s = 0; s < 3; ++s) {
      out[stride * j - slotStep * s] = toPcmWrapped(p[s]);
      out[stride * (32 - j) - slotStep * s] = toPcmWrapped(q[s]);
    }
  }
  uint64_t zero[3] = {round, round, round}, sixteen[3] = {round, round, round};
  rowTriple(kTripleWindow.zeroEven, rows[16] + newest, zero);
  rowTriple(kTripleWindow.zeroOdd, rows[16] + newest + 1, zero);
  rowTriple(kTripleWindow.sixteen, rows[0] + newest + 1, sixteen);
  for (int32_t s = 0; s < 3; ++s) {
    out[-slotStep * s] = toPcmWrapped(zero[s]);
    out[stride * 16 - slotStep * s] = toPcmWrapped(sixteen[s]);
  }
}

#ifdef TARVO_HAVE_SSE2_KERNELS
namespace sse2 {

// The window with SSE2's unsigned 32 x 32 -> 64-bit products. History
// values u are offset to u' = u + c (c = 2^31, the sign bit flipped), so
// that w u = w u' - c w: the products are |w| u', added or taken off by the
// sign of w, and c sum w is a constant of the output. A vector of two taps
// of one sign goes to the output's accumulator `same`, one whose taps differ
// to `mixed`, whose lane 1 counts negated. Every step wraps modulo 2^64 and
// the true sum fits in 64 bits, so the result is exactly the portable
// form's.
//
// Pair j's outputs are j (o = 0) and 32 - j (o = 1), from the taps of its
// rows h (evenRow) and l (oddRow); pair 0's are 0 and 16, the latter from
// row m (oddRow of 16) alone.
enum WindowRow { kRowH, kRowL, kRowM };
constexpr int64_t windowTap(int32_t j, int32_t o, int32_t row, int32_t k) {
  if (j == 0 && o == 1) return row == kRowM ? kWindow.odd[16][0][k] : 0;
  if (row == kRowM) return 0;
  return row == kRowH ? kWindow.even[j][o][k] : kWindow.odd[j][o][k];
}

// What a vector of taps 2q and 2q + 1 does to its output. The signs are
// known at compile time; the pairs run in groups of consecutive j whose
// taps all have the same kinds (three groups besides pair 0), one loop per
// group, the factors' magnitudes read from a table.
enum TapKind { kNoTaps, kAddSame, kSubSame, kAddMixed, kSubMixed };
constexpr TapKind tapKind(int32_t j, int32_t o, int32_t row, int32_t q) {
  const int64_t w0 = windowTap(j, o, row, 2 * q), w1 = windowTap(j, o, row, 2 * q + 1);
  if (w0 == 0 && w1 == 0) return kNoTaps;
  const bool negative0 = w0 < 0 || (w0 == 0 && w1 < 0);
  const bool negative1 = w1 < 0 || (w1 == 0 && w0 < 0);
  if (negative0 == negative1) return negative0 ? kSubSame : kAddSame;
  return negative0 ? kSubMixed : kAddMixed;
}
constexpr bool sameKinds(int32_t i, int32_t j) {
  for (int32_t o = 0; o < 2; ++o)
    for (int32_t row = kRowH; row <= kRowM; ++row)
      for (int32_t q = 0; q < 4; ++q)
        if (tapKind(i, o, row, q) != tapKind(j, o, row, q)) return false;
  return true;
}
constexpr int32_t groupEnd(int32_t first) {
  int32_t end = first + 1;
  while (end < 16 && sameKinds(first, end)) ++end;
  return end;
}

struct AbsWindow {
  // |w| of every tap, [j][o][row][k], in the low halves of 64-bit lanes.
  alignas(16) uint64_t factor[16][2][3][8] = {};
  // kPcmRound less c times the sum of each output's factors.
  alignas(16) uint64_t constant[16][2] = {};
  constexpr AbsWindow() {
    for (int32_t j = 0; j < 16; ++j)
      for (int32_t o = 0; o < 2; ++o) {
        uint64_t sum = 0;
        for (int32_t row = kRowH; row <= kRowM; ++row)
          for (int32_t k = 0; k < 8; ++k) {
            const int64_t w = windowTap(j, o, row, k);
            factor[j][o][row][k] = static_cast<uint64_t>(w < 0 ? -w : w);
            sum += static_cast<uint64_t>(w);
          }
        constant[j][o] = static_cast<uint64_t>(kPcmRound) - (sum << 31);
      }
  }
};
constexpr AbsWindow kAbsWindow;

inline __m128i load4(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i offsetRow(const int32_t* p) { return _mm_xor_si128(load4(p), _mm_set1_epi32(INT32_MIN)); }
inline __m128i factors2(const uint64_t* w) { return _mm_load_si128(reinterpret_cast<const __m128i*>(w)); }

struct OutputSums {
  __m128i same = _mm_setzero_si128(), mixed = _mm_setzero_si128();
};

// Adds the products of the offset values u' (lanes 0 and 2: taps 2q and
// 2q + 1 of `row`) to output O of pair j, whose taps are of group G's kinds.
template <int32_t G, int32_t O, int32_t Row, int32_t Q>
inline void addTaps(OutputSums& s, __m128i u, int32_t j) {
  constexpr TapKind kind = tapKind(G, O, Row, Q);
  if constexpr (kind != kNoTaps) {
    const __m128i p = _mm_mul_epu32(u, factors2(&kAbsWindow.factor[j][O][Row][2 * Q]));
    __m128i& to = kind == kAddSame || kind == kSubSame ? s.same : s.mixed;
    to = kind == kAddSame || kind == kAddMixed ? _mm_add_epi64(to, p) : _mm_sub_epi64(to, p);
  }
}

template <int32_t G, int32_t O, int32_t Row>
inline void addRow(OutputSums& s, const __m128i (&u)[4], int32_t j) {
  addTaps<G, O, Row, 0>(s, u[0], j);
  addTaps<G, O, Row, 1>(s, u[1], j);
  addTaps<G, O, Row, 2>(s, u[2], j);
  addTaps<G, O, Row, 3>(s, u[3], j);
}

template <int32_t G, int32_t O>
inline OutputSums outputSums(const __m128i (&h)[4], const __m128i (&l)[4], const __m128i (&m)[4], int32_t j) {
  OutputSums s;
  addRow<G, O, kRowH>(s, h, j);
  addRow<G, O, kRowL>(s, l, j);
  addRow<G, O, kRowM>(s, m, j);
  return s;
}

// The rounded sums of pair j of group G (lane 0 its first output, lane 1
// its second).
template <int32_t G>
inline __m128i windowPair(const int32_t* synthV, int32_t phase, const __m128i (&m)[4], int32_t j) {
  __m128i h[4], l[4];
  const int32_t* hRow = evenRow(synthV, j, phase);
  const int32_t* lRow = oddRow(synthV, j, phase);
  for (int32_t q = 0; q < 4; ++q) {
    h[q] = offsetRow(hRow + 4 * q);
    l[q] = offsetRow(lRow + 4 * q);
  }
  const OutputSums a = outputSums<G, 0>(h, l, m, j), b = outputSums<G, 1>(h, l, m, j);
  const __m128i same = _mm_add_epi64(_mm_unpacklo_epi64(a.same, b.same), _mm_unpackhi_epi64(a.same, b.same));
  const __m128i mixed = _mm_sub_epi64(_mm_unpacklo_epi64(a.mixed, b.mixed), _mm_unpackhi_epi64(a.mixed, b.mixed));
  return _mm_add_epi64(_mm_add_epi64(same, mixed), factors2(kAbsWindow.constant[j]));
}

// Pairs G .. 15, one loop per group.
template <int32_t G>
inline void windowPairs(const int32_t* synthV, int32_t phase, const __m128i (&m)[4], __m128i* pairs) {
  constexpr int32_t end = groupEnd(G);
  for (int32_t j = G; j < end; ++j) pairs[j] = windowPair<G>(synthV, phase, m, j);
  if constexpr (end < 16) windowPairs<end>(synthV, phase, m, pairs);
}

inline __m128 asFloats(__m128i x) { return _mm_castsi128_ps(x); }
inline __m128i asInts(__m128 x) { return _mm_castps_si128(x); }

// The PCM samples of the 16 pairs' sums to `out`: the upper halves h of the
// sums give (h >> 7), the rounding being in the sums, held at 16 bits by
// the saturating pack. Outputs 0..15 come out in order (the lanes 0), the
// others as 16, 31, 30 .. 17 (the lanes 1).
inline void storePcm(const __m128i* pairs, int16_t* out, int32_t stride) {
  alignas(16) int16_t samples[32];
  __m128i firsts[4], seconds[4];
  for (int32_t q = 0; q < 4; ++q) {
    const __m128 a = _mm_shuffle_ps(asFloats(pairs[4 * q]), asFloats(pairs[4 * q + 1]), _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 b = _mm_shuffle_ps(asFloats(pairs[4 * q + 2]), asFloats(pairs[4 * q + 3]), _MM_SHUFFLE(3, 1, 3, 1));
    firsts[q] = _mm_srai_epi32(asInts(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))), 7);
    seconds[q] = _mm_srai_epi32(asInts(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))), 7);
  }
  for (int32_t q = 0; q < 4; q += 2) {
    _mm_store_si128(reinterpret_cast<__m128i*>(samples + 4 * q), _mm_packs_epi32(firsts[q], firsts[q + 1]));
    _mm_store_si128(reinterpret_cast<__m128i*>(samples + 16 + 4 * q), _mm_packs_epi32(seconds[q], seconds[q + 1]));
  }
  if (stride == 1) {
    std::copy(samples, samples + 16, out);
  } else {
    for (int32_t i = 0; i < 16; ++i) out[2 * i] = samples[i];
  }
  out[stride * 16] = samples[16];
  for (int32_t i = 1; i < 16; ++i) out[stride * (32 - i)] = samples[16 + i];
}

void window(const int32_t* synthV, int32_t phase, int16_t* out, int32_t stride) {
  __m128i pairs[16], m[4];
  const int32_t* mRow = oddRow(synthV, 16, phase);
  for (int32_t q = 0; q < 4; ++q) m[q] = offsetRow(mRow + 4 * q);
  windowPairs<0>(synthV, phase, m, pairs);
  storePcm(pairs, out, stride);
}

}  // namespace sse2
#endif

#ifdef TARVO_HAVE_NEON_KERNELS
namespace neon {

// The window's factors as 32-bit values (they all fit), laid out as in
// WindowLayout.
struct NarrowWindow {
  int32_t even[17][2][8], odd[17][2][8];
  NarrowWindow() {
    for (int32_t j = 0; j <= 16; ++j)
      for (int32_t o = 0; o < 2; ++o)
        for (int32_t k = 0; k < 8; ++k) {
          even[j][o][k] = static_cast<int32_t>(kWindow.even[j][o][k]);
          odd[j][o][k] = static_cast<int32_t>(kWindow.odd[j][o][k]);
        }
  }
};
const NarrowWindow kNarrowWindow;

// The history values of taps 2k of a row, values 0, 2, .. 14, which the
// de-interleaving loads pick out of 16.
struct Taps {
  int32x4_t low, high;
  explicit Taps(const int32_t* row) : low(vld2q_s32(row).val[0]), high(vld2q_s32(row + 8).val[0]) {}
  // acc plus the full 64-bit products with eight factors, in two lanes.
  int64x2_t times(const int32_t* w, int64x2_t acc) const {
    const int32x4_t w0 = vld1q_s32(w), w1 = vld1q_s32(w + 4);
    acc = vmlal_s32(acc, vget_low_s32(low), vget_low_s32(w0));
    acc = vmlal_high_s32(acc, low, w0);
    acc = vmlal_s32(acc, vget_low_s32(high), vget_low_s32(w1));
    return vmlal_high_s32(acc, high, w1);
  }
};

// The exact sums come out in any order: every partial sum stays within
// the bound of the whole.
inline int16_t pcm(int64x2_t acc) { return toPcm(vaddvq_s64(acc) + kPcmRound); }

void window(const int32_t* synthV, int32_t phase, int16_t* out, int32_t stride) {
  const auto& w = kNarrowWindow;
  const int64x2_t zero = vdupq_n_s64(0);
  for (int32_t j = 1; j < 16; ++j) {
    const Taps h(evenRow(synthV, j, phase)), l(oddRow(synthV, j, phase));
    out[stride * j] = pcm(l.times(w.odd[j][0], h.times(w.even[j][0], zero)));
    out[stride * (32 - j)] = pcm(l.times(w.odd[j][1], h.times(w.even[j][1], zero)));
  }
  const Taps h(evenRow(synthV, 0, phase)), l(oddRow(synthV, 0, phase)), m(oddRow(synthV, 16, phase));
  out[0] = pcm(l.times(w.odd[0][0], h.times(w.even[0][0], zero)));
  out[stride * 16] = pcm(m.times(w.odd[16][0], zero));
}

}  // namespace neon
#endif

#ifdef TARVO_HAVE_AVX2_KERNELS

// The multiplication takes the low 32 bits of each 64-bit lane of both
// operands as signed values and gives their full 64-bit product, so a load
// of 8 history values from the first tap's value multiplies exactly the
// taps 2k of that row.
TARVO_AVX2 inline __m256i taps8x2(const int64_t* w, __m256i lo,
                                                        __m256i hi) {
  const __m256i* wv = reinterpret_cast<const __m256i*>(w);
  return _mm256_add_epi64(_mm256_mul_epi32(lo, _mm256_load_si256(wv)),
                          _mm256_mul_epi32(hi, _mm256_load_si256(wv + 1)));
}

TARVO_AVX2 inline __m256i load8(const int32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The four lane sums of a, b, c and d, in that order.
TARVO_AVX2 inline __m256i sumLanes(__m256i a, __m256i b, __m256i c, __m256i d) {
  const __m256i ab = _mm256_add_epi64(_mm256_unpacklo_epi64(a, b), _mm256_unpackhi_epi64(a, b));
  const __m256i cd = _mm256_add_epi64(_mm256_unpacklo_epi64(c, d), _mm256_unpackhi_epi64(c, d));
  return _mm256_add_epi64(_mm256_permute2x128_si256(ab, cd, 0x20),
                          _mm256_permute2x128_si256(ab, cd, 0x31));
}

// toPcm of eight sums, `low`'s four then `high`'s: the upper halves h
// give (h >> 7) + ((h & 127) + 64 >> 7), which is (h + 64) >> 7 without
// its overflow, and the saturating pack clamps to 16 bits.
TARVO_AVX2 inline __m128i toPcm8(__m256i low, __m256i high) {
  const __m256i h = _mm256_blend_epi32(_mm256_srli_epi64(low, 32), high, 0xAA);
  const __m256i p = _mm256_add_epi32(
      _mm256_srai_epi32(h, 7),
      _mm256_srai_epi32(_mm256_add_epi32(_mm256_and_si256(h, _mm256_set1_epi32(127)),
                                         _mm256_set1_epi32(64)),
                        7));
  const __m256i ordered = _mm256_permutevar8x32_epi32(p, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
  return _mm_packs_epi32(_mm256_castsi256_si128(ordered), _mm256_extracti128_si256(ordered, 1));
}

// The outputs of pair j (j and 32 - j; for j = 0, outputs 0 and 16).
TARVO_AVX2 inline void pairSums(const int32_t* synthV, int32_t phase, int32_t j, __m256i& first,
                                __m256i& second) {
  const int32_t* h = evenRow(synthV, j, phase);
  const int32_t* l = oddRow(synthV, j, phase);
  const __m256i h0 = load8(h), h1 = load8(h + 8), l0 = load8(l), l1 = load8(l + 8);
  first = _mm256_add_epi64(taps8x2(kWindow.even[j][0], h0, h1), taps8x2(kWindow.odd[j][0], l0, l1));
  if (j == 0) {
    const int32_t* m = oddRow(synthV, 16, phase);
    second = taps8x2(kWindow.odd[16][0], load8(m), load8(m + 8));
  } else {
    second = _mm256_add_epi64(taps8x2(kWindow.even[j][1], h0, h1), taps8x2(kWindow.odd[j][1], l0, l1));
  }
}

using avx2::lanes;
using avx2::narrow;
using avx2::shiftDown;
using avx2::times;
using avx2::Lanes4;

// The shifted factors, one per lane.
const SplitFactors<Lanes4> kFactorLanes([](Lanes4& to, int32_t factor) { to.set(factor); });

// dct<N> on four signals at once, one per 64-bit lane, step for step.
// `Bound` bounds the magnitude of the inputs; where the differences it
// allows fit in 32 bits, their products with the factors need only one
// multiplication. `Narrow`: every value of the transform fits in 32 bits,
// so that every product takes one multiplication, which reads only the low
// 32 bits of its lane, and so do the sums and the outputs: the logical
// shift, which gives those bits, takes the arithmetic one's place.

template <int N, int64_t Bound, bool Narrow>
TARVO_AVX2 inline void dct4(__m256i* x) {
  if constexpr (N > 1) {
    constexpr int H = N / 2;
    constexpr int shift = DctFactors<N>::bits - kExtraBits;
    constexpr bool fits32 = 2 * Bound <= INT32_MAX;
    constexpr int64_t sumBound = Bound >= kUnbounded / 2 ? kUnbounded : 2 * Bound;
    const __m256i half = lanes(int64_t{1} << (shift - 1));
    __m256i a[H], b[H];
    for (int n = 0; n < H; ++n) {
      a[n] = _mm256_add_epi64(x[n], x[N - 1 - n]);
      const __m256i d = _mm256_sub_epi64(x[n], x[N - 1 - n]);
      const __m256i f = avx2::load(kFactorLanes.get<N>()[n]);
      if constexpr (Narrow) {
        b[n] = _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epi32(d, f), half), shift);
      } else if constexpr (N == 2) {
        // roundedProduct: d = h * 2^shift + l, h within 32 bits, 0 <= l < 2^shift.
        // The logical shift gives h plus a multiple of 2^(64 - shift), which
        // leaves h's low 32 bits (all the multiplication reads) and h * 2^shift
        // (modulo 2^64) as they are.
        const __m256i h = _mm256_srli_epi64(d, shift);
        const __m256i l = _mm256_sub_epi64(d, _mm256_slli_epi64(h, shift));
        b[n] = _mm256_add_epi64(_mm256_mul_epi32(h, f),
                                _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epu32(l, f), half), shift));
      } else {
        const __m256i p = fits32 ? _mm256_mul_epi32(d, f) : times(d, f);
        b[n] = shiftDown(_mm256_add_epi64(p, half), shift);
      }
    }
    dct4<H, sumBound, Narrow>(a);
    dct4<H, kUnbounded, Narrow>(b);
    for (int k = 0; k < H - 1; ++k) {
      x[2 * k] = a[k];
      x[2 * k + 1] = _mm256_add_epi64(b[k], b[k + 1]);
    }
    x[N - 2] = a[H - 1];
    x[N - 1] = b[H - 1];
  }
}

// How large the samples of a group of time slots are: `wide` up to the
// input limit; `plain` below twice full scale, so that the input limit
// cannot act, the first splits' differences fit in 32 bits (one
// multiplication each) and no output needs the hold at 32 bits; `quiet`
// below a quarter of full scale, where every value of the transform stays
// below 2^30.7 (the sums of the magnitudes of its coefficients from the
// inputs) and so fits in 32 bits.
enum class SlotRange { wide, plain, quiet };

// The matrixing of four time slots `row` of 32 sub-band samples in `Range`;
// a[m][j] is A[m] of slot j.
template <SlotRange Range>
TARVO_AVX2 void matrixRowsAvx2(const int32_t* const row[4], int32_t (*a)[4]) {
  constexpr bool Plain = Range != SlotRange::wide;
  const __m128i top = _mm_set1_epi32(kInputLimit), bottom = _mm_set1_epi32(-kInputLimit);
  __m256i s[32];
  for (int32_t k = 0; k < 32; k += 4) {
    // A 4 x 4 transposition: lane j of s[k + i] is row j's value k + i.
    __m128i r[4];
    for (int32_t j = 0; j < 4; ++j) {
      r[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row[j] + k));
      if (!Plain) r[j] = _mm_max_epi32(_mm_min_epi32(r[j], top), bottom);
    }
    const __m128i t0 = _mm_unpacklo_epi32(r[0], r[1]), t1 = _mm_unpackhi_epi32(r[0], r[1]);
    const __m128i t2 = _mm_unpacklo_epi32(r[2], r[3]), t3 = _mm_unpackhi_epi32(r[2], r[3]);
    const __m128i c[4] = {_mm_unpacklo_epi64(t0, t2), _mm_unpackhi_epi64(t0, t2),
                          _mm_unpacklo_epi64(t1, t3), _mm_unpackhi_epi64(t1, t3)};
    for (int32_t i = 0; i < 4; ++i)
      s[k + i] = _mm256_slli_epi64(_mm256_cvtepi32_epi64(c[i]), kExtraBits);
  }
  constexpr int64_t bound = int64_t{Plain ? static_cast<int32_t>(kPlainRange) : kInputLimit} << kExtraBits;
  dct4<32, bound, Range == SlotRange::quiet>(s);
  // Held first at the values whose shift by 3 lands on the 32-bit limits;
  // then the low 32 bits of the logical shift are those of the arithmetic
  // one, which the portable form keeps.
  const __m256i round = lanes(1 << (kExtraBits - 1));
  const __m256i top64 = lanes((int64_t{INT32_MAX} << kExtraBits) + ((1 << kExtraBits) - 1));
  const __m256i bottom64 = lanes(int64_t{INT32_MIN} * (1 << kExtraBits));
  for (int32_t m = 0; m < 32; ++m) {
    __m256i v = _mm256_add_epi64(s[m], round);
    if (!Plain) {
      v = _mm256_blendv_epi8(v, top64, _mm256_cmpgt_epi64(v, top64));
      v = _mm256_blendv_epi8(v, bottom64, _mm256_cmpgt_epi64(bottom64, v));
    }
    const __m256i shifted =
        Range == SlotRange::quiet ? _mm256_srai_epi32(v, kExtraBits) : _mm256_srli_epi64(v, kExtraBits);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(a[m]), narrow(shifted));
  }
}

// The matrixing of `rows` (1..4) consecutive time slots of 32 sub-band
// samples; a[m][j] is A[m] of slot j (slots beyond `rows` repeat the last).
TARVO_AVX2 void matrix4Avx2(const int32_t* subbands, int32_t rows, int32_t (*a)[4]) {
  const int32_t* row[4];
  for (int32_t j = 0; j < 4; ++j) row[j] = subbands + 32 * std::min(j, rows - 1);
  // Every value is within a range r (a power of two) when bits log2(r) + 1
  // and up of every x + r are clear (as synthesizeSlot tests the plain one).
  const __m256i plainOffset = _mm256_set1_epi32(static_cast<int32_t>(kPlainRange));
  const __m256i quietOffset = _mm256_set1_epi32(static_cast<int32_t>(kQuietRange));
  __m256i plain = _mm256_setzero_si256(), quiet = plain;
  for (int32_t j = 0; j < rows; ++j)
    for (int32_t k = 0; k < 32; k += 8) {
      const __m256i x = load8(row[j] + k);
      plain = _mm256_or_si256(plain, _mm256_add_epi32(x, plainOffset));
      quiet = _mm256_or_si256(quiet, _mm256_add_epi32(x, quietOffset));
    }
  if (_mm256_testz_si256(quiet, _mm256_set1_epi32(-static_cast<int32_t>(2 * kQuietRange))))
    matrixRowsAvx2<SlotRange::quiet>(row, a);
  else if (_mm256_testz_si256(plain, _mm256_set1_epi32(-static_cast<int32_t>(2 * kPlainRange))))
    matrixRowsAvx2<SlotRange::plain>(row, a);
  else
    matrixRowsAvx2<SlotRange::wide>(row, a);
}

// The history values of a group of `rows` (2 or 4) time slots whose phases
// do not wrap: slot j at the group's first phase less j, so the slots'
// values of row m lie backwards from `at` + 32 m + rows - 1. A slot's window
// reads the newest values at the first copies (slots p..15) and the older
// ones at the second (16..p + 15): the first copies of a group may all be
// stored before its windows, the second ones (which the group's windows
// still read as the values of 16 slots before) only after them.
TARVO_AVX2 inline void storeGroupHistory(const int32_t (*a)[4], int32_t rows, int32_t* at) {
  for (int32_t m = 0; m < 32; ++m) {
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(a[m]));
    if (rows == 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 32 * m), _mm_shuffle_epi32(v, 0x1B));
    else _mm_storel_epi64(reinterpret_cast<__m128i*>(at + 32 * m), _mm_shuffle_epi32(v, 0xE1));
  }
}

// Eight PCM samples to every other 16-bit position from `out`, the ones
// between (the other channel's) stored back as they were: `out` + 15 is
// read and written.
TARVO_AVX2 inline void storeInterleaved(__m128i pcm, int16_t* out) {
  __m256i* at = reinterpret_cast<__m256i*>(out);
  _mm256_storeu_si256(at, _mm256_blend_epi16(_mm256_loadu_si256(at), _mm256_cvtepu16_epi32(pcm), 0x55));
}

// The window of one time slot. `roomAfter`: with two channels the 16-bit
// value after the last sample may be read and stored back unchanged, which
// lets the samples go out eight at a time.
TARVO_AVX2 void windowAvx2(const int32_t* synthV, int32_t phase, int16_t* out, int32_t stride,
                           bool roomAfter) {
  // first[q] holds outputs 4q..4q+3 and second[q] the other outputs of
  // those pairs: 16, 31, 30, 29 for q = 0, then 28 .. 25 and so on.
  __m256i first[4], second[4];
  for (int32_t q = 0; q < 4; ++q) {
    __m256i a[4], b[4];
    for (int32_t i = 0; i < 4; ++i) pairSums(synthV, phase, 4 * q + i, a[i], b[i]);
    first[q] = sumLanes(a[0], a[1], a[2], a[3]);
    second[q] = sumLanes(b[0], b[1], b[2], b[3]);
  }
  const __m128i down0 = toPcm8(second[0], second[1]), down1 = toPcm8(second[2], second[3]);
  // Words 1..7 reversed, word 0 kept: 16, 31 .. 25 and 24, 23 .. 17 become
  // 16 .. 23 and 24 .. 31 once each takes word 0 of the other.
  const __m128i reverse = _mm_setr_epi8(0, 1, 14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3);
  const __m128i pcm[4] = {toPcm8(first[0], first[1]), toPcm8(first[2], first[3]),
                          _mm_blend_epi16(_mm_shuffle_epi8(down1, reverse), down0, 1),
                          _mm_blend_epi16(_mm_shuffle_epi8(down0, reverse), down1, 1)};
  if (stride == 1) {
    for (int32_t k = 0; k < 4; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * k), pcm[k]);
  } else if (roomAfter) {
    for (int32_t k = 0; k < 4; ++k) storeInterleaved(pcm[k], out + 16 * k);
  } else {
    alignas(16) int16_t samples[32];
    for (int32_t k = 0; k < 4; ++k) _mm_store_si128(reinterpret_cast<__m128i*>(samples + 8 * k), pcm[k]);
    for (int32_t i = 0; i < 32; ++i) out[2 * i] = samples[i];
  }
}
#endif

}  // namespace

namespace {

// The matrixing of one time slot: each A[m] rounded from the extra bits
// (the DCT has added the half step), held at 32 bits for wide inputs, and
// stored at to[rowStep m] and to[rowStep m + copy]. Kept out of line: with
// both forms in one function the compiler shares their factor loads and
// history addresses, and spills them. The DCT is inlined (flatten) and the
// row step and copy offset are constants, so that each A[m] goes from its
// register to its rows at fixed offsets instead of through an array.
template <bool Wide, int32_t rowStep, int32_t copy>
[[gnu::noinline, gnu::flatten]] void matrixSlot(const int32_t* in, int32_t* to) {
  int64_t x[32];
  dct<32, 1 << kExtraBits, Wide, HalfStep::allButFirst>(in, x);
  const auto held = [](int64_t v) { return Wide ? mp3fixed::saturate(v) : static_cast<int32_t>(v); };
  const auto store = [to](int32_t m, int32_t a) {
    to[rowStep * m] = a;
    to[rowStep * m + copy] = a;
  };
  store(0, held(x[0]));
#pragma GCC unroll 32
  for (int32_t m = 1; m < 32; ++m) store(m, held(x[m] >> kExtraBits));
}

// matrixSlot in the form the slot's samples need.
template <int32_t rowStep, int32_t copy>
void matrixInto(const int32_t* subbands, int32_t* to) {
  // Every x is within the plain range when bits 26 and up of every
  // x + 2^25 are clear.
  uint32_t spread = 0;
  for (int32_t k = 0; k < 32; ++k) spread |= static_cast<uint32_t>(subbands[k]) + kPlainRange;
  if (spread < 2 * kPlainRange) {
    matrixSlot<false, rowStep, copy>(subbands, to);
  } else {
    int32_t held[32];
    for (int32_t k = 0; k < 32; ++k) held[k] = std::clamp(subbands[k], -kInputLimit, kInputLimit);
    matrixSlot<true, rowStep, copy>(held, to);
  }
}

// One time slot in the portable form, its window in `kernel`'s: A[m] at
// the new phase of row m and 16 after it.
void synthesizeSlot(Mp3Kernel kernel, const int32_t* subbands, int16_t* out, int32_t* synthV,
                    int32_t& synthPhase, int32_t stride) {
  const int32_t phase = (synthPhase - 1) & 15;
  synthPhase = phase;
  matrixInto<32, 16>(subbands, synthV + phase);
  synthesisWindow(kernel, synthV, phase, out, stride);
}

#ifdef TARVO_HAVE_SSE2_KERNELS
namespace sse2 {

// The matrixing of two time slots in the quiet range, one slot per 64-bit
// lane, step for step as dct<32>: every value then fits in 32 bits and is
// kept in the low half of its lane (the sums and differences are 32-bit
// ones). SSE2 multiplies unsigned 32-bit values only: a difference d is
// offset by 2^31 (its sign bit flipped) into 0..2^32 - 1, and the product
// (d + 2^31) f, less the constant 2^31 f, is the signed d f, exact in 64
// bits; the constant is folded into the rounding. As only the low 32 bits
// of the shifted product are read, the logical shift serves.
struct OffsetFactor {
  alignas(16) int64_t factor[2];
  alignas(16) int64_t bias[2];  // the rounding less 2^31 times the factor
};

struct OffsetFactors {
  OffsetFactor f32[16], f16[8], f8[4], f4[2], f2[1];
  template <int N>
  const OffsetFactor* get() const {
    if constexpr (N == 32) return f32;
    else if constexpr (N == 16) return f16;
    else if constexpr (N == 8) return f8;
    else if constexpr (N == 4) return f4;
    else return f2;
  }
  OffsetFactors() {
    fill<32>(f32);
    fill<16>(f16);
    fill<8>(f8);
    fill<4>(f4);
    fill<2>(f2);
  }

 private:
  template <int N>
  static void fill(OffsetFactor* to) {
    constexpr int shift = DctFactors<N>::bits - kExtraBits;
    for (int n = 0; n < N / 2; ++n) {
      const int64_t f = kFactors.get<N>()[n];
      to[n].factor[0] = to[n].factor[1] = f;
      to[n].bias[0] = to[n].bias[1] = (int64_t{1} << (shift - 1)) - (f << 31);
    }
  }
};
const OffsetFactors kOffsetFactors;

inline __m128i load2(const int64_t* c) { return _mm_load_si128(reinterpret_cast<const __m128i*>(c)); }

template <int N>
inline void dctQuiet(__m128i* x) {
  if constexpr (N > 1) {
    constexpr int H = N / 2;
    constexpr int shift = DctFactors<N>::bits - kExtraBits;
    const __m128i flip = _mm_set1_epi32(INT32_MIN);
    __m128i a[H], b[H];
#pragma GCC unroll 16
    for (int n = 0; n < H; ++n) {
      const OffsetFactor& f = kOffsetFactors.get<N>()[n];
      a[n] = _mm_add_epi32(x[n], x[N - 1 - n]);
      const __m128i d = _mm_xor_si128(_mm_sub_epi32(x[n], x[N - 1 - n]), flip);
      b[n] = _mm_srli_epi64(_mm_add_epi64(_mm_mul_epu32(d, load2(f.factor)), load2(f.bias)), shift);
    }
    dctQuiet<H>(a);
    dctQuiet<H>(b);
#pragma GCC unroll 16
    for (int k = 0; k < H - 1; ++k) {
      x[2 * k] = a[k];
      x[2 * k + 1] = _mm_add_epi32(b[k], b[k + 1]);
    }
    x[N - 2] = a[H - 1];
    x[N - 1] = b[H - 1];
  }
}

// Whether the 64 samples of two time slots all lie in the quiet range:
// bits 23 and up of every x + 2^22 clear.
inline bool quietPair(const int32_t* slots) {
  const __m128i offset = _mm_set1_epi32(static_cast<int32_t>(kQuietRange));
  __m128i spread = _mm_setzero_si128();
  for (int32_t i = 0; i < 64; i += 4) spread = _mm_or_si128(spread, _mm_add_epi32(load4(slots + i), offset));
  const __m128i outside = _mm_and_si128(spread, _mm_set1_epi32(-static_cast<int32_t>(2 * kQuietRange)));
  return _mm_movemask_epi8(_mm_cmpeq_epi32(outside, _mm_setzero_si128())) == 0xFFFF;
}

// A[m] of slots `first` and `first` + 32 into a[m], the second slot's
// first.
inline void matrixQuietPair(const int32_t* first, int32_t (*a)[2]) {
  __m128i x[32];
  for (int32_t k = 0; k < 32; k += 4) {
    // Values k and k + 2 of both slots at 32-bit positions 0 and 2, k + 1
    // and k + 3 beside them.
    const __m128i r0 = load4(first + k), r1 = load4(first + 32 + k);
    const __m128i low = _mm_slli_epi32(_mm_unpacklo_epi64(r0, r1), kExtraBits);
    const __m128i high = _mm_slli_epi32(_mm_unpackhi_epi64(r0, r1), kExtraBits);
    x[k] = low;
    x[k + 1] = _mm_srli_epi64(low, 32);
    x[k + 2] = high;
    x[k + 3] = _mm_srli_epi64(high, 32);
  }
  dctQuiet<32>(x);
  const __m128i round = _mm_set1_epi32(1 << (kExtraBits - 1));
  for (int32_t m = 0; m < 32; ++m)
    _mm_storel_epi64(reinterpret_cast<__m128i*>(a[m]),
                     _mm_shuffle_epi32(_mm_srai_epi32(_mm_add_epi32(x[m], round), kExtraBits), 0x02));
}

// synthesizeGranule's slots in the SSE2 form: pairs of time slots in the
// quiet range take the vector matrixing, the others the portable one.
void granule(int32_t* subbands, int16_t* out, int32_t* synthV, int32_t& synthPhase, int32_t stride) {
  for (int32_t t = 0; t < 18; t += 2) {
    const int32_t* slots = subbands + 32 * t;
    int16_t* pcm = out + 32 * stride * t;
    if (!quietPair(slots)) {
      for (int32_t j = 0; j < 2; ++j)
        synthesizeSlot(Mp3Kernel::sse2, slots + 32 * j, pcm + 32 * stride * j, synthV, synthPhase, stride);
      continue;
    }
    alignas(16) int32_t a[32][2];
    matrixQuietPair(slots, a);
    const int32_t first = (synthPhase - 1) & 15;
    if (first > 0) {
      // The second slot's values go just below the first's. A window reads
      // the newest values at the first copies (phase..15) and still reads
      // the second copies (16..phase + 15) as those of 16 slots before, so
      // these are stored after both windows.
      int32_t* at = synthV + first - 1;
      for (int32_t m = 0; m < 32; ++m) std::copy(a[m], a[m] + 2, at + 32 * m);
      window(synthV, first, pcm, stride);
      window(synthV, first - 1, pcm + 32 * stride, stride);
      for (int32_t m = 0; m < 32; ++m) std::copy(a[m], a[m] + 2, at + 32 * m + 16);
      synthPhase = first - 1;
      continue;
    }
    for (int32_t j = 0; j < 2; ++j) {
      const int32_t phase = (synthPhase - 1) & 15;
      synthPhase = phase;
      for (int32_t m = 0; m < 32; ++m) synthV[32 * m + phase] = synthV[32 * m + phase + 16] = a[m][1 - j];
      window(synthV, phase, pcm + 32 * stride * j, stride);
    }
  }
}

}  // namespace sse2
#endif

// A granule in the portable form: its 18 slots matrixed into a copy of the
// history in time order, windowed three at a time, and the newest 16
// values of each row stored back, as 18 synthesizeSlot calls leave them.
void synthesizeGranulePortable(const int32_t* subbands, int16_t* out, int32_t* synthV,
                               int32_t& synthPhase, int32_t stride) {
  GranuleRows rows;
  const int32_t phase = synthPhase;
  for (int32_t m = 0; m < 32; ++m) std::copy_n(synthV + 32 * m + phase, 16, rows[m] + 18);
  for (int32_t t = 0; t < 18; ++t)
    matrixInto<kRowSpan, 0>(subbands + 32 * t, &rows[0][17 - t]);
  // Slots 4, 2, 0 and 5, 3, 1, then 10, 8, 6 ...
  for (int32_t t = 4; t < 18; t += 6)
    for (int32_t last = t; last <= t + 1; ++last) windowTriple(rows, 17 - last, out + 32 * stride * last, stride);
  const int32_t next = (phase - 18) & 15;
  // Slot i of a row holds the value (i - next) mod 16 steps back: with the
  // 16 newest values twice in a row, one run of 16 from 16 - next.
  // (All rows first: a run read back at once from the stores just made
  // would wait for them.)
  for (int32_t m = 0; m < 32; ++m) std::copy_n(rows[m], 16, rows[m] + 16);
  for (int32_t m = 0; m < 32; ++m) {
    std::copy_n(rows[m] + 16 - next, 16, synthV + 32 * m);
    std::copy_n(rows[m] + 16 - next, 16, synthV + 32 * m + 16);
  }
  synthPhase = next;
}

}  // namespace

int32_t synthesize(int32_t* subbands, int16_t* out, int32_t* synthV, int32_t& synthPhase,
                   int32_t channelCount) {
  if (synthPhase < 0 || synthPhase > 15) return kBadFrame;
  synthesizeSlot(mp3ActiveKernel(), subbands, out, synthV, synthPhase, channelCount == 1 ? 1 : 2);
  return 0;
}

void synthesisWindow(Mp3Kernel kernel, const int32_t* synthV, int32_t phase, int16_t* out,
                     int32_t stride) {
#ifdef TARVO_HAVE_AVX2_KERNELS
  if (kernel == Mp3Kernel::avx2 && mp3KernelAvailable(kernel)) return windowAvx2(synthV, phase, out, stride, false);
#endif
#ifdef TARVO_HAVE_SSE2_KERNELS
  if (kernel == Mp3Kernel::sse2) return sse2::window(synthV, phase, out, stride);
#endif
#ifdef TARVO_HAVE_NEON_KERNELS
  if (kernel == Mp3Kernel::neon) return neon::window(synthV, phase, out, stride);
#endif
  (void)kernel;
  windowPortable(synthV, phase, out, stride);
}

int32_t synthesizeGranule(Mp3Kernel kernel, int32_t* subbands, int16_t* out, int32_t* synthV,
                          int32_t& synthPhase, int32_t channelCount) {
  if (synthPhase < 0 || synthPhase > 15) return kBadFrame;
  const int32_t stride = channelCount == 1 ? 1 : 2;
#ifdef TARVO_HAVE_AVX2_KERNELS
  if (kernel == Mp3Kernel::avx2 && mp3KernelAvailable(kernel)) {
    int32_t phase = synthPhase;
    for (int32_t t = 0; t < 18; t += 4) {
      alignas(16) int32_t a[32][4];
      const int32_t rows = std::min(4, 18 - t);
      matrix4Avx2(subbands + 32 * t, rows, a);
      const int32_t first = (phase - 1) & 15;
      if (first >= rows - 1) {
        storeGroupHistory(a, rows, synthV + first - (rows - 1));
        for (int32_t j = 0; j < rows; ++j)
          windowAvx2(synthV, first - j, out + 32 * stride * (t + j), stride, t + j < 17);
        storeGroupHistory(a, rows, synthV + first - (rows - 1) + 16);
        phase = first - (rows - 1);
        continue;
      }
      for (int32_t j = 0; j < rows; ++j) {
        phase = (phase - 1) & 15;
#pragma GCC unroll 32
        for (int32_t m = 0; m < 32; ++m) synthV[32 * m + phase] = synthV[32 * m + phase + 16] = a[m][j];
        windowAvx2(synthV, phase, out + 32 * stride * (t + j), stride, t + j < 17);
      }
    }
    synthPhase = phase;
    return 0;
  }
#endif
#ifdef TARVO_HAVE_SSE2_KERNELS
  if (kernel == Mp3Kernel::sse2) {
    sse2::granule(subbands, out, synthV, synthPhase, stride);
    return 0;
  }
#endif
  if (!mp3KernelAvailable(kernel)) kernel = Mp3Kernel::portable;
  if (kernel == Mp3Kernel::portable) {
    synthesizeGranulePortable(subbands, out, synthV, synthPhase, stride);
    return 0;
  }
  for (int32_t t = 0; t < 18; ++t) synthesizeSlot(kernel, subbands + 32 * t, out + 32 * stride * t, synthV, synthPhase, stride);
  return 0;
}

int32_t synthesizeGranule(int32_t* subbands, int16_t* out, int32_t* synthV, int32_t& synthPhase,
                          int32_t channelCount) {
  return synthesizeGranule(mp3ActiveKernel(), subbands, out, synthV, synthPhase, channelCount);
}
