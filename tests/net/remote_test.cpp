// Remote play against the real qmtarvos driving a real mpv (null audio
// output): the desktop plays, the player follows its position and sends it
// the transport controls.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "platform/window/window.h"
#include "platform/window/window_testing.h"
#include "platform/kernel/threads.h"
#include "platform/kernel/wstr.h"
#include "player/engine/player_events.h"
#include "player/net/remote_play.h"
#include "tests/engine/engine_calls.h"
#include "tests/net/net_fixture.h"

namespace {

using nettest::setTrack;

class RemotePlay : public nettest::ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    if (IsSkipped()) return;
    TARVO_REQUIRE_PROGRAM("mpv");
    song_ = makeMp3("song", 10, 128);
    pidFile_ = scratch_ + "/mpv.pid";
    const std::string script = scratch_ + "/player.sh";
    std::ofstream(script) << "#!/bin/sh\necho $$ > '" << pidFile_ << "'\nexec mpv --ao=null --vo=null \"$@\"\n";
    chmod(script.c_str(), 0755);
    startServer({"-exe:" + script});
    ASSERT_EQ(0u, netConnect());
    setTrack(song_, 2);
  }

  void TearDown() override {
    // A failed assertion leaves the loop running: stop it, so the server
    // and mpv are ended with the test instead of outliving it.
    if (loop_.joinable()) {
      thePlayer().control.stopRequest = 1;
      loop_.join();
    }
    if (int pid = mpvPid()) kill(pid, SIGKILL);
    ServerFixture::TearDown();
  }

  int mpvPid() {
    std::ifstream in(pidFile_);
    int pid = 0;
    in >> pid;
    return pid;
  }

  // Runs the remote loop on a thread of its own, as the play control does.
  void startLoop() {
    loop_ = std::thread([this] { result_ = engine_calls::runLoop(PlayRemoteTrack); });
  }

  // Waits until `ready` holds (10 s at most).
  template <typename Ready>
  static bool waitUntil(Ready ready) {
    for (int i = 0; i < 1000; ++i) {
      if (ready()) return true;
      Sleep(10);
    }
    return false;
  }

  std::string song_, pidFile_;
  std::thread loop_;
  std::atomic<uint32_t> result_{12345};
};

TEST_F(RemotePlay, TheDesktopPlaysTheTrackAndThePlayerFollowsAndSteersIt) {
  PlayerState& p = thePlayer();
  startLoop();
  ASSERT_TRUE(waitUntil([&] { return p.net.remoteLengthSec == 10; }));
  EXPECT_EQ(std::filesystem::file_size(song_), p.cache.trackFileSize.load());
  EXPECT_EQ(44100u, p.format.sampleRate.load());
  EXPECT_EQ(2u, p.format.channelCount.load());

  // Pause and play again: the desktop player's state follows.
  ASSERT_EQ(0u, remoteControl(kCtrlPause, 0));
  uint32_t positionMs = 0, lengthSec = 0;
  ASSERT_TRUE(waitUntil([&] { return remoteInfo(&positionMs, &lengthSec) == 0 && p.net.remotePlayStatus == 3; }));
  ASSERT_EQ(0u, remoteControl(kCtrlPlay, 0));
  ASSERT_TRUE(waitUntil([&] { return remoteInfo(&positionMs, &lengthSec) == 0 && p.net.remotePlayStatus == 1; }));
  EXPECT_EQ(0u, remoteControl(kCtrlVolume, 40));
  // Jumps and 5-second steps show in the polled position.
  ASSERT_EQ(0u, remoteControl(kCtrlJump, 2));
  ASSERT_TRUE(waitUntil([&] { return p.net.remotePositionSec >= 2; }));
  ASSERT_EQ(0u, remoteControl(kCtrlForward5, 0));
  ASSERT_TRUE(waitUntil([&] { return p.net.remotePositionSec >= 6; }));
  ASSERT_EQ(0u, remoteControl(kCtrlRewind5, 0));
  ASSERT_TRUE(waitUntil([&] { return p.net.remotePositionSec > 0 && p.net.remotePositionSec < 6; }));
  ASSERT_EQ(0u, remoteControl(kCtrlJump, 8));
  EXPECT_EQ(98u, remoteControl(40048, 0));

  // mpv plays to the end; the loop ends with 0 and reports the track's end.
  loop_.join();
  EXPECT_EQ(0u, result_.load());
  EXPECT_EQ(0u, p.format.trackError.load());
  EXPECT_EQ(0, p.net.remotePositionSec.load());  // the end of a track clears the position
  EXPECT_EQ(0, p.net.remoteLengthSec.load());
  bool ended = false;
  for (const SpiedMessage& m : TakeSpiedMessages())
    ended = ended || (m.message == WM_PLAYER_EVENT && m.wParam == kEventTrackEnded);
  EXPECT_TRUE(ended);
}

TEST_F(RemotePlay, AStopOnTheDeviceEndsTheLoop) {
  PlayerState& p = thePlayer();
  startLoop();
  ASSERT_TRUE(waitUntil([&] { return p.net.remoteLengthSec == 10; }));
  p.control.stopRequest = 1;
  loop_.join();
  EXPECT_EQ(0u, result_.load());
  EXPECT_EQ(0, p.control.stopRequest.load());
}

TEST_F(RemotePlay, ADesktopPlayerThatIsClosedDuringPlayIsAnError) {
  PlayerState& p = thePlayer();
  startLoop();
  ASSERT_TRUE(waitUntil([&] { return p.net.remoteLengthSec == 10 && mpvPid() != 0; }));
  TakeSpiedMessages();
  kill(mpvPid(), SIGKILL);
  loop_.join();
  EXPECT_EQ(0u, result_.load());
  EXPECT_EQ(6u, p.format.trackError.load());
  bool errorLight = false;
  for (const SpiedMessage& m : TakeSpiedMessages())
    errorLight = errorLight || (m.message == WM_PLAYER_EVENT && m.wParam == 2 && m.lParam == (333 << 16 | 1));
  EXPECT_TRUE(errorLight);
}

TEST_F(RemotePlay, AnUnlistedTrackIsRefusedAndEndsTheTrack) {
  setTrack("/etc/passwd", 2);
  EXPECT_NE(0u, engine_calls::runLoop(PlayRemoteTrack));
}

}  // namespace
