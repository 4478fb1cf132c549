// The player as a desktop media player: a private dbus-daemon session bus,
// playerctl on it, and the real player offscreen.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "tests/ui/ui_fixture.h"

namespace uitest {
namespace {

using testsupport::shellQuote;

class Mpris : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    TARVO_REQUIRE_PROGRAM("dbus-daemon");
    TARVO_REQUIRE_PROGRAM("playerctl");
    bus_ = "unix:path=" + player.scratch() + "/session-bus";
    const std::string pidFile = player.scratch() + "/bus.pid";
    ASSERT_EQ(0, testsupport::run("dbus-daemon --session --fork --address=" + shellQuote(bus_) +
                                  " --print-pid=1 > " + shellQuote(pidFile)));
    std::ifstream(pidFile) >> busPid_;
    ASSERT_GT(busPid_, 0);
    player.env("DBUS_SESSION_BUS_ADDRESS", bus_);
  }
  void TearDown() override {
    if (player.pid() > 0) player.Close();
    if (busPid_ > 0) ::kill(busPid_, SIGTERM);
  }

  // playerctl's answer on the private bus, without the final line feed;
  // `rc` its exit status.
  std::string ctl(const std::string& args, int* rc = nullptr) {
    std::string out;
    const int status = testsupport::runCapture(
        "DBUS_SESSION_BUS_ADDRESS=" + shellQuote(bus_) + " playerctl -p tarvo " + args + " 2>&1", out);
    if (rc != nullptr) *rc = status;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // Asks until the answer is `want` (the window thread carries requests out
  // a moment later); the last answer.
  std::string ctlUntil(const std::string& args, const std::string& want) {
    std::string got;
    for (int i = 0; i < 100; ++i) {
      got = ctl(args);
      if (got == want) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return got;
  }
  double number(const std::string& args) { return std::atof(ctl(args).c_str()); }

  void makeTaggedTracks() {
    ASSERT_TRUE(MakeTrack(music("a.mp3"), "-r 44100 -c 2", "synth 20 sine 440",
                          "-b 128 --tt 'Night Song' --ta 'The Quiet Ones' --tl 'Songs for Later' --tn 7"));
    ASSERT_TRUE(MakeTrack(music("b.mp3"), "-r 44100 -c 2", "synth 20 sine 660", "-b 128"));
  }

  std::string bus_;
  pid_t busPid_ = -1;
};

TEST_F(Mpris, PlayerctlDrivesThePlayerAndReadsItsTags) {
  makeTaggedTracks();
  ASSERT_TRUE(player.Start({"-noi:1"}));
  player.WaitForInput();
  EXPECT_EQ("tarvo", ctlUntil("-l", "tarvo"));
  EXPECT_EQ("Stopped", ctl("status"));
  // The root object names the program and its desktop entry.
  for (const auto& [property, value] : {std::pair{"Identity", "\"Tarvo\""}, std::pair{"DesktopEntry", "\"qmtarvo\""}}) {
    std::string out;
    EXPECT_EQ(0, testsupport::runCapture("DBUS_SESSION_BUS_ADDRESS=" + shellQuote(bus_) +
                                             " dbus-send --print-reply --dest=org.mpris.MediaPlayer2.tarvo "
                                             "/org/mpris/MediaPlayer2 org.freedesktop.DBus.Properties.Get "
                                             "string:org.mpris.MediaPlayer2 string:" + property + " 2>&1",
                                         out));
    EXPECT_NE(std::string::npos, out.find(std::string("string ") + value)) << property << ": " << out;
  }

  ctl("play");
  EXPECT_EQ("Playing", ctlUntil("status", "Playing"));
  EXPECT_EQ("Night Song", ctlUntil("metadata xesam:title", "Night Song"));
  EXPECT_EQ("The Quiet Ones", ctl("metadata xesam:artist"));
  EXPECT_EQ("Songs for Later", ctl("metadata xesam:album"));
  EXPECT_EQ("7", ctl("metadata xesam:trackNumber"));
  EXPECT_EQ("'/org/tarvo/track/0'", ctl("metadata mpris:trackid"));
  // The length from the file: 20 s of audio (lame adds under a frame).
  const double length = std::atof(ctl("metadata mpris:length").c_str()) / 1e6;
  EXPECT_NEAR(20.0, length, 0.1);

  ctl("pause");
  EXPECT_EQ("Paused", ctlUntil("status", "Paused"));
  // Paused, the position stands.
  const double held = number("position");
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_NEAR(held, number("position"), 0.05);
  ctl("play-pause");
  EXPECT_EQ("Playing", ctlUntil("status", "Playing"));

  // Next: the second track, whose tags hold no title, shows its file name.
  ctl("next");
  EXPECT_EQ("b", ctlUntil("metadata xesam:title", "b"));
  EXPECT_EQ("'/org/tarvo/track/1'", ctl("metadata mpris:trackid"));
  ctl("stop");
  EXPECT_EQ("Stopped", ctlUntil("status", "Stopped"));
  EXPECT_EQ(0, player.Close());
}

TEST_F(Mpris, PositionVolumeAndPlayOrders) {
  makeTaggedTracks();
  ASSERT_TRUE(player.Start({"-noi:1"}));
  player.WaitForInput();
  ctl("play");
  ASSERT_EQ("Playing", ctlUntil("status", "Playing"));
  // Once the track plays (its loop has begun), a position is sought.
  bool started = false;
  for (int i = 0; i < 50 && !started; ++i) {
    started = number("position") > 0.3;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(started);

  ctl("position 12");
  bool moved = false;
  for (int i = 0; i < 50 && !moved; ++i) {
    moved = number("position") >= 11.5;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(moved) << ctl("position");
  EXPECT_LT(number("position"), 19.0);
  ctl("position 5-");
  bool back = false;
  for (int i = 0; i < 50 && !back; ++i) {
    back = number("position") < 11.0;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(back) << ctl("position");

  // The volume is the volume slider's (0..63).
  ctl("volume 0.5");
  EXPECT_NEAR(32.0 / 63, std::atof(ctlUntil("volume", "0.507937").c_str()), 1e-6);
  ctl("volume 0");
  EXPECT_EQ("0.000000", ctlUntil("volume", "0.000000"));

  // Loop and shuffle are the play orders SEQ, SEK, RND, RNK.
  struct Order {
    const char* loop;
    const char* shuffle;
    const char* setting;
  };
  for (const Order& o : {Order{"Playlist", "Off", "00000001"}, Order{"Playlist", "On", "00000003"},
                         Order{"None", "On", "00000002"}, Order{"None", "Off", "00000000"},
                         Order{"Track", "Off", "00000001"}}) {
    ctl(std::string("loop ") + o.loop);
    ctl(std::string("shuffle ") + o.shuffle);
    EXPECT_EQ(std::string(o.loop) == "Track" ? "Playlist" : o.loop, ctl("loop")) << o.loop;
    EXPECT_EQ(o.shuffle, ctl("shuffle")) << o.shuffle;
  }
  // The last order chosen (SEK) is the player's setting, saved at exit.
  EXPECT_EQ(0, player.Close());
  EXPECT_NE(std::string::npos, player.registryText().find("\"play\"=dword:00000001")) << player.registryText();
}

TEST_F(Mpris, OpenUriPlaysATrackOfTheDeviceAndShowsItsCover) {
  makeTaggedTracks();
  const std::string cover = player.scratch() + "/cover.jpg";
  ASSERT_EQ(0, testsupport::run("ffmpeg -loglevel error -y -f lavfi -i color=red:s=32x32 -frames:v 1 " +
                                shellQuote(cover)));
  ASSERT_TRUE(MakeTrack(music("c with cover.mp3"), "-r 44100 -c 2", "synth 20 sine 550",
                        "-b 128 --tt Covered --ti " + shellQuote(cover)));
  const std::string card = player.scratch() + "/card";
  ASSERT_EQ(0, mkdir(card.c_str(), 0755));
  ASSERT_TRUE(MakeTrack(card + "/d on card.mp3", "-r 44100 -c 2", "synth 20 sine 770", "-b 128 --tt 'From the card'"));
  player.env("QMTARVO_CARD", card);
  ASSERT_TRUE(player.Start({"-noi:1"}));
  player.WaitForInput();

  // A track of the storage card, by its host path.
  int cardRc = -1;
  ctl("open " + shellQuote("file://" + card + "/d%20on%20card.mp3"), &cardRc);
  EXPECT_EQ(0, cardRc);
  EXPECT_EQ("From the card", ctlUntil("metadata xesam:title", "From the card"));
  // Its loop runs before the next choice (a stop asked between the choice
  // of a track and the start of its loop is not seen by that loop).
  bool started = false;
  for (int i = 0; i < 50 && !started; ++i) {
    started = number("position") > 0.3;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(started);

  const std::string url = "file://" + player.root() + "/My%20Documents/c%20with%20cover.mp3";
  int rc = -1;
  ctl("open " + shellQuote(url), &rc);
  EXPECT_EQ(0, rc);
  EXPECT_EQ("Covered", ctlUntil("metadata xesam:title", "Covered"));
  EXPECT_EQ("Playing", ctl("status"));
  // The cover is saved under the cache folder, byte for byte.
  const std::string art = ctl("metadata mpris:artUrl");
  const std::string folder = "file://" + player.scratch() + "/cache/qmtarvo/art/";
  ASSERT_EQ(0u, art.rfind(folder, 0)) << art;
  EXPECT_EQ(testsupport::readFile(cover), testsupport::readFile(art.substr(7)));

  // Files that are not tracks of the list are refused, and play goes on.
  for (const std::string& bad : {std::string("file:///etc/passwd"), "file://" + player.root() + "/nothing.mp3",
                                 std::string("http://127.0.0.1/a.mp3"), std::string("file:///a%zz.mp3")}) {
    const std::string answer = ctl("open " + shellQuote(bad), &rc);
    EXPECT_NE(std::string::npos, answer.find("InvalidArgs")) << bad << ": " << answer;
  }
  EXPECT_EQ("Covered", ctl("metadata xesam:title"));
  EXPECT_EQ(0, player.Close());
}

TEST_F(Mpris, PropertiesChangedFollowsTheScreensButtons) {
  makeTaggedTracks();
  ASSERT_TRUE(player.Start({"-noi:1"}));
  player.WaitForInput();
  // playerctl --follow prints each value it is signalled.
  const std::string status = player.scratch() + "/status.txt", title = player.scratch() + "/title.txt";
  const auto read = [](const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  for (const auto& [what, file] : {std::pair{"status", status}, std::pair{"metadata xesam:title", title}})
    ASSERT_EQ(0, testsupport::run("DBUS_SESSION_BUS_ADDRESS=" + shellQuote(bus_) + " timeout 30 playerctl -p tarvo --follow " +
                                  what + " > " + shellQuote(file) + " 2>&1 &"));
  // A follower prints the value it finds first (the title follower has
  // none before a track plays): wait for the status one to be listening.
  for (int i = 0; i < 200 && read(status).rfind("Stopped\n", 0) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  player.Tap(129, 300);  // the play button on the screen
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  player.Tap(219, 300);  // next
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  player.Tap(159, 300);  // pause
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  player.Tap(189, 300);  // stop
  std::string seen;
  for (int i = 0; i < 100; ++i) {
    seen = read(status);
    if (seen.find("Stopped\n", seen.find("Paused")) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // (The next button stops and plays again in one command: a look may
  // fall between, so only the start and the end are fixed.)
  EXPECT_EQ(0u, seen.rfind("Stopped\nPlaying\n", 0)) << seen;
  const std::string end = "Playing\nPaused\nStopped\n";
  EXPECT_TRUE(seen.size() >= end.size() && seen.compare(seen.size() - end.size(), end.size(), end) == 0) << seen;
  const std::string titles = read(title);
  EXPECT_NE(std::string::npos, titles.find("Night Song\nb\n")) << titles;
  EXPECT_EQ(0, player.Close());
}

TEST_F(Mpris, WithoutASessionBusThePlayerRunsAndSaysSoOnce) {
  makeTaggedTracks();
  player.env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + player.scratch() + "/no-such-bus");
  const std::string played = player.scratch() + "/played.wav";
  player.env("QMTARVO_AUDIO", "wav:" + played);
  ASSERT_TRUE(player.Start({"-noi:1"}));
  player.WaitForInput();
  player.Tap(129, 300);  // play
  player.Do("wait 1500");
  EXPECT_EQ(0, player.Close());
  const std::vector<uint8_t> bytes = testsupport::readFile(player.scratch() + "/player.log");
  const std::string log(bytes.begin(), bytes.end());
  const size_t at = log.find("MPRIS is off");
  ASSERT_NE(std::string::npos, at) << log;
  EXPECT_EQ(std::string::npos, log.find("MPRIS is off", at + 1)) << log;
  const size_t lineStart = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
  EXPECT_EQ(0u, log.compare(lineStart, 24, "qmtarvo: no session bus ")) << log;
  // It played as before: the tracks' audio went to the sink.
  std::vector<int16_t> samples;
  int channels = 0, rate = 0;
  ASSERT_TRUE(ReadWavData(played, samples, channels, rate));
  EXPECT_EQ(44100, rate);
  EXPECT_GT(samples.size(), 44100u);
}

}  // namespace
}  // namespace uitest
