// The player tried as a new user tries it: the real build/bin/qmtarvo,
// offscreen, driven through its automation channel.

#include "tests/ui/ui_fixture.h"

namespace {

using uitest::countNear;
using uitest::PlayerTest;
using uitest::Screen;

class AcceptTest : public PlayerTest {};

// Without a sound device every track fails with the error light; the
// terminal is told why, once, and how to choose another audio sink.
TEST_F(AcceptTest, NoSoundDeviceIsExplainedOnTheTerminalOnce) {
  makeTracks(2);
  player.env("QMTARVO_AUDIO", "sdl");
  player.env("SDL_AUDIODRIVER", "no-such-driver");
  ASSERT_TRUE(player.Start({"-noi:1"}));
  player.WaitForInput();
  player.Tap(129, 300);  // play: both tracks fail
  player.Do("wait 3000");
  EXPECT_EQ(player.Close(), 0);
  const std::vector<uint8_t> bytes = testsupport::readFile(player.scratch() + "/player.log");
  const std::string log(bytes.begin(), bytes.end());
  const size_t first = log.find("qmtarvo: no sound device");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find("QMTARVO_AUDIO=null", first), std::string::npos) << log;
  EXPECT_EQ(log.find("qmtarvo: no sound device", first + 1), std::string::npos) << "reported twice:\n" << log;
}

// The memory view (STATUS tapped twice) shows a figure under each header
// word, AVAIL included, also on a machine with more than 4 GB free.
TEST_F(AcceptTest, MemoryViewShowsEveryFigure) {
  makeTracks(1);
  ASSERT_TRUE(player.Start({"-noi:1"}));
  player.WaitForInput();
  player.Tap(63, 10);  // STATUS
  player.Tap(63, 10);  // again: MEMORY
  player.Do("idle");
  const Screen s = player.Shot("memory-view");
  for (int x : {10, 50, 95, 138, 183})
    EXPECT_GT(countNear(s, x, 58, x + 28, 72, 0x000000), 12) << "no figure at x " << x;
  EXPECT_EQ(player.Close(), 0);
}

}  // namespace
