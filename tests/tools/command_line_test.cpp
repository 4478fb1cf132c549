// The programs run as a new user would run them, in an empty folder with a
// fresh home and fresh XDG folders: --version and the player's --help answer
// and leave everything as it was; an environment variable with an unknown
// value stops the program with one line naming the valid values.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/support.h"

using testsupport::shellQuote;

namespace {

const char* const kPrograms[] = {"qmtarvo",        "qmtarvos",       "qmtarvoinst",       "qmtarvo-play",
                                 "qmtarvo-decode", "qmtarvo-mp3dec", "qmtarvo-layerdemo", "qmtarvo-ctl"};

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = testsupport::scratchDir();
    work_ = scratch_ + "/work";
    home_ = scratch_ + "/home";
    for (const std::string& d : {work_, home_, home_ + "/run"}) mkdir(d.c_str(), 0700);
  }

  // Runs `program arguments` from the empty work folder with `env` (NAME=VALUE
  // words) on top of a fresh home; no terminal, no display. A program that
  // does not end by itself is stopped after a minute.
  Outcome Run(const std::string& program, const std::string& arguments, const std::string& env = "",
              const std::string& input = "/dev/null") {
    const std::string errFile = scratch_ + "/stderr";
    const std::string line =
        "cd " + shellQuote(work_) + " && env -u DISPLAY -u WAYLAND_DISPLAY -u QMTARVO_AUDIO -u QMTARVO_VIDEO" +
        " HOME=" + shellQuote(home_) + " XDG_CONFIG_HOME=" + shellQuote(home_ + "/config") +
        " XDG_DATA_HOME=" + shellQuote(home_ + "/data") + " XDG_STATE_HOME=" + shellQuote(home_ + "/state") +
        " XDG_CACHE_HOME=" + shellQuote(home_ + "/cache") + " XDG_RUNTIME_DIR=" + shellQuote(home_ + "/run") +
        " SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=offscreen " + env + " timeout 60 " +
        shellQuote(testsupport::binDir() + "/" + program) + " " + arguments + " <" + shellQuote(input) + " 2>" +
        shellQuote(errFile);
    Outcome o;
    o.status = testsupport::runCapture(line, o.out);
    const std::vector<uint8_t> err = testsupport::readFile(errFile);
    o.err.assign(err.begin(), err.end());
    return o;
  }

  // Every file and folder made in the work folder or the home since SetUp.
  std::vector<std::string> Made() const {
    std::vector<std::string> made;
    for (const std::string& top : {work_, home_})
      for (const auto& e : std::filesystem::recursive_directory_iterator(top))
        if (e.path() != home_ + "/run") made.push_back(e.path().string());
    return made;
  }

  std::string scratch_, work_, home_;
};

}  // namespace

TEST_F(CommandLineTest, EveryProgramAnswersVersionAndDoesNothingElse) {
  for (const char* program : kPrograms) {
    for (const char* arguments : {"--version", "-p:1 --version"}) {
      SCOPED_TRACE(std::string(program) + " " + arguments);
      const Outcome o = Run(program, arguments, std::string("QMTARVO_AUTOMATION=") + shellQuote(home_ + "/a.sock"));
      EXPECT_EQ(o.status, 0);
      EXPECT_EQ(o.out, std::string(program) + " " + TARVO_PROJECT_VERSION + "\n");
      EXPECT_EQ(o.err, "");
      EXPECT_EQ(Made(), std::vector<std::string>{});
    }
  }
  // After "--" it is a name like any other.
  const Outcome o = Run("qmtarvo-mp3dec", "-- --version out.raw");
  EXPECT_NE(o.status, 0);
  EXPECT_EQ(o.out.find(TARVO_PROJECT_VERSION), std::string::npos) << o.out;
}

TEST_F(CommandLineTest, PlayerHelpNamesItsSwitchesAndVariablesAndStartsNothing) {
  for (const char* arguments : {"--help", "-h", "-mc:512 --help"}) {
    SCOPED_TRACE(arguments);
    const Outcome o = Run("qmtarvo", arguments,
                          "QMTARVO_VIDEO=offscreen QMTARVO_AUTOMATION=" + shellQuote(home_ + "/a.sock"));
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    for (const char* word : {"usage: qmtarvo", "INSTALL", "-mc:KB", "-vu:", "-lv:", "-hwb:", "-noi:", "-hvm:",
                             "--version", "QMTARVO_ROOT", "QMTARVO_REGISTRY", "QMTARVO_AUDIO", "sdl, null, fast, wav:PATH or rec:PATH",
                             "QMTARVO_VIDEO", "QMTARVO_SCALE", "QMTARVO_DISPLAY_BPP", "QMTARVO_DPI", "QMTARVO_SIMD", "QMTARVO_AUTOMATION"})
      EXPECT_NE(o.out.find(word), std::string::npos) << word << "\n" << o.out;
    EXPECT_EQ(Made(), std::vector<std::string>{});
  }
}

TEST_F(CommandLineTest, AnUnknownEnvironmentValueStopsThePlayerBeforeItsWindow) {
  struct Case {
    const char* variable;
    const char* value;
    const char* valid;
  };
  const Case cases[] = {
      {"QMTARVO_AUDIO", "bogus", "sdl, null, fast, wav:PATH or rec:PATH"},
      {"QMTARVO_AUDIO", "wav:", "sdl, null, fast, wav:PATH or rec:PATH"},
      {"QMTARVO_VIDEO", "bogus", "sdl or offscreen"},
      {"QMTARVO_SCALE", "0", "1 to 8"},
      {"QMTARVO_SCALE", "2x", "1 to 8"},
      {"QMTARVO_DISPLAY_BPP", "7", "1, 2, 4, 8, 16, 24 or 32"},
      {"QMTARVO_DPI", "0", "72 to 480"},
      {"QMTARVO_DPI", "71", "72 to 480"},
      {"QMTARVO_SIMD", "AVX2", "portable, sse2, avx2 or neon"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    // The window would open offscreen and take the automation socket.
    const Outcome o = Run("qmtarvo", "", std::string(c.variable) + "=" + shellQuote(c.value) +
                                             " QMTARVO_ROOT=" + shellQuote(work_) +
                                             " QMTARVO_AUTOMATION=" + shellQuote(home_ + "/a.sock"));
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, std::string("qmtarvo: unknown ") + c.variable + " value '" + c.value + "' (" + c.valid + ")\n");
    EXPECT_EQ(Made(), std::vector<std::string>{});
  }
  // The command-line tools check the same table; a choice a tool makes
  // itself (qmtarvo-play -a) takes the variable's place.
  Outcome o = Run("qmtarvo-play", "-a fast missing.mp3", "QMTARVO_DPI=7");
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "qmtarvo-play: unknown QMTARVO_DPI value '7' (72 to 480)\n");
  o = Run("qmtarvo-play", "-a fast missing.mp3", "QMTARVO_AUDIO=bogus");
  EXPECT_EQ(o.err.find("QMTARVO_AUDIO"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("missing.mp3"), std::string::npos) << o.err;
  o = Run("qmtarvo-mp3dec", "in.mp3 out.raw", "QMTARVO_DISPLAY_BPP=3");
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "qmtarvo-mp3dec: unknown QMTARVO_DISPLAY_BPP value '3' (1, 2, 4, 8, 16, 24 or 32)\n");
}

// A server whose port is taken says so in one line once its console is
// given back, and ends with a failure status.
TEST_F(CommandLineTest, TheServerOnAPortInUseSaysWhichAndFails) {
  // Taken on every address, so that whichever of the host's addresses the
  // server binds, the port is in use; nothing connects to it.
  const int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(taken, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  socklen_t length = sizeof any;
  ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr*>(&any), &length), 0);
  const unsigned port = ntohs(any.sin_port);
  const Outcome o = Run("qmtarvos", "-p:" + std::to_string(port) + " -new");
  close(taken);
  EXPECT_NE(o.status, 0);
  EXPECT_EQ(o.err, "qmtarvos: port " + std::to_string(port) +
                       " is in use (another server listens on it; -p: chooses another)\n");
}

// "-" reads the input from standard input, as a file would be read; after
// "--" a name that begins with "-" is a file. The copy of standard input
// the playing tools make is gone afterwards.
TEST_F(CommandLineTest, ToolsReadStandardInputAndNamesAfterTwoDashes) {
  TARVO_REQUIRE_PROGRAM("sox");
  TARVO_REQUIRE_PROGRAM("lame");
  const std::string wav = work_ + "/-tune.wav", mp3 = work_ + "/-tune.mp3", tmp = scratch_ + "/tmp";
  mkdir(tmp.c_str(), 0700);
  ASSERT_EQ(testsupport::run("sox -q -n -r 22050 -c 2 -b 16 " + shellQuote(wav) + " synth 1.5 pluck C4 pluck G4"), 0);
  ASSERT_EQ(testsupport::run("lame --quiet -b 96 " + shellQuote(wav) + " " + shellQuote(mp3)), 0);
  const std::string env = "TMPDIR=" + shellQuote(tmp);
  const auto bytes = [&](const std::string& name) { return testsupport::readFile(work_ + "/" + name); };
  struct Case {
    const char* program;
    const char* options;
    const char* input;
  };
  for (const Case c : {Case{"qmtarvo-decode", "", "-tune.mp3"}, Case{"qmtarvo-decode", "--raw ", "-tune.wav"},
                       Case{"qmtarvo-mp3dec", "", "-tune.mp3"}}) {
    SCOPED_TRACE(std::string(c.program) + " " + c.input);
    Outcome o = Run(c.program, std::string(c.options) + "-- " + c.input + " named.out", env);
    ASSERT_EQ(o.status, 0) << o.err;
    o = Run(c.program, std::string(c.options) + "- piped.out", env, work_ + "/" + c.input);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_GT(bytes("named.out").size(), 1000u);
    EXPECT_EQ(bytes("piped.out"), bytes("named.out"));
    // Without "--" the name is an option nobody knows.
    EXPECT_EQ(Run(c.program, std::string(c.options) + c.input + " other.out", env).status, 2);
  }
  // The player tool records what it played from standard input.
  Outcome o = Run("qmtarvo-play", "-a wav:" + shellQuote(work_ + "/named.wav") + " -- -tune.mp3", env);
  ASSERT_EQ(o.status, 0) << o.err;
  o = Run("qmtarvo-play", "-a wav:" + shellQuote(work_ + "/piped.wav") + " -", env, mp3);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("standard input.mp3"), std::string::npos) << o.out;
  EXPECT_GT(bytes("named.wav").size(), 1000u);
  EXPECT_EQ(bytes("piped.wav"), bytes("named.wav"));
  EXPECT_EQ(Run("qmtarvo-play", "-a fast -tune.mp3", env).status, 2);
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

// The sound device names SDL's audio driver once, however many tracks
// open it.
TEST_F(CommandLineTest, TheSoundDeviceNamesItsDriverOnce) {
  TARVO_REQUIRE_PROGRAM("sox");
  const std::string wav = work_ + "/tone.wav";
  ASSERT_EQ(testsupport::run("sox -q -n -r 8000 -c 1 -b 16 " + shellQuote(wav) + " synth 0.2 sine 440"), 0);
  const Outcome o = Run("qmtarvo-play", "-a sdl tone.wav tone.wav", "SDL_AUDIODRIVER=dummy");
  EXPECT_EQ(o.status, 0) << o.err;
  const std::string line = "qmtarvo-play: sound through SDL's dummy audio driver\n";
  const size_t at = o.err.find(line);
  EXPECT_NE(at, std::string::npos) << o.err;
  EXPECT_EQ(o.err.find(line, at + 1), std::string::npos) << o.err;
}
