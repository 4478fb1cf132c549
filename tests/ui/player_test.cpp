// The player as a user meets it: the real build/bin/qmtarvo, offscreen, on a
// scratch device with generated tracks, driven through its automation
// channel. Screenshots are checked at the cells' positions and colours and
// kept in build/ui-screens/ for a person to look at.

#include "tests/ui/ui_fixture.h"

namespace {

using uitest::countNear;
using uitest::near;
using uitest::Player;
using uitest::PlayerTest;
using uitest::Screen;

TEST_F(PlayerTest, FirstScreenShowsTabsIdPanelListAndButtons) {
  makeTracks(3);
  ASSERT_TRUE(player.Start({"-noi:1"}));
  const Screen s = player.Shot("first");
  ASSERT_EQ(s.width, 240);
  ASSERT_EQ(s.height, 320);
  // Tab strip: the dark top of the gradient, five white tabs with EX at 218.
  EXPECT_LT(s.at(120, 0) & 0xFF, 0x60u);
  const auto runs = tabRuns(s);
  ASSERT_EQ(runs.size(), 5u);
  EXPECT_GE(runs[4].first, 213);
  for (size_t k = 1; k < 4; ++k) EXPECT_GT(runs[k].first, runs[k - 1].second) << k;
  // ID panel: white, the title in black, the icon's blue disc, grey buttons.
  EXPECT_GT(countNear(s, 50, 32, 170, 48, 0x000000), 40);
  EXPECT_GT(countNear(s, 10, 36, 42, 68, 0x000080, 12), 200);
  EXPECT_GT(countNear(s, 178, 32, 200, 46, 0xE0E0E0), 60);
  // Transport buttons: white frames with black outlines on the bottom bar;
  // both LEDs off (white).
  for (int k = 0; k < 7; ++k) {
    EXPECT_TRUE(near(s.at(28 + 30 * k, 303), 0x000000)) << "button " << k;
    EXPECT_TRUE(near(s.at(30 + 30 * k, 312), 0xFFFFFF)) << "button " << k;
  }
  EXPECT_TRUE(near(s.at(12, 298), 0xFFFFFF));
  EXPECT_TRUE(near(s.at(12, 310), 0xFFFFFF));
  EXPECT_EQ(player.Ask("messagebox"), "ok");
  EXPECT_EQ(player.Close(), 0);
}

TEST_F(PlayerTest, SwitchesArePersistedAtExit) {
  makeTracks(1);
  ASSERT_TRUE(player.Start({"-mc:512", "-vu:FF0000,00FF00", "-lv:FFFFFF/000080", "-noi:1"}));
  EXPECT_EQ(player.Close(), 0);
  const std::string reg = player.registryText();
  EXPECT_NE(reg.find("\"0cachekb\"=dword:00000200"), std::string::npos) << reg;
  EXPECT_NE(reg.find("\"vuok\"=dword:000000ff"), std::string::npos) << reg;
  EXPECT_NE(reg.find("\"vupeak\"=dword:0000ff00"), std::string::npos) << reg;
  EXPECT_NE(reg.find("\"lvbg\"=dword:00800000"), std::string::npos) << reg;
}

// A damaged line in the settings file costs that one setting: the others
// are used and saved again, the file as it was is kept beside it, and the
// player names the line.
TEST_F(PlayerTest, ADamagedSettingsLineCostsOnlyThatSetting) {
  makeTracks(1);
  player.settings({"\"vu\"=dword:00000002", "\"fmask\"=\"*zep*.mp3\"", "\"ti\"=dword:zz",
                   "\"netchunk\"=dword:00002000"});
  ASSERT_TRUE(player.Start({"-noi:1"}));
  EXPECT_EQ(player.Close(), 0);
  const std::string reg = player.registryText();
  for (const char* kept : {"\"vu\"=dword:00000002", "\"fmask\"=\"*zep*.mp3\"", "\"netchunk\"=dword:00002000"})
    EXPECT_NE(reg.find(kept), std::string::npos) << kept << "\n" << reg;
  EXPECT_EQ(reg.find("zz"), std::string::npos) << reg;
  const std::vector<uint8_t> bad = testsupport::readFile(player.scratch() + "/registry.reg.bad");
  EXPECT_NE(std::string(bad.begin(), bad.end()).find("\"ti\"=dword:zz"), std::string::npos);
  const std::vector<uint8_t> log = testsupport::readFile(player.scratch() + "/player.log");
  EXPECT_NE(std::string(log.begin(), log.end()).find("registry.reg: line 6 is not understood and skipped"),
            std::string::npos)
      << std::string(log.begin(), log.end());
}

// A playlist that is a named pipe (nobody writes to it) is an unreadable
// playlist: the list is empty, the player comes up and closes as usual.
TEST_F(PlayerTest, ANamedPipeAsThePlaylistIsAnEmptyList) {
  makeTracks(1);
  ASSERT_EQ(mkfifo((player.root() + "/list.txt").c_str(), 0600), 0);
  player.settings({"\"fmask\"=\"\\\\list.txt\""});
  ASSERT_TRUE(player.Start({"-noi:1"}));
  EXPECT_EQ(player.Ask("idle"), "ok");
  EXPECT_EQ(player.Close(), 0);
  EXPECT_NE(player.registryText().find("\"fmask\"=\"\\\\list.txt\""), std::string::npos) << player.registryText();
}

// Links on the device that lead out of it never carry the player's writes:
// a shortcut linked to someone's file outside, a log linked the same way.
TEST_F(PlayerTest, LinksLeadingOffTheDeviceAreNotWrittenThrough) {
  makeTracks(1);
  const std::string outside = player.scratch() + "/outside";
  ASSERT_EQ(testsupport::run("mkdir -p " + testsupport::shellQuote(outside) + " " +
                             testsupport::shellQuote(player.root() + "/Windows/Start Menu/Programs")),
            0);
  testsupport::writeFile(outside + "/precious.txt", {'m', 'i', 'n', 'e'});
  testsupport::writeFile(outside + "/log.txt", {'l', 'o', 'g'});
  ASSERT_EQ(symlink((outside + "/precious.txt").c_str(),
                    (player.root() + "/Windows/Start Menu/Programs/qmtarvo.lnk").c_str()),
            0);
  ASSERT_EQ(symlink("../outside/log.txt", (player.root() + "/qm_excpt.txt").c_str()), 0);
  ASSERT_TRUE(player.Start({"INSTALL"}));
  EXPECT_EQ(player.Close(), 0);
  EXPECT_EQ(testsupport::readFile(outside + "/precious.txt"), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
  EXPECT_EQ(testsupport::readFile(outside + "/log.txt"), (std::vector<uint8_t>{'l', 'o', 'g'}));
}

TEST_F(PlayerTest, SecondCopyExitsWithOne) {
  makeTracks(1);
  ASSERT_TRUE(player.Start({"-noi:1"}));
  const std::string env = "QMTARVO_ROOT=" + testsupport::shellQuote(player.root()) +
                          " QMTARVO_REGISTRY=" + testsupport::shellQuote(player.scratch() + "/registry.reg") +
                          " XDG_RUNTIME_DIR=" + testsupport::shellQuote(player.scratch() + "/run") +
                          " QMTARVO_VIDEO=offscreen QMTARVO_AUDIO=null";
  const int status = testsupport::run(env + " " + testsupport::binDir() + "/qmtarvo -noi:1");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(player.Ask("messagebox"), "ok");
  EXPECT_EQ(player.Close(), 0);
}

TEST_F(PlayerTest, TabsSwitchPanels) {
  makeTracks(1);
  ASSERT_TRUE(player.Start({"-noi:1"}));
  player.WaitForInput();
  const Screen id = player.Shot("id");
  tapTab(id, 1);
  const Screen status = player.Shot("status");
  // The status header in dark grey at y 46, the time in the fixed font.
  EXPECT_GT(countNear(status, 8, 46, 200, 58, 0x404040, 12), 30);
  EXPECT_GT(countNear(status, 9, 24, 60, 44, 0x000000), 30);
  tapTab(status, 2);
  const Screen eq = player.Shot("equalizer");
  // Sliders cover the panel: many more non-white pixels than the white panel.
  EXPECT_GT(eq.differences(status, 0, 22, 220, 97), 500);
  tapTab(eq, 3);
  const Screen back = player.Shot("id-again");
  EXPECT_LT(back.differences(id, 0, 22, 220, 97), 40);
  EXPECT_EQ(player.Close(), 0);
}

TEST_F(PlayerTest, MeterButtonCyclesNeedlesBarAndOff) {
  makeTracks(1);
  ASSERT_TRUE(player.Start({"-noi:1"}));
  player.WaitForInput();
  player.Tap(186, 59);  // " VU "
  const Screen needles = player.Shot("needles");
  // Two faces with grey outlines and the gradient at their foot; the list
  // moved down to 165.
  EXPECT_TRUE(near(needles.at(1, 120), 0x808080));
  EXPECT_TRUE(near(needles.at(121, 120), 0x808080));
  EXPECT_GT(countNear(needles, 10, 112, 110, 113, 0x808080), 90);
  player.Tap(186, 59);
  const Screen bar = player.Shot("bar");
  EXPECT_GT(countNear(bar, 1, 98, 237, 110, 0xE0E0E0), 17 * 100);
  player.Tap(186, 59);  // off again
  EXPECT_EQ(player.Close(), 0);
  EXPECT_NE(player.registryText().find("\"vu\"=dword:00000000"), std::string::npos);
}

TEST_F(PlayerTest, CornerGestureSwitchesTheDisplayOffAndActionOn) {
  makeTracks(1);
  ASSERT_TRUE(player.Start({"-noi:1"}));
  player.WaitForInput();
  for (int i = 0; i < 3; ++i) {
    player.Tap(8, 300);
    player.Do("wait 60");
  }
  const Screen dark = player.Shot("display-off");
  EXPECT_EQ(dark.count(0, 0, 240, 320, 0x000000), 240 * 320);
  player.Do("key 134");  // VK_ACTION
  const Screen lit = player.Shot("display-on");
  EXPECT_LT(lit.count(0, 0, 240, 320, 0x000000), 240 * 200);
  EXPECT_EQ(player.Close(), 0);
}

TEST_F(PlayerTest, GreyDisplayDrawsInGrey) {
  makeTracks(1);
  player.env("QMTARVO_DISPLAY_BPP", "4");
  ASSERT_TRUE(player.Start({"-noi:1"}));
  const Screen s = player.Shot("grey");
  int coloured = 0;
  for (uint32_t p : s.pixels) {
    const uint32_t r = p >> 16 & 0xFF, g = p >> 8 & 0xFF, b = p & 0xFF;
    if (r != g || g != b) ++coloured;
  }
  EXPECT_EQ(coloured, 0);
  EXPECT_EQ(player.Close(), 0);
}

TEST_F(PlayerTest, MaskEditorAppliesTheExtensionRule) {
  makeTracks(2);
  ASSERT_TRUE(uitest::MakeTrack(music("zeppelin.mp3"), "-r 44100 -c 2", "synth 1 sine 500", "-b 128"));
  ASSERT_TRUE(player.Start({"-noi:1"}));
  player.WaitForInput();
  player.Tap(186, 81);  // " FS "
  const Screen editor = player.Shot("mask-editor");
  // The bottom strip is black while the editor is open; APPLY is dark blue.
  EXPECT_EQ(editor.count(0, 290, 240, 320, 0x000000), 240 * 30);
  EXPECT_GT(countNear(editor, 126, 75, 160, 89, 0x0000C0, 12), 60);
  // Replace the text: the edit box holds "*.mp3".
  player.Do("key 35");  // VK_END
  for (int i = 0; i < 5; ++i) player.Do("key 8");
  player.Do("text *zep*");
  player.Tap(140, 82);  // APPLY
  const Screen applied = player.Shot("mask-applied");
  EXPECT_LT(applied.count(0, 290, 240, 320, 0x000000), 240 * 30);
  EXPECT_EQ(player.Close(), 0);
  EXPECT_NE(player.registryText().find("\"fmask\"=\"*zep*.mp3\""), std::string::npos) << player.registryText();
}

TEST_F(PlayerTest, OptionsCycleSleepActionAndLoader) {
  makeTracks(1);
  ASSERT_TRUE(player.Start({"-noi:1"}));
  player.WaitForInput();
  player.Tap(156, 81);  // "OPT"
  const Screen options = player.Shot("options");
  EXPECT_GT(countNear(options, 145, 75, 172, 89, 0x0000C0, 12), 60);
  player.Tap(70, 50);   // loader " OFF " -> " ON "
  player.Tap(60, 81);   // sleep action: " STOP " -> " EXIT "
  player.Tap(160, 81);  // " OK "
  const Screen closed = player.Shot("options-closed");
  EXPECT_GT(closed.differences(options, 0, 22, 220, 97), 100);
  EXPECT_EQ(player.Close(), 0);
  const std::string reg = player.registryText();
  EXPECT_NE(reg.find("\"lndonoff\"=dword:00000001"), std::string::npos) << reg;
  EXPECT_NE(reg.find("\"slth\"=dword:00000001"), std::string::npos) << reg;
}

// Each tappable cell of the status panel and the options steps its setting
// once; the settings file shows the new values after exit.
TEST_F(PlayerTest, StatusAndOptionCellsStepTheirSettings) {
  makeTracks(1);
  ASSERT_TRUE(player.Start({"-noi:1"}));
  player.WaitForInput();
  player.Tap(63, 10);    // STATUS
  player.Tap(100, 64);   // cache: 0 % -> 25 %
  player.Tap(134, 64);   // ti: 1 -> 2
  player.Tap(160, 64);   // stereo: LR -> RL
  player.Tap(188, 64);   // order: SEQ -> SEK
  player.Tap(202, 86);   // CRC check on
  const Screen status = player.Shot("status-cells");
  EXPECT_GT(countNear(status, 88, 58, 128, 72, 0x000000), 10);
  tapTab(status, 3);     // ID
  player.Tap(156, 81);   // OPT (opened by a posted event)
  player.Do("idle");
  player.Tap(150, 52);   // initial load: 128 -> 192
  player.Tap(20, 82);    // sleep: off -> 15 minutes
  player.Tap(110, 82);   // file type: MP3 -> WAV
  player.Shot("option-cells");
  EXPECT_EQ(player.Close(), 0);
  const std::string reg = player.registryText();
  for (const char* want : {"\"cache\"=dword:00000019", "\"ti\"=dword:00000002", "\"st\"=dword:00000001",
                           "\"play\"=dword:00000001", "\"crc\"=dword:00000001", "\"lndsizekb\"=dword:000000c0",
                           "\"iwmode\"=dword:00000001"})
    EXPECT_NE(reg.find(want), std::string::npos) << want << "\n" << reg;
}

// On a denser display the tabs keep the fonts their strip is laid out for:
// they follow each other with 17-pixel gaps between their texts (9 between
// their frames) and stop short of EX, which stays at 218.
TEST_F(PlayerTest, LargeFontsKeepTheTabsInOrder) {
  makeTracks(1);
  player.env("QMTARVO_DPI", "144");
  ASSERT_TRUE(player.Start({"-noi:1"}));
  const Screen s = player.Shot("large-fonts");
  EXPECT_LT(countNear(s, 0, 20, 240, 21, 0xFFFFFF), 20);  // the tabs end above the strip's last rows
  const auto runs = uitest::tabRuns(s);
  ASSERT_EQ(runs.size(), 5u);
  for (size_t k = 1; k < runs.size(); ++k) EXPECT_GE(runs[k].first - runs[k - 1].second, 9) << "tab " << k;
  EXPECT_EQ(runs[4].first, 215);  // EX's frame at 218 - 4, its white from the next column
  EXPECT_EQ(player.Close(), 0);
}

// The volume keys move the volume slider (up is louder); the device whose
// OEM text holds "da 56" has its fifth button on key 201.
TEST_F(PlayerTest, VolumeKeysAndTheFifthKeyOfDa56) {
  makeTracks(1);
  player.env("QMTARVO_OEMINFO", "Pocket PC da 56 edition");
  ASSERT_TRUE(player.Start({"-noi:1"}));
  player.WaitForInput();
  const Screen before = player.Shot("volume-before");
  player.Tap(100, 60);  // the focus to the main window
  for (int i = 0; i < 20; ++i) player.Do("key 40");  // VK_DOWN: quieter
  const Screen quieter = player.Shot("volume-down");
  EXPECT_GT(quieter.differences(before, 220, 22, 232, 97), 20);
  player.Do("hotkey 201");
  EXPECT_EQ(player.Shot("da56-off").count(0, 0, 240, 320, 0x000000), 240 * 320);
  player.Do("hotkey 201");
  EXPECT_LT(player.Shot("da56-on").count(0, 0, 240, 320, 0x000000), 240 * 200);
  EXPECT_EQ(player.Close(), 0);
}

// NET opens the network panel in the meter band on the next main tick:
// caption, server cell, header and the value row; the list moves to 165.
TEST_F(PlayerTest, NetButtonOpensTheNetworkPanel) {
  makeTracks(1);
  testsupport::writeFile(player.root() + "/qmtarvon.txt",
                         std::vector<uint8_t>{'1', '2', '7', '.', '0', '.', '0', '.', '1', ':', '4', '0', '0', '1', ';',
                                              'D', 'e', 's', 'k', '\n'});
  ASSERT_TRUE(player.Start({"-noi:1"}));
  player.WaitForInput();
  player.Tap(124, 81);   // "NET"
  player.Do("wait 2200");
  const Screen net = player.Shot("network-panel");
  EXPECT_GT(countNear(net, 10, 104, 236, 124, 0x000000), 120);  // "Server" and the framed title
  EXPECT_GT(countNear(net, 6, 132, 230, 144, 0x000000), 60);   // header
  EXPECT_GT(countNear(net, 2, 144, 230, 160, 0x000000), 40);   // values
  EXPECT_FALSE(near(net.at(100, 150), 0x000000, 4) && near(net.at(100, 140), 0x000000, 4));
  player.Tap(124, 81);   // closes it again
  player.Do("wait 1200");
  const Screen closed = player.Shot("network-closed");
  EXPECT_LT(countNear(closed, 6, 132, 230, 144, 0xFFFFFF), 200);  // the list covers the band
  EXPECT_EQ(player.Close(), 0);
}

// " W " leaves full screen (the task bar shows above a 294-row window) and
// comes back; losing the focus moves the window down without the bottom bar;
// EX quits with 0 and the settings saved.
TEST_F(PlayerTest, WindowPlacementsAndExit) {
  makeTracks(1);
  ASSERT_TRUE(player.Start({"-noi:1"}));
  player.WaitForInput();
  const Screen full = player.Shot("full-screen");
  player.Tap(14, 10);  // " W "
  const Screen windowed = player.Shot("windowed");
  // The screen's top rows now show the task bar; the tabs start 26 rows
  // lower (" W " is white at its new place).
  EXPECT_GT(windowed.differences(full, 0, 0, 240, 26), 2000);
  EXPECT_TRUE(near(windowed.at(14, 26 + 3), 0xFFFFFF, 4));
  player.Tap(14, 36);  // " W " again, 26 rows down
  const Screen back = player.Shot("full-again");
  EXPECT_LT(back.differences(full, 0, 0, 240, 90), 50);
  player.Do("activate 0");
  const Screen inactive = player.Shot("inactive");
  EXPECT_GT(inactive.differences(full, 0, 0, 240, 26), 2000);
  player.Do("activate 1");
  const Screen active = player.Shot("active");
  EXPECT_LT(active.differences(full, 0, 0, 240, 90), 50);
  // Three corner taps in the wrong rhythm only flash the lights.
  for (int i = 0; i < 3; ++i) {
    player.Tap(8, 300);
    player.Do("wait 600");
  }
  EXPECT_LT(player.Shot("slow-corner").count(0, 0, 240, 320, 0x000000), 240 * 200);
  tapTab(active, 4);  // EX
  EXPECT_EQ(player.Wait(8000), 0);
  EXPECT_NE(player.registryText().find("\"iwmode\"="), std::string::npos);
}

class PictureTest : public PlayerTest {
 protected:
  void makePicture() {
    TARVO_REQUIRE_PROGRAM("ffmpeg");
    ASSERT_EQ(testsupport::run("ffmpeg -loglevel error -y -f lavfi -i color=c=0xC02020:s=320x240 -frames:v 1 " +
                               testsupport::shellQuote(player.root() + "/back.jpg")),
              0);
  }
};

// The first picture of the program's folder is shown by BM and by meter
// mode 4; without the imaging module (or without a picture) BM does nothing.
TEST_F(PictureTest, PictureButtonShowsThePictureWhenThereIsOne) {
  makeTracks(1);
  makePicture();
  ASSERT_TRUE(player.Start({"-noi:1"}));
  player.WaitForInput();
  player.Tap(186, 37);  // "BM"
  const Screen shown = player.Shot("picture");
  // 320 x 240 scaled to 240 x 180, shown over the top 97 rows (the tabs
  // stay drawn on it).
  EXPECT_GT(countNear(shown, 0, 0, 240, 97, 0xC02020, 16), 240 * 80);
  EXPECT_GT(countNear(shown, 0, 24, 240, 97, 0xC02020, 16), 240 * 72);
  EXPECT_EQ(player.Close(), 0);
}

TEST_F(PictureTest, WithoutTheImagingModuleThereIsNoPicture) {
  makeTracks(1);
  makePicture();
  player.env("QMTARVO_MISSING", "imgdecmp.dll,aygshell.dll");
  ASSERT_TRUE(player.Start({"-noi:1"}));
  player.WaitForInput();
  player.Tap(186, 37);  // "BM"
  const Screen s = player.Shot("no-picture");
  EXPECT_LT(countNear(s, 0, 0, 240, 97, 0xC02020, 16), 100);
  EXPECT_GT(countNear(s, 50, 32, 170, 48, 0x000000), 40);  // still the ID panel
  EXPECT_EQ(player.Close(), 0);
}

}  // namespace
