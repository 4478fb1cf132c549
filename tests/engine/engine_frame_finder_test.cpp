// The MP3 frame finder on synthetic streams: verification and locking,
// following and lost sync, the channel test, the end of the data, windows
// smaller than the file, the loader, and the seek restart.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <unistd.h>
#include <string>
#include <vector>

#include "platform/kernel/files.h"
#include "platform/window/window.h"
#include "platform/window/window_testing.h"
#include "platform/kernel/threads.h"
#include "tests/engine/engine_calls.h"
#include "player/core/player_state.h"
#include "player/core/track_handoff.h"
#include "player/engine/cache.h"
#include "player/decoder/mp3_scan.h"
#include "player/engine/frame_finder.h"
#include "player/engine/primitives.h"
#include "tests/engine/engine_stream.h"
#include "tests/engine/engine_support.h"
#include "tests/support/support.h"

namespace {

struct Found {
  uint32_t fileOffset;
  int32_t writtenPos;
  int32_t length;
};

class FrameFinder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = engtest::useScratchRoot();
    PlayerState& p = thePlayer();
    engtest::startMp3Test(p);
    p.format.seekState = 0;
    p.cache.useLoader = 0;
  }

  void TearDown() override {
    PlayerState& p = thePlayer();
    CloseTrackFile();
    uint8_t* buf = p.cache.cacheBuf.exchange(nullptr);
    if (buf != nullptr) PagesFree(0, buf);
    p.cache.cacheBufSize = 0;
  }

  // Writes the stream, opens it and sizes the cache (`cacheKb` 0: minimum).
  void open(const std::vector<uint8_t>& bytes, int cacheKb = 1024) {
    testsupport::writeFile(dir_ + "/t.mp3", bytes);
    PlayerState& p = thePlayer();
    p.settings.cacheSetting[kModeMp3] = cacheKb;
    HandTrackToLoop(p.control, u"\\t.mp3", 0);
    ASSERT_EQ(OpenTrackFile(), 0u);
    ASSERT_EQ(AllocateCache(), 0u);
    p.cache.needHeader = 1;
  }

  Found current() {
    PlayerState& p = thePlayer();
    // The decoder reads the whole frame from the window: it must be stored.
    EXPECT_LE(static_cast<uint32_t>(p.mp3.frameOffset + p.mp3.frameLength), p.cache.cacheFill);
    return {p.cache.readOffset + static_cast<uint32_t>(p.mp3.frameOffset), p.format.writtenPos, p.mp3.frameLength};
  }

  std::vector<Found> walk(size_t limit = 100000) {
    std::vector<Found> frames;
    while (frames.size() < limit && findNextFrame() == 1) frames.push_back(current());
    return frames;
  }

  static bool posted(uint32_t code, uint32_t period) {
    for (const SpiedMessage& m : TakeSpiedMessages())
      if (m.message == WM_PLAYER_EVENT && m.wParam == code && static_cast<uint32_t>(m.lParam) == ((period << 16) | 1))
        return true;
    return false;
  }

  std::string dir_;
};

std::vector<uint32_t> offsetsOf(const std::vector<Found>& frames) {
  std::vector<uint32_t> out;
  for (const Found& f : frames) out.push_back(f.fileOffset);
  return out;
}

std::vector<uint32_t> asU32(const std::vector<size_t>& v) { return std::vector<uint32_t>(v.begin(), v.end()); }

// Streams that lock at once and streams that are verified over seven
// headers first: both deliver every frame from the first one, counted
// from 1.
struct LockCase {
  const char* name;
  FrameSpec spec;
  uint32_t scansAtStart;  // headers taken by the search before the first frame
};

class FrameFinderLock : public FrameFinder, public ::testing::WithParamInterface<LockCase> {};

TEST_P(FrameFinderLock, DeliversEveryFrameCountedFromOne) {
  const LockCase& c = GetParam();
  std::vector<uint8_t> bytes;
  const std::vector<size_t> offsets = appendFrames(bytes, c.spec, 40);
  open(bytes);
  const std::vector<Found> frames = walk();
  ASSERT_EQ(offsetsOf(frames), asU32(offsets));
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].writtenPos, static_cast<int32_t>(i + 1));
  PlayerState& p = thePlayer();
  EXPECT_EQ(p.mp3.framesByScan.load(), c.scansAtStart);
  EXPECT_EQ(p.mp3.framesAtExpected.load(), 39u);
  EXPECT_EQ(p.mp3.syncLocked, 1);
  EXPECT_EQ(p.format.channelCount.load(), c.spec.mode == 3 ? 1u : 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, FrameFinderLock,
    ::testing::Values(LockCase{"Mpeg1At44kStereoLocksOnFirstHeader", FrameSpec{1, 9, 0, 0, 0, 1}, 2},
                      LockCase{"Mpeg1At48kIsVerified", FrameSpec{1, 9, 1, 0, 0, 1}, 8},
                      LockCase{"Mpeg1MonoIsVerified", FrameSpec{1, 9, 0, 3, 0, 1}, 8},
                      LockCase{"Mpeg2At22kIsVerified", FrameSpec{0, 4, 0, 0, 0, 1}, 8},
                      LockCase{"Mpeg2At16kMonoIsVerified", FrameSpec{0, 8, 2, 3, 0, 1}, 8}),
    [](const ::testing::TestParamInfo<LockCase>& info) { return info.param.name; });

struct LengthCase {
  const char* name;
  FrameSpec spec;
  int32_t length;
};

class FrameFinderLength : public FrameFinder, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(FrameFinderLength, FrameLength) {
  const LengthCase& c = GetParam();
  std::vector<uint8_t> bytes;
  appendFrames(bytes, c.spec, 10);
  open(bytes);
  ASSERT_EQ(findNextFrame(), 1u);
  EXPECT_EQ(thePlayer().mp3.frameLength, c.length);
  EXPECT_EQ(walk().size(), 9u);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, FrameFinderLength,
    ::testing::Values(LengthCase{"Mpeg1At128k", FrameSpec{1, 9, 0, 0, 0, 1}, 417},
                      LengthCase{"Mpeg1At128kPadded", FrameSpec{1, 9, 0, 0, 1, 1}, 418},
                      LengthCase{"Mpeg2At32kAt22k", FrameSpec{0, 4, 0, 0, 0, 1}, 104},
                      LengthCase{"Mpeg2At32kAt22kPadded", FrameSpec{0, 4, 0, 0, 1, 1}, 105},
                      LengthCase{"Mpeg1MonoWithCrc", FrameSpec{1, 9, 0, 3, 0, 0}, 417}),
    [](const ::testing::TestParamInfo<LengthCase>& info) { return info.param.name; });

// Bit-rate statistics: the first rate is taken over again for the first
// five frames; a different one after that marks a variable bit rate.
struct RateCase {
  const char* name;
  std::vector<int> indices;  // bit-rate index per frame
  uint32_t variable;
};

class FrameFinderRates : public FrameFinder, public ::testing::WithParamInterface<RateCase> {};

TEST_P(FrameFinderRates, Statistics) {
  static const int kbps[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  const RateCase& c = GetParam();
  std::vector<uint8_t> bytes;
  uint32_t sum = 0;
  for (int index : c.indices) {
    appendFrame(bytes, FrameSpec{1, index, 0, 0, 0, 1});
    sum += static_cast<uint32_t>(kbps[index]);
  }
  open(bytes);
  EXPECT_EQ(walk().size(), c.indices.size());
  PlayerState& p = thePlayer();
  EXPECT_EQ(p.mp3.variableBitrate.load(), c.variable);
  // The walk's last call found no frame and counted nothing more.
  EXPECT_EQ(p.mp3.kbpsSum.load(), sum);
  EXPECT_EQ(p.mp3.frameKbps.load(), kbps[c.indices.back()]);
  EXPECT_EQ(p.mp3.firstKbps.load(), kbps[c.indices[std::min<size_t>(4, c.indices.size() - 1)]]);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, FrameFinderRates,
    ::testing::Values(RateCase{"Constant", std::vector<int>(12, 9), 0},
                      RateCase{"ChangesWithinTheFirstFive", {9, 10, 11, 5, 9, 9, 9, 9, 9, 9}, 0},
                      RateCase{"ChangesAfterTheFifth", {9, 9, 9, 9, 9, 9, 9, 11, 9, 9}, 1},
                      RateCase{"ChangesAtTheSixth", {9, 9, 9, 9, 9, 12, 9, 9}, 1}),
    [](const ::testing::TestParamInfo<RateCase>& info) { return info.param.name; });

TEST_F(FrameFinder, PaddedAndUnpaddedFramesFollowEachOther) {
  std::vector<uint8_t> bytes;
  std::vector<size_t> offsets;
  for (int i = 0; i < 30; ++i) offsets.push_back(appendFrame(bytes, FrameSpec{1, 9, 0, 0, i % 3 == 0, 1}));
  open(bytes);
  EXPECT_EQ(offsetsOf(walk()), asU32(offsets));
  EXPECT_EQ(thePlayer().mp3.framesAtExpected.load(), 29u);
}

TEST_F(FrameFinder, LeadingGarbageIsSearchedOver) {
  std::vector<uint8_t> bytes;
  appendNoise(bytes, 5000, 7);
  const std::vector<size_t> offsets = appendFrames(bytes, FrameSpec{1, 9, 0, 0, 0, 1}, 20);
  open(bytes);
  ASSERT_EQ(findNextFrame(), 1u);
  EXPECT_EQ(current().fileOffset, 5000u);
  EXPECT_EQ(current().writtenPos, 1);
  // The bytes walked are counted from the lock on.
  EXPECT_EQ(thePlayer().mp3.streamBytes.load(), 5000u);
  const std::vector<Found> rest = walk();
  EXPECT_EQ(rest.size(), 19u);
  EXPECT_EQ(thePlayer().mp3.streamBytes.load(), 5000u + 20u * 417u);
}

TEST_F(FrameFinder, DamagedHeaderLosesOneFrameAndShowsLostSync) {
  std::vector<uint8_t> bytes;
  std::vector<size_t> offsets = appendFrames(bytes, FrameSpec{1, 9, 0, 0, 0, 1}, 20);
  bytes[offsets[10] + 1] = 0x00;  // the sync of frame 11 is gone
  open(bytes);
  std::vector<Found> frames;
  bool lostSyncShown = false;
  while (findNextFrame() == 1) {
    frames.push_back(current());
    if (posted(2, 200)) lostSyncShown = true;
  }
  offsets.erase(offsets.begin() + 10);
  EXPECT_EQ(offsetsOf(frames), asU32(offsets));
  EXPECT_TRUE(lostSyncShown);
  // The frame after the damage was found by the search, not where the
  // damaged one should have ended.
  EXPECT_EQ(thePlayer().mp3.framesByScan.load(), 3u);
  EXPECT_EQ(thePlayer().mp3.framesAtExpected.load(), 17u);
}

TEST_F(FrameFinder, BitrateIndexFifteenIsNeverAccepted) {
  std::vector<uint8_t> bytes;
  std::vector<size_t> offsets = appendFrames(bytes, FrameSpec{1, 9, 0, 0, 0, 1}, 12);
  bytes[offsets[5] + 2] = static_cast<uint8_t>(0xF0 | (bytes[offsets[5] + 2] & 0x0F));
  open(bytes);
  const std::vector<Found> frames = walk();
  offsets.erase(offsets.begin() + 5);
  EXPECT_EQ(offsetsOf(frames), asU32(offsets));
}

// Header words that never make a frame, whole streams of them.
struct RejectCase {
  const char* name;
  FrameSpec spec;
  int sync2;  // replaces byte 1 when not -1
};

class FrameFinderReject : public FrameFinder, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(FrameFinderReject, StreamGivesNoFrame) {
  const RejectCase& c = GetParam();
  std::vector<uint8_t> bytes;
  for (size_t at : appendFrames(bytes, FrameSpec{1, 9, 0, 0, 0, 1}, 30)) {
    const std::vector<uint8_t> h = headerBytes(c.spec);
    std::copy(h.begin(), h.end(), bytes.begin() + static_cast<long>(at));
    if (c.sync2 >= 0) bytes[at + 1] = static_cast<uint8_t>(c.sync2);
  }
  open(bytes);
  EXPECT_EQ(findNextFrame(), 0u);
  EXPECT_EQ(thePlayer().mp3.syncLocked, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, FrameFinderReject,
    ::testing::Values(RejectCase{"BitrateFifteen", FrameSpec{1, 15, 0, 0, 0, 1}, -1},
                      RejectCase{"ReservedSamplingFrequency", FrameSpec{1, 9, 3, 0, 0, 1}, -1},
                      // The MPEG-2.5 sync word with id 1 is reserved.
                      RejectCase{"Mpeg25SyncWithIdOne", FrameSpec{1, 9, 0, 0, 0, 1}, 0xEA | 1},
                      RejectCase{"LayerTwo", FrameSpec{1, 9, 0, 0, 0, 1}, 0xFD}),
    [](const ::testing::TestParamInfo<RejectCase>& info) { return info.param.name; });

// Free format (bit-rate index 0): the frame length is the distance
// between the headers, measured once; the rate shown follows from it.
TEST_F(FrameFinder, FreeFormatFramesAreFollowed) {
  for (const FrameSpec spec : {FrameSpec{1, 0, 0, 0, 0, 1}, FrameSpec{1, 0, 1, 3, 0, 1}}) {
    SCOPED_TRACE(spec.sampling);
    std::vector<uint8_t> bytes;
    std::vector<size_t> offsets;
    for (int i = 0; i < 40; ++i) {
      FrameSpec f = spec;
      f.padding = i % 4 == 3 ? 1 : 0;
      offsets.push_back(bytes.size());
      const std::vector<uint8_t> h = headerBytes(f);
      bytes.insert(bytes.end(), h.begin(), h.end());
      bytes.resize(offsets.back() + 1200 + static_cast<size_t>(f.padding), 0);
    }
    TearDown();
    open(bytes, 0);
    const std::vector<Found> frames = walk();
    ASSERT_EQ(offsetsOf(frames), asU32(offsets));
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].length, i % 4 == 3 ? 1201 : 1200) << i;
    const int rate = spec.sampling == 0 ? 44100 : 48000;
    EXPECT_EQ(thePlayer().mp3.frameKbps.load(), 1201 * 8 * rate / 1152 / 1000);
  }
}

TEST_F(FrameFinder, StereoFramesAfterMonoOnesEndTheTrack) {
  std::vector<uint8_t> bytes;
  const std::vector<size_t> mono = appendFrames(bytes, FrameSpec{1, 9, 0, 3, 0, 1}, 28);
  appendFrames(bytes, FrameSpec{1, 9, 0, 1, 0, 1}, 20);
  open(bytes);
  EXPECT_EQ(offsetsOf(walk()), asU32(mono));
  EXPECT_EQ(thePlayer().format.channelCount.load(), 1u);
}

// A frame's header needs 48 bytes after it in the window: with fewer the
// data has ended and the file is closed.
struct TailCase {
  const char* name;
  size_t tail;       // bytes of a last, cut frame after the whole ones
  size_t expected;   // frames delivered
};

class FrameFinderTail : public FrameFinder, public ::testing::WithParamInterface<TailCase> {};

TEST_P(FrameFinderTail, EndOfData) {
  const TailCase& c = GetParam();
  std::vector<uint8_t> bytes;
  appendFrames(bytes, FrameSpec{1, 9, 0, 0, 0, 1}, 10);
  const size_t cut = bytes.size();
  appendFrame(bytes, FrameSpec{1, 9, 0, 0, 0, 1});
  bytes.resize(cut + c.tail);
  open(bytes);
  EXPECT_EQ(walk().size(), c.expected);
  EXPECT_EQ(thePlayer().cache.trackFile.load(), INVALID_HANDLE_VALUE);
}

INSTANTIATE_TEST_SUITE_P(Tails, FrameFinderTail,
                         ::testing::Values(TailCase{"NoTail", 0, 10}, TailCase{"FortySevenBytes", 47, 10},
                                           // 48 bytes pass the header test, but the frame is cut off by the
                                           // end of the file and is not handed to the decoder.
                                           TailCase{"FortyEightBytesOfACutFrame", 48, 10},
                                           TailCase{"WholeFrame", 417, 11}),
                         [](const ::testing::TestParamInfo<TailCase>& info) { return info.param.name; });

TEST_F(FrameFinder, WindowSmallerThanTheFileIsRefilled) {
  std::vector<uint8_t> bytes;
  std::vector<size_t> offsets;
  for (int i = 0; i < 1500; ++i) offsets.push_back(appendFrame(bytes, FrameSpec{1, 9, 0, 0, i % 2, 1}));
  open(bytes, 0);  // the 96 KB minimum
  ASSERT_EQ(thePlayer().cache.wholeFileCached.load(), 0u);
  const std::vector<Found> frames = walk();
  EXPECT_EQ(offsetsOf(frames), asU32(offsets));
  EXPECT_GT(thePlayer().mp3.refillCount.load(), 5u);
  EXPECT_EQ(frames.back().writtenPos, 1500);
}

TEST_F(FrameFinder, SearchThatFindsAFrameAtTheWindowEndMovesTheWindow) {
  // Garbage in the middle makes the search find a frame close to the end
  // of a 96 KB window; its bytes must come from the file, not from beyond
  // the window.
  std::vector<uint8_t> bytes;
  std::vector<size_t> offsets = appendFrames(bytes, FrameSpec{1, 9, 0, 0, 0, 1}, 200);
  bytes.resize(bytes.size() + 10);  // breaks the expected position
  appendNoise(bytes, 98304 - 300 - bytes.size(), 3);
  for (size_t at : appendFrames(bytes, FrameSpec{1, 9, 0, 0, 0, 1}, 400)) offsets.push_back(at);
  open(bytes, 0);
  EXPECT_EQ(offsetsOf(walk()), asU32(offsets));
}

TEST_F(FrameFinder, FailedRefillEndsTheTrackWithItsError) {
  std::vector<uint8_t> bytes;
  appendFrames(bytes, FrameSpec{1, 9, 0, 0, 0, 1}, 800);
  open(bytes, 0);
  ASSERT_EQ(walk(50).size(), 50u);
  // The file shrinks under the player: the next window cannot be read.
  ASSERT_EQ(truncate((dir_ + "/t.mp3").c_str(), 120000), 0);
  TakeSpiedMessages();
  const std::vector<Found> rest = walk();
  EXPECT_LT(rest.size(), 750u);
  EXPECT_EQ(thePlayer().format.trackError.load(), 38u);
  EXPECT_TRUE(posted(2, 333));
}

TEST_F(FrameFinder, SeekRestartCountsFromTheFileStart) {
  // A seek restart starts locked with verification, so a mono stream
  // hops over six headers and delivers the seventh as frame 7.
  std::vector<uint8_t> bytes;
  const std::vector<size_t> offsets = appendFrames(bytes, FrameSpec{1, 9, 0, 3, 0, 1}, 60);
  for (int cache : {1024, 0}) {
    SCOPED_TRACE(cache);
    TearDown();
    open(bytes, cache);
    ASSERT_EQ(walk(30).size(), 30u);
    PlayerState& p = thePlayer();
    p.format.seekState = 1;
    p.cache.needHeader = 1;
    ASSERT_EQ(findNextFrame(), 1u);
    EXPECT_EQ(current().writtenPos, 7);
    EXPECT_EQ(current().fileOffset, offsets[6]);
    EXPECT_EQ(p.format.channelCount.load(), 1u);
    p.format.seekState = 0;
    const std::vector<Found> rest = walk();
    ASSERT_EQ(rest.size(), 53u);
    EXPECT_EQ(rest.back().writtenPos, 60);
    EXPECT_EQ(rest.back().fileOffset, offsets.back());
  }
}

TEST_F(FrameFinder, Mpeg2SeekCountMatchesTheFrames) {
  // Verification hops by the frame length of the header's own version.
  std::vector<uint8_t> bytes;
  const std::vector<size_t> offsets = appendFrames(bytes, FrameSpec{0, 4, 0, 3, 0, 1}, 40);
  open(bytes);
  ASSERT_EQ(walk(10).size(), 10u);
  thePlayer().format.seekState = 1;
  thePlayer().cache.needHeader = 1;
  ASSERT_EQ(findNextFrame(), 1u);
  EXPECT_EQ(current().writtenPos, 7);
  EXPECT_EQ(current().fileOffset, offsets[6]);
  thePlayer().format.seekState = 0;
}

TEST_F(FrameFinder, RandomBytesNeverCrash) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::vector<uint8_t> bytes;
    uint32_t x = seed;
    const size_t n = 1000 + seed * 3000;
    for (size_t i = 0; i < n; ++i) {
      x = x * 1103515245u + 12345u;
      // Many sync bytes, so that header tests and hops run often.
      const uint8_t b = static_cast<uint8_t>(x >> 16);
      bytes.push_back((x >> 8) % 5 == 0 ? 0xFF : b);
    }
    TearDown();
    open(bytes, seed % 2 ? 1024 : 0);
    const std::vector<Found> frames = walk();
    for (const Found& f : frames) {
      EXPECT_GE(f.length, 24);
      EXPECT_LE(f.fileOffset + static_cast<uint32_t>(f.length), n);
    }
  }
}

TEST_F(FrameFinder, EmptyWindowEndsAtOnce) {
  std::vector<uint8_t> bytes(30, 0xFF);
  open(bytes);
  EXPECT_EQ(findNextFrame(), 0u);
}

// The loader fills the window in the background; the finder waits for the
// bytes it reads and delivers the same frames as without it.
TEST_F(FrameFinder, LoaderDeliversTheSameFrames) {
  std::vector<uint8_t> bytes;
  std::vector<size_t> offsets;
  for (int i = 0; i < 3000; ++i) offsets.push_back(appendFrame(bytes, FrameSpec{1, 9, 0, 3, i % 2, 1}));
  for (int cache : {1024, 0, 256}) {
    SCOPED_TRACE(cache);
    TearDown();
    PlayerState& p = thePlayer();
    p.settings.loadDecodeOn[kModeMp3] = 1;
    p.settings.initialLoadKb[kModeMp3] = 16;
    ASSERT_EQ(StartLoader(kLoaderMp3), 0u);
    p.cache.useLoader = 1;
    open(bytes, cache);
    EXPECT_EQ(offsetsOf(walk()), asU32(offsets));
    while (p.cache.loaderBusy) Sleep(1);
    p.cache.useLoader = 0;
  }
}

// ---- What a file holds besides its frames ----------------------------------

// An ID3v2 tag of `body` bytes (synchsafe size), full of bytes that look like
// headers of the stream, as cover art does; `footer` adds the version 4
// footer.
std::vector<uint8_t> id3v2Tag(size_t body, bool footer) {
  std::vector<uint8_t> t = {'I', 'D', '3', static_cast<uint8_t>(footer ? 4 : 3), 0,
                            static_cast<uint8_t>(footer ? 0x10 : 0)};
  for (int shift : {21, 14, 7, 0}) t.push_back(static_cast<uint8_t>((body >> shift) & 0x7F));
  const std::vector<uint8_t> h = headerBytes(FrameSpec{1, 9, 0, 0, 0, 1});
  for (size_t i = 0; i < body; ++i) t.push_back(h[i % 4]);
  if (footer) {
    t.insert(t.end(), {'3', 'D', 'I', 4, 0, 0x10});
    for (int shift : {21, 14, 7, 0}) t.push_back(static_cast<uint8_t>((body >> shift) & 0x7F));
  }
  return t;
}

std::vector<uint8_t> id3v1Tag() {
  std::vector<uint8_t> t(128, 0xFF);
  std::copy_n("TAG", 3, t.begin());
  return t;
}

// An APE tag of `items` item bytes with header and footer.
std::vector<uint8_t> apeTag(size_t items) {
  auto part = [&](bool header) {
    std::vector<uint8_t> p = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X', 0xD0, 0x07, 0, 0};
    const uint32_t size = static_cast<uint32_t>(items + 32);
    for (int i = 0; i < 4; ++i) p.push_back(static_cast<uint8_t>(size >> (8 * i)));
    p.insert(p.end(), {1, 0, 0, 0});
    const uint32_t flags = 0x80000000u | (header ? 0x20000000u : 0);
    for (int i = 0; i < 4; ++i) p.push_back(static_cast<uint8_t>(flags >> (8 * i)));
    p.resize(32, 0);
    return p;
  };
  std::vector<uint8_t> t = part(true);
  const std::vector<uint8_t> h = headerBytes(FrameSpec{1, 9, 0, 0, 0, 1});
  for (size_t i = 0; i < items; ++i) t.push_back(h[i % 4]);
  const std::vector<uint8_t> footer = part(false);
  t.insert(t.end(), footer.begin(), footer.end());
  return t;
}

struct TagCase {
  const char* name;
  size_t leading;  // ID3v2 body bytes, 0 = none
  bool footer;
  bool id3v1;
  size_t ape;      // APE item bytes, 0 = none
  int cacheKb;
  size_t second = 0;  // body bytes of a second ID3v2 tag after the first
};

class FrameFinderTags : public FrameFinder, public ::testing::WithParamInterface<TagCase> {};

// The tags are skipped by their sizes: the first frame is the first audio
// frame, counted 1, and neither tag is searched for frames nor counted as
// audio; a seek counts from the first audio frame.
TEST_P(FrameFinderTags, FramesAreTheAudioOnly) {
  const TagCase& c = GetParam();
  std::vector<uint8_t> bytes;
  if (c.leading != 0) bytes = id3v2Tag(c.leading, c.footer);
  if (c.second != 0) {
    const std::vector<uint8_t> t = id3v2Tag(c.second, false);
    bytes.insert(bytes.end(), t.begin(), t.end());
  }
  const uint32_t audioStart = static_cast<uint32_t>(bytes.size());
  // Mono at 48 kHz is verified over seven headers, which the tag's
  // look-alike headers would disturb if they were searched.
  const std::vector<size_t> offsets = appendFrames(bytes, FrameSpec{1, 9, 1, 3, 0, 1}, 60);
  const uint32_t audioEnd = static_cast<uint32_t>(bytes.size());
  if (c.ape != 0) {
    const std::vector<uint8_t> t = apeTag(c.ape);
    bytes.insert(bytes.end(), t.begin(), t.end());
  }
  if (c.id3v1) {
    const std::vector<uint8_t> t = id3v1Tag();
    bytes.insert(bytes.end(), t.begin(), t.end());
  }
  open(bytes, c.cacheKb);
  const std::vector<Found> frames = walk();
  ASSERT_EQ(offsetsOf(frames), asU32(offsets));
  EXPECT_EQ(frames.front().writtenPos, 1);
  PlayerState& p = thePlayer();
  EXPECT_EQ(p.mp3.audioStart.load(), audioStart);
  EXPECT_EQ(p.mp3.audioEnd.load(), audioEnd);
  EXPECT_EQ(p.mp3.streamBytes.load(), audioEnd - audioStart);

  TearDown();
  open(bytes, c.cacheKb);
  ASSERT_EQ(walk(20).size(), 20u);
  p.format.seekState = 1;
  p.cache.needHeader = 1;
  ASSERT_EQ(findNextFrame(), 1u);
  EXPECT_EQ(current().writtenPos, 7);
  EXPECT_EQ(current().fileOffset, offsets[6]);
  p.format.seekState = 0;
}

INSTANTIATE_TEST_SUITE_P(
    Files, FrameFinderTags,
    ::testing::Values(TagCase{"SmallId3v2", 70000, false, false, 0, 1024},
                      // Larger than the 96 KB window: the window moves past it.
                      TagCase{"CoverArtLargerThanTheWindow", 150000, false, false, 0, 0},
                      TagCase{"Id3v24WithFooter", 3000, true, false, 0, 1024},
                      TagCase{"Id3v1AtTheEnd", 0, false, true, 0, 1024},
                      TagCase{"ApeAndId3v1AtTheEnd", 2000, false, true, 5000, 0},
                      TagCase{"ApeAtTheEnd", 0, false, false, 700, 1024},
                      // A new tag put in front of an old one.
                      TagCase{"TwoTagsInTheWholeFile", 500, false, false, 0, 1024, 70000},
                      TagCase{"TwoTagsTheSecondLargerThanTheWindow", 3000, true, false, 0, 0, 150000},
                      TagCase{"TwoTagsBothLargerThanTheWindow", 120000, false, false, 0, 0, 110000}),
    [](const ::testing::TestParamInfo<TagCase>& info) { return info.param.name; });

TEST_F(FrameFinder, TagSizeBeyondTheFileIsNotATag) {
  // A file that starts with the letters ID3 but whose size cannot be
  // right is searched from its start.
  std::vector<uint8_t> bytes = id3v2Tag(100, false);
  bytes[6] = 0x7F;
  const std::vector<size_t> offsets = appendFrames(bytes, FrameSpec{1, 9, 0, 0, 0, 1}, 20);
  open(bytes);
  const std::vector<Found> frames = walk();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().fileOffset, offsets.back());
}

// Frames of another layer: header bytes 1 and 2 as given (sync, version,
// layer, no CRC; bit rate, sampling frequency, padding), `bytes` long,
// their bodies full of Layer III look-alike headers.
void appendOtherLayerFrames(std::vector<uint8_t>& out, uint8_t b1, uint8_t b2, size_t bytes, int count) {
  const std::vector<uint8_t> fake = headerBytes(FrameSpec{1, 9, 1, 3, 0, 1});
  for (int n = 0; n < count; ++n) {
    const size_t at = out.size();
    out.insert(out.end(), {0xFF, b1, b2, 0xC0});
    for (size_t i = 4; i < bytes; ++i) out.push_back(fake[(at + i) % 4]);
  }
}

TEST(OtherLayers, StreamsOfLayersOneAndTwoAreRecognised) {
  struct Case {
    const char* name;
    uint8_t b1, b2;
    size_t bytes;
    int count;
    int layer;
  };
  const Case cases[] = {
      {"MPEG-1 Layer II, 192 kbit/s, 48 kHz", 0xFD, 0xA4, 576, 3, 2},
      {"MPEG-1 Layer II, 384 kbit/s, 32 kHz, padded", 0xFD, 0xEA, 1729, 3, 2},
      {"MPEG-2 Layer II, 64 kbit/s, 22.05 kHz", 0xF5, 0x80, 417, 3, 2},
      {"MPEG-2.5 Layer II, 8 kbit/s, 8 kHz", 0xE5, 0x18, 144, 3, 2},
      {"MPEG-1 Layer I, 384 kbit/s, 44.1 kHz, padded", 0xFF, 0xC2, 420, 3, 1},
      {"only two frames", 0xFD, 0xA4, 576, 2, 0},
      {"a hop one byte short", 0xFD, 0xA4, 575, 3, 0},
      {"Layer III", 0xFB, 0x90, 417, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes;
    appendOtherLayerFrames(bytes, c.b1, c.b2, c.bytes, c.count);
    EXPECT_EQ(otherLayerStreamAt(bytes.data(), bytes.size()), c.layer);
  }
  // The frequency must stay the same along the run.
  std::vector<uint8_t> mixed;
  appendOtherLayerFrames(mixed, 0xFD, 0xA4, 576, 2);
  appendOtherLayerFrames(mixed, 0xFD, 0xA0, 627, 1);
  EXPECT_EQ(otherLayerStreamAt(mixed.data(), mixed.size()), 0);
}

// A Layer II file is not searched for Layer III frames: its look-alike
// headers would otherwise be played as noise.
TEST_F(FrameFinder, ALayerTwoFileHasNoFrames) {
  std::vector<uint8_t> bytes = id3v2Tag(300, false);
  appendOtherLayerFrames(bytes, 0xFD, 0xA4, 576, 200);
  open(bytes);
  EXPECT_EQ(findNextFrame(), 0u);
}

// A Xing or Info frame with a LAME extension, as lame writes it: frame
// count, byte count, table of contents, quality, then the extension with
// the encoder's delay and padding.
size_t appendInfoFrame(std::vector<uint8_t>& out, const FrameSpec& f, const char* id, uint32_t frames, uint32_t delay,
                       uint32_t padding) {
  const size_t at = appendFrame(out, f);
  const size_t side = f.id == 1 ? (f.mode == 3 ? 17 : 32) : (f.mode == 3 ? 9 : 17);
  size_t x = at + 4 + side;
  auto put32 = [&](uint32_t v) {
    for (int shift : {24, 16, 8, 0}) out[x++] = static_cast<uint8_t>(v >> shift);
  };
  std::copy(id, id + 4, out.begin() + static_cast<long>(x));
  x += 4;
  put32(0xF);
  put32(frames);
  put32(static_cast<uint32_t>(frames * 417));
  x += 100 + 4;
  const char* name = "LAME3.100";
  std::copy(name, name + 9, out.begin() + static_cast<long>(x));
  out[x + 21] = static_cast<uint8_t>(delay >> 4);
  out[x + 22] = static_cast<uint8_t>((delay & 0xF) << 4 | padding >> 8);
  out[x + 23] = static_cast<uint8_t>(padding & 0xFF);
  return at;
}

TEST_F(FrameFinder, InformationFrameIsNotAFrame) {
  for (const char* id : {"Xing", "Info"}) {
    SCOPED_TRACE(id);
    std::vector<uint8_t> bytes = id3v2Tag(500, false);
    appendInfoFrame(bytes, FrameSpec{1, 9, 0, 0, 0, 1}, id, 30, 576, 1404);
    const std::vector<size_t> offsets = appendFrames(bytes, FrameSpec{1, 9, 0, 0, 0, 1}, 30);
    TearDown();
    open(bytes);
    const std::vector<Found> frames = walk();
    ASSERT_EQ(offsetsOf(frames), asU32(offsets));
    EXPECT_EQ(frames.front().writtenPos, 1);
    PlayerState& p = thePlayer();
    EXPECT_EQ(p.mp3.infoFrames.load(), 30u);
    EXPECT_EQ(p.mp3.audioStart.load(), offsets.front());
    // The samples played: the delay and the decoder's own 529 off the
    // start, the padding off the end.
    EXPECT_EQ(p.mp3.gaplessBegin, 576u + 529u);
    EXPECT_EQ(p.mp3.gaplessEnd, 30u * 1152u - 1404u + 529u);
    // Only the audio frames count in the bit rate.
    EXPECT_EQ(p.mp3.kbpsSum.load(), 30u * 128u);
  }
}

// The length leaves the tags out; an information frame's count is exact
// whatever the bytes say.
TEST_F(FrameFinder, LengthComesFromTheFrameCountOrTheAudioBytes) {
  std::vector<uint8_t> plain = id3v2Tag(70000, false);
  appendFrames(plain, FrameSpec{1, 9, 0, 0, 0, 1}, 400);  // 10.4 s at 128 kbit/s
  const std::vector<uint8_t> v1 = id3v1Tag();
  plain.insert(plain.end(), v1.begin(), v1.end());
  open(plain);
  ASSERT_EQ(findNextFrame(), 1u);
  EXPECT_EQ(Mp3AudioBytes(), 400u * 417u);
  EXPECT_EQ(Mp3LengthSeconds(), 10u);

  TearDown();
  std::vector<uint8_t> tagged;
  appendInfoFrame(tagged, FrameSpec{1, 9, 0, 0, 0, 1}, "Xing", 2000, 576, 0);
  appendFrames(tagged, FrameSpec{1, 9, 0, 0, 0, 1}, 20);
  open(tagged);
  ASSERT_EQ(findNextFrame(), 1u);
  EXPECT_EQ(Mp3LengthSeconds(), 2000u * 1152u / 44100u);
}

// Where files joined one after another meet, the later information frames
// are passed over; only the first one gives the track's length.
TEST_F(FrameFinder, LaterInformationFramesArePassed) {
  std::vector<uint8_t> bytes;
  std::vector<size_t> offsets = appendFrames(bytes, FrameSpec{1, 9, 0, 0, 0, 1}, 5);
  appendInfoFrame(bytes, FrameSpec{1, 9, 0, 0, 0, 1}, "Xing", 5, 576, 1404);
  for (size_t at : appendFrames(bytes, FrameSpec{1, 9, 0, 0, 0, 1}, 5)) offsets.push_back(at);
  open(bytes);
  const std::vector<Found> frames = walk();
  EXPECT_EQ(offsetsOf(frames), asU32(offsets));
  ASSERT_EQ(frames.size(), 10u);
  EXPECT_EQ(frames.back().writtenPos, 10);
  EXPECT_EQ(thePlayer().mp3.infoFrames.load(), 0u);
  // The last file's padding comes off the end of the whole track.
  EXPECT_EQ(thePlayer().mp3.gaplessEnd, 10u * 1152u - 1404u + 529u);
}

// The first file's counts hold only when its stream is the whole track:
// its byte count tells.
TEST_F(FrameFinder, FirstInformationFrameOfJoinedFilesGivesNoLength) {
  std::vector<uint8_t> bytes;
  appendInfoFrame(bytes, FrameSpec{1, 9, 0, 0, 0, 1}, "Xing", 20, 576, 1404);
  appendFrames(bytes, FrameSpec{1, 9, 0, 0, 0, 1}, 20);
  appendInfoFrame(bytes, FrameSpec{1, 9, 0, 0, 0, 1}, "Info", 30, 576, 100);
  appendFrames(bytes, FrameSpec{1, 9, 0, 0, 0, 1}, 30);
  open(bytes);
  const std::vector<Found> frames = walk();
  EXPECT_EQ(frames.size(), 50u);
  PlayerState& p = thePlayer();
  EXPECT_EQ(p.mp3.gaplessBegin, 576u + 529u);
  EXPECT_EQ(p.mp3.gaplessEnd, 50u * 1152u - 100u + 529u);
  EXPECT_EQ(p.mp3.infoFrames.load(), 0u);
}

// Streams of a few frames: the verification would need seven headers; a
// stream whose hops end exactly at the end of the data is verified by
// them.
struct ShortCase {
  const char* name;
  FrameSpec spec;
  int frames;
  bool id3v1;
};

class FrameFinderShort : public FrameFinder, public ::testing::WithParamInterface<ShortCase> {};

TEST_P(FrameFinderShort, EveryFrameIsDelivered) {
  const ShortCase& c = GetParam();
  std::vector<uint8_t> bytes;
  const std::vector<size_t> offsets = appendFrames(bytes, c.spec, c.frames);
  if (c.id3v1) {
    const std::vector<uint8_t> t = id3v1Tag();
    bytes.insert(bytes.end(), t.begin(), t.end());
  }
  open(bytes);
  const std::vector<Found> frames = walk();
  EXPECT_EQ(offsetsOf(frames), asU32(offsets));
  if (!frames.empty()) {
    EXPECT_EQ(frames.back().writtenPos, c.frames);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, FrameFinderShort,
    ::testing::Values(ShortCase{"OneFrameAt48k", FrameSpec{1, 9, 1, 0, 0, 1}, 1, false},
                      ShortCase{"SixMonoFrames", FrameSpec{1, 9, 0, 3, 0, 1}, 6, false},
                      ShortCase{"ThreeFramesAt22k", FrameSpec{0, 4, 0, 0, 0, 1}, 3, false},
                      ShortCase{"FourMonoFramesAt16kWithId3v1", FrameSpec{0, 8, 2, 3, 0, 1}, 4, true},
                      ShortCase{"SevenFramesAt32k", FrameSpec{1, 9, 2, 0, 0, 1}, 7, false}),
    [](const ::testing::TestParamInfo<ShortCase>& info) { return info.param.name; });

TEST_F(FrameFinder, ShortStreamWithGarbageAfterItIsNotVerifiedByItsEnd) {
  // The hops do not end at the data's end: three headers are not enough.
  std::vector<uint8_t> bytes;
  appendFrames(bytes, FrameSpec{1, 9, 1, 0, 0, 1}, 3);
  appendNoise(bytes, 300, 5);
  open(bytes);
  EXPECT_EQ(walk().size(), 0u);
}

}  // namespace
