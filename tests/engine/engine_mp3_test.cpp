// The MP3 playback loop on the wav: sink, with fixtures made by sox and
// lame: whole tracks with their tail, resume and seek landing on the asked
// frame, fast forward, the frame check, the channel arrangement, the
// loader, and damaged input.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/files.h"
#include "platform/window/window.h"
#include "platform/window/window_testing.h"
#include "platform/kernel/threads.h"
#include "tests/engine/engine_calls.h"
#include "player/core/player_state.h"
#include "player/core/track_handoff.h"
#include "player/decoder/mp3_decoder.h"
#include "player/decoder/mp3_frontend.h"
#include "player/decoder/mp3_stream.h"
#include "player/engine/cache.h"
#include "player/engine/mp3_playback.h"
#include "player/engine/output_ring.h"
#include "player/engine/wav_playback.h"
#include "tests/engine/engine_mp3_support.h"
#include "tests/engine/engine_support.h"
#include "tests/support/support.h"

namespace {

using mp3test::Mp3Frame;
using mp3test::Pcm;

class Mp3Loop : public ::testing::Test {
 protected:
  void SetUp() override {
    TARVO_REQUIRE_PROGRAM("sox");
    TARVO_REQUIRE_PROGRAM("lame");
    dir_ = engtest::useScratchRoot();
    PlayerState& p = thePlayer();
    engtest::startMp3Test(p);
    p.settings.bufferSeconds[kModeMp3] = 1;
    p.settings.ringBlockCount[kModeMp3] = 8;
    p.settings.stereoMode = 0;
    p.settings.loudnessOn = 0;
    p.settings.gainSteps[0] = 5;
    p.settings.gainSteps[1] = 5;
    p.settings.vuMode = 0;
    p.settings.crcCheck = 0;
    p.settings.resumePos = 0;
    p.output.volume = 63;
    // The file sink completes its file when the device closes.
    p.output.outputFlags = kOutCloseAfterTrack;
  }

  void TearDown() override { SetMessageSpyHook(nullptr); }

  std::string fixture(const std::string& name, int rate, int channels, double seconds, int kbps,
                      const std::string& options = "") {
    const std::string path = mp3test::makeMp3(dir_, name, rate, channels, seconds, kbps, options);
    EXPECT_FALSE(path.empty()) << "sox or lame failed";
    return path;
  }

  // Plays `hostPath` (inside the scratch root) and reads back the sink.
  Pcm play(const std::string& hostPath, uint32_t* result = nullptr) {
    const std::string out = dir_ + "/out-" + std::to_string(++plays_) + ".wav";
    setenv("QMTARVO_AUDIO", ("wav:" + out).c_str(), 1);
    PlayerState& p = thePlayer();
    EXPECT_TRUE(HandHostFileToLoop(p.control, hostPath));
    const uint32_t rc = PlayMp3Track();
    if (result != nullptr) *result = rc;
    return mp3test::readWav16(out);
  }

  static size_t totalSamples(const std::vector<Mp3Frame>& frames) {
    size_t n = 0;
    for (const Mp3Frame& f : frames) n += static_cast<size_t>(f.samples * f.channels);
    return n;
  }

  std::string dir_;
  int plays_ = 0;
};

// The loop's sound modelled on the decode step alone: every frame's main
// data goes into the reservoir, only the frames `play` picks are decoded,
// and the decoder starts afresh before frame `restartAt` (a seek's
// restart). Frames are counted from 1 as the loop counts them.
template <typename Pick>
std::vector<int16_t> modelDecode(const std::vector<uint8_t>& bytes, Pick play, int restartAt = 0) {
  std::vector<uint8_t> reservoir(kReservoirBufferBytes);
  auto dec = std::make_unique<Mp3Decoder>();
  mp3InitDecoder(*dec, reservoir.data());
  std::vector<int16_t> pcm;
  size_t offset = 0;
  FrameHeader header{};
  int32_t length = 0;
  int frame = 0;
  while (mp3FindFrame(bytes.data(), bytes.size(), offset, header, length)) {
    ++frame;
    if (frame == restartAt) mp3ResetDecoder(*dec);
    const int32_t channels = headerChannels(header);
    if (mp3BeginFrame(*dec, header, bytes.data() + offset, length, frame) == 0 && play(frame)) {
      for (int32_t g = 0; g < headerGranules(header); ++g) {
        std::vector<int16_t> out(static_cast<size_t>(kGranuleSamples * channels));
        if (mp3DecodeGranule(*dec, g, out.data(), channels) != 0) break;
        pcm.insert(pcm.end(), out.begin(), out.end());
      }
    }
    offset += static_cast<size_t>(length);
  }
  return pcm;
}

struct WholeCase {
  const char* name;
  int rate;
  int channels;
  double seconds;
  int kbps;
  int cacheKb;  // 1024: whole file in memory; 0: a 96 KB window
};

class Mp3LoopWhole : public Mp3Loop, public ::testing::WithParamInterface<WholeCase> {};

TEST_P(Mp3LoopWhole, PlaysEveryFrameTailIncluded) {
  const WholeCase& c = GetParam();
  const std::string mp3 = fixture("t", c.rate, c.channels, c.seconds, c.kbps);
  const std::vector<Mp3Frame> frames = mp3test::walkFrames(testsupport::readFile(mp3));
  ASSERT_GT(frames.size(), 20u);
  thePlayer().settings.cacheSetting[kModeMp3] = c.cacheKb;
  uint32_t rc = 1;
  const Pcm pcm = play(mp3, &rc);
  EXPECT_EQ(rc, 0u);
  EXPECT_EQ(pcm.channels, c.channels);
  EXPECT_EQ(pcm.rate, c.rate);
  // Every frame is heard, also those of the last, partly filled block.
  EXPECT_EQ(pcm.samples.size(), totalSamples(frames));
  EXPECT_EQ(thePlayer().format.writtenPos.load(), static_cast<int32_t>(frames.size()));
  EXPECT_EQ(thePlayer().mp3.badFrames.load(), 0u);
  const int16_t peak = *std::max_element(pcm.samples.begin(), pcm.samples.end());
  EXPECT_GT(peak, 8000);  // the tone is there, at about half scale
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, Mp3LoopWhole,
    ::testing::Values(WholeCase{"Mpeg1StereoInMemory", 44100, 2, 2.3, 128, 1024},
                      WholeCase{"Mpeg1StereoWindowed", 44100, 2, 9.1, 128, 0},
                      WholeCase{"Mpeg1Mono48k", 48000, 1, 2.1, 64, 1024},
                      WholeCase{"Mpeg1Mono32kWindowed", 32000, 1, 8.3, 96, 0},
                      WholeCase{"Mpeg2Stereo22k", 22050, 2, 2.2, 64, 1024},
                      WholeCase{"Mpeg2Mono16k", 16000, 1, 2.05, 32, 1024}),
    [](const ::testing::TestParamInfo<WholeCase>& info) { return info.param.name; });

TEST_F(Mp3Loop, ResumeStartsWithTheAskedFrame) {
  const std::string mp3 = fixture("t", 44100, 2, 3.0, 128);
  const std::vector<uint8_t> bytes = testsupport::readFile(mp3);
  const std::vector<Mp3Frame> frames = mp3test::walkFrames(bytes);
  PlayerState& p = thePlayer();
  const int target = 50;
  p.settings.playMode = kPlayResume;
  p.settings.resumePos = target;
  const Pcm resumed = play(mp3);
  // Frames target..last are played, nothing before.
  EXPECT_EQ(resumed.samples.size(), (frames.size() - target + 1) * 1152 * 2);
  EXPECT_EQ(resumed.samples, modelDecode(bytes, [&](int f) { return f >= target; }));
  EXPECT_EQ(p.settings.playMode.load(), kPlayResume);
  EXPECT_EQ(p.settings.resumePos.load(), 0);  // the track ended
}

// The loop writes no setting: a resumed track that cannot be opened hands
// the order change back, and its caller's settings stay as they were.
TEST_F(Mp3Loop, AFailedResumeHandsTheOrderChangeBack) {
  PlayerState& p = thePlayer();
  ASSERT_TRUE(HandTrackToLoop(p.control, u"\\no such track.mp3", 0));
  p.settings.playMode = kPlayResume;
  p.settings.resumePos = 300;
  Engine e = EngineOf(p);
  const LoopResult r = PlayMp3Track(e);
  EXPECT_NE(r.code, 0u);
  EXPECT_TRUE(r.leaveResumeOrder);
  EXPECT_FALSE(r.pastOpen);
  EXPECT_EQ(r.resumePos, 300);
  EXPECT_EQ(p.settings.playMode.load(), kPlayResume);
  EXPECT_EQ(p.settings.resumePos.load(), 300);
  ApplyLoopResult(p, e.settings, r);
  EXPECT_EQ(p.settings.playMode.load(), kPlaySequence);
}

// A seek requested while the track plays, at the moment the window is
// refilled: the track goes on with the asked frame.
std::atomic<int> g_threadPosts{0};
std::atomic<int32_t> g_seekTo{0};

void seekAtSecondRefill(const SpiedMessage& m) {
  if (m.kind != SpyKind::PostThread || m.wParam != 1) return;
  if (++g_threadPosts == 2) {
    thePlayer().format.seekTarget = g_seekTo.load();
    thePlayer().format.seekState = 2;
  }
}

// lame's information frame is not a frame of the track: positions count
// audio frames, the encoder's delay and padding are left out of the sound,
// and a resume lands on the asked audio frame with only the padding
// trimmed.
TEST_F(Mp3Loop, GaplessTrackCountsAudioFramesOnly) {
  const std::string wav = dir_ + "/src.wav";
  ASSERT_EQ(testsupport::run("sox -q -n -r 44100 -c 2 -b 16 " + testsupport::shellQuote(wav) +
                             " synth 1.5 sine 440 sine 660 vol 0.5"),
            0);
  const std::string mp3 = dir_ + "/g.mp3";
  ASSERT_EQ(testsupport::run("lame --quiet -b 128 " + testsupport::shellQuote(wav) + " " + testsupport::shellQuote(mp3)), 0);
  const size_t sourceFrames = mp3test::readWav16(wav).samples.size() / 2;
  const size_t audioFrames = mp3test::walkFrames(testsupport::readFile(mp3)).size() - 1;
  PlayerState& p = thePlayer();
  const Pcm whole = play(mp3);
  EXPECT_EQ(whole.samples.size(), sourceFrames * 2);
  EXPECT_EQ(p.mp3.infoFrames.load(), audioFrames);
  const uint64_t end = p.mp3.gaplessEnd;
  ASSERT_GT(end, 0u);

  const int target = 10;
  p.settings.playMode = kPlayResume;
  p.settings.resumePos = target;
  const Pcm resumed = play(mp3);
  EXPECT_EQ(resumed.samples.size(), (end - (target - 1) * 1152u) * 2);
  p.settings.playMode = 0;
}

TEST_F(Mp3Loop, SeekGoesOnWithTheAskedFrame) {
  const std::string mp3 = fixture("t", 44100, 2, 9.0, 128);
  const std::vector<uint8_t> bytes = testsupport::readFile(mp3);
  const std::vector<Mp3Frame> frames = mp3test::walkFrames(bytes);
  PlayerState& p = thePlayer();
  p.settings.cacheSetting[kModeMp3] = 0;  // a 96 KB window: refills while playing
  const std::vector<int16_t> full = modelDecode(bytes, [](int) { return true; });
  for (int target : {40, 300}) {
    SCOPED_TRACE(target);
    g_threadPosts = 0;
    g_seekTo = target;
    SetMessageSpyHook(seekAtSecondRefill);
    const Pcm seeked = play(mp3);
    SetMessageSpyHook(nullptr);
    ASSERT_GE(g_threadPosts.load(), 2);
    const size_t perFrame = 1152 * 2;
    const size_t after = frames.size() - static_cast<size_t>(target) + 1;  // frames target..last
    ASSERT_EQ(seeked.samples.size() % perFrame, 0u);
    const size_t outFrames = seeked.samples.size() / perFrame;
    ASSERT_GT(outFrames, after);
    const size_t before = outFrames - after;  // frames played before the seek
    EXPECT_TRUE(std::equal(full.begin(), full.begin() + static_cast<long>(before * perFrame), seeked.samples.begin()));
    const std::vector<int16_t> tail = modelDecode(bytes, [&](int f) { return f >= target; }, 1);
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), seeked.samples.begin() + static_cast<long>(before * perFrame)));
    EXPECT_EQ(tail.size(), after * perFrame);
  }
}

void fastForwardAtStart(const SpiedMessage& m) {
  if (m.wParam == 1) thePlayer().format.fastForward = 1;
}

TEST_F(Mp3Loop, FastForwardPlaysFramesCountedInFours) {
  const std::string mp3 = fixture("t", 44100, 2, 4.0, 128);
  const std::vector<uint8_t> bytes = testsupport::readFile(mp3);
  const std::vector<Mp3Frame> frames = mp3test::walkFrames(bytes);
  SetMessageSpyHook(fastForwardAtStart);
  const Pcm fast = play(mp3);
  SetMessageSpyHook(nullptr);
  EXPECT_EQ(fast.samples.size(), frames.size() / 4 * 1152 * 2);
  EXPECT_EQ(fast.samples, modelDecode(bytes, [](int f) { return f % 4 == 0; }));
}

TEST_F(Mp3Loop, DamagedFrameCheckIsSkippedOnlyWithTheCheckOn) {
  const std::string mp3 = fixture("t", 44100, 2, 2.0, 128, "-p");
  std::vector<uint8_t> bytes = testsupport::readFile(mp3);
  const std::vector<Mp3Frame> frames = mp3test::walkFrames(bytes);
  ASSERT_GT(frames.size(), 30u);
  ASSERT_TRUE(frames[20].protectedByCrc);
  PlayerState& p = thePlayer();
  const Pcm clean = play(mp3);
  ASSERT_EQ(clean.samples.size(), totalSamples(frames));
  p.settings.crcCheck = 1;
  EXPECT_EQ(play(mp3).samples, clean.samples);  // intact checks pass
  EXPECT_EQ(p.mp3.badFrames.load(), 0u);

  bytes[frames[20].offset + 4] ^= 0x5A;  // the CRC word of frame 21
  const std::string damaged = dir_ + "/damaged.mp3";
  testsupport::writeFile(damaged, bytes);
  p.settings.crcCheck = 0;
  EXPECT_EQ(play(damaged).samples, clean.samples);
  p.settings.crcCheck = 1;
  TakeSpiedMessages();
  const Pcm checked = play(damaged);
  EXPECT_EQ(checked.samples.size(), clean.samples.size() - 1152 * 2);
  EXPECT_EQ(p.mp3.badFrames.load(), 1u);
  bool errorLight = false, checkLight = false;
  for (const SpiedMessage& m : TakeSpiedMessages()) {
    if (m.wParam == 2 && static_cast<uint32_t>(m.lParam) == ((333u << 16) | 1)) errorLight = true;
    if (m.wParam == 1 && static_cast<uint32_t>(m.lParam) == ((999u << 16) | 1)) checkLight = true;
  }
  EXPECT_TRUE(errorLight);
  EXPECT_TRUE(checkLight);
  // The frames before the damaged one are played unchanged.
  const size_t head = 20 * 1152 * 2;
  EXPECT_TRUE(std::equal(checked.samples.begin(), checked.samples.begin() + static_cast<long>(head),
                         clean.samples.begin()));
}

TEST_F(Mp3Loop, ExchangedChannels) {
  const std::string mp3 = fixture("t", 44100, 2, 1.5, 128);
  const Pcm straight = play(mp3);
  thePlayer().settings.stereoMode = 1;
  const Pcm exchanged = play(mp3);
  ASSERT_EQ(straight.samples.size(), exchanged.samples.size());
  for (size_t i = 0; i + 1 < straight.samples.size(); i += 2) {
    ASSERT_EQ(exchanged.samples[i], straight.samples[i + 1]) << i;
    ASSERT_EQ(exchanged.samples[i + 1], straight.samples[i]) << i;
  }
}

TEST_F(Mp3Loop, LoaderOnAndOffPlayTheSame) {
  const std::string mp3 = fixture("t", 44100, 2, 6.0, 160);
  PlayerState& p = thePlayer();
  for (int cache : {1024, 0}) {
    SCOPED_TRACE(cache);
    p.settings.cacheSetting[kModeMp3] = cache;
    p.settings.loadDecodeOn[kModeMp3] = 0;
    const Pcm direct = play(mp3);
    p.settings.loadDecodeOn[kModeMp3] = 1;
    p.settings.initialLoadKb[kModeMp3] = 16;
    const Pcm loaded = play(mp3);
    p.settings.loadDecodeOn[kModeMp3] = 0;
    EXPECT_EQ(loaded.samples, direct.samples);
    EXPECT_FALSE(direct.samples.empty());
  }
}

DWORD playOnThread(LPVOID result) {
  *static_cast<uint32_t*>(result) = PlayMp3Track();
  return 0;
}

// A stop from another thread, as the window thread's stop command does it:
// the request, then a reset that hands back every queued block.
TEST_F(Mp3Loop, StopFromAnotherThreadEndsTheTrack) {
  const std::string mp3 = fixture("t", 44100, 2, 20.0, 128);
  PlayerState& p = thePlayer();
  setenv("QMTARVO_AUDIO", "null", 1);
  ASSERT_TRUE(HandHostFileToLoop(p.control, mp3));
  for (int loader : {0, 1}) {
    SCOPED_TRACE(loader);
    p.settings.loadDecodeOn[kModeMp3] = loader;
    p.settings.cacheSetting[kModeMp3] = loader ? 0 : 1024;
    TakeSpiedMessages();
    uint32_t result = 12345;
    p.format.writtenPos = 0;
    HANDLE thread = CreateThread(nullptr, 0, playOnThread, &result, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    while (p.format.writtenPos < 40) Sleep(5);
    p.control.stopRequest = 1;
    ResetOutput();
    ASSERT_EQ(WaitForSingleObject(thread, 20000), WAIT_OBJECT_0);
    CloseHandle(thread);
    EXPECT_EQ(result, 0u);
    EXPECT_LT(p.format.writtenPos.load(), 400);  // it did not play on to the end
    EXPECT_EQ(p.output.ringMemory.load(), nullptr);
    EXPECT_EQ(p.cache.cacheBuf.load(), nullptr);
    EXPECT_EQ(p.cache.trackFile.load(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(p.control.stopRequest.load(), 0);
    bool ended = false;
    for (const SpiedMessage& m : TakeSpiedMessages())
      if (m.wParam == 3 && m.lParam == 0) ended = true;
    EXPECT_TRUE(ended);
  }
  p.settings.loadDecodeOn[kModeMp3] = 0;
}

// At 44.1 kHz stereo with a 1-second ring of 8 blocks a block holds four
// frames, and each block carries the frame count at the moment it was
// queued: the played position moves in steps of four frames. The loop
// measures its load on the way.
TEST_F(Mp3Loop, BlocksOfFourFramesStampedWithTheFrameCount) {
  const std::string mp3 = fixture("t", 44100, 2, 2.6, 128);
  const std::vector<Mp3Frame> frames = mp3test::walkFrames(testsupport::readFile(mp3));
  PlayerState& p = thePlayer();
  setenv("QMTARVO_AUDIO", "null", 1);
  ASSERT_TRUE(HandHostFileToLoop(p.control, mp3));
  p.format.playedPos = 0;
  uint32_t result = 12345;
  HANDLE thread = CreateThread(nullptr, 0, playOnThread, &result, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  std::vector<uint32_t> positions;
  uint32_t blockBytes = 0;
  uint32_t wallSeen = 0, cpuSeen = 0;
  while (WaitForSingleObject(thread, 5) == WAIT_TIMEOUT) {
    if (p.output.ringBlockBytes != 0) blockBytes = p.output.ringBlockBytes;
    // The loop's own load figures, renewed every 38 frames (about 1 s here).
    const uint32_t wall = p.format.wallMs, cpu = p.format.cpuMs;
    if (wall > wallSeen) {
      wallSeen = wall;
      cpuSeen = cpu;
    }
    const uint32_t at = p.format.playedPos;
    if (positions.empty() || positions.back() != at) positions.push_back(at);
  }
  CloseHandle(thread);
  if (positions.back() != p.format.playedPos) positions.push_back(p.format.playedPos);  // the last completion
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(blockBytes, 18432u);
  ASSERT_GT(positions.size(), 5u);
  const uint32_t last = static_cast<uint32_t>(frames.size());
  for (uint32_t at : positions) EXPECT_TRUE(at % 4 == 0 || at == last) << at;
  // The last block, partly filled, carries the count of the last frame.
  EXPECT_EQ(positions.back(), last);
  EXPECT_GT(wallSeen, 300u);
  EXPECT_LT(wallSeen, 5000u);
  EXPECT_LE(cpuSeen, wallSeen);
  EXPECT_EQ(p.format.wallMs.load(), 0u);  // cleared at the end of the track
  EXPECT_EQ(p.format.cpuMs.load(), 0u);
}

// The device stays open from track to track while the format allows; an
// 8-bit WAV track with the MP3 track's rate and channels does not.
TEST_F(Mp3Loop, DeviceLeftOpenByAnEightBitTrackIsReopened) {
  const std::string mp3 = fixture("t", 32000, 1, 1.0, 64);
  const std::vector<Mp3Frame> frames = mp3test::walkFrames(testsupport::readFile(mp3));
  const std::string wav = dir_ + "/e.wav";
  ASSERT_EQ(testsupport::run("sox -q -n -r 32000 -c 1 -b 8 " + testsupport::shellQuote(wav) + " synth 0.5 sine 300"), 0);
  PlayerState& p = thePlayer();
  p.output.outputFlags = 0;  // keep the device open after each track
  const std::string out = dir_ + "/both.wav";
  setenv("QMTARVO_AUDIO", ("wav:" + out).c_str(), 1);
  HandTrackToLoop(p.control, u"\\e.wav", 0);
  p.settings.mediaMode = kModeWav;
  ASSERT_EQ(PlayWavTrack(), 0u);
  ASSERT_EQ(p.output.openBits, 8u);
  HandTrackToLoop(p.control, u"\\t.mp3", 0);
  p.settings.mediaMode = kModeMp3;
  ASSERT_EQ(PlayMp3Track(), 0u);
  CloseOutput();
  // The file sink goes on in a numbered file at each new open: the WAV
  // track in 8-bit samples, then the MP3 track alone, in 16-bit samples.
  EXPECT_EQ(mp3test::le(testsupport::readFile(out), 34, 2), 8u);
  const std::string reopened = dir_ + "/both-2.wav";
  const std::vector<uint8_t> bytes = testsupport::readFile(reopened);
  ASSERT_GT(bytes.size(), 44u);
  EXPECT_EQ(mp3test::le(bytes, 34, 2), 16u);
  EXPECT_EQ(mp3test::readWav16(reopened).samples.size(), totalSamples(frames));
}

TEST_F(Mp3Loop, EmptyFileAndFileWithoutFrames) {
  PlayerState& p = thePlayer();
  testsupport::writeFile(dir_ + "/empty.mp3", {});
  p.settings.playMode = kPlayResume;
  uint32_t rc = 0;
  play(dir_ + "/empty.mp3", &rc);
  EXPECT_EQ(rc, 999u);
  EXPECT_EQ(p.settings.playMode.load(), 0);

  std::vector<uint8_t> text(20000, 'x');
  testsupport::writeFile(dir_ + "/text.mp3", text);
  rc = 1;
  const Pcm none = play(dir_ + "/text.mp3", &rc);
  EXPECT_EQ(rc, 0u);
  EXPECT_TRUE(none.samples.empty());
  EXPECT_EQ(IsOutputOpen(), 0u);
}

TEST_F(Mp3Loop, MissingFileGivesTheOpenError) {
  uint32_t rc = 0;
  play(dir_ + "/absent.mp3", &rc);
  EXPECT_EQ(rc, static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
}

TEST_F(Mp3Loop, DamagedAndCutFilesPlayToTheEnd) {
  const std::string mp3 = fixture("t", 44100, 2, 2.0, 128);
  const std::vector<uint8_t> good = testsupport::readFile(mp3);
  uint32_t x = 12345;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    std::vector<uint8_t> bytes = good;
    if (round % 3 == 0) bytes.resize(bytes.size() * static_cast<size_t>(round + 1) / 13);
    const int flips = round % 3 == 1 ? 2000 : 100;
    for (int i = 0; i < flips; ++i) {
      x = x * 1103515245u + 12345u;
      if (!bytes.empty()) bytes[(x >> 8) % bytes.size()] = static_cast<uint8_t>(x >> 3);
    }
    const std::string path = dir_ + "/bad.mp3";
    testsupport::writeFile(path, bytes);
    uint32_t rc = 1;
    const Pcm pcm = play(path, &rc);
    EXPECT_TRUE(rc == 0 || rc == 999) << rc;
    EXPECT_EQ(pcm.samples.size() % (576 * 2), 0u);  // whole granules only
  }
}

}  // namespace
