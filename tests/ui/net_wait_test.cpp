// The player in network mode against the real qmtarvos while the server is
// busy with another player: the window goes on answering and painting, the
// network panel's status says that it waits, and the players are served in
// the order they connected.

#include <chrono>
#include <string>
#include <thread>

#include "tests/net/fake_server.h"
#include "tests/server/server_process.h"
#include "tests/ui/ui_fixture.h"

namespace {

using uitest::PlayerTest;

class NetWaitTest : public PlayerTest {
 protected:
  // qmtarvo-play -s as another player of the same server.
  std::vector<std::string> toolFor(const fixture::ServerProcess& server, const std::string& sink) const {
    return {testsupport::binDir() + "/qmtarvo-play", "-s", "127.0.0.1:" + std::to_string(server.port), "-a", sink};
  }
  // Waits until a text holding `want` has been drawn into the cell whose
  // top-left corner is (x, y) since the last forget() (or `ms` pass).
  bool waitForCell(int x, int y, const std::string& want, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      for (const uitest::DrawnText& t : player.Texts()) drawn_.push_back(t);
      for (const uitest::DrawnText& t : drawn_)
        if (t.cell.left == x && t.cell.top == y && t.text.find(want) != std::string::npos) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  bool waitForStatus(const std::string& want, int ms) { return waitForCell(132, 144, want, ms); }
  void forget() {
    player.Texts();
    drawn_.clear();
  }
  std::vector<uitest::DrawnText> drawn_;
};

TEST_F(NetWaitTest, APlayerWaitingForABusyServerSaysSoAndKeepsItsWindow) {
  const std::string folder = player.scratch() + "/served";
  ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
  ASSERT_TRUE(uitest::MakeTrack(folder + "/short.mp3", "-r 44100 -c 2", "synth 1 sine 440", "-b 128"));
  fixture::ServerProcess server;
  ASSERT_TRUE(server.start({folder + "/*.mp3"})) << server.log;

  // The player before: a connection that has sent a command (a CLOSEFILE
  // of no file) and keeps the server until the test lets it go.
  const int before = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);  // kept from the programs started later
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(server.port);
  ASSERT_EQ(0, connect(before, reinterpret_cast<sockaddr*>(&to), sizeof to));
  uint8_t command[320] = {0xA3, 0x0F, 0, 0, 0x34, 0x12};  // 4003 CLOSEFILE, file 0x1234
  ASSERT_EQ(static_cast<ssize_t>(sizeof command), send(before, command, sizeof command, 0));
  ASSERT_TRUE(server.waitForLog("CLOSEFILE", 20000)) << server.log;

  const std::string list = "127.0.0.1:" + std::to_string(server.port) + ";Desk\n";
  testsupport::writeFile(player.root() + "/qmtarvon.txt", std::vector<uint8_t>(list.begin(), list.end()));
  ASSERT_TRUE(player.Start({"-noi:1"}));
  player.WaitForInput();
  player.Tap(124, 81);  // the NET tab: the network panel
  player.Do("idle");
  forget();
  player.Tap(15, 150);  // network mode on: connects
  EXPECT_TRUE(waitForStatus("10036:srv busy", 10000)) << "the status never said that the player waits";
  // The window goes on with its work meanwhile.
  EXPECT_EQ(player.Ask("idle"), "ok");
  player.Shot("waiting-for-the-server");

  // A player that connects later waits behind this one.
  faketest::Program after(toolFor(server, "fast"), {"QMTARVO_REGISTRY=" + player.scratch() + "/after.reg"});
  ASSERT_TRUE(after.waitForOutput("waiting for the server", 20000)) << after.output();

  forget();
  close(before);
  const bool served = waitForStatus("OK", 30000);
  server.waitForLog("", 100);
  EXPECT_TRUE(served) << "the player was not served next\n" << server.log;
  EXPECT_FALSE(after.wait(0)) << "the later player was served first\n" << after.output();
  EXPECT_EQ(player.Ask("idle"), "ok");

  player.Tap(15, 150);  // network mode off: the server is free for the next
  player.Do("idle");
  player.Shot("network-off");
  const bool afterServed = after.wait(20000);
  server.waitForLog("", 100);
  ASSERT_TRUE(afterServed) << after.output() << server.log;
  EXPECT_EQ(0, after.exitCode()) << after.output();

  // Waiting again, a tap gives up the wait: network mode is off again.
  const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(0, connect(holder, reinterpret_cast<sockaddr*>(&to), sizeof to));
  ASSERT_EQ(static_cast<ssize_t>(sizeof command), send(holder, command, sizeof command, 0));
  forget();
  player.Tap(15, 150);
  EXPECT_TRUE(waitForStatus("10036:srv busy", 10000));
  forget();
  player.Tap(120, 200);  // anywhere, the track list
  EXPECT_TRUE(waitForStatus("10004:", 10000)) << "the wait was not given up";
  EXPECT_TRUE(waitForCell(2, 144, "OFF", 5000)) << "network mode stayed on";
  close(holder);
  EXPECT_EQ(player.Close(), 0);
}

}  // namespace
