// Huffman decoding of the spectrum and the constant tables of the front end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "player/decoder/mp3_frontend.h"
#include "player/decoder/mp3_tables.h"
#include "tests/decoder/decoder_support.h"
#include "tests/support/support.h"

using decodertest::BitWriter;
using decodertest::ReferenceTables;

namespace {

using CodeMap = std::map<std::pair<int32_t, int32_t>, std::string>;

// Writes the pair (x, y) of signed values with the code of its magnitudes
// (15 standing for every escaped value when linbits > 0).
void putPair(BitWriter& w, const CodeMap& codes, int32_t linbits, int32_t x, int32_t y) {
  // Maps a value to its index in the code table. With linbits, 15 and everything above share index
  // 15; without linbits the magnitude is used as it is, so a value the table has no code for makes
  // `codes.at` throw.
  auto key = [&](int32_t v) {
    const int32_t m = std::abs(v);
    return linbits > 0 && m > 15 ? 15 : m;
  };
  w.putCode(codes.at({key(x), key(y)}));
  // After the shared code come x's extra bits, then y's: for each value the linbits first, then
  // the sign. A zero has neither, so a pair such as (0, 1) of table 1 takes 3 code bits and one
  // sign bit.
  for (int32_t v : {x, y}) {
    const int32_t m = std::abs(v);
    if (m == 0) continue;
    // A magnitude of exactly 15 also carries linbits, all zero, because index 15 is the escape.
    // With 13 linbits, 8206 is written as 8206 - 15 = 8191, the largest value the field holds.
    if (linbits > 0 && m >= 15) w.put(static_cast<uint32_t>(m - 15), linbits);
    w.putBit(v < 0);
  }
}

// Writes a quadruple of values in -1..1 with count1 table B: four code bits, a 1 standing for a
// zero value, then one sign bit per non-zero value. {1, 0, -1, 0} gives 0101 followed by the signs
// 0 and 1, six bits in all.
void putQuadB(BitWriter& w, const int32_t v[4]) {
  for (int32_t k = 0; k < 4; ++k) w.putBit(v[k] == 0);
  for (int32_t k = 0; k < 4; ++k)
    if (v[k]) w.putBit(v[k] < 0);
}

// A bitstream and a cursor on it; the buffer carries the look-ahead room
// the decoders need, no more, so an overread shows under the sanitizer.
struct Stream {
  // Has to be declared before `cursor`, whose initializer takes the address of these bytes. The
  // cursor keeps pointing into this vector, so a copied Stream would still read the buffer of the
  // one it was copied from.
  std::vector<uint8_t> bytes;
  BitCursor cursor;
  explicit Stream(const BitWriter& w, int32_t startBit = 0) : bytes(w.bytes(8)), cursor{bytes.data(), 0} {
    // Whole bytes go into the pointer and the rest into the bit index: a start of 13 becomes byte
    // 1, bit 5.
    cursor.byte += startBit >> 3;
    cursor.bit = startBit & 7;
  }
  // Counts from the start of the buffer, so the result includes `startBit`; callers that start
  // later subtract it.
  int64_t consumed() const { return (cursor.byte - bytes.data()) * 8 + cursor.bit; }
};

// Loads the reference tables at the first call and remembers the outcome. A missing or unreadable
// file gives nullptr on later calls too, without another attempt.
const ReferenceTables* reference() {
  static ReferenceTables tables;
  static bool loaded = [] {
    const std::string path = testsupport::sharedPath("reference/layer3-tables.txt");
    return !path.empty() && decodertest::loadReferenceTables(path, tables);
  }();
  return loaded ? &tables : nullptr;
}

// Declares `ref` in the scope of the calling test. GTEST_SKIP returns from the function it stands
// in, so this has to be used directly in the test body, ahead of any use of `ref`.
#define REQUIRE_REFERENCE()                                                                   \
  const ReferenceTables* ref = reference();                                                   \
  if (ref == nullptr) GTEST_SKIP() << "reference/layer3-tables.txt of the shared data is not present"

// A few codes of the standard's tables, for the tests that do not need the file.
const CodeMap kTable1 = {{{0, 0}, "1"}, {{0, 1}, "001"}, {{1, 0}, "01"}, {{1, 1}, "000"}};
// Index 15 is the escape here, so {15, 3} serves any x of 15 or more that the linbits can reach.
// The tests pass this map with 1 linbit for table 16 and with 13 for table 23.
const CodeMap kTable16Part = {{{0, 0}, "1"}, {{1, 1}, "0100"}, {{15, 3}, "000001011"}, {{15, 15}, "00000011"}};

// ---- The committed tables against the standard's data -----------------------------

TEST(HuffmanTablesTest, EveryCodeOfEveryTableDecodesToItsPair) {
  // Encodes each reference code with its sign and escape variants, decodes it again, and compares
  // the values and the number of bits taken. Tables without codes only have their linbits
  // compared.
  REQUIRE_REFERENCE();
  int32_t checked = 0;
  for (int32_t table = 0; table < 32; ++table) {
    const auto& t = ref->huffman[table];
    ASSERT_EQ(huffmanTables[table].linbits, t.linbits) << "table " << table;
    for (const auto& [xy, code] : t.codes) {
      // An escaped value is tried with linbits of zero, of one and of all ones; any other value
      // has a single form.
      const int32_t escapesX = t.linbits > 0 && xy.first == 15 ? 3 : 1;
      const int32_t escapesY = t.linbits > 0 && xy.second == 15 ? 3 : 1;
      // With 13 linbits this is 8191, so the largest magnitude tried is 15 + 8191 = 8206. Without
      // linbits it is 0 and not used.
      const int32_t top = (1 << t.linbits) - 1;
      const int32_t extra[3] = {0, 1, top};
      // Bit 0 negates x and bit 1 negates y. For a zero value the negation changes nothing, so
      // some variants repeat.
      for (int32_t signs = 0; signs < 4; ++signs)
        for (int32_t ex = 0; ex < escapesX; ++ex)
          for (int32_t ey = 0; ey < escapesY; ++ey)
            for (int32_t start : {0, 5}) {
              int32_t x = xy.first + (escapesX > 1 ? extra[ex] : 0);
              int32_t y = xy.second + (escapesY > 1 ? extra[ey] : 0);
              if (signs & 1) x = -x;
              if (signs & 2) y = -y;
              BitWriter w;
              // Lead-in bits that the cursor skips: none, or the five bits 10101, so that a code
              // is also read from the middle of a byte.
              w.put(0x15, start);
              putPair(w, t.codes, t.linbits, x, y);
              // Taken before the trailing bits are added, and without the lead-in, so it is
              // exactly what the decoder may consume.
              const int64_t length = w.bits - start;
              w.put(0x2A5, 10);  // whatever follows must not leak into the pair
              Stream s(w, start);
              // Neither output starts at a value that is expected, so a pair that was not stored
              // shows up.
              int32_t out[2] = {99, 99};
              ASSERT_EQ(decodePairs(s.cursor, table, out, 2), 0);
              ASSERT_EQ(out[0], x) << "table " << table << " code " << code;
              ASSERT_EQ(out[1], y) << "table " << table << " code " << code;
              ASSERT_EQ(s.consumed() - start, length) << "table " << table << " code " << code;
              ++checked;
            }
    }
  }
  // Guards against a reference file that parses to few or no codes, with which the loops above
  // would pass without testing much.
  EXPECT_GT(checked, 10000);
}

TEST(HuffmanTablesTest, TwoLevelLayoutSizes) {
  REQUIRE_REFERENCE();
  for (int32_t table = 0; table < 32; ++table) {
    const auto& t = ref->huffman[table];
    const HuffmanTable& h = huffmanTables[table];
    // Such a table has no storage at all, and the checks on narrow and wide further down do not
    // apply to it.
    if (t.codes.empty()) {
      EXPECT_EQ(h.narrow, nullptr);
      EXPECT_EQ(h.wide, nullptr);
      EXPECT_EQ(h.entries, 0);
      continue;
    }
    // Table 1, whose longest code has 3 bits, is resolved by the 16 first-level entries alone.
    bool longCodes = false;
    for (const auto& kv : t.codes) longCodes |= kv.second.size() > 4;
    // 16 lookup entries, then the whole code tree when any code is longer than 4 bits.
    const int32_t codes = static_cast<int32_t>(t.codes.size());
    // A complete binary tree with n leaves has 2n - 1 nodes. A table of 9 codes, one of them
    // longer than 4 bits, therefore has 16 + 17 = 33 entries.
    EXPECT_EQ(h.entries, 16 + (longCodes ? 2 * codes - 1 : 0)) << "table " << table;
    // Which of the two pointers is set depends on the table number alone: narrow up to table 12,
    // wide from 13 on.
    EXPECT_EQ(h.narrow != nullptr, table <= 12) << "table " << table;
    EXPECT_EQ(h.wide != nullptr, table >= 13) << "table " << table;
  }
  // Shared trees.
  for (int32_t table = 17; table <= 23; ++table) EXPECT_EQ(huffmanTables[table].wide, huffmanTables[16].wide);
  // The pointers themselves are compared, not the contents: tables of one group share a single
  // tree and can differ only in their linbits.
  for (int32_t table = 25; table <= 31; ++table) EXPECT_EQ(huffmanTables[table].wide, huffmanTables[24].wide);
}

// Decodes the codes of both count1 tables with every combination of signs, using a budget that
// ends exactly at the last sign bit.
TEST(HuffmanTablesTest, Count1TablesDecodeEveryQuadruple) {
  REQUIRE_REFERENCE();
  for (int32_t select : {0, 1}) {
    for (const auto& [values, code] : ref->count1[select]) {
      int32_t nonZero = 0;
      for (int32_t v : values) nonZero += v != 0;
      // One bit of `signs` per non-zero value: a quadruple with three of them is tried with 8 sign
      // patterns, an all-zero one once.
      for (int32_t signs = 0; signs < (1 << nonZero); ++signs) {
        BitWriter w;
        w.putCode(code);
        int32_t want[4];
        int32_t k = 0;
        for (int32_t i = 0; i < 4; ++i) {
          want[i] = values[static_cast<size_t>(i)];
          if (want[i]) {
            // `k` advances only at non-zero values, so bit k of `signs` belongs to the k-th
            // non-zero value and not to the k-th position.
            const bool negative = (signs >> k++) & 1;
            w.putBit(negative);
            if (negative) want[i] = -want[i];
          }
        }
        const int64_t length = w.bits;
        // Ones beyond the budget; decoding them as a further quadruple would move the cursor past
        // `length`.
        w.put(0x3FF, 10);
        Stream s(w);
        // The filler 77 makes lines that the decoder leaves unwritten differ from any expected
        // value.
        std::vector<int32_t> out(kGranuleLines, 77);
        // Budget of exactly one quadruple, starting at line 0.
        const int32_t count = decodeQuads(s.cursor, select, out.data(), 0, static_cast<int32_t>(length));
        for (int32_t i = 0; i < 4; ++i) ASSERT_EQ(out[static_cast<size_t>(i)], want[i]) << code;
        ASSERT_EQ(s.consumed(), length);
        // The expected count is one past the last non-zero line, not the number of lines decoded:
        // (0, 1, 0, 0) gives 2 and an all-zero quadruple gives 0.
        int32_t last = 0;
        for (int32_t i = 0; i < 4; ++i)
          if (want[i]) last = i + 1;
        EXPECT_EQ(count, last);
      }
    }
  }
}

TEST(HuffmanTablesTest, BandTablesAndWindowMatchTheStandard) {
  REQUIRE_REFERENCE();
  // Ordered like the band tables, by the header's id and then its sampling_frequency: row 0 holds
  // the MPEG-2 rates, row 1 those of MPEG-1.
  const int32_t rates[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};
  for (int32_t version = 0; version < 2; ++version)
    for (int32_t f = 0; f < 3; ++f) {
      const auto& longRef = ref->longBands.at(rates[version][f]);
      const auto& shortRef = ref->shortBands.at(rates[version][f]);
      // These are band boundaries, one more than there are bands: 23 for the 22 long bands and 14
      // for the 13 short ones.
      ASSERT_EQ(longRef.size(), 23u);
      ASSERT_EQ(shortRef.size(), 14u);
      for (size_t b = 0; b < 23; ++b) {
        // The text tables misprint long band 18 at 24 kHz as 330; the
        // standard's widths (..., 46, 54, 62, ...) put it at 332.
        const bool misprint = rates[version][f] == 24000 && b == 18;
        EXPECT_EQ(longBandStart[version][f][b], misprint ? 332 : longRef[b]) << rates[version][f] << " band " << b;
        // Ties the exception to the misprint: once the text file has the right value this check
        // fails, and the special case has to go.
        if (misprint) {
          EXPECT_EQ(longRef[b], 330) << "the text tables were corrected: drop the fix in the generator";
        }
      }
      for (size_t b = 0; b < 14; ++b) EXPECT_EQ(shortBandStart[version][f][b], shortRef[b]);
    }
  // The factor 16384 is 2^14, which takes the reference's integers from units of 2^-16 to units of
  // 2^-30.
  for (size_t i = 0; i < 512; ++i) EXPECT_EQ(synthesisWindowQ30[i], ref->window[i] * 16384) << i;
}

TEST(HuffmanTablesTest, Mpeg25BandTablesMatchTheReference) {
  const std::string path = testsupport::sharedPath("reference/mpeg25-bands.txt");
  if (path.empty()) GTEST_SKIP() << "reference/mpeg25-bands.txt of the shared data is not present";
  ReferenceTables bands;
  // The result is left unchecked because this file holds only part of what the loader looks for;
  // the count checks below establish that the bands were read.
  decodertest::loadReferenceTables(path, bands);  // band tables only: no window
  const int32_t rates[3] = {11025, 12000, 8000};
  for (int32_t f = 0; f < 3; ++f) {
    // Checked before `at`, which would throw for a missing rate instead of reporting which one it
    // was.
    ASSERT_EQ(bands.longBands.count(rates[f]), 1u) << rates[f];
    ASSERT_EQ(bands.shortBands.count(rates[f]), 1u) << rates[f];
    const auto& longRef = bands.longBands.at(rates[f]);
    const auto& shortRef = bands.shortBands.at(rates[f]);
    ASSERT_EQ(longRef.size(), 23u);
    ASSERT_EQ(shortRef.size(), 14u);
    for (size_t b = 0; b < 23; ++b) EXPECT_EQ(longBandStart[2][f][b], longRef[b]) << rates[f] << " band " << b;
    for (size_t b = 0; b < 14; ++b) EXPECT_EQ(shortBandStart[2][f][b], shortRef[b]) << rates[f] << " band " << b;
  }
}

// ---- Self-contained decoding -----------------------------------------------------

TEST(HuffmanPairsTest, HandMadeCodesRoundTrip) {
  // Covers the four codes of table 1 with positive and negative values, and ends in a (0, 0) pair,
  // which has no sign bits.
  const int32_t pairs1[][2] = {{0, 0}, {1, -1}, {-1, 0}, {0, 1}, {-1, -1}, {1, 0}, {0, -1}, {0, 0}};
  BitWriter w;
  for (const auto& p : pairs1) putPair(w, kTable1, 0, p[0], p[1]);
  // Table 16 with one linbit, then table 23 with 13: the same codes.
  putPair(w, kTable16Part, 1, 15, 3);
  // With one linbit 16 is the largest magnitude, 15 + 1. This pair takes the code of (15, 3), a
  // linbit of 1 and two sign bits.
  putPair(w, kTable16Part, 1, -16, -3);
  putPair(w, kTable16Part, 1, -1, 1);
  putPair(w, kTable16Part, 1, 16, -15);
  // The next table's codes begin right here, so a decoder that took a bit too many or too few
  // would spoil the pairs of table 23 as well.
  const int64_t table16End = w.bits;
  putPair(w, kTable16Part, 13, 8206, -15);
  putPair(w, kTable16Part, 13, 0, 0);
  Stream s(w, 0);
  int32_t out[16];
  ASSERT_EQ(decodePairs(s.cursor, 1, out, 16), 0);
  for (int32_t i = 0; i < 8; ++i) {
    EXPECT_EQ(out[2 * i], pairs1[i][0]) << i;
    EXPECT_EQ(out[2 * i + 1], pairs1[i][1]) << i;
  }
  ASSERT_EQ(decodePairs(s.cursor, 16, out, 8), 0);
  const int32_t want16[8] = {15, 3, -16, -3, -1, 1, 16, -15};
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(out[i], want16[i]) << i;
  EXPECT_EQ(s.consumed(), table16End);
  ASSERT_EQ(decodePairs(s.cursor, 23, out, 4), 0);
  EXPECT_EQ(out[0], 8206);
  EXPECT_EQ(out[1], -15);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[3], 0);
  EXPECT_EQ(s.consumed(), w.bits);
}

TEST(HuffmanPairsTest, Table16PairWithEscapeReadsOneLinbitForXOnly) {
  // (15, 3): the code, x's linbit, x's sign, then y's sign.
  BitWriter w;
  w.putCode("000001011");
  w.put(1, 1);  // linbit: x = 16
  w.put(1, 1);  // x negative
  w.put(0, 1);  // y positive
  w.put(0xFF, 8);
  Stream s(w, 0);
  int32_t out[2];
  ASSERT_EQ(decodePairs(s.cursor, 16, out, 2), 0);
  EXPECT_EQ(out[0], -16);
  EXPECT_EQ(out[1], 3);
  // 9 code bits, 1 linbit and 2 signs. Reading a linbit for y too would give 13.
  EXPECT_EQ(s.consumed(), 12);
}

TEST(HuffmanPairsTest, TablesWithoutCodesStoreZerosAndReadNothing) {
  for (int32_t table : {0, 4, 14}) {
    BitWriter w;
    w.put(0xFFFFFFFF, 32);
    // Starts at bit 3 of a run of ones, so the expected position afterwards is still 3.
    Stream s(w, 3);
    int32_t out[10];
    std::fill(out, out + 10, 5);
    ASSERT_EQ(decodePairs(s.cursor, table, out, 10), 0);
    for (int32_t v : out) EXPECT_EQ(v, 0);
    EXPECT_EQ(s.consumed(), 3);
  }
  BitWriter w;
  Stream s(w, 0);
  int32_t out[2];
  // Table numbers outside 0..31 are refused, unlike the tables without codes inside that range.
  EXPECT_EQ(decodePairs(s.cursor, 32, out, 2), kBadFrame);
  EXPECT_EQ(decodePairs(s.cursor, -1, out, 2), kBadFrame);
}

// ---- decodeSpectrum ----------------------------------------------------------------

FrameHeader mpeg1Header() { return FrameHeader{1, 1, 1, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}; }

// Builds a long-block granule whose three regions all use table 1, so region boundaries do not
// affect the result unless a test changes them. Clearing the struct leaves window switching off,
// and count1 table 1 is the one that `putQuadB` writes.
GranuleInfo longGranule(int32_t bigValues, int32_t length) {
  GranuleInfo g;
  std::memset(&g, 0, sizeof g);
  g.part2_3_length = length;
  g.big_values = bigValues;
  g.table_select[0] = g.table_select[1] = g.table_select[2] = 1;
  g.region0_count = 7;
  g.region1_count = 7;
  g.count1table_select = 1;
  return g;
}

// Pairs of table 1 for lines [0, lines), value pattern by line.
int32_t lineValue(int32_t line) { return (line % 3 == 0) ? 0 : (line % 2 ? 1 : -1); }

// `lines` has to be even. The values repeat every 6 lines as (0, 1), (-1, 0), (-1, 1), which take
// 4 + 3 + 5 = 12 bits, so 576 lines take 1152.
void putTable1Lines(BitWriter& w, int32_t lines) {
  for (int32_t i = 0; i < lines; i += 2) putPair(w, kTable1, 0, lineValue(i), lineValue(i + 1));
}

struct SpectrumRun {
  // The starting values of `out` and `nonZero` are ones a successful decode does not give here, so
  // anything left unset is noticed.
  std::vector<int32_t> out = std::vector<int32_t>(kGranuleLines, 123);
  int32_t nonZero = -1;
  int32_t result = 0;
  int64_t consumed = 0;
};

// Decodes the bits of `w`, placed `startBit` bits into the buffer.
SpectrumRun runSpectrum(const BitWriter& w, const GranuleInfo& g, const FrameHeader& h, int32_t budget,
                        int32_t startBit = 0) {
  // The bits are copied behind `startBit` filler bits, which lets a test choose the alignment
  // without changing how it builds its data. The budget does not include the filler.
  BitWriter placed;
  placed.put(0x2B, startBit);
  // Bits are stored from the top of each byte down: bit 9 is in byte 1 and is reached by a shift
  // of 6.
  for (int64_t i = 0; i < w.bits; ++i) placed.putBit((w.data[static_cast<size_t>(i >> 3)] >> (7 - (i & 7))) & 1);
  Stream s(placed, startBit);
  SpectrumRun run;
  run.result = decodeSpectrum(s.cursor, run.out.data(), run.nonZero, g, h, budget);
  run.consumed = s.consumed() - startBit;
  return run;
}

TEST(DecodeSpectrumTest, EmptyBudgetGivesSilence) {
  BitWriter w;
  w.put(0xFFFFFFFF, 32);
  // A budget of zero means silence even though 100 pairs are announced; a budget that is merely
  // too small for the pairs is an error, as in RejectedGranules.
  GranuleInfo g = longGranule(100, 40);
  const SpectrumRun run = runSpectrum(w, g, mpeg1Header(), 0, 2);
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.nonZero, 0);
  EXPECT_EQ(run.consumed, 0);
  for (int32_t v : run.out) ASSERT_EQ(v, 0);
}

TEST(DecodeSpectrumTest, FullBigValuesLeaveNoCount1Region) {
  BitWriter w;
  putTable1Lines(w, 576);
  const int64_t used = w.bits;
  w.put(0, 21);  // ancillary bits inside the budget
  const int32_t budget = static_cast<int32_t>(used + 21);
  // 288 pairs fill all 576 lines. The 21 bits left over must be skipped, not decoded, so that the
  // cursor still ends at the budget.
  GranuleInfo g = longGranule(288, budget);
  const SpectrumRun run = runSpectrum(w, g, mpeg1Header(), budget, 6);
  ASSERT_EQ(run.result, 0);
  EXPECT_EQ(run.consumed, budget);
  for (int32_t i = 0; i < 576; ++i) ASSERT_EQ(run.out[static_cast<size_t>(i)], lineValue(i)) << i;
  EXPECT_EQ(run.nonZero, 576);
}

TEST(DecodeSpectrumTest, Count1RegionStartingAt574DecodesNothing) {
  BitWriter w;
  putTable1Lines(w, 574);
  const int64_t used = w.bits;
  const int32_t ones[4] = {1, 1, 1, 1};
  putQuadB(w, ones);  // bits that a count1 quadruple would take
  const int32_t budget = static_cast<int32_t>(used + 8);
  GranuleInfo g = longGranule(287, budget);
  const SpectrumRun run = runSpectrum(w, g, mpeg1Header(), budget);
  ASSERT_EQ(run.result, 0);
  EXPECT_EQ(run.consumed, budget);
  EXPECT_EQ(run.out[574], 0);
  EXPECT_EQ(run.out[575], 0);
  EXPECT_EQ(run.nonZero, 573);  // line 573 is a zero (a multiple of 3), 572 the last non-zero one
}

// Tables 0, 4 and 14 have no codes: table 0 codes silent regions, and 4 and
// 14 are not used by the standard, so a region with lines coded with them
// is damaged data (a region without lines may name any table).
TEST(DecodeSpectrumTest, RegionBoundariesAndEmptyTables) {
  // A case gives the header and granule fields and the line ranges that really carry codes. Lines
  // outside the ranges are expected to be zero, either from table 0 or from lying past the big
  // values.
  struct Case {
    const char* what;
    int32_t id, samplingFrequency, switched, blockType;
    int32_t region0, region1;
    int32_t tables[3];
    int32_t bigValues;
    int32_t coded[3][2];  // line ranges decoded with table 1
    int32_t result;
  };
  // 44.1 kHz MPEG-1 long bands: 0 4 8 12 16 20 24 30 36 44 52 ...
  const Case cases[] = {
      {"long, regions 2/1", 1, 0, 0, 0, 2, 1, {1, 0, 1}, 30, {{0, 12}, {20, 60}, {0, 0}}, 0},
      {"long, region 0 silent", 1, 0, 0, 0, 0, 0, {0, 1, 0}, 20, {{4, 8}, {0, 0}, {0, 0}}, 0},
      {"long, limited by big_values", 1, 0, 0, 0, 5, 3, {1, 1, 1}, 5, {{0, 10}, {0, 0}, {0, 0}}, 0},
      {"long, unused tables past big_values", 1, 0, 0, 0, 5, 3, {1, 14, 4}, 5, {{0, 10}, {0, 0}, {0, 0}}, 0},
      {"long, table 4 in region 1", 1, 0, 0, 0, 2, 1, {1, 4, 1}, 30, {{0, 12}, {20, 60}, {0, 0}}, kBadFrame},
      {"long, table 14 in region 0", 1, 0, 0, 0, 0, 0, {14, 1, 0}, 20, {{4, 8}, {0, 0}, {0, 0}}, kBadFrame},
      {"switched, table 14 in region 1", 1, 0, 1, 1, 0, 0, {1, 14, 0}, 40, {{0, 36}, {0, 0}, {0, 0}}, kBadFrame},
      {"MPEG-1 start block", 1, 0, 1, 1, 0, 0, {1, 0, 0}, 40, {{0, 36}, {0, 0}, {0, 0}}, 0},
      {"MPEG-1 short block", 1, 1, 1, 2, 0, 0, {0, 1, 0}, 30, {{36, 60}, {0, 0}, {0, 0}}, 0},
      {"MPEG-2 stop block", 0, 0, 1, 3, 0, 0, {1, 0, 0}, 40, {{0, 54}, {0, 0}, {0, 0}}, 0},
      {"MPEG-2 short block", 0, 0, 1, 2, 0, 0, {1, 0, 0}, 40, {{0, 36}, {0, 0}, {0, 0}}, 0},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> want(kGranuleLines, 0);
    BitWriter w;
    for (const auto& range : c.coded) {
      for (int32_t i = range[0]; i < range[1]; i += 2) {
        want[static_cast<size_t>(i)] = lineValue(i);
        want[static_cast<size_t>(i + 1)] = lineValue(i + 1);
        putPair(w, kTable1, 0, lineValue(i), lineValue(i + 1));
      }
    }
    // The budget ends with the last pair, so there is no count1 region to add lines to the
    // expected ones.
    const int32_t budget = static_cast<int32_t>(w.bits);
    GranuleInfo g = longGranule(c.bigValues, budget);
    g.window_switching_flag = c.switched;
    g.block_type = c.blockType;
    g.region0_count = c.region0;
    g.region1_count = c.region1;
    for (int32_t r = 0; r < 3; ++r) g.table_select[r] = c.tables[r];
    FrameHeader h = mpeg1Header();
    h.id = c.id;
    h.sampling_frequency = c.samplingFrequency;
    const SpectrumRun run = runSpectrum(w, g, h, budget);
    ASSERT_EQ(run.result, c.result) << c.what;
    // For a refused granule only the result is checked, not the output or the cursor.
    if (c.result != 0) continue;
    EXPECT_EQ(run.consumed, budget) << c.what;
    EXPECT_EQ(run.out, want) << c.what;
  }
}

// Lays out four pairs and three quadruples, the last cut off by the budget, and expects the
// complete ones to survive and the cut one to leave zeros.
TEST(DecodeSpectrumTest, QuadrupleOverrunningTheBudgetIsDropped) {
  BitWriter w;
  putTable1Lines(w, 8);
  const int32_t bigBits = static_cast<int32_t>(w.bits);
  const int32_t q1[4] = {1, 0, -1, 0};
  const int32_t q2[4] = {0, 0, 0, -1};
  const int32_t q3[4] = {-1, 1, 1, -1};  // 8 bits; the budget ends 3 bits into its signs
  putQuadB(w, q1);
  putQuadB(w, q2);
  const int32_t before = static_cast<int32_t>(w.bits);
  putQuadB(w, q3);
  w.put(0, 16);
  // The lines take 16 bits, the first two quadruples 6 and 5, so the budget is 32 bits and ends
  // inside the third quadruple, which needs 8.
  const int32_t budget = before + 5;
  GranuleInfo g = longGranule(4, budget);
  const SpectrumRun run = runSpectrum(w, g, mpeg1Header(), budget, 1);
  ASSERT_EQ(run.result, 0);
  EXPECT_EQ(run.consumed, budget);
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(run.out[static_cast<size_t>(8 + i)], q1[i]);
    EXPECT_EQ(run.out[static_cast<size_t>(12 + i)], q2[i]);
    EXPECT_EQ(run.out[static_cast<size_t>(16 + i)], 0);
  }
  EXPECT_EQ(run.nonZero, 16);
  for (size_t i = 16; i < 576; ++i) ASSERT_EQ(run.out[i], 0);
  EXPECT_GT(bigBits, 0);
}

TEST(DecodeSpectrumTest, Count1TableAWithEveryLengthOfCode) {
  // Codes of table A with 1, 4, 5 and 6 bits: (0,0,0,0) "1", (0,0,0,1) "0101",
  // (0,0,1,1) "00101", (1,1,1,1) "000001", (0,1,0,1) "000101", (1,0,1,1) "000000".
  struct Quad {
    const char* code;
    int32_t v[4];
  };
  // A silent quadruple comes first and another near the end, so neither may stop the decoding.
  // With the signs the eight take 48 bits.
  const Quad quads[] = {{"1", {0, 0, 0, 0}},          {"0101", {0, 0, 0, -1}},
                        {"00101", {0, 0, 1, -1}},     {"000001", {-1, 1, 1, -1}},
                        {"000101", {0, -1, 0, 1}},    {"000000", {1, 0, -1, -1}},
                        {"1", {0, 0, 0, 0}},          {"00101", {0, 0, -1, -1}}};
  BitWriter w;
  std::vector<int32_t> want(kGranuleLines, 0);
  int32_t line = 0;
  for (const Quad& q : quads) {
    w.putCode(q.code);
    for (int32_t k = 0; k < 4; ++k) {
      if (q.v[k]) w.putBit(q.v[k] < 0);
      want[static_cast<size_t>(line + k)] = q.v[k];
    }
    line += 4;
  }
  const int32_t budget = static_cast<int32_t>(w.bits);
  GranuleInfo g = longGranule(0, budget);
  g.count1table_select = 0;
  const SpectrumRun run = runSpectrum(w, g, mpeg1Header(), budget, 7);
  ASSERT_EQ(run.result, 0);
  EXPECT_EQ(run.out, want);
  EXPECT_EQ(run.consumed, budget);
  EXPECT_EQ(run.nonZero, 32);
}

TEST(DecodeSpectrumTest, RejectedGranules) {
  struct Case {
    const char* what;
    // Changes one aspect of a granule, header or budget that are otherwise the same for all cases.
    void (*change)(GranuleInfo&, FrameHeader&, int32_t&);
  };
  const Case cases[] = {
      {"big_values 289", [](GranuleInfo& g, FrameHeader&, int32_t&) { g.big_values = 289; }},
      {"negative big_values", [](GranuleInfo& g, FrameHeader&, int32_t&) { g.big_values = -1; }},
      {"block type 4", [](GranuleInfo& g, FrameHeader&, int32_t&) { g.block_type = 4; }},
      {"id 2", [](GranuleInfo&, FrameHeader& h, int32_t&) { h.id = 2; }},
      {"layer II", [](GranuleInfo&, FrameHeader& h, int32_t&) { h.layer = 2; }},
      {"window switching 2", [](GranuleInfo& g, FrameHeader&, int32_t&) { g.window_switching_flag = 2; }},
      {"switched block type 0",
       [](GranuleInfo& g, FrameHeader&, int32_t&) {
         // Block type 0 is the normal long block, which does not go together with window
         // switching.
         g.window_switching_flag = 1;
         g.block_type = 0;
       }},
      {"count1 table 2", [](GranuleInfo& g, FrameHeader&, int32_t&) { g.count1table_select = 2; }},
      {"sampling frequency 3", [](GranuleInfo&, FrameHeader& h, int32_t&) { h.sampling_frequency = 3; }},
      {"negative budget", [](GranuleInfo&, FrameHeader&, int32_t& b) { b = -1; }},
      {"budget above part2_3_length", [](GranuleInfo& g, FrameHeader&, int32_t& b) { b = g.part2_3_length + 1; }},
      {"table 32", [](GranuleInfo& g, FrameHeader&, int32_t&) { g.table_select[2] = 32; }},
      {"negative table", [](GranuleInfo& g, FrameHeader&, int32_t&) { g.table_select[0] = -3; }},
      {"regions past band 22",
       [](GranuleInfo& g, FrameHeader&, int32_t&) {
         // 15 + 1 and 6 + 1 bands make 23, one more than the 22 long bands.
         g.region0_count = 15;
         g.region1_count = 6;
       }},
      {"negative region", [](GranuleInfo& g, FrameHeader&, int32_t&) { g.region1_count = -1; }},
      {"big values longer than the budget", [](GranuleInfo& g, FrameHeader&, int32_t& b) {
         // 200 pairs are 400 lines, which take 799 bits here, far more than the 50 allowed.
         g.big_values = 200;
         b = 50;
       }},
  };
  for (const Case& c : cases) {
    BitWriter w;
    putTable1Lines(w, 400);
    GranuleInfo g = longGranule(10, 2000);
    FrameHeader h = mpeg1Header();
    // Below the part2_3_length of 2000, so the budget is within its limit unless the case itself
    // changes it.
    int32_t budget = 1000;
    c.change(g, h, budget);
    const SpectrumRun run = runSpectrum(w, g, h, budget);
    EXPECT_EQ(run.result, kBadFrame) << c.what;
  }
  // The largest legal region split is accepted; with the third table unused
  // by a switched block, any value there is ignored.
  BitWriter w;
  putTable1Lines(w, 20);
  GranuleInfo g = longGranule(10, static_cast<int32_t>(w.bits));
  // 16 + 6 bands reach exactly band 22, the end of the spectrum.
  g.region0_count = 15;
  g.region1_count = 5;
  EXPECT_EQ(runSpectrum(w, g, mpeg1Header(), g.part2_3_length).result, 0);
  g.window_switching_flag = 1;
  g.block_type = 1;
  // A switched block has only two regions, so the third table number is not looked at, even when
  // it is out of range.
  g.table_select[2] = 99;
  EXPECT_EQ(runSpectrum(w, g, mpeg1Header(), g.part2_3_length).result, 0);
}

TEST(DecodeSpectrumTest, GarbageStaysInsideTheReservoirAndKeepsTheBudget) {
  // Random fields over random bytes at the very end of the stored data:
  // reads may run past the data but stay inside the reservoir's guard, and
  // every accepted granule leaves the cursor at the end of its budget.
  std::mt19937 rng(7);
  // Allocated at exactly the buffer's size, guard included, so that a read past the guard is
  // visible to the sanitizer.
  std::vector<uint8_t> reservoir(kReservoirBufferBytes);
  for (uint8_t& b : reservoir) b = static_cast<uint8_t>(rng());
  // Kept from round to round, so values left by an earlier granule reveal lines that the decoder
  // fails to clear.
  std::vector<int32_t> out(kGranuleLines);
  int32_t accepted = 0;
  for (int32_t round = 0; round < 3000; ++round) {
    GranuleInfo g;
    std::memset(&g, 0, sizeof g);
    g.part2_3_length = static_cast<int32_t>(rng() % 4096);
    g.big_values = static_cast<int32_t>(rng() % 289);
    g.window_switching_flag = static_cast<int32_t>(rng() & 1);
    // Types 1 to 3 go with window switching and 0 goes without it, as other combinations would be
    // refused before any data is read.
    g.block_type = g.window_switching_flag ? 1 + static_cast<int32_t>(rng() % 3) : 0;
    for (int32_t& t : g.table_select) t = static_cast<int32_t>(rng() % 32);
    // Both counts cover their full range, so some long-block splits pass band 22 and are refused;
    // those rounds test the error result.
    g.region0_count = static_cast<int32_t>(rng() % 16);
    g.region1_count = static_cast<int32_t>(rng() % 8);
    g.count1table_select = static_cast<int32_t>(rng() & 1);
    FrameHeader h = mpeg1Header();
    h.id = static_cast<int32_t>(rng() & 1);
    h.sampling_frequency = static_cast<int32_t>(rng() % 3);
    const int32_t budget = g.part2_3_length;
    // Start within the last few hundred bytes of a full reservoir.
    const int32_t startByte = kReservoirSize - 1 - static_cast<int32_t>(rng() % 600);
    BitCursor c{reservoir.data() + startByte, static_cast<int32_t>(rng() % 8)};
    const BitCursor start = c;
    int32_t nonZero = -1;
    const int32_t result = decodeSpectrum(c, out.data(), nonZero, g, h, budget);
    if (result == 0) {
      ++accepted;
      EXPECT_EQ(bitsBetween(start, c), budget);
      ASSERT_GE(nonZero, 0);
      ASSERT_LE(nonZero, kGranuleLines);
      for (int32_t i = nonZero; i < kGranuleLines; ++i) ASSERT_EQ(out[static_cast<size_t>(i)], 0);
      if (nonZero > 0) {
        // Together with the loop above this makes the count exact: zeros from `nonZero` on and a
        // non-zero value just before it.
        ASSERT_NE(out[static_cast<size_t>(nonZero - 1)], 0);
      }
    } else {
      EXPECT_EQ(result, kBadFrame);
    }
  }
  // Makes sure the checks on accepted granules ran often enough to mean something.
  EXPECT_GT(accepted, 100);
}

TEST(DecodeSpectrumTest, WorstCaseReadsStayInsideTheGuard) {
  // Four granule channels of a frame whose data starts at the very end of a
  // full reservoir, each with the largest budget and 288 pairs of the table
  // with the longest escapes over bytes that make long codes (zeros and
  // ones): every read must stay inside the buffer and its guard.
  for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x05}}) {
    std::vector<uint8_t> reservoir(kReservoirBufferBytes, fill);
    GranuleInfo g = longGranule(288, 4095);
    g.region0_count = 0;
    g.region1_count = 0;
    // Tables 31 and 23 add linbits to an escaped value, while 13 has codes but no linbits.
    for (int32_t table : {31, 23, 13}) {
      for (int32_t& t : g.table_select) t = table;
      // The last bit of the last byte before the guard, the latest position at which data can
      // start.
      BitCursor c{reservoir.data() + kReservoirSize - 1, 7};
      std::vector<int32_t> out(kGranuleLines);
      // The cursor carries on from one granule channel to the next. Four budgets of 4095 bits make
      // 16380, so the last one ends a little over 2047 bytes into the guard.
      for (int32_t gc = 0; gc < 4; ++gc) {
        const BitCursor start = c;
        int32_t nonZero = 0;
        // Big values longer than the budget fail, but the cursor still
        // ends at the budget's end.
        const int32_t rc = decodeSpectrum(c, out.data(), nonZero, g, mpeg1Header(), 4095);
        ASSERT_TRUE(rc == 0 || rc == kBadFrame);
        // Holds for refused granules too; otherwise the following rounds would start too early and
        // not reach the far end of the guard.
        ASSERT_EQ(bitsBetween(start, c), 4095);
      }
    }
  }
}

}  // namespace
