#include "server/console_display.h"

#include "platform/console/console.h"
#include "platform/kernel/errors.h"
#include "server/server_state.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

ConsoleDisplay consoleDisplay;

namespace {

constexpr WORD kHeaderAttr = 0x87;  // white on grey
constexpr WORD kFieldAttr = 0x8E;   // yellow on grey
constexpr WORD kLogTitleAttr = 0x17;  // white on blue
constexpr WORD kCurrentLineAttr = 0x0B;  // bright cyan
constexpr WORD kOldLineAttr = 0x08;      // grey
constexpr WORD kBlack = 0;
constexpr uint32_t kMaxRowChars = 160;
constexpr int kHeaderRows = 7;
constexpr int kLogRow = 7;
constexpr size_t kMaxLoggedNameChars = 144;
constexpr uint64_t kHundredMegabytes = 104857600;

// The titles stand over the columns that the draw functions pass to writeField, for example FILES
// at column 2 and SERVED at column 20; move both together.
const char* const kRow0 = "       SERVER              IP           PORT        TARVO       ";
const char* const kRow3 = "  FILES     MB      SERVED     MB           STATUS              ";
const char* const kRow6 = "  %    MB";

HANDLE output() {
  if (!consoleDisplay.output) consoleDisplay.output = GetStdHandle(STD_OUTPUT_HANDLE);
  return consoleDisplay.output;
}

COORD at(uint32_t x, uint32_t y) { return COORD{static_cast<SHORT>(x), static_cast<SHORT>(y)}; }

uint32_t rowWidth() { return std::min(serverState.settings.width, kMaxRowChars); }

// Writes in the current text attribute, so the caller picks the colour with
// SetConsoleTextAttribute first.
void writeAt(uint32_t x, uint32_t y, const char* text, size_t length) {
  SetConsoleCursorPosition(output(), at(x, y));
  DWORD written = 0;
  WriteConsoleA(output(), text, static_cast<DWORD>(length), &written, nullptr);
}

// Recolours cells without changing their characters. A run continues on the next row at the
// buffer's right edge, so one call can cover several full rows.
void fillAttribute(WORD attribute, uint32_t count, uint32_t x, uint32_t y) {
  DWORD done = 0;
  FillConsoleOutputAttribute(output(), attribute, count, at(x, y), &done);
}

// A header row: the text, then blanks (or the fill character) to the row
// width, exactly rowWidth() characters.
void writeRow(uint32_t y, WORD attribute, const char* text, char fill) {
  std::string line(text);
  line.resize(rowWidth(), fill);
  SetConsoleTextAttribute(output(), attribute);
  writeAt(0, y, line.data(), line.size());
}

// Writes `text` centred in a field of `width` characters at (x, y).
void writeField(uint32_t x, uint32_t y, uint32_t width, const char* text) {
  char buffer[kMaxRowChars + 2];
  // Keeps one character more than the field, so that a longer text fills padText's n = width + 1
  // and is cut to width. The buffer allows widths up to 160.
  std::snprintf(buffer, sizeof buffer, "%.*s", static_cast<int>(width + 1), text);
  padText(buffer, width + 1, ' ', kPadTerminate | kPadCentre);
  writeAt(x, y, buffer, std::strlen(buffer));
}

// An IPv4 address (network order) in dotted form.
const char* dotted(uint32_t networkOrder) {
  // inet_ntoa returns a buffer that a later call overwrites, so each result must be written out
  // before the next address is converted.
  ws::in_addr address{};
  address.s_addr = networkOrder;
  return ws::inet_ntoa(address);
}

uint32_t servedPercent() {
  const ServerCounters& c = serverState.counters;
  if (c.currentFileSize == 0) return 0;
  // The product needs 64 bits: position * 100 overflows 32 bits from 42,949,673 bytes on.
  // 3,000,000 of 12,000,000 gives 25.
  return static_cast<uint32_t>(static_cast<uint64_t>(c.currentFilePosition) * 100u / c.currentFileSize);
}

void writeServedPercent() {
  char text[16];
  // These five characters match the start of the line from writeNewServedLine, so size and name
  // stay untouched.
  std::snprintf(text, sizeof text, " %3u ", servedPercent());
  SetConsoleTextAttribute(output(), kCurrentLineAttr);
  writeAt(0, kLogRow, text, std::strlen(text));
}

void dimCurrentLine() { fillAttribute(kOldLineAttr, serverState.settings.width, 0, kLogRow); }

void writeNewServedLine(const char* name) {
  const ServerSettings& s = serverState.settings;
  // Dimming comes before the scroll, because the colours move down with the text.
  dimCurrentLine();
  SMALL_RECT log{0, static_cast<SHORT>(kLogRow), static_cast<SHORT>(s.width - 1),
                 static_cast<SHORT>(s.height - 1)};
  CHAR_INFO blank;
  blank.Char.AsciiChar = ' ';
  blank.Attributes = kOldLineAttr;
  // The log area is both source and clip: its bottom row drops out, the header above stays put,
  // and row 7 is left blank for the new line.
  ScrollConsoleScreenBufferA(output(), &log, &log, at(0, kLogRow + 1), &blank);

  // The counters must already describe the new file, since the size and the percentage both come
  // from them.
  uint32_t size = serverState.counters.currentFileSize;
  // A name is a client's or a file system's text: the screen and the log
  // get it in the same safe form.
  const std::string safeName = consoleSafeText(name);
  char line[kMaxRowChars + 64];
  // Dividing by 104860, just over a tenth of a megabyte, keeps the decimal at 9 or below.
  // 5,500,000 bytes leave 257,120 over 5 MB and show as 5.2.
  std::snprintf(line, sizeof line, " %3u  %2u.%.1u   %.*s", servedPercent(), size >> 20,
                (size & 0xFFFFFu) / 104860u, static_cast<int>(kMaxLoggedNameChars), safeName.c_str());
  // The line ends one short of the window's width, so that writing it never
  // wraps onto the next row.
  std::string text(line);
  // Pads a short line, which clears the row, and cuts a long one; the log call below still gets
  // the line uncut.
  text.resize(s.width - 1, ' ');
  SetConsoleTextAttribute(output(), kCurrentLineAttr);
  writeAt(0, kLogRow, text.data(), text.size());
  consoleLogServed(line);
}

}  // namespace

void padText(char* text, uint32_t n, char fill, uint32_t flags) {
  if (n == 0) return;
  size_t length = std::strlen(text);
  if (length < n) {
    if (flags & kPadCentre) {
      // For "42" in a field of 5, n is 6 and start is 2 - 1 = 1; after the cut to n - 1 the field
      // reads one blank, 42, two blanks.
      int32_t start = static_cast<int32_t>((n - 1) / 2) - static_cast<int32_t>(length / 2);
      if (start < 0) start = 0;
      std::string laid(n, ' ');
      laid.replace(static_cast<size_t>(start), length, text, length);
      laid.resize(n);
      std::memcpy(text, laid.data(), n);
    } else {
      std::memset(text + length, fill, n - length);
    }
    text[n] = '\0';
  }
  if (flags & kPadTerminate) text[n - 1] = '\0';
}

uint32_t sizeConsole(uint32_t w, uint32_t h) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(output(), &info)) return GetLastError();
  COORD largest = GetLargestConsoleWindowSize(output());
  // Only the window is capped to what the screen can show; the buffer keeps the full w x h. The
  // rectangle's corners are inclusive, hence the - 1.
  SMALL_RECT window{0, 0, static_cast<SHORT>(std::min<uint32_t>(w, largest.X) - 1),
                    static_cast<SHORT>(std::min<uint32_t>(h, largest.Y) - 1)};
  COORD size = at(w, h);
  uint32_t oldArea = static_cast<uint32_t>(info.dwSize.X) * static_cast<uint32_t>(info.dwSize.Y);
  bool ok = true;
  uint32_t error = 0;
  auto note = [&](BOOL result) {
    // Keeps the first failure's code, read before another call can replace it; the second step is
    // still tried.
    if (!result && ok) {
      ok = false;
      error = GetLastError();
    }
  };
  // Going from 80 x 43 (3440 cells) to 64 x 40 (2560) shrinks the window first, because a buffer
  // cannot become smaller than its window.
  if (oldArea > w * h) {
    note(SetConsoleWindowInfo(output(), TRUE, &window));
    note(SetConsoleScreenBufferSize(output(), size));
  } else if (info.dwSize.X != size.X || info.dwSize.Y != size.Y) {
    // Growing, or an equal area of another shape (80 x 43 to 86 x 40),
    // which still needs the new buffer.
    note(SetConsoleScreenBufferSize(output(), size));
    note(SetConsoleWindowInfo(output(), TRUE, &window));
  }
  return error;
}

void drawScreen(uint32_t resize) {
  const ServerSettings& s = serverState.settings;
  uint32_t w = rowWidth();
  if (resize == 0) {
    // Black on black hides old characters without erasing them.
    fillAttribute(kBlack, s.height * w, 0, 0);
  } else {
    fillAttribute(kBlack, kHeaderRows * w, 0, 0);
    uint32_t oldW = consoleDisplay.previousWidth, oldH = consoleDisplay.previousHeight;
    // From 80 x 43 to 86 x 50 this blackens rows 43 to 49, then columns 80 to 85 of rows 0 to 42.
    // Shrinking leaves nothing to do here.
    for (uint32_t y = oldH; y < s.height; ++y) fillAttribute(kBlack, w, 0, y);
    // The test also keeps the unsigned subtraction from wrapping when the width shrank.
    if (s.width > oldW)
      for (uint32_t y = 0; y < std::min(oldH, s.height); ++y) fillAttribute(kBlack, s.width - oldW, oldW, y);
  }
  writeRow(0, kHeaderAttr, kRow0, ' ');
  writeRow(1, kHeaderAttr, "", ' ');
  writeRow(2, kHeaderAttr, "", ' ');
  writeRow(3, kHeaderAttr, kRow3, ' ');
  writeRow(4, kHeaderAttr, "", ' ');
  writeRow(5, kHeaderAttr, "", '_');
  writeRow(6, kLogTitleAttr, kRow6, ' ');
  // Fields come after the title rows, which would otherwise blank them.
  drawServerRow();
  drawFoundCounts();
  drawServedCounts();
  showStatus("OK");
}

void startScreen() {
  const ServerSettings& s = serverState.settings;
  sizeConsole(s.width, s.height);
  consoleDisplay.previousWidth = s.width;
  consoleDisplay.previousHeight = s.height;
  drawScreen(0);
}

void resizeScreen(uint32_t newWidth, uint32_t newHeight) {
  ServerSettings& s = serverState.settings;
  // The old size must be saved before the settings change, as drawScreen compares the two. A
  // request for 200 x 5 ends up as 148 x 8.
  consoleDisplay.previousWidth = s.width;
  consoleDisplay.previousHeight = s.height;
  s.width = std::clamp(newWidth, kMinConsoleWidth, kMaxConsoleWidth);
  s.height = std::max(newHeight, kMinConsoleHeight);
  sizeConsole(s.width, s.height);
  drawScreen(1);
}

void drawServerRow() {
  const ConnectionState& c = serverState.connection;
  if (!c.haveHost) return;
  SetConsoleTextAttribute(output(), kFieldAttr);
  char name[17];
  std::snprintf(name, sizeof name, "%.16s", c.hostName);
  writeField(2, 1, 16, name);
  writeField(21, 1, 15, dotted(c.bindAddress));
  char port[16];
  // The zero precision prints port 0 as blanks instead of a digit.
  std::snprintf(port, sizeof port, "%5.u", serverState.settings.port);
  writeField(39, 1, 5, port);
  writeField(47, 1, 15, dotted(c.clientAddress.sin_addr.s_addr));
}

void drawFoundCounts() {
  const ServerCounters& c = serverState.counters;
  SetConsoleTextAttribute(output(), kFieldAttr);
  char text[32];
  std::snprintf(text, sizeof text, "%u", c.filesFound);
  writeField(2, 4, 5, text);
  std::snprintf(text, sizeof text, "%u", static_cast<uint32_t>(c.bytesFound / 1048576u));
  writeField(10, 4, 6, text);
}

void drawServedCounts() {
  const ServerCounters& c = serverState.counters;
  SetConsoleTextAttribute(output(), kFieldAttr);
  char text[32];
  std::snprintf(text, sizeof text, "%u", c.filesServed);
  writeField(20, 4, 6, text);
  uint32_t mb = static_cast<uint32_t>(c.bytesServed >> 20);
  // Two decimals fit the six columns only below 100 MB, as in 99.99. The divisor 10486 is a
  // hundredth of a megabyte rounded up, so the decimals stop at 99.
  if (c.bytesServed < kHundredMegabytes)
    std::snprintf(text, sizeof text, "%u.%2.2u", mb, static_cast<uint32_t>((c.bytesServed & 0xFFFFFu) / 10486u));
  else
    std::snprintf(text, sizeof text, "%u", mb);
  writeField(29, 4, 6, text);
}

void showStatus(const char* text) {
  const ServerCounters& c = serverState.counters;
  char status[64];
  std::snprintf(status, sizeof status, "%.16s", text);
  // With last error 6 and 2 failures, "REM PLAY RECV" becomes "REM PLAY RECV:E6:#2"; the 16-column
  // field shows it up to E6, while the log call gets all of it.
  if (std::strcmp(status, "OK") != 0 && std::strcmp(status, "READY") != 0 && c.closeErrors != 0) {
    size_t used = std::strlen(status);
    std::snprintf(status + used, sizeof status - used, ":E%u:#%u", c.lastCloseError, c.closeErrors);
  }
  SetConsoleTextAttribute(output(), kFieldAttr);
  writeField(39, 4, 16, status);
  consoleLogStatus(status);
}

// The update and dim modes ignore the name and act on row 7 whatever it holds; an unknown mode
// does nothing.
void servedLog(uint32_t mode, const char* name) {
  switch (mode) {
    case kServedNewLine: writeNewServedLine(name ? name : ""); break;
    case kServedUpdate: writeServedPercent(); break;
    case kServedDim: dimCurrentLine(); break;
  }
}

void logServedFile(const char* name) { servedLog(kServedNewLine, name); }
void updateServedPercent() { servedLog(kServedUpdate, nullptr); }
void dimServedLine() { servedLog(kServedDim, nullptr); }
