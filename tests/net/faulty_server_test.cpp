// qmtarvo-play -s against scripted servers that misbehave: replies that lie
// about their entries, replies that stop half-way, connections reset in the
// middle of a file. The tool must report each with its code and end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/net/fake_server.h"
#include "tests/support/support.h"

namespace {

using faketest::FakeServer;
using faketest::Program;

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
      // A listed track is refused when it is opened.
      std::string name;
      while (faketest::readCommand(fd, cmd, &name)) {
        ReplyBlock r = faketest::replyTo(cmd.code);
        if (cmd.code == OPENFILE) {
          r.result = 2;
          r.value0 = 0xFFFFFFFFu;
        }
        if (cmd.code != CLOSE) faketest::sendReply(fd, r);
      }
    });
    Program play(playFrom(server), environment());
    ASSERT_TRUE(play.wait(60000)) << play.output();
    ASSERT_TRUE(play.exited()) << "signal " << play.termSignal() << "\n" << play.output();
    if (c.outOfStep) {
      EXPECT_EQ(1, play.exitCode()) << play.output();
      EXPECT_NE(std::string::npos, play.output().find("rc=99 (the server's reply is out of step)")) << play.output();
    } else {
      EXPECT_EQ(2, play.exitCode()) << play.output();
      EXPECT_NE(std::string::npos, play.output().find("/music/a.mp3: rc=2")) << play.output();
    }
  }
}

}  // namespace
