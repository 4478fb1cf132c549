// The player's threads together (window, play control, loaders, the audio
// callback): a session that plays with the meters on, switches panels,
// pauses, skips and stops. Run under ThreadSanitizer in the thread tree; a
// sanitizer report in the player's output fails it (the harness reads it).

#include "tests/ui/ui_fixture.h"

namespace {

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

}  // namespace
