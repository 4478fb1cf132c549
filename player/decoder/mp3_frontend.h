// The decoder's front end: frame header, side information and frame check,
// the bit reservoir, scale factors and the Huffman-coded spectrum.
//
// Every stage returns 0, or kBadFrame (-2) for an inconsistent frame. No
// stage reads or writes outside the frame it is given, the reservoir buffer
// (including its guard) or its tables, whatever the bytes.
#pragma once

#include <cstdint>

#include "player/decoder/mp3_types.h"

// ---- Derived values of a header -------------------------------------------

// The version a header's tables are chosen by: 0 MPEG-2, 1 MPEG-1, 2 the
// MPEG-2.5 extension (the MPEG-2 syntax at 11025, 12000 and 8000 Hz); -1
// for an id or MPEG-2.5 flag out of range, or MPEG-2.5 with id 1 (reserved).
inline int32_t headerVersion(const FrameHeader& h) {
  if (h.mpeg25 == 0 && (h.id == 0 || h.id == 1)) return h.id;
  return h.mpeg25 == 1 && h.id == 0 ? 2 : -1;
}

// 1 for single channel, else 2.
inline int32_t headerChannels(const FrameHeader& h) { return h.mode == 3 ? 1 : 2; }
// 2 for MPEG-1, 1 for MPEG-2.
inline int32_t headerGranules(const FrameHeader& h) { return h.id == 1 ? 2 : 1; }
// Side information bytes: MPEG-1 17 or 32, MPEG-2 9 or 17.
inline int32_t sideInfoLength(const FrameHeader& h) {
  if (h.id == 1) return h.mode == 3 ? 17 : 32;
  return h.mode == 3 ? 9 : 17;
}

// Bit rate in kbit/s, 0 for free format, index 15 or an invalid id.
int32_t headerKbps(const FrameHeader& h);
// Sampling rate in Hz, 0 for the reserved value or an invalid id.
int32_t headerSampleRate(const FrameHeader& h);
// 0 when the header describes a frame this decoder handles (MPEG-1, MPEG-2
// or MPEG-2.5, Layer III, bit-rate index 1..14, sampling frequency 0..2,
// mode fields in range); kBadFrame otherwise. Free format is never accepted.
int32_t checkFrameHeader(const FrameHeader& h);
// Bytes from this header to the next one (MPEG-1 144 · rate / fs, MPEG-2 and
// 2.5 72 · rate / fs, plus padding); 0 when checkFrameHeader rejects the
// header.
int32_t frameLengthBytes(const FrameHeader& h);
// Main data bytes of the frame: its length minus header, CRC word and side
// information; 0 when checkFrameHeader rejects the header.
int32_t mainDataLength(const FrameHeader& h);

// ---- Frame header, side information, frame check --------------------------

// Parses the 4 header bytes at `cursor` (and the CRC word when
// protection_bit is 0) into `header`, mpeg25 from the sync word's last bit;
// advances `cursor` by 4 or 6. Checks nothing (see checkFrameHeader) and
// returns 0. Reads exactly the bytes it advances over.
int32_t parseFrameHeader(const uint8_t*& cursor, FrameHeader& header);

// Parses the side information at `cursor` and advances it by exactly
// sideInfoLength(header) bytes, which the caller must have. The caller
// clears `sideInfo` first. Returns kBadFrame when header.layer is not 1,
// header.id not 0/1, header.mode outside 0..3, or a granule switches
// windows with block_type 0 (parsing stops there).
int32_t parseSideInfo(const uint8_t*& cursor, SideInfo& sideInfo, const FrameHeader& header);

// Feeds the low `width` bits of `value`, most significant first, into the
// 16-bit frame-check register `crcRegister` (generator x^16 + x^15 + x^2 + 1)
// and returns `width`.
int32_t crc16Update(int32_t& crcRegister, uint32_t value, int32_t width);

// The frame check of a protected frame: the register started at 0xFFFF and
// fed with the header's last 16 bits and every transmitted side-information
// field, in bitstream order. Compare the result with header.crc_check.
int32_t frameCheckValue(const FrameHeader& header, const SideInfo& sideInfo);

// ---- Bit reservoir ---------------------------------------------------------

// Appends `mainDataBytes` bytes at `framePointer` to the reservoir and points
// its mainDataCursor at the frame's granule data, `mainDataBegin` bytes
// before the appended data. Moves the kept tail to the buffer's start when
// the data would pass reservoirSize. Returns kBadFrame when the frame refers
// to bytes that were never stored (mainDataBegin larger than what the
// reservoir holds, as after a track start or a seek) - the data is appended
// all the same, so the next frames can use it - or when mainDataBytes is
// negative or larger than the buffer can take.
int32_t fillReservoir(BitReservoir& reservoir, const uint8_t* framePointer, int32_t mainDataBytes,
                      int32_t mainDataBegin);

// Bits from `from` to `to` (to at or after from).
inline int32_t bitsBetween(const BitCursor& from, const BitCursor& to) {
  return static_cast<int32_t>(to.byte - from.byte) * 8 + to.bit - from.bit;
}

// ---- Scale factors ---------------------------------------------------------

// Reads one granule and channel's scale factors at `cursor` into
// `scaleFactors` and advances `cursor`; for MPEG-2 also sets
// granuleInfo.preflag. `scfsi` is the channel's four flags (MPEG-1).
// Returns kBadFrame, reading and writing nothing, for out-of-range fields.
int32_t decodeScaleFactors(BitCursor& cursor, ScaleFactors& scaleFactors, GranuleInfo& granuleInfo,
                           const int32_t scfsi[4], const FrameHeader& header, int32_t granule,
                           int32_t channel);

// The right channel of an MPEG-2 intensity-stereo granule: bit i set when
// scale-factor byte i belongs to a group of width 0. Such a position is
// coded with no bits at all, which is the all-ones value of a zero-width
// field: an illegal position, like the all-ones value of a wider field
// (which decodeScaleFactors stores negated). Bytes past the coded ones
// (the top bands) are never set.
uint64_t mpeg2UncodedPositions(const GranuleInfo& granuleInfo);

// ---- Huffman-coded spectrum ------------------------------------------------

// Decodes one granule and channel's spectrum into `output` (576 values,
// bitstream order) from the `bitBudget` bits at `cursor` (part2_3_length
// minus the scale-factor bits); sets `nonZeroCount` (1 + index of the last
// non-zero value, 0 if none) and leaves `cursor` exactly `bitBudget` bits
// further on. Returns kBadFrame for out-of-range fields or when the
// big-values region uses more bits than the budget.
int32_t decodeSpectrum(BitCursor& cursor, int32_t* output, int32_t& nonZeroCount,
                       const GranuleInfo& granuleInfo, const FrameHeader& header, int32_t bitBudget);

// Decodes lineCount / 2 value pairs with big-values table `tableNumber`
// (0..31), x then y; tables 0, 4 and 14 store zeros and read nothing.
// Returns 0, or kBadFrame for a table number out of range.
int32_t decodePairs(BitCursor& cursor, int32_t tableNumber, int32_t* output, int32_t lineCount);

// Decodes the count1 region from `firstLine` with table A (0) or B (1)
// while bits are left, drops a quadruple that overran the budget, moves
// `cursor` to the exact end of the `bitsLeft` bits, zeroes the lines above
// and returns the non-zero count of the whole granule.
int32_t decodeQuads(BitCursor& cursor, int32_t tableSelect, int32_t* output, int32_t firstLine,
                    int32_t bitsLeft);
