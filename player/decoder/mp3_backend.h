// The decoder's back end: requantization, granule dequantization with
// stereo processing and short-block reordering, the hybrid filter bank, the
// sub-band effects and the polyphase synthesis to 16-bit PCM.
//
// Fixed-point formats: spectrum Q26 (2^26 is 1.0), sub-band samples Q24,
// synthesis window Q30, most constants Q31; a product keeps the upper 32
// bits of the 64-bit product (mp3_fixed.h). Every stage returns 0 or
// kBadFrame and is safe for any values the front end can hand over.
#pragma once

#include <cstdint>

#include "player/decoder/mp3_types.h"

// Values of one channel's synthesis history.
inline constexpr int32_t kSynthHistory = 1024;

// The sub-band samples the synthesis takes as they are: up to 8 times full
// scale (Q24). Legal streams drive the sub-bands past full scale, and the
// standard's output saturates only the PCM; beyond this range the synthesis
// holds its input, which keeps every sum of its arithmetic within 64 bits.
inline constexpr int32_t kSynthesisInputLimit = (1 << 27) - 1;
// A sub-band sample that an equalizer or gain boost raised is limited just
// below full scale; samples at unity gain or cut keep the synthesis range.
inline constexpr int32_t kBoostLimit = (1 << 24) - 1;

// Largest quantized magnitude a stream can carry (8191 + 15).
inline constexpr int32_t kMaxQuantized = 8206;

// Converts `count` values q to sign(q) * |q|^(4/3) * 2^(-a/4) in Q26,
// saturating at 2^31 - 1; `input` and `output` may be the same array.
// Returns kBadFrame at the first |q| > kMaxQuantized (earlier outputs are
// written, later ones are not).
int32_t requantize(const int32_t* input, int32_t* output, int32_t count, uint32_t a);

// Dequantizes both channels of one granule (spectrum[c] holds channel c's
// Huffman output), applies middle/side and intensity stereo, reorders short
// blocks into filter-bank order and updates nonZero. `granuleInfo` points at
// the granule's channel records ([0] and [1]; [1] is read only for two
// channels). `scratch` is 576 values of work space.
int32_t processGranule(int32_t (*spectrum)[kGranuleLines], int32_t nonZero[2],
                       const ScaleFactors scaleFactors[2], const GranuleInfo* granuleInfo,
                       const FrameHeader& header, int32_t* scratch);

// One channel's hybrid filter bank: alias reduction (in place on
// `spectrum`), IMDCT, windowing, overlap-add and frequency inversion into
// subbandSamples[18][32] (Q24). `overlap` (576) and `activeSubbands` are the
// channel's state. Returns kBadFrame, touching nothing, for arguments out of
// range.
int32_t hybridSynthesis(int32_t* spectrum, int32_t* subbandSamples, int32_t* overlap,
                        int32_t nonZeroLines, int32_t& activeSubbands, int32_t blockType,
                        int32_t mixedBlock);

// Equalizer and gain per sub-band, limiting (boosted sub-bands at
// kBoostLimit, the others at kSynthesisInputLimit), the polarity
// inversions of stereo modes 2 and 3, the fade-in of the first frame
// (`firstFrame` 1) and the peak levels, over the current granule of
// `channelCount` channels of `subbandSamples` (each 18 x 32, Q24). Returns
// the updated packed peaks (channel 0 low 16 bits, channel 1 high 16 bits,
// which repeat channel 0 for one channel).
uint32_t applySubbandEffects(int32_t (*subbandSamples)[kGranuleLines], int32_t channelCount,
                             int32_t firstFrame, const int32_t eqSubbandDb[2][32],
                             const int32_t channelGainDb[2], int32_t vuMode, uint32_t peaks,
                             int32_t stereoMode);

// Polyphase synthesis of one time slot: 32 sub-band samples (Q24, used as
// work space) to 32 PCM samples at `out`, stride 1 (channelCount 1) or 2
// (interleaved, any other channelCount). `synthV` (kSynthHistory values) and
// `synthPhase` are the channel's state. Returns kBadFrame, writing nothing,
// for a phase outside 0..15.
int32_t synthesize(int32_t* subbands, int16_t* out, int32_t* synthV, int32_t& synthPhase,
                   int32_t channelCount);

// The 18 time slots of a granule: the same as synthesize on subbands + 32 t
// to out + 32 t * (1 or 2) for t = 0..17, in one call. With two channels
// the other channel's values between the samples (up to the granule's last
// sample) may be read and are stored back unchanged.
int32_t synthesizeGranule(int32_t* subbands, int16_t* out, int32_t* synthV, int32_t& synthPhase,
                          int32_t channelCount);
