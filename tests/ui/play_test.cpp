// Playing: the real player's play control and track list, offscreen. The
// first track's sound on the wav: sink, the transport buttons, the status
// figures while a track plays, the queue at start-up and the hardware
// buttons.

#include <unistd.h>

#include <filesystem>

#include "tests/ui/ui_fixture.h"

namespace {

using uitest::countNear;
using uitest::near;
using uitest::Player;
using uitest::PlayerTest;
using uitest::Screen;

class PlayTest : public PlayerTest {};

// At start-up the list holds every track, ticked and numbered, in green on
// black; the meter band goes back to the list when the meters are off.
TEST_F(PlayTest, TrackListAtStartAndUnderTheMeterBand) {
  makeTracks(3);
  ASSERT_TRUE(player.Start({"-noi:1"}));
  const Screen s = player.Shot("list");
  EXPECT_GT(countNear(s, 2, 100, 236, 280, 0x000000), 10000);
  EXPECT_GT(countNear(s, 2, 100, 236, 280, 0x00FF00), 50);
  // Three rows with a ticked box and a number.
  EXPECT_GT(countNear(s, 2, 115, 60, 165, 0x00FF00), 30);
  player.WaitForInput();
  for (int i = 0; i < 3; ++i) player.Tap(186, 59);  // " VU ": needles, bar, off
  const Screen off = player.Shot("meters-off");
  EXPECT_LT(countNear(off, 1, 98, 237, 110, 0xE0E0E0), 100);
  EXPECT_EQ(player.Close(), 0);
}

// With settings stored, the list is black on white on a grey display (the
// first run keeps the defaults' green on black).
TEST_F(PlayTest, GreyDisplayListIsBlackOnWhite) {
  makeTracks(1);
  player.settings({"\"vu\"=dword:00000000"});
  player.env("QMTARVO_DISPLAY_BPP", "4");
  ASSERT_TRUE(player.Start({"-noi:1"}));
  const Screen s = player.Shot("grey-list");
  EXPECT_GT(countNear(s, 2, 120, 236, 280, 0xFFFFFF), 10000);
  EXPECT_EQ(player.Close(), 0);
}

// The first track's sound on the wav: sink is what qmtarvo-decode makes of
// the same file with the same (first-run) settings.
TEST_F(PlayTest, PlayGivesTheFirstTracksDecodedAudio) {
  ASSERT_TRUE(uitest::MakeTrack(music("A first.mp3"), "-r 44100 -c 2", "synth 2 pluck C4 pluck G4", "-b 128"));
  ASSERT_TRUE(uitest::MakeTrack(music("B second.mp3"), "-r 44100 -c 2", "synth 1 sine 300", "-b 128"));
  const std::string out = player.scratch() + "/played.wav";
  player.env("QMTARVO_AUDIO", "wav:" + out);
  ASSERT_TRUE(player.Start({"-noi:1"}));
  player.WaitForInput();
  player.Tap(129, 300);  // play
  player.Do("wait 1500");
  player.Tap(189, 300);  // stop
  EXPECT_EQ(player.Close(), 0);

  const std::string ref = player.scratch() + "/ref.wav";
  ASSERT_EQ(testsupport::run(testsupport::shellQuote(testsupport::binDir() + "/qmtarvo-decode") + " " +
                             testsupport::shellQuote(music("A first.mp3")) + " " + testsupport::shellQuote(ref)),
            0);
  std::vector<int16_t> got, want;
  int gotChannels = 0, gotRate = 0, wantChannels = 0, wantRate = 0;
  ASSERT_TRUE(uitest::ReadWavData(out, got, gotChannels, gotRate));
  ASSERT_TRUE(uitest::ReadWavData(ref, want, wantChannels, wantRate));
  EXPECT_EQ(gotChannels, wantChannels);
  EXPECT_EQ(gotRate, wantRate);
  ASSERT_GE(got.size(), want.size());
  // The first track, sample for sample (the second may follow it).
  size_t differing = 0;
  for (size_t i = 0; i < want.size(); ++i)
    if (got[i] != want[i]) ++differing;
  EXPECT_EQ(differing, 0u) << "of " << want.size();
}

// A host folder given as the storage card (-card:DIR, QMTARVO_CARD) plays
// through the default mask's scan, and every file in it keeps its size,
// time and mode.
TEST_F(PlayTest, AStorageCardPlaysAndStaysUntouched) {
  const std::string card = player.scratch() + "/My Music";
  std::filesystem::create_directories(card + "/Album");
  ASSERT_TRUE(uitest::MakeTrack(card + "/Album/Only.mp3", "-r 44100 -c 2", "synth 1 sine 500", "-b 128"));
  testsupport::writeFile(card + "/list.txt", {'x'});
  auto listing = [&] {
    std::string out;
    testsupport::runCapture("cd " + testsupport::shellQuote(card) + " && find . -printf '%p:%s:%m:%T@\\n' | sort", out);
    return out;
  };
  const std::string before = listing();
  for (bool bySwitch : {true, false}) {
    SCOPED_TRACE(bySwitch ? "-card:" : "QMTARVO_CARD");
    const std::string out = player.scratch() + "/card.wav";
    std::filesystem::remove(out);
    player.env("QMTARVO_AUDIO", "wav:" + out);
    player.env("QMTARVO_CARD", bySwitch ? "" : card);
    std::vector<std::string> args{"-noi:1"};
    if (bySwitch) args.push_back("-card:" + card);
    ASSERT_TRUE(player.Start(args));
    player.WaitForInput();
    player.Tap(129, 300);  // play
    player.Do("wait 1500");
    EXPECT_EQ(player.Close(), 0);
    std::vector<int16_t> got;
    int channels = 0, rate = 0;
    ASSERT_TRUE(uitest::ReadWavData(out, got, channels, rate));
    EXPECT_EQ(rate, 44100);
    EXPECT_GT(got.size(), 44100u);  // the card's second of sound
    EXPECT_EQ(listing(), before);
    EXPECT_FALSE(std::filesystem::exists(player.root() + "/Storage Card"));
  }
}

TEST_F(PlayTest, TransportButtonsAndStatusFiguresWhilePlaying) {
  ASSERT_TRUE(uitest::MakeTrack(music("Long [Alpha].mp3"), "-r 44100 -c 2", "synth 12 pluck C4 pluck E4", "-b 128"));
  ASSERT_TRUE(uitest::MakeTrack(music("Mono [Beta].mp3"), "-r 44100 -c 1", "synth 12 sine 440", "-b 96"));
  ASSERT_TRUE(player.Start({"-noi:1"}));
  player.WaitForInput();
  const Screen id = player.Shot("before-play");
  tapTab(id, 1);
  player.Tap(129, 300);  // play
  player.Do("wait 1500");
  const Screen first = player.Shot("playing");
  // Play is lit while playing; the status row shows the rate and bit rate.
  EXPECT_TRUE(near(first.at(121, 312), 0x808080)) << std::hex << first.at(121, 312);
  EXPECT_GT(countNear(first, 10, 80, 68, 96, 0x000000), 20);    // "44100 Hz"
  EXPECT_GT(countNear(first, 130, 80, 160, 96, 0x000000), 10);  // "128"
  player.Do("wait 2000");
  const Screen later = player.Shot("playing-later");
  EXPECT_GT(later.differences(first, 9, 24, 70, 44), 10);     // elapsed time moved
  EXPECT_GT(later.differences(first, 160, 24, 215, 44), 10);  // remaining time moved
  EXPECT_GT(later.differences(first, 56, 26, 161, 40), 4);    // the seek slider moved

  player.Tap(159, 300);  // pause
  // The status panel shows the position once a main tick (980 ms).
  player.Do("wait 1200");
  const Screen paused = player.Shot("paused");
  EXPECT_TRUE(near(paused.at(151, 312), 0x808080));
  player.Do("wait 1500");
  const Screen stillPaused = player.Shot("still-paused");
  EXPECT_EQ(stillPaused.differences(paused, 9, 24, 70, 44), 0);
  player.Tap(159, 300);  // pause again: play on
  player.Tap(219, 300);  // next: the mono track
  player.Do("wait 1500");
  const Screen next = player.Shot("next");
  EXPECT_GT(countNear(next, 60, 80, 106, 96, 0x000000), 10);  // "Mono"
  EXPECT_GT(next.differences(later, 60, 80, 106, 96), 10);
  player.Tap(189, 300);  // stop
  const Screen stopped = player.Shot("stopped");
  EXPECT_TRUE(near(stopped.at(121, 312), 0xFFFFFF));
  EXPECT_TRUE(near(stopped.at(151, 312), 0xFFFFFF));
  EXPECT_EQ(player.Close(), 0);
}

TEST_F(PlayTest, HardwareButtonsAsHotKeysAndKeys) {
  ASSERT_TRUE(uitest::MakeTrack(music("Tune.mp3"), "-r 44100 -c 2", "synth 10 sine 440", "-b 128"));
  ASSERT_TRUE(player.Start({"-noi:1"}));
  player.WaitForInput();
  player.Do("hotkey 196");  // play/pause button: play
  player.Do("wait 500");
  EXPECT_TRUE(near(player.Shot("hotkey-play").at(121, 312), 0x808080));
  // As a key it goes to the window with the focus: a tap on the panel gives
  // it to the main window.
  player.Tap(100, 60);
  player.Do("key 196");  // pause
  EXPECT_TRUE(near(player.Shot("key-pause").at(151, 312), 0x808080));
  player.Do("hotkey 195");  // stop
  const Screen stopped = player.Shot("hotkey-stop");
  EXPECT_TRUE(near(stopped.at(121, 312), 0xFFFFFF));
  player.Do("hotkey 197");  // the fifth button: display off
  EXPECT_EQ(player.Shot("fifth-off").count(0, 0, 240, 320, 0x000000), 240 * 320);
  player.Do("hotkey 197");  // and on again
  EXPECT_LT(player.Shot("fifth-on").count(0, 0, 240, 320, 0x000000), 240 * 200);
  EXPECT_EQ(player.Close(), 0);
}

}  // namespace


namespace {

using uitest::countNear;
using uitest::near;
using uitest::PlayerTest;
using uitest::Screen;

class MeterTest : public PlayerTest {};

// Needle meters follow what plays: a full-scale track swings the needles to
// the right and lights the clip lamps; silence leaves them at rest, lamps off.
TEST_F(MeterTest, NeedlesReactToALoudAndASilentTrack) {
  ASSERT_TRUE(uitest::MakeTrack(music("A loud.mp3"), "-r 44100 -c 2", "synth 6 square 220 square 330", "-b 128"));
  ASSERT_TRUE(uitest::MakeTrack(music("B silent.mp3"), "-r 44100 -c 2", "trim 0 6", "-b 128"));
  player.settings({"\"vu\"=dword:00000001", "\"st\"=dword:00000000"});
  ASSERT_TRUE(player.Start({"-noi:1"}));
  player.WaitForInput();
  player.Tap(129, 300);  // play the loud track
  player.Do("wait 1500");
  const Screen loud = player.Shot("needles-loud");
  // Full scale: the needle from the pivot (60, 160) to (112, 108), lamps red.
  EXPECT_FALSE(near(loud.at(86, 134), 0xFFFFFF)) << std::hex << loud.at(86, 134);
  EXPECT_TRUE(near(loud.at(34, 134), 0xFFFFFF)) << std::hex << loud.at(34, 134);
  // The left channel's square clips (red lamp); the right one's lamp is lit,
  // red on a clip, else green.
  EXPECT_GT(countNear(loud, 53, 159, 68, 163, 0xFF0000, 16), 10);
  EXPECT_GT(countNear(loud, 173, 159, 188, 163, 0xFF0000, 16) + countNear(loud, 173, 159, 188, 163, 0x00FF00, 16), 10);
  player.Tap(219, 300);  // next: the silent track
  player.Do("wait 2500");
  const Screen silent = player.Shot("needles-silent");
  EXPECT_FALSE(near(silent.at(34, 134), 0xFFFFFF)) << std::hex << silent.at(34, 134);  // at rest
  EXPECT_TRUE(near(silent.at(86, 134), 0xFFFFFF));
  EXPECT_EQ(countNear(silent, 53, 159, 68, 163, 0xFF0000, 16), 0);
  EXPECT_EQ(player.Close(), 0);
}

// The equalizer tab tapped again switches the curve off: the next track is
// decoded flat, as qmtarvo-decode --flat decodes it.
TEST_F(MeterTest, FlatEqualizerChangesTheDecodedOutput) {
  ASSERT_TRUE(uitest::MakeTrack(music("Tune.mp3"), "-r 44100 -c 2", "synth 2 pluck C3 pluck G4", "-b 128"));
  const std::string out = player.scratch() + "/flat.wav";
  player.env("QMTARVO_AUDIO", "wav:" + out);
  ASSERT_TRUE(player.Start({"-noi:1"}));
  player.WaitForInput();
  const Screen id = player.Shot("eq-before");
  tapTab(id, 2);
  const Screen eq = player.Shot("eq-panel");
  tapTab(eq, 2);  // " FLAT "
  player.Tap(129, 300);
  player.Do("wait 1500");
  EXPECT_EQ(player.Close(), 0);
  const std::string flat = player.scratch() + "/ref-flat.wav";
  const std::string curve = player.scratch() + "/ref-curve.wav";
  const std::string decode = testsupport::shellQuote(testsupport::binDir() + "/qmtarvo-decode");
  const std::string in = testsupport::shellQuote(music("Tune.mp3"));
  ASSERT_EQ(testsupport::run(decode + " --flat " + in + " " + testsupport::shellQuote(flat)), 0);
  ASSERT_EQ(testsupport::run(decode + " " + in + " " + testsupport::shellQuote(curve)), 0);
  std::vector<int16_t> got, wantFlat, wantCurve;
  int c = 0, r = 0;
  ASSERT_TRUE(uitest::ReadWavData(out, got, c, r));
  ASSERT_TRUE(uitest::ReadWavData(flat, wantFlat, c, r));
  ASSERT_TRUE(uitest::ReadWavData(curve, wantCurve, c, r));
  ASSERT_EQ(got.size(), wantFlat.size());
  EXPECT_TRUE(got == wantFlat);
  EXPECT_FALSE(got == wantCurve);
  // Saved: loudness off.
  EXPECT_NE(player.registryText().find("\"loudness\"=dword:00000000"), std::string::npos);
}

// Started with "INSTALL" the log carries the "Installed" line; started with
// no argument it is rewritten without it.
TEST_F(MeterTest, InstallAndTheEmptyCommandLineWriteTheLog) {
  makeTracks(1);
  ASSERT_TRUE(player.Start({"INSTALL", "-noi:1"}));
  EXPECT_EQ(player.Close(), 0);
  const std::vector<uint8_t> installed = testsupport::readFile(player.root() + "/qm_excpt.txt");
  EXPECT_NE(std::string(installed.begin(), installed.end()).find("Installed"), std::string::npos);
  ASSERT_TRUE(player.Start({}));
  EXPECT_EQ(player.Close(), 0);
  const std::vector<uint8_t> plain = testsupport::readFile(player.root() + "/qm_excpt.txt");
  EXPECT_FALSE(plain.empty());
  EXPECT_EQ(std::string(plain.begin(), plain.end()).find("Installed"), std::string::npos);
}

}  // namespace

namespace {

using uitest::near;
using uitest::PlayerTest;
using uitest::Screen;

class SeekTest : public PlayerTest {
 protected:
  // The seek slider's thumb: its dark right edge in row 28, or -1.
  static int thumbX(const Screen& s) {
    for (int x = 58; x < 161; ++x)
      if ((s.at(x, 28) & 0xFF) < 100) return x;
    return -1;
  }
  // Starts playing a 30-second track with the status panel (and its seek
  // slider) showing.
  void playLongTrackOnStatus() {
    ASSERT_TRUE(uitest::MakeTrack(music("Long.mp3"), "-r 44100 -c 2", "synth 30 pluck C4 pluck E4", "-b 128"));
    ASSERT_TRUE(player.Start({"-noi:1"}));
    player.WaitForInput();
    player.Tap(63, 10);  // STATUS
    player.Tap(129, 300);
  }
};

// Dragging the seek slider's thumb to the right seeks the track there.
TEST_F(SeekTest, DraggingTheSeekSliderMovesThePlayPosition) {
  ASSERT_NO_FATAL_FAILURE(playLongTrackOnStatus());
  player.Do("wait 2200");
  const Screen before = player.Shot("seek-before");
  const int x = thumbX(before);
  ASSERT_GT(x, 56);
  ASSERT_LT(x, 100);
  player.Do("down " + std::to_string(x - 2) + " 33");
  player.Do("move " + std::to_string(x + 20) + " 33");
  player.Do("move 130 33");
  player.Do("up 130 33");
  player.Do("wait 2200");
  const Screen after = player.Shot("seek-after");
  EXPECT_GT(thumbX(after), 115);
  EXPECT_GT(after.differences(before, 9, 24, 70, 44), 10);  // the elapsed time jumped
  player.Tap(189, 300);
  EXPECT_EQ(player.Close(), 0);
}

// Fast forward, held on its button, runs ahead of real time and the track
// plays on normally once it is let go.
TEST_F(SeekTest, FastForwardRunsAheadWhileHeld) {
  ASSERT_NO_FATAL_FAILURE(playLongTrackOnStatus());
  player.Do("wait 1000");
  player.Do("down 99 300");
  player.Do("wait 3000");
  player.Do("up 99 300");
  player.Do("wait 1100");
  const Screen s = player.Shot("fast-forward");
  // About 5 s of real time; at normal speed the thumb would stand near 17 %
  // of the 30 s track (x 74); held fast forward takes it well past a quarter.
  EXPECT_GT(thumbX(s), 84);
  EXPECT_TRUE(near(s.at(121, 312), 0x808080));  // still playing
  player.Tap(189, 300);
  EXPECT_EQ(player.Close(), 0);
}

// A track whose file shrinks while it plays (a small cache, so that the
// loop goes back to the file) ends at what is left, and the terminal is
// told which file and why.
TEST_F(PlayTest, ATrackWhoseFileShrinksWhileItPlaysIsNamedOnTheTerminal) {
  ASSERT_TRUE(uitest::MakeTrack(music("Long.mp3"), "-r 44100 -c 2", "synth 12 sine 440", "-b 128"));
  const std::string track = std::filesystem::canonical(music("Long.mp3")).string();
  const auto size = static_cast<long long>(std::filesystem::file_size(track));
  player.settings({"\"cache\"=dword:00000020"});
  player.env("QMTARVO_AUDIO", "null");
  ASSERT_TRUE(player.Start({"-noi:1"}));
  player.WaitForInput();
  player.Tap(129, 300);  // play
  long long read = -1;
  for (int i = 0; i < 30000 && !(read > 40000 && read < size / 2); ++i) {
    read = testsupport::readPosition(player.pid(), track);
    usleep(2000);
  }
  ASSERT_GT(read, 40000) << "the player never read its file in pieces";
  ASSERT_LT(read, size / 2) << "the file was read too far before it could be cut";
  ASSERT_EQ(0, truncate(track.c_str(), read));
  const std::string said = "Long.mp3: rc=38 (the file ended before it could be read: it shrank while playing)";
  std::string log;
  for (int i = 0; i < 600 && log.find(said) == std::string::npos; ++i) {
    usleep(50000);
    const std::vector<uint8_t> bytes = testsupport::readFile(player.scratch() + "/player.log");
    log.assign(bytes.begin(), bytes.end());
  }
  EXPECT_NE(log.find(said), std::string::npos) << log;
  EXPECT_EQ(player.Close(), 0);
}

}  // namespace
