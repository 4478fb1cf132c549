// The output ring: block and ring sizes, the memory fallback, the
// callback's counters, volume re-application and the release modes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/testing.h"
#include "platform/win32.h"
#include "tests/engine/engine_calls.h"
#include "player/core/player_state.h"
#include "player/engine/output_ring.h"
#include "tests/engine/engine_support.h"

namespace {

// Drives the output ring through the shared player state and checks the counters, block table and
// device volume it leaves there. A test stores a track format in that state, opens the device,
// then has PrepareRing carve memory into blocks sized from the stored format. WriteBlock queues a
// block, and the device's callback later marks it free and counts it. ReleaseRing must come before
// CloseOutput, and the Ring fixture does both after each test. Because the state is global,
// whatever a test leaves there is visible to the next one.
struct TrackFormat {
  int32_t mode;
  uint32_t tag, channels, rate, bits, bytesPerSecond, blockAlign;
};

// PrepareRing reads the tag and byte rate from this state rather than from its arguments, so the
// format has to be stored before a ring is prepared.
void setFormat(const TrackFormat& t) {
  PlayerState& p = thePlayer();
  p.settings.mediaMode = t.mode;
  p.format.formatTag = t.tag;
  p.format.channelCount = t.channels;
  p.format.sampleRate = t.rate;
  p.format.bitsPerSample = t.bits;
  p.format.wavBytesPerSecond = t.bytesPerSecond;
  p.format.blockAlign = t.blockAlign;
}

class Ring : public ::testing::Test {
 protected:
  void SetUp() override {
    engtest::useSink("fast");
    waveOutSetVolume(nullptr, 0xFFFFFFFF);
  }
  // The ring and device go first, so no completion can signal the event once its handle is closed.
  // The results are ignored because a test may already have released both. The exchange takes the
  // handle out of the shared state, which makes the fixture the owner of an event a test puts
  // there, and closes it once.
  void TearDown() override {
    ReleaseRing(1);
    CloseOutput();
    TestFailVirtualAllocAbove(0);
    if (HANDLE e = thePlayer().output.blockDoneEvent.exchange(nullptr)) CloseHandle(e);
  }
  // A failed assertion here only returns from this helper; the calling test goes on.
  void open(const TrackFormat& t) {
    setFormat(t);
    ASSERT_EQ(OpenOutput(t.channels, t.rate, 0), 0u);
  }
  AudioOutputArea& out = thePlayer().output;
};

const TrackFormat kWav44Stereo{kModeWav, 1, 2, 44100, 16, 176400, 4};
// The byte rate stays 0 for the MP3 formats, and their blocks still get a size, so that field
// plays no part in MP3 sizing.
const TrackFormat kMp344Stereo{kModeMp3, 1, 2, 44100, 16, 0, 4};
const TrackFormat kMp38Mono{kModeMp3, 1, 1, 8000, 16, 0, 2};
// A GSM 6.10 block is 65 bytes for 320 samples, so 8000 samples a second make 25 blocks, or 1625
// bytes.
const TrackFormat kGsm8k{kModeWav, 0x31, 1, 8000, 2, 1625, 65};
const TrackFormat kWav8Mono{kModeWav, 1, 1, 8000, 8, 8000, 1};

struct SizeCase {
  const char* name;
  TrackFormat format;
  uint32_t seconds, blocks;
  uint32_t blockBytes, ringBytes;
};

// The first case wants 176400 * 2 / 16 = 22050 bytes a block, cut to 22048 to keep whole 4-byte
// frames. Sixteen of those are 352768 bytes, rounded up to six units of 65536. MP3 blocks hold
// whole decoded frames: 22050 bytes take four of 4608, giving 18432. The mono MP3 case would get
// only 2000 bytes and is raised to four frames of 2304. The GSM block of 1625 bytes shows that the
// 8192 minimum of the PCM case does not apply there.
TEST_F(Ring, BlockAndRingSizes) {
  const SizeCase cases[] = {
      {"WAV 44.1 kHz 16-bit stereo, 2 s in 16", kWav44Stereo, 2, 16, 22048, 393216},
      {"MP3 44.1 kHz stereo, 1 s in 8", kMp344Stereo, 1, 8, 18432, 196608},
      {"MP3 8 kHz mono, minimum block", kMp38Mono, 1, 8, 9216, 131072},
      {"GSM 6.10 8 kHz, 2 s in 2", kGsm8k, 2, 2, 1625, 65536},
      {"WAV 8-bit mono, minimum block", kWav8Mono, 1, 8, 8192, 65536},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open(c.format);
    ASSERT_EQ(PrepareRing(c.seconds, c.blocks, c.format.channels, c.format.rate), 0u);
    EXPECT_EQ(out.ringBlockBytes.load(), c.blockBytes);
    EXPECT_EQ(out.ringBytes.load(), c.ringBytes);
    EXPECT_EQ(out.ringBlocks.load(), c.blocks);
    EXPECT_EQ(out.ringSeconds.load(), c.seconds);
    uint8_t* memory = out.ringMemory;
    for (uint32_t i = 0; i < c.blocks; ++i) {
      const OutputBlock& b = out.blockTable[i];
      EXPECT_EQ(reinterpret_cast<uint8_t*>(b.header.lpData), memory + i * c.blockBytes);
      EXPECT_EQ(b.header.dwBufferLength, c.blockBytes);
      // Each header carries the address of its own table entry, so a header coming back from the
      // device leads to its block.
      EXPECT_EQ(b.header.dwUser, reinterpret_cast<DWORD_PTR>(&b));
      EXPECT_TRUE(b.header.dwFlags & WHDR_PREPARED);
      EXPECT_EQ(b.capacity, c.blockBytes);
      EXPECT_EQ(b.state.load(), kBlockFree);
    }
    // The entry after the last block must stay unused; a full table has no such entry to look at.
    if (c.blocks < kMaxRingBlocks) {
      EXPECT_EQ(out.blockTable[c.blocks].header.lpData, nullptr);
    }
    ASSERT_EQ(ReleaseRing(0), 0u);
    EXPECT_EQ(out.ringMemory.load(), nullptr);
    EXPECT_EQ(out.ringBlocks.load(), 0u);
    EXPECT_EQ(out.blockTable[0].header.dwFlags, 0u);
    ASSERT_EQ(CloseOutput(), 0u);
  }
}

TEST_F(Ring, WavModeMeasuresCpuOverWholeBlocksOfASecond) {
  open(kWav44Stereo);
  ASSERT_EQ(PrepareRing(2, 16, 2, 44100), 0u);
  // 5512 frames per block; 32 whole blocks fit in 176400 bytes.
  EXPECT_EQ(thePlayer().format.cpuMeasureBytes, 32u * 5512u / 4u);
}

TEST_F(Ring, InvalidArgumentsChangeNothing) {
  open(kWav44Stereo);
  // A marker value: a refused call that stored its seconds anyway would overwrite the 5.
  out.ringSeconds = 5;
  // The limits are 1 to 16 seconds and 1 to 32 blocks, so 33 and 17 each lie one past the end.
  for (auto [seconds, blocks] : {std::pair{2u, 33u}, {0u, 8u}, {17u, 8u}, {2u, 0u}}) {
    EXPECT_EQ(PrepareRing(seconds, blocks, 2, 44100), 87u);
    EXPECT_EQ(out.ringMemory.load(), nullptr);
    EXPECT_EQ(out.ringSeconds.load(), 5u);
  }
}

TEST_F(Ring, FormatsThatCannotBeCarvedAreRefused) {
  open(kWav44Stereo);
  thePlayer().format.formatTag = 2;  // neither PCM nor GSM
  EXPECT_EQ(PrepareRing(2, 16, 2, 44100), 97u);
  thePlayer().format.formatTag = 0x31;
  // The GSM block size follows from the byte rate, so a rate of 0 leaves nothing to carve.
  thePlayer().format.wavBytesPerSecond = 0;  // a damaged header: no block at all
  EXPECT_EQ(PrepareRing(2, 2, 1, 8000), 97u);
  EXPECT_EQ(out.ringMemory.load(), nullptr);
}

struct MemoryCase {
  const char* name;
  // Allocations larger than this many bytes fail; 0 lifts the limit.
  SIZE_T failAbove;
  uint32_t expect;
  int32_t storedSeconds;
  uint32_t ringBytes;
};

// Only the seconds are halved, the 32 blocks stay. At 4 s a block is 22048 bytes, the ring 705536,
// rounded up to 720896, so a limit of 720895 refuses even the last attempt. The saved setting then
// keeps its 16, whereas a smaller ring that fits replaces it.
TEST_F(Ring, ShortMemoryHalvesTheSecondsDownToFour) {
  // 16 s: 32 blocks of 88200 bytes (2883584); 8 s: 1441792; 4 s: 720896.
  const MemoryCase cases[] = {
      {"16 s fits", 0, 0, 16, 2883584},
      {"8 s fits and is stored", 1441792, 0, 8, 1441792},
      {"4 s fits and is stored", 720896, 0, 4, 720896},
      {"nothing fits", 720895, 8, 16, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open(kWav44Stereo);
    thePlayer().settings.bufferSeconds[kModeWav] = 16;
    TestFailVirtualAllocAbove(c.failAbove);
    EXPECT_EQ(PrepareRing(16, 32, 2, 44100), c.expect);
    EXPECT_EQ(thePlayer().settings.bufferSeconds[kModeWav].load(), c.storedSeconds);
    EXPECT_EQ(out.ringBytes.load(), c.ringBytes);
    TestFailVirtualAllocAbove(0);
    ReleaseRing(1);
    CloseOutput();
  }
}

// A level n becomes (n + 1) * 1024, so 62 gives 0xFC00 and 0 is still audible at 0x0400. Level 63
// would give 0x10000, which does not fit 16 bits, and is held at 0xFFFF. With a second argument of
// 1 SetOutputVolume takes such a level for both channels, with 0 the device's own word.
TEST_F(Ring, VolumeLevels) {
  EXPECT_EQ(VolumeLevel(63), 0xFFFFu);
  EXPECT_EQ(VolumeLevel(62), 0xFC00u);
  EXPECT_EQ(VolumeLevel(0), 0x0400u);
  ASSERT_EQ(SetOutputVolume(62, 1), 0u);
  EXPECT_EQ(GetOutputVolume(), 0xFC00FC00u);
  ASSERT_EQ(SetOutputVolume(0x12345678, 0), 0u);
  EXPECT_EQ(GetOutputVolume(), 0x12345678u);
}

// The device's 16-bit level is divided by 1024: 0x2800 is 10240 and gives 10. A silent device is
// not taken at its word: the level becomes 40959 / 1024 = 39 and the flag is set.
TEST_F(Ring, InitialVolumeFromTheDevice) {
  SetOutputVolume(0xFFFFFFFF, 0);
  TakeInitialVolume();
  EXPECT_EQ(out.volume.load(), 63u);
  EXPECT_EQ(out.outputFlags.load() & kOutCloseAfterTrack, 0u);
  SetOutputVolume(0x28002800, 0);
  TakeInitialVolume();
  EXPECT_EQ(out.volume.load(), 10u);
  SetOutputVolume(0, 0);
  TakeInitialVolume();
  EXPECT_EQ(out.volume.load(), 0x9FFFu / 1024);
  EXPECT_TRUE(out.outputFlags.load() & kOutCloseAfterTrack);
}

// Waits at least five seconds before giving up, and tests the condition once more after the last
// sleep.
bool waitUntil(const std::function<bool()>& cond) {
  for (int i = 0; i < 5000 && !cond(); ++i) Sleep(1);
  return cond();
}

TEST_F(Ring, CallbackStampsPositionPeaksAndCounts) {
  // Blocks that play in real time: on the fast sink the first block could
  // come back before WriteBlock has looked at the volume request.
  engtest::useSink("null");
  open(kWav44Stereo);
  ASSERT_EQ(PrepareRing(2, 16, 2, 44100), 0u);
  HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  out.blockDoneEvent = done;
  ASSERT_EQ(WriteBlock(0, out.ringBlockBytes, 1000, 0x00020001), 0u);
  ASSERT_EQ(WaitForSingleObject(done, 5000), WAIT_OBJECT_0);
  // The count is polled as well, so the test does not depend on whether the callback signals the
  // event before or after counting.
  ASSERT_TRUE(waitUntil([&] { return out.completedCount == 1; }));
  EXPECT_EQ(thePlayer().format.playedPos.load(), 1000u);
  EXPECT_EQ(out.peakWord.load(), 0x00020001u);
  EXPECT_EQ(out.blocksDone.load(), 1u);
  EXPECT_EQ(out.blockTable[0].state.load(), kBlockFree);
  EXPECT_EQ(out.volumeReapply.load(), 2u);  // the first completion

  // A set flag makes one completion leave playedPos alone and is cleared by it, so the position
  // stays 1000 although this block carries 2000.
  thePlayer().format.seekSkipUpdate = 1;
  ASSERT_EQ(WriteBlock(1, out.ringBlockBytes, 2000, 7), 0u);
  ASSERT_TRUE(waitUntil([&] { return out.completedCount == 2; }));
  EXPECT_EQ(thePlayer().format.playedPos.load(), 1000u);
  EXPECT_EQ(thePlayer().format.seekSkipUpdate.load(), 0u);

  // An empty write succeeds without queuing: the block stays free and is not counted, so no
  // completion is owed for it.
  EXPECT_EQ(WriteBlock(2, 0, 3000, 9), 0u);  // nothing to play
  EXPECT_EQ(out.blockTable[2].state.load(), kBlockFree);
  EXPECT_EQ(out.writeCount.load(), 2u);

  uint32_t writes = 0, completions = 0;
  // The totals are handed out before the counters are cleared, so a caller must take them from
  // this call.
  ASSERT_EQ(ReleaseRing(0, &writes, &completions), 0u);
  EXPECT_EQ(writes, 2u);
  EXPECT_EQ(completions, 2u);
  EXPECT_EQ(out.writeCount.load(), 0u);
  EXPECT_EQ(out.completedCount.load(), 0u);
}

TEST_F(Ring, FirstCompletionMakesTheNextTwoWritesSetTheVolume) {
  // Blocks that play in real time: on the fast sink the first block could
  // come back before WriteBlock has looked at the volume request.
  engtest::useSink("null");
  open(kWav44Stereo);
  ASSERT_EQ(PrepareRing(2, 16, 2, 44100), 0u);
  out.volume = 10;
  // The multiplication copies the 16-bit level into both halves: 0x2C00 becomes 0x2C002C00.
  const uint32_t ten = VolumeLevel(10) * 0x10001;
  ASSERT_EQ(WriteBlock(0, 1, 0, 0), 0u);
  ASSERT_TRUE(waitUntil([&] { return out.completedCount == 1; }));
  for (int write = 1; write <= 3; ++write) {
    SCOPED_TRACE(write);
    // Full volume is put back before each write, so a write that sets the volume shows as ten and
    // one that does not leaves 0xFFFFFFFF.
    SetOutputVolume(0xFFFFFFFF, 0);
    ASSERT_EQ(WriteBlock(write, 1, 0, 0), 0u);
    EXPECT_EQ(GetOutputVolume(), write <= 2 ? ten : 0xFFFFFFFFu);
    ASSERT_TRUE(waitUntil([&] { return out.completedCount == static_cast<uint32_t>(write + 1); }));
  }
  ASSERT_EQ(RestartOutput(), 0u);
  EXPECT_EQ(out.volumeReapply.load(), 2u);
}

TEST_F(Ring, ControlsWithoutARingAnswerOne) {
  EXPECT_EQ(ResetOutput(), 1u);
  EXPECT_EQ(PauseOutput(), 1u);
  EXPECT_EQ(RestartOutput(), 1u);
  EXPECT_EQ(ReleaseRing(0), 1u);
  EXPECT_EQ(CloseOutput(), 0u);
  EXPECT_EQ(IsOutputOpen(), 0u);
}

// Four blocks last about half a second in real time, so the fourth is still queued when the reset
// comes. Blocks returned by a reset count as completions too.
TEST_F(Ring, ResetFreesEveryQueuedBlock) {
  engtest::useSink("null");
  open(kWav44Stereo);
  ASSERT_EQ(PrepareRing(2, 16, 2, 44100), 0u);
  for (uint32_t i = 0; i < 4; ++i) ASSERT_EQ(WriteBlock(i, out.ringBlockBytes, i, 0x10001), 0u);
  EXPECT_EQ(out.blockTable[3].state.load(), kBlockQueued);
  ASSERT_EQ(ResetOutput(), 0u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(out.blockTable[i].state.load(), kBlockFree);
  EXPECT_EQ(out.peakWord.load(), 0u);
  EXPECT_EQ(out.completedCount.load(), 4u);
}

TEST_F(Ring, ReleaseModes) {
  engtest::useSink("null");
  open(kWav44Stereo);
  // Mode 0 lets the queued blocks play out: each comes back by itself.
  ASSERT_EQ(PrepareRing(1, 8, 2, 44100), 0u);
  for (uint32_t i = 0; i < 2; ++i) ASSERT_EQ(WriteBlock(i, out.ringBlockBytes, i, 0), 0u);
  uint32_t writes = 0, completions = 0;
  ASSERT_EQ(ReleaseRing(0, &writes, &completions), 0u);
  EXPECT_EQ(writes, 2u);
  EXPECT_EQ(completions, 2u);
  // Mode 1 stops at once: sixteen seconds queued, all handed back by a reset.
  ASSERT_EQ(PrepareRing(16, 32, 2, 44100), 0u);
  for (uint32_t i = 0; i < 32; ++i) ASSERT_EQ(WriteBlock(i, out.ringBlockBytes, i, 0), 0u);
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(ReleaseRing(1, &writes, &completions), 0u);
  // Playing the queue out would take 32 * 88200 / 176400 = 16 seconds, so finishing within 8 shows
  // that it was cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  EXPECT_EQ(writes, 32u);
  EXPECT_EQ(completions, 32u);
  EXPECT_EQ(out.ringMemory.load(), nullptr);
}

// No release comes between the two calls. The block shrinks from 22048 to 11024 bytes, so the old
// headers would have the wrong address and length even though the memory stays.
TEST_F(Ring, ReuseWithAnotherBlockSizeMakesNewHeaders) {
  open(kWav44Stereo);
  ASSERT_EQ(PrepareRing(2, 16, 2, 44100), 0u);
  uint8_t* memory = out.ringMemory;
  ASSERT_EQ(PrepareRing(1, 16, 2, 44100), 0u);  // smaller blocks fit the same memory
  EXPECT_EQ(out.ringMemory.load(), memory);
  EXPECT_EQ(out.ringBlockBytes.load(), 11024u);
  EXPECT_EQ(out.blockTable[1].header.dwBufferLength, 11024u);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(out.blockTable[1].header.lpData), memory + 11024);
  EXPECT_EQ(out.blockTable[1].capacity, 11024u);
}

// The loop's side of the ring against the window thread's pause, restart
// and volume, and the device's thread: every block comes back, and the
// counters add up.
TEST_F(Ring, LoopAndControlsRunTogether) {
  open(TrackFormat{kModeWav, 1, 2, 48000, 16, 192000, 4});
  ASSERT_EQ(PrepareRing(1, 32, 2, 48000), 0u);
  HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  out.blockDoneEvent = done;
  std::atomic<bool> stop{false};
  std::thread window([&] {
    // The flag is tested only at the top, so the thread always ends after a restart and never
    // leaves the device paused.
    while (!stop) {
      PauseOutput();
      Sleep(3);
      RestartOutput();
      SetOutputVolume(40, 1);
      Sleep(5);
    }
  });
  const uint32_t total = 3000;
  for (uint32_t n = 0; n < total; ++n) {
    OutputBlock& b = out.blockTable[n % out.ringBlocks];
    while (b.state == kBlockQueued) ASSERT_NE(WaitForSingleObject(done, 1000), WAIT_FAILED);
    // The block is claimed only after it has left the queued state. While the device is paused the
    // wait may time out, which merely leads to another look at the state.
    b.state = kBlockFilling;
    ASSERT_EQ(WriteBlock(n % out.ringBlocks, b.capacity, n, n), 0u);
  }
  stop = true;
  window.join();
  // Hands back whatever is still queued, so that each of the 3000 writes has its completion when
  // the totals are compared.
  ASSERT_EQ(ResetOutput(), 0u);  // a stop from the window thread
  uint32_t writes = 0, completions = 0;
  ASSERT_EQ(ReleaseRing(1, &writes, &completions), 0u);
  EXPECT_EQ(writes, total);
  EXPECT_EQ(completions, total);
}

}  // namespace
