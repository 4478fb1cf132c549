// The MP3 decoder's records: the parsed frame header, the side information
// with its per-granule records, the scale factors of one channel, the bit
// cursor into the bit reservoir, and the reservoir itself.
//
// Every parsed bitstream field is a signed 32-bit integer in the MPEG
// standard's own units, so later stages can index tables with it directly.
#pragma once

#include <cstdint>

// Result of any decoder stage for an inconsistent frame; the caller skips
// the frame and goes on with the next one.
inline constexpr int32_t kBadFrame = -2;

// Lines of one granule and channel.
inline constexpr int32_t kGranuleLines = 576;

struct FrameHeader {
  int32_t id;                  // 1 = MPEG-1, 0 = MPEG-2 low sampling frequency
  int32_t layer;               // layer code; Layer III is 1
  int32_t protection_bit;      // 0 = a CRC word follows the header
  int32_t bitrate_index;
  int32_t sampling_frequency;  // 0..2; 3 is reserved
  int32_t padding_bit;
  int32_t private_bit;
  int32_t mode;                // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
  int32_t mode_extension;      // bit 1 middle/side, bit 0 intensity (joint stereo only)
  int32_t copy_flag;
  int32_t home_flag;
  int32_t emphasis;
  int32_t crc_check;           // only written when protection_bit is 0
  int32_t mpeg25;              // 1 = MPEG-2.5 (the sync word's last bit 0; id is 0), else 0
};

struct GranuleInfo {
  int32_t part2_3_length;
  int32_t big_values;
  int32_t global_gain;
  int32_t scalefac_compress;
  int32_t window_switching_flag;
  int32_t block_type;
  int32_t mixed_block_flag;
  int32_t table_select[3];
  int32_t subblock_gain[3];
  int32_t region0_count;
  int32_t region1_count;
  int32_t preflag;
  int32_t scalefac_scale;
  int32_t count1table_select;
};

struct SideInfo {
  int32_t main_data_begin;
  int32_t private_bits;
  int32_t scfsi[2][4];            // [channel][group], MPEG-1 only
  GranuleInfo granule[2][2];      // [granule][channel]; MPEG-2 uses granule 0
};

// One channel's scale factors. Not cleared between granules: a group that
// scfsi says to reuse keeps the previous granule's bytes.
struct ScaleFactors {
  int8_t values[40];
};

// Read position in the bit reservoir: the byte, and how many of its bits
// (from the most significant one) are already consumed (0..7).
struct BitCursor {
  const uint8_t* byte;
  int32_t bit;
};

// Bytes of main data the reservoir can hold.
inline constexpr int32_t kReservoirSize = 65536;
// Readable bytes the buffer must have after kReservoirSize. The decoders
// look ahead up to 8 bytes, and the codes of a damaged granule may run on
// past the stored data (at most about 3.3 KB for one frame); those reads
// must land in memory the reservoir owns. Their content does not matter.
inline constexpr int32_t kReservoirGuard = 4096;
// What the owner of a reservoir allocates for `reservoir`.
inline constexpr int32_t kReservoirBufferBytes = kReservoirSize + kReservoirGuard;

// The bit reservoir: a flat buffer that each frame's main data is appended
// to, and the cursor at the current frame's granule data.
struct BitReservoir {
  uint8_t* reservoir;          // kReservoirBufferBytes bytes, owned by the caller
  int32_t reservoirSize;       // kReservoirSize
  int32_t reservoirFill;       // offset of the first free byte; 0 at track start and seek
  int32_t reservoirWraps;      // times the data was moved back to the start
  BitCursor mainDataCursor;    // first bit of the current frame's granule data
};
