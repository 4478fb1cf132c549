// Frame header, side information and the frame check (CRC-16).
#include "player/decoder/mp3_frontend.h"

namespace {

// The row is the header's id, so MPEG-2.5, whose id is 0, shares the MPEG-2 rates. Column 0 is
// free format.
const int32_t kKbps[2][15] = {
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},       // MPEG-2
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},  // MPEG-1
};
// [headerVersion][sampling_frequency]
const int32_t kSampleRate[3][3] = {
    {22050, 24000, 16000}, {44100, 48000, 32000}, {11025, 12000, 8000}};

bool isBit(int32_t v) { return v == 0 || v == 1; }
bool inRange(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

// Reads side-information fields MSB first through a 24-bit window of the
// bytes at the read position; never touches a byte past `length`.
struct FieldReader {
  const uint8_t* bytes;
  int32_t length;
  int32_t pos;  // bits read

  // Bytes past the end read as zero, because the 24-bit window may reach up to two bytes beyond
  // the last field.
  uint32_t byteAt(int32_t i) const { return i < length ? bytes[i] : 0u; }

  // At most 7 bits already used plus 12 wanted make 19, so three bytes are enough. With pos = 9
  // and width = 8, the window starts at byte 1 and is shifted down by 24 - 1 - 8 = 15.
  int32_t take(int32_t width) {  // width 1..12
    int32_t i = pos >> 3;
    uint32_t w = byteAt(i) << 16 | byteAt(i + 1) << 8 | byteAt(i + 2);
    uint32_t v = (w >> (24 - (pos & 7) - width)) & ((1u << width) - 1);
    pos += width;
    return static_cast<int32_t>(v);
  }
};

// The side-information fields after the header, in stream order with their
// widths: the parser assigns each one, the frame check feeds each one to the
// CRC. `field(value, width)` is called on each; the branch on
// window_switching_flag reads the value the parser has just assigned.
template <class Side, class Field>
void sideInfoFields(Side& s, const FrameHeader& h, Field&& field) {
  // The widths add up to exactly sideInfoLength bytes: for MPEG-1 stereo 9 + 3 + 8 bits and four
  // granule parts of 59 are 256 bits, 32 bytes. A change to any width breaks both the parser and
  // the frame check.
  const bool mpeg1 = h.id == 1;
  const int32_t channels = headerChannels(h);
  field(s.main_data_begin, mpeg1 ? 9 : 8);
  field(s.private_bits, mpeg1 ? (channels == 1 ? 5 : 3) : (channels == 1 ? 1 : 2));
  if (mpeg1)
    for (int32_t ch = 0; ch < channels; ++ch)
      for (auto& flag : s.scfsi[ch]) field(flag, 1);
  for (int32_t gr = 0; gr < headerGranules(h); ++gr) {
    for (int32_t ch = 0; ch < channels; ++ch) {
      auto& g = s.granule[gr][ch];
      field(g.part2_3_length, 12);
      field(g.big_values, 9);
      field(g.global_gain, 8);
      field(g.scalefac_compress, mpeg1 ? 4 : 9);
      field(g.window_switching_flag, 1);
      // Both branches take 22 bits, so a granule's size does not depend on the flag.
      if (g.window_switching_flag) {
        field(g.block_type, 2);
        field(g.mixed_block_flag, 1);
        field(g.table_select[0], 5);
        field(g.table_select[1], 5);
        for (auto& gain : g.subblock_gain) field(gain, 3);
      } else {
        for (auto& table : g.table_select) field(table, 5);
        field(g.region0_count, 4);
        field(g.region1_count, 3);
      }
      // MPEG-2 does not transmit preflag; decodeScaleFactors sets it later, and the frame check
      // does not feed it.
      if (mpeg1) field(g.preflag, 1);
      field(g.scalefac_scale, 1);
      field(g.count1table_select, 1);
    }
  }
}

// The values a granule's window-switching choice implies rather than
// carries; a switched window of the normal block type is refused.
int32_t completeGranule(GranuleInfo& g) {
  if (g.window_switching_flag) {
    if (g.block_type == 0) return kBadFrame;
    g.table_select[2] = 0;
    const bool pureShort = g.block_type == 2 && g.mixed_block_flag == 0;
    // Either pair makes region0_count + region1_count + 2 equal 22, the number of long bands,
    // which leaves region 2 empty.
    g.region0_count = pureShort ? 8 : 7;
    g.region1_count = pureShort ? 12 : 13;
  } else {
    g.block_type = 0;
    g.mixed_block_flag = 0;
  }
  return 0;
}

}  // namespace

// The version test keeps the row at 0 or 1 and the range test keeps the column within the 15
// entries.
int32_t headerKbps(const FrameHeader& h) {
  if (headerVersion(h) < 0 || !inRange(h.bitrate_index, 0, 14)) return 0;
  return kKbps[h.id][h.bitrate_index];
}

int32_t headerSampleRate(const FrameHeader& h) {
  const int32_t version = headerVersion(h);
  if (version < 0 || !inRange(h.sampling_frequency, 0, 2)) return 0;
  return kSampleRate[version][h.sampling_frequency];
}

int32_t checkFrameHeader(const FrameHeader& h) {
  if (headerVersion(h) < 0 || h.layer != 1 || !isBit(h.protection_bit) || !inRange(h.bitrate_index, 1, 14) ||
      !inRange(h.sampling_frequency, 0, 2) || !isBit(h.padding_bit) || !inRange(h.mode, 0, 3) ||
      !inRange(h.mode_extension, 0, 3))
    return kBadFrame;
  return 0;
}

int32_t frameLengthBytes(const FrameHeader& h) {
  // Also guards the division below: an accepted header has a non-zero sampling rate.
  if (checkFrameHeader(h) != 0) return 0;
  const int32_t perKbps = h.id == 1 ? 144000 : 72000;
  // The division truncates, and the padding byte makes up for it in some frames: MPEG-1 at 128
  // kbit/s and 44100 Hz gives 18432000 / 44100 = 417, or 418 with padding.
  return perKbps * headerKbps(h) / headerSampleRate(h) + h.padding_bit;
}

int32_t mainDataLength(const FrameHeader& h) {
  const int32_t length = frameLengthBytes(h);
  if (length == 0) return 0;
  // The 417-byte stereo frame leaves 417 - 4 - 32 = 381 bytes, or 379 with a CRC word.
  const int32_t n = length - 4 - (h.protection_bit == 0 ? 2 : 0) - sideInfoLength(h);
  return n > 0 ? n : 0;
}

int32_t parseFrameHeader(const uint8_t*& cursor, FrameHeader& header) {
  const uint8_t* p = cursor;
  // The bit is inverted: it is set for MPEG-1 and MPEG-2 and clear for MPEG-2.5. The first byte is
  // not looked at, so finding the sync word is up to the caller.
  header.mpeg25 = (p[1] & 0x10) == 0 ? 1 : 0;
  header.id = (p[1] >> 3) & 1;
  header.layer = (p[1] >> 1) & 3;
  header.protection_bit = p[1] & 1;
  header.bitrate_index = p[2] >> 4;
  header.sampling_frequency = (p[2] >> 2) & 3;
  header.padding_bit = (p[2] >> 1) & 1;
  header.private_bit = p[2] & 1;
  header.mode = p[3] >> 6;
  header.mode_extension = (p[3] >> 4) & 3;
  header.copy_flag = (p[3] >> 3) & 1;
  header.home_flag = (p[3] >> 2) & 1;
  header.emphasis = p[3] & 3;
  cursor += 4;
  // A protection bit of 0 means the CRC word is present, so six bytes must be readable; otherwise
  // crc_check keeps its old value.
  if (header.protection_bit == 0) {
    header.crc_check = p[4] << 8 | p[5];
    cursor += 2;
  }
  return 0;
}

int32_t parseSideInfo(const uint8_t*& cursor, SideInfo& sideInfo, const FrameHeader& header) {
  if (header.layer != 1 || !inRange(header.mode, 0, 3) || headerVersion(header) < 0) return kBadFrame;
  const int32_t length = sideInfoLength(header);
  FieldReader r{cursor, length, 0};
  // Each value is stored before the walk goes on, which lets the walk branch on
  // window_switching_flag.
  sideInfoFields(sideInfo, header, [&r](int32_t& value, int32_t width) { value = r.take(width); });
  for (int32_t gr = 0; gr < headerGranules(header); ++gr)
    for (int32_t ch = 0; ch < headerChannels(header); ++ch)
      if (completeGranule(sideInfo.granule[gr][ch]) != 0) return kBadFrame;
  // Reached only on success; after kBadFrame the cursor still points at the start of the side
  // information.
  cursor += length;
  return 0;
}

// One shift per bit, with the generator applied when the incoming bit differs from the one shifted
// out. From 0xFFFF, a 1 gives 0xFFFE and a 0 gives 0xFFFE ^ 0x8005 = 0x7FFB.
int32_t crc16Update(int32_t& crcRegister, uint32_t value, int32_t width) {
  uint32_t reg = static_cast<uint32_t>(crcRegister) & 0xFFFF;
  for (int32_t i = width - 1; i >= 0; --i) {
    const uint32_t in = (value >> i) & 1;
    const uint32_t out = reg >> 15;
    reg = (reg << 1) & 0xFFFF;
    if (in != out) reg ^= 0x8005;
  }
  crcRegister = static_cast<int32_t>(reg);
  return width;
}

int32_t frameCheckValue(const FrameHeader& h, const SideInfo& s) {
  // The nine header fields below add up to 16 bits. The fields before them, and the CRC word
  // itself, are not covered.
  int32_t crc = 0xFFFF;
  crc16Update(crc, h.bitrate_index, 4);
  crc16Update(crc, h.sampling_frequency, 2);
  crc16Update(crc, h.padding_bit, 1);
  crc16Update(crc, h.private_bit, 1);
  crc16Update(crc, h.mode, 2);
  crc16Update(crc, h.mode_extension, 2);
  crc16Update(crc, h.copy_flag, 1);
  crc16Update(crc, h.home_flag, 1);
  crc16Update(crc, h.emphasis, 2);
  sideInfoFields(s, h, [&crc](int32_t value, int32_t width) {
    crc16Update(crc, static_cast<uint32_t>(value), width);
  });
  return crc;
}
