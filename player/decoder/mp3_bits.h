// Bit reading shared by the front-end stages: big-endian windows of the
// reservoir taken with one unaligned 64-bit load. A window read at a byte
// may look up to 8 bytes ahead; the reservoir's guard keeps that inside
// the buffer.
#pragma once

#include <cstdint>
#include <cstring>

#include "player/decoder/mp3_types.h"

namespace mp3bits {

inline uint64_t load64be(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// The 57 or more bits from bit `pos` after `base`, left-aligned.
inline uint64_t window(const uint8_t* base, uint32_t pos) {
  return load64be(base + (pos >> 3)) << (pos & 7);
}

// Takes `width` (0..32) bits at `cursor`, MSB first, and advances it.
inline uint32_t take(BitCursor& cursor, int32_t width) {
  if (width == 0) return 0;
  uint64_t w = window(cursor.byte, static_cast<uint32_t>(cursor.bit));
  uint32_t v = static_cast<uint32_t>(w >> (64 - width));
  int32_t bit = cursor.bit + width;
  cursor.byte += bit >> 3;
  cursor.bit = bit & 7;
  return v;
}

}  // namespace mp3bits
