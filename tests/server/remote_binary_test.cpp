// A real session with the qmtarvos binary: a player lists a folder, has the
// desktop player (mpv, null audio output) play a file and controls it.
#include "common/protocol.h"
#include "tests/platform/desktop_player_fixture.h"
#include "tests/server/server_process.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

// A bare protocol client on loopback.
struct Client {
  // Owned by the Client and closed by its destructor, so a Client is passed by reference; a copy
  // would close the same descriptor twice. Connect only once per Client, because connect()
  // overwrites the descriptor without closing the earlier one.
  int fd = -1;
  ~Client() {
    if (fd >= 0) close(fd);
  }
  bool connect(uint16_t port) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  // Block and trailer leave in a single call, and a short send counts as failure. MSG_NOSIGNAL
  // turns a connection closed by the server into a false result instead of a SIGPIPE that would
  // end the test program.
  bool send(const CommandBlock& cmd, const std::string& trailer = "") {
    uint8_t block[kCommandBlockSize];
    encodeCommand(cmd, block);
    std::string bytes(reinterpret_cast<char*>(block), sizeof block);
    bytes += trailer;
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // TCP may hand over a block in pieces, so this loops until n bytes are there. The timeout
  // applies to each wait, not to the whole read.
  bool receive(void* p, size_t n, int timeoutMs = 10000) {
    size_t got = 0;
    while (got < n) {
      pollfd q{fd, POLLIN, 0};
      if (poll(&q, 1, timeoutMs) <= 0) return false;
      ssize_t r = recv(fd, static_cast<char*>(p) + got, n - got, 0);
      if (r <= 0) return false;
      got += static_cast<size_t>(r);
    }
    return true;
  }
  bool reply(ReplyBlock& r) {
    uint8_t wire[kReplyBlockSize];
    if (!receive(wire, sizeof wire)) return false;
    decodeReply(wire, r);
    return true;
  }
  // True when the server closes the connection with nothing more sent.
  bool closedByServer() {
    char c;
    return !receive(&c, 1, 3000);
  }
};

CommandBlock command(uint32_t code, uint32_t arg0 = 0, uint32_t arg1 = 0) {
  CommandBlock c{};
  c.code = code;
  c.arg0 = arg0;
  c.arg1 = arg1;
  return c;
}

// Lists the folder's mp3 files on this connection, which a later REM_PLAY of one of them depends
// on. The reply carries the entry count in result and the payload's byte count in value0. The
// payload is read even though its content is not used, since otherwise the next reply would be
// decoded from its bytes.
bool listFolder(Client& c, const std::string& dir, uint32_t& entries) {
  CommandBlock find = command(FINDFILES, kTrackListMaxEntries, kTrackNamesLimit);
  find.searchMode = kSearchClientSpec | kSearchNoSubfolders;
  std::snprintf(find.spec, sizeof find.spec, "%s/*.mp3", dir.c_str());
  ReplyBlock r;
  if (!c.send(find) || !c.reply(r)) return false;
  std::vector<uint8_t> payload(r.value0);
  entries = r.result;
  return c.receive(payload.data(), payload.size());
}

// One command, one reply, with the reply's code expected to echo the command's. Not for CLOSE,
// which gets no reply.
ReplyBlock exchange(Client& c, const CommandBlock& cmd, const std::string& trailer = "") {
  ReplyBlock r{};
  EXPECT_TRUE(c.send(cmd, trailer));
  EXPECT_TRUE(c.reply(r)) << cmd.code;
  EXPECT_EQ(r.code, cmd.code);
  return r;
}

// Every test gets its own scratch folder with one 20-second mp3 and a server process serving that
// folder. Without mpv, sox or the built binary there is nothing to run against.
class RemoteBinary : public ::testing::Test {
 protected:
  void SetUp() override {
    TARVO_REQUIRE_PROGRAM("mpv");
    TARVO_REQUIRE_PROGRAM("sox");
    if (access(fixture::serverBinary().c_str(), X_OK) != 0) GTEST_SKIP() << "qmtarvos is not built";
    dir = testsupport::scratchDir();
    runtime = fixture::useFreshRuntimeFolder();  // the server inherits it
    ASSERT_FALSE(runtime.empty());
    song = dir + "/song.mp3";
    ASSERT_TRUE(fixture::makeMp3(song, 20));
    ASSERT_TRUE(server.start({"-exe:" + fixture::writeMpvScript(dir), dir + "/*.mp3"})) << server.log;
  }
  void TearDown() override { fixture::endPlayer(runtime); }

  std::string dir, runtime, song;
  fixture::ServerProcess server;
};

TEST_F(RemoteBinary, ASessionPlaysAFileAndControlsThePlayer) {
  Client c;
  ASSERT_TRUE(c.connect(server.port));
  uint32_t entries = 0;
  ASSERT_TRUE(listFolder(c, dir, entries));
  ASSERT_EQ(entries, 1u);

  // arg0 counts the terminating zero, so the trailer has to carry it as well; arg1 is the volume,
  // 255 being full.
  ReplyBlock play = exchange(c, command(REM_PLAY, static_cast<uint32_t>(song.size() + 1), 255), song + '\0');
  EXPECT_EQ(play.result, 0u);
  EXPECT_EQ(play.value0, 20u);
  EXPECT_EQ(play.sampleRateK, 44u);
  EXPECT_EQ(play.channelCount, 2u);
  // The log comes from another process and may lag behind the reply, so the served list is read
  // only after the line has arrived.
  ASSERT_TRUE(server.waitForLog(song + "\n")) << server.log;
  ASSERT_EQ(server.served().size(), 1u);
  EXPECT_EQ(server.served()[0], "   0   0.3   " + song);

  ReplyBlock info = exchange(c, command(REM_INFO));
  EXPECT_EQ(info.result, 0u);
  EXPECT_EQ(info.playStatus, 1u);
  EXPECT_EQ(exchange(c, command(REM_CTRL, kCtrlStop)).result, 0u);
  info = exchange(c, command(REM_INFO));
  // 38 reports a player that is there but stopped. The connection stays open, unlike after a
  // refused name.
  EXPECT_EQ(info.result, 38u);
  EXPECT_EQ(info.playStatus, 0u);
  EXPECT_EQ(exchange(c, command(REM_CTRL, kCtrlPlay)).result, 0u);
  bool playing = false;
  // Playback may take a moment to begin again after a stop. The loop needs no sleep, as each pass
  // waits for a server reply.
  for (int i = 0; i < 100 && !playing; ++i) {
    info = exchange(c, command(REM_INFO));
    playing = info.result == 0 && info.playStatus == 1;
  }
  EXPECT_TRUE(playing);

  ASSERT_TRUE(c.send(command(CLOSE)));
  EXPECT_TRUE(c.closedByServer());
  ASSERT_TRUE(server.waitForLog("status CLOSED\n")) << server.log;
  std::vector<std::string> s = server.statuses();
  // Only the presence of each status is checked, not its order or how often it appears.
  for (const char* step : {"REM PLAY RECV", "REM PLAY SEND", "REM INFO RECV", "REM STAT SEND", "REM CTRL RECV",
                           "REM CTRL SEND"})
    EXPECT_NE(std::find(s.begin(), s.end(), step), s.end()) << step;
  EXPECT_EQ(server.stop(), 0);
}

TEST_F(RemoteBinary, ANameNotListedOnTheConnectionIsRefusedAndTheConnectionClosed) {
  Client c;
  ASSERT_TRUE(c.connect(server.port));
  // Listed on no connection at all: nothing is started.
  ReplyBlock r = exchange(c, command(REM_PLAY, static_cast<uint32_t>(song.size() + 1), 255), song + '\0');
  EXPECT_EQ(r.result, 5u);
  EXPECT_TRUE(c.closedByServer());
  ASSERT_TRUE(server.waitForLog("status CLOSED-5\n")) << server.log;
  // No player window means the refusal came before any player was started.
  EXPECT_EQ(desk::FindWindowA(desk::kWinampClass, nullptr), nullptr);
  EXPECT_TRUE(server.served().empty());
  EXPECT_EQ(server.stop(), 0);
}

// True while `pid` runs (an ended process not yet reaped by its new parent
// counts as ended).
bool processAlive(pid_t pid) {
  // Signal 0 delivers nothing and only tests that the process exists. A zombie passes that test
  // too, hence the look at its State line.
  if (kill(pid, 0) != 0) return false;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("State:", 0) == 0) return line.find('Z') == std::string::npos;
  // Reached when the status file could not be read, because the process vanished after the kill
  // check.
  return false;
}

// The desktop player the server started ends with the server, whether the
// server is asked to end or killed outright.
TEST_F(RemoteBinary, TheDesktopPlayerEndsWithTheServer) {
  for (int how : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(how == SIGTERM ? "SIGTERM" : "SIGKILL");
    // Each pass ends its server, so it starts one of its own instead of using the fixture's.
    fixture::ServerProcess own;
    ASSERT_TRUE(own.start({"-exe:" + fixture::writeMpvScript(dir), dir + "/*.mp3"})) << own.log;
    Client c;
    ASSERT_TRUE(c.connect(own.port)) << own.log;
    uint32_t entries = 0;
    ASSERT_TRUE(listFolder(c, dir, entries));
    ASSERT_EQ(exchange(c, command(REM_PLAY, static_cast<uint32_t>(song.size() + 1), 255), song + '\0').result, 0u);
    nlohmann::json pid;
    // mpv was started by the server, not by this test, so its process id has to be asked from mpv
    // itself.
    ASSERT_TRUE(desk::desktopPlayerRequest(nlohmann::json::array({"get_property", "pid"}), &pid));
    ASSERT_TRUE(pid.is_number_integer());
    const pid_t mpv = pid.get<pid_t>();
    if (how == SIGTERM) {
      EXPECT_EQ(own.stop(), 0);
    } else {
      // SIGKILL gives the server no chance to run any cleanup, so mpv's end cannot depend on it.
      // The killed child is reaped here, and pid is reset so that own no longer refers to it.
      kill(own.pid, SIGKILL);
      waitpid(own.pid, nullptr, 0);
      own.pid = -1;
    }
    bool ended = false;
    // Up to 300 waits of 10 ms, about 3 seconds.
    for (int i = 0; i < 300 && !ended; ++i) {
      ended = !processAlive(mpv);
      if (!ended) usleep(10000);
    }
    EXPECT_TRUE(ended) << "mpv " << mpv << " outlived the server";
    // A leftover player must not disturb the next pass.
    if (!ended) kill(mpv, SIGKILL);
  }
}

}  // namespace
