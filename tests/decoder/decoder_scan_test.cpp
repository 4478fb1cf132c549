// The frame scanner on synthetic streams: the tags around the audio, the
// information frame, other layers, the search and its verification,
// free-format lengths, joined streams and the last frame of the data.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "player/decoder/mp3_scan.h"
#include "tests/engine/engine_stream.h"

namespace {

using Bytes = std::vector<uint8_t>;

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// Bytes that look like headers: a tag's body must not be searched.
Bytes headerLike(size_t count) {
  const Bytes h = headerBytes(FrameSpec{});
  Bytes out;
  for (size_t i = 0; i < count; ++i) out.push_back(h[i % 4]);
  return out;
}

Bytes id3v2(size_t body, bool footer = false) {
  Bytes t = {'I', 'D', '3', static_cast<uint8_t>(footer ? 4 : 3), 0, static_cast<uint8_t>(footer ? 0x10 : 0)};
  for (int shift : {21, 14, 7, 0}) t.push_back(static_cast<uint8_t>((body >> shift) & 0x7F));
  append(t, headerLike(body));
  if (footer) append(t, {'3', 'D', 'I', 4, 0, 0x10, t[6], t[7], t[8], t[9]});
  return t;
}

Bytes id3v1() {
  Bytes t = {'T', 'A', 'G'};
  append(t, headerLike(125));
  return t;
}

Bytes ape(size_t items) {
  auto part = [&](bool header) {
    Bytes p = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X', 0xD0, 0x07, 0, 0};
    const auto size = static_cast<uint32_t>(items + 32);
    for (int i = 0; i < 4; ++i) p.push_back(static_cast<uint8_t>(size >> (8 * i)));
    append(p, {1, 0, 0, 0});
    const uint32_t flags = 0x80000000u | (header ? 0x20000000u : 0);
    for (int i = 0; i < 4; ++i) p.push_back(static_cast<uint8_t>(flags >> (8 * i)));
    p.resize(32, 0);
    return p;
  };
  Bytes t = part(true);
  append(t, headerLike(items));
  append(t, part(false));
  return t;
}

Bytes lyrics3(size_t fields) {
  Bytes t = {'L', 'Y', 'R', 'I', 'C', 'S', 'B', 'E', 'G', 'I', 'N'};
  append(t, headerLike(fields));
  char size[7];
  std::snprintf(size, sizeof size, "%06zu", t.size());
  t.insert(t.end(), size, size + 6);
  const char* end = "LYRICS200";
  t.insert(t.end(), end, end + 9);
  return t;
}

// An information frame as lame writes it: the tag right after the side
// information (also in a protected frame, unless `afterCheckWord`), with
// frame and byte counts, table of contents, quality and the LAME extension.
size_t appendInfo(Bytes& out, const FrameSpec& f, uint32_t frames, uint32_t delay, uint32_t padding,
                  bool afterCheckWord = false) {
  const size_t at = appendFrame(out, f);
  const size_t side = f.id == 1 ? (f.mode == 3 ? 17 : 32) : (f.mode == 3 ? 9 : 17);
  size_t x = at + 4 + side + (afterCheckWord ? 2 : 0);
  auto put32 = [&](uint32_t v) {
    for (int shift : {24, 16, 8, 0}) out[x++] = static_cast<uint8_t>(v >> shift);
  };
  std::memcpy(&out[x], "Info", 4);
  x += 4;
  put32(0xF);
  put32(frames);
  put32(frames * 417);
  x += 100 + 4;
  std::memcpy(&out[x], "LAME3.100", 9);
  out[x + 21] = static_cast<uint8_t>(delay >> 4);
  out[x + 22] = static_cast<uint8_t>((delay & 0xF) << 4 | padding >> 8);
  out[x + 23] = static_cast<uint8_t>(padding & 0xFF);
  return at;
}

// A free-format frame of `length` bytes (padding included).
size_t appendFreeFrame(Bytes& out, FrameSpec f, size_t length) {
  f.bitrateIndex = 0;
  const size_t at = out.size();
  append(out, headerBytes(f));
  out.resize(at + length, 0);
  return at;
}

struct Walk {
  std::vector<uint64_t> offsets;
  std::vector<int32_t> lengths;
  Mp3Scan scan;
};

Walk walk(const Bytes& bytes) {
  Mp3MemoryBytes memory{bytes.data(), bytes.size()};
  Walk w;
  mp3ScanBegin(w.scan, memory.bytes(), bytes.size());
  Mp3ScanFrame frame;
  while (mp3ScanNext(w.scan, frame)) {
    w.offsets.push_back(frame.offset);
    w.lengths.push_back(frame.bytes);
  }
  return w;
}

std::vector<uint64_t> asOffsets(const std::vector<size_t>& v) { return {v.begin(), v.end()}; }

// ---- Tags -------------------------------------------------------------------

struct TagCase {
  const char* name;
  std::vector<Bytes> leading;
  std::vector<Bytes> trailing;
};

TEST(Scanner, TagsAroundTheAudioAreNotSearched) {
  const TagCase cases[] = {
      {"none", {}, {}},
      {"ID3v2", {id3v2(3000)}, {}},
      {"ID3v2.4 with a footer", {id3v2(700, true)}, {}},
      {"three ID3v2 tags in a row", {id3v2(100), id3v2(70000), id3v2(5, true)}, {}},
      {"ID3v1", {}, {id3v1()}},
      {"APE", {}, {ape(300)}},
      {"APE and ID3v1", {}, {ape(300), id3v1()}},
      {"Lyrics3 and ID3v1", {}, {lyrics3(200), id3v1()}},
      {"Lyrics3 alone", {}, {lyrics3(50)}},
      {"APE, Lyrics3 and ID3v1", {}, {ape(64), lyrics3(90), id3v1()}},
      {"Lyrics3, APE and ID3v1", {}, {lyrics3(90), ape(64), id3v1()}},
      {"every kind", {id3v2(400), id3v2(20)}, {ape(10), lyrics3(10), id3v1()}},
  };
  for (const TagCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes;
    for (const Bytes& t : c.leading) append(bytes, t);
    const size_t start = bytes.size();
    const std::vector<size_t> offsets = appendFrames(bytes, FrameSpec{}, 12);
    const size_t end = bytes.size();
    for (const Bytes& t : c.trailing) append(bytes, t);
    const Walk w = walk(bytes);
    EXPECT_EQ(w.scan.audioStart, start);
    EXPECT_EQ(w.scan.audioEnd, end);
    EXPECT_EQ(w.offsets, asOffsets(offsets));
  }
}

TEST(Scanner, TagFieldsThatCannotBeRightAreAudio) {
  // An ID3v2 size that runs past the data is no tag's.
  Bytes bytes = id3v2(10);
  bytes[6] = 0x7F;
  const size_t start = 0;
  appendFrames(bytes, FrameSpec{}, 3);
  EXPECT_EQ(walk(bytes).scan.audioStart, start);
  // A Lyrics3 end whose size field is not digits, or whose start is not
  // "LYRICSBEGIN", ends nothing.
  for (size_t spoil : {size_t{3}, size_t{0}}) {
    Bytes audio;
    appendFrames(audio, FrameSpec{}, 3);
    const size_t end = audio.size();
    Bytes tag = lyrics3(40);
    if (spoil == 3) tag[tag.size() - 15 + 3] = 'x';
    else tag[0] = 'X';
    append(audio, tag);
    EXPECT_EQ(walk(audio).scan.audioEnd, audio.size()) << spoil;
    EXPECT_GT(audio.size(), end);
  }
  // An APE footer that claims more than the data.
  Bytes small;
  appendFrames(small, FrameSpec{}, 2);
  Bytes tag = ape(10);
  tag[tag.size() - 32 + 12] = 0xFF;
  tag[tag.size() - 32 + 13] = 0xFF;
  append(small, tag);
  EXPECT_EQ(walk(small).scan.audioEnd, small.size());
}

// ---- The information frame ---------------------------------------------

TEST(Scanner, InformationFramesArePassedAndTheFirstIsRead) {
  struct Case {
    const char* name;
    FrameSpec spec;
    bool afterCheckWord;
  };
  const Case cases[] = {
      {"MPEG-1 stereo", FrameSpec{1, 9, 0, 0, 0, 1}, false},
      {"MPEG-1 mono", FrameSpec{1, 9, 0, 3, 0, 1}, false},
      {"MPEG-2 stereo", FrameSpec{0, 8, 1, 0, 0, 1}, false},
      {"protected, tag where lame puts it", FrameSpec{1, 9, 0, 0, 0, 0}, false},
      {"protected, tag after the check word", FrameSpec{1, 9, 0, 0, 0, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = id3v2(100);
    appendInfo(bytes, c.spec, 20, 576, 1000, c.afterCheckWord);
    const std::vector<size_t> offsets = appendFrames(bytes, c.spec, 20);
    const Walk w = walk(bytes);
    EXPECT_EQ(w.offsets, asOffsets(offsets));
    EXPECT_EQ(w.scan.infoFrames, 1u);
    EXPECT_TRUE(w.scan.info.gapless);
    EXPECT_EQ(w.scan.info.frames, 20u);
    EXPECT_EQ(w.scan.info.encoderDelay, 576u);
    EXPECT_EQ(w.scan.info.encoderPadding, 1000u);
  }
}

// Files joined one after another: every information frame is passed, the
// first one's content is what the walk keeps, and a change of rate is
// followed.
TEST(Scanner, JoinedStreamsAreWalkedWhole) {
  Bytes bytes;
  std::vector<size_t> offsets;
  const FrameSpec a{1, 9, 0, 0, 0, 1}, b{1, 11, 1, 3, 0, 1}, c{0, 8, 1, 0, 0, 1};
  appendInfo(bytes, a, 10, 576, 300);
  for (size_t at : appendFrames(bytes, a, 10)) offsets.push_back(at);
  appendInfo(bytes, b, 7, 576, 200);
  for (size_t at : appendFrames(bytes, b, 7)) offsets.push_back(at);
  appendInfo(bytes, c, 9, 576, 100);
  for (size_t at : appendFrames(bytes, c, 9)) offsets.push_back(at);
  const Walk w = walk(bytes);
  EXPECT_EQ(w.offsets, asOffsets(offsets));
  EXPECT_EQ(w.scan.infoFrames, 3u);
  EXPECT_EQ(w.scan.info.frames, 10u);
  EXPECT_EQ(w.scan.info.encoderPadding, 300u);
}

// ---- Other layers ---------------------------------------------------------

TEST(Scanner, ALayerTwoStreamGivesNoFrame) {
  Bytes bytes = id3v2(30);
  for (int i = 0; i < 50; ++i) {
    const size_t at = bytes.size();
    append(bytes, {0xFF, 0xFD, 0xA4, 0x00});
    bytes.resize(at + 576, 0);
    // Look-alike Layer III headers inside the data.
    bytes[at + 100] = 0xFF;
    bytes[at + 101] = 0xFB;
    bytes[at + 102] = 0x90;
  }
  const Walk w = walk(bytes);
  EXPECT_EQ(w.scan.otherLayer, 2);
  EXPECT_TRUE(w.offsets.empty());
}

// ---- The search ---------------------------------------------------------------

TEST(Scanner, SearchTakesOnlyAHeaderThatTheNextOneConfirms) {
  Bytes bytes;
  appendNoise(bytes, 700, 3);
  // False syncs: a lone header, and a header whose hop lands in noise.
  append(bytes, headerBytes(FrameSpec{1, 9, 0, 0, 0, 1}));
  appendNoise(bytes, 900, 4);
  append(bytes, headerBytes(FrameSpec{1, 13, 1, 3, 0, 1}));
  appendNoise(bytes, 300, 5);
  std::vector<size_t> offsets = appendFrames(bytes, FrameSpec{1, 9, 0, 0, 0, 1}, 8);
  // A damaged stretch: the stream is found again after it.
  appendNoise(bytes, 1000, 6);
  for (size_t at : appendFrames(bytes, FrameSpec{1, 9, 0, 0, 0, 1}, 8)) offsets.push_back(at);
  const Walk w = walk(bytes);
  EXPECT_EQ(w.offsets, asOffsets(offsets));
  EXPECT_EQ(w.scan.searches, 1u);
}

TEST(Scanner, LastFrameOfTheData) {
  struct Case {
    const char* name;
    FrameSpec spec;
    int frames;
    size_t cut;  // bytes taken off the end
    size_t expected;
  };
  const Case cases[] = {
      // MPEG-2 at 8 kbit/s and 22.05 kHz: 26-byte frames, under the header
      // tests' look-ahead.
      {"short MPEG-2 frames, whole", FrameSpec{0, 1, 0, 3, 0, 1}, 9, 0, 9},
      {"short MPEG-2 frames, last cut", FrameSpec{0, 1, 0, 3, 0, 1}, 9, 1, 8},
      {"one frame only", FrameSpec{1, 9, 0, 0, 0, 1}, 1, 0, 1},
      {"last frame cut", FrameSpec{1, 9, 0, 0, 0, 1}, 5, 100, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes;
    appendFrames(bytes, c.spec, c.frames);
    bytes.resize(bytes.size() - c.cut);
    EXPECT_EQ(walk(bytes).offsets.size(), c.expected);
  }
}

// ---- Free format -----------------------------------------------------------

TEST(Scanner, FreeFormatFramesAreMeasured) {
  struct Case {
    const char* name;
    FrameSpec spec;
    size_t length;  // without padding
  };
  const Case cases[] = {
      {"MPEG-1 44.1 kHz, 400 kbit/s", FrameSpec{1, 0, 0, 0, 0, 1}, 1306},
      {"MPEG-1 32 kHz, the longest", FrameSpec{1, 0, 2, 0, 0, 1}, 2880},
      {"MPEG-2 24 kHz mono", FrameSpec{0, 0, 1, 3, 0, 1}, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes;
    appendNoise(bytes, 50, 9);
    std::vector<size_t> offsets;
    std::vector<int32_t> lengths;
    for (int i = 0; i < 12; ++i) {
      FrameSpec f = c.spec;
      f.padding = i % 3 == 1 ? 1 : 0;
      offsets.push_back(appendFreeFrame(bytes, f, c.length + static_cast<size_t>(f.padding)));
      lengths.push_back(static_cast<int32_t>(c.length) + f.padding);
    }
    const Walk w = walk(bytes);
    EXPECT_EQ(w.offsets, asOffsets(offsets));
    EXPECT_EQ(w.lengths, lengths);
    EXPECT_EQ(w.scan.freeFormatBytes, static_cast<int32_t>(c.length));
  }
  // Longer than the standard allows: not a stream.
  Bytes tooLong;
  for (int i = 0; i < 6; ++i) appendFreeFrame(tooLong, FrameSpec{1, 0, 2, 0, 0, 1}, 2890);
  EXPECT_TRUE(walk(tooLong).offsets.empty());
  // Headers at irregular distances are no free-format stream.
  Bytes irregular;
  for (size_t length : {500, 640, 500, 730, 610, 500}) appendFreeFrame(irregular, FrameSpec{1, 0, 0, 0, 0, 1}, length);
  EXPECT_TRUE(walk(irregular).offsets.empty());
}

// ---- Readers that give less than asked ---------------------------------------

// A reader that holds only a few bytes at a time (as a window does)
// gives the same walk.
struct SmallReader {
  const Bytes* bytes;
  static const uint8_t* at(void* context, uint64_t offset, size_t count, size_t& available) {
    const auto& r = *static_cast<SmallReader*>(context);
    const size_t size = r.bytes->size();
    available = offset < size ? std::min<size_t>({count, size - offset, 8192}) : 0;
    return available != 0 ? r.bytes->data() + offset : nullptr;
  }
};

TEST(Scanner, AReaderOfSmallPiecesGivesTheSameWalk) {
  Bytes bytes = id3v2(20000);
  appendInfo(bytes, FrameSpec{}, 40, 576, 10);
  appendFrames(bytes, FrameSpec{}, 40);
  appendNoise(bytes, 3000, 2);
  appendFrames(bytes, FrameSpec{1, 14, 0, 0, 0, 1}, 30);
  append(bytes, ape(100));
  append(bytes, id3v1());
  SmallReader reader{&bytes};
  Mp3Scan scan;
  mp3ScanBegin(scan, Mp3Bytes{&reader, SmallReader::at}, bytes.size());
  std::vector<uint64_t> offsets;
  Mp3ScanFrame frame;
  while (mp3ScanNext(scan, frame)) offsets.push_back(frame.offset);
  EXPECT_EQ(offsets, walk(bytes).offsets);
  EXPECT_EQ(offsets.size(), 70u);
}

}  // namespace
