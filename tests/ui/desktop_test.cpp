// The player among the desktop's programs, offscreen through the automation
// channel and in a window on a private X server: the keyboard's media keys
// act as its transport buttons; SIGTERM, SIGINT and SIGHUP end it as its
// EX tab does; settings changed while it runs survive a kill -9; its window
// has the program's class, icon and a title naming the track, fits the
// display and opens where it was left.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "tests/ui/ui_fixture.h"

extern char** environ;

namespace {

using uitest::countNear;
using uitest::near;
using uitest::Screen;

// A private X server (Xvfb) for the windowed cases; `display` is empty when
// none could be started.
class XServer {
 public:
  XServer() {
    int fds[2];
    if (access("/usr/bin/Xvfb", X_OK) != 0 || pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args{"Xvfb", "-displayfd", fd, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, "/usr/bin/Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string number;
    char c;
    while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) display = ":" + number;
  }
  ~XServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  std::string display;

 private:
  pid_t pid_ = -1;
};

using Clock = std::chrono::steady_clock;

class DesktopTest : public uitest::PlayerTest {
 protected:
  // Shows the player in a window on `x` instead of offscreen.
  void windowed(const XServer& x) {
    player.env("QMTARVO_VIDEO", "sdl");
    player.env("SDL_VIDEODRIVER", "x11");
    player.env("DISPLAY", x.display);
    player.env("LSAN_OPTIONS", "suppressions=" TARVO_SOURCE_DIR "/tests/ui/sdl-x11.supp");
  }
  // Sends `sig` and answers the exit code; `took` how long the player took.
  int endWith(int sig, Clock::duration& took) {
    const auto start = Clock::now();
    kill(player.pid(), sig);
    const int code = player.Wait();
    took = Clock::now() - start;
    return code;
  }
  // A registry file in one piece: its header, and its last value.
  static bool whole(const std::string& reg) {
    return reg.find("[HKEY_CURRENT_USER\\Software\\Quillmoor\\tarvo\\v1]") != std::string::npos &&
           reg.find("\"hwbutts\"=dword:") != std::string::npos;
  }

  // The play and pause buttons are lit (grey) while they hold.
  bool playLit(const Screen& s) { return near(s.at(121, 312), 0x808080); }
  bool pauseLit(const Screen& s) { return near(s.at(151, 312), 0x808080); }
};

// Media keys reach the player whichever window has the focus (here the
// track list, which takes every other key), as the play/pause, next and
// stop buttons.
TEST_F(DesktopTest, MediaKeysActAsTheTransportButtonsWhereverTheFocusIs) {
  ASSERT_TRUE(uitest::MakeTrack(music("A Stereo.mp3"), "-r 44100 -c 2", "synth 20 sine 440", "-b 128"));
  ASSERT_TRUE(uitest::MakeTrack(music("B Mono.mp3"), "-r 44100 -c 1", "synth 20 sine 330", "-b 96"));
  ASSERT_TRUE(player.Start({"-noi:1"}));
  player.WaitForInput();
  tapTab(player.Shot("start"), 1);  // the status panel
  player.Tap(120, 200);             // a row of the list: it takes the focus
  player.Do("key 179");             // play/pause: play
  player.Do("wait 1200");
  const Screen playing = player.Shot("media-play");
  EXPECT_TRUE(playLit(playing));
  EXPECT_FALSE(pauseLit(playing));
  EXPECT_GT(countNear(playing, 60, 80, 106, 96, 0x000000), 10);  // "Stereo"
  player.Do("key 179");  // pause
  EXPECT_TRUE(pauseLit(player.Shot("media-pause")));
  player.Do("key 179");  // plays on
  EXPECT_FALSE(pauseLit(player.Shot("media-resume")));
  player.Do("key 176");  // next: the mono track
  player.Do("wait 1500");
  const Screen next = player.Shot("media-next");
  EXPECT_TRUE(playLit(next));
  EXPECT_GT(next.differences(playing, 60, 80, 106, 96), 10);  // "Mono" now
  player.Do("key 178");  // stop
  const Screen stopped = player.Shot("media-stop");
  EXPECT_FALSE(playLit(stopped));
  EXPECT_FALSE(pauseLit(stopped));
  EXPECT_EQ(player.Close(), 0);
}

// Each of the three signals stops playback, saves the settings and ends
// the player with 0, offscreen and in a window, without the EX tab's pause
// on the ID panel.
TEST_F(DesktopTest, SignalsEndThePlayerAsItsExitDoes) {
  ASSERT_TRUE(uitest::MakeTrack(music("Tune.mp3"), "-r 44100 -c 2", "synth 30 sine 440", "-b 128"));
  XServer x;
  struct Case {
    int signal;
    bool inWindow;
  };
  for (const Case c : {Case{SIGTERM, false}, Case{SIGINT, false}, Case{SIGHUP, false}, Case{SIGTERM, true},
                       Case{SIGINT, true}}) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.inWindow ? " in a window" : " offscreen"));
    if (c.inWindow && x.display.empty()) {
      ADD_FAILURE() << "no X server (Xvfb) for the windowed case";
      continue;
    }
    if (c.inWindow) windowed(x);
    unlink((player.scratch() + "/registry.reg").c_str());
    ASSERT_TRUE(player.Start({"-noi:1"}));
    player.WaitForInput();
    player.Tap(63, 10);   // STATUS
    player.Tap(160, 64);  // stereo: LR -> RL
    player.Tap(129, 300);  // play
    player.Do("wait 500");
    Clock::duration took{};
    EXPECT_EQ(endWith(c.signal, took), 0);
    EXPECT_LT(took, std::chrono::seconds(5));
    const std::string reg = player.registryText();
    EXPECT_TRUE(whole(reg)) << reg;
    EXPECT_NE(reg.find("\"st\"=dword:00000001"), std::string::npos) << reg;
  }
}

// Settings changed while the player runs are in the registry a few seconds
// later: a kill -9 loses at most those seconds, and whenever it comes the
// file is whole (the previous one or the new one), read by the next start.
TEST_F(DesktopTest, AKilledPlayerKeepsItsSettingsButTheLastSeconds) {
  makeTracks(1);
  std::mt19937 random(7);
  int ti = 1;  // the first run's ring seconds: 1, 2, 4, 8, 16, 1, ...
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(player.Start({"-noi:1"}));
    player.WaitForInput();
    player.Tap(63, 10);   // STATUS
    player.Tap(134, 64);  // ti steps on
    ti = ti == 16 ? 1 : ti * 2;
    char want[32];
    std::snprintf(want, sizeof want, "\"ti\"=dword:%08x", ti);
    // Saved within a few seconds of the change (more on a busy machine).
    bool saved = false;
    for (int look = 0; look < 60 && !saved; ++look) {
      player.Do("wait 250");
      saved = player.registryText().find(want) != std::string::npos;
    }
    EXPECT_TRUE(saved) << want;
    // Then more changes, the kill falling anywhere among their saves.
    for (int taps = 0; taps < 4; ++taps) {
      player.Tap(160, 64);  // stereo steps on
      player.Do("wait " + std::to_string(std::uniform_int_distribution<int>(100, 1500)(random)));
    }
    kill(player.pid(), SIGKILL);
    EXPECT_EQ(player.Wait(), 128 + SIGKILL);
    const std::string reg = player.registryText();
    ASSERT_TRUE(whole(reg)) << reg;
    EXPECT_NE(reg.find(want), std::string::npos) << want << "\n" << reg;
    EXPECT_NE(access((player.scratch() + "/registry.reg.bad").c_str(), F_OK), 0) << "the file was set aside";
  }
  // The next start reads what the kills left.
  ASSERT_TRUE(player.Start({"-noi:1"}));
  player.WaitForInput();
  EXPECT_EQ(player.Close(), 0);
  char want[32];
  std::snprintf(want, sizeof want, "\"ti\"=dword:%08x", ti);
  EXPECT_NE(player.registryText().find(want), std::string::npos) << player.registryText();
}

// A second copy says why it ends at once (with 1); the first copy goes on
// and nothing of it changes.
TEST_F(DesktopTest, ASecondCopySaysTheFirstIsRunning) {
  makeTracks(1);
  ASSERT_TRUE(player.Start({"-noi:1"}));
  player.WaitForInput();
  player.Tap(63, 10);   // STATUS
  player.Tap(160, 64);  // stereo: LR -> RL, saved a few seconds later
  player.Do("wait 4000");
  const std::string before = player.registryText();
  using testsupport::shellQuote;
  std::string out;
  const int code = testsupport::runCapture(
      "env QMTARVO_ROOT=" + shellQuote(player.root()) + " QMTARVO_REGISTRY=" +
          shellQuote(player.scratch() + "/registry.reg") + " XDG_RUNTIME_DIR=" + shellQuote(player.scratch() + "/run") +
          " QMTARVO_VIDEO=offscreen QMTARVO_AUDIO=null SDL_AUDIODRIVER=dummy timeout 60 " +
          shellQuote(testsupport::binDir() + "/qmtarvo") + " -noi:1 -mc:512 2>&1 </dev/null",
      out);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(out, "qmtarvo: the player is already running; its window was brought to the front\n");
  EXPECT_EQ(player.registryText(), before);
  EXPECT_EQ(player.Close(), 0);
  EXPECT_EQ(player.registryText().find("\"0cachekb\"=dword:00000200"), std::string::npos);
}

// A recording that cannot be made shows the error light on the screen and
// the reason on the terminal.
TEST_F(DesktopTest, AWavFileThatCannotBeMadeIsReportedWithItsReason) {
  makeTracks(1);
  const std::string path = player.scratch() + "/no such folder/out.wav";
  player.env("QMTARVO_AUDIO", "wav:" + path);
  ASSERT_TRUE(player.Start({"-noi:1"}));
  player.WaitForInput();
  player.Tap(129, 300);  // play
  player.Do("wait 1500");
  EXPECT_EQ(player.Close(), 0);
  const std::vector<uint8_t> log = testsupport::readFile(player.scratch() + "/player.log");
  const std::string text(log.begin(), log.end());
  EXPECT_NE(text.find("qmtarvo: cannot write the WAV file " + path + ": No such file or directory\n"), std::string::npos)
      << text;
}

// What X tells of the player's window (xprop, xwininfo, xdotool).
std::string ask(const std::string& display, const std::string& command) {
  std::string out;
  testsupport::runCapture("DISPLAY=" + display + " " + command + " 2>/dev/null", out);
  return out;
}

TEST_F(DesktopTest, TheWindowOnTheDesktop) {
  XServer x;
  ASSERT_FALSE(x.display.empty()) << "no X server (Xvfb)";
  for (const char* program : {"xprop", "xwininfo", "xdotool"}) TARVO_REQUIRE_PROGRAM(program);
  ASSERT_TRUE(uitest::MakeTrack(music("Night Tune.mp3"), "-r 44100 -c 2", "synth 20 sine 440", "-b 128"));
  const std::string state = player.scratch() + "/state";
  mkdir(state.c_str(), 0700);
  mkdir((state + "/qmtarvo").c_str(), 0700);
  const std::string kept = state + "/qmtarvo/window-position";
  testsupport::writeFile(kept, {'1', '4', '0', ' ', '6', '0', '\n'});
  windowed(x);
  player.env("XDG_STATE_HOME", state);
  player.env("QMTARVO_SCALE", "3");  // 792 x 1164 pixels: more than the display's 1024 rows
  ASSERT_TRUE(player.Start({"-noi:1"}));
  player.WaitForInput();
  const std::string id = ask(x.display, "xdotool search --class qmtarvo");
  ASSERT_FALSE(id.empty());
  const std::string window = id.substr(0, id.find('\n'));
  const std::string info = ask(x.display, "xwininfo -id " + window);
  EXPECT_NE(info.find("Absolute upper-left X:  140"), std::string::npos) << info;
  EXPECT_NE(info.find("Absolute upper-left Y:  60"), std::string::npos) << info;
  EXPECT_NE(info.find("Width: 528"), std::string::npos) << info;  // scale 2
  EXPECT_NE(info.find("Height: 776"), std::string::npos) << info;
  EXPECT_EQ(ask(x.display, "xprop -id " + window + " WM_CLASS"), "WM_CLASS(STRING) = \"qmtarvo\", \"qmtarvo\"\n");
  // The icon's width and height, then its pixels.
  EXPECT_EQ(ask(x.display, "xprop -id " + window + " -f _NET_WM_ICON 32c ' = $0, $1\\n' _NET_WM_ICON"),
            "_NET_WM_ICON(CARDINAL) = 32, 32\n");
  const auto title = [&] { return ask(x.display, "xprop -id " + window + " _NET_WM_NAME"); };
  EXPECT_EQ(title(), "_NET_WM_NAME(UTF8_STRING) = \"Tarvo\"\n");
  player.Tap(129, 300);  // play
  player.Do("wait 1000");
  EXPECT_EQ(title(), "_NET_WM_NAME(UTF8_STRING) = \"Night Tune - Tarvo\"\n");
  player.Tap(189, 300);  // stop
  player.Do("wait 500");
  EXPECT_EQ(title(), "_NET_WM_NAME(UTF8_STRING) = \"Tarvo\"\n");
  // Moved by the user: kept for the next start.
  ask(x.display, "xdotool windowmove " + window + " 300 200");
  player.Do("wait 500");
  const std::vector<uint8_t> moved = testsupport::readFile(kept);
  EXPECT_EQ(std::string(moved.begin(), moved.end()), "300 200\n");
  EXPECT_EQ(player.Close(), 0);
  const std::vector<uint8_t> log = testsupport::readFile(player.scratch() + "/player.log");
  EXPECT_NE(std::string(log.begin(), log.end())
                .find("qmtarvo: the window at scale 3 (792x1164) is larger than the display (1280x1024); scale 2 is used\n"),
            std::string::npos)
      << std::string(log.begin(), log.end());
}

}  // namespace
