// The player among the desktop's programs, offscreen through the automation
// channel: the keyboard's media keys act as its transport buttons.

#include "tests/ui/ui_fixture.h"

namespace {

using uitest::countNear;
using uitest::near;
using uitest::Screen;

class DesktopTest : public uitest::PlayerTest {
 protected:
  // The play and pause buttons are lit (grey) while they hold.
  bool playLit(const Screen& s) { return near(s.at(121, 312), 0x808080); }
  bool pauseLit(const Screen& s) { return near(s.at(151, 312), 0x808080); }
};

// Media keys reach the player whichever window has the focus (here the
// track list, which takes every other key), as the play/pause, next and
// stop buttons.
TEST_F(DesktopTest, MediaKeysActAsTheTransportButtonsWhereverTheFocusIs) {
  ASSERT_TRUE(uitest::MakeTrack(music("A Stereo.mp3"), "-r 44100 -c 2", "synth 20 sine 440", "-b 128"));
  ASSERT_TRUE(uitest::MakeTrack(music("B Mono.mp3"), "-r 44100 -c 1", "synth 20 sine 330", "-b 96"));
  ASSERT_TRUE(player.Start({"-noi:1"}));
  player.WaitForInput();
  tapTab(player.Shot("start"), 1);  // the status panel
  player.Tap(120, 200);             // a row of the list: it takes the focus
  player.Do("key 179");             // play/pause: play
  player.Do("wait 1200");
  const Screen playing = player.Shot("media-play");
  EXPECT_TRUE(playLit(playing));
  EXPECT_FALSE(pauseLit(playing));
  EXPECT_GT(countNear(playing, 60, 80, 106, 96, 0x000000), 10);  // "Stereo"
  player.Do("key 179");  // pause
  EXPECT_TRUE(pauseLit(player.Shot("media-pause")));
  player.Do("key 179");  // plays on
  EXPECT_FALSE(pauseLit(player.Shot("media-resume")));
  player.Do("key 176");  // next: the mono track
  player.Do("wait 1500");
  const Screen next = player.Shot("media-next");
  EXPECT_TRUE(playLit(next));
  EXPECT_GT(next.differences(playing, 60, 80, 106, 96), 10);  // "Mono" now
  player.Do("key 178");  // stop
  const Screen stopped = player.Shot("media-stop");
  EXPECT_FALSE(playLit(stopped));
  EXPECT_FALSE(pauseLit(stopped));
  EXPECT_EQ(player.Close(), 0);
}

}  // namespace
