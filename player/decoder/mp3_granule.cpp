// Granule dequantization, middle/side and intensity stereo, and the
// reordering of short blocks into the filter bank's order.
#include <algorithm>

#include "player/decoder/mp3_backend.h"
#include "player/decoder/mp3_backend_tables.h"
#include "player/decoder/mp3_fixed.h"
#include "player/decoder/mp3_frontend.h"
#include "player/decoder/mp3_tables.h"

namespace {

// Added to the long-band scale factors when preflag is set, before the shift by S, so the top
// bands are attenuated more. Short bands never use it.
constexpr uint8_t kPretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};

using mp3fixed::hiTwice;
using mp3fixed::saturate;

// The scale-factor decoder stores illegal MPEG-2 positions negated, so the sign is a flag and has
// to be dropped before a value enters an exponent. Promotion to int makes -128 come out as 128.
inline int32_t magnitude(int8_t v) { return v < 0 ? -v : v; }

// What one call derives from the granule's fields.
struct GranuleLayout {
  int32_t channels;
  bool ms, is;
  bool mpeg1;
  const uint16_t* longStart;   // 23 entries
  const uint16_t* shortStart;  // 14 entries
};

struct ChannelLayout {
  bool shortBlocks;  // block_type 2
  bool mixed;        // block_type 2 with mixed_block_flag
  int32_t firstShort;  // a: first short band
  int32_t shortBase;   // J: scale-factor byte of the first short band
};

// In a mixed block the scale-factor bytes of the long bands come first, 8 for MPEG-1 and 6 for
// MPEG-2, then three per short band from band 3 on. Short band b of window w therefore has byte
// shortBase + 3 * (b - firstShort) + w: for MPEG-1 mixed, band 5 of window 1 is 8 + 6 + 1 = 15.
ChannelLayout channelLayout(const GranuleInfo& gi, bool mpeg1) {
  ChannelLayout c{};
  c.shortBlocks = gi.block_type == 2;
  c.mixed = c.shortBlocks && gi.mixed_block_flag == 1;
  c.firstShort = c.mixed ? 3 : 0;
  c.shortBase = c.mixed ? (mpeg1 ? 8 : 6) : 0;
  return c;
}

// Everything later used as a table index or shift count is checked here, before the spectrum is
// touched. Both nonZero entries are checked even for a single channel, so the caller must set
// both.
bool fieldsValid(const int32_t nonZero[2], const GranuleInfo* gi, const FrameHeader& h,
                 int32_t channels) {
  for (int32_t c = 0; c < 2; ++c)
    if (nonZero[c] < 0 || nonZero[c] > kGranuleLines) return false;
  if (headerVersion(h) < 0 || h.sampling_frequency < 0 || h.sampling_frequency > 2) return false;
  if (h.mode < 0 || h.mode > 3 || h.mode_extension < 0 || h.mode_extension > 3) return false;
  for (int32_t c = 0; c < channels; ++c) {
    const GranuleInfo& g = gi[c];
    if (g.block_type < 0 || g.block_type > 3 || g.mixed_block_flag < 0 || g.mixed_block_flag > 1 ||
        g.global_gain < 0 || g.global_gain > 255 || g.scalefac_scale < 0 ||
        g.scalefac_scale > 1 || g.preflag < 0 || g.preflag > 1)
      return false;
    for (int32_t w = 0; w < 3; ++w)
      if (g.subblock_gain[w] < 0 || g.subblock_gain[w] > 7) return false;
  }
  // Joint stereo walks both channels with channel 0's band layout, so the two must agree on block
  // type and mixed flag.
  if (channels == 2 && h.mode == 1 && h.mode_extension != 0 &&
      (gi[0].block_type != gi[1].block_type || gi[0].mixed_block_flag != gi[1].mixed_block_flag))
    return false;
  return true;
}

// Per window: one past the highest short band holding a non-zero value
// (limit[w]); returns the largest per-window line count that can be non-zero.
int32_t findShortLimits(const int32_t* in, int32_t nonZero, const uint16_t* sb, int32_t a,
                        int32_t limit[3]) {
  // Bands starting at or past nonZero are skipped for all windows at once; if none is left, s ends
  // at a - 1 and each limit becomes a.
  int32_t s = 12;
  while (s >= a && 3 * sb[s] >= nonZero) --s;
  int32_t bound = 0;
  for (int32_t w = 0; w < 3; ++w) {
    int32_t k = s + 1;
    int32_t windowBound = sb[a];
    for (; k > a; --k) {
      const int32_t band = k - 1;
      const int32_t width = sb[band + 1] - sb[band];
      const int32_t* lines = in + 3 * sb[band] + width * w;
      int32_t l = width - 1;
      while (l >= 1 && lines[l] == 0 && lines[l - 1] == 0) l -= 2;
      if (l >= 1 || (l == 0 && lines[0] != 0)) {
        const int32_t last = lines[l] != 0 ? l : l - 1;
        windowBound = sb[band] + last + 1;
        break;
      }
    }
    // k is still a when the window is empty, and windowBound is then sb[a], the start of the short
    // part.
    limit[w] = k;
    bound = std::max(bound, windowBound);
  }
  return bound;
}

// The right channel's intensity positions, one per scale-factor byte, and
// which of them are illegal (those bands are decoded as middle/side or
// plain stereo instead).
struct IntensityPositions {
  int32_t position[40];
  bool illegal[40];
};

// MPEG-1 marks an illegal position by the value 7; MPEG-2 by the all-ones
// value of the band's field, which the scale-factor decoder stores negated,
// and which a field of width 0 (no bits, value 0) is as well.
IntensityPositions readPositions(const int8_t* rightSf, const GranuleInfo& right, bool mpeg1) {
  IntensityPositions p{};
  // Zero-width fields read as 0, which would pass for a legal position, so MPEG-2 needs this mask
  // besides the sign.
  const uint64_t uncoded = mpeg1 ? 0 : mpeg2UncodedPositions(right);
  for (int32_t i = 0; i < 40; ++i) {
    const int32_t v = rightSf[i];
    p.position[i] = v < 0 ? -v : v;
    p.illegal[i] = mpeg1 ? v == 7 : v < 0 || ((uncoded >> i) & 1) != 0;
  }
  return p;
}

// The top band (long band 21, short band 12 of each window) carries no
// position of its own: it takes the one of the band below it, legal or not,
// when that band is in the intensity region too. When the region is the top
// band alone, MPEG-2 gives it position 0 (legal) and MPEG-1 none (illegal).
void fillTopPosition(IntensityPositions& p, int32_t top, int32_t below, bool onlyTop, bool mpeg1) {
  // The 7 only accompanies the illegal flag; it stays within the range intensityBand accepts for
  // MPEG-1.
  p.position[top] = onlyTop ? (mpeg1 ? 7 : 0) : p.position[below];
  p.illegal[top] = onlyTop ? mpeg1 : p.illegal[below];
}

// Intensity stereo on `count` lines of one band with position p.
int32_t intensityBand(int32_t* left, int32_t* right, int32_t count, int32_t p, bool illegal,
                      bool mpeg1, bool ms, bool shortBand, int32_t intensityScale) {
  if (mpeg1) {
    if (p > 7) return kBadFrame;
    if (illegal) {
      // With middle/side on, an illegal band is middle/side with a zero side signal, so both
      // outputs equal the middle one. Its 1/sqrt(2) is already in left through msExtra.
      if (ms) {
        for (int32_t i = 0; i < count; ++i) right[i] = left[i];
        return 0;
      }
      if (!shortBand) return 0;
      p = 6;
    }
    const int32_t c = isRatio[p];
    for (int32_t i = 0; i < count; ++i) {
      const int32_t l = left[i];
      // The right output is the remainder, not a second product, so the two always add up to the
      // input: with a ratio of 2^30 (one half) and l = 101, left gets 50 and right 51.
      const int32_t lp = hiTwice(c, l);
      left[i] = lp;
      right[i] = saturate(static_cast<int64_t>(l) - lp);
    }
    return 0;
  }
  int32_t e = 0;
  bool odd = false;
  if (illegal) {
    if (!ms) {
      if (shortBand)
        for (int32_t i = 0; i < count; ++i) right[i] = 0;
      return 0;
    }
  } else {
    // e counts the attenuation steps, doubled by intensityScale; e & 3 picks a factor and e >> 2
    // adds whole halvings. For p = 5 and intensityScale = 1, e is 6: entry 2 and a shift of 1,
    // applied to the left because p is odd, while the right keeps the full value.
    e = ((p + 1) >> 1) << intensityScale;
    odd = (p & 1) != 0;
  }
  const int32_t g = quarterStep[e & 3];
  // Capped because shifting a 32-bit value by 32 or more is undefined.
  const int32_t shift = std::min(e >> 2, 31);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t l = left[i];
    const int32_t v = hiTwice(g, l) >> shift;
    if (odd) {
      right[i] = l;
      left[i] = v;
    } else {
      right[i] = v;
    }
  }
  return 0;
}

// m + s and m - s held at the 32-bit range, in 32-bit steps alone (an
// overflow shows in the signs; its bound is the one of m's sign), which the
// compiler runs several lines at a time.
void midSide(int32_t* __restrict left, int32_t* __restrict right, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t m = static_cast<uint32_t>(left[i]), s = static_cast<uint32_t>(right[i]);
    const uint32_t sum = m + s, difference = m - s;
    const uint32_t bound = 0x7FFFFFFFu + (m >> 31);
    const uint32_t sumOver = static_cast<uint32_t>(static_cast<int32_t>((m ^ sum) & (s ^ sum)) >> 31);
    const uint32_t differenceOver =
        static_cast<uint32_t>(static_cast<int32_t>((m ^ s) & (m ^ difference)) >> 31);
    left[i] = static_cast<int32_t>((sum & ~sumOver) | (bound & sumOver));
    right[i] = static_cast<int32_t>((difference & ~differenceOver) | (bound & differenceOver));
  }
}

// Which bands get the middle/side factor and where intensity stereo
// starts, for the long and the short part of the granule.
struct StereoPlan {
  uint8_t msExtra[2][40];  // quarter steps added to each scale-factor byte's exponent
  int32_t isStart;         // first long band of the intensity region
  int32_t isStartShort[3];  // per window: first short band of the intensity region
  IntensityPositions positions;
};

// Fills `plan` for a joint-stereo granule; both channels' short band limits
// become the larger of the two (the stereo step runs over the union).
void planStereo(StereoPlan& plan, const GranuleLayout& g, const ChannelLayout& c0,
                const int32_t nonZero[2], int32_t shortLimit[2][3],
                const ScaleFactors& rightSf, const GranuleInfo& right) {
  const bool pureShort = c0.shortBlocks && !c0.mixed;
  if (g.is) plan.positions = readPositions(rightSf.values, right, g.mpeg1);
  if (!pureShort) {
    int32_t bound = g.is ? nonZero[1] : std::max(nonZero[0], nonZero[1]);
    int32_t bandLimit = 22;
    if (c0.mixed) {
      bound = std::min(bound, 36);
      bandLimit = g.mpeg1 ? 8 : 6;
    }
    int32_t& isStart = plan.isStart;
    while (isStart < bandLimit && g.longStart[isStart] < bound) ++isStart;
    if (g.is && !c0.mixed && isStart <= 21)
      fillTopPosition(plan.positions, 21, 20, isStart == 21, g.mpeg1);
    if (g.ms) {
      for (int32_t b = 0; b < isStart; ++b) plan.msExtra[0][b] = plan.msExtra[1][b] = 2;
      if (g.is)
        for (int32_t b = isStart; b < bandLimit; ++b)
          if (plan.positions.illegal[b]) plan.msExtra[0][b] = 2;
    }
  }
  if (!c0.shortBlocks) return;
  const int32_t a = c0.firstShort, J = c0.shortBase;
  for (int32_t w = 0; w < 3; ++w) {
    int32_t& start = plan.isStartShort[w];
    start = g.is ? shortLimit[1][w] : std::max(shortLimit[0][w], shortLimit[1][w]);
    if (g.is && start <= 12)
      fillTopPosition(plan.positions, J + 3 * (12 - a) + w, J + 3 * (11 - a) + w, start == 12,
                      g.mpeg1);
    if (g.ms) {
      for (int32_t b = a; b < start; ++b) {
        const int32_t i = J + 3 * (b - a) + w;
        plan.msExtra[0][i] = plan.msExtra[1][i] = 2;
      }
      if (g.is)
        for (int32_t b = start; b < shortLimit[0][w]; ++b) {
          const int32_t i = J + 3 * (b - a) + w;
          if (plan.positions.illegal[i]) plan.msExtra[0][i] = 2;
        }
    }
    shortLimit[0][w] = shortLimit[1][w] = std::max(shortLimit[0][w], shortLimit[1][w]);
  }
}

// One channel's bands from Huffman values `in` to Q26 values `out` (the
// same array for long blocks).
int32_t dequantizeChannel(const int32_t* in, int32_t* out, const GranuleLayout& g,
                          const ChannelLayout& cl, const GranuleInfo& gi, const int8_t* sf,
                          const uint8_t msExtra[40], int32_t nonZero, const int32_t shortLimit[3]) {
  const uint16_t* lb = g.longStart;
  const uint16_t* sb = g.shortStart;
  const uint32_t G = 210u - static_cast<uint32_t>(gi.global_gain);
  const int32_t S = gi.scalefac_scale + 1;
  if (!(cl.shortBlocks && !cl.mixed)) {
    const int32_t L = cl.mixed ? 36 : nonZero;
    for (int32_t b = 0; b < 22 && lb[b] < L; ++b) {
      const int32_t pre = gi.preflag ? kPretab[b] : 0;
      const uint32_t a = G + msExtra[b] + (static_cast<uint32_t>(magnitude(sf[b]) + pre) << S);
      if (requantize(in + lb[b], out + lb[b], lb[b + 1] - lb[b], a) != 0) return kBadFrame;
    }
  }
  if (!cl.shortBlocks) return 0;
  const int32_t a0 = cl.firstShort, J = cl.shortBase;
  for (int32_t w = 0; w < 3; ++w) {
    const uint32_t base = G + (static_cast<uint32_t>(gi.subblock_gain[w]) << 3);
    for (int32_t b = a0; b < shortLimit[w]; ++b) {
      const int32_t i = J + 3 * (b - a0) + w;
      const int32_t width = sb[b + 1] - sb[b];
      const int32_t at = 3 * sb[b] + width * w;
      const uint32_t a = base + msExtra[i] + (static_cast<uint32_t>(magnitude(sf[i])) << S);
      if (requantize(in + at, out + at, width, a) != 0) return kBadFrame;
    }
  }
  return 0;
}

// Middle/side and intensity stereo over the dequantized channels L and R;
// sets both non-zero counts to the union the filter bank must cover.
int32_t applyStereo(int32_t* L, int32_t* R, const StereoPlan& plan, const GranuleLayout& g,
                    const ChannelLayout& c0, const int32_t shortLimit[3],
                    const int32_t shortBound[2], int32_t nonZero[2], int32_t intensityScale) {
  const uint16_t* lb = g.longStart;
  const uint16_t* sb = g.shortStart;
  const IntensityPositions& pos = plan.positions;
  if (!(c0.shortBlocks && !c0.mixed)) {
    int32_t count = std::max(nonZero[0], nonZero[1]);
    nonZero[0] = nonZero[1] = count;
    if (c0.mixed) count = std::min(count, 36);
    if (g.ms) midSide(L, R, lb[plan.isStart]);
    if (g.is)
      for (int32_t b = plan.isStart; b < 22 && lb[b] < count; ++b)
        if (intensityBand(L + lb[b], R + lb[b], lb[b + 1] - lb[b], pos.position[b],
                          pos.illegal[b], g.mpeg1, g.ms, false, intensityScale) != 0)
          return kBadFrame;
  }
  if (!c0.shortBlocks) return 0;
  const int32_t a = c0.firstShort, J = c0.shortBase;
  for (int32_t w = 0; w < 3; ++w)
    for (int32_t b = a; b < shortLimit[w]; ++b) {
      const int32_t width = sb[b + 1] - sb[b];
      const int32_t at = 3 * sb[b] + width * w;
      if (b < plan.isStartShort[w]) {
        if (g.ms) midSide(L + at, R + at, width);
      } else {
        const int32_t i = J + 3 * (b - a) + w;
        if (intensityBand(L + at, R + at, width, pos.position[i], pos.illegal[i], g.mpeg1, g.ms,
                          true, intensityScale) != 0)
          return kBadFrame;
      }
    }
  nonZero[0] = nonZero[1] = 3 * std::max(shortBound[0], shortBound[1]);
  return 0;
}

// One channel's short blocks from Huffman order (`src`) into filter-bank
// order (`dst`): per sub-band, window 0's six lines, then window 1's, then
// window 2's; the window slots above the bands below `nonZero` are zeroed.
void reorderShort(const int32_t* src, int32_t* dst, const ChannelLayout& cl,
                  const uint16_t* sb, int32_t nonZero, const int32_t shortLimit[3]) {
  const int32_t a = cl.firstShort;
  if (cl.mixed) std::copy(src, src + 36, dst);
  const int32_t endLine = (nonZero + 17) / 18 * 6;  // per window
  for (int32_t w = 0; w < 3; ++w) {
    int32_t f = sb[a];
    for (int32_t b = a; b < shortLimit[w]; ++b) {
      const int32_t width = sb[b + 1] - sb[b];
      const int32_t* lines = src + 3 * sb[b] + width * w;
      for (int32_t l = 0; l < width; ++l, ++f) dst[18 * (f / 6) + 6 * w + f % 6] = lines[l];
    }
    for (; f < endLine; ++f) dst[18 * (f / 6) + 6 * w + f % 6] = 0;
  }
}

}  // namespace

int32_t processGranule(int32_t (*spectrum)[kGranuleLines], int32_t nonZero[2],
                       const ScaleFactors scaleFactors[2], const GranuleInfo* granuleInfo,
                       const FrameHeader& header, int32_t* scratch) {
  const int32_t channels = headerChannels(header);
  if (!fieldsValid(nonZero, granuleInfo, header, channels)) return kBadFrame;
  const int32_t version = headerVersion(header);
  if (version < 0) return kBadFrame;

  GranuleLayout g{};
  g.channels = channels;
  g.mpeg1 = header.id == 1;
  g.ms = channels == 2 && header.mode == 1 && (header.mode_extension & 2) != 0;
  g.is = channels == 2 && header.mode == 1 && (header.mode_extension & 1) != 0;
  g.longStart = longBandStart[version][header.sampling_frequency];
  g.shortStart = shortBandStart[version][header.sampling_frequency];

  ChannelLayout cl[2];
  int32_t shortLimit[2][3] = {};
  int32_t shortBound[2] = {};
  for (int32_t c = 0; c < channels; ++c) {
    cl[c] = channelLayout(granuleInfo[c], g.mpeg1);
    if (cl[c].shortBlocks)
      shortBound[c] =
          findShortLimits(spectrum[c], nonZero[c], g.shortStart, cl[c].firstShort, shortLimit[c]);
  }

  StereoPlan plan{};
  if (g.ms || g.is) planStereo(plan, g, cl[0], nonZero, shortLimit, scaleFactors[1], granuleInfo[1]);

  // Output areas: long blocks in place; short blocks rotate through scratch.
  int32_t* out[2] = {spectrum[0], spectrum[1]};
  int32_t* spare = scratch;
  for (int32_t c = 0; c < channels; ++c)
    if (cl[c].shortBlocks) {
      out[c] = spare;
      spare = spectrum[c];
    }

  for (int32_t c = 0; c < channels; ++c)
    if (dequantizeChannel(spectrum[c], out[c], g, cl[c], granuleInfo[c], scaleFactors[c].values,
                          plan.msExtra[c], nonZero[c], shortLimit[c]) != 0)
      return kBadFrame;

  if (g.ms || g.is) {
    if (applyStereo(out[0], out[1], plan, g, cl[0], shortLimit[0], shortBound, nonZero,
                    granuleInfo[1].scalefac_compress & 1) != 0)
      return kBadFrame;
  } else {
    for (int32_t c = 0; c < channels; ++c)
      if (cl[c].shortBlocks) nonZero[c] = 3 * shortBound[c];
  }

  for (int32_t c = channels - 1; c >= 0; --c)
    if (cl[c].shortBlocks)
      reorderShort(out[c], spectrum[c], cl[c], g.shortStart, nonZero[c], shortLimit[c]);
  return 0;
}
