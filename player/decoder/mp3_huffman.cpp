// Huffman decoding of one granule and channel's spectrum: the big-values
// pairs through the two-level tables, then the count1 quadruples, with
// look-ups made from those tables at start-up that resolve the short codes
// (most of them) in one step.
//
// The bit position is kept as a count of bits from the byte the cursor
// stood on at entry; every code (with its escapes and signs, at most 45
// bits) is taken from one 64-bit window, so the inner loops do no refill
// bookkeeping at all.
#include <array>

#include "player/decoder/mp3_bits.h"
#include "player/decoder/mp3_frontend.h"
#include "player/decoder/mp3_tables.h"

namespace {

using mp3bits::window;

inline int32_t signedField(uint32_t field, int32_t width) {
  // A two's-complement number of `width` bits.
  return static_cast<int32_t>(field << (32 - width)) >> (32 - width);
}

// Applies escape bits (a 15 in a table with linbits) and the sign bit to a
// magnitude taken from the window `w`, consuming from bit `used`.
template <bool Escapes>
inline int32_t finishValue(int32_t v, uint64_t w, int32_t& used, int32_t linbits) {
  if (Escapes && v == 15) {
    v += static_cast<int32_t>((w << used) >> (64 - linbits));
    used += linbits;
  }
  // Without branches: a zero has no sign bit.
  const int32_t present = v != 0;
  const int32_t negative = static_cast<int32_t>((w << used) >> 63) & present;
  used += present;
  return (v ^ -negative) + negative;
}

// Walks the code tree from inner node `n` (the 4 lookup bits already used)
// and returns the leaf; `used` counts the bits taken.
template <typename Node>
inline uint32_t walkTree(const Node* tree, uint32_t n, uint64_t w, int32_t& used) {
  uint32_t v = tree[n];
  do {
    const uint32_t bit = static_cast<uint32_t>((w << used) >> 63);
    ++used;
    n = bit ? v >> 1 : n + 1;
    v = tree[n];
  } while ((v & 1) == 0);
  return v;
}

// One pair of an 8-bit table (1..12: values up to 7, no escapes) from the
// window `w`; returns the bits it used.
inline int32_t pairNarrow(const uint8_t* table, uint64_t w, int32_t& x, int32_t& y) {
  const uint32_t e = table[w >> 60];
  int32_t used;
  if (e & 1) {
    switch ((e >> 1) & 7) {
      case 0:
        x = signedField(e >> 6, 2);
        y = signedField((e >> 4) & 3, 2);
        return 4;
      case 1:
        x = signedField(e >> 6, 2);
        y = signedField((e >> 4) & 3, 2);
        return 3;
      case 2:
        x = y = 0;
        return 2;
      case 3:
        x = y = 0;
        return 1;
      case 4:
        used = 4;
        x = finishValue<false>(2, w, used, 0);
        y = 0;
        return used;
      case 6:
        used = 4;
        x = signedField(e >> 6, 2);
        y = finishValue<false>(1, w, used, 0);
        return used;
      default:  // 5 and 7: magnitudes, then their signs
        used = 4;
        x = finishValue<false>(static_cast<int32_t>(e >> 6), w, used, 0);
        y = finishValue<false>(static_cast<int32_t>((e >> 4) & 3), w, used, 0);
        return used;
    }
  }
  used = 4;
  const uint32_t v = walkTree(table + 16, e >> 1, w, used);
  x = finishValue<false>(static_cast<int32_t>(v >> 5), w, used, 0);
  y = finishValue<false>(static_cast<int32_t>((v >> 2) & 7), w, used, 0);
  return used;
}

// One pair of a 16-bit table (13..31: values up to 15, escapes when
// linbits > 0); returns the bits it used.
template <bool Escapes>
inline int32_t pairWide(const uint16_t* table, int32_t linbits, uint64_t w, int32_t& x, int32_t& y) {
  const uint32_t e = table[w >> 60];
  int32_t used;
  if (e & 1) {
    switch ((e >> 1) & 7) {
      case 0:
        x = signedField((e >> 8) & 15, 4);
        y = 0;
        return 4;
      case 1:
        x = y = 0;
        return 3;
      case 3:
        x = y = 0;
        return 1;
      case 4:
        used = 4;
        x = finishValue<false>(1, w, used, 0);
        y = 0;
        return used;
      case 5:
        used = 4;
        x = 0;
        y = finishValue<false>(1, w, used, 0);
        return used;
      case 6:
        used = 4;
        x = signedField((e >> 8) & 15, 4);
        y = finishValue<false>(1, w, used, 0);
        return used;
      default:  // 2 and 7: magnitudes; a 15 in x makes both escapes
        used = 4;
        x = finishValue<Escapes>(static_cast<int32_t>((e >> 8) & 15), w, used, linbits);
        y = finishValue<Escapes>(static_cast<int32_t>((e >> 4) & 15), w, used, linbits);
        return used;
    }
  }
  used = 4;
  const uint32_t v = walkTree(table + 16, e >> 1, w, used);
  x = finishValue<Escapes>(static_cast<int32_t>((v >> 6) & 15), w, used, linbits);
  y = finishValue<Escapes>(static_cast<int32_t>((v >> 2) & 15), w, used, linbits);
  return used;
}

// Calls `visit` with the table's own decoding of one pair, (w, x, y) ->
// bits used, made for the table's kind.
template <class Visit>
auto withPairDecoder(const HuffmanTable& t, Visit visit) {
  if (t.narrow != nullptr)
    return visit([&t](uint64_t w, int32_t& x, int32_t& y) { return pairNarrow(t.narrow, w, x, y); });
  if (t.linbits > 0)
    return visit([&t](uint64_t w, int32_t& x, int32_t& y) { return pairWide<true>(t.wide, t.linbits, w, x, y); });
  return visit([&t](uint64_t w, int32_t& x, int32_t& y) { return pairWide<false>(t.wide, 0, w, x, y); });
}

// Most pairs, signs included, take at most kFastBits bits. For each table a
// look-up of every kFastBits-bit pattern, made at start-up by decoding the
// pattern itself with the tables above, gives such a pair at once: x and y
// as signed 5-bit fields (bits 0..4, 5..9) and the bits used (10..13).
// Zero marks a pattern that starts a longer code or an escape.
constexpr int32_t kFastBits = 10;
using FastPairs = std::array<uint16_t, 1 << kFastBits>;

template <class Decode>
FastPairs makeFastPairs(bool escapes, Decode decode) {
  FastPairs fast{};
  for (uint32_t p = 0; p < fast.size(); ++p) {
    int32_t x, y;
    const int32_t used = decode(static_cast<uint64_t>(p) << (64 - kFastBits), x, y);
    const bool escaped = escapes && (x == 15 || x == -15 || y == 15 || y == -15);
    if (used <= kFastBits && !escaped)
      fast[p] = static_cast<uint16_t>((x & 31) | ((y & 31) << 5) | (used << 10));
  }
  return fast;
}

// The look-ups of the 32 tables; tables sharing a code tree share one.
struct FastTables {
  std::array<FastPairs, 32> pool;
  const uint16_t* pairs[32] = {};
  FastTables() {
    int32_t made = 0;
    for (int32_t n = 0; n < 32; ++n) {
      const HuffmanTable& t = huffmanTables[n];
      if (t.narrow == nullptr && t.wide == nullptr) continue;
      int32_t shared = -1;
      for (int32_t m = 0; m < n && shared < 0; ++m)
        if (pairs[m] != nullptr && huffmanTables[m].narrow == t.narrow && huffmanTables[m].wide == t.wide)
          shared = m;
      if (shared >= 0) {
        pairs[n] = pairs[shared];
        continue;
      }
      FastPairs& fast = pool[static_cast<size_t>(made++)];
      fast = withPairDecoder(t, [&](auto decode) { return makeFastPairs(t.linbits > 0, decode); });
      pairs[n] = fast.data();
    }
  }
};
const FastTables kFastTables;

// `pairs` pairs from bit `pos` after `base`: the fast look-up first, the
// table's own decoding (`slow`) for the rest. One window serves the fast
// pairs as long as its bits from the stream cover a look-up, so the chain
// from one pair to the next is a shift, not a load; a slow pair takes a
// fresh window.
template <class Slow>
inline void decodePairRun(const uint16_t* fast, const uint8_t* base, uint32_t& pos, int32_t* out,
                          int32_t pairs, Slow slow) {
  int32_t i = 0;
  while (i < pairs) {
    uint64_t w = window(base, pos);
    int32_t fresh = 57;  // the window's bits that came from the stream, at least
    for (;;) {
      const uint32_t e = fast[w >> (64 - kFastBits)];
      if (e == 0) [[unlikely]] {
        int32_t x, y;
        pos += static_cast<uint32_t>(slow(window(base, pos), x, y));
        out[2 * i] = x;
        out[2 * i + 1] = y;
        ++i;
        break;
      }
      out[2 * i] = signedField(e & 31, 5);
      out[2 * i + 1] = signedField((e >> 5) & 31, 5);
      const int32_t used = static_cast<int32_t>(e >> 10);
      w <<= used;
      fresh -= used;
      pos += static_cast<uint32_t>(used);
      if (++i == pairs || fresh < kFastBits) break;
    }
  }
}

inline void storeCursor(BitCursor& cursor, const uint8_t* base, int64_t pos) {
  cursor.byte = base + (pos >> 3);
  cursor.bit = static_cast<int32_t>(pos & 7);
}

// One count1 quadruple with table A; returns the bits it used.
inline int32_t quadA(uint64_t w, int32_t* out) {
  const uint32_t i = static_cast<uint32_t>(w >> 58);
  if (i >= 32) {
    out[0] = out[1] = out[2] = out[3] = 0;
    return 1;
  }
  uint32_t e;
  int32_t used;
  if (i >= 16) {
    e = count1TableA[i];
    used = 5;
  } else if (i >= 6) {
    e = count1TableA[count1TableA[i] + ((w >> 57) & 1)];
    used = 7;
  } else {
    // Six-bit codes: the values are magnitudes and their signs follow.
    const uint32_t d = count1TableA[i];
    int32_t v[4];
    switch (d & 7) {
      case 2:
        v[0] = 0, v[1] = 1, v[2] = 0, v[3] = 1;
        break;
      case 3:
        v[0] = static_cast<int32_t>(d >> 6), v[1] = (d >> 5) & 1, v[2] = (d >> 4) & 1, v[3] = (d >> 3) & 1;
        break;
      default:
        v[0] = v[1] = v[2] = v[3] = 1;
        break;
    }
    used = 6;
    for (int32_t k = 0; k < 4; ++k) out[k] = finishValue<false>(v[k], w, used, 0);
    return used;
  }
  out[0] = signedField(e >> 6, 2);
  out[1] = signedField((e >> 4) & 3, 2);
  out[2] = signedField((e >> 2) & 3, 2);
  out[3] = signedField(e & 3, 2);
  return used;
}

// One count1 quadruple with table B: four inverted bits, then the signs.
inline int32_t quadB(uint64_t w, int32_t* out) {
  const uint32_t bits = static_cast<uint32_t>(w >> 60) ^ 15;
  int32_t used = 4;
  for (int32_t k = 0; k < 4; ++k)
    out[k] = finishValue<false>(static_cast<int32_t>((bits >> (3 - k)) & 1), w, used, 0);
  return used;
}

// Every count1 quadruple, signs included, takes at most 10 bits (table A)
// or 8 (table B): a look-up of every such pattern, made at start-up by
// decoding it with quadA or quadB, gives the four values as signed 2-bit
// fields (bits 7..6, 5..4, 3..2, 1..0) and the bits used (bits 8..11).
template <int Bits>
std::array<uint16_t, 1 << Bits> makeFastQuads(int32_t (*decode)(uint64_t, int32_t*)) {
  std::array<uint16_t, 1 << Bits> fast{};
  for (uint32_t p = 0; p < fast.size(); ++p) {
    int32_t v[4];
    const int32_t used = decode(static_cast<uint64_t>(p) << (64 - Bits), v);
    uint32_t e = static_cast<uint32_t>(used) << 8;
    for (int32_t k = 0; k < 4; ++k) e |= static_cast<uint32_t>(v[k] & 3) << (6 - 2 * k);
    fast[p] = static_cast<uint16_t>(e);
  }
  return fast;
}
const std::array<uint16_t, 1 << 10> kFastQuadsA = makeFastQuads<10>(quadA);
const std::array<uint16_t, 1 << 8> kFastQuadsB = makeFastQuads<8>(quadB);

// Count1 quadruples from bit `pos` with a look-up of `Bits`-bit patterns,
// while bits are left and four lines fit; returns the line reached. One
// window serves as many quadruples as its bits from the stream cover.
template <int Bits>
int32_t decodeQuadRun(const uint16_t* fast, const uint8_t* base, uint32_t& pos, int32_t* output,
                      int32_t line, int32_t& left) {
  while (left > 0 && line + 4 <= kGranuleLines) {
    uint64_t w = window(base, pos);
    int32_t fresh = 57;  // the window's bits that came from the stream, at least
    do {
      const uint32_t e = fast[w >> (64 - Bits)];
      int32_t* out = output + line;
      out[0] = signedField(e >> 6, 2);
      out[1] = signedField((e >> 4) & 3, 2);
      out[2] = signedField((e >> 2) & 3, 2);
      out[3] = signedField(e & 3, 2);
      const int32_t used = static_cast<int32_t>(e >> 8);
      w <<= used;
      fresh -= used;
      pos += static_cast<uint32_t>(used);
      left -= used;
      line += 4;
    } while (fresh >= Bits && left > 0 && line + 4 <= kGranuleLines);
  }
  return line;
}

}  // namespace

int32_t decodePairs(BitCursor& cursor, int32_t tableNumber, int32_t* output, int32_t lineCount) {
  if (tableNumber < 0 || tableNumber > 31) return kBadFrame;
  const int32_t pairs = lineCount > 0 ? lineCount / 2 : 0;
  const HuffmanTable& t = huffmanTables[tableNumber];
  if (t.narrow == nullptr && t.wide == nullptr) {
    for (int32_t i = 0; i < 2 * pairs; ++i) output[i] = 0;
    return 0;
  }
  const uint8_t* base = cursor.byte;
  uint32_t pos = static_cast<uint32_t>(cursor.bit);
  const uint16_t* fast = kFastTables.pairs[tableNumber];
  withPairDecoder(t, [&](auto slow) { decodePairRun(fast, base, pos, output, pairs, slow); });
  storeCursor(cursor, base, pos);
  return 0;
}

int32_t decodeQuads(BitCursor& cursor, int32_t tableSelect, int32_t* output, int32_t firstLine,
                    int32_t bitsLeft) {
  int32_t line = firstLine < 0 ? 0 : (firstLine > kGranuleLines ? kGranuleLines : firstLine);
  const uint8_t* base = cursor.byte;
  const int64_t start = cursor.bit;
  uint32_t pos = static_cast<uint32_t>(cursor.bit);
  int32_t left = bitsLeft;
  if (tableSelect)
    line = decodeQuadRun<8>(kFastQuadsB.data(), base, pos, output, line, left);
  else
    line = decodeQuadRun<10>(kFastQuadsA.data(), base, pos, output, line, left);
  // A quadruple that ran past the budget belongs to the next channel's data.
  if (left < 0) line -= 4;
  storeCursor(cursor, base, start + bitsLeft);
  for (int32_t i = line; i < kGranuleLines; ++i) output[i] = 0;
  while (line > 0 && output[line - 1] == 0) --line;
  return line;
}

int32_t decodeSpectrum(BitCursor& cursor, int32_t* output, int32_t& nonZeroCount,
                       const GranuleInfo& g, const FrameHeader& h, int32_t bitBudget) {
  nonZeroCount = 0;
  const bool switched = g.window_switching_flag == 1;
  if (g.big_values < 0 || 2 * g.big_values > kGranuleLines || g.block_type < 0 || g.block_type > 3 ||
      headerVersion(h) < 0 || (g.window_switching_flag != 0 && !switched) ||
      (switched && g.block_type == 0) || h.layer != 1 ||
      (g.count1table_select != 0 && g.count1table_select != 1) || h.sampling_frequency < 0 ||
      h.sampling_frequency > 2 || bitBudget < 0 || bitBudget > g.part2_3_length)
    return kBadFrame;
  const int32_t regions = switched ? 2 : 3;
  for (int32_t r = 0; r < regions; ++r)
    if (g.table_select[r] < 0 || g.table_select[r] > 31) return kBadFrame;
  if (!switched && (g.region0_count < 0 || g.region1_count < 0 ||
                    g.region0_count + g.region1_count + 2 > 22))
    return kBadFrame;

  if (bitBudget == 0) {
    for (int32_t i = 0; i < kGranuleLines; ++i) output[i] = 0;
    return 0;
  }

  const int32_t bigEnd = 2 * g.big_values;
  int32_t region1, region2;
  const int32_t version = headerVersion(h);
  if (switched) {
    // Region 0 holds three short bands of each window, or eight long bands:
    // 36 lines for MPEG-1 and short blocks, 54 for the other MPEG-2 blocks,
    // and at 8000 Hz, whose bands are twice as wide, 72 and 108.
    region1 = g.block_type == 2 ? 3 * shortBandStart[version][h.sampling_frequency][3]
                                : longBandStart[version][h.sampling_frequency][8];
    region2 = bigEnd;
  } else {
    const uint16_t* bands = longBandStart[version][h.sampling_frequency];
    region1 = bands[g.region0_count + 1];
    region2 = bands[g.region0_count + g.region1_count + 2];
  }
  if (region1 > bigEnd) region1 = bigEnd;
  if (region2 > bigEnd) region2 = bigEnd;
  // Tables 4 and 14 are not used by the standard: a region coded with one
  // is damaged data.
  auto unused = [](int32_t table) { return table == 4 || table == 14; };
  if ((region1 > 0 && unused(g.table_select[0])) || (region2 > region1 && unused(g.table_select[1])) ||
      (!switched && bigEnd > region2 && unused(g.table_select[2])))
    return kBadFrame;

  const BitCursor start = cursor;
  decodePairs(cursor, g.table_select[0], output, region1);
  decodePairs(cursor, g.table_select[1], output + region1, region2 - region1);
  if (!switched) decodePairs(cursor, g.table_select[2], output + region2, bigEnd - region2);

  const int32_t bitsLeft = bitBudget - bitsBetween(start, cursor);
  if (bitsLeft < 0) {
    storeCursor(cursor, start.byte, start.bit + static_cast<int64_t>(bitBudget));
    return kBadFrame;
  }
  nonZeroCount = decodeQuads(cursor, g.count1table_select, output, bigEnd, bitsLeft);
  return 0;
}
