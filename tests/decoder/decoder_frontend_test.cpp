// Frame header, side information, frame check, bit reservoir and scale
// factors of the decoder's front end.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "player/decoder/mp3_frontend.h"
#include "tests/decoder/decoder_support.h"
#include "tests/support/support.h"

using decodertest::BitWriter;

namespace {

// ---- Frame header ----------------------------------------------------------

struct HeaderCase {
  // Four header bytes plus room for the two CRC bytes. Rows without a CRC still fill in the last
  // two, and those are never handed to the parser.
  uint8_t bytes[6];
  FrameHeader want;  // crc_check is what the parse must leave
  // The cursor moves 4 bytes when protection_bit is 1 and 6 when it is 0, because a CRC word then
  // follows the header.
  int32_t advance;
};

TEST(FrameHeaderTest, FieldsAndCursor) {
  // Preloaded into crc_check, so a parse that writes the field for a frame without a CRC word is
  // caught.
  const int32_t kUntouched = 0x5A5A;
  const HeaderCase cases[] = {
      // MPEG-1, no CRC, 128 kbit/s 44.1 kHz, joint stereo with middle/side, home flag.
      {{0xFF, 0xFB, 0x90, 0x64, 0x12, 0x34}, {1, 1, 1, 9, 0, 0, 0, 1, 2, 0, 1, 0, kUntouched, 0}, 4},
      // MPEG-1 with CRC word, padding, mono, emphasis 1.
      {{0xFF, 0xFA, 0xB2, 0xC1, 0xAB, 0xCD}, {1, 1, 0, 11, 0, 1, 0, 3, 0, 0, 0, 1, 0xABCD, 0}, 6},
      // MPEG-2 24 kHz, private bit, dual channel, copyright flag.
      {{0xFF, 0xF3, 0x45, 0x88, 0x00, 0x00}, {0, 1, 1, 4, 1, 0, 1, 2, 0, 1, 0, 0, kUntouched, 0}, 4},
      // MPEG-2.5 (the sync word's last bit 0) 8 kHz, mono, home flag.
      {{0xFF, 0xE3, 0x48, 0xC4, 0x00, 0x00}, {0, 1, 1, 4, 2, 0, 0, 3, 0, 0, 1, 0, kUntouched, 1}, 4},
      // Every field at its largest (and Layer I, bit-rate 15, rate 3).
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}, {1, 3, 1, 15, 3, 1, 1, 3, 3, 1, 1, 3, kUntouched, 0}, 4},
      // Every field zero, CRC word 0x0001.
      {{0xFF, 0xF0, 0x00, 0x00, 0x00, 0x01}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 6},
  };
  // Worked row: second byte 0xFA ends in binary 1010, which gives id 1, layer 1 and protection_bit
  // 0, so the bytes AB CD are read high byte first as 0xABCD. In 0xB2 the top four bits give
  // bit-rate index 11, the next two sampling frequency 0, and then the padding bit is 1.
  for (const HeaderCase& c : cases) {
    FrameHeader h;
    std::memset(&h, 0, sizeof h);
    h.crc_check = kUntouched;
    // Exactly the bytes the header may use, so an overread shows.
    std::vector<uint8_t> bytes(c.bytes, c.bytes + c.advance);
    const uint8_t* cursor = bytes.data();
    // The parse returns 0 even for the rows with a reserved bit rate or the wrong layer. It only
    // splits the bits; judging the values is left to checkFrameHeader.
    EXPECT_EQ(parseFrameHeader(cursor, h), 0);
    EXPECT_EQ(cursor - bytes.data(), c.advance);
    // The comparison covers the whole struct at once, so the expected values must stand in the
    // field order of FrameHeader, and a new field needs a value in these rows too.
    EXPECT_EQ(std::memcmp(&h, &c.want, sizeof h), 0) << "header bytes " << std::hex << int(c.bytes[1]) << " "
                                                      << int(c.bytes[2]) << " " << int(c.bytes[3]);
  }
}

// Starting point for the tests that alter a few fields. Layer III is coded as 1 in the layer
// field, and a protection_bit of 1 means that no CRC word follows. The initialiser is positional,
// so reordering FrameHeader would silently change its meaning.
FrameHeader validHeader() {
  // MPEG-1 Layer III, 128 kbit/s, 44.1 kHz, stereo, no CRC.
  return FrameHeader{1, 1, 1, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}

// Each row applies its change to a fresh valid header, so the named condition alone decides the
// result. The MPEG-2.5 flag is accepted only as 1 and only together with id 0.
TEST(FrameHeaderTest, AcceptedAndRejectedHeaders) {
  struct Case {
    const char* what;
    // The lambdas in the table capture nothing, which is what lets them convert to a plain
    // function pointer.
    void (*change)(FrameHeader&);
    int32_t result;
  };
  const Case cases[] = {
      {"plain MPEG-1", [](FrameHeader&) {}, 0},
      {"MPEG-2", [](FrameHeader& h) { h.id = 0; }, 0},
      {"bit-rate index 1", [](FrameHeader& h) { h.bitrate_index = 1; }, 0},
      {"bit-rate index 14", [](FrameHeader& h) { h.bitrate_index = 14; }, 0},
      {"bit-rate index 15", [](FrameHeader& h) { h.bitrate_index = 15; }, kBadFrame},
      {"free format", [](FrameHeader& h) { h.bitrate_index = 0; }, kBadFrame},
      {"sampling frequency 2", [](FrameHeader& h) { h.sampling_frequency = 2; }, 0},
      {"sampling frequency 3", [](FrameHeader& h) { h.sampling_frequency = 3; }, kBadFrame},
      {"Layer I", [](FrameHeader& h) { h.layer = 3; }, kBadFrame},
      {"Layer II", [](FrameHeader& h) { h.layer = 2; }, kBadFrame},
      {"reserved layer", [](FrameHeader& h) { h.layer = 0; }, kBadFrame},
      {"id 2", [](FrameHeader& h) { h.id = 2; }, kBadFrame},
      {"MPEG-2.5", [](FrameHeader& h) { h.id = 0; h.mpeg25 = 1; }, 0},
      {"MPEG-2.5 sync with id 1 (reserved)", [](FrameHeader& h) { h.mpeg25 = 1; }, kBadFrame},
      {"MPEG-2.5 flag 2", [](FrameHeader& h) { h.id = 0; h.mpeg25 = 2; }, kBadFrame},
      {"mode 4", [](FrameHeader& h) { h.mode = 4; }, kBadFrame},
  };
  for (const Case& c : cases) {
    FrameHeader h = validHeader();
    c.change(h);
    EXPECT_EQ(checkFrameHeader(h), c.result) << c.what;
    // The length helpers must refuse a bad header themselves and give 0, rather than compute a
    // length from an index that is out of range.
    if (c.result != 0) {
      EXPECT_EQ(frameLengthBytes(h), 0) << c.what;
      EXPECT_EQ(mainDataLength(h), 0) << c.what;
    }
  }
}

// The frame length is 144 * bit rate / sample rate for MPEG-1 and 72 * bit rate / sample rate for
// the lower versions, rounded down, plus the padding byte. For 128 kbit/s at 44100 Hz, 18432000 /
// 44100 is 417.96, so 417, or 418 with padding. The main data is what remains after the header,
// the CRC word and the side information: 417 - 4 - 32 = 381, or 417 - 4 - 2 - 17 = 394 for
// protected mono.
TEST(FrameHeaderTest, DerivedValues) {
  struct Case {
    int32_t id, bitrateIndex, samplingFrequency, padding, mode, protection;
    int32_t kbps, rate, length, sideInfo, mainData;
    // Has a default so that only the MPEG-2.5 rows need to name it. Those rows keep id 0 and halve
    // the MPEG-2 sample rate for the same index: index 0 gives 22050 without the flag and 11025
    // with it.
    int32_t mpeg25 = 0;
  };
  const Case cases[] = {
      {1, 9, 0, 0, 0, 1, 128, 44100, 417, 32, 381},
      {1, 9, 0, 1, 0, 1, 128, 44100, 418, 32, 382},
      {1, 9, 0, 0, 3, 0, 128, 44100, 417, 17, 394},
      {1, 14, 1, 0, 1, 1, 320, 48000, 960, 32, 924},
      {1, 1, 2, 0, 3, 1, 32, 32000, 144, 17, 123},
      {0, 4, 0, 1, 0, 1, 32, 22050, 105, 17, 84},
      {0, 4, 0, 0, 0, 1, 32, 22050, 104, 17, 83},
      {0, 1, 1, 0, 3, 0, 8, 24000, 24, 9, 9},
      {0, 14, 2, 0, 2, 1, 160, 16000, 720, 17, 699},
      {0, 4, 2, 0, 3, 1, 32, 8000, 288, 9, 275, 1},
      {0, 8, 0, 1, 1, 1, 64, 11025, 418, 17, 397, 1},
      {0, 1, 1, 0, 0, 0, 8, 12000, 48, 17, 25, 1},
  };
  for (const Case& c : cases) {
    FrameHeader h = validHeader();
    h.id = c.id;
    h.bitrate_index = c.bitrateIndex;
    h.sampling_frequency = c.samplingFrequency;
    h.padding_bit = c.padding;
    h.mode = c.mode;
    h.protection_bit = c.protection;
    h.mpeg25 = c.mpeg25;
    EXPECT_EQ(headerKbps(h), c.kbps);
    EXPECT_EQ(headerSampleRate(h), c.rate);
    EXPECT_EQ(frameLengthBytes(h), c.length) << c.kbps << " kbit/s at " << c.rate;
    EXPECT_EQ(sideInfoLength(h), c.sideInfo);
    EXPECT_EQ(mainDataLength(h), c.mainData);
    // Only mode 3 is mono. Dual channel, mode 2, counts as two channels just as stereo and joint
    // stereo do.
    EXPECT_EQ(headerChannels(h), c.mode == 3 ? 1 : 2);
    EXPECT_EQ(headerGranules(h), c.id == 1 ? 2 : 1);
  }
}

// ---- Side information --------------------------------------------------------

// Writes random side information for `h` into `w` and the same values into
// `want`, as the parser must leave them.
void randomSideInfo(std::mt19937& rng, const FrameHeader& h, BitWriter& w, SideInfo& want) {
  // Fields that the stream does not carry for a given version or block type must stay zero, since
  // the callers that compare structs do so byte for byte.
  std::memset(&want, 0, sizeof want);
  // Draws a value of the given width and writes it at once, so the order of the calls below is the
  // bit layout of the side information. A width of 3 gives the mask 7 and values from 0 to 7.
  auto field = [&](int32_t width) {
    const int32_t v = static_cast<int32_t>(rng() & ((1u << width) - 1));
    w.put(static_cast<uint32_t>(v), width);
    return v;
  };
  const bool mpeg1 = h.id == 1;
  const int32_t channels = headerChannels(h);
  want.main_data_begin = field(mpeg1 ? 9 : 8);
  // The private bits fill the side information up to whole bytes. In MPEG-1 mono, 9 + 5 + 4 scfsi
  // bits and two granules of 59 bits make 136 bits, or 17 bytes; in MPEG-2 mono, 8 + 1 + 63 make
  // 72 bits, or 9 bytes.
  want.private_bits = field(mpeg1 ? (channels == 1 ? 5 : 3) : (channels == 1 ? 1 : 2));
  if (mpeg1)
    for (int32_t ch = 0; ch < channels; ++ch)
      for (int32_t& f : want.scfsi[ch]) f = field(1);
  for (int32_t gr = 0; gr < headerGranules(h); ++gr)
    for (int32_t ch = 0; ch < channels; ++ch) {
      GranuleInfo& g = want.granule[gr][ch];
      g.part2_3_length = field(12);
      g.big_values = field(9);
      g.global_gain = field(8);
      g.scalefac_compress = field(mpeg1 ? 4 : 9);
      g.window_switching_flag = field(1);
      if (g.window_switching_flag) {
        // Block type 0 is not allowed once window switching is on and makes the parser fail, so
        // the draw is limited to 1, 2 and 3.
        g.block_type = 1 + static_cast<int32_t>(rng() % 3);
        w.put(static_cast<uint32_t>(g.block_type), 2);
        g.mixed_block_flag = field(1);
        g.table_select[0] = field(5);
        g.table_select[1] = field(5);
        for (int32_t& s : g.subblock_gain) s = field(3);
        // A switched block carries no region counts in the stream; the parser has to supply them.
        // They are therefore set in the expected struct without writing a bit.
        const bool pureShort = g.block_type == 2 && !g.mixed_block_flag;
        g.region0_count = pureShort ? 8 : 7;
        g.region1_count = pureShort ? 12 : 13;
      } else {
        for (int32_t& t : g.table_select) t = field(5);
        g.region0_count = field(4);
        g.region1_count = field(3);
      }
      // MPEG-2 side information has no preflag bit, so the field stays 0 here. decodeScaleFactors
      // sets it later from scalefac_compress.
      if (mpeg1) g.preflag = field(1);
      g.scalefac_scale = field(1);
      g.count1table_select = field(1);
    }
}

FrameHeader headerFor(int32_t id, int32_t mode) {
  FrameHeader h = validHeader();
  h.id = id;
  h.mode = mode;
  return h;
}

TEST(SideInfoTest, LengthsAndFieldsForEveryVersionAndChannelCount) {
  struct Case {
    int32_t id, mode, length;
  };
  const Case cases[] = {{1, 3, 17}, {1, 0, 32}, {1, 1, 32}, {0, 3, 9}, {0, 2, 17}, {0, 1, 17}};
  // The fixed seed makes a failing round repeat on the next run.
  std::mt19937 rng(1234);
  for (const Case& c : cases) {
    const FrameHeader h = headerFor(c.id, c.mode);
    for (int32_t round = 0; round < 200; ++round) {
      BitWriter w;
      SideInfo want;
      randomSideInfo(rng, h, w, want);
      // Checks the test's own writer first, so that a slip in randomSideInfo is not mistaken for a
      // parser error.
      ASSERT_EQ(w.bits, c.length * 8) << "the writer and the layout disagree";
      // Exactly the side information's bytes: an overread would show.
      std::vector<uint8_t> bytes = w.bytes(0);
      SideInfo got;
      std::memset(&got, 0, sizeof got);
      const uint8_t* cursor = bytes.data();
      ASSERT_EQ(parseSideInfo(cursor, got, h), 0);
      EXPECT_EQ(cursor - bytes.data(), c.length);
      ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << "id " << c.id << " mode " << c.mode;
    }
  }
}

// The mixed flag matters only for block type 2. Type 1 with the flag set still gets 7 and 13, as
// the last row shows.
TEST(SideInfoTest, RegionCountsOfSwitchedBlocks) {
  struct Case {
    int32_t blockType, mixed, region0, region1;
  };
  const Case cases[] = {{2, 0, 8, 12}, {2, 1, 7, 13}, {1, 0, 7, 13}, {3, 0, 7, 13}, {1, 1, 7, 13}};
  const FrameHeader h = headerFor(0, 3);  // MPEG-2 mono: one granule, one channel
  for (const Case& c : cases) {
    BitWriter w;
    w.put(0, 8 + 1);  // main_data_begin, private_bits
    w.put(100, 12);
    w.put(10, 9);
    w.put(150, 8);
    w.put(0, 9);
    w.put(1, 1);  // window switching
    w.put(static_cast<uint32_t>(c.blockType), 2);
    w.put(static_cast<uint32_t>(c.mixed), 1);
    // Two table selects of 5 bits, three subblock gains of 3 bits and the two closing flags. With
    // the 51 bits before them they make 72 bits, the 9 bytes of MPEG-2 mono side information.
    w.put(0, 5 + 5 + 9 + 2);
    std::vector<uint8_t> bytes = w.bytes(0);
    SideInfo s;
    std::memset(&s, 0, sizeof s);
    const uint8_t* cursor = bytes.data();
    ASSERT_EQ(parseSideInfo(cursor, s, h), 0);
    EXPECT_EQ(s.granule[0][0].region0_count, c.region0);
    EXPECT_EQ(s.granule[0][0].region1_count, c.region1);
    // A switched block carries two table selects, so the third must remain zero.
    EXPECT_EQ(s.granule[0][0].table_select[2], 0);
  }
}

// Two separate grounds for refusal are covered: a bad field deep inside the side information, and
// a header that the parser must not act on at all.
TEST(SideInfoTest, RejectedFrames) {
  // A switched block with block type 0 in the second granule's first channel.
  FrameHeader h = headerFor(1, 3);
  BitWriter w;
  w.put(0, 9 + 5 + 4);
  w.put(0, 12 + 9 + 8 + 4);
  w.put(0, 1 + 15 + 4 + 3 + 3);  // granule 0: long block
  w.put(0, 12 + 9 + 8 + 4);
  w.put(1, 1);
  w.put(0, 2);  // block type 0
  w.put(0, 1 + 10 + 9 + 3);
  std::vector<uint8_t> bytes = w.bytes(0);
  // 18 leading bits and two granules of 59 bits are exactly 17 bytes. A miscount above would move
  // the zero block type to another field and test something else.
  ASSERT_EQ(bytes.size(), 17u);
  SideInfo s;
  std::memset(&s, 0, sizeof s);
  const uint8_t* cursor = bytes.data();
  EXPECT_EQ(parseSideInfo(cursor, s, h), kBadFrame);

  struct Case {
    int32_t id, layer, mode;
  };
  // The bytes are valid as all-zero side information and long enough for the largest layout, so
  // only the header can cause the refusal. The cursor must not have moved in that case.
  for (const Case& c : {Case{1, 2, 0}, Case{1, 3, 0}, Case{2, 1, 0}, Case{1, 1, 4}, Case{-1, 1, 0}}) {
    FrameHeader bad = validHeader();
    bad.id = c.id;
    bad.layer = c.layer;
    bad.mode = c.mode;
    std::vector<uint8_t> zeros(32, 0);
    const uint8_t* p = zeros.data();
    EXPECT_EQ(parseSideInfo(p, s, bad), kBadFrame) << c.id << " " << c.layer << " " << c.mode;
    EXPECT_EQ(p, zeros.data());
  }
}

// ---- Frame check -------------------------------------------------------------

TEST(FrameCheckTest, RegisterValues) {
  struct Case {
    int32_t start;
    uint32_t value;
    int32_t width;
    int32_t want;
  };
  const Case cases[] = {
      {0xFFFF, 1, 1, 0xFFFE},
      {0xFFFF, 0, 1, 0x7FFB},
      {0x0000, 0, 16, 0x0000},
      {0x0000, 1, 1, 0x8005},
      {0xFFFF, 0xFFFF, 0, 0xFFFF},    // no bits: unchanged
      {0xFFFF, 0x1F, 1, 0xFFFE},      // only the low bit counts
  };
  for (const Case& c : cases) {
    int32_t reg = c.start;
    // The return value is the number of bits taken in; the new register value comes back through
    // the first argument.
    EXPECT_EQ(crc16Update(reg, c.value, c.width), c.width);
    EXPECT_EQ(reg, c.want) << std::hex << c.start << " " << c.value << "/" << std::dec << c.width;
  }
  // The ASCII check string "123456789" fed byte by byte.
  int32_t reg = 0xFFFF;
  for (const char* p = "123456789"; *p; ++p) crc16Update(reg, static_cast<uint8_t>(*p), 8);
  EXPECT_EQ(reg, 0xAEE7);
}

// frameCheckValue works from parsed fields, while this test runs the same CRC over the raw bits.
// They agree only if the fields go in with their stream widths and order, and if values the parser
// supplied itself, such as the region counts of switched blocks, are left out.
TEST(FrameCheckTest, FieldsGiveTheCrcOfTheRawBits) {
  std::mt19937 rng(99);
  for (int32_t id : {0, 1})
    for (int32_t mode : {0, 1, 3})
      for (int32_t round = 0; round < 50; ++round) {
        FrameHeader h = headerFor(id, mode);
        h.protection_bit = 0;
        // Keeps to the indices 1 to 14, which checkFrameHeader accepts.
        h.bitrate_index = 1 + static_cast<int32_t>(rng() % 14);
        h.padding_bit = static_cast<int32_t>(rng() & 1);
        h.private_bit = static_cast<int32_t>(rng() & 1);
        h.mode_extension = static_cast<int32_t>(rng() & 3);
        h.copy_flag = static_cast<int32_t>(rng() & 1);
        h.emphasis = static_cast<int32_t>(rng() & 3);
        // The frame check covers the last 16 bits of the header, from the bit-rate index to
        // emphasis. The sync word, id, layer and protection bit lie before them and do not enter
        // the CRC.
        const uint32_t headerLow = static_cast<uint32_t>(h.bitrate_index << 12 | h.sampling_frequency << 10 |
                                                         h.padding_bit << 9 | h.private_bit << 8 | h.mode << 6 |
                                                         h.mode_extension << 4 | h.copy_flag << 3 |
                                                         h.home_flag << 2 | h.emphasis);
        BitWriter w;
        SideInfo want;
        randomSideInfo(rng, h, w, want);
        std::vector<uint8_t> bytes = w.bytes(0);
        int32_t raw = 0xFFFF;
        crc16Update(raw, headerLow, 16);
        // The register advances bit by bit, so feeding whole bytes gives the same result as
        // feeding fields of uneven width.
        for (uint8_t b : bytes) crc16Update(raw, b, 8);
        SideInfo parsed;
        std::memset(&parsed, 0, sizeof parsed);
        const uint8_t* cursor = bytes.data();
        ASSERT_EQ(parseSideInfo(cursor, parsed, h), 0);
        EXPECT_EQ(frameCheckValue(h, parsed), raw);
      }
}

TEST(FrameCheckTest, ProtectedFramesOfAConformanceStreamPass) {
  const std::string path = testsupport::sharedPath("testdata/mp3-conformance/hecommon.bit");
  if (path.empty()) GTEST_SKIP() << "the conformance streams are not present";
  const std::vector<uint8_t> data = testsupport::readFile(path);
  size_t offset = 0;
  int32_t protectedFrames = 0, frames = 0;
  // 6 bytes of header with CRC and 32 of side information are the most one pass can read, so the
  // parse stays inside the file. A shorter remainder at the end is not walked.
  while (offset + 6 + 32 <= data.size()) {
    ASSERT_EQ(data[offset], 0xFF) << "lost the frame walk at " << offset;
    // Left uninitialised on purpose of use: crc_check is written only for a protected frame, and
    // it is read below only in that case.
    FrameHeader h;
    const uint8_t* cursor = data.data() + offset;
    parseFrameHeader(cursor, h);
    ASSERT_EQ(checkFrameHeader(h), 0);
    SideInfo s;
    std::memset(&s, 0, sizeof s);
    ASSERT_EQ(parseSideInfo(cursor, s, h), 0);
    ++frames;
    if (h.protection_bit == 0) {
      ++protectedFrames;
      EXPECT_EQ(frameCheckValue(h, s), h.crc_check) << "frame " << frames;
    }
    // The header has passed checkFrameHeader, so the length is not the 0 that a refused header
    // gives, and the walk moves forward.
    offset += static_cast<size_t>(frameLengthBytes(h));
  }
  // The exact counts keep the test from passing on a walk that ended early or met no protected
  // frame.
  EXPECT_EQ(frames, 30);
  EXPECT_EQ(protectedFrames, 25);
}

// ---- Bit reservoir -----------------------------------------------------------

struct ReservoirFixture : ::testing::Test {
  // Must be declared before r, which takes its data pointer during initialisation. The 0xEE
  // filling shows which bytes a call has left alone.
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kReservoirBufferBytes, 0xEE);
  BitReservoir r{buffer.data(), kReservoirSize, 0, 0, {nullptr, 0}};

  // Bytes count up from `first` and wrap at 256, so a copied byte tells where in the frame it came
  // from.
  std::vector<uint8_t> frameData(int32_t n, uint8_t first) {
    std::vector<uint8_t> d(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) d[static_cast<size_t>(i)] = static_cast<uint8_t>(first + i);
    return d;
  }
  int32_t offsetOf(const BitCursor& c) const { return static_cast<int32_t>(c.byte - buffer.data()); }
};

// The last argument of fillReservoir says how many bytes before the new data the frame's main data
// begins. With 300 bytes stored and a reference of 120, the cursor lands at 180, inside the first
// frame, while the new bytes go in at 300.
TEST_F(ReservoirFixture, AppendsAndPointsBeforeTheNewData) {
  const auto a = frameData(300, 1);
  ASSERT_EQ(fillReservoir(r, a.data(), 300, 0), 0);
  EXPECT_EQ(offsetOf(r.mainDataCursor), 0);
  const auto b = frameData(200, 50);
  ASSERT_EQ(fillReservoir(r, b.data(), 200, 120), 0);
  EXPECT_EQ(r.reservoirFill, 500);
  EXPECT_EQ(offsetOf(r.mainDataCursor), 180);
  EXPECT_EQ(r.mainDataCursor.bit, 0);
  EXPECT_EQ(buffer[300], 50);
  EXPECT_EQ(buffer[180], a[180]);
  EXPECT_EQ(r.reservoirWraps, 0);
}

// The limit is inclusive: size - 400 plus 400 new bytes fills the buffer exactly. The cursor
// stands 100 bytes before the new data, at size - 500.
TEST_F(ReservoirFixture, DataEndingAtTheBufferEndDoesNotWrap) {
  r.reservoirFill = kReservoirSize - 400;
  const auto d = frameData(400, 7);
  ASSERT_EQ(fillReservoir(r, d.data(), 400, 100), 0);
  EXPECT_EQ(r.reservoirWraps, 0);
  EXPECT_EQ(r.reservoirFill, kReservoirSize);
  EXPECT_EQ(offsetOf(r.mainDataCursor), kReservoirSize - 500);
  EXPECT_EQ(buffer[kReservoirSize - 1], d.back());
}

// With 401 bytes the data would end one past the size, so the 100 referenced bytes move to the
// front and the new data follows at offset 100. The fill becomes 100 + 401 = 501, and the cursor
// points at the moved bytes.
TEST_F(ReservoirFixture, OneByteMoreWrapsAndKeepsTheReferencedTail) {
  r.reservoirFill = kReservoirSize - 400;
  // Numbers the tail from 0 to 99, so the check below proves that the right bytes were moved and
  // kept their order.
  for (int32_t i = 0; i < 100; ++i) buffer[static_cast<size_t>(kReservoirSize - 500 + i)] = static_cast<uint8_t>(i);
  const auto d = frameData(401, 200);
  ASSERT_EQ(fillReservoir(r, d.data(), 401, 100), 0);
  EXPECT_EQ(r.reservoirWraps, 1);
  EXPECT_EQ(offsetOf(r.mainDataCursor), 0);
  EXPECT_EQ(r.reservoirFill, 501);
  for (int32_t i = 0; i < 100; ++i) ASSERT_EQ(buffer[static_cast<size_t>(i)], static_cast<uint8_t>(i));
  EXPECT_EQ(buffer[100], 200);
}

TEST_F(ReservoirFixture, WrapWithNoReferenceStartsAtZero) {
  r.reservoirFill = kReservoirSize - 10;
  const auto d = frameData(11, 3);
  ASSERT_EQ(fillReservoir(r, d.data(), 11, 0), 0);
  EXPECT_EQ(r.reservoirWraps, 1);
  EXPECT_EQ(offsetOf(r.mainDataCursor), 0);
  EXPECT_EQ(r.reservoirFill, 11);
  EXPECT_EQ(buffer[0], 3);
}

// The frame asks for 40 earlier bytes when none are stored, so it cannot be decoded. Its data must
// be stored all the same, or the following frames would fail for want of it too: the next one
// starts at 100 - 60 = 40.
TEST_F(ReservoirFixture, ReferenceBeforeTheStoredDataSkipsTheFrameButKeepsItsData) {
  const auto first = frameData(100, 1);
  EXPECT_EQ(fillReservoir(r, first.data(), 100, 40), kBadFrame);
  EXPECT_EQ(r.reservoirFill, 100);
  EXPECT_EQ(buffer[0], 1);
  // The next frame can refer to the first one's bytes.
  const auto second = frameData(100, 150);
  ASSERT_EQ(fillReservoir(r, second.data(), 100, 60), 0);
  EXPECT_EQ(offsetOf(r.mainDataCursor), 40);
  // Data that does not fit even after moving the kept tail is refused.
  r.reservoirFill = 30;
  // The source holds only 100 bytes, so the refusal has to come before anything is copied.
  EXPECT_EQ(fillReservoir(r, second.data(), kReservoirSize, 50), kBadFrame);
}

// These amounts must be turned down before any state changes, unlike a reference to missing data,
// which still stores the frame. The source has 16 bytes, so the oversized request must not reach
// the copy.
TEST_F(ReservoirFixture, ImpossibleAmountsAreRejectedUntouched) {
  const auto d = frameData(16, 0);
  r.reservoirFill = 1000;
  EXPECT_EQ(fillReservoir(r, d.data(), -1, 0), kBadFrame);
  EXPECT_EQ(fillReservoir(r, d.data(), 16, -5), kBadFrame);
  EXPECT_EQ(fillReservoir(r, d.data(), kReservoirSize + 1, 0), kBadFrame);
  EXPECT_EQ(r.reservoirFill, 1000);
  EXPECT_EQ(r.reservoirWraps, 0);
  EXPECT_EQ(buffer[1000], 0xEE);
}

// ---- Scale factors -----------------------------------------------------------

struct ScaleFactorRun {
  std::vector<uint8_t> bytes;
  BitCursor cursor;
  // Bits read since the start of the buffer. The cursor points into this struct's own vector, so a
  // copied run would still point at the original's bytes; moving it is fine, since the storage
  // moves along.
  int64_t consumed() const { return (cursor.byte - bytes.data()) * 8 + cursor.bit; }
};

ScaleFactorRun runOn(const BitWriter& w) {
  ScaleFactorRun run{w.bytes(16), {nullptr, 0}};
  // Set only after the vector has its final storage inside the run.
  run.cursor = BitCursor{run.bytes.data(), 0};
  return run;
}

// Window switching is derived from the block type, so the helper cannot build a short block with
// the flag off.
GranuleInfo granuleWith(int32_t scalefacCompress, int32_t blockType, int32_t mixed) {
  GranuleInfo g;
  std::memset(&g, 0, sizeof g);
  g.scalefac_compress = scalefacCompress;
  g.block_type = blockType;
  g.window_switching_flag = blockType != 0;
  g.mixed_block_flag = mixed;
  return g;
}

// The four scfsi flags cover bands 0-5, 6-10, 11-15 and 16-20. With flags 1, 0, 1, 0 the first and
// third groups keep the values already in sf and take no bits, so the second granule reads 5
// values of 4 bits and 5 of 3 bits, 35 bits in all.
TEST(ScaleFactorTest, Mpeg1SecondGranuleReusesFlaggedGroups) {
  ScaleFactors sf;
  // The values checked later lie from 100 up, beyond the 15 that a 4-bit field can hold, so a kept
  // band cannot be confused with one that was read.
  for (int32_t i = 0; i < 40; ++i) sf.values[i] = static_cast<int8_t>(100 + i);
  GranuleInfo g = granuleWith(15, 0, 0);  // slen1 4, slen2 3
  const int32_t scfsi[4] = {1, 0, 1, 0};
  BitWriter w;
  for (int32_t b = 6; b <= 10; ++b) w.put(static_cast<uint32_t>(b), 4);
  for (int32_t b = 16; b <= 20; ++b) w.put(static_cast<uint32_t>(b - 16), 3);
  w.put(0x5, 3);  // what follows must stay unread
  ScaleFactorRun run = runOn(w);
  ASSERT_EQ(decodeScaleFactors(run.cursor, sf, g, scfsi, headerFor(1, 0), 1, 0), 0);
  EXPECT_EQ(run.consumed(), 5 * 4 + 5 * 3);
  for (int32_t b = 0; b <= 5; ++b) EXPECT_EQ(sf.values[b], 100 + b);
  for (int32_t b = 6; b <= 10; ++b) EXPECT_EQ(sf.values[b], b);
  for (int32_t b = 11; b <= 15; ++b) EXPECT_EQ(sf.values[b], 100 + b);
  for (int32_t b = 16; b <= 20; ++b) EXPECT_EQ(sf.values[b], b - 16);
  // The entry after the last coded band is set to zero, not left at its earlier value.
  EXPECT_EQ(sf.values[21], 0);

  // The first granule reads every group whatever the flags say.
  BitWriter all;
  for (int32_t b = 0; b < 11; ++b) all.put(static_cast<uint32_t>(15 - b), 4);
  for (int32_t b = 11; b < 21; ++b) all.put(static_cast<uint32_t>(b & 7), 3);
  ScaleFactorRun run0 = runOn(all);
  ASSERT_EQ(decodeScaleFactors(run0.cursor, sf, g, scfsi, headerFor(1, 0), 0, 0), 0);
  EXPECT_EQ(run0.consumed(), 11 * 4 + 10 * 3);
  for (int32_t b = 0; b < 11; ++b) EXPECT_EQ(sf.values[b], 15 - b);
  for (int32_t b = 11; b < 21; ++b) EXPECT_EQ(sf.values[b], b & 7);
}

TEST(ScaleFactorTest, Mpeg1ShortBlocks) {
  const int32_t scfsi[4] = {1, 1, 1, 1};  // no part in short blocks
  {
    // scalefac_compress 0: nothing read, 39 zero bytes.
    ScaleFactors sf;
    std::memset(sf.values, 0x33, sizeof sf.values);
    GranuleInfo g = granuleWith(0, 2, 0);
    BitWriter w;
    // Ones in the stream make a stray read visible as a nonzero scale factor.
    w.put(0xFFFF, 16);
    ScaleFactorRun run = runOn(w);
    ASSERT_EQ(decodeScaleFactors(run.cursor, sf, g, scfsi, headerFor(1, 3), 1, 0), 0);
    EXPECT_EQ(run.consumed(), 0);
    for (int32_t i = 0; i < 39; ++i) EXPECT_EQ(sf.values[i], 0) << i;
    // 36 scale factors and three closing zeros make 39 entries; the one after them must not be
    // touched.
    EXPECT_EQ(sf.values[39], 0x33);
  }
  for (int32_t mixed : {0, 1}) {
    // slen1 3, slen2 1 (scalefac_compress 4 is 3/0; 11 is 3/1).
    ScaleFactors sf;
    std::memset(sf.values, 0x44, sizeof sf.values);
    GranuleInfo g = granuleWith(11, 2, mixed);
    // Without mixing, slen1 covers six short bands of three windows, 18 values. A mixed block has
    // eight long bands and three short bands of three windows, 17 values. The slen2 part is 18
    // values in both, giving 72 or 69 bits.
    const int32_t first = mixed ? 17 : 18;
    BitWriter w;
    for (int32_t i = 0; i < first; ++i) w.put(static_cast<uint32_t>(i % 8), 3);
    for (int32_t i = 0; i < 18; ++i) w.put(static_cast<uint32_t>(i & 1), 1);
    ScaleFactorRun run = runOn(w);
    ASSERT_EQ(decodeScaleFactors(run.cursor, sf, g, scfsi, headerFor(1, 3), 1, 0), 0);
    EXPECT_EQ(run.consumed(), first * 3 + 18);
    for (int32_t i = 0; i < first; ++i) EXPECT_EQ(sf.values[i], i % 8);
    for (int32_t i = 0; i < 18; ++i) EXPECT_EQ(sf.values[first + i], i & 1);
    // The last short band has no coded scale factors, so its three windows are written as zeros
    // right after the coded ones, one place earlier when the block is mixed.
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(sf.values[first + 18 + i], 0);
  }
}

TEST(ScaleFactorTest, Mpeg2PreflagOnlyForTheTopCompressValues) {
  const int32_t scfsi[4] = {0, 0, 0, 0};
  for (int32_t s = 0; s < 512; ++s) {
    ScaleFactors sf;
    GranuleInfo g = granuleWith(s, 0, 0);
    // Neither of the two valid results, so the decoder has to write preflag in both directions.
    g.preflag = 7;
    BitWriter w;
    w.put(0, 32);
    w.put(0, 32);
    ScaleFactorRun run = runOn(w);
    ASSERT_EQ(decodeScaleFactors(run.cursor, sf, g, scfsi, headerFor(0, 0), 0, 0), 0);
    EXPECT_EQ(g.preflag, s >= 500 ? 1 : 0) << s;
  }
}

TEST(ScaleFactorTest, Mpeg2WidthsAndLayout) {
  struct Case {
    int32_t compress, blockType, mixed;
    // Bit width of each of the four groups, derived from scalefac_compress. For 399 this is 399 >>
    // 4 = 24, giving 24 / 5 = 4 and 24 mod 5 = 4, then 15 >> 2 = 3 and 15 & 3 = 3.
    int32_t widths[4];
    // Values in each group. They sum to 21 for long blocks, 36 for short ones and 33 for mixed
    // ones, which have six long bands and nine short bands of three windows.
    int32_t counts[4];
  };
  const Case cases[] = {
      {123, 0, 0, {1, 2, 2, 3}, {6, 5, 5, 5}},    // (7 / 5, 7 mod 5, 11 >> 2, 3)
      {437, 2, 0, {1, 4, 1, 0}, {9, 9, 12, 6}},   // 400 + 37: (9 / 5, 9 mod 5, 1)
      {505, 2, 1, {1, 2, 0, 0}, {15, 18, 0, 0}},  // 500 + 5: (5 / 3, 5 mod 3)
      {399, 2, 1, {4, 4, 3, 3}, {6, 9, 9, 9}},
  };
  const int32_t scfsi[4] = {0, 0, 0, 0};
  for (const Case& c : cases) {
    ScaleFactors sf;
    std::memset(sf.values, 0x55, sizeof sf.values);
    GranuleInfo g = granuleWith(c.compress, c.blockType, c.mixed);
    BitWriter w;
    std::vector<int32_t> want;
    int64_t bits = 0;
    for (int32_t group = 0; group < 4; ++group)
      for (int32_t i = 0; i < c.counts[group]; ++i) {
        // A group of width 0 takes no bits but still fills its places with zeros, so the expected
        // list gets an entry for it as well.
        const int32_t v = c.widths[group] ? (i * 5 + group) % (1 << c.widths[group]) : 0;
        w.put(static_cast<uint32_t>(v), c.widths[group]);
        bits += c.widths[group];
        want.push_back(v);
      }
    ScaleFactorRun run = runOn(w);
    // This is the right channel of joint stereo, but mode_extension is 0, so intensity is off and
    // the ordinary widths apply.
    ASSERT_EQ(decodeScaleFactors(run.cursor, sf, g, scfsi, headerFor(0, 1), 0, 1), 0);
    EXPECT_EQ(run.consumed(), bits) << c.compress;
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(sf.values[i], want[i]) << c.compress << " at " << i;
    for (size_t i = want.size(); i < want.size() + 3; ++i) EXPECT_EQ(sf.values[i], 0);
  }
}

// For the right channel with intensity on, 128 is split by 36 and then 6: 128 / 36 = 3 with 20
// left, 20 / 6 = 3 with 2 left, which gives the widths. The largest value a width can hold marks
// an illegal position and is stored negated.
TEST(ScaleFactorTest, Mpeg2IntensityRightChannelMarksIllegalPositions) {
  // scalefac_compress 256: s = 128, widths (3, 3, 2, 0), counts (7, 7, 7, 0).
  FrameHeader h = headerFor(0, 1);
  h.mode_extension = 1;
  const int32_t scfsi[4] = {0, 0, 0, 0};
  // Includes the largest value of both widths, and also a 3 in a 3-bit group, where it is an
  // ordinary position and must keep its sign.
  const int32_t values[21] = {7, 6, 0, 1, 2, 3, 4, 7, 7, 5, 0, 0, 0, 1, 3, 2, 1, 0, 3, 3, 1};
  const int32_t widths[3] = {3, 3, 2};
  BitWriter w;
  for (int32_t i = 0; i < 21; ++i) w.put(static_cast<uint32_t>(values[i]), widths[i / 7]);
  // Both channels read the same bits, so the difference in bits consumed comes from the channel
  // alone: 23 for the left and 56 for the right.
  for (int32_t channel : {0, 1}) {
    ScaleFactors sf;
    GranuleInfo g = granuleWith(256, 0, 0);
    g.preflag = 1;
    ScaleFactorRun run = runOn(w);
    ASSERT_EQ(decodeScaleFactors(run.cursor, sf, g, scfsi, h, 0, channel), 0);
    EXPECT_EQ(g.preflag, 0);
    if (channel == 0) {
      // The left channel reads s = 256 with the ordinary widths (16 / 5 = 3, 1, 0, 0).
      EXPECT_EQ(run.consumed(), 6 * 3 + 5 * 1);
      continue;
    }
    EXPECT_EQ(run.consumed(), 7 * 3 + 7 * 3 + 7 * 2);
    for (int32_t i = 0; i < 21; ++i) {
      const int32_t illegal = (1 << widths[i / 7]) - 1;
      EXPECT_EQ(sf.values[i], values[i] == illegal ? -values[i] : values[i]) << i;
    }
    EXPECT_EQ(sf.values[0], -7);
    EXPECT_EQ(sf.values[1], 6);
    EXPECT_EQ(sf.values[14], -3);
    for (int32_t i = 21; i < 24; ++i) EXPECT_EQ(sf.values[i], 0);
  }
  // Outside joint stereo the right channel has no intensity positions.
  FrameHeader plain = headerFor(0, 0);
  // The intensity bit is set here although the mode is plain stereo, which shows that
  // mode_extension counts only in joint stereo.
  plain.mode_extension = 1;
  ScaleFactors sf;
  GranuleInfo g = granuleWith(256, 0, 0);
  ScaleFactorRun run = runOn(w);
  ASSERT_EQ(decodeScaleFactors(run.cursor, sf, g, scfsi, plain, 0, 1), 0);
  EXPECT_EQ(run.consumed(), 6 * 3 + 5 * 1);
}

// One field is out of range per row. The check has to come before the first read or write, so that
// a refused granule leaves both the cursor and the previous scale factors as they were.
TEST(ScaleFactorTest, OutOfRangeFieldsReadAndWriteNothing) {
  struct Case {
    const char* what;
    int32_t id, compress, blockType, mixed, scfsiFlag, modeExtension;
  };
  const Case cases[] = {
      {"MPEG-1 scalefac_compress 16", 1, 16, 0, 0, 0, 0},
      {"MPEG-1 negative scalefac_compress", 1, -1, 0, 0, 0, 0},
      {"MPEG-2 scalefac_compress 512", 0, 512, 0, 0, 0, 0},
      {"block type 4", 1, 3, 4, 0, 0, 0},
      {"mixed flag 2", 1, 3, 2, 2, 0, 0},
      {"scfsi flag 2", 1, 3, 0, 0, 2, 0},
      {"id 2", 2, 3, 0, 0, 0, 0},
      {"MPEG-2 mode_extension 4", 0, 3, 0, 0, 0, 4},
  };
  for (const Case& c : cases) {
    ScaleFactors sf;
    std::memset(sf.values, 0x66, sizeof sf.values);
    GranuleInfo g = granuleWith(c.compress, c.blockType, c.mixed);
    const int32_t scfsi[4] = {0, c.scfsiFlag, 0, 0};
    FrameHeader h = headerFor(c.id, 1);
    h.mode_extension = c.modeExtension;
    BitWriter w;
    w.put(0xFFFFFFFF, 32);
    ScaleFactorRun run = runOn(w);
    // Granule 1 is used because the scfsi flags play no part in granule 0.
    EXPECT_EQ(decodeScaleFactors(run.cursor, sf, g, scfsi, h, 1, 0), kBadFrame) << c.what;
    EXPECT_EQ(run.consumed(), 0) << c.what;
    for (int8_t v : sf.values) ASSERT_EQ(v, 0x66) << c.what;
  }
}

}  // namespace
