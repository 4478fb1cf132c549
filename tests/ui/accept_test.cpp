// The player tried as a new user tries it: the real build/bin/qmtarvo,
// offscreen, driven through its automation channel.

#include <functional>

#include "tests/ui/ui_fixture.h"

namespace {

using uitest::countNear;
using uitest::PlayerTest;
using uitest::Screen;

class AcceptTest : public PlayerTest {};

// Without a sound device every track fails with the error light; the
// terminal is told why, once, and how to choose another audio sink.
TEST_F(AcceptTest, NoSoundDeviceIsExplainedOnTheTerminalOnce) {
  makeTracks(2);
  player.env("QMTARVO_AUDIO", "sdl");
  player.env("SDL_AUDIODRIVER", "no-such-driver");
  ASSERT_TRUE(player.Start({"-noi:1"}));
  player.WaitForInput();
  player.Tap(129, 300);  // play: both tracks fail
  player.Do("wait 3000");
  EXPECT_EQ(player.Close(), 0);
  const std::vector<uint8_t> bytes = testsupport::readFile(player.scratch() + "/player.log");
  const std::string log(bytes.begin(), bytes.end());
  const size_t first = log.find("qmtarvo: no sound device");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find("QMTARVO_AUDIO=null", first), std::string::npos) << log;
  EXPECT_EQ(log.find("qmtarvo: no sound device", first + 1), std::string::npos) << "reported twice:\n" << log;
}

// The memory view (STATUS tapped twice) shows a figure under each header
// word, AVAIL included, also on a machine with more than 4 GB free.
TEST_F(AcceptTest, MemoryViewShowsEveryFigure) {
  makeTracks(1);
  ASSERT_TRUE(player.Start({"-noi:1"}));
  player.WaitForInput();
  player.Tap(63, 10);  // STATUS
  player.Tap(63, 10);  // again: MEMORY
  player.Do("idle");
  const Screen s = player.Shot("memory-view");
  for (int x : {10, 50, 95, 138, 183})
    EXPECT_GT(countNear(s, x, 58, x + 28, 72, 0x000000), 12) << "no figure at x " << x;
  EXPECT_EQ(player.Close(), 0);
}

// qmtarvo-ctl refuses a command with words left over or malformed: the
// error line names them, the tool exits with 1 and nothing is done (the
// play button stays unlit); its help shows how to send several commands.
TEST_F(AcceptTest, ControlToolRefusesLeftOverAndMalformedWords) {
  makeTracks(1);
  ASSERT_TRUE(player.Start({"-noi:1"}));
  player.WaitForInput();  // the player takes taps: a tap that got through would play
  const std::string ctl = testsupport::shellQuote(testsupport::binDir() + "/qmtarvo-ctl") + " -s " +
                          testsupport::shellQuote(player.socketPath());
  struct Case {
    const char* command;
    const char* named;  // the words the error line must name
  };
  const Case cases[] = {
      {"wait 3500 tap 129 300", "tap 129 300"},
      {"tap 129 300 tap 129 300", "tap 129 300"},
      {"tap 12x 300", "12x"},
      {"tap 129 999", "999"},
      {"tap 129", "X Y"},
      {"key 0x41", "0x41"},
      {"idle now", "now"},
      {"activate 1 2", "2"},
      {"close please", "please"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(testsupport::runCapture(ctl + " " + c.command, out), 1) << c.command;
    EXPECT_EQ(out.rfind("error", 0), 0u) << c.command << " -> " << out;
    EXPECT_NE(out.find(c.named), std::string::npos) << c.command << " -> " << out;
  }
  // Several lines on standard input run in order; the bad one fails the run
  // without stopping the rest.
  std::string out;
  EXPECT_EQ(testsupport::runCapture("printf 'wait 10\\nwait 10 20\\nidle\\n' | " + ctl, out), 1);
  EXPECT_EQ(out.substr(0, 3), "ok\n") << out;
  EXPECT_NE(out.find("error: wait: unexpected words after the command: 20\n"), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.size() - 3), "ok\n") << out;
  player.Do("wait 1500");
  const Screen s = player.Shot("after-refused-play");
  EXPECT_TRUE(uitest::near(s.at(121, 312), 0xFFFFFF)) << "the refused tap played";
  EXPECT_EQ(player.Close(), 0);

  EXPECT_EQ(testsupport::runCapture(testsupport::shellQuote(testsupport::binDir() + "/qmtarvo-ctl") + " --help", out), 0);
  EXPECT_NE(out.find("standard"), std::string::npos) << out;
  EXPECT_NE(out.find("\\ntap 129 300\\n"), std::string::npos) << out;
}

// The dark display is woken only by what the README lists: other keys,
// buttons and taps leave it dark; activation wakes it, as does the action key.
TEST_F(AcceptTest, DarkDisplayWakesOnlyByItsWakingInputs) {
  makeTracks(1);
  ASSERT_TRUE(player.Start({"-noi:1"}));
  player.WaitForInput();
  auto darken = [&] {
    for (int i = 0; i < 3; ++i) {
      player.Tap(8, 300);
      player.Do("wait 60");
    }
  };
  auto dark = [&](const char* name) { return player.Shot(name).count(0, 0, 240, 320, 0x000000) == 240 * 320; };
  darken();
  ASSERT_TRUE(dark("dark"));
  for (const char* other : {"key 38", "key 40", "hotkey 195", "key 65", "tap 120 60", "tap 189 300"}) {
    player.Do(other);
    player.Do("idle");
    EXPECT_TRUE(dark("dark-after")) << other << " woke the display";
  }
  player.Do("activate 0");
  player.Do("activate 1");
  player.Do("idle");
  EXPECT_FALSE(dark("woken-by-activation"));
  darken();
  ASSERT_TRUE(dark("dark-again"));
  player.Do("key 134");  // the action key
  EXPECT_FALSE(dark("woken-by-action"));
  EXPECT_EQ(player.Close(), 0);
}

// A tap on the server cell of the network panel steps to the next server
// and the cell shows it at once: the same title as a player whose list
// starts with that server; a second tap wraps back to the first.
TEST_F(AcceptTest, ServerCellShowsTheServerEachTapChooses) {
  makeTracks(1);
  auto serverCell = [&](const std::string& list) {
    testsupport::writeFile(player.root() + "/qmtarvon.txt", std::vector<uint8_t>(list.begin(), list.end()));
    EXPECT_TRUE(player.Start({"-noi:1"}));
    player.WaitForInput();
    player.Tap(124, 81);  // "NET"
    player.Do("wait 2200");
  };
  serverCell("127.0.0.1:4001;Desk\n127.0.0.2:4002;Other PC\n");
  const Screen first = player.Shot("server-first");
  EXPECT_GT(countNear(first, 60, 104, 236, 124, 0x000000), 120);
  player.Tap(120, 112);  // the server cell
  player.Do("idle");
  const Screen stepped = player.Shot("server-stepped");
  player.Tap(120, 112);
  player.Do("idle");
  const Screen wrapped = player.Shot("server-wrapped");
  EXPECT_EQ(player.Close(), 0);
  EXPECT_GT(stepped.differences(first, 60, 104, 236, 124), 40) << "the cell still names the first server";
  EXPECT_EQ(wrapped.differences(first, 60, 104, 236, 124), 0);

  serverCell("127.0.0.2:4002;Other PC\n127.0.0.1:4001;Desk\n");
  const Screen otherFirst = player.Shot("server-other-first");
  EXPECT_EQ(player.Close(), 0);
  EXPECT_EQ(stepped.differences(otherFirst, 60, 104, 236, 124), 0);
}

// A grey display draws the list black on white but keeps the stored
// colours: the registry file holds them after the grey run, and the next
// run on a colour display draws them.
TEST_F(AcceptTest, GreyDisplayKeepsTheStoredListColours) {
  makeTracks(1);
  player.settings({"\"vu\"=dword:00000000", "\"lvfg\"=dword:000000ff", "\"lvbg\"=dword:00ffff00"});
  const std::string before = player.registryText();
  ASSERT_NE(before.find("\"lvbg\"=dword:00ffff00"), std::string::npos);
  player.env("QMTARVO_DISPLAY_BPP", "4");
  ASSERT_TRUE(player.Start({"-noi:1"}));
  const Screen grey = player.Shot("grey-run");
  EXPECT_GT(countNear(grey, 2, 120, 236, 280, 0xFFFFFF), 10000);
  EXPECT_EQ(player.Close(), 0);
  const std::string after = player.registryText();
  EXPECT_NE(after.find("\"lvfg\"=dword:000000ff"), std::string::npos) << after;
  EXPECT_NE(after.find("\"lvbg\"=dword:00ffff00"), std::string::npos) << after;

  player.env("QMTARVO_DISPLAY_BPP", "16");
  ASSERT_TRUE(player.Start({"-noi:1"}));
  const Screen colour = player.Shot("colour-run");
  EXPECT_GT(countNear(colour, 2, 120, 236, 280, 0x00FFFF), 10000) << "not the stored cyan background";
  EXPECT_GT(countNear(colour, 2, 115, 236, 135, 0xFF0000), 20) << "not the stored red text";
  EXPECT_EQ(player.Close(), 0);
}

// The clock's seconds from the texts drawn into its two cells ("MM:" and
// "SS"), the latest drawn; -1 when a cell was never drawn.
int clockSeconds(const std::vector<uitest::DrawnText>& texts, int minuteX, int secondX) {
  const std::string m = uitest::Player::TextAt(texts, minuteX, 24);
  const std::string sec = uitest::Player::TextAt(texts, secondX, 24);
  if (m.empty() || sec.empty()) return -1;
  return std::atoi(m.c_str()) * 60 + std::atoi(sec.c_str());
}
int elapsedSeconds(const std::vector<uitest::DrawnText>& t) { return clockSeconds(t, 9, 37); }
int remainingSeconds(const std::vector<uitest::DrawnText>& t) { return clockSeconds(t, 160, 189); }

// A frame stands for its samples over its rate (1152 samples in MPEG-1,
// 576 in MPEG-2 and 2.5): 30-second tracks at 48, 16 and 8 kHz show 30
// seconds between elapsed and remaining time, whatever the output ring
// holds, and the elapsed time follows the clock.
TEST_F(AcceptTest, TimesOfEveryMpegVersionFollowTheClock) {
  ASSERT_TRUE(uitest::MakeTrack(music("A 48k.mp3"), "-r 48000 -c 2", "synth 30 sine 440", "-b 128"));
  ASSERT_TRUE(uitest::MakeTrack(music("B 16k.mp3"), "-r 16000 -c 1", "synth 30 sine 440", "-b 32"));
  ASSERT_TRUE(uitest::MakeTrack(music("C 8k.mp3"), "-r 8000 -c 1", "synth 30 sine 440", "-b 16"));
  ASSERT_TRUE(player.Start({"-noi:1"}));
  player.WaitForInput();
  tapTab(player.Shot("start"), 1);
  std::vector<uitest::DrawnText> texts;
  auto read = [&] {
    const auto more = player.Texts();
    texts.insert(texts.end(), more.begin(), more.end());
  };
  for (const char* track : {"48 kHz MPEG-1", "16 kHz MPEG-2", "8 kHz MPEG-2.5"}) {
    if (texts.empty()) player.Tap(129, 300);  // play
    else {
      player.Tap(159, 300);  // pause off
      player.Tap(219, 300);  // next
    }
    player.Do("wait 4000");
    player.Tap(159, 300);  // pause
    player.Do("wait 1500");  // a main tick shows the paused position
    read();
    const int elapsed = elapsedSeconds(texts), remaining = remainingSeconds(texts);
    EXPECT_GE(elapsed, 2) << track;
    EXPECT_LE(elapsed, 5) << track;
    EXPECT_GE(elapsed + remaining, 30) << track << ": " << elapsed << " + " << remaining;
    EXPECT_LE(elapsed + remaining, 31) << track << ": " << elapsed << " + " << remaining;
    // The rate cell names the track now playing.
    EXPECT_EQ(uitest::Player::TextAt(texts, 10, 80),
              std::string(track).substr(0, std::string(track).find(' ')) == "48" ? "48000 Hz"
              : std::string(track)[0] == '1'                                     ? "16000 Hz"
                                                                                 : "8000 Hz");
  }
  EXPECT_EQ(player.Close(), 0);
}

// Where in a 200 -> 4200 Hz linear sweep of 20 s (200 Hz a second) each
// 50 ms window of a recording lies, in seconds, from its zero crossings;
// -1 for a silent window.
std::vector<double> sweepPositions(const std::vector<int16_t>& samples, int channels, int rate) {
  std::vector<double> out;
  const size_t window = static_cast<size_t>(rate / 20);
  const size_t frames = samples.size() / static_cast<size_t>(channels);
  for (size_t start = 0; start + window <= frames; start += window) {
    int crossings = 0, loud = 0;
    for (size_t i = start + 1; i < start + window; ++i) {
      const int a = samples[(i - 1) * channels], b = samples[i * channels];
      if ((a < 0) != (b < 0)) ++crossings;
      if (b > 1000 || b < -1000) ++loud;
    }
    const double hz = crossings / 2.0 * 20.0;
    out.push_back(loud < 100 ? -1.0 : (hz - 200.0) / 200.0);
  }
  return out;
}

class WavScanTest : public AcceptTest {
 protected:
  // A 20-second sweep played in WAV mode, recorded in real time; `during`
  // acts while it plays; the positions heard, window by window.
  std::vector<double> playAndRecord(const std::function<void()>& during) {
    EXPECT_TRUE(uitest::MakeTrack(music("Sweep.wav"), "-r 44100 -c 2 -b 16", "synth 20 sine 200:4200 gain -3", ""));
    const std::string out = player.scratch() + "/heard.wav";
    player.env("QMTARVO_AUDIO", "rec:" + out);
    player.settings({"\"iwmode\"=dword:00000001", "\"vu\"=dword:00000000"});
    EXPECT_TRUE(player.Start({"-noi:1"}));
    player.WaitForInput();
    player.Tap(129, 300);  // play
    during();
    player.Tap(189, 300);  // stop
    EXPECT_EQ(player.Close(), 0);
    std::vector<int16_t> samples;
    int channels = 0, rate = 0;
    EXPECT_TRUE(uitest::ReadWavData(out, samples, channels, rate));
    EXPECT_EQ(rate, 44100);
    return channels > 0 && rate > 0 ? sweepPositions(samples, channels, rate) : std::vector<double>{};
  }
};

// A rewind of a WAV track moves back about 5 seconds, as an MP3 rewind of
// 190 frames does (the output ring's second still queued takes up to one
// of them): the recording jumps back once by 3.5 to 5.5 s.
TEST_F(WavScanTest, RewindGoesBackAboutFiveSeconds) {
  const std::vector<double> heard = playAndRecord([&] {
    player.Do("wait 8000");
    player.Tap(69, 300);  // rewind
    player.Do("wait 3000");
  });
  ASSERT_GT(heard.size(), 150u);
  // Each heard window against the one heard two before it (a window that
  // straddles the jump holds both places), silence passed over.
  std::vector<double> at;
  for (double h : heard)
    if (h >= 0) at.push_back(h);
  double biggestBack = 0;
  int backJumps = 0;
  size_t lastJump = 0;
  for (size_t i = 2; i < at.size(); ++i) {
    const double back = at[i - 2] - at[i];
    biggestBack = std::max(biggestBack, back);
    if (back > 1.0 && (backJumps == 0 || i > lastJump + 2)) ++backJumps;
    if (back > 1.0) lastJump = i;
  }
  EXPECT_GE(biggestBack, 3.5);
  EXPECT_LE(biggestBack, 5.5);
  EXPECT_EQ(backJumps, 1);
}

// Fast forward held for 3 s plays one block in four: the recording jumps
// forward between blocks and reaches far further into the track than the
// time it lasted.
TEST_F(WavScanTest, FastForwardSkipsThreeBlocksInFour) {
  const std::vector<double> heard = playAndRecord([&] {
    player.Do("wait 2000");
    player.Do("down 99 300");  // fast forward, held
    player.Do("wait 3000");
    player.Do("up 99 300");
    player.Do("wait 1500");
  });
  ASSERT_GT(heard.size(), 60u);
  const double lasted = static_cast<double>(heard.size()) / 20.0;
  double furthest = 0;
  int forwardJumps = 0;
  for (size_t i = 0; i < heard.size(); ++i) {
    furthest = std::max(furthest, heard[i]);
    if (i > 0 && heard[i] >= 0 && heard[i - 1] >= 0 && heard[i] - heard[i - 1] > 0.25) ++forwardJumps;
  }
  // 3 s held at four times the pace: about 9 s further than the time heard.
  EXPECT_GT(furthest - lasted, 6.0) << "heard " << lasted << " s, reached " << furthest << " s";
  EXPECT_GE(forwardJumps, 10);
}

// After a rewind both figures show the new place at once: at every main
// tick elapsed and remaining time add up to the track's length. Once the
// list has played out, play with an empty queue shows the idle state:
// 00:00 on both and the slider at 0, as before anything played.
TEST_F(AcceptTest, TimesAgreeAfterARewindAndIdleWithAnEmptyQueue) {
  ASSERT_TRUE(uitest::MakeTrack(music("Fourteen.mp3"), "-r 44100 -c 2", "synth 14 sine 500", "-b 128"));
  ASSERT_TRUE(player.Start({"-noi:1"}));
  player.WaitForInput();
  tapTab(player.Shot("start"), 1);
  player.Do("idle");
  const Screen before = player.Shot("before-play");
  std::vector<uitest::DrawnText> texts;
  auto read = [&] {
    const auto more = player.Texts();
    texts.insert(texts.end(), more.begin(), more.end());
  };
  player.Tap(129, 300);  // play
  player.Do("wait 8000");
  player.Tap(69, 300);  // rewind
  for (int tick = 0; tick < 4; ++tick) {
    player.Do("wait 500");
    read();
    const int elapsed = elapsedSeconds(texts), remaining = remainingSeconds(texts);
    EXPECT_GE(elapsed + remaining, 14) << "half second " << tick << ": " << elapsed << " / " << remaining;
    EXPECT_LE(elapsed + remaining, 15) << "half second " << tick << ": " << elapsed << " / " << remaining;
  }
  EXPECT_LE(elapsedSeconds(texts), 6) << "no rewind";
  // The track and the list end (some 10 s later; more on a busy machine).
  bool ended = false;
  for (int look = 0; look < 60 && !ended; ++look) {
    player.Do("wait 500");
    ended = uitest::near(player.Shot("list-ended").at(121, 312), 0xFFFFFF);
  }
  EXPECT_TRUE(ended) << "still playing";
  player.Tap(129, 300);  // play: the queue is empty
  player.Do("wait 2000");
  read();
  EXPECT_EQ(elapsedSeconds(texts), 0);
  EXPECT_EQ(remainingSeconds(texts), 0);
  const Screen idle = player.Shot("idle-empty-queue");
  EXPECT_EQ(idle.differences(before, 0, 22, 220, 44), 0) << "not the idle clock and slider";
  EXPECT_EQ(player.Close(), 0);
}

// The row that plays stays highlighted when the list loses the focus (a
// tap on the panel takes it): the list shows its selection always.
TEST_F(AcceptTest, PlayingRowStaysHighlightedWithoutFocus) {
  makeTracks(3);
  ASSERT_TRUE(player.Start({"-noi:1"}));
  player.WaitForInput();
  player.Tap(129, 300);  // play: track 1
  player.Do("wait 500");
  player.Tap(219, 300);  // next: track 2
  player.Do("wait 1000");
  player.Tap(100, 60);  // the panel takes the focus
  player.Do("idle");
  const Screen s = player.Shot("playing-row-unfocused");
  // The middles of the rows below the header (14 pixels each, from 116).
  auto lit = [&](int top) { return countNear(s, 60, top + 4, 230, top + 10, 0xC6C3C6, 12); };
  EXPECT_GT(lit(130), 600) << "the playing row is not highlighted";
  EXPECT_LT(lit(116), 50);
  EXPECT_LT(lit(144), 50);
  EXPECT_EQ(player.Close(), 0);
}

// In the mask editor the caret stands between characters: at the start it
// is left of the first letter's ink and covers none of it.
TEST_F(AcceptTest, MaskEditorCaretStandsBetweenCharacters) {
  makeTracks(1);
  ASSERT_TRUE(player.Start({"-noi:1"}));
  player.WaitForInput();
  player.Tap(186, 81);  // " FS ": the mask editor, "*.mp3", caret at the start
  player.Do("idle");
  const Screen start = player.Shot("caret-at-start");
  player.Do("key 35");  // End: the caret after the last letter
  player.Do("idle");
  const Screen end = player.Shot("caret-at-end");
  // The box's text row; the first letter's ink as drawn without the caret.
  int firstInk = -1;
  for (int x = 3; x < 60 && firstInk < 0; ++x)
    for (int y = 50; y < 64; ++y)
      if (uitest::near(end.at(x, y), 0x000000, 40)) {
        firstInk = x;
        break;
      }
  ASSERT_GT(firstInk, 0);
  int caretColumn = -1;
  for (int x = 2; x < 60 && caretColumn < 0; ++x)
    if (start.differences(end, x, 50, x + 1, 64) > 5) caretColumn = x;
  ASSERT_GE(caretColumn, 0) << "no caret at the start";
  EXPECT_LT(caretColumn, firstInk) << "the caret covers the first letter";
  EXPECT_EQ(start.differences(end, firstInk, 50, firstInk + 6, 64), 0) << "the first letter changed";
  EXPECT_EQ(player.Close(), 0);
}

}  // namespace

// Waits (up to 20 s: the load may be slow) until a header drawn at the
// list's top (row 98) satisfies `wanted`; `seen` collects them all.
bool listHeaderShows(uitest::Player& p, const std::function<bool(const std::string&)>& wanted, std::string& seen) {
  for (int i = 0; i < 100; ++i) {
    for (const uitest::DrawnText& t : p.Texts()) {
      if (t.cell.top != 98) continue;
      seen += "[" + t.text + "]";
      if (wanted(t.text)) return true;
    }
    p.Do("wait 200");
  }
  return false;
}

// A load that finds nothing says which mask found nothing where, and a load
// that stops at the list's limit says how many it took: in the header of
// the list's name column, above the list, where it is seen.
TEST_F(AcceptTest, AnEmptyOrFullListSaysWhyInItsHeader) {
  struct Case {
    const char* what;
    std::vector<std::string> settings;  // the mask ("fmask") and recursion ("frecurse")
    int tracks;                         // small files named *.mp3 in \My Documents
    const char* header;
  };
  const std::string zep = "\"fmask\"=\"\\\\My Documents\\\\*zep*.mp3\"";
  const Case cases[] = {
      {"an empty device", {}, 0, " no *.mp3 under \\"},
      {"a mask that matches nothing", {zep}, 2, " no *zep*.mp3 under \\My Documents"},
      {"the same without sub-folders", {zep, "\"frecurse\"=dword:00000000"}, 2, " no *zep*.mp3 in \\My Documents"},
      {"no storage card", {"\"fmask\"=\"\\\\Storage Card\\\\*.mp3\""}, 2, " no *.mp3 under \\Storage Card"},
      {"a few tracks", {}, 2, " Quillmoor Tarvo Brio Net Full"},
      {"more tracks than the list holds", {}, 4100, " 4094 loaded: the list is full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uitest::Player p;
    mkdir((p.root() + "/My Documents").c_str(), 0755);
    for (int i = 0; i < c.tracks; ++i)
      testsupport::writeFile(p.root() + "/My Documents/T" + std::to_string(10000 + i) + ".mp3", {0xFF});
    if (!c.settings.empty()) p.settings(c.settings);
    ASSERT_TRUE(p.Start({"-noi:1"}));
    std::string headers;
    const bool shown = listHeaderShows(p, [&](const std::string& h) { return h == c.header; }, headers);
    EXPECT_TRUE(shown) << "drawn at the list's top: " << headers;
    if (std::string(c.what) == "an empty device") p.Shot("empty-list-says-why");
    if (c.tracks == 4100) p.Shot("full-list-says-so");
    EXPECT_EQ(p.Close(), 0);
  }

  // Long Artist\Album\Title paths fill the names area first, some 1500
  // entries in.
  uitest::Player p;
  const std::string album = p.root() + "/My Documents/" + std::string(50, 'A') + "/" + std::string(50, 'B');
  ASSERT_EQ(testsupport::run("mkdir -p " + testsupport::shellQuote(album)), 0);
  for (int i = 0; i < 1800; ++i)
    testsupport::writeFile(album + "/" + std::string(36, 'T') + std::to_string(1000 + i) + ".mp3", {0xFF});
  ASSERT_TRUE(p.Start({"-noi:1"}));
  int loaded = 0;
  std::string headers;
  listHeaderShows(
      p,
      [&](const std::string& h) {
        if (h.find(" loaded: the list is full") != std::string::npos) loaded = std::atoi(h.c_str());
        return loaded != 0;
      },
      headers);
  EXPECT_GT(loaded, 1000) << headers;
  EXPECT_LT(loaded, 1800);
  EXPECT_EQ(p.Close(), 0);
}
