// The player's threads together, end to end (window, play control, loaders,
// the audio callback): the window thread paints the status panel and the
// meters from the fields that the play control thread, the loader threads
// and the wave-out callback write, while the user plays, pauses, seeks,
// skips and switches panels. The ThreadSanitizer tree runs these with the
// player itself built with it (the harness fails a test on any sanitizer
// report in the player's output, and a halted player does not exit with 0).

#include <chrono>
#include <thread>

#include "tests/ui/ui_fixture.h"

namespace {

using uitest::countNear;
using uitest::near;
using uitest::PlayerTest;
using uitest::Screen;

class PlayerThreads : public PlayerTest {};

TEST_F(PlayerThreads, PlayingWithMetersPanelsAndTransport) {
  makeTracks(2);
  player.settings({"\"vu\"=dword:00000001", "\"lndonoff\"=dword:00000001"});
  ASSERT_TRUE(player.Start({"-noi:1"}));
  player.WaitForInput();
  player.Tap(129, 300);  // play
  player.Do("wait 800");
  player.Tap(63, 10);    // STATUS
  player.Do("wait 1000");
  player.Tap(159, 300);  // pause
  player.Tap(159, 300);  // and on
  player.Tap(219, 300);  // next
  player.Do("wait 800");
  player.Tap(186, 64);   // the order cell: SEQ -> SEK
  player.Tap(189, 300);  // stop
  const Screen s = player.Shot("threads-stopped");
  EXPECT_TRUE(near(s.at(121, 312), 0xFFFFFF));
  EXPECT_EQ(player.Close(), 0);
}

// Transport buttons on the bottom bar, and the lights above them.
constexpr int kButtonY = 300;
constexpr int kPrevious = 39, kRewind = 69, kFastForward = 99, kPlay = 129, kPause = 159, kStop = 189, kNext = 219;
bool lit(const Screen& s, int buttonX) { return near(s.at(buttonX - 8, 312), 0x808080); }

class ThreadsTest : public PlayerTest {
 protected:
  // Takes screenshots until the play button's light is off; false when it
  // stays lit for `seconds`.
  bool waitUntilStopped(int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
      if (!lit(player.Shot("waiting"), kPlay)) return true;
      player.Do("wait 250");
    }
    return false;
  }
};

// MP3 with the background loader and the needle meters: play, the meters
// to bars, the status panel, fast forward, rewind, a seek, the memory
// panel, pause and resume, next to an MPEG-2 mono track, previous, a band,
// a gain and flat on the equalizer panel, the ID panel, stop.
TEST_F(ThreadsTest, Mp3PlayPauseSeekAndSkipWhileThePanelsAndMetersRedraw) {
  // Loud and soft twice a second, so that the meters keep moving.
  ASSERT_TRUE(uitest::MakeTrack(music("A long.mp3"), "-r 44100 -c 2", "synth 12 sine 440 sine 660 tremolo 2 100", "-b 128"));
  ASSERT_TRUE(uitest::MakeTrack(music("B mono.mp3"), "-r 22050 -c 1", "synth 6 sine 440 tremolo 3", "-b 64"));
  // Needle meters, the loader, a 25 % cache, the stepping order (which
  // keeps every tick, so that previous and next always find a track).
  player.settings({"\"vu\"=dword:00000001", "\"lndonoff\"=dword:00000001", "\"cache\"=dword:00000019",
                   "\"play\"=dword:00000001"});
  ASSERT_TRUE(player.Start({"-noi:1"}));
  player.WaitForInput();
  const Screen id = player.Shot("id");
  player.Tap(kPlay, kButtonY);
  player.Do("wait 800");
  const Screen needles = player.Shot("needles");
  EXPECT_TRUE(lit(needles, kPlay));
  player.Tap(186, 59);  // " VU ": needles -> bar
  player.Do("wait 300");
  const Screen bar1 = player.Shot("bar-1");
  // The meter band changes from needles to bars, and the bars move (a
  // busy machine may leave a look or two between redraws).
  EXPECT_GT(bar1.differences(needles, 0, 98, 240, 165), 200);
  bool moved = false;
  for (int look = 0; look < 10 && !moved; ++look) {
    player.Do("wait 300");
    moved = player.Shot("bar-2").differences(bar1, 0, 98, 240, 165) > 0;
  }
  EXPECT_TRUE(moved);

  tapTab(id, 1);  // STATUS
  player.Do("down " + std::to_string(kFastForward) + " " + std::to_string(kButtonY));
  player.Do("wait 500");
  player.Do("up " + std::to_string(kFastForward) + " " + std::to_string(kButtonY));
  player.Tap(kRewind, kButtonY);
  player.Tap(108, 33);  // the seek slider's middle
  player.Do("wait 1200");
  const Screen seeked = player.Shot("seeked");
  EXPECT_TRUE(lit(seeked, kPlay));
  EXPECT_GT(countNear(seeked, 10, 80, 68, 96, 0x000000), 20);  // "44100 Hz"
  tapTab(seeked, 1);  // MEMORY: the cache and ring sizes of the playing track
  player.Do("wait 1100");
  const Screen memory = player.Shot("memory");
  EXPECT_GT(memory.differences(seeked, 0, 22, 220, 97), 100);
  tapTab(memory, 1);  // STATUS again

  player.Tap(kPause, kButtonY);
  player.Do("wait 1200");  // a main tick shows the paused position
  const Screen paused = player.Shot("paused");
  EXPECT_TRUE(lit(paused, kPause));
  player.Do("wait 1200");
  EXPECT_EQ(player.Shot("still-paused").differences(paused, 9, 24, 70, 44), 0);
  player.Tap(kPause, kButtonY);  // play on

  player.Tap(kNext, kButtonY);
  player.Do("wait 1500");
  const Screen next = player.Shot("next");
  EXPECT_TRUE(lit(next, kPlay));
  EXPECT_GT(next.differences(seeked, 10, 80, 68, 96), 10);  // "22050 Hz"
  player.Tap(kPrevious, kButtonY);
  player.Do("wait 800");
  tapTab(next, 2);  // EQUALIZER: a band, a channel's gain, then flat
  player.Tap(20, 85);
  player.Tap(206, 85);
  const Screen equalizer = player.Shot("equalizer");
  tapTab(equalizer, 2);
  player.Do("wait 500");
  EXPECT_GT(player.Shot("flat").differences(equalizer, 0, 22, 220, 97), 20);
  tapTab(next, 3);  // ID
  player.Do("wait 500");
  EXPECT_TRUE(lit(player.Shot("previous-id"), kPlay));

  player.Tap(kStop, kButtonY);
  const Screen stopped = player.Shot("stopped");
  EXPECT_FALSE(lit(stopped, kPlay));
  EXPECT_FALSE(lit(stopped, kPause));
  EXPECT_EQ(player.Close(), 0);
}

// WAV (PCM, then GSM 6.10) with the WAV loader and the bar meters on the
// status panel, played to the end of the list; then played again and closed
// while the track plays.
TEST_F(ThreadsTest, WavTracksWithTheLoaderToTheEndOfTheListAndCloseWhilePlaying) {
  ASSERT_TRUE(uitest::MakeTrack(music("A pcm.wav"), "-r 44100 -c 2 -b 16", "synth 2 pluck A3 pluck E4", ""));
  ASSERT_TRUE(uitest::MakeTrack(music("B gsm.wav"), "-r 8000 -c 1 -e gsm-full-rate", "synth 2 sine 300", ""));
  player.settings({"\"iwmode\"=dword:00000001", "\"lndonoffwav\"=dword:00000001", "\"vu\"=dword:00000002"});
  ASSERT_TRUE(player.Start({"-noi:1"}));
  player.WaitForInput();
  tapTab(player.Shot("id"), 1);  // STATUS
  player.Tap(kPlay, kButtonY);
  player.Do("wait 800");
  EXPECT_TRUE(lit(player.Shot("first"), kPlay));
  // The status panel starts afresh at the main tick after the track began.
  bool rate = false;
  for (int look = 0; look < 8 && !rate; ++look) {
    rate = countNear(player.Shot("first"), 10, 80, 68, 96, 0x000000) > 20;  // "44100 Hz"
    if (!rate) player.Do("wait 250");
  }
  EXPECT_TRUE(rate);
  EXPECT_TRUE(waitUntilStopped(20)) << "still playing after both tracks";

  player.Tap(kPlay, kButtonY);
  player.Do("wait 600");
  EXPECT_TRUE(lit(player.Shot("again"), kPlay));
  EXPECT_EQ(player.Close(), 0);
}

}  // namespace
