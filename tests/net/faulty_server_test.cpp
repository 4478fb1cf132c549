// qmtarvo-play -s against scripted servers that misbehave: replies that lie
// about their entries, replies that stop half-way, connections reset in the
// middle of a file. The tool must report each with its code and end.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <string>
#include <vector>

#include "tests/net/fake_server.h"
#include "tests/support/support.h"

namespace {

using faketest::FakeServer;
using faketest::Program;

// Answers every command after the list as the server would, except that
// every listed track is refused when it is opened.
void refuseEveryOpen(int fd) {
  CommandBlock cmd;
  std::string name;
  while (faketest::readCommand(fd, cmd, &name)) {
    ReplyBlock r = faketest::replyTo(cmd.code);
    if (cmd.code == OPENFILE) {
      r.result = 2;
      r.value0 = 0xFFFFFFFFu;
    }
    if (cmd.code != CLOSE) faketest::sendReply(fd, r);
  }
}

class FaultyServer : public ::testing::Test {
 protected:
  void SetUp() override { scratch_ = testsupport::scratchDir(); }
  std::vector<std::string> environment() const {
    return {"QMTARVO_REGISTRY=" + scratch_ + "/registry.reg", "QMTARVO_ROOT=" + scratch_};
  }
  // qmtarvo-play -s ADDRESS -a null, silent.
  std::vector<std::string> playFrom(const FakeServer& server) const {
    return {testsupport::binDir() + "/qmtarvo-play", "-s", server.address(), "-a", "null"};
  }
  // How the tool ends on a list reply: out of step (99, exit 1), or taken,
  // its track `track` then refused at the open (rc=2, exit 2).
  static void expectListOutcome(Program& play, bool outOfStep, const std::string& track) {
    ASSERT_TRUE(play.wait(60000)) << play.output();
    ASSERT_TRUE(play.exited()) << "signal " << play.termSignal() << "\n" << play.output();
    if (outOfStep) {
      EXPECT_EQ(1, play.exitCode()) << play.output();
      EXPECT_NE(std::string::npos, play.output().find("rc=99 (the server's reply is out of step)")) << play.output();
    } else {
      EXPECT_EQ(2, play.exitCode()) << play.output();
      EXPECT_NE(std::string::npos, play.output().find(track + ": rc=2")) << play.output();
    }
  }
  std::string scratch_;
};

// A FINDFILES entry whose folder part claims more characters than its path
// holds is a reply out of step (99): nothing of it reaches the track list.
TEST_F(FaultyServer, AFolderLengthBeyondThePathIsAReplyOutOfStep) {
  struct Case {
    int64_t folderLen;
    bool outOfStep;
  };
  const std::string path = "/music/a.mp3";  // 12 characters
  for (const Case& c : {Case{0xFFFFFFF0, true}, Case{70000, true}, Case{13, true}, Case{12, false}, Case{7, false}}) {
    SCOPED_TRACE("folderLen " + std::to_string(c.folderLen));
    FakeServer server([&](int fd) {
      CommandBlock cmd;
      if (!faketest::readCommand(fd, cmd) || cmd.code != FINDFILES) return;
      faketest::sendList(fd, cmd, {path}, {c.folderLen});
      refuseEveryOpen(fd);
    });
    Program play(playFrom(server), environment());
    expectListOutcome(play, c.outOfStep, "/music/a.mp3");
  }
}

// A server whose reply stops half-way: the tool gives up on the command
// once nothing has arrived for five seconds (10060) and goes on, or ends at
// once on a quit signal, instead of waiting for ever.
TEST_F(FaultyServer, AReplyThatStopsHalfWayFailsOrEndsOnASignal) {
  enum class Stall { List, Read };
  struct Case {
    const char* what;
    Stall where;
    int signal;  // 0: let the time limit end it
  } cases[] = {
      {"list reply cut, time limit", Stall::List, 0},
      {"read reply cut, time limit", Stall::Read, 0},
      {"read reply cut, SIGTERM", Stall::Read, SIGTERM},
      {"read reply cut, SIGINT", Stall::Read, SIGINT},
      {"read reply cut, SIGHUP", Stall::Read, SIGHUP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<bool> release{false};
    auto stall = [&](int fd, const void* bytes, size_t n) {
      faketest::sendAll(fd, bytes, n);
      while (!release) usleep(10000);
    };
    FakeServer server([&](int fd) {
      CommandBlock cmd;
      if (!faketest::readCommand(fd, cmd) || cmd.code != FINDFILES) return;
      if (c.where == Stall::List) {
        uint8_t wire[kReplyBlockSize];
        ReplyBlock r = faketest::replyTo(FINDFILES);
        r.result = 1;
        r.value0 = 64;
        encodeReply(r, wire);
        stall(fd, wire, 20);
        return;
      }
      faketest::sendList(fd, cmd, {"/music/a.mp3"});
      std::string name;
      while (faketest::readCommand(fd, cmd, &name)) {
        ReplyBlock r = faketest::replyTo(cmd.code);
        if (cmd.code == OPENFILE) r.value1 = 100000;
        if (cmd.code == READFILE) {
          r.value0 = cmd.arg1;
          r.value1 = cmd.arg2;
          uint8_t wire[kReplyBlockSize];
          encodeReply(r, wire);
          faketest::sendAll(fd, wire, sizeof wire);
          const std::vector<uint8_t> part(std::min<uint32_t>(cmd.arg2, 100) / 2, 0);
          stall(fd, part.data(), part.size());
          return;
        }
        if (cmd.code != CLOSE) faketest::sendReply(fd, r);
      }
    });
    Program play(playFrom(server), environment());
    if (c.signal) {
      usleep(1500000);  // well inside the read
      play.signal(c.signal);
      EXPECT_TRUE(play.wait(2000)) << "still running 2 s after the signal\n" << play.output();
    } else {
      EXPECT_TRUE(play.wait(30000)) << play.output();
      EXPECT_TRUE(play.exited()) << play.output();
      EXPECT_NE(0, play.exitCode()) << play.output();
      if (c.where == Stall::List) {
        EXPECT_NE(std::string::npos, play.output().find("rc=10060")) << play.output();
      }
    }
    release = true;
    if (!play.wait(0)) play.signal(SIGKILL);
  }
}

// A server busy with another player: the tool says it waits, once, and
// plays when its turn comes.
TEST_F(FaultyServer, APlayerWaitingForABusyServerSaysSo) {
  std::atomic<bool> release{false};
  std::atomic<bool> first{true};
  FakeServer server([&](int fd) {
    if (first.exchange(false)) {
      // The player before: it holds the server until released.
      while (!release) usleep(10000);
      return;
    }
    CommandBlock cmd;
    if (!faketest::readCommand(fd, cmd) || cmd.code != FINDFILES) return;
    faketest::sendList(fd, cmd, {});
  });
  const int before = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(std::stoi(server.address().substr(10))));
  ASSERT_EQ(0, ::connect(before, reinterpret_cast<sockaddr*>(&to), sizeof to));
  for (int i = 0; i < 200 && server.connections() == 0; ++i) usleep(10000);
  Program play(playFrom(server), environment());
  const std::string notice = "waiting for the server, which serves one player at a time";
  EXPECT_TRUE(play.waitForOutput(notice, 10000)) << play.output();
  EXPECT_FALSE(play.wait(500)) << "gave up while the server was busy\n" << play.output();
  release = true;
  ::close(before);
  ASSERT_TRUE(play.wait(20000)) << play.output();
  EXPECT_NE(std::string::npos, play.output().find("lists no files")) << play.output();
  EXPECT_EQ(play.output().find(notice), play.output().rfind(notice)) << "said more than once";
}

// Entries must carry the numbers the list gives them: one numbered
// otherwise (0xFFFFFFFF, or another entry's number) could never be played,
// so the reply is out of step (99) instead of a list that plays nothing.
TEST_F(FaultyServer, AnEntryNumberedOtherwiseIsAReplyOutOfStep) {
  struct Case {
    std::vector<int64_t> indexes;
    bool outOfStep;
  };
  for (const Case& c : {Case{{0xFFFFFFFF, -1}, true}, Case{{-1, 0}, true}, Case{{1, 0}, true}, Case{{0, 1}, false}}) {
    SCOPED_TRACE(std::to_string(c.indexes[0]) + ", " + std::to_string(c.indexes[1]));
    FakeServer server([&](int fd) {
      CommandBlock cmd;
      if (!faketest::readCommand(fd, cmd) || cmd.code != FINDFILES) return;
      faketest::sendList(fd, cmd, {"/music/a.mp3", "/music/b.mp3"}, {}, c.indexes);
      refuseEveryOpen(fd);
    });
    Program play(playFrom(server), environment());
    expectListOutcome(play, c.outOfStep, "/music/b.mp3");
  }
}

// A connection reset while a track's data is read is reported as the lost
// connection, not as a file without audio.
TEST_F(FaultyServer, AResetDuringReadFileIsALostConnection) {
  FakeServer server([&](int fd) {
    CommandBlock cmd;
    if (!faketest::readCommand(fd, cmd) || cmd.code != FINDFILES) return;
    faketest::sendList(fd, cmd, {"/music/a.mp3"});
    std::string name;
    while (faketest::readCommand(fd, cmd, &name)) {
      ReplyBlock r = faketest::replyTo(cmd.code);
      if (cmd.code == OPENFILE) {
        r.value0 = 7;
        r.value1 = 200000;
      } else if (cmd.code == READFILE) {
        const linger reset{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        return;  // closed with a reset
      }
      if (cmd.code != CLOSE) faketest::sendReply(fd, r);
    }
  });
  Program play(playFrom(server), environment());
  ASSERT_TRUE(play.wait(60000)) << play.output();
  ASSERT_TRUE(play.exited()) << play.output();
  EXPECT_NE(0, play.exitCode()) << play.output();
  EXPECT_NE(std::string::npos, play.output().find("/music/a.mp3: rc=10054")) << play.output();
  EXPECT_EQ(std::string::npos, play.output().find("no audio found")) << play.output();
}

}  // namespace
