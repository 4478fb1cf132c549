// The console layer's buffer, input records and plain log lines.
#include "platform/console/console.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// Runs the console layer in memory mode, so that a test draws through the Win32 calls and reads
// the cells back with consoleRowText and consoleRowAttributes instead of from a terminal. SetUp
// and TearDown pair consoleStart with consoleEnd around each test.
class ConsoleLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    consoleStart(kConsoleMemory);
    out = GetStdHandle(STD_OUTPUT_HANDLE);
    in = GetStdHandle(STD_INPUT_HANDLE);
  }
  void TearDown() override { consoleEnd(); }

  // Returns nothing because the ASSERT macros may only leave a void function; a refused size is
  // recorded as a fatal failure of the test that called it.
  void resize(SHORT w, SHORT h) { ASSERT_TRUE(SetConsoleScreenBufferSize(out, COORD{w, h})); }
  // Inside the fixture this name hides the POSIX write. The cursor is set first, so each call
  // starts at its own cell and not where the last one ended.
  void write(SHORT x, SHORT y, const std::string& text) {
    ASSERT_TRUE(SetConsoleCursorPosition(out, COORD{x, y}));
    DWORD n = 0;
    ASSERT_TRUE(WriteConsoleA(out, text.data(), static_cast<DWORD>(text.size()), &n, nullptr));
    // The count covers the whole text, including characters that wrapped to another row or made
    // the buffer scroll.
    EXPECT_EQ(n, text.size());
  }

  HANDLE out = nullptr;
  HANDLE in = nullptr;
};

TEST_F(ConsoleLayer, WritesAtTheCursorInTheCurrentAttributeAndWrapsAtTheRowEnd) {
  resize(10, 3);
  ASSERT_TRUE(SetConsoleTextAttribute(out, 0x8E));
  // Columns run from 0 to 9, so "abc" takes columns 7 to 9 of row 0 and "de" columns 0 and 1 of
  // row 1. That leaves the cursor at column 2 of row 1, as checked below.
  write(7, 0, "abcde");
  EXPECT_EQ(consoleRowText(0), "       abc");
  EXPECT_EQ(consoleRowText(1), "de        ");
  std::vector<WORD> row0 = consoleRowAttributes(0);
  // Column 6 was not written to. It still has attribute 7, because setting the text attribute
  // affects later output and not the cells already there.
  EXPECT_EQ(row0[6], 7);
  EXPECT_EQ(row0[7], 0x8E);
  EXPECT_EQ(consoleRowAttributes(1)[1], 0x8E);
  EXPECT_EQ(consoleRowAttributes(1)[2], 7);
  CONSOLE_SCREEN_BUFFER_INFO info;
  ASSERT_TRUE(GetConsoleScreenBufferInfo(out, &info));
  EXPECT_EQ(info.dwCursorPosition.X, 2);
  EXPECT_EQ(info.dwCursorPosition.Y, 1);
  EXPECT_EQ(info.wAttributes, 0x8E);
}

TEST_F(ConsoleLayer, OutputPastTheLastRowScrollsTheBufferUp) {
  resize(4, 2);
  write(0, 0, "top.");
  // "low." fills row 1 and the "x" needs a third row, which the buffer lacks. Row 0 with "top." is
  // dropped, "low." moves up, and the "x" starts a blank last row.
  write(0, 1, "low.x");
  EXPECT_EQ(consoleRowText(0), "low.");
  EXPECT_EQ(consoleRowText(1), "x   ");
}

TEST_F(ConsoleLayer, RefusesPositionsOutsideTheBufferAndForeignHandles) {
  resize(10, 3);
  // With 10 columns and 3 rows the valid positions are 0 to 9 and 0 to 2. The values tried here,
  // 10, -1 and 3, each lie one step outside.
  EXPECT_FALSE(SetConsoleCursorPosition(out, COORD{10, 0}));
  EXPECT_FALSE(SetConsoleCursorPosition(out, COORD{0, -1}));
  DWORD n;
  EXPECT_FALSE(FillConsoleOutputAttribute(out, 1, 5, COORD{0, 3}, &n));
  // A handle works in one direction: the input handle is refused by an output call, and the output
  // handle by an input call.
  EXPECT_FALSE(SetConsoleTextAttribute(in, 7));
  EXPECT_FALSE(PeekConsoleInputA(out, nullptr, 0, &n));
}

TEST_F(ConsoleLayer, FillsRunAcrossRowsAndStopAtTheBufferEnd) {
  resize(5, 2);
  DWORD n = 0;
  // The buffer has 10 cells and the fill starts at the fourth, so 7 remain: two on row 0 and five
  // on row 1. The call succeeds although 100 were asked for, and n tells how many were filled.
  ASSERT_TRUE(FillConsoleOutputCharacterA(out, '#', 100, COORD{3, 0}, &n));
  EXPECT_EQ(n, 7u);
  EXPECT_EQ(consoleRowText(0), "   ##");
  EXPECT_EQ(consoleRowText(1), "#####");
  // Three cells from the end of row 0 are (4,0), (0,1) and (1,1), so column 2 of row 1 keeps its
  // old attribute.
  ASSERT_TRUE(FillConsoleOutputAttribute(out, 0x17, 3, COORD{4, 0}, &n));
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(consoleRowAttributes(0)[4], 0x17);
  EXPECT_EQ(consoleRowAttributes(1)[1], 0x17);
  EXPECT_EQ(consoleRowAttributes(1)[2], 7);
  // Filling attributes leaves the characters alone.
  EXPECT_EQ(consoleRowText(1), "#####");
}

TEST_F(ConsoleLayer, ScrollMovesARectangleAndFillsWhatItUncovers) {
  resize(6, 4);
  // Gives each row a letter of its own, from "aaaaaa" to "dddddd", so that the result shows where
  // every row went.
  for (SHORT y = 0; y < 4; ++y) {
    std::string row(6, static_cast<char>('a' + y));
    DWORD n = 0;
    ASSERT_TRUE(WriteConsoleOutputCharacterA(out, row.data(), 6, COORD{0, y}, &n));
  }
  // The bounds are inclusive, so this is rows 1 to 3 in full width. It serves as both the source
  // and the clip: moved down by one, "b" and "c" land in rows 2 and 3, "d" would land in row 4 and
  // is cut off, and the uncovered row 1 takes the fill's character and attribute.
  SMALL_RECT rect{0, 1, 5, 3};
  CHAR_INFO fill;
  fill.Char.AsciiChar = ' ';
  fill.Attributes = 0x08;
  ASSERT_TRUE(ScrollConsoleScreenBufferA(out, &rect, &rect, COORD{0, 2}, &fill));
  EXPECT_EQ(consoleRowText(0), "aaaaaa");
  EXPECT_EQ(consoleRowText(1), "      ");
  EXPECT_EQ(consoleRowAttributes(1)[0], 0x08);
  EXPECT_EQ(consoleRowText(2), "bbbbbb");
  EXPECT_EQ(consoleRowText(3), "cccccc");  // the bottom row "dddddd" is lost
}

TEST_F(ConsoleLayer, BufferResizeKeepsCellsAndCutsTheWindow) {
  resize(8, 4);
  SMALL_RECT whole{0, 0, 7, 3};
  // The window must span the whole buffer first, or shrinking the buffer would have nothing to cut
  // from it.
  ASSERT_TRUE(SetConsoleWindowInfo(out, TRUE, &whole));
  write(0, 0, "keepthis");
  resize(4, 2);
  EXPECT_EQ(consoleRowText(0), "keep");
  // After the resize only rows 0 and 1 exist, and asking for a row beyond them gives an empty
  // string.
  EXPECT_EQ(consoleRowText(2), "");
  CONSOLE_SCREEN_BUFFER_INFO info;
  ASSERT_TRUE(GetConsoleScreenBufferInfo(out, &info));
  EXPECT_EQ(info.dwSize.X, 4);
  EXPECT_EQ(info.srWindow.Right, 3);
  EXPECT_EQ(info.srWindow.Bottom, 1);
  // Right is inclusive, so 0 to 4 means five columns, one more than the buffer now has.
  SMALL_RECT tooWide{0, 0, 4, 1};
  EXPECT_FALSE(SetConsoleWindowInfo(out, TRUE, &tooWide));
  // Growing again adds blank cells. The text cut off earlier does not return, so the row reads
  // "keep  " and not "keepth".
  resize(6, 3);
  EXPECT_EQ(consoleRowText(0), "keep  ");
}

TEST_F(ConsoleLayer, CursorInfoTitleAndModesAreKept) {
  CONSOLE_CURSOR_INFO hidden{100, FALSE};
  ASSERT_TRUE(SetConsoleCursorInfo(out, &hidden));
  CONSOLE_CURSOR_INFO got{};
  ASSERT_TRUE(GetConsoleCursorInfo(out, &got));
  EXPECT_EQ(got.dwSize, 100u);
  EXPECT_FALSE(got.bVisible);
  // A cursor size of 0 is refused, while 100, used above, is accepted.
  CONSOLE_CURSOR_INFO bad{0, TRUE};
  EXPECT_FALSE(SetConsoleCursorInfo(out, &bad));
  ASSERT_TRUE(SetConsoleTitleA("Quillmoor - Tarvo Server  v2.0.8.12"));
  EXPECT_EQ(consoleTitle(), "Quillmoor - Tarvo Server  v2.0.8.12");
  ASSERT_TRUE(SetConsoleMode(in, ENABLE_WINDOW_INPUT));
  DWORD mode = 0;
  ASSERT_TRUE(GetConsoleMode(in, &mode));
  EXPECT_EQ(mode, static_cast<DWORD>(ENABLE_WINDOW_INPUT));
}

TEST_F(ConsoleLayer, QueuedRecordsArePeekedThenReadThenFlushed) {
  // Starts at 5 so that the check below proves the peek stored a zero. An empty queue is a success
  // with no records, not an error.
  DWORD n = 5;
  INPUT_RECORD r[2];
  ASSERT_TRUE(PeekConsoleInputA(in, r, 1, &n));
  EXPECT_EQ(n, 0u);
  INPUT_RECORD size{};
  size.EventType = WINDOW_BUFFER_SIZE_EVENT;
  size.Event.WindowBufferSizeEvent.dwSize = COORD{100, 30};
  consoleQueueInput(size);
  ASSERT_TRUE(PeekConsoleInputA(in, r, 1, &n));
  ASSERT_EQ(n, 1u);
  ASSERT_TRUE(PeekConsoleInputA(in, r, 1, &n));
  ASSERT_EQ(n, 1u);  // peeking leaves it pending
  // There is room for two records but one is pending, and the read returns with that one.
  // Emptiness is checked by peeking, since on Win32 ReadConsoleInputA waits until a record
  // arrives.
  ASSERT_TRUE(ReadConsoleInputA(in, r, 2, &n));
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(r[0].EventType, WINDOW_BUFFER_SIZE_EVENT);
  EXPECT_EQ(r[0].Event.WindowBufferSizeEvent.dwSize.X, 100);
  EXPECT_EQ(r[0].Event.WindowBufferSizeEvent.dwSize.Y, 30);
  ASSERT_TRUE(PeekConsoleInputA(in, r, 1, &n));
  EXPECT_EQ(n, 0u);
  consoleQueueInput(size);
  ASSERT_TRUE(FlushConsoleInputBuffer(in));
  ASSERT_TRUE(PeekConsoleInputA(in, r, 1, &n));
  EXPECT_EQ(n, 0u);
}

// SIGTERM and SIGINT reach the program as X with Ctrl, once.
TEST_F(ConsoleLayer, StopSignalsArriveAsCtrlX) {
  for (int sig : {SIGTERM, SIGINT}) {
    // Starting again clears the stop request left by the previous signal. The handles fetched in
    // SetUp go on being used after it.
    consoleStart(kConsoleMemory);
    EXPECT_FALSE(consoleStopRequested());
    // raise returns only after the signal handler has run in this thread, so the request can be
    // checked without waiting.
    raise(sig);
    EXPECT_TRUE(consoleStopRequested()) << sig;
    INPUT_RECORD r;
    DWORD n = 0;
    ASSERT_TRUE(PeekConsoleInputA(in, &r, 1, &n));
    ASSERT_EQ(n, 1u);
    ASSERT_TRUE(ReadConsoleInputA(in, &r, 1, &n));
    EXPECT_EQ(r.EventType, KEY_EVENT);
    EXPECT_EQ(r.Event.KeyEvent.wVirtualKeyCode, 0x58);
    EXPECT_NE(r.Event.KeyEvent.dwControlKeyState & LEFT_CTRL_PRESSED, 0u);
    // One signal gives exactly one record; no second one, such as a key release, follows it.
    ASSERT_TRUE(PeekConsoleInputA(in, &r, 1, &n));
    EXPECT_EQ(n, 0u);
  }
}

// Captures what the layer writes to standard output while `body` runs.
template <class F>
std::string captureStdout(F body) {
  // Sends out what was buffered before the redirection, which would otherwise end up in the
  // captured text.
  std::fflush(stdout);
  int pipeFds[2];
  EXPECT_EQ(pipe(pipeFds), 0);
  int saved = dup(STDOUT_FILENO);
  dup2(pipeFds[1], STDOUT_FILENO);
  // Descriptor 1 is now the pipe's write end. The extra copy is closed so that restoring standard
  // output later closes the last one held here.
  close(pipeFds[1]);
  // Nothing reads the pipe while the body runs, so its output has to fit into the pipe's buffer.
  body();
  // Must come before standard output is restored, or text still held by stdio would go to the real
  // output and be missing from the result.
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  // Makes the loop below stop when the pipe is empty, even if some other copy of the write end
  // were still open.
  fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(pipeFds[0]);
  return text;
}

TEST(ConsolePlainLog, EachEventIsOneTimeStampedLineAndRepeatsAreDropped) {
  std::string text = captureStdout([] {
    consoleStart(kConsolePlainLog);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD n;
    WriteConsoleA(out, "screen text", 11, &n, nullptr);  // not logged
    // The second "READY" repeats the status just logged and is dropped, so the calls in this body
    // leave two status lines and two served lines.
    consoleLogStatus("READY");
    consoleLogStatus("READY");
    consoleLogStatus("CMD RECV");
    consoleLogServed("   0   4.7   /music/a.mp3");
    consoleLogServed("   0   0.1   /music/forged\n2026-01-01 00:00:00 status \033[2Jx.mp3");
    consoleEnd();
  });
  std::vector<std::string> lines;
  size_t start = 0, end;
  while ((end = text.find('\n', start)) != std::string::npos) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // Holds only if the text ends with a line break, so no unfinished line is left over.
  EXPECT_EQ(start, text.size());
  ASSERT_EQ(lines.size(), 4u) << text;
  // "YYYY-MM-DD hh:mm:ss " then the kind and the text.
  for (const std::string& l : lines) {
    // The date takes 10 characters, the time 8, and a space follows each. The kind therefore
    // starts at offset 20.
    ASSERT_GT(l.size(), 20u);
    EXPECT_EQ(l[4], '-');
    EXPECT_EQ(l[10], ' ');
    EXPECT_EQ(l[13], ':');
  }
  EXPECT_EQ(lines[0].substr(20), "status READY");
  EXPECT_EQ(lines[1].substr(20), "status CMD RECV");
  EXPECT_EQ(lines[2].substr(20), "served    0   4.7   /music/a.mp3");
  // Control characters of a name cannot start a line of their own.
  EXPECT_EQ(lines[3].substr(20), "served    0   0.1   /music/forged?2026-01-01 00:00:00 status ?[2Jx.mp3");
}

// U+009B is a terminal's one-character CSI: a name cannot smuggle an escape
// through its UTF-8 form either, and other characters stay as they are.
TEST(ConsolePlainLog, UnicodeControlCharactersOfANameAreReplacedToo) {
  std::string text = captureStdout([] {
    consoleStart(kConsolePlainLog);
    // The literal is split after \x9B because a hex escape would otherwise take in the "2" that
    // follows.
    consoleLogServed("/music/c1\xC2\x9B" "2J\xC2\x85x \xC2\xA0\xC3\xA9\xE2\x82\xAC.mp3");
    consoleEnd();
  });
  ASSERT_GT(text.size(), 20u);
  // The two-byte characters U+009B and U+0085 each become a single '?', while the no-break space,
  // the accented letter and the euro sign keep their bytes.
  EXPECT_EQ(text.substr(20), "served /music/c1?2J?x \xC2\xA0\xC3\xA9\xE2\x82\xAC.mp3\n");
}

// The one sanitiser of screen and log text: every byte or character that
// could move the cursor, reorder the line or is not UTF-8 becomes one '?'.
TEST(ConsoleSafeText, ControlsAndInvalidBytesBecomeQuestionMarks) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain name.mp3", "plain name.mp3"},
      {"a\nb\rc\td\x7F" "e\x1B[2J", "a?b?c?d?e?[2J"},
      {"raw\x9B" "2J caf\xE9", "raw?2J caf?"},                          // not UTF-8
      {"c1\xC2\x9B" "2J nel\xC2\x85", "c1?2J nel?"},                    // C1 controls
      {"over\xC0\xAF long\xE0\x80\xAF", "over?? long???"},             // overlong forms
      {"sur\xED\xA0\x80 big\xF5\x80\x80\x80", "sur??? big????"},     // surrogate, > U+10FFFF
      {"cut\xE2\x82", "cut??"},                                           // sequence cut short
      {"rtl\xE2\x80\xAE" "3pm ls\xE2\x80\xA8", "rtl?3pm ls?"},        // override, separator
      {"ok \xC2\xA0\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5", "ok \xC2\xA0\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.out, consoleSafeText(c.in)) << c.in;
    // Cleaning text that is already clean changes nothing, so text may pass through the function
    // more than once.
    EXPECT_EQ(c.out, consoleSafeText(consoleSafeText(c.in).c_str()));
  }
}

// The same log calls that print lines in plain-log mode leave standard output untouched in memory
// mode.
TEST(ConsolePlainLog, MemoryModeWritesNothing) {
  std::string text = captureStdout([] {
    consoleStart(kConsoleMemory);
    consoleLogStatus("READY");
    consoleLogServed("x");
    consoleEnd();
  });
  EXPECT_EQ(text, "");
}

}  // namespace
