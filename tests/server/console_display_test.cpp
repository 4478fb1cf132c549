// The server's console screen, read back from the console layer's buffer.
#include "platform/console/console.h"
#include "server/console_display.h"
#include "server/server_state.h"

#include "tests/server/loopback_player.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <string>

namespace {

using fixture::trim;

// A row of `width` blanks with texts laid over it at their columns.
std::string row(size_t width, std::initializer_list<std::pair<size_t, std::string>> fields) {
  // Replaces as many blanks as the text has bytes, so the row keeps its width as long as each
  // field ends inside it.
  std::string r(width, ' ');
  for (const auto& [column, text] : fields) r.replace(column, text.size(), text);
  return r;
}

// Runs the display code against the in-memory console with no sockets open: the host record that
// the network side would supply is filled in by hand. Display and server state are globals, so
// both are reset before each test; otherwise counters or the log would carry over from the test
// before.
class ConsoleScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    consoleStart(kConsoleMemory);
    serverState = ServerState{};
    consoleDisplay = ConsoleDisplay{};
    ConnectionState& c = serverState.connection;
    std::strcpy(c.hostName, "testhost");
    c.haveHost = true;
    c.bindAddress = inet_addr("127.0.0.1");
  }
  void TearDown() override { consoleEnd(); }

  // The status field's text without its centring blanks.
  std::string status() { return trim(consoleRowText(4).substr(39, 16)); }
  // The field is the six cells from column 29 of row 4.
  std::string servedMegabytes() { return trim(consoleRowText(4).substr(29, 6)); }
  // at() throws for a column outside the row, so a wrong width ends the test and does not read
  // past the vector.
  WORD attr(int r, int column) { return consoleRowAttributes(r).at(column); }
};

TEST_F(ConsoleScreen, StartUpDrawsTheHeaderFieldsAndBlackensTheRest) {
  startScreen();
  CONSOLE_SCREEN_BUFFER_INFO info;
  ASSERT_TRUE(GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info));
  // With untouched settings the screen is 80 by 43, the size the row loops below count on.
  EXPECT_EQ(info.dwSize.X, 80);
  EXPECT_EQ(info.dwSize.Y, 43);

  EXPECT_EQ(consoleRowText(0),
            "       SERVER              IP           PORT        TARVO       " + std::string(16, ' '));
  // Each field is padded to a fixed width at a fixed column: 16 cells for the host, 15 for each
  // address and 5 for the port. A client address of zero shows as 0.0.0.0.
  EXPECT_EQ(consoleRowText(1), row(80, {{2, "    testhost    "},
                                        {21, "   127.0.0.1   "},
                                        {39, " 4001"},
                                        {47, "    0.0.0.0    "}}));
  EXPECT_EQ(consoleRowText(2), std::string(80, ' '));
  EXPECT_EQ(consoleRowText(3),
            "  FILES     MB      SERVED     MB           STATUS              " + std::string(16, ' '));
  EXPECT_EQ(consoleRowText(4), row(80, {{2, "  0  "},
                                        {10, "   0  "},
                                        {20, "   0  "},
                                        {29, " 0.00 "},
                                        {39, "       OK       "}}));
  EXPECT_EQ(consoleRowText(5), std::string(80, '_'));
  EXPECT_EQ(consoleRowText(6), "  %    MB" + std::string(71, ' '));

  // Attributes: grey header, yellow fields, blue log title, black log.
  EXPECT_EQ(attr(0, 0), 0x87);
  EXPECT_EQ(attr(1, 1), 0x87);
  EXPECT_EQ(attr(1, 2), 0x8E);
  // The host field is 16 cells wide, columns 2 to 17, so column 18 is grey again. In an attribute
  // the low four bits are the text colour and the next four the background.
  EXPECT_EQ(attr(1, 17), 0x8E);
  EXPECT_EQ(attr(1, 18), 0x87);
  EXPECT_EQ(attr(1, 61), 0x8E);
  EXPECT_EQ(attr(1, 62), 0x87);
  EXPECT_EQ(attr(4, 39), 0x8E);
  EXPECT_EQ(attr(4, 55), 0x87);
  EXPECT_EQ(attr(5, 79), 0x87);
  EXPECT_EQ(attr(6, 0), 0x17);
  EXPECT_EQ(attr(6, 79), 0x17);
  // Attribute 0 is black on black, so log rows not yet used show nothing whatever characters they
  // hold.
  for (int r = 7; r < 43; ++r)
    for (WORD a : consoleRowAttributes(r)) ASSERT_EQ(a, 0) << "row " << r;
}

TEST_F(ConsoleScreen, TheServerRowWaitsForTheHostRecordAndShowsTheClient) {
  serverState.connection.haveHost = false;
  startScreen();
  EXPECT_EQ(consoleRowText(1), std::string(80, ' '));
  serverState.connection.haveHost = true;
  serverState.connection.clientAddress.sin_addr.s_addr = inet_addr("192.168.1.250");
  // Nothing is redrawn when the state changes; the row shows new values only after this call.
  drawServerRow();
  EXPECT_EQ(trim(consoleRowText(1).substr(47, 15)), "192.168.1.250");
  serverState.settings.port = 65535;
  drawServerRow();
  EXPECT_EQ(consoleRowText(1).substr(39, 5), "65535");
}

TEST_F(ConsoleScreen, CountersShowWholeMegabytesAndHundredthsBelowOneHundred) {
  startScreen();
  struct Case {
    uint64_t bytes;
    const char* shown;
  };
  // Fractions are cut, not rounded, with a divisor that must be rounded up to give these results:
  // 1572864 bytes leave 524288 over one megabyte, and 524288 / 10486 is 49, where 10485 would give
  // 50. The same rounding keeps 104857599, one byte short of 100 MB, at 99.99. From 100 MB on the
  // decimals go, so that larger values fit the six cells.
  const Case cases[] = {
      {0, "0.00"},          {1572864, "1.49"},      {1048576, "1.00"}, {104857599, "99.99"},
      {104857600, "100"}, {157286400, "150"}, {5ull << 30, "5120"},
  };
  for (const Case& c : cases) {
    serverState.counters.bytesServed = c.bytes;
    drawServedCounts();
    EXPECT_EQ(servedMegabytes(), c.shown) << c.bytes;
  }
  serverState.counters.filesServed = 123456;
  serverState.counters.filesFound = 4094;
  serverState.counters.bytesFound = 3ull << 30;
  drawServedCounts();
  drawFoundCounts();
  // Six digits fill this field completely.
  EXPECT_EQ(consoleRowText(4).substr(20, 6), "123456");
  // Four digits in five cells leave one blank, and centring puts the odd blank on the right.
  EXPECT_EQ(consoleRowText(4).substr(2, 5), "4094 ");
  EXPECT_EQ(trim(consoleRowText(4).substr(10, 6)), "3072");
}

TEST_F(ConsoleScreen, StatusCarriesTheCloseErrorsExceptForOkAndReady) {
  startScreen();
  showStatus("CLOSED-2");
  EXPECT_EQ(status(), "CLOSED-2");
  // A count above zero adds the suffix: E and the last error code, then # and the number of
  // errors.
  serverState.counters.closeErrors = 1;
  serverState.counters.lastCloseError = 6;
  showStatus("CLOSED-2");
  EXPECT_EQ(status(), "CLOSED-2:E6:#1");
  // The error count is still 1 here, so it is the text READY that suppresses the suffix.
  showStatus("READY");
  EXPECT_EQ(status(), "READY");
  showStatus("OK");
  EXPECT_EQ(status(), "OK");
  // The field holds 16 characters, suffix included.
  serverState.counters.closeErrors = 0;
  showStatus("A STATUS OF MORE THAN SIXTEEN");
  EXPECT_EQ(consoleRowText(4).substr(39, 16), "A STATUS OF MORE");
  // The field ends at column 39 + 16 - 1 = 54, so column 55 must not be touched by a longer text.
  EXPECT_EQ(consoleRowText(4)[55], ' ');
}

TEST_F(ConsoleScreen, ServedLogNewestOnTopWithPercentageAndSize) {
  startScreen();
  ServerCounters& c = serverState.counters;
  // The log line takes size and position from the counters, so they must be set before the call.
  // For 5000000 bytes, 4 whole megabytes leave 805696, and 805696 / 104860 is 7, shown as 4.7.
  c.currentFileSize = 5000000;
  c.currentFilePosition = 0;
  logServedFile("/music/first.mp3");
  EXPECT_EQ(consoleRowText(7), row(80, {{0, "   0   4.7   /music/first.mp3"}}));
  EXPECT_EQ(attr(7, 0), 0x0B);
  EXPECT_EQ(attr(7, 78), 0x0B);
  EXPECT_EQ(attr(7, 79), 0x08);  // the line ends one short of the width

  c.currentFilePosition = 2500000;
  // Rewrites only the percentage at the left of row 7: 2500000 of 5000000 gives 50. It acts on the
  // newest line, so it has to run before another file is logged.
  updateServedPercent();
  EXPECT_EQ(consoleRowText(7).substr(0, 5), "  50 ");
  c.currentFilePosition = 5000000;
  updateServedPercent();
  EXPECT_EQ(consoleRowText(7).substr(0, 5), " 100 ");

  c.currentFileSize = 1572864;
  c.currentFilePosition = 0;
  logServedFile("second.mp3");
  // The tenths are (524288 / 104860) = 4: 1.5 MB logs as 1.4.
  EXPECT_EQ(trim(consoleRowText(7)), "0   1.4   second.mp3");
  // Logging a new file moves the older line down one row and dims it from 0x0B to 0x08, with its
  // last percentage kept.
  EXPECT_EQ(trim(consoleRowText(8)), "100   4.7   /music/first.mp3");
  for (WORD a : consoleRowAttributes(8)) ASSERT_EQ(a, 0x08);
  EXPECT_EQ(attr(7, 0), 0x0B);
  dimServedLine();
  for (WORD a : consoleRowAttributes(7)) ASSERT_EQ(a, 0x08);

  // A file of size 0 shows 0 percent.
  c.currentFileSize = 0;
  updateServedPercent();
  EXPECT_EQ(consoleRowText(7).substr(0, 5), "   0 ");
}

TEST_F(ConsoleScreen, TheLogKeepsOnlyWhatFitsAndTheBottomLineIsLost) {
  // Seven rows go to the header and the log title, so a height of 8 leaves row 7 as the whole log.
  serverState.settings.height = 8;
  startScreen();
  serverState.counters.currentFileSize = 1048576;
  logServedFile("one.mp3");
  logServedFile("two.mp3");
  EXPECT_EQ(trim(consoleRowText(7)), "0   1.0   two.mp3");
  // Row 8 lies outside the buffer, and for such a row the text is empty, not blank-filled.
  EXPECT_EQ(consoleRowText(8), "");
}

TEST_F(ConsoleScreen, ControlCharactersInANameStayInTheirRow) {
  // A line feed, carriage return, tab, C1 CSI or a Latin-1 byte in a file
  // name moved the cursor or reached the terminal as they were.
  startScreen();
  serverState.counters.currentFileSize = 1048576;
  logServedFile("kept.mp3");
  // The two bytes of the C1 character give one question mark, and the lone Latin-1 byte gives one
  // too, while the valid three-byte character stays. The literal is split after \x9B because the
  // hex escape would otherwise take in the 2 that follows.
  logServedFile("one\ntwo\rthree\tfour\xC2\x9B" "2J caf\xE9 \xE6\x97\xA5.mp3");
  EXPECT_EQ(trim(consoleRowText(7)), "0   1.0   one?two?three?four?2J caf? \xE6\x97\xA5.mp3");
  EXPECT_EQ(trim(consoleRowText(8)), "0   1.0   kept.mp3");
  EXPECT_EQ(trim(consoleRowText(9)), "");
}

TEST_F(ConsoleScreen, WideConsoleWritesFullRowsAndLongNamesAreCut) {
  serverState.settings.width = 148;
  startScreen();
  EXPECT_EQ(consoleRowText(5), std::string(148, '_'));
  EXPECT_EQ(attr(6, 147), 0x17);
  EXPECT_EQ(attr(0, 147), 0x87);
  serverState.counters.currentFileSize = 1000;
  std::string name(200, 'n');
  logServedFile(name.c_str());
  std::string line = consoleRowText(7);
  // 13 characters before the name, then at most 144 of it, to 147.
  EXPECT_EQ(line.substr(0, 13), "   0   0.0   ");
  // 13 + 134 = 147, so the line fills columns 0 to 146 and leaves the last column of the 148
  // blank.
  EXPECT_EQ(line.substr(13, 134), std::string(134, 'n'));
  EXPECT_EQ(line[147], ' ');
  EXPECT_EQ(attr(7, 146), 0x0B);
  EXPECT_EQ(attr(7, 147), 0x08);
  EXPECT_EQ(trim(consoleRowText(8)), "");  // nothing wrapped onto the next row
}

TEST_F(ConsoleScreen, ResizeRedrawsTheHeaderKeepsTheLogAndBlackensNewCells) {
  startScreen();
  serverState.counters.currentFileSize = 1048576;
  logServedFile("kept.mp3");
  showStatus("READY");

  // Changes the settings as well as the buffer. The header is drawn again from the state, with the
  // status back at OK, so the READY shown before is gone.
  resizeScreen(100, 50);
  EXPECT_EQ(serverState.settings.width, 100u);
  EXPECT_EQ(serverState.settings.height, 50u);
  CONSOLE_SCREEN_BUFFER_INFO info;
  ASSERT_TRUE(GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info));
  EXPECT_EQ(info.dwSize.X, 100);
  EXPECT_EQ(info.dwSize.Y, 50);
  EXPECT_EQ(consoleRowText(5), std::string(100, '_'));
  EXPECT_EQ(attr(0, 99), 0x87);
  EXPECT_EQ(status(), "OK");
  EXPECT_EQ(trim(consoleRowText(7)), "0   1.0   kept.mp3");
  EXPECT_EQ(attr(7, 0), 0x0B);  // old cells keep their attribute
  // These are the 20 columns added to the old log rows; the loop after it takes the 7 rows added
  // at the bottom.
  for (int r = 7; r < 43; ++r)
    for (int x = 80; x < 100; ++x) ASSERT_EQ(attr(r, x), 0) << r << "," << x;
  for (int r = 43; r < 50; ++r)
    for (WORD a : consoleRowAttributes(r)) ASSERT_EQ(a, 0) << r;

  resizeScreen(70, 20);
  ASSERT_TRUE(GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info));
  EXPECT_EQ(info.dwSize.X, 70);
  EXPECT_EQ(info.dwSize.Y, 20);
  EXPECT_EQ(consoleRowText(0).size(), 70u);
  // The header text needs 64 columns, so it is still whole at a width of 70.
  EXPECT_EQ(consoleRowText(0).substr(0, 64),
            "       SERVER              IP           PORT        TARVO       ");
  EXPECT_EQ(trim(consoleRowText(7)), "0   1.0   kept.mp3");

  // Sizes are clamped as on the command line.
  resizeScreen(10, 3);
  EXPECT_EQ(serverState.settings.width, 64u);
  EXPECT_EQ(serverState.settings.height, 8u);
  // The width is cut to 148, while a height of 60 is within the limits and is kept.
  resizeScreen(500, 60);
  EXPECT_EQ(serverState.settings.width, 148u);
  ASSERT_TRUE(GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info));
  EXPECT_EQ(info.dwSize.X, 148);
  EXPECT_EQ(info.dwSize.Y, 60);
}

// An equal area of another shape still gets a buffer of the new shape.
TEST_F(ConsoleScreen, ResizeToAnEqualAreaOfAnotherShape) {
  startScreen();
  resizeScreen(86, 40);  // 80 x 43 = 86 x 40 = 3440 cells
  CONSOLE_SCREEN_BUFFER_INFO info;
  ASSERT_TRUE(GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info));
  EXPECT_EQ(info.dwSize.X, 86);
  EXPECT_EQ(info.dwSize.Y, 40);
  EXPECT_EQ(consoleRowText(5), std::string(86, '_'));
}

// The text is padded or cut in place. With kPadTerminate, n includes the terminating zero and only
// n - 1 characters show, so "toolong" with n = 5 becomes "tool". With kPadCentre half of the spare
// cells go to the left and an odd one to the right: "ab" in 5 visible cells has 3 to spare, 1
// before and 2 after.
TEST(PadText, FitsTextIntoAField) {
  struct Case {
    const char* text;
    uint32_t n;
    char fill;
    uint32_t flags;
    const char* expected;
  };
  const Case cases[] = {
      {"ab", 5, '.', 0, "ab..."},
      {"ab", 5, '.', kPadTerminate, "ab.."},
      {"ab", 6, '.', kPadCentre, " ab   "},
      {"ab", 6, '.', kPadCentre | kPadTerminate, " ab  "},
      {"testhost", 17, ' ', kPadCentre | kPadTerminate, "    testhost    "},
      {"", 17, ' ', kPadCentre | kPadTerminate, "                "},
      {"toolong", 5, ' ', kPadCentre | kPadTerminate, "tool"},
      {"exact", 5, ' ', kPadCentre, "exact"},
      {" 4001", 6, ' ', kPadCentre | kPadTerminate, " 4001"},
  };
  for (const Case& c : cases) {
    // Must stay larger than the largest n in the table, 17, since padding writes beyond the
    // original text.
    char buffer[64];
    std::strcpy(buffer, c.text);
    padText(buffer, c.n, c.fill, c.flags);
    EXPECT_STREQ(buffer, c.expected) << '"' << c.text << "\" n=" << c.n << " flags=" << c.flags;
  }
}

}  // namespace
