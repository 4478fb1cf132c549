// Play control on five real tracks (lame-made) on the fast sink: each
// order's sequence through the real list view and play control thread,
// previous and next, a stop while the loader is busy, CNT without a resume
// name, the end of the list and the messages to the main window; the
// transport commands' own rules.
#include <algorithm>
#include <set>

#include "tests/app/play_control_fixture.h"

namespace {

std::mutex g_playedLock;
std::vector<int32_t> g_played;  // entry index of each track started
std::atomic<size_t> g_ended{0};

void recordTrack() {
  std::lock_guard<std::mutex> lock(g_playedLock);
  g_played.push_back(thePlayer().control.currentTrack);
}
void recordEnd(const LoopResult&) { ++g_ended; }
std::atomic<int> g_queueEnded{0};
void recordQueueEnd() { ++g_queueEnded; }

std::vector<int32_t> Played() {
  std::lock_guard<std::mutex> lock(g_playedLock);
  return g_played;
}

}  // namespace

class PlayControlTest : public PlayerFixture {
 protected:
  static void SetUpTestSuite() {
    PlayerFixture::SetUpTestSuite();
    static bool started = false;
    if (started) return;
    started = true;
    playControlObserver().trackStarting = recordTrack;
    playControlObserver().trackEnded = recordEnd;
    playControlObserver().queueEnded = recordQueueEnd;
    ASSERT_EQ(StartPlayControlThread(), 0u);
  }
  void SetUp() override {
    PlayerFixture::SetUp();
    TARVO_REQUIRE_PROGRAM("sox");
    TARVO_REQUIRE_PROGRAM("lame");
    ASSERT_TRUE(MakeTracks("five", 5));
    Load(u"/five/*.mp3");
    ASSERT_EQ(thePlayer().list.trackList.count, 5u);
    ClearPlayed();
    TakeEvents();
  }
  static void ClearPlayed() {
    std::lock_guard<std::mutex> lock(g_playedLock);
    g_played.clear();
    g_ended = 0;
    g_queueEnded = 0;
  }
  void TearDown() override {
    // Leave play control idle for the next test.
    PlayerState& p = thePlayer();
    playerfixture::pumpUntil([&] {
      if (p.control.playing) TransportCommand(kButtonStop);
      return p.control.playing == 0 && g_ended == Played().size();
    });
    playerfixture::pumpFor(200);
    p.settings.playMode = kPlaySequence;
  }

  static void Play() { TransportCommand(kButtonPlay); }
  static bool WaitForTracks(size_t n) {
    return playerfixture::pumpUntil([n] { return Played().size() >= n; });
  }
  // Play stopped by itself at the end of the queue.
  static bool WaitForEnd() {
    return playerfixture::pumpUntil([] { return g_queueEnded > 0 && thePlayer().control.playing == 0; });
  }
  // The loop that a stop ended has returned.
  static bool WaitForStop() {
    return playerfixture::pumpUntil([] { return thePlayer().control.playing == 0 && g_ended == Played().size(); });
  }
  static std::vector<int32_t> TickedEntries() {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < TrackItemCount(); ++i)
      if (ItemCheckState(i) == 2) out.push_back(static_cast<int32_t>(EntryOfItem(i)->index));
    return out;
  }
};

TEST_F(PlayControlTest, SequencePlaysTheQueueInOrderAndEmptiesIt) {
  Play();
  ASSERT_TRUE(WaitForTracks(5));
  ASSERT_TRUE(WaitForEnd());
  EXPECT_EQ(Played(), (std::vector<int32_t>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(TickedEntries().empty());
  EXPECT_EQ(thePlayer().control.queueCount, 0);
  EXPECT_EQ(thePlayer().control.currentQueueNo, 0);
  // The messages: each chosen item shown (8), each loop's end (3), then the
  // end-of-list light (2, on with 500).
  std::vector<std::pair<WPARAM, LPARAM>> events = TakeEvents();
  std::vector<std::pair<WPARAM, LPARAM>> kept;
  for (const auto& e : events)
    if (e.first == 8 || e.first == 3 || (e.first == 2 && (HIWORD(e.second) == 500 || HIWORD(e.second) == 666)))
      kept.push_back(e);
  const LPARAM endOfList = IndicatorValue(1, 500);
  EXPECT_EQ(kept, (std::vector<std::pair<WPARAM, LPARAM>>{{8, 0}, {3, 0}, {8, 1}, {3, 0}, {8, 2}, {3, 0}, {8, 3},
                                                         {3, 0}, {8, 4}, {3, 0}, {2, endOfList}}));
}

TEST_F(PlayControlTest, StepWrapsAndKeepsEveryTick) {
  thePlayer().settings.playMode = kPlayStep;
  Play();
  ASSERT_TRUE(WaitForTracks(7)) << ::testing::PrintToString(Played());
  TransportCommand(kButtonStop);
  ASSERT_TRUE(WaitForStop());
  const std::vector<int32_t> played = Played();
  EXPECT_EQ(std::vector<int32_t>(played.begin(), played.begin() + 7), (std::vector<int32_t>{0, 1, 2, 3, 4, 0, 1}));
  EXPECT_EQ(TickedEntries().size(), 5u);
}

TEST_F(PlayControlTest, RandomPlaysEachOnceThenEnds) {
  thePlayer().settings.playMode = kPlayRandom;
  Play();
  ASSERT_TRUE(WaitForTracks(5));
  ASSERT_TRUE(WaitForEnd());
  std::vector<int32_t> played = Played();
  ASSERT_EQ(played.size(), 5u);
  std::sort(played.begin(), played.end());
  EXPECT_EQ(played, (std::vector<int32_t>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(TickedEntries().empty());
}

TEST_F(PlayControlTest, RandomWithRepetitionDrawsFromTheWholeQueue) {
  thePlayer().settings.playMode = kPlayRandomRepeat;
  Play();
  ASSERT_TRUE(WaitForTracks(12));
  TransportCommand(kButtonStop);
  ASSERT_TRUE(WaitForStop());
  const std::vector<int32_t> played = Played();
  for (int32_t t : played) EXPECT_TRUE(t >= 0 && t < 5) << t;
  // Twelve draws from five tracks repeat some.
  EXPECT_LT(std::set<int32_t>(played.begin(), played.end()).size(), played.size());
  EXPECT_EQ(TickedEntries().size(), 5u);
}

TEST_F(PlayControlTest, ResumeWithoutANameIsSequence) {
  PlayerState& p = thePlayer();
  p.settings.playMode = kPlayResume;
  p.settings.resumeName[0] = 0;
  p.settings.resumePos = 77;
  Play();
  ASSERT_TRUE(WaitForTracks(5));
  ASSERT_TRUE(WaitForEnd());
  EXPECT_EQ(p.settings.playMode, kPlaySequence);
  EXPECT_EQ(Played(), (std::vector<int32_t>{0, 1, 2, 3, 4}));
  // The last track played is the resume track now.
  EXPECT_EQ(Utf16ToUtf8(p.settings.resumeName), "/five/t4.mp3");
}

// Real-time tracks (null sink, 2 s each), so that the commands come while
// a track plays.
class PlayControlLiveTest : public PlayControlTest {
 protected:
  void SetUp() override {
    setenv("QMTARVO_AUDIO", "null", 1);
    PlayerFixture::SetUp();
    TARVO_REQUIRE_PROGRAM("sox");
    TARVO_REQUIRE_PROGRAM("lame");
    ASSERT_TRUE(MakeTracks("slow", 5, 2.0));
    Load(u"/slow/*.mp3");
    ClearPlayed();
  }
  void TearDown() override {
    PlayControlTest::TearDown();
    setenv("QMTARVO_AUDIO", "fast", 1);
  }
};

TEST_F(PlayControlLiveTest, NextPreviousAndTheirRefusalWhilePaused) {
  PlayerState& p = thePlayer();
  Play();
  ASSERT_TRUE(WaitForTracks(1));
  TransportCommand(kButtonNext);
  ASSERT_TRUE(WaitForTracks(2));
  // Paused: next and previous only flash the error light.
  playerfixture::pumpFor(200);
  TransportCommand(kButtonPause);
  EXPECT_EQ(p.control.paused, 1);
  TakeEvents();
  TransportCommand(kButtonNext);
  TransportCommand(kButtonPrevious);
  playerfixture::pumpFor(300);
  EXPECT_EQ(Played().size(), 2u);
  const std::vector<std::pair<WPARAM, LPARAM>> refused = TakeEvents();
  EXPECT_EQ(std::count(refused.begin(), refused.end(), std::make_pair(WPARAM{2}, IndicatorValue(1, 333))), 2);
  TransportCommand(kButtonPause);
  EXPECT_EQ(p.control.paused, 0);
  // SEQ previous: the current track leaves the queue and the last queued
  // track follows; later choices go backwards as well.
  TransportCommand(kButtonPrevious);
  ASSERT_TRUE(WaitForTracks(3));
  const std::vector<int32_t> played = Played();
  EXPECT_EQ(played, (std::vector<int32_t>{0, 1, 4}));
  EXPECT_EQ(TickedEntries(), (std::vector<int32_t>{2, 3, 4}));  // 0 and 1 played, 4 plays
  EXPECT_EQ(p.control.direction, -1);
}

TEST_F(PlayControlLiveTest, StopIsSkippedWhileTheLoaderIsBusy) {
  PlayerState& p = thePlayer();
  Play();
  ASSERT_TRUE(WaitForTracks(1));
  p.cache.loaderBusy = 1;
  TransportCommand(kButtonStop);
  EXPECT_EQ(p.control.playing, 1);
  p.cache.loaderBusy = 0;
  TransportCommand(kButtonStop);
  EXPECT_EQ(p.control.playing, 0);
  ASSERT_TRUE(WaitForStop());
  playerfixture::pumpFor(300);
  EXPECT_EQ(Played().size(), 1u);
  // Stop while playing keeps the queue number, so play starts that track again.
  EXPECT_EQ(p.control.direction, 0);
  Play();
  ASSERT_TRUE(WaitForTracks(2));
  EXPECT_EQ(Played()[1], 0);
}

TEST_F(PlayControlTest, RewindAndTheEmptyList) {
  PlayerState& p = thePlayer();
  p.control.playing = 1;  // as while a track plays (the thread waits on stopInProgress)
  p.control.stopInProgress = 1;
  p.format.seekState = 0;
  p.format.writtenPos = 100;
  TransportCommand(kButtonRewind);
  EXPECT_EQ(p.format.seekState, kSeekRequested);
  EXPECT_EQ(p.format.seekTarget, 0);
  p.format.seekState = 0;
  p.format.writtenPos = 1000;
  TransportCommand(kButtonRewind);
  EXPECT_EQ(p.format.seekTarget, 810);
  p.format.seekState = 0;
  p.control.playing = 0;
  p.control.stopInProgress = 0;
  // Nothing happens without tracks.
  Load(u"/nothing-here/*.mp3");
  TransportCommand(kButtonPlay);
  EXPECT_EQ(p.control.playing, 0);
}
