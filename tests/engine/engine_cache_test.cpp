// The read-ahead cache: sizing by setting and free memory, the whole-file
// close, the loader's chunks, events and failures, and the consumer guard.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/window/window.h"
#include "platform/window/window_testing.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "tests/engine/engine_calls.h"
#include "player/core/player_state.h"
#include "player/engine/cache.h"
#include "player/engine/primitives.h"
#include "tests/engine/engine_support.h"

namespace {

// Tests the track cache that sits between a file and its consumer: AllocateCache picks a buffer
// size, RefillCache fills the window from the read offset, either directly or through a loader
// thread, and WaitForCacheBytes holds the consumer back until the bytes are stored. The tests
// share the one global player state, so they set its fields by hand before a call and read the
// results from the same fields. Memory limits, file reads and window messages are steered or
// recorded through test hooks. The order is open, allocate, start the loader if one is used, then
// refill.
struct SizingCase {
  const char* name;
  // The unit depends on the value: in the rows below 0 asks for the minimum, 50 and 99 are
  // percentages of the free memory, yet 64, 1024 and 2048 are sizes in KB.
  int32_t cacheSetting;
  uint32_t fileSize;
  DWORD availPhys;
  SIZE_T failAbove;  // 0: every allocation works
  // The result of AllocateCache: 0 when a buffer was obtained, 8 in the rows where not even the
  // minimum can be had.
  uint32_t expect;
  uint32_t cacheBufSize;
  uint32_t wholeFileCached;
};

class Cache : public ::testing::Test {
 protected:
  void SetUp() override {
    PlayerState& p = thePlayer();
    p.settings.mediaMode = kModeWav;
    // This makes the minimum 96 * 1024 = 98304 bytes, the size expected in the row with 20 MB
    // free.
    p.settings.minCacheKb = 96;
  }
  // The hooks and the player state outlive a test, so they are put back here. Exchanging the
  // pointer for null before the free leaves no stale buffer address behind.
  void TearDown() override {
    TestRestoreMemoryStatus();
    TestFailVirtualAllocAbove(0);
    TestSetReadFileObserver(nullptr);
    if (uint8_t* b = thePlayer().cache.cacheBuf.exchange(nullptr)) PagesFree(0, b);
    CloseTrackFile();
  }
};

TEST_F(Cache, Sizing) {
  const uint32_t mb = 1048576;
  // Percentages apply to what is left above 393216 bytes: 10485760 of them at 50 % give 5242880.
  // If the file fits, the buffer is a little larger than the file: 311296 for 307200 bytes,
  // 2162688 for 2097152. In the last row allocations above 1 MB fail, so 2048 KB and 1536 KB are
  // refused and 1024 KB is taken.
  const SizingCase cases[] = {
      {"fixed 1024 KB, 300 KB file: the whole file", 1024, 307200, 64 * mb, 0, 0, 311296, 1},
      {"fixed 64 KB, 1 MB file", 64, mb, 64 * mb, 0, 0, 65536, 0},
      {"minimum with 20 MB free", 0, 4 * mb, 20 * mb, 0, 0, 98304, 0},
      {"50 % of a 10 MB block, 2 MB file", 50, 2097152, 10485760 + 393216 + 655360, 10485760, 0, 2162688, 1},
      {"50 % of a 10 MB block, 8 MB file", 50, 8 * mb, 10485760 + 393216, 0, 0, 5242880, 0},
      {"99 % of 64 MB, 10 MB file", 99, 10 * mb, 64 * mb + 393216, 0, 0, 10551296, 1},
      {"99 % of a large free figure, 10 MB file", 99, 10 * mb, 0xFFFF0000u, 64 * mb, 0, 10551296, 1},
      {"384 KB free", 0, mb, 393216, 0, 8, 0, 0},
      {"less than the minimum above 384 KB", 25, mb, 393216 + 65536, 0, 8, 0, 0},
      {"minimum cannot be had", 25, mb, 20 * mb, 65536, 8, 0, 0},
      {"fixed 2048 KB steps down by 512 KB", 2048, 10 * mb, 64 * mb, mb, 0, mb, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlayerState& p = thePlayer();
    p.settings.cacheSetting[kModeWav] = c.cacheSetting;
    p.cache.trackFileSize = c.fileSize;
    // A value other than 0 shows that a successful allocation rewinds the offset.
    p.cache.readOffset = 77;
    TestSetAvailPhys(c.availPhys);
    TestFailVirtualAllocAbove(c.failAbove);
    EXPECT_EQ(AllocateCache(), c.expect);
    EXPECT_EQ(p.cache.cacheBufSize.load(), c.cacheBufSize);
    EXPECT_EQ(p.cache.wholeFileCached.load(), c.wholeFileCached);
    if (c.expect == 0) {
      EXPECT_NE(p.cache.cacheBuf.load(), nullptr);
      EXPECT_EQ(p.cache.readOffset.load(), 0u);
      EXPECT_EQ(p.cache.dataRemaining, static_cast<int32_t>(c.fileSize));
    } else {
      EXPECT_EQ(p.cache.cacheBuf.load(), nullptr);
    }
    TestFailVirtualAllocAbove(0);
    // The buffer is released here because the next row allocates its own.
    if (uint8_t* b = p.cache.cacheBuf.exchange(nullptr)) PagesFree(0, b);
  }
}

TEST_F(Cache, ProbeRecordsTheLargestFreeBlock) {
  PlayerState& p = thePlayer();
  p.settings.cacheSetting[kModeWav] = 50;
  p.cache.trackFileSize = 2097152;
  // Less 393216, this leaves 11141120 bytes, more than the allocation limit of 10485760 set next.
  // The recorded block can therefore come from trying allocations, not from the free-memory figure
  // alone.
  TestSetAvailPhys(10485760 + 393216 + 655360);
  TestFailVirtualAllocAbove(10485760);
  ASSERT_EQ(AllocateCache(), 0u);
  EXPECT_EQ(p.cache.largestFreeBlock, 10485760u);
}

// The read observer runs on the loader's thread while the test's thread takes the list, hence the
// lock.
std::mutex g_readsLock;
std::vector<DWORD> g_reads;
void recordRead(DWORD bytes) {
  std::lock_guard<std::mutex> g(g_readsLock);
  g_reads.push_back(bytes);
}
// The swap empties the record, so the next case starts from nothing.
std::vector<DWORD> takeReads() {
  std::lock_guard<std::mutex> g(g_readsLock);
  std::vector<DWORD> r;
  r.swap(g_reads);
  return r;
}

// Opens a track of `bytes` with a cache of `cacheKb` KB and positions the
// window at the file start.
void openTrack(const std::vector<uint8_t>& bytes, int32_t cacheKb) {
  std::string root = engtest::useScratchRoot();
  engtest::placeTrack(root, "t.bin", bytes);
  PlayerState& p = thePlayer();
  ASSERT_EQ(OpenTrackFile(), 0u);
  // AllocateCache sizes the buffer from this field, so it must be right before the call below.
  ASSERT_EQ(p.cache.trackFileSize.load(), bytes.size());
  p.settings.cacheSetting[kModeWav] = cacheKb;
  ASSERT_EQ(AllocateCache(), 0u);
  p.cache.dataStartOffset = 0;
}

// Copies the filled part of the buffer, not its full size. Call it when a buffer exists and no
// loader is still storing into it.
std::vector<uint8_t> windowBytes() {
  TrackCacheArea& c = thePlayer().cache;
  return std::vector<uint8_t>(c.cacheBuf.load(), c.cacheBuf.load() + c.cacheFill);
}

TEST_F(Cache, WholeFileRefillClosesTheFile) {
  auto bytes = engtest::noiseBytes(300000, 1);
  openTrack(bytes, 1024);
  ASSERT_EQ(thePlayer().cache.wholeFileCached.load(), 1u);
  // Drops the messages posted so far, so that the list below holds those of the refill.
  TakeSpiedMessages();
  ASSERT_EQ(RefillCache(), 0u);
  EXPECT_EQ(thePlayer().cache.trackFile.load(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(windowBytes(), bytes);
  auto posted = TakeSpiedMessages();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].kind, SpyKind::PostThread);
  // The lParam packs two 16-bit halves, here 100 above and 1 below. A load through the loader
  // begins with 99 in the upper half instead.
  EXPECT_EQ(posted[0].lParam, (100 << 16) | 1);
  EXPECT_EQ(posted[1].kind, SpyKind::Post);
  EXPECT_EQ(posted[1].lParam, (333 << 16) | 1);
  // Once the file is closed there is nothing to refill.
  EXPECT_EQ(RefillCache(), 0u);
}

TEST_F(Cache, RefillFollowsTheReadOffsetAndEnds) {
  auto bytes = engtest::noiseBytes(200000, 2);
  openTrack(bytes, 64);
  TrackCacheArea& c = thePlayer().cache;
  // The 50000 bytes from here to the end fit the 64 KB window, so one refill must bring the whole
  // tail.
  c.readOffset = 150000;
  c.dataRemaining = 50000;
  ASSERT_EQ(RefillCache(), 0u);
  EXPECT_EQ(windowBytes(), std::vector<uint8_t>(bytes.begin() + 150000, bytes.end()));
  // Two endings are told apart: an offset at the end of the file gives kResultEndOfFile, while no
  // data remaining gives kResultNoDataLeft, by which time the file is closed.
  c.readOffset = 200000;
  EXPECT_EQ(RefillCache(), kResultEndOfFile);
  c.dataRemaining = 0;
  EXPECT_EQ(RefillCache(), kResultNoDataLeft);
  EXPECT_EQ(c.trackFile.load(), INVALID_HANDLE_VALUE);
}

struct LoaderCase {
  const char* name;
  uint32_t fileSize;
  int32_t cacheKb, initialLoadKb;
  // The expected size of each file read, in order.
  std::vector<DWORD> reads;
};

TEST_F(Cache, LoaderReadsTheFirstChunkThenTheRest) {
  // The first read has the initial size, the later ones 131072 bytes and the last what is left:
  // 200000 - 16384 - 131072 = 52544. A setting of 0 acts as 128 KB, so 600000 bytes take four full
  // reads and one of 75712.
  const LoaderCase cases[] = {
      {"0 KB first chunk counts as 128", 600000, 1024, 0, {131072, 131072, 131072, 131072, 75712}},
      {"16 KB first chunk", 200000, 1024, 16, {16384, 131072, 52544}},
      {"a track smaller than the first chunk", 20000, 1024, 128, {20000}},
  };
  for (const auto& lc : cases) {
    SCOPED_TRACE(lc.name);
    auto bytes = engtest::noiseBytes(lc.fileSize, lc.fileSize);
    openTrack(bytes, lc.cacheKb);
    PlayerState& p = thePlayer();
    p.settings.initialLoadKb[kModeWav] = lc.initialLoadKb;
    p.cache.useLoader = 1;
    ASSERT_EQ(StartLoader(kLoaderWav), 0u);
    TakeSpiedMessages();
    // Set after the track is opened and the loader started, so that the record holds the reads of
    // this refill.
    TestSetReadFileObserver(recordRead);
    ASSERT_EQ(RefillCache(), 0u);
    ASSERT_EQ(WaitForCacheBytes(lc.fileSize), lc.fileSize);
    // The last byte being stored does not mean the loader is done: it still has the file to close
    // and a message to post. The poll gives it up to 500 * 10 ms, about 5 seconds.
    for (int i = 0; i < 500 && p.cache.loaderBusy; ++i) Sleep(10);
    ASSERT_EQ(p.cache.loaderBusy.load(), 0u);
    TestSetReadFileObserver(nullptr);
    EXPECT_EQ(takeReads(), lc.reads);
    EXPECT_EQ(windowBytes(), bytes);
    EXPECT_EQ(p.settings.initialLoadKb[kModeWav].load(), lc.initialLoadKb);  // the setting is only read
    EXPECT_EQ(p.cache.trackFile.load(), INVALID_HANDLE_VALUE);  // the whole file is in
    auto posted = TakeSpiedMessages();
    // The first and last messages are checked, not the number in between.
    ASSERT_GE(posted.size(), 2u);
    EXPECT_EQ(posted.front().wParam, 1u);
    EXPECT_EQ(posted.front().lParam, (99 << 16) | 1);
    EXPECT_EQ(posted.back().lParam, (333 << 16) | 1);
    if (uint8_t* b = p.cache.cacheBuf.exchange(nullptr)) PagesFree(0, b);
  }
}

TEST_F(Cache, ConsumerWaitsForTheLoadersProgress) {
  // A slow loader: the consumer asks for every byte and must only get what
  // is stored.
  auto bytes = engtest::noiseBytes(1500000, 9);
  openTrack(bytes, 4096);
  PlayerState& p = thePlayer();
  p.settings.initialLoadKb[kModeWav] = 16;
  p.cache.useLoader = 1;
  ASSERT_EQ(StartLoader(kLoaderWav), 0u);
  // The delay at each read keeps the loader behind the consumer, so a guard that returned early
  // would expose bytes not yet stored.
  TestSetReadFileObserver([](DWORD) { Sleep(15); });
  ASSERT_EQ(RefillCache(), 0u);
  // The pointer can be kept for the whole loop because the 4 MB cache holds the entire track and
  // one refill serves it.
  const uint8_t* window = p.cache.cacheBuf;
  for (uint32_t at = 0; at < bytes.size(); at += 65536) {
    // The last step is shorter: it runs from 1441792 to 1500000.
    uint32_t end = std::min<uint32_t>(at + 65536, static_cast<uint32_t>(bytes.size()));
    ASSERT_EQ(WaitForCacheBytes(end), end);
    ASSERT_EQ(std::memcmp(window + at, bytes.data() + at, end - at), 0) << at;
  }
  TestSetReadFileObserver(nullptr);
  // The loader must be finished before TearDown frees the buffer it writes to.
  for (int i = 0; i < 500 && p.cache.loaderBusy; ++i) Sleep(10);
  EXPECT_EQ(p.cache.loaderBusy.load(), 0u);
}

TEST_F(Cache, LoaderFailureStopsTheTrackAndLimitsTheConsumer) {
  auto bytes = engtest::noiseBytes(100000, 3);
  openTrack(bytes, 1024);
  PlayerState& p = thePlayer();
  p.cache.useLoader = 1;
  ASSERT_EQ(StartLoader(kLoaderWav), 0u);
  // The loader's file is gone before it reads.
  HANDLE h = p.cache.trackFile.exchange(INVALID_HANDLE_VALUE);
  FileClose(h);
  // Any value but INVALID_HANDLE_VALUE looks like an open file, so the loader goes on to read and
  // the read fails.
  p.cache.trackFile = reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x7777));
  TakeSpiedMessages();
  p.cache.readOffset = 0;
  p.cache.dataRemaining = 100000;
  // The request is filled in by hand instead of by RefillCache. The fields must be complete before
  // the start event is set, since the loader thread may run at once.
  p.cache.loaderPending = 1;
  p.cache.loaderStored = 0;
  p.cache.loaderRequest = 100000;
  SetEvent(p.cache.loader[kLoaderWav].loaderStartEvent);
  ASSERT_EQ(WaitForSingleObject(p.cache.loader[kLoaderWav].loaderDoneEvent, 5000), WAIT_OBJECT_0);
  // The consumer asked for 100000 bytes but gets the count really stored, 0, and does not hang.
  EXPECT_EQ(WaitForCacheBytes(100000), 0u);
  EXPECT_EQ(p.control.stopRequest.load(), 1);
  EXPECT_EQ(p.cache.trackFile.load(), INVALID_HANDLE_VALUE);
  bool errorShown = false;
  // The message is looked for anywhere in the list, as its position is not part of the check.
  for (const auto& m : TakeSpiedMessages()) errorShown |= m.wParam == 2 && m.lParam == ((333 << 16) | 1);
  EXPECT_TRUE(errorShown);
}

TEST_F(Cache, WithoutALoadTheGuardDoesNotWait) {
  thePlayer().cache.loaderPending = 0;
  // The count asked for comes back unchanged although nothing was loaded.
  EXPECT_EQ(WaitForCacheBytes(123456), 123456u);
}

TEST_F(Cache, DesktopTracksNeedTheNetworkClient) {
  PlayerState& p = thePlayer();
  p.control.trackLocation = 2;
  EXPECT_EQ(OpenTrackFile(), static_cast<uint32_t>(ERROR_NOT_SUPPORTED));
  // Static, so that the lambda can count without a capture and still convert to a plain function
  // pointer.
  static std::atomic<int> closes{0};
  g_networkFileOps.close = [](HANDLE) -> uint32_t {
    closes++;
    return 0;
  };
  p.cache.trackFile = reinterpret_cast<HANDLE>(static_cast<intptr_t>(12));
  EXPECT_EQ(CloseTrackFile(), 0u);
  // The second close succeeds too but must not reach the network hook again, as the count of 1
  // shows.
  EXPECT_EQ(CloseTrackFile(), 0u);
  EXPECT_EQ(closes.load(), 1);
  // The table of network operations is global, so the hook is taken out again for later tests.
  g_networkFileOps.close = nullptr;
}

}  // namespace

namespace {

TEST(LoaderPowerOff, AWakeUpWithPowerOffOnExitEndsTheThread) {
  PlayerState& p = thePlayer();
  // This uses the MP3 loader, while the tests above start the WAV one, so the thread ended here is
  // not theirs.
  LoaderInstance& l = p.cache.loader[kLoaderMp3];
  ASSERT_EQ(StartLoader(kLoaderMp3), 0u);
  TakeSpiedMessages();
  // The flag must be set before the event, so that the thread finds it when it wakes.
  p.ui.powerOffOnExit = 1;
  SetEvent(l.loaderStartEvent);
  // A thread handle becomes signalled when its thread has ended.
  EXPECT_EQ(WaitForSingleObject(l.loaderThread, 5000), WAIT_OBJECT_0);
  EXPECT_TRUE(TakeSpiedMessages().empty());  // no request was taken
  EXPECT_EQ(p.cache.loaderBusy.load(), 0u);
  p.ui.powerOffOnExit = 0;
  CloseHandle(l.loaderThread);
  // Cleared so that the shared state does not keep a handle that has been closed.
  l.loaderThread = nullptr;
}

}  // namespace
