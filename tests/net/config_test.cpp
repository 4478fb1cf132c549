// The network configuration file and the network panel's texts.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/winsock.h"
#include "platform/kernel/wstr.h"
#include "player/core/player_state.h"
#include "player/net/net_config.h"
#include "player/net/net_status.h"
#include "tests/support/support.h"

namespace {

std::unique_ptr<PlayerState> configFrom(const std::string& text) {
  auto p = std::make_unique<PlayerState>();
  const std::string path = testsupport::scratchDir() + "/qmtarvon.txt";
  // The temporary stream is closed at the end of this statement, so the whole text is on disk
  // before the read. Binary mode keeps line ends and odd bytes as given.
  std::ofstream(path, std::ios::binary) << text;
  EXPECT_TRUE(readNetConfigFile(p->net, path.c_str()));
  return p;
}

uint32_t address(const char* dotted) { return ws::inet_addr(dotted); }

struct Expected {
  std::string host;
  const char* address;  // dotted, or nullptr for a host-name entry
  uint32_t port;
  // The label as stored, with the line's newline if it fits: "Desk PC\n" keeps it, while a
  // 20-letter label is cut to 16 characters and loses it.
  std::string label;
};

// A line adds nothing if its port is 0, an address part is over 255, the colon is missing, or it
// starts with a space, a # or a byte outside ASCII. Its label can still matter: "bad;Kitchen"
// fills slot 0's label without taking the slot, so laptop, which has none, shows Kitchen. Port
// 70001 is stored as 70001 - 65536 = 4465.
TEST(NetConfig, LinesGiveServersAsTheFileSays) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<Expected> servers;
  } cases[] = {
      {"address lines with and without label",
       "192.168.1.99:4001;Desk PC\n192.168.1.7:4002\n",
       {{"", "192.168.1.99", 4001, "Desk PC\n"}, {"", "192.168.1.7", 4002, ""}}},
      {"bad lines add nothing",
       "10.0.0.1:0\n10.0.0.300:4001\nno colon here\n 192.168.1.5:4001\n#10.0.0.2:4001\n\n\xE9host:1\n",
       {}},
      {"a host name keeps its first 31 characters",
       std::string(40, 'h') + ":4001\r\n",
       {{std::string(31, 'h'), nullptr, 4001, ""}}},
      {"the port is the number's low 16 bits", "box:70001;x\n", {{"box", nullptr, 70001 & 0xFFFF, "x\n"}}},
      {"a label stays with its slot until a server takes it",
       "bad;Kitchen\nlaptop:4001\nnas:4003;Attic\n",
       {{"laptop", nullptr, 4001, "Kitchen\n"}, {"nas", nullptr, 4003, "Attic\n"}}},
      {"labels keep at most 16 characters", "pc:1;ABCDEFGHIJKLMNOPQRST\n",
       {{"pc", nullptr, 1, "ABCDEFGHIJKLMNOP"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = configFrom(c.file);
    // A wrong count must stop the test here, since the loop indexes the table by the expected
    // size.
    ASSERT_EQ(static_cast<int>(c.servers.size()), p->net.serverCount);
    for (size_t i = 0; i < c.servers.size(); ++i) {
      const ServerEntry& e = p->net.servers[i];
      EXPECT_EQ(c.servers[i].host, e.hostName);
      // Reading the file does not resolve host names; such entries keep address 0.
      EXPECT_EQ(c.servers[i].address ? address(c.servers[i].address) : 0u, e.address);
      EXPECT_EQ(c.servers[i].port, e.port);
      EXPECT_EQ(c.servers[i].label, e.label);
    }
  }
}

TEST(NetConfig, SixteenServersAtMost) {
  std::string file;
  for (int i = 1; i <= 17; ++i) file += "10.0.0." + std::to_string(i) + ":4001\n";
  auto p = configFrom(file);
  EXPECT_EQ(16, p->net.serverCount);
  EXPECT_EQ(address("10.0.0.16"), p->net.servers[15].address);
}

TEST(NetConfig, AMissingFileLeavesTheTableEmpty) {
  PlayerState p;
  EXPECT_FALSE(readNetConfigFile(p.net, (testsupport::scratchDir() + "/absent.txt").c_str()));
  EXPECT_EQ(0, p.net.serverCount);
}

// The cells the panel would draw, as the window's label drawing sees them.
std::vector<std::pair<int, std::string>> g_drawn;
// A null text is recorded as "(same)", which keeps it distinct from an empty string.
void recordCell(int slot, const WCHAR* text) { g_drawn.emplace_back(slot, text ? Utf16ToUtf8(text) : "(same)"); }

TEST(NetStatus, CellsShowTheirValuesAndRedrawOnlyWhenTheyChange) {
  PlayerState& p = thePlayer();
  const std::string path = testsupport::scratchDir() + "/qmtarvon.txt";
  std::ofstream(path) << "192.168.1.99:4001;Desk PC\nbox:4002\n";
  ASSERT_TRUE(readNetConfigFile(p.net, path.c_str()));
  p.net.showCell = recordCell;
  p.net.serverIndex = 0;
  p.settings.networkEnabled = 0;
  p.settings.netChunkBytes = 1024;
  p.settings.remoteEnabled = 1;
  p.net.netKBps = 0;
  p.net.netError = 0;

  g_drawn.clear();
  // With true, all eight cells are drawn whether changed or not, in the order listed, 47 ahead of
  // 45. Cell 41 shows the label without its stored newline.
  showNetStatus(thePlayer().net, thePlayer().settings, true);
  const std::vector<std::pair<int, std::string>> full = {
      {40, "(same)"}, {41, "192.168.1.99:4001 Desk PC"}, {42, "(same)"}, {43, "OFF"},
      {44, "1024"},   {47, "WA"},  {45, "0"},  {46, "OK"}};
  EXPECT_EQ(full, g_drawn);

  g_drawn.clear();
  showNetStatus(thePlayer().net, thePlayer().settings, false);
  EXPECT_TRUE(g_drawn.empty());

  // The changes add up, as nothing is reset between them. Each step must therefore draw just its
  // own cell, with the earlier changes already counted as shown. Code 11001 has no wording, so its
  // text ends at the colon.
  struct Change {
    void (*apply)(PlayerState&);
    int slot;
    std::string text;
  } changes[] = {
      {[](PlayerState& s) { s.settings.networkEnabled = 1; }, 43, "ON "},
      {[](PlayerState& s) { s.settings.remoteEnabled = 0; }, 47, "--"},
      {[](PlayerState& s) { s.net.netKBps = 2250; }, 45, "2250"},
      {[](PlayerState& s) { s.settings.netChunkBytes = 131072; }, 44, "131072"},
      {[](PlayerState& s) { s.net.netError = WSAECONNRESET; }, 46, "10054:conn lost"},
      {[](PlayerState& s) { s.net.netError = WSAECONNREFUSED; }, 46, "10061:no server"},
      {[](PlayerState& s) { s.net.netError = WSAEADDRNOTAVAIL; }, 46, "10049:no network"},
      {[](PlayerState& s) { s.net.netError = 11001; }, 46, "11001:"},
  };
  for (const Change& c : changes) {
    g_drawn.clear();
    c.apply(p);
    showNetStatus(thePlayer().net, thePlayer().settings, false);
    EXPECT_EQ((std::vector<std::pair<int, std::string>>{{c.slot, c.text}}), g_drawn);
  }

  // This server has no label, so its cell ends after the port.
  p.net.serverIndex = 1;
  g_drawn.clear();
  showNetStatus(thePlayer().net, thePlayer().settings, true);
  ASSERT_GE(g_drawn.size(), 2u);
  EXPECT_EQ("box:4002", g_drawn[1].second);
  // The player object is shared, so the callback is taken out again; otherwise later status
  // updates would still reach recordCell.
  p.net.showCell = nullptr;
}

}  // namespace
