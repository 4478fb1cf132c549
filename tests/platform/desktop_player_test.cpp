// The desktop player (mpv with a null audio output) driven through the
// window-message adapter.
#include "platform/desktop/desktop_player_json.h"
#include "platform/kernel/threads.h"

#include "tests/platform/desktop_player_fixture.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

// How long mpv may take to answer: the server allows 7 s, a loaded test
// machine sometimes needs more.
constexpr DWORD kStartLimitMs = 20000;

using fixture::makeMp3;

// Gives each test its own player script, song and runtime folder. The player is a separate process
// reached through a socket in that folder, so TearDown has to end it before the next test starts
// with none.
class DesktopPlayer : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture::setUpPlayerScene(scene);
    // A failure or skip inside setUpPlayerScene leaves only that function, so it has to be checked
    // for again here.
    if (HasFatalFailure() || IsSkipped()) return;
    player = fixture::writeMpvScript(dir);
  }
  // GoogleTest runs this even after a skipped or failed SetUp. The runtime folder may then still
  // be empty, in which case endPlayer removes nothing.
  void TearDown() override { fixture::endPlayer(runtime); }

  // Starts the player, waits until it answers and only then looks up its window, because a look-up
  // needs a running player. The look-up makes older handles invalid, so callers must go on with
  // the one returned; it is null, with a failure recorded, when no player was found.
  HWND play(const std::string& file) {
    EXPECT_EQ(desk::startDesktopPlayer(player, file), 0u);
    EXPECT_EQ(desk::waitForDesktopPlayerIdle(kStartLimitMs), 0u);
    HWND w = desk::FindWindowA(desk::kWinampClass, nullptr);
    EXPECT_NE(w, nullptr);
    return w;
  }
  // The message carries the query number last: value(w, 1, 105) sends 1 as wParam and 105 as
  // lParam.
  static LRESULT value(HWND w, WPARAM which, LPARAM query) { return desk::SendMessageA(w, WM_USER, which, query); }
  // Asks the player itself over its socket rather than through a window message, which gives the
  // tests an independent view of what a message did. On failure it returns NAN, which compares
  // equal to nothing, so a following EXPECT_EQ fails as well.
  static double number(const char* name) {
    nlohmann::json v;
    EXPECT_TRUE(desk::desktopPlayerRequest(nlohmann::json::array({"get_property", name}), &v)) << name;
    return v.is_number() ? v.get<double>() : NAN;
  }
  // Like number, but a failed request or a value that is no string gives "" without recording a
  // failure.
  static std::string text(const char* name) {
    nlohmann::json v;
    return desk::desktopPlayerRequest(nlohmann::json::array({"get_property", name}), &v) && v.is_string()
               ? v.get<std::string>()
               : "";
  }
  // Waits until the player's position is past `ms`.
  static bool positionReaches(HWND w, LRESULT ms) {
    // Tries 150 times, 20 ms apart, so it gives up after about 3 seconds plus the time the queries
    // take. A stopped player answers -1 and never gets there.
    for (int i = 0; i < 150; ++i) {
      if (value(w, 0, 105) >= ms) return true;
      Sleep(20);
    }
    return false;
  }

  // The references below are bound to the strings inside this object, so they show what SetUp
  // fills in later. It stands first so that it is constructed before them.
  fixture::PlayerScene scene;
  const std::string& dir = scene.dir;
  const std::string& runtime = scene.runtime;
  const std::string& song = scene.song;
  std::string player;
};

TEST_F(DesktopPlayer, PlaysTheFileAndReportsItsFormatLengthAndPosition) {
  HWND w = play(song);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(desk::IsWindow(w));
  EXPECT_EQ(value(w, 0, 104), 1);  // playing
  // The length comes in whole seconds, and the sampling rate below in whole kilohertz: 44.1
  // becomes 44. The position further down is in milliseconds, so for this song it stays below
  // 20000.
  EXPECT_EQ(value(w, 1, 105), 20);
  EXPECT_EQ(value(w, 0, 126), 44);
  EXPECT_NEAR(static_cast<double>(value(w, 1, 126)), 128.0, 8.0);
  EXPECT_EQ(value(w, 2, 126), 2);
  LRESULT first = value(w, 0, 105);
  EXPECT_GE(first, 0);
  EXPECT_LT(first, 20000);
  // The null output plays in real time: the position moves on.
  EXPECT_TRUE(positionReaches(w, first + 200));
  EXPECT_EQ(text("path"), song);
}

TEST_F(DesktopPlayer, TheNameIsOneArgumentNeverAShellWord) {
  // The name holds spaces, both kinds of quotes, a semicolon and a command substitution. If it
  // passed through a shell, the touch command would leave a file named "pwned", which is looked
  // for below.
  std::string odd = dir + "/-- odd \"name\" $(touch pwned); 'x'.mp3";
  ASSERT_TRUE(makeMp3(odd, 5));
  HWND w = play(odd);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(text("path"), odd);
  EXPECT_EQ(value(w, 1, 105), 5);
  EXPECT_NE(access((dir + "/pwned").c_str(), F_OK), 0);
  EXPECT_NE(access("pwned", F_OK), 0);
}

TEST_F(DesktopPlayer, ARelativeNameIsTakenFromTheServersFolder) {
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  HWND w = play("song.mp3");
  // Goes back before the handle is checked, so that a failed start does not leave the later tests
  // in the scratch folder.
  EXPECT_EQ(chdir(previous), 0);
  ASSERT_NE(w, nullptr);
  // The file was named relative to the current folder, yet the player reports its full path.
  EXPECT_EQ(text("path"), song);
}

TEST_F(DesktopPlayer, ASecondStartLoadsTheFileIntoTheRunningPlayer) {
  HWND w = play(song);
  ASSERT_NE(w, nullptr);
  // The process id serves as the player's identity: the same number after the second start means
  // that no new process took over.
  double pid = number("pid");
  std::string other = dir + "/other.mp3";
  ASSERT_TRUE(makeMp3(other, 7));
  w = play(other);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(number("pid"), pid);
  EXPECT_EQ(text("path"), other);
  // The new file is 7 seconds long and the first one 20, so the length shows which of them is
  // loaded.
  EXPECT_EQ(value(w, 1, 105), 7);
  EXPECT_EQ(value(w, 0, 104), 1);
}

TEST_F(DesktopPlayer, ControlsPauseSeekVolumeStopAndPlay) {
  HWND w = play(song);
  ASSERT_NE(w, nullptr);

  // The same command pauses and resumes: the state goes from 1 to 3 and, sent again, back to 1.
  desk::SendMessageA(w, WM_COMMAND, 40046, 0);
  EXPECT_EQ(value(w, 0, 104), 3);  // paused
  desk::SendMessageA(w, WM_COMMAND, 40046, 0);
  EXPECT_EQ(value(w, 0, 104), 1);

  // The message's scale of 0 to 255 is mapped to the player's 0 to 100: 255 gives 100, and 51
  // gives 51 * 100 / 255 = 20.
  desk::SendMessageA(w, WM_USER, 255, 122);
  EXPECT_EQ(number("volume"), 100.0);
  desk::SendMessageA(w, WM_USER, 51, 122);
  EXPECT_EQ(number("volume"), 20.0);
  desk::SendMessageA(w, WM_USER, 0, 122);
  EXPECT_EQ(number("volume"), 0.0);

  // Seeks to 12 seconds. The song plays on during the checks, so the upper bound leaves 2.5
  // seconds for slow answers.
  desk::SendMessageA(w, WM_USER, 12000, 106);
  EXPECT_TRUE(positionReaches(w, 12000));
  EXPECT_LT(value(w, 0, 105), 14500);
  desk::SendMessageA(w, WM_COMMAND, 40144, 0);  // back 5 s
  // From 12000 to 14500 ms, five seconds back is 7000 to 9500; the lower bound allows half a
  // second more for an inexact seek.
  LRESULT back = value(w, 0, 105);
  EXPECT_GE(back, 6500);
  EXPECT_LT(back, 9500);
  desk::SendMessageA(w, WM_COMMAND, 40148, 0);  // forward 5 s
  // The same sum forwards: 6500 to 9500 ms plus 5000 gives 11500 to 14500.
  EXPECT_TRUE(positionReaches(w, 11500));
  EXPECT_LT(value(w, 0, 105), 14500);

  // An unknown command changes nothing.
  desk::SendMessageA(w, WM_COMMAND, 40048, 0);
  EXPECT_EQ(value(w, 0, 104), 1);

  desk::SendMessageA(w, WM_COMMAND, 40047, 0);  // stop
  EXPECT_EQ(value(w, 0, 104), 0);
  // Once stopped, the position and the length both read -1, which keeps "stopped" apart from a
  // position of 0.
  EXPECT_EQ(value(w, 0, 105), -1);
  EXPECT_EQ(value(w, 1, 105), -1);

  desk::SendMessageA(w, WM_COMMAND, 40045, 0);  // play: the last file again
  bool playing = false;
  // Loading takes a moment, so this polls for about 3 seconds until the state is playing and a
  // position is known.
  for (int i = 0; i < 150 && !playing; ++i) {
    playing = value(w, 0, 104) == 1 && value(w, 0, 105) >= 0;
    if (!playing) Sleep(20);
  }
  EXPECT_TRUE(playing);
  EXPECT_EQ(text("path"), song);
}

TEST_F(DesktopPlayer, NoPlayerNoWindow) {
  EXPECT_EQ(desk::FindWindowA(desk::kWinampClass, nullptr), nullptr);
  EXPECT_FALSE(desk::IsWindow(nullptr));
  // A null handle is harmless: the message is answered with 0.
  EXPECT_EQ(desk::SendMessageA(nullptr, WM_USER, 0, 104), 0);
  HWND w = play(song);
  ASSERT_NE(w, nullptr);
  // A look-up for another class finds nothing, but it still counts as a look-up and makes w
  // invalid.
  EXPECT_EQ(desk::FindWindowA("Some Other Class", nullptr), nullptr);
  // Each look-up replaces the previous handle.
  EXPECT_FALSE(desk::IsWindow(w));
  HWND again = desk::FindWindowA(desk::kWinampClass, nullptr);
  ASSERT_NE(again, nullptr);
  EXPECT_FALSE(desk::IsWindow(w));
  EXPECT_TRUE(desk::IsWindow(again));
}

TEST_F(DesktopPlayer, StartFailuresAndAPlayerThatNeverAnswers) {
  EXPECT_EQ(desk::startDesktopPlayer(dir + "/no-such-player", song), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  std::string quitter = fixture::writeScript(dir + "/quitter.sh", "#!/bin/sh\nexit 3\n");
  // The script can be run, so the start succeeds. That it exits at once only shows in the wait, as
  // WAIT_FAILED and not as a timeout.
  EXPECT_EQ(desk::startDesktopPlayer(quitter, song), 0u);
  EXPECT_EQ(desk::waitForDesktopPlayerIdle(7000), WAIT_FAILED);
  std::string sleeper = fixture::writeScript(dir + "/sleeper.sh", "#!/bin/sh\nexec sleep 3\n");
  EXPECT_EQ(desk::startDesktopPlayer(sleeper, song), 0u);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(desk::waitForDesktopPlayerIdle(300), static_cast<DWORD>(WAIT_TIMEOUT));
  // The script sleeps for 3 seconds, so returning within 2 shows that the wait kept to its 300 ms
  // and did not last until the process ended.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(desk::FindWindowA(desk::kWinampClass, nullptr), nullptr);
}

// A stand-in player that answers the look-up and then dies (its socket
// closes) at the next request, as mpv killed between two of the server's
// messages does.
TEST(DesktopPlayerGone, APlayerThatDiesDuringAMessageAnswersZeroNotStopped) {
  const std::string runtime = fixture::useFreshRuntimeFolder();
  ASSERT_FALSE(runtime.empty());
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = desk::desktopPlayerSocket();
  // The path must be shorter than the field, not just as long, to leave room for the ending zero,
  // which the zeroed structure supplies.
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size());
  ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
  ASSERT_EQ(0, listen(listener, 1));
  std::thread standIn([listener] {
    int fd = accept(listener, nullptr, nullptr);
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') line += c;
    const auto request = nlohmann::json::parse(line, nullptr, false);
    // Sends back the request's own id, by which an answer is matched to its question.
    const std::string answer = nlohmann::json{{"request_id", request.value("request_id", 0)},
                                              {"error", "success"}, {"data", "0.0"}}.dump() + "\n";
    EXPECT_EQ(static_cast<ssize_t>(answer.size()), write(fd, answer.data(), answer.size()));
    // Reads the second request to its end and then closes the connection without answering, which
    // is the moment this test is about.
    while (read(fd, &c, 1) == 1 && c != '\n') {}
    close(fd);
  });
  HWND w = desk::FindWindowA(desk::kWinampClass, nullptr);
  EXPECT_NE(w, nullptr);
  EXPECT_EQ(0, desk::SendMessageA(w, WM_USER, 0, 105));  // not -1, which would mean "stopped"
  standIn.join();
  // The failed message has made the handle invalid, so the next query is answered with 0 as well.
  EXPECT_FALSE(desk::IsWindow(w));
  EXPECT_EQ(0, desk::SendMessageA(w, WM_USER, 1, 105));
  close(listener);
  std::error_code ignored;
  std::filesystem::remove_all(runtime, ignored);
}

// Ended children of this process whose command is `name`.
int zombieChildren(const std::string& name) {
  int count = 0;
  // Looks through every entry of /proc. Those that are no process have no status file to read, so
  // nothing matches and they are not counted.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream status(entry.path() / "status");
    std::string line, command;
    bool zombie = false, ours = false;
    while (std::getline(status, line)) {
      // Linux cuts this name to 15 characters, so the scripts searched for need short names. For a
      // script it is the script's file name, not the shell's.
      if (line.rfind("Name:\t", 0) == 0) command = line.substr(6);
      if (line.rfind("State:\tZ", 0) == 0) zombie = true;
      if (line == "PPid:\t" + std::to_string(getpid())) ours = true;
    }
    if (zombie && ours && command == name) ++count;
  }
  return count;
}

// A player the user quits is reaped by the next start rather than staying
// behind as a zombie for the rest of the server's run.
TEST_F(DesktopPlayer, PlayersThatEndedDoNotStayBehind) {
  const std::string ender = fixture::writeScript(dir + "/ender.sh", "#!/bin/sh\nexit 0\n");
  for (int round = 1; round <= 3; ++round) {
    ASSERT_EQ(desk::startDesktopPlayer(ender, song), 0u);
    int zombies = 0;
    // Waits up to 3 seconds for the script to end and become a zombie, which it stays until this
    // process collects it.
    for (int i = 0; i < 300 && (zombies = zombieChildren("ender.sh")) == 0; ++i) Sleep(10);
    // Exactly one in each round: the start has collected the previous round's child. If it did
    // not, the third round would count three.
    EXPECT_EQ(zombies, 1) << "round " << round;
  }
}

}  // namespace

namespace {

// Signal 0 is not delivered; it only tests whether the process exists. A zombie still exists, so
// true means that the process has ended and has also been collected. Gives up after about 3
// seconds.
bool processGone(pid_t pid) {
  for (int i = 0; i < 300; ++i) {
    if (kill(pid, 0) != 0) return true;
    Sleep(10);
  }
  return false;
}

// Polls for about 3 seconds, because the script may not have created the file yet or may have
// created it without the number written. Returns 0 if no positive number turns up.
pid_t pidWrittenTo(const std::string& file) {
  for (int i = 0; i < 300; ++i) {
    std::ifstream in(file);
    long pid = 0;
    if (in >> pid && pid > 0) return static_cast<pid_t>(pid);
    Sleep(10);
  }
  return 0;
}

// A player that never answers is ended before the next start instead of
// piling up behind it, and the players still running end with the server.
TEST_F(DesktopPlayer, APlayerThatDoesNotAnswerIsEndedBeforeTheNextStarts) {
  const std::string pidFile = dir + "/mute.pid";
  // exec keeps the process id, so the number written by the shell is also that of the sleep that
  // replaces it.
  const std::string mute =
      fixture::writeScript(dir + "/mute.sh", "#!/bin/sh\necho $$ > '" + pidFile + "'\nexec sleep 60\n");
  ASSERT_EQ(desk::startDesktopPlayer(mute, song), 0u);
  const pid_t first = pidWrittenTo(pidFile);
  ASSERT_GT(first, 0);
  EXPECT_EQ(desk::waitForDesktopPlayerIdle(200), static_cast<DWORD>(WAIT_TIMEOUT));
  // Without this, the second pidWrittenTo could read the first player's id again before the new
  // script has written its own.
  std::filesystem::remove(pidFile);
  ASSERT_EQ(desk::startDesktopPlayer(mute, song), 0u);
  EXPECT_TRUE(processGone(first)) << "the player that did not answer still runs";
  const pid_t second = pidWrittenTo(pidFile);
  ASSERT_GT(second, 0);
  EXPECT_NE(first, second);
  desk::endDesktopPlayers();
  EXPECT_TRUE(processGone(second));
}

// A player without a sound device gives up on every file: the reason is
// there for the caller to tell.
TEST_F(DesktopPlayer, APlayerWithoutASoundDeviceSaysSo) {
  const std::string silent = fixture::writeScript(
      dir + "/no-device.sh", "#!/bin/sh\nexec mpv --ao=alsa --audio-device=alsa/tarvo-no-such-device --vo=null \"$@\"\n");
  ASSERT_EQ(desk::startDesktopPlayer(silent, song), 0u);
  // The wait succeeds although there is no sound: the player runs and answers, and only playing
  // the file failed.
  ASSERT_EQ(desk::waitForDesktopPlayerIdle(kStartLimitMs), 0u);
  EXPECT_EQ("audio output initialization failed", desk::desktopPlayerFileError());
  // A player that plays has nothing to say.
  desk::endDesktopPlayers();
  // Starts a new player with the null output; the message of the one before must not linger.
  play(song);
  EXPECT_EQ("", desk::desktopPlayerFileError());
}

}  // namespace
