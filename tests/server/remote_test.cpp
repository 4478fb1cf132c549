// REM PLAY, REM INFO and REM CTRL through the server's own dispatch, with a
// player connected on loopback and real mpv (null audio output) as the
// desktop player.
#include "platform/console/console.h"
#include "platform/desktop/desktop_player_json.h"
#include "platform/kernel/threads.h"
#include "server/connection.h"
#include "server/server_state.h"

#include "tests/server/loopback_player.h"
#include "tests/platform/desktop_player_fixture.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cmath>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs the server's connection handling inside the test process, on the same thread as the client
// side. A test writes a command to the player socket, calls connectionStep once so that the server
// handles it, and then reads the reply from the same socket. Results are checked in three places:
// the reply block, the step's return value, and the shared serverState and console screen. The
// folder has to be listed before a file can be played, which the fixture does ahead of each test.
constexpr uint32_t kNone = 0xFFFFFFFFu;

using fixture::trim;

// Holds one connected player that has already listed the scene's single song. The helpers build on
// exchange(), which leaves the step's return value in stepResult for the tests to check next to
// the reply.
class RemoteControl : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture::setUpPlayerScene(scene);
    // A fatal failure or skip inside setUpPlayerScene leaves only that function, so it has to be
    // checked for here.
    if (HasFatalFailure() || IsSkipped()) return;

    consoleStart(kConsoleMemory);
    // serverState is global and keeps what the previous test left. The reset comes before the
    // settings, and the settings before connectLoopbackPlayer, which starts the network side with
    // them.
    serverState = ServerState{};
    serverState.settings.winampPath = fixture::writeMpvScript(dir);
    serverState.settings.fileSpec = dir + "/*.mp3";  // the folder the server serves
    player = fixture::connectLoopbackPlayer();
    ASSERT_GE(player, 0);

    // The player lists the folder first: only listed names may be played.
    CommandBlock find = command(FINDFILES, kTrackListMaxEntries, kTrackNamesLimit);
    find.searchMode = kSearchClientSpec | kSearchNoSubfolders;
    std::snprintf(find.spec, sizeof find.spec, "%s/*.mp3", dir.c_str());
    ReplyBlock r;
    ASSERT_TRUE(exchange(find, "", &r));
    ASSERT_EQ(r.result, 1u);
    // exchange() reads only the reply block. The listing behind it, value0 bytes long, has to be
    // taken off the socket or the next reply would start in the middle of it.
    std::vector<uint8_t> payload(r.value0);
    ASSERT_EQ(recv(player, payload.data(), payload.size(), MSG_WAITALL), static_cast<ssize_t>(payload.size()));
  }
  // Runs even when SetUp failed or skipped, in which case player may still be -1.
  void TearDown() override {
    fixture::endPlayer(runtime);
    if (player >= 0) close(player);
    closeSockets();
    consoleEnd();
  }

  static CommandBlock command(uint32_t code, uint32_t arg0 = 0, uint32_t arg1 = 0) {
    CommandBlock c{};
    c.code = code;
    c.arg0 = arg0;
    c.arg1 = arg1;
    return c;
  }

  // Sends a command (and a name trailer), lets the server take one step and
  // reads its reply when `reply` is given. False when no reply came.
  bool exchange(const CommandBlock& cmd, const std::string& trailer, ReplyBlock* reply) {
    uint8_t block[kCommandBlockSize];
    encodeCommand(cmd, block);
    std::string bytes(reinterpret_cast<char*>(block), sizeof block);
    bytes += trailer;
    if (send(player, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) return false;
    // Must come after the send and before the read: no other thread serves the connection, so
    // waiting for a reply first would only time out.
    stepResult = connectionStep();
    if (!reply) return true;
    pollfd p{player, POLLIN, 0};
    // The step has already run, so a reply is on its way or will not come; 300 ms is enough to
    // tell which.
    if (poll(&p, 1, 300) <= 0) return false;
    uint8_t wire[kReplyBlockSize];
    if (recv(player, wire, sizeof wire, MSG_WAITALL) != static_cast<ssize_t>(sizeof wire)) return false;
    decodeReply(wire, *reply);
    return true;
  }
  // The announced length includes the zero that ends the name. Volume goes from 0 to 255.
  bool remotePlay(const std::string& name, uint32_t volume, ReplyBlock& reply) {
    return exchange(command(REM_PLAY, static_cast<uint32_t>(name.size() + 1), volume), name + '\0', &reply);
  }
  ReplyBlock info() {
    ReplyBlock r{};
    EXPECT_TRUE(exchange(command(REM_INFO), "", &r));
    EXPECT_EQ(r.code, static_cast<uint32_t>(REM_INFO));
    EXPECT_EQ(stepResult, 0u);
    return r;
  }
  // Expects result 0 for whatever code is sent, so a test has to look at info() or mpvNumber() to
  // see whether the control had any effect.
  void control(uint32_t code, uint32_t value = 0) {
    ReplyBlock r{};
    ASSERT_TRUE(exchange(command(REM_CTRL, code, value), "", &r)) << code;
    EXPECT_EQ(r.code, static_cast<uint32_t>(REM_CTRL));
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(stepResult, 0u);
  }
  // Asks mpv directly, past the server. NAN on failure equals nothing, itself included, so a
  // comparison with it fails the test.
  static double mpvNumber(const char* name) {
    nlohmann::json v;
    return desk::desktopPlayerRequest(nlohmann::json::array({"get_property", name}), &v) && v.is_number()
               ? v.get<double>()
               : NAN;
  }
  // REM INFO until the position has reached `ms` (the null output plays in
  // real time, and seeks land a moment later).
  ReplyBlock infoAtLeast(uint32_t ms) {
    ReplyBlock r{};
    for (int i = 0; i < 100; ++i) {
      r = info();
      // The result has to be checked as well, because the position of a stopped player is kNone,
      // which is above any ms. After 100 tries the last reply is returned as it is, and the
      // caller's checks decide.
      if (r.result == 0 && r.value1 >= ms) break;
      Sleep(20);
    }
    return r;
  }
  bool connected() const { return serverState.connection.clientSocket != INVALID_SOCKET; }
  // The status field takes 16 columns from column 39 of row 4.
  std::string status() { return trim(consoleRowText(4).substr(39, 16)); }

  fixture::PlayerScene scene;
  // These references are bound before SetUp fills the scene and see the values it stores there.
  const std::string& dir = scene.dir;
  const std::string& runtime = scene.runtime;
  const std::string& song = scene.song;
  int player = -1;
  uint32_t stepResult = 0;
};

TEST_F(RemoteControl, RemotePlayStartsThePlayerAndAnswersLengthSizeAndFormat) {
  ReplyBlock r{};
  ASSERT_TRUE(remotePlay(song, 255, r)) << stepResult << " " << status();
  EXPECT_EQ(stepResult, 0u);
  EXPECT_EQ(r.code, static_cast<uint32_t>(REM_PLAY));
  EXPECT_EQ(r.result, 0u);
  EXPECT_EQ(r.value0, 20u);
  struct stat st;
  ASSERT_EQ(stat(song.c_str(), &st), 0);
  // In a REM_PLAY reply value1 is the file size in bytes; in a REM_INFO reply it is the position
  // in milliseconds.
  EXPECT_EQ(r.value1, static_cast<uint32_t>(st.st_size));
  EXPECT_EQ(r.sampleRateK, 44u);
  EXPECT_NEAR(r.bitRate, 128.0, 8.0);
  EXPECT_EQ(r.channelCount, 2u);
  EXPECT_EQ(mpvNumber("volume"), 100.0);
  // The served-file bookkeeping, as for OPENFILE.
  EXPECT_EQ(serverState.counters.filesServed, 1u);
  EXPECT_EQ(serverState.counters.currentFileSize, static_cast<uint32_t>(st.st_size));
  EXPECT_EQ(serverState.counters.currentFilePosition, 0u);
  // " %3u  %2u.%.1u   " then the name, as far as the 80 columns go.
  std::string logged = consoleRowText(7);
  // 20 seconds at about 128 kbit/s make some 320000 bytes, shown as 0.3 MB.
  EXPECT_EQ(logged.substr(0, 13), "   0   0.3   ");
  // The name is padded with blanks and cut to 66 characters, so the check holds for short and long
  // scratch paths alike.
  EXPECT_EQ(logged.substr(13, 66), (song + std::string(66, ' ')).substr(0, 66));
  EXPECT_EQ(status(), "REM PLAY SEND");
  EXPECT_TRUE(connected());
}

TEST_F(RemoteControl, RemoteInfoWhilePlayingAndAfterStopping) {
  ReplyBlock r{};
  ASSERT_TRUE(remotePlay(song, 128, r));
  ASSERT_EQ(r.result, 0u);
  // 128 of 255 is 50.2 percent, which reaches mpv as a whole 50.
  EXPECT_EQ(mpvNumber("volume"), 50.0);
  ReplyBlock i = info();
  EXPECT_EQ(i.result, 0u);
  EXPECT_EQ(i.playStatus, 1u);
  EXPECT_EQ(i.value0, 20u);
  // Length is in seconds and position in milliseconds, so 20000 is the end of the song.
  EXPECT_LT(i.value1, 20000u);
  EXPECT_EQ(i.sampleRateK, 44u);
  EXPECT_EQ(i.channelCount, 2u);
  EXPECT_EQ(status(), "REM STAT SEND");

  control(kCtrlStop);
  i = info();
  EXPECT_EQ(i.result, 38u);
  EXPECT_EQ(i.playStatus, 0u);
  EXPECT_EQ(i.value1, kNone);
  EXPECT_TRUE(connected());
}

TEST_F(RemoteControl, EveryRemoteControl) {
  ReplyBlock r{};
  ASSERT_TRUE(remotePlay(song, 255, r));
  ASSERT_EQ(r.result, 0u);

  // Pause is a toggle: status 3 while paused, 1 once playing again.
  control(kCtrlPause);
  EXPECT_EQ(info().playStatus, 3u);
  control(kCtrlPause);
  EXPECT_EQ(info().playStatus, 1u);
  control(kCtrlPause);
  control(kCtrlPlay);  // resumes
  EXPECT_EQ(info().playStatus, 1u);

  // 51 is a fifth of 255, hence 20 percent.
  control(kCtrlVolume, 51);
  EXPECT_EQ(mpvNumber("volume"), 20.0);

  control(kCtrlJump, 12000);
  ReplyBlock i = infoAtLeast(12000);
  EXPECT_GE(i.value1, 12000u);
  // The upper bound leaves 2.5 seconds for playback to move on in real time.
  EXPECT_LT(i.value1, 14500u);
  control(kCtrlRewind5);
  // From 12000 to 14500, five seconds back gives 7000 to 9500, with 500 ms of slack below. Waiting
  // for a minimum would not help here, since the position before the seek already exceeds it.
  i = info();
  EXPECT_GE(i.value1, 6500u);
  EXPECT_LT(i.value1, 9500u);
  control(kCtrlForward5);
  // Forward from 6500 to 9500 gives 11500 to 14500.
  i = infoAtLeast(11500);
  EXPECT_GE(i.value1, 11500u);
  EXPECT_LT(i.value1, 14500u);

  // A code outside the table is answered and changes nothing.
  double volume = mpvNumber("volume");
  control(40048, 7);
  EXPECT_EQ(info().playStatus, 1u);
  EXPECT_EQ(mpvNumber("volume"), volume);

  control(kCtrlStop);
  EXPECT_EQ(info().playStatus, 0u);
  control(kCtrlPlay);  // stopped: the last file again
  // A minimum of 0 waits only until the restarted player reports result 0.
  i = infoAtLeast(0);
  EXPECT_EQ(i.result, 0u);
  EXPECT_EQ(i.playStatus, 1u);
  EXPECT_EQ(i.value0, 20u);
  EXPECT_TRUE(connected());
}

// 6 means there is no player at all, as opposed to 38 for a stopped one. Controls are still
// answered with 0, but Play starts nothing here, whereas after a stop it replays the last file.
TEST_F(RemoteControl, WithoutAPlayerInfoAnswers6AndControlIsIgnored) {
  ReplyBlock i = info();
  EXPECT_EQ(i.result, 6u);
  EXPECT_EQ(i.value0, kNone);
  EXPECT_EQ(i.value1, kNone);
  EXPECT_EQ(i.playStatus, 0u);
  EXPECT_EQ(i.sampleRateK, 0u);
  EXPECT_EQ(i.bitRate, 0u);
  EXPECT_EQ(i.channelCount, 0u);
  control(kCtrlPlay);
  control(kCtrlVolume, 100);
  EXPECT_EQ(desk::FindWindowA(desk::kWinampClass, nullptr), nullptr);
  EXPECT_TRUE(connected());
}

TEST_F(RemoteControl, APlayerThatCannotStartGetsNoReply) {
  serverState.settings.winampPath = dir + "/no-such-player";
  ReplyBlock r{};
  // The failed start shows only in the step's return value; the client gets no block to decode.
  EXPECT_FALSE(remotePlay(song, 255, r));
  EXPECT_EQ(stepResult, static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(serverState.counters.filesServed, 0u);
}

TEST_F(RemoteControl, ANameThatWasNotListedIsRefused) {
  std::string other = dir + "/sub.mp3.txt";
  // The file exists in the served folder, so the refusal is due to the missing listing and not to
  // a missing file.
  testsupport::writeFile(other, {1, 2, 3});
  ReplyBlock r{};
  ASSERT_TRUE(remotePlay(other, 255, r));
  EXPECT_EQ(r.result, 5u);
  EXPECT_EQ(stepResult, 5u);
  EXPECT_EQ(desk::FindWindowA(desk::kWinampClass, nullptr), nullptr);  // nothing was started
  EXPECT_EQ(serverState.counters.filesServed, 0u);
}

// A player that answers while starting up but whose window then cannot be
// found: result 1, and the step's result closes the connection.
TEST_F(RemoteControl, APlayerWithoutAWindowAnswersResult1) {
  TARVO_REQUIRE_PROGRAM("python3");
  // The script accepts one connection, then closes its listening socket and removes the path.
  // Requests on that first connection keep succeeding, while a later attempt to connect finds
  // nothing.
  serverState.settings.winampPath = fixture::writeScript(dir + "/vanishing.py", R"(#!/usr/bin/env python3
import json, os, socket, sys
path = [a.split('=', 1)[1] for a in sys.argv if a.startswith('--input-ipc-server=')][0]
server = socket.socket(socket.AF_UNIX)
server.bind(path)
server.listen(1)
conn, _ = server.accept()
server.close()
os.unlink(path)
for line in conn.makefile('r'):
    rid = json.loads(line)['request_id']
    conn.sendall((json.dumps({'request_id': rid, 'error': 'success', 'data': True}) + '\n').encode())
)");
  ReplyBlock r{};
  ASSERT_TRUE(remotePlay(song, 255, r));
  EXPECT_EQ(r.result, 1u);
  EXPECT_EQ(r.value0, 0u);
  EXPECT_EQ(r.sampleRateK, 0u);
  EXPECT_EQ(stepResult, 1u);
  // A file counts as served only when the play succeeded, even though a reply was sent.
  EXPECT_EQ(serverState.counters.filesServed, 0u);
}

}  // namespace
