// Scale factors of one granule and channel, MPEG-1 and MPEG-2.
#include "player/decoder/mp3_bits.h"
#include "player/decoder/mp3_frontend.h"

namespace {

const uint8_t kSlen1[16] = {0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4};
const uint8_t kSlen2[16] = {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3};

// Values per width group, [table row][block kind: long, short, mixed][group].
const uint8_t kBandsPerGroup[6][3][4] = {
    {{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},       {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
    {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}}, {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}},
    {{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}},     {{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}},
};

// Long-block groups of MPEG-1: first band of each group, and the end.
const uint8_t kGroupStart[5] = {0, 6, 11, 16, 21};

bool isBit(int32_t v) { return v == 0 || v == 1; }

// Reads `count` values of `width` bits into consecutive bytes from `at`.
int32_t readRun(BitCursor& cursor, int8_t* at, int32_t count, int32_t width) {
  for (int32_t i = 0; i < count; ++i) at[i] = static_cast<int8_t>(mp3bits::take(cursor, width));
  return count;
}

void decodeMpeg1(BitCursor& cursor, int8_t* sf, const GranuleInfo& g, const int32_t scfsi[4],
                 int32_t granule) {
  const int32_t slen1 = kSlen1[g.scalefac_compress];
  const int32_t slen2 = kSlen2[g.scalefac_compress];
  if (g.block_type == 2) {
    int32_t n = readRun(cursor, sf, g.mixed_block_flag ? 17 : 18, slen1);
    n += readRun(cursor, sf + n, 18, slen2);
    sf[n] = sf[n + 1] = sf[n + 2] = 0;
    return;
  }
  for (int32_t group = 0; group < 4; ++group) {
    if (granule == 1 && scfsi[group] == 1) continue;
    const int32_t width = group < 2 ? slen1 : slen2;
    const int32_t first = kGroupStart[group];
    const int32_t count = kGroupStart[group + 1] - first;
    if (width == 0) {
      for (int32_t i = 0; i < count; ++i) sf[first + i] = 0;
      continue;
    }
    // The whole group (at most 6 x 4 bits) comes out of one window.
    uint32_t bits = mp3bits::take(cursor, width * count);
    const uint32_t mask = (1u << width) - 1;
    for (int32_t i = count - 1; i >= 0; --i, bits >>= width)
      sf[first + i] = static_cast<int8_t>(bits & mask);
  }
  sf[21] = 0;
}

// Widths of the four groups of an MPEG-2 granule and channel and the row of
// kBandsPerGroup that counts their values; sets g.preflag.
int32_t mpeg2Widths(GranuleInfo& g, bool intensityRight, int32_t width[4]) {
  width[0] = width[1] = width[2] = width[3] = 0;
  g.preflag = 0;
  if (!intensityRight) {
    const int32_t s = g.scalefac_compress;
    if (s < 400) {
      width[0] = (s >> 4) / 5;
      width[1] = (s >> 4) % 5;
      width[2] = (s % 16) >> 2;
      width[3] = s % 4;
      return 0;
    }
    if (s < 500) {
      const int32_t t = s - 400;
      width[0] = (t >> 2) / 5;
      width[1] = (t >> 2) % 5;
      width[2] = t % 4;
      return 1;
    }
    const int32_t t = s - 500;
    width[0] = t / 3;
    width[1] = t % 3;
    g.preflag = 1;
    return 2;
  }
  const int32_t s = g.scalefac_compress >> 1;
  if (s < 180) {
    width[0] = s / 36;
    width[1] = (s % 36) / 6;
    width[2] = (s % 36) % 6;
    return 3;
  }
  if (s < 244) {
    const int32_t t = s - 180;
    width[0] = (t % 64) >> 4;
    width[1] = (t % 16) >> 2;
    width[2] = t % 4;
    return 4;
  }
  const int32_t t = s - 244;
  width[0] = t / 3;
  width[1] = t % 3;
  return 5;
}

int32_t blockKind(const GranuleInfo& g) {
  return g.block_type != 2 ? 0 : (g.mixed_block_flag ? 2 : 1);
}

// The right channel of an intensity-stereo frame codes its positions with
// its own widths; intensity stereo exists only in joint stereo mode.
bool isIntensityRight(const FrameHeader& h, int32_t channel) {
  return h.mode == 1 && (h.mode_extension & 1) != 0 && channel == 1;
}

void decodeMpeg2(BitCursor& cursor, int8_t* sf, GranuleInfo& g, const FrameHeader& h, int32_t channel) {
  const bool intensityRight = isIntensityRight(h, channel);
  int32_t width[4];
  const int32_t row = mpeg2Widths(g, intensityRight, width);
  const int32_t kind = blockKind(g);
  int32_t n = 0;
  for (int32_t group = 0; group < 4; ++group) {
    const int32_t count = kBandsPerGroup[row][kind][group];
    const int32_t illegal = (1 << width[group]) - 1;
    for (int32_t i = 0; i < count; ++i) {
      int32_t v = static_cast<int32_t>(mp3bits::take(cursor, width[group]));
      // An all-ones intensity position is illegal; the stereo stage sees
      // that by the sign and still reads the magnitude.
      if (intensityRight && v == illegal) v = -v;
      sf[n++] = static_cast<int8_t>(v);
    }
  }
  sf[n] = sf[n + 1] = sf[n + 2] = 0;
}

}  // namespace

int32_t decodeScaleFactors(BitCursor& cursor, ScaleFactors& scaleFactors, GranuleInfo& granuleInfo,
                           const int32_t scfsi[4], const FrameHeader& header, int32_t granule,
                           int32_t channel) {
  const GranuleInfo& g = granuleInfo;
  if (!isBit(header.id) || !isBit(g.mixed_block_flag) || g.block_type < 0 || g.block_type > 3)
    return kBadFrame;
  if (header.id == 1) {
    if (g.scalefac_compress < 0 || g.scalefac_compress >= 16) return kBadFrame;
    if (g.block_type != 2)
      for (int32_t group = 0; group < 4; ++group)
        if (!isBit(scfsi[group])) return kBadFrame;
    decodeMpeg1(cursor, scaleFactors.values, g, scfsi, granule);
    return 0;
  }
  if (g.scalefac_compress < 0 || g.scalefac_compress >= 512 || header.mode_extension < 0 ||
      header.mode_extension > 3)
    return kBadFrame;
  decodeMpeg2(cursor, scaleFactors.values, granuleInfo, header, channel);
  return 0;
}

uint64_t mpeg2UncodedPositions(const GranuleInfo& granuleInfo) {
  GranuleInfo g = granuleInfo;
  if (g.scalefac_compress < 0 || g.scalefac_compress >= 512 || !isBit(g.mixed_block_flag))
    return 0;
  int32_t width[4];
  const int32_t row = mpeg2Widths(g, true, width);
  const int32_t kind = blockKind(g);
  uint64_t uncoded = 0;
  int32_t n = 0;
  for (int32_t group = 0; group < 4; ++group)
    for (int32_t i = 0; i < kBandsPerGroup[row][kind][group]; ++i, ++n)
      if (width[group] == 0) uncoded |= uint64_t{1} << n;
  return uncoded;
}
