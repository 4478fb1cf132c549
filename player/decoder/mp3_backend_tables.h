// Formula-defined constants of the decoder's back end. The data lives in
// mp3_backend_tables.cpp, written by player/decoder/gen/make_backend_tables.py;
// a unit test recomputes every entry from its formula.
#pragma once

#include <cstdint>

// 2^(-k/4) in Q31 (k = 0 stored as 2^31 - 1).
extern const int32_t quarterStep[4];
// m^(4/3) * 2^(-k/4): Q28 for m = 1..3, Q25 for m = 4..15; entry 0 is 0.
extern const int32_t smallPow[4][16];
// m^(4/3) for m = 16..128: Q23 below 64, Q21 from 64.
extern const int32_t midPow[113];
// Intensity stereo share of the left channel, tan(p*pi/12) / (1 + tan(p*pi/12)),
// Q31, p = 0..6 (entry 7 unused).
extern const int32_t isRatio[8];
// Alias-reduction butterflies, Q31.
extern const int32_t aliasCs[8];
extern const int32_t aliasCa[8];
// The long IMDCT's 18-point DCT-IV, as 9-point halves of a DCT-III: the
// fast 9-point DCT-III's factors cos(k pi/18), k = 0..8, Q28; the odd
// half's post-factors 1/(2 cos((2n+1) pi/36)), Q28; and the 18-point
// post-factors 1/(2 cos((2n+1) pi/72)), Q25.
extern const int32_t imdctCos9[9];
extern const int32_t imdctPost9[9];
extern const int32_t imdctPost18[18];
// DCT-IV kernel of the short IMDCT, cos(pi/24 (2n+1)(2k+1)), [n][k], Q31.
extern const int32_t imdctCos6[6][6];
// IMDCT windows by block type, Q31; type 2 holds the 12-point short window.
extern const int32_t imdctWindow[4][36];
// Factors 1/(2 cos((2j+1) pi/2M)) of the recursive split of an M-point DCT
// used by the synthesis matrixing: Q27 (M = 32), Q28 (16), Q29 (8), Q30 (4),
// Q31 (2).
extern const int32_t dctFactor32[16];
extern const int32_t dctFactor16[8];
extern const int32_t dctFactor8[4];
extern const int32_t dctFactor4[2];
extern const int32_t dctFactor2[1];
