// The MP3 frame finder on synthetic streams: verification and locking,
// following and lost sync, the channel test, the end of the data, windows
// smaller than the file, the loader, and the seek restart.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <unistd.h>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/messages.h"
#include "platform/threads.h"
#include "player/core/player_state.h"
#include "player/core/track_handoff.h"
#include "player/engine/cache.h"
#include "player/engine/frame_finder.h"
#include "player/engine/primitives.h"
#include "tests/engine/engine_stream.h"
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
    dir_ = testsupport::scratchDir();
    setenv("QMTARVO_ROOT", dir_.c_str(), 1);
    ReloadDeviceRoot();
    PlayerState& p = thePlayer();
    p.settings.mediaMode = kModeMp3;
    p.settings.minCacheKb = 96;
    p.settings.cacheSetting[kModeMp3] = 1024;
    p.settings.loadDecodeOn[kModeMp3] = 0;
    p.settings.initialLoadKb[kModeMp3] = 128;
    p.settings.playMode = 0;
    p.format.seekState = 0;
    p.format.channelCount = 0;
    p.cache.useLoader = 0;
    p.control.trackLocation = 0;
    TakePostedMessages();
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
    HandTrackToLoop(p, u"\\t.mp3", 0);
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
    for (const PostedMessage& m : TakePostedMessages())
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
                      RejectCase{"FreeFormat", FrameSpec{1, 0, 0, 0, 0, 1}, -1},
                      RejectCase{"ReservedSamplingFrequency", FrameSpec{1, 9, 3, 0, 0, 1}, -1},
                      RejectCase{"Mpeg25Sync", FrameSpec{1, 9, 0, 0, 0, 1}, 0xE2 | 1},
                      RejectCase{"LayerTwo", FrameSpec{1, 9, 0, 0, 0, 1}, 0xFD}),
    [](const ::testing::TestParamInfo<RejectCase>& info) { return info.param.name; });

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
  TakePostedMessages();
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

}  // namespace
