// Alive checks against a player connected on loopback, with echo failures
// faked through the ICMP layer.
#include "platform/console/console.h"
#include "platform/net/icmp.h"
#include "platform/kernel/threads.h"
#include "server/alive.h"
#include "server/connection.h"
#include "server/console_display.h"
#include "server/server_state.h"

#include "tests/server/loopback_player.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using fixture::trim;

std::string status() { return trim(consoleRowText(4).substr(39, 16)); }

// The server's network side on a free loopback port, with one silent
// player connected to it.
class AliveChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    consoleStart(kConsoleMemory);
    serverState = ServerState{};
    aliveState = AliveState{};
    player = fixture::connectLoopbackPlayer();
    ASSERT_GE(player, 0) << status();
    // A freshly accepted player must send its first command at once: a
    // FINDFILES of nothing, answered by a bare reply.
    CommandBlock find{};
    find.code = FINDFILES;
    find.searchMode = kSearchClientSpec;
    uint8_t block[kCommandBlockSize];
    encodeCommand(find, block);
    ASSERT_EQ(send(player, block, sizeof block, 0), static_cast<ssize_t>(sizeof block));
    ASSERT_EQ(connectionStep(), 0u);
    uint8_t reply[kReplyBlockSize];
    ASSERT_EQ(recv(player, reply, sizeof reply, MSG_WAITALL), static_cast<ssize_t>(sizeof reply));
    ASSERT_NE(serverState.connection.clientSocket, INVALID_SOCKET);
  }
  void TearDown() override {
    IcmpTestFailEchoes(0);
    stopAliveChecks();
    if (player >= 0) close(player);
    closeSockets();
    consoleEnd();
  }

  bool start(int32_t limit) {
    serverState.settings.aliveLimit = limit;
    return startAliveChecks() == 0;
  }
  bool connected() const { return serverState.connection.clientSocket != INVALID_SOCKET; }
  // True when the server has closed the player's connection.
  bool playerSeesClose() {
    pollfd p{player, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) return false;
    char c;
    return recv(player, &c, 1, 0) <= 0;
  }
  // Ticks like the main loop until the player is dropped or `seconds` pass.
  double tickUntilDropped(int seconds, bool sendCommandsEverySecond = false) {
    auto start = std::chrono::steady_clock::now();
    auto deadline = start + std::chrono::seconds(seconds);
    auto nextCommand = start + std::chrono::seconds(1);
    while (connected() && std::chrono::steady_clock::now() < deadline) {
      if (aliveTick()) dropPlayer("CLOSED-KA");
      if (sendCommandsEverySecond && std::chrono::steady_clock::now() >= nextCommand) {
        restartAliveCountdown();
        nextCommand += std::chrono::seconds(1);
      }
      Sleep(20);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  int player = -1;
};

TEST_F(AliveChecks, ALimitOfZeroDropsASilentPlayerAtTheFirstFailedEcho) {
  if (!start(0)) GTEST_SKIP() << "no ICMP service on this system";
  IcmpTestFailEchoes(1);
  double took = tickUntilDropped(10);
  EXPECT_FALSE(connected());
  EXPECT_EQ(status(), "CLOSED-KA");
  EXPECT_EQ(aliveState.failures, 0u);
  EXPECT_EQ(serverState.connection.clientAddress.sin_addr.s_addr, 0u);
  // The header row shows no client any more.
  EXPECT_EQ(trim(consoleRowText(1).substr(47, 15)), "0.0.0.0");
  // About five seconds: the countdown, then the (faked, immediate) echo.
  EXPECT_GE(took, 3.5);
  EXPECT_LE(took, 7.0);
  EXPECT_TRUE(playerSeesClose());
}

TEST_F(AliveChecks, AFailedEchoThenAnAnsweredOneCountsAgainFromZero) {
  if (!start(2)) GTEST_SKIP() << "no ICMP service on this system";
  IcmpTestFailEchoes(1);
  EXPECT_EQ(sendEcho(), static_cast<uint32_t>(IP_REQ_TIMED_OUT));
  EXPECT_EQ(status(), "KA:1");
  EXPECT_EQ(aliveState.failures, 1u);
  EXPECT_EQ(sendEcho(), 0u);  // loopback answers
  EXPECT_EQ(status(), "Ready");
  EXPECT_EQ(aliveState.failures, 0u);
  EXPECT_TRUE(connected());
}

TEST_F(AliveChecks, FailuresUpToTheLimitKeepThePlayer) {
  if (!start(1)) GTEST_SKIP() << "no ICMP service on this system";
  IcmpTestFailEchoes(2);
  // The first failure is allowed; the second exceeds the limit of 1.
  double took = tickUntilDropped(14);
  EXPECT_FALSE(connected());
  EXPECT_GE(took, 8.5);
  EXPECT_EQ(status(), "CLOSED-KA");
}

TEST_F(AliveChecks, APlayerThatKeepsSendingCommandsIsNeverEchoed) {
  if (!start(0)) GTEST_SKIP() << "no ICMP service on this system";
  IcmpTestFailEchoes(1000);
  tickUntilDropped(7, true);
  EXPECT_TRUE(connected());
  EXPECT_EQ(aliveState.failures, 0u);
}

TEST_F(AliveChecks, NoEchoWithoutAPlayer) {
  if (!start(0)) GTEST_SKIP() << "no ICMP service on this system";
  dropConnection();
  IcmpTestFailEchoes(1);
  showStatus("READY");
  EXPECT_EQ(sendEcho(), 0u);
  EXPECT_EQ(status(), "READY");
  EXPECT_EQ(aliveState.failures, 0u);
}

}  // namespace
