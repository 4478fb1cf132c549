// Constant tables of Layer III that cannot be computed by formula, in the
// player's own forms. The data lives in mp3_tables.cpp, written by
// player/decoder/gen/make_tables.py from the standard's code tables; edit the
// generator, not the output.
#pragma once

#include <cstdint>

// Scale-factor band start lines, [version][sampling_frequency][band], with
// version 0 = MPEG-2, 1 = MPEG-1 and 2 = MPEG-2.5 (headerVersion). Long
// blocks: 22 bands plus the end value 576. Short blocks: 13 bands within one
// window plus 192.
extern const uint16_t longBandStart[3][3][23];
extern const uint16_t shortBandStart[3][3][14];

// Synthesis window D[i], i = 0..511, times 2^30 (each D[i] is a multiple of
// 2^-16, so these are exact). The full 512 values in the standard's order;
// a synthesis that uses the window's symmetry derives its own layout.
// Constant expressions, in mp3_window_table.h (written by the same generator).
#include "player/decoder/mp3_window_table.h"

// Big-values Huffman tables in their two-level form: 16 lookup entries
// indexed by the next 4 bits, then the code tree. Tables 1..12 have 8-bit
// entries (`narrow`), 13..31 16-bit ones (`wide`); tables 0, 4 and 14 have
// neither. 16..23 share one code tree and 24..31 another.
struct HuffmanTable {
  const uint8_t* narrow;
  const uint16_t* wide;
  int32_t linbits;
  int32_t entries;  // lookup entries plus tree nodes
};
extern const HuffmanTable huffmanTables[32];

// Count1 table A: 64 byte entries indexed by the next 6 bits; entries 32..63
// hold the second-level quadruples.
extern const uint8_t count1TableA[64];
