// The wire records: byte positions, little-endian words, list entries.
#include "common/protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Exercises the wire encoders and readers on plain memory, with no socket involved. Blocks go
// through encode, decode and encode again, so a field lost or moved on either side shows up as a
// byte difference. Track entries are written into oversized areas filled with 0xEE, which
// separates bytes written as zero from bytes never touched. The reader is also given damaged or
// shortened entries, and its answer of 0 means refused, while a good entry returns its size.
TEST(WireBlocks, CommandFieldsLandAtTheirOffsetsLittleEndian) {
  CommandBlock cmd{};
  cmd.code = FINDFILES;
  cmd.arg0 = 0x11223344;
  cmd.arg1 = 0x55667788;
  cmd.arg2 = 0x99AABBCC;
  cmd.listFlags = 0x01020304;
  cmd.baseIndex = 7;
  cmd.baseOffset = 0x00ABCDEF;
  cmd.searchMode = 3;
  std::strcpy(cmd.spec, "c:\\music\\*.mp3");
  uint8_t wire[kCommandBlockSize];
  // The 0xEE fill gives the zero checks below their force: bytes 16 to 23 and 40 to 63 are zero
  // only if encodeCommand writes them.
  std::memset(wire, 0xEE, sizeof wire);
  encodeCommand(cmd, wire);
  const uint8_t code[4] = {0xA1, 0x0F, 0x00, 0x00};  // 4001
  EXPECT_EQ(0, std::memcmp(wire, code, 4));
  // The bytes of each argument differ, so a swapped order cannot pass: 0x11223344 must put 0x44 at
  // offset 4 and 0x11 at offset 7.
  EXPECT_EQ(0x44, wire[4]);
  EXPECT_EQ(0x11, wire[7]);
  EXPECT_EQ(0x88, wire[8]);
  EXPECT_EQ(0xCC, wire[12]);
  EXPECT_EQ(0x99, wire[15]);
  for (int i = 16; i < 24; ++i) EXPECT_EQ(0, wire[i]) << i;
  EXPECT_EQ(0x04, wire[24]);
  EXPECT_EQ(7, wire[28]);
  EXPECT_EQ(0xEF, wire[36]);
  EXPECT_EQ(0xAB, wire[38]);
  for (int i = 40; i < 64; ++i) EXPECT_EQ(0, wire[i]) << i;
  EXPECT_EQ(3, wire[64]);
  EXPECT_STREQ("c:\\music\\*.mp3", reinterpret_cast<const char*>(wire + 68));

  CommandBlock back{};
  decodeCommand(wire, back);
  // Compares the whole struct, including what follows the terminator in spec, so both blocks have
  // to start from {}.
  EXPECT_EQ(0, std::memcmp(&cmd, &back, sizeof cmd));
  uint8_t again[kCommandBlockSize];
  encodeCommand(back, again);
  EXPECT_EQ(0, std::memcmp(wire, again, sizeof wire));
}

TEST(WireBlocks, ReplyWordsRoundTrip) {
  uint8_t wire[kReplyBlockSize];
  // Since 7 is odd, no byte value repeats within 256 bytes, and two exchanged reply fields would
  // be noticed.
  for (size_t i = 0; i < sizeof wire; ++i) wire[i] = static_cast<uint8_t>(i * 7 + 1);
  ReplyBlock r{};
  decodeReply(wire, r);
  EXPECT_EQ(getLE32(wire + 4), r.result);
  EXPECT_EQ(getLE32(wire + 24), r.sampleRateK);
  EXPECT_EQ(getLE32(wire + 36), r.playStatus);
  EXPECT_EQ(0x160F0801u, r.code);  // bytes 1, 8, 15, 22, the first the lowest
  uint8_t again[kReplyBlockSize];
  encodeReply(r, again);
  EXPECT_EQ(0, std::memcmp(wire, again, sizeof wire));
}

// The high half of word holds whole megabytes, the low half tenths, with a tenth added before
// cutting: 4000000 bytes are 3.81 MB, 3.91 with the tenth, so 3 and 9.
struct SizeCase {
  uint32_t bytes;
  uint32_t word;
};

TEST(TrackEntries, SizeWordRule) {
  const SizeCase cases[] = {
      {0, 0x00000001},       {1048576, 0x00010001}, {943718, 0x00010000},
      {4000000, 0x00030009}, {10485760, 0x000A0001},
      {0xFFFFFFFFu, 0x10000001},  // the sum passes 32 bits: 4096.1 MB
  };
  for (const SizeCase& c : cases) {
    EXPECT_EQ(c.word, trackSizeWord(c.bytes)) << c.bytes;
    // Even the largest size, 0x10000001, leaves the top two bits free, so the location can be ORed
    // in without changing the megabytes.
    EXPECT_EQ(c.word | 0xC0000000u, trackSizeWord(c.bytes) | kTrackLocationDesktop);
  }
}

TEST(TrackEntries, WrittenEntryLayoutAndReadBack) {
  const std::u16string path = u"k:/mp3/\u00E9t\u00E9 \u65E5\U0001F3B5.mp3";
  const uint32_t units = static_cast<uint32_t>(path.size());
  std::vector<uint8_t> area(trackEntrySize(units) + 8, 0xEE);
  const uint32_t size = writeTrackEntry(area.data(), 0xC0010001u, 7, 42, path);
  // The path has 18 units, so 14 + 36 = 50 bytes are rounded up to 52.
  EXPECT_EQ((14 + 2 * units + 3) / 4 * 4, size);
  EXPECT_EQ(0u, size % 4);
  EXPECT_EQ(0xC0010001u, getLE32(area.data()));
  EXPECT_EQ(7u, getLE32(area.data() + 4));
  EXPECT_EQ(42u, getLE32(area.data() + 8));
  EXPECT_EQ(0x006Bu, getLE16(area.data() + 12));          // 'k'
  EXPECT_EQ(0x00E9u, getLE16(area.data() + 12 + 2 * 7));  // one unit per BMP character
  EXPECT_EQ(0x65E5u, getLE16(area.data() + 12 + 2 * 11));
  EXPECT_EQ(0xD83Cu, getLE16(area.data() + 12 + 2 * 12));  // a surrogate pair beyond the BMP
  EXPECT_EQ(0xDFB5u, getLE16(area.data() + 12 + 2 * 13));
  EXPECT_EQ(0u, getLE16(area.data() + 12 + 2 * units));   // zero unit
  // Covers the zero unit at bytes 48 and 49 and the two padding bytes after it.
  for (uint32_t i = 12 + 2 * units; i < size; ++i) EXPECT_EQ(0, area[i]);
  EXPECT_EQ(0xEE, area[size]);  // nothing written beyond the entry

  uint32_t sw, fl, idx;
  std::string back;
  EXPECT_EQ(size, readTrackEntry(area.data(), size, sw, fl, idx, back));
  EXPECT_EQ("k:/mp3/\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xF0\x9F\x8E\xB5.mp3", back);
  EXPECT_EQ(7u, fl);
  EXPECT_EQ(42u, idx);
  // 48 bytes hold the complete path but not its zero unit, which is enough for a refusal.
  EXPECT_EQ(0u, readTrackEntry(area.data(), size - 4, sw, fl, idx, back));  // cut short
}

// A name goes to the server as UTF-8, whatever bytes it was listed by: the
// units standing for bytes that are not UTF-8 become those bytes again.
TEST(TrackEntries, WireNamesAreUtf8AndGiveBackTheListedBytes) {
  // 0xDCE9 is a lone low surrogate that stands for the single byte 0xE9.
  const std::u16string escaped = {u'/', u'm', u'/', 0xDCE9, u't', 0xDCE9, u'.', u'm', u'p', u'3'};
  struct Case {
    std::u16string name;
    std::string wire;
  } cases[] = {
      {u"/m/\u00DCn\u00EFc\u00F6d\u00E9.mp3", "/m/\xC3\x9Cn\xC3\xAF" "c\xC3\xB6" "d\xC3\xA9.mp3"},
      {u"/m/\u0395\u03BB.mp3", "/m/\xCE\x95\xCE\xBB.mp3"},
      {escaped, "/m/\xE9t\xE9.mp3"},  // Latin-1 bytes of an old file system
  };
  for (const Case& c : cases) {
    char out[kMaxNameLength];
    EXPECT_EQ(c.wire.size() + 1, wireName(c.name.c_str(), out, sizeof out));
    EXPECT_EQ(c.wire, std::string(out));
  }
  // Too long for the trailer: cut before a character, never inside one.
  std::u16string longName(200, u'\u00E9');
  char out[kMaxNameLength];
  // 258 bytes are 129 whole two-byte characters, and the returned count includes the zero. One
  // more byte would be half of the next character.
  EXPECT_EQ(259u, wireName(longName.c_str(), out, sizeof out));
  EXPECT_EQ(258u, std::strlen(out));
}

TEST(TrackEntries, SizesAreAlignedToFourBytes) {
  for (uint32_t l = 0; l < 300; ++l) {
    // 12 bytes of header words and 2 for the zero unit; lengths 0 and 1 both give 16.
    const uint32_t raw = 14 + 2 * l;
    EXPECT_EQ((raw + 3) / 4 * 4, trackEntrySize(l)) << l;
  }
}

TEST(TrackEntries, ReaderRefusesAPathWithoutZeroWithin260Units) {
  std::vector<uint8_t> area(12 + 2 * 300, 0);
  for (uint32_t i = 0; i < 300; ++i) putLE16(area.data() + 12 + 2 * i, 'a');
  uint32_t sw, fl, idx;
  std::string back;
  EXPECT_EQ(0u, readTrackEntry(area.data(), static_cast<uint32_t>(area.size()), sw, fl, idx, back));
  // The size returned is that of the entry, 532 bytes, not the 612 of the area.
  putLE16(area.data() + 12 + 2 * 259, 0);  // 259 units and the zero: the longest
  EXPECT_EQ(trackEntrySize(259),
            readTrackEntry(area.data(), static_cast<uint32_t>(area.size()), sw, fl, idx, back));
  EXPECT_EQ(259u, back.size());
}

TEST(TrackEntries, ReaderRefusesAFolderPartLongerThanThePath) {
  std::vector<uint8_t> area(64, 0xEE);
  const uint32_t size = writeTrackEntry(area.data(), 0, 3, 0, u"/d/x.mp3");
  uint32_t sw, fl, idx;
  std::string back;
  // The path has 8 units, so a folder part of 8 is the longest accepted.
  for (uint32_t folderLen : {0u, 3u, 8u}) {
    putLE32(area.data() + 4, folderLen);
    EXPECT_EQ(size, readTrackEntry(area.data(), size, sw, fl, idx, back)) << folderLen;
  }
  // 9 is the first length past the path; 0xFFFFFFF0 would wrap in 32 bits if doubled into a byte
  // offset.
  for (uint32_t folderLen : {9u, 70000u, 0xFFFFFFF0u}) {
    putLE32(area.data() + 4, folderLen);
    EXPECT_EQ(0u, readTrackEntry(area.data(), size, sw, fl, idx, back)) << folderLen;
  }
}

}  // namespace
