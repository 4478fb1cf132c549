// The screen's text cells at every display density: the real player,
// offscreen, shows each panel with the texts of a playing network track,
// and the text trace of the automation channel tells where each text went.

#include <map>
#include <set>
#include <sstream>

#include "tests/server/server_process.h"
#include "tests/ui/ui_fixture.h"

namespace {

using uitest::Box;
using uitest::DrawnText;
using uitest::PlayerTest;
using uitest::Screen;

// Buttons draw a frame 4 pixels left and right and 2 above and below the
// rectangle their text is laid out in; the text may use the inside of it.
const std::set<std::string> kButtonTexts = {
    " W ",  " STATUS ", " MEMORY ", " EQUALIZER ", " FLAT ", " EQ ", " ID ", "EX",  "BM",
    " VU ", " FS ",     "OPT",      "NET",         "APPLY",  "CANCEL", " OK ", "RECURSE IS OFF", "RECURSE IS ON"};

Box room(const DrawnText& t) {
  Box b = t.cell;
  if (kButtonTexts.count(t.text) != 0) {
    b.left -= 3;
    b.right += 3;
    b.top -= 1;
    b.bottom += 1;
  }
  return b;
}

std::string describe(const DrawnText& t) {
  std::ostringstream o;
  o << '"' << t.text << "\" cell " << t.cell.left << ' ' << t.cell.top << ' ' << t.cell.right << ' ' << t.cell.bottom
    << " laid out " << t.laidOut.left << ' ' << t.laidOut.top << ' ' << t.laidOut.right << ' ' << t.laidOut.bottom;
  return o.str();
}

// Where a panel's cells are taken from: its first paint (a panel: later
// ticks redraw only what changed), or its last (an overlay: a paint of the
// whole window draws the panel below first, then the overlay over it).
enum class From { FirstPaint, LastPaint };

// The cells of one panel: the texts drawn inside `area` from the drawing of
// `marker` (the panel's first text; "" from the start) on, the last text of
// each cell.
std::vector<DrawnText> panelCells(const std::vector<DrawnText>& texts, const std::string& marker, const Box& area,
                                  From from = From::FirstPaint) {
  size_t start = texts.size();
  for (size_t i = 0; i < texts.size(); ++i)
    if (marker.empty() || texts[i].text == marker) {
      start = i;
      if (from == From::FirstPaint) break;
    }
  EXPECT_LT(start, texts.size()) << "the panel of \"" << marker << "\" was not drawn";
  std::vector<DrawnText> cells;
  for (size_t i = start; i < texts.size(); ++i) {
    const DrawnText& t = texts[i];
    if (!area.contains(t.cell)) continue;
    bool replaced = false;
    for (DrawnText& c : cells)
      if (c.cell == t.cell) {
        c = t;
        replaced = true;
      }
    if (!replaced) cells.push_back(t);
  }
  return cells;
}

// Each text stays inside its cell (a button's inside its frame), and no two
// cells meet.
void expectCellsFit(const std::vector<DrawnText>& cells, const std::string& panel) {
  for (size_t i = 0; i < cells.size(); ++i) {
    const DrawnText& a = cells[i];
    if (a.laidOut.right > a.laidOut.left) {
      EXPECT_TRUE(room(a).contains(a.laidOut)) << panel << ": cut or spilling " << describe(a);
    }
    for (size_t j = i + 1; j < cells.size(); ++j)
      EXPECT_FALSE(room(a).overlaps(room(cells[j])))
          << panel << ": " << describe(a) << " overlaps " << describe(cells[j]);
  }
}

bool drawn(const std::vector<DrawnText>& cells, const std::string& text) {
  for (const DrawnText& c : cells)
    if (c.text == text) return true;
  return false;
}

const Box kTabStrip{0, 0, 240, 22};
const Box kPanelArea{0, 21, 240, 98};
const Box kBandArea{0, 98, 240, 165};

class CellsFitTest : public PlayerTest, public ::testing::WithParamInterface<int> {};

// Every panel at this density: the ID panel, the options overlay, the mask
// editor, the network panel with a rate measured on loopback, the status
// panel of a 192 kbps track and the memory view (gigabytes free).
TEST_P(CellsFitTest, EveryPanelKeepsItsTextsInsideCellsThatDoNotMeet) {
  const int dpi = GetParam();
  const std::string desk = player.scratch() + "/desk";
  ASSERT_EQ(mkdir(desk.c_str(), 0755), 0);
  ASSERT_TRUE(uitest::MakeTrack(desk + "/Long Track.mp3", "-r 44100 -c 2", "synth 20 sine 440", "-b 192"));
  fixture::ServerProcess server;
  ASSERT_TRUE(server.start({desk + "/*.mp3"})) << server.log;
  const std::string servers = "127.0.0.1:" + std::to_string(server.port) + ";Desk\n";
  testsupport::writeFile(player.root() + "/qmtarvon.txt", std::vector<uint8_t>(servers.begin(), servers.end()));
  makeTracks(1);
  player.env("QMTARVO_DPI", std::to_string(dpi));
  ASSERT_TRUE(player.Start({"-noi:1"}));
  player.WaitForInput();
  const std::string at = " at " + std::to_string(dpi) + " dpi";
  auto shot = [&](const std::string& panel) { return player.Shot("cells-" + std::to_string(dpi) + "-" + panel); };

  shot("id");
  const std::vector<DrawnText> start = player.Texts();
  expectCellsFit(panelCells(start, "", kTabStrip), "tabs" + at);
  expectCellsFit(panelCells(start, "Quillmoor - Tarvo", kPanelArea), "ID panel" + at);

  player.Tap(157, 82);  // OPT
  player.Do("idle");
  shot("options");
  expectCellsFit(panelCells(player.Texts(), "Load'n'Decode    Initial load", kPanelArea, From::LastPaint), "options" + at);
  player.Tap(157, 82);  // its OK
  player.Do("idle");

  player.Tap(189, 82);  // FS
  player.Do("idle");
  shot("mask-editor");
  expectCellsFit(panelCells(player.Texts(), "File mask              (example: *zep*.mp3)", kPanelArea,
                            From::LastPaint),
                 "mask editor" + at);
  player.Tap(192, 82);  // CANCEL
  player.Do("idle");

  // The network panel, network mode on (the list comes from the server)
  // and the server's track playing: the rate cell shows a measured figure.
  player.Texts();
  player.Tap(124, 82);  // NET
  player.Do("wait 2200");
  player.Tap(10, 150);  // " OFF ": network mode on
  player.Do("wait 1500");
  player.Tap(129, 300);  // play
  std::vector<DrawnText> band = player.Texts();
  auto rateShown = [&] {
    const std::string rate = uitest::Player::TextAt(band, 104, 144);
    return !rate.empty() && rate != "0" && rate != "999";
  };
  for (int i = 0; i < 20 && !rateShown(); ++i) {
    player.Do("wait 500");
    const std::vector<DrawnText> more = player.Texts();
    band.insert(band.end(), more.begin(), more.end());
  }
  const Screen net = shot("network");
  EXPECT_TRUE(rateShown()) << "no measured rate" << at << ": " << uitest::Player::TextAt(band, 104, 144);
  const std::vector<DrawnText> netCells = panelCells(band, "Server", kBandArea);
  EXPECT_TRUE(drawn(netCells, "ON ")) << "network mode stayed off" << at;
  expectCellsFit(netCells, "network panel" + at);

  tapTab(net, 1);  // STATUS
  player.Do("wait 2200");
  const Screen status = shot("status");
  const std::vector<DrawnText> statusCells =
      panelCells(player.Texts(), "00:", kPanelArea);  // the clock comes first
  EXPECT_TRUE(drawn(statusCells, "192") && drawn(statusCells, "kbps")) << "no bit rate" << at;
  expectCellsFit(statusCells, "status panel" + at);

  tapTab(status, 1);  // again: MEMORY
  player.Do("wait 2200");
  shot("memory");
  expectCellsFit(panelCells(player.Texts(), "AVAIL  FSIZE  CACHE  WAVE  FN+H", kPanelArea), "memory view" + at);
  EXPECT_EQ(player.Close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Dpi, CellsFitTest, ::testing::Values(96, 120, 128, 144, 192),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

// What the bottom bar must show, at every depth of display: a lit play
// button, each lit LED and each unlit LED stand out from what is around
// them (at one bit per pixel greys and the bar's gradient become black or
// white, and a grey lit button vanished into white).
class DisplayDepthTest : public PlayerTest, public ::testing::WithParamInterface<int> {};

// Pixels of a rectangle that differ from `other`, and that differ from the
// bar's pixel at x = 2 on the same row (left of the LEDs).
int differing(const Screen& a, const Screen& b, const Box& r) { return a.differences(b, r.left, r.top, r.right, r.bottom); }
int standingOut(const Screen& s, const Box& r) {
  int n = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x)
      if (!uitest::near(s.at(x, y), s.at(2, y), 24)) ++n;
  return n;
}

TEST_P(DisplayDepthTest, LitButtonAndBothLedsStayVisible) {
  const int bpp = GetParam();
  ASSERT_TRUE(uitest::MakeTrack(music("Tone.mp3"), "-r 44100 -c 2", "synth 20 sine 440", "-b 128"));
  player.env("QMTARVO_DISPLAY_BPP", std::to_string(bpp));
  ASSERT_TRUE(player.Start({"-noi:1"}));
  player.WaitForInput();
  const std::string name = std::to_string(bpp) + "bpp";
  const Screen idle = player.Shot("idle-" + name);
  const Box led1{6, 296, 19, 301}, led2{6, 308, 19, 313};  // the LEDs' insides
  const Box led1Outline{4, 294, 21, 302}, led2Outline{4, 306, 21, 314};
  const Box playInside{120, 293, 124, 313};  // left of the play glyph's bar

  // Unlit LEDs and the unlit button are there on the bar.
  EXPECT_GT(standingOut(idle, led1Outline), 20) << "LED 1 off is not seen at " << name;
  EXPECT_GT(standingOut(idle, led2Outline), 20) << "LED 2 off is not seen at " << name;
  if (bpp == 1) {  // no white blocks: the unlit LEDs are frames
    EXPECT_EQ(idle.count(led1.left, led1.top, led1.right, led1.bottom, 0xFFFFFF), 0);
    EXPECT_EQ(idle.count(led2.left, led2.top, led2.right, led2.bottom, 0xFFFFFF), 0);
    EXPECT_EQ(idle.count(0, 316, 240, 320, 0xFFFFFF), 0) << "white below the buttons";
  }

  // Play: the activity LED and the play button light.
  player.Tap(129, 300);
  bool led1Lit = false, led2Lit = false, playLit = false;
  const int half = (led1.right - led1.left) * (led1.bottom - led1.top) / 2;
  auto look = [&](const char* shot) {
    const Screen s = player.Shot(std::string(shot) + "-" + name);
    if (differing(s, idle, led1) > half && standingOut(s, led1) > half) led1Lit = true;
    if (differing(s, idle, led2) > half && standingOut(s, led2) > half) led2Lit = true;
    if (differing(s, idle, playInside) > 40) playLit = true;
  };
  for (int i = 0; i < 40 && !(led1Lit && playLit); ++i) {
    look("playing");
    player.Do("wait 50");
  }
  EXPECT_EQ(player.Close(), 0);
  // Without a sound device every track fails: the error LED blinks.
  player.env("QMTARVO_AUDIO", "sdl");
  player.env("SDL_AUDIODRIVER", "no-such-driver");
  ASSERT_TRUE(player.Start({"-noi:1"}));
  player.WaitForInput();
  player.Tap(129, 300);
  for (int i = 0; i < 60 && !led2Lit; ++i) {
    look("failing");
    player.Do("wait 50");
  }
  EXPECT_TRUE(led1Lit) << "LED 1 never seen lit at " << name;
  EXPECT_TRUE(led2Lit) << "LED 2 never seen lit at " << name;
  EXPECT_TRUE(playLit) << "the play button never seen lit at " << name;
  EXPECT_EQ(player.Close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Bpp, DisplayDepthTest, ::testing::Values(1, 2, 4, 16),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

}  // namespace
