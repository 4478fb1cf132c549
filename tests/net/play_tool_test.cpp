// qmtarvo-play against a real qmtarvos: the server's list played through
// the play control like local files, and remote mode with mpv.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include "tests/net/net_fixture.h"

namespace {

// Runs the qmtarvo-play program as a child process and judges it by its exit code, its printed
// text and the WAV files it records. The fixture supplies the music folder and, once a test calls
// startServer, a running server whose port goes on the command line. Tracks must be made with
// makeMp3 before the program runs, since the server lists what is in that folder.
class PlayToolWithServer : public nettest::ServerFixture {
 protected:
  // Runs in the scratch folder with a registry file of its own and no terminal input; standard
  // error is merged into the output. args reaches the shell as it is, so callers quote whatever
  // the shell must not expand.
  int play(const std::string& args, std::string* out) {
    const std::string command = "cd " + testsupport::shellQuote(scratch_) + " && QMTARVO_REGISTRY=" +
                                testsupport::shellQuote(scratch_ + "/registry.reg") + " " +
                                testsupport::shellQuote(testsupport::binDir() + "/qmtarvo-play") + " " + args +
                                " </dev/null 2>&1";
    return testsupport::runCapture(command, *out);
  }
  std::string port() const { return std::to_string(server_.port); }
};

TEST_F(PlayToolWithServer, TheServersListPlaysAsTheSameFilesDoLocally) {
  const std::string a = makeMp3("a", 2, 128), b = makeMp3("b", 1, 96);
  startServer();
  std::string out;
  ASSERT_EQ(0, play("-s 127.0.0.1:" + port() + " -a wav:" + scratch_ + "/desktop.wav", &out)) << out;
  EXPECT_NE(std::string::npos, out.find("[2/2] b.mp3")) << out;
  ASSERT_EQ(0, play("-a wav:" + scratch_ + "/local.wav " + a + " " + b, &out)) << out;
  const std::vector<uint8_t> local = testsupport::readFile(scratch_ + "/local.wav");
  // Two empty recordings would also compare equal, so a minimum size is required first.
  ASSERT_GT(local.size(), 100000u);
  EXPECT_TRUE(local == testsupport::readFile(scratch_ + "/desktop.wav"));

  // A mask of the player's own lists that folder instead.
  const std::string other = scratch_ + "/other";
  std::filesystem::create_directories(other + "/sub");
  testsupport::run("cp " + testsupport::shellQuote(b) + " " + testsupport::shellQuote(other + "/sub/c.mp3"));
  // The single quotes keep the shell from expanding the mask. The only match lies in the
  // subfolder, so this also shows that the mask searches below its own folder.
  ASSERT_EQ(0, play("-s 127.0.0.1:" + port() + " -a null '" + other + "/*.mp3'", &out)) << out;
  EXPECT_NE(std::string::npos, out.find("[1/1] c.mp3")) << out;
}

// Exit code 1 stands for a server that does not answer, 2 for arguments that cannot be used: port
// 0, or -r without a server.
TEST_F(PlayToolWithServer, ServersThatCannotBeReachedAreReported) {
  std::string out;
  EXPECT_EQ(1, play("-s 127.0.0.1:" + std::to_string(harness::freeLoopbackPort()) + " -a null", &out));
  EXPECT_NE(std::string::npos, out.find("cannot list the server's files: rc=10061 (no server at that address)")) << out;
  EXPECT_EQ(2, play("-s 127.0.0.1:0 -a null", &out));
  EXPECT_EQ(2, play("-r -a null x.mp3", &out));
  EXPECT_NE(std::string::npos, out.find("-r needs a server")) << out;
}

TEST_F(PlayToolWithServer, RemoteModeHandsEachTrackToTheDesktopPlayer) {
  TARVO_REQUIRE_PROGRAM("mpv");
  makeMp3("a", 1, 128);
  makeMp3("b", 1, 128);
  // The script stores its own process id and then uses exec, so mpv takes over that same id and
  // can be ended through the file.
  const std::string script = scratch_ + "/player.sh";
  std::ofstream(script) << "#!/bin/sh\necho $$ > '" << scratch_ << "/mpv.pid'\nexec mpv --ao=null --vo=null \"$@\"\n";
  chmod(script.c_str(), 0755);
  startServer({"-exe:" + script});
  std::string out;
  ASSERT_EQ(0, play("-s 127.0.0.1:" + port() + " -r", &out)) << out;
  EXPECT_NE(std::string::npos, out.find("[2/2] b.mp3  ")) << out;
  EXPECT_NE(std::string::npos, out.find("on the desktop")) << out;
  int pid = 0;
  std::ifstream(scratch_ + "/mpv.pid") >> pid;
  EXPECT_GT(pid, 0);  // the desktop player was started
  // An unreadable file leaves pid at 0, and kill with 0 would signal the test's own process group.
  if (pid > 0) kill(pid, SIGKILL);
}

}  // namespace
