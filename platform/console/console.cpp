/*
 * Emulates the Win32 console calls over one shared Layer, whose cell buffer, cursor, attribute,
 * modes and input queue they read and change. An output call checks its handle, which starts the
 * layer if needed, then changes cells, marks their rows dirty and calls present, which draws just
 * those rows and does so in terminal mode alone. Input calls first run pumpInput, which turns
 * curses keys and a pending stop signal into queued records. In plain-log mode, status and served
 * lines go to standard output instead. consoleStart must settle the mode before the buffer is
 * sized, and consoleEnd, also run at exit, gives the terminal back.
 */
#include "platform/console/console.h"

#include "platform/kernel/errors.h"

#include <curses.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <unistd.h>

namespace {

// The three standard handles are small fixed values; nothing else is a
// console handle.
HANDLE const kInputHandle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x10));
HANDLE const kOutputHandle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x11));
HANDLE const kErrorHandle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x12));

constexpr WORD kDefaultAttribute = 7;
constexpr SHORT kStartWidth = 80;
constexpr SHORT kStartHeight = 25;
// GetLargestConsoleWindowSize reports this size when there is no terminal to measure.
constexpr SHORT kLargestWidth = 160;
constexpr SHORT kLargestHeight = 300;
constexpr WORD kVirtualKeyX = 0x58;

// One byte, not one character: a UTF-8 character of three bytes fills three neighbouring cells,
// and drawRow joins them again.
struct Cell {
  char ch = ' ';
  WORD attr = kDefaultAttribute;
};

// While started, cells holds width * height entries row by row, and the cursor lies inside the
// buffer, so putAtCursor can index without a check. Once ended, width and height are 0 and every
// coordinate counts as outside.
struct Layer {
  bool started = false;
  ConsoleMode mode = kConsoleMemory;
  SHORT width = 0, height = 0;
  std::vector<Cell> cells;
  COORD cursor{0, 0};
  WORD attr = kDefaultAttribute;
  // All four edges are inclusive, so an 80 x 25 window is 0, 0, 79, 24.
  SMALL_RECT window{0, 0, 0, 0};
  CONSOLE_CURSOR_INFO cursorInfo{25, TRUE};
  // Only ENABLE_WINDOW_INPUT changes what happens here, in pumpTerminalInput; the other bits are
  // stored and handed back by GetConsoleMode.
  DWORD inputMode = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;
  DWORD outputMode = 3;
  std::string title;
  std::deque<INPUT_RECORD> input;
  std::string lastStatus;
  // Needed beside lastStatus because an empty string is a valid first status and must not count as
  // a repeat.
  bool haveLastStatus = false;
  // Set once the stop key has been queued. The signal flag stays up, so without this each pump
  // would queue the key again.
  bool stopDelivered = false;
  // Terminal mode only.
  SCREEN* screen = nullptr;
  // One flag per buffer row, sized by resizeBuffer in every mode though only terminal mode draws
  // from it.
  std::vector<bool> dirtyRows;
  // Curses pair already set up for each console attribute. Numbering starts at 1 because pair 0 is
  // the terminal's own default.
  std::map<WORD, short> pairs;
  short nextPair = 1;
};

Layer layer;
// Kept outside Layer and atomic because the signal handler writes it while the main code may be in
// the middle of anything.
std::atomic<int32_t> stopSignalled{0};
bool atExitInstalled = false;

// Only raises the flag: pushing a record here could interrupt a change to the queue and corrupt
// it. pumpInput makes the key event later.
void onStopSignal(int) { stopSignalled.store(1); }

// The zeroed sa_flags leave out SA_RESTART, so a blocking system call is interrupted by a stop
// signal rather than silently resumed.
void installStopHandlers() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = onStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);  // the terminal closed: end as on Ctrl+C
}

void ensureStarted() {
  if (!layer.started) consoleStart(kConsoleAuto);
}

// True when h is the expected standard handle, else ERROR_INVALID_HANDLE.
bool isHandle(HANDLE h, HANDLE expected) {
  // Comes before the comparison so that every call checked here finds a sized buffer, even when
  // the program never called consoleStart.
  ensureStarted();
  if (h == expected) return true;
  SetLastError(ERROR_INVALID_HANDLE);
  return false;
}
// The error handle does not pass: it is accepted only by GetConsoleMode and SetConsoleMode, which
// compare handles themselves.
bool isOutput(HANDLE h) { return isHandle(h, kOutputHandle); }
bool isInput(HANDLE h) { return isHandle(h, kInputHandle); }

BOOL fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

bool inside(COORD c) { return c.X >= 0 && c.Y >= 0 && c.X < layer.width && c.Y < layer.height; }

// Row-major index: x 5, y 2 in an 80-wide buffer is 2 * 80 + 5 = 165. It uses the current
// layer.width, which matters while resizing.
size_t cellIndex(int x, int y) { return static_cast<size_t>(y) * layer.width + x; }

void markRow(int y) {
  if (layer.mode == kConsoleTerminal && y >= 0 && y < static_cast<int>(layer.dirtyRows.size()))
    layer.dirtyRows[y] = true;
}

void markAll() {
  for (size_t y = 0; y < layer.dirtyRows.size(); ++y) layer.dirtyRows[y] = true;
}

// ---------------------------------------------------------------------------
// Terminal drawing.

// Console colour bits are blue 1, green 2, red 4; curses numbers red 1,
// green 2, blue 4.
short cursesColour(int consoleColour, bool sixteen) {
  // Swaps the outer two bits and keeps green: console 1 (blue) gives 4, console 6 (red and green)
  // gives 3. With sixteen colours the intensity bit adds 8, so console 9 gives 12.
  int base = ((consoleColour & 1) << 2) | (consoleColour & 2) | ((consoleColour & 4) >> 2);
  if (sixteen && (consoleColour & 8)) base += 8;
  return static_cast<short>(base);
}

attr_t cursesAttribute(WORD attribute) {
  bool sixteen = COLORS >= 16;
  attr_t extra = 0;
  // With fewer than sixteen colours a bright foreground is shown as bold, and a bright background
  // falls back to its plain colour.
  if (!sixteen && (attribute & FOREGROUND_INTENSITY)) extra = A_BOLD;
  // Without colour, anything with a background is shown in reverse so that bars and selections
  // still stand out.
  if (!has_colors()) return (attribute & 0xF0) ? A_REVERSE : extra;
  auto it = layer.pairs.find(attribute);
  short pair = 0;
  if (it != layer.pairs.end()) {
    // Pairs are made on first use and then reused. When the terminal has no more to give, pair
    // stays 0 and the text appears in the default colours instead of failing.
    pair = it->second;
  } else if (layer.nextPair < COLOR_PAIRS) {
    pair = layer.nextPair++;
    init_pair(pair, cursesColour(attribute & 0xF, sixteen), cursesColour((attribute >> 4) & 0xF, sixteen));
    layer.pairs[attribute] = pair;
  }
  return COLOR_PAIR(pair) | extra;
}

// Length of the valid UTF-8 sequence at s (n bytes left), 0 when invalid
// (a stray or missing continuation byte, an overlong form, a surrogate,
// beyond U+10FFFF). *codePoint receives the character.
int utf8Length(const unsigned char* s, size_t n, uint32_t* codePoint = nullptr) {
  // The caller must give at least one byte, since s[0] is read before n is checked. Plain ASCII
  // also returns 0, so callers handle bytes below 0x80 first.
  int len;
  uint32_t cp, least;
  if (s[0] >= 0xC2 && s[0] <= 0xDF) len = 2, cp = s[0] & 0x1F, least = 0x80;
  else if (s[0] >= 0xE0 && s[0] <= 0xEF) len = 3, cp = s[0] & 0x0F, least = 0x800;
  else if (s[0] >= 0xF0 && s[0] <= 0xF4) len = 4, cp = s[0] & 0x07, least = 0x10000;
  else return 0;
  // A sequence cut off by the end of the data is refused before any byte past it is read.
  if (static_cast<size_t>(len) > n) return 0;
  for (int i = 1; i < len; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (s[i] & 0x3F);
  }
  // Catches what the lead byte alone cannot: E0 80 80 decodes to 0, below the 0x800 a three-byte
  // form must reach, and ED A0 80 decodes to the surrogate 0xD800.
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  if (codePoint) *codePoint = cp;
  return len;
}

// Characters that move or reorder what follows them on a screen or in a
// log line: C1 controls (U+0080..U+009F, the one-character CSI among them),
// the line and paragraph separators, and the bidirectional embeddings,
// overrides and isolates.
bool isLayoutControl(uint32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

// Draws one buffer row on the terminal. Host file names are UTF-8: valid
// sequences are shown as their character, every other byte above 0x7E and
// every control character as '?'.
void drawRow(int y) {
  // Buffer rows below the terminal's last line stay in the buffer without being drawn.
  if (y >= LINES) return;
  move(y, 0);
  // column counts characters on the terminal and x counts cells, so they part after a multi-byte
  // character: three cells of one UTF-8 character advance x by 3 and column by 1. The character
  // takes the attribute of its first cell.
  int column = 0;
  int x = 0;
  while (x < layer.width && column < COLS) {
    const Cell& cell = layer.cells[cellIndex(x, y)];
    attrset(cursesAttribute(cell.attr));
    unsigned char c = static_cast<unsigned char>(cell.ch);
    int step = 1;
    if (c >= 0x20 && c < 0x7F) {
      addch(c);
    } else if (c >= 0x80) {
      unsigned char seq[4];
      int avail = 0;
      // Gathers at most four bytes, the longest sequence, and stops at the row's end so that a
      // character never borrows cells from the next row.
      while (avail < 4 && x + avail < layer.width) {
        seq[avail] = static_cast<unsigned char>(layer.cells[cellIndex(x + avail, y)].ch);
        ++avail;
      }
      step = utf8Length(seq, static_cast<size_t>(avail));
      if (step == 0) {
        step = 1;
        addch('?');
      } else {
        addnstr(reinterpret_cast<const char*>(seq), step);
      }
    } else {
      addch('?');
    }
    x += step;
    ++column;
  }
  attrset(A_NORMAL);
  // A full row has already wrapped the curses cursor to the next line, where clearing would erase
  // that row's text.
  if (column < COLS) clrtoeol();
}

void present() {
  if (layer.mode != kConsoleTerminal) return;
  for (int y = 0; y < layer.height; ++y) {
    if (!layer.dirtyRows[y]) continue;
    drawRow(y);
    layer.dirtyRows[y] = false;
  }
  // Done after the rows because drawRow moves the curses cursor; refresh leaves the visible one
  // wherever the last move put it.
  if (layer.cursorInfo.bVisible && inside(layer.cursor) && layer.cursor.Y < LINES && layer.cursor.X < COLS)
    move(layer.cursor.Y, layer.cursor.X);
  refresh();
}

void clearTerminalBelowBuffer() {
  if (layer.mode != kConsoleTerminal) return;
  for (int y = layer.height; y < LINES; ++y) {
    move(y, 0);
    clrtoeol();
  }
}

bool startTerminal() {
  // Must precede newterm, since curses takes the character encoding from the locale and would
  // otherwise not show UTF-8 properly.
  std::setlocale(LC_ALL, "");
  // Unlike initscr, newterm returns null on failure instead of ending the program, which lets
  // consoleStart fall back to the plain log.
  layer.screen = newterm(nullptr, stdout, stdin);
  if (!layer.screen) return false;
  set_term(layer.screen);
  cbreak();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  // Makes getch return ERR when nothing is typed. The loop in pumpTerminalInput ends on that, and
  // PeekConsoleInputA depends on it never to wait.
  nodelay(stdscr, TRUE);
  // Milliseconds curses waits after an Escape byte for the rest of a function-key sequence; a
  // short wait keeps the Escape key itself quick.
  set_escdelay(25);
  if (has_colors()) start_color();
  return true;
}

void endTerminal() {
  if (!layer.screen) return;
  // The program may have hidden the cursor, and the shell needs it back.
  curs_set(1);
  endwin();
  delscreen(layer.screen);
  // Makes a second call do nothing, so the screen is never deleted twice.
  layer.screen = nullptr;
}

// ---------------------------------------------------------------------------
// Input.

INPUT_RECORD keyRecord(BOOL down, WORD vk, char ascii, DWORD state) {
  INPUT_RECORD r;
  // Clears the whole union too, so the scan code and the unused bytes of the character field are
  // 0.
  std::memset(&r, 0, sizeof r);
  r.EventType = KEY_EVENT;
  r.Event.KeyEvent.bKeyDown = down;
  r.Event.KeyEvent.wRepeatCount = 1;
  r.Event.KeyEvent.wVirtualKeyCode = vk;
  r.Event.KeyEvent.uChar.AsciiChar = ascii;
  r.Event.KeyEvent.dwControlKeyState = state;
  return r;
}

// A typed key as a press and a release: letters keep their upper-case
// virtual-key code, with Shift for capitals and Ctrl for control codes.
void queueKey(int ch, DWORD extraState) {
  // Stays 0 for punctuation, which is then known only by its character.
  WORD vk = 0;
  DWORD state = extraState;
  char ascii = static_cast<char>(ch);
  if (ch >= 'A' && ch <= 'Z') {
    vk = static_cast<WORD>(ch);
    state |= SHIFT_PRESSED;
  } else if (ch >= 'a' && ch <= 'z') {
    vk = static_cast<WORD>(ch - 'a' + 'A');
  } else if (ch >= '0' && ch <= '9') {
    vk = static_cast<WORD>(ch);
  } else if (ch == '\r' || ch == '\n') {
    vk = 0x0D;
    ascii = '\r';
  } else if (ch == 27) {
    vk = 0x1B;
  } else if (ch == '\t') {
    vk = 0x09;
  } else if (ch == ' ') {
    vk = 0x20;
  } else if (ch >= 1 && ch <= 26) {
    // Control codes count from A: 24 gives 'A' + 23, which is X with Ctrl. The character keeps the
    // raw code.
    vk = static_cast<WORD>('A' + ch - 1);
    state |= LEFT_CTRL_PRESSED;
  }
  layer.input.push_back(keyRecord(TRUE, vk, ascii, state));
  layer.input.push_back(keyRecord(FALSE, vk, ascii, state));
}

// Only tells the program the new terminal size; the buffer keeps its own until
// SetConsoleScreenBufferSize is called.
void queueResize() {
  INPUT_RECORD r;
  std::memset(&r, 0, sizeof r);
  r.EventType = WINDOW_BUFFER_SIZE_EVENT;
  r.Event.WindowBufferSizeEvent.dwSize = COORD{static_cast<SHORT>(COLS), static_cast<SHORT>(LINES)};
  layer.input.push_back(r);
}

void pumpTerminalInput() {
  int ch;
  while ((ch = getch()) != ERR) {
    if (ch == KEY_RESIZE) {
      // present clears the flag even for rows that were off the screen, so all rows must be marked
      // again before a larger terminal can show them. The drawing waits for the next present.
      markAll();
      clearTerminalBelowBuffer();
      if (layer.inputMode & ENABLE_WINDOW_INPUT) queueResize();
    } else if (ch == 27) {
      // Escape and a printable or control letter is that key with Alt.
      int next = getch();
      // Escape followed at once by x becomes Alt+X. With nothing waiting, getch gives ERR and the
      // key is a plain Escape; any other follower is pushed back for the next turn of the loop.
      if ((next >= 0x20 && next < 0x7F) || (next >= 1 && next <= 26)) {
        queueKey(next, LEFT_ALT_PRESSED);
      } else {
        queueKey(27, 0);
        if (next != ERR) ungetch(next);
      }
    } else if (ch >= 0 && ch < 0x7F) {
      queueKey(ch, 0);
    } else if (ch == KEY_ENTER) {
      queueKey('\r', 0);
    }
  }
}

void pumpInput() {
  if (layer.mode == kConsoleTerminal) pumpTerminalInput();
  if (stopSignalled.load() && !layer.stopDelivered) {
    // One press, with no release, is queued per start, behind input already waiting. It carries
    // 0x18, the control code of X.
    layer.stopDelivered = true;
    layer.input.push_back(keyRecord(TRUE, kVirtualKeyX, 0x18, LEFT_CTRL_PRESSED));
  }
}

// ---------------------------------------------------------------------------
// The buffer.

void resizeBuffer(SHORT w, SHORT h) {
  // Both sizes must be at least 1, or the cursor would be clamped to -1;
  // SetConsoleScreenBufferSize refuses less. The overlap is copied before layer.width changes,
  // because cellIndex still has to find cells by the old width.
  std::vector<Cell> cells(static_cast<size_t>(w) * h);
  for (int y = 0; y < h && y < layer.height; ++y)
    for (int x = 0; x < w && x < layer.width; ++x) cells[static_cast<size_t>(y) * w + x] = layer.cells[cellIndex(x, y)];
  layer.cells.swap(cells);
  layer.width = w;
  layer.height = h;
  layer.dirtyRows.assign(h, true);
  if (layer.cursor.X >= w) layer.cursor.X = static_cast<SHORT>(w - 1);
  if (layer.cursor.Y >= h) layer.cursor.Y = static_cast<SHORT>(h - 1);
  if (layer.window.Right >= w) layer.window.Right = static_cast<SHORT>(w - 1);
  if (layer.window.Bottom >= h) layer.window.Bottom = static_cast<SHORT>(h - 1);
  clearTerminalBelowBuffer();
}

// The console scrolls its buffer up by a row when output runs past the end.
void scrollUpOneRow() {
  // Runs from the top down so that each row is read before it is overwritten. The freed bottom row
  // takes the current attribute, not the default one.
  for (int y = 1; y < layer.height; ++y)
    for (int x = 0; x < layer.width; ++x) layer.cells[cellIndex(x, y - 1)] = layer.cells[cellIndex(x, y)];
  for (int x = 0; x < layer.width; ++x) layer.cells[cellIndex(x, layer.height - 1)] = Cell{' ', layer.attr};
  markAll();
}

// Also returns to column 0, so a line feed alone starts a fresh line. On the last row the cursor
// stays and the text moves up instead.
void newLine() {
  layer.cursor.X = 0;
  if (layer.cursor.Y + 1 < layer.height)
    ++layer.cursor.Y;
  else
    scrollUpOneRow();
}

void putAtCursor(char c) {
  if (c == '\n') {
    newLine();
    return;
  }
  if (c == '\r') {
    layer.cursor.X = 0;
    return;
  }
  layer.cells[cellIndex(layer.cursor.X, layer.cursor.Y)] = Cell{c, layer.attr};
  markRow(layer.cursor.Y);
  // Wraps as soon as a row is full: a character in column 79 of 80 leaves the cursor at column 0
  // of the next row, and one in the buffer's last cell scrolls at once.
  if (++layer.cursor.X >= layer.width) newLine();
}

// The cell calls that run from `at` through up to `count` cells, row after
// row, stopping at the buffer's end: set(cell, i) changes the i-th one.
template <typename SetCell>
BOOL setCells(HANDLE output, DWORD count, COORD at, DWORD* done, SetCell set) {
  if (!isOutput(output)) return FALSE;
  if (!inside(at)) return fail(ERROR_INVALID_PARAMETER);
  const size_t start = cellIndex(at.X, at.Y);
  DWORD n = 0;
  // The index runs on across row ends: from column 78 of row 0 in an 80-wide buffer, five cells
  // end at column 2 of row 1. *done tells how many fitted, and the cursor is not moved.
  for (; n < count && start + n < layer.cells.size(); ++n) {
    set(layer.cells[start + n], n);
    markRow(static_cast<int>((start + n) / layer.width));
  }
  if (done) *done = n;
  present();
  return TRUE;
}

// The local time to the second. Log lines come in bursts (a READFILE alone
// makes four), so the text is made once per second, not once per line.
const char* timeStamp() {
  // No real time is expected to equal -1, so the first call formats the text. The returned buffer
  // is shared and changes with a later second.
  static std::time_t shown = -1;
  static char text[32];
  const std::time_t now = std::time(nullptr);
  if (now != shown) {
    std::tm local;
    localtime_r(&now, &local);
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    shown = now;
  }
  return text;
}

// File names may hold line breaks and escape sequences: in a log line the
// control characters - C0, DEL, and the C1 ones (U+0080..U+009F, which a
// terminal takes for escapes too) in their UTF-8 form - become '?', so that
// a name can neither forge lines nor steer a terminal that shows the log.
void writeLogLine(const char* kind, const char* text) {
  std::printf("%s %s %s\n", timeStamp(), kind, consoleSafeText(text).c_str());
  // Standard output to a pipe or file is buffered in blocks, so without this a log reader would
  // see lines late.
  std::fflush(stdout);
}

}  // namespace

// ---------------------------------------------------------------------------

void consoleStart(ConsoleMode mode) {
  // Ending first gives back a curses screen that is still open, before another one is made.
  if (layer.started) consoleEnd();
  if (mode == kConsoleAuto) mode = isatty(STDOUT_FILENO) ? kConsoleTerminal : kConsolePlainLog;
  if (mode == kConsoleTerminal && !startTerminal()) mode = kConsolePlainLog;
  layer.mode = mode;
  layer.started = true;
  // A zero size leaves resizeBuffer nothing to copy, so the new buffer is all blanks.
  layer.width = layer.height = 0;
  layer.cells.clear();
  layer.cursor = COORD{0, 0};
  layer.attr = kDefaultAttribute;
  layer.cursorInfo = CONSOLE_CURSOR_INFO{25, TRUE};
  resizeBuffer(kStartWidth, kStartHeight);
  layer.window = SMALL_RECT{0, 0, static_cast<SHORT>(kStartWidth - 1), static_cast<SHORT>(kStartHeight - 1)};
  // Forgets a stop from an earlier run, which would otherwise end the new one on its first input
  // call. A stop requested before starting is dropped as well.
  stopSignalled.store(0);
  layer.stopDelivered = false;
  installStopHandlers();
  // A log reader that goes away must not take the program with it: writes
  // then fail instead.
  if (mode == kConsolePlainLog) std::signal(SIGPIPE, SIG_IGN);
  // The layer can start many times, but the exit handler is registered once; consoleEnd does
  // nothing when already ended.
  if (!atExitInstalled) {
    atExitInstalled = true;
    std::atexit(consoleEnd);
  }
  present();
}

void consoleEnd() {
  if (!layer.started) return;
  endTerminal();
  layer.started = false;
  layer.cells.clear();
  layer.dirtyRows.clear();
  layer.input.clear();
  // Pair numbers belong to the curses screen just deleted; kept entries would name pairs the next
  // screen never set up.
  layer.pairs.clear();
  layer.nextPair = 1;
  layer.title.clear();
  // Lets the next start log its first status even if the text is the same. The input and output
  // modes are not reset.
  layer.haveLastStatus = false;
  layer.width = layer.height = 0;
}

std::string consoleRowText(int row) {
  std::string text;
  if (row < 0 || row >= layer.height) return text;
  for (int x = 0; x < layer.width; ++x) text.push_back(layer.cells[cellIndex(x, row)].ch);
  return text;
}

std::vector<WORD> consoleRowAttributes(int row) {
  std::vector<WORD> attrs;
  if (row < 0 || row >= layer.height) return attrs;
  for (int x = 0; x < layer.width; ++x) attrs.push_back(layer.cells[cellIndex(x, row)].attr);
  return attrs;
}

std::string consoleTitle() { return layer.title; }

std::string consoleSafeText(const char* text) {
  std::string safe;
  const size_t length = std::strlen(text);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  for (size_t i = 0; i < length;) {
    if (p[i] >= 0x20 && p[i] < 0x7F) {
      safe += static_cast<char>(p[i++]);
      continue;
    }
    uint32_t cp = 0;
    // C0 controls and DEL skip the decoder and leave n at 0, so they too become one '?'.
    const int n = p[i] >= 0x80 ? utf8Length(p + i, length - i, &cp) : 0;
    if (n > 0 && !isLayoutControl(cp))
      safe.append(text + i, static_cast<size_t>(n));
    else
      safe += '?';
    // A valid but unwanted character is skipped whole: C2 9B gives one '?'. After an invalid byte
    // only that byte is skipped, so good text right behind it survives.
    i += n > 0 ? static_cast<size_t>(n) : 1;
  }
  return safe;
}

void consoleLogStatus(const char* text) {
  // Does not start the layer: before the first start the mode is kConsoleMemory and the line is
  // ignored.
  if (layer.mode != kConsolePlainLog) return;
  if (layer.haveLastStatus && layer.lastStatus == text) return;
  layer.lastStatus = text;
  layer.haveLastStatus = true;
  writeLogLine("status", text);
}

void consoleLogServed(const char* text) {
  if (layer.mode != kConsolePlainLog) return;
  writeLogLine("served", text);
}

bool consoleStopRequested() { return stopSignalled.load() != 0; }

// Raises the same flag as the signals, so the next pumpInput queues the same stop key.
void consoleRequestStop() { stopSignalled.store(1); }

void consoleQueueInput(const INPUT_RECORD& record) {
  ensureStarted();
  layer.input.push_back(record);
}

// ---------------------------------------------------------------------------

HANDLE GetStdHandle(DWORD which) {
  ensureStarted();
  switch (which) {
    case STD_INPUT_HANDLE: return kInputHandle;
    case STD_OUTPUT_HANDLE: return kOutputHandle;
    case STD_ERROR_HANDLE: return kErrorHandle;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return INVALID_HANDLE_VALUE;
}

BOOL GetConsoleScreenBufferInfo(HANDLE output, CONSOLE_SCREEN_BUFFER_INFO* info) {
  if (!isOutput(output)) return FALSE;
  if (!info) return fail(ERROR_INVALID_PARAMETER);
  info->dwSize = COORD{layer.width, layer.height};
  info->dwCursorPosition = layer.cursor;
  info->wAttributes = layer.attr;
  info->srWindow = layer.window;
  COORD largest = GetLargestConsoleWindowSize(output);
  // A window can exceed neither the display nor the buffer: a 120 x 40 terminal with an 80 x 25
  // buffer gives 80 x 25.
  info->dwMaximumWindowSize = COORD{std::min(largest.X, layer.width), std::min(largest.Y, layer.height)};
  return TRUE;
}

COORD GetLargestConsoleWindowSize(HANDLE output) {
  if (!isOutput(output)) return COORD{0, 0};
  if (layer.mode == kConsoleTerminal) return COORD{static_cast<SHORT>(COLS), static_cast<SHORT>(LINES)};
  return COORD{kLargestWidth, kLargestHeight};
}

// The window is cut to a smaller buffer rather than refusing the buffer:
// a terminal's window is the terminal and cannot be "too large".
BOOL SetConsoleScreenBufferSize(HANDLE output, COORD size) {
  if (!isOutput(output)) return FALSE;
  if (size.X <= 0 || size.Y <= 0) return fail(ERROR_INVALID_PARAMETER);
  resizeBuffer(size.X, size.Y);
  present();
  return TRUE;
}

BOOL SetConsoleWindowInfo(HANDLE output, BOOL absolute, const SMALL_RECT* window) {
  if (!isOutput(output)) return FALSE;
  if (!window) return fail(ERROR_INVALID_PARAMETER);
  SMALL_RECT r = *window;
  // A relative rectangle is added edge by edge: 0, 1, 0, 1 moves the window down one row, while
  // changing Bottom alone makes it taller.
  if (!absolute) {
    r.Left = static_cast<SHORT>(r.Left + layer.window.Left);
    r.Top = static_cast<SHORT>(r.Top + layer.window.Top);
    r.Right = static_cast<SHORT>(r.Right + layer.window.Right);
    r.Bottom = static_cast<SHORT>(r.Bottom + layer.window.Bottom);
  }
  if (r.Left < 0 || r.Top < 0 || r.Right < r.Left || r.Bottom < r.Top || r.Right >= layer.width ||
      r.Bottom >= layer.height)
    return fail(ERROR_INVALID_PARAMETER);
  layer.window = r;
  return TRUE;
}

BOOL SetConsoleTextAttribute(HANDLE output, WORD attributes) {
  if (!isOutput(output)) return FALSE;
  // Applies to later WriteConsoleA text and to rows freed by scrolling; cells already written keep
  // their attribute.
  layer.attr = attributes;
  return TRUE;
}

BOOL SetConsoleCursorPosition(HANDLE output, COORD position) {
  if (!isOutput(output)) return FALSE;
  if (!inside(position)) return fail(ERROR_INVALID_PARAMETER);
  layer.cursor = position;
  return TRUE;
}

BOOL WriteConsoleA(HANDLE output, const void* text, DWORD count, DWORD* written, LPVOID) {
  if (!isOutput(output)) return FALSE;
  const char* p = static_cast<const char*>(text);
  for (DWORD i = 0; i < count; ++i) putAtCursor(p[i]);
  if (written) *written = count;
  // Once for the whole text, so a long write with many line feeds is drawn only in its final
  // state.
  present();
  return TRUE;
}

// Changes characters and leaves attributes alone, as FillConsoleOutputCharacterA does; colours are
// set separately with FillConsoleOutputAttribute.
BOOL WriteConsoleOutputCharacterA(HANDLE output, const char* text, DWORD count, COORD at, DWORD* written) {
  return setCells(output, count, at, written, [text](Cell& cell, DWORD i) { cell.ch = text[i]; });
}

BOOL FillConsoleOutputCharacterA(HANDLE output, CHAR c, DWORD count, COORD at, DWORD* written) {
  return setCells(output, count, at, written, [c](Cell& cell, DWORD) { cell.ch = c; });
}

BOOL FillConsoleOutputAttribute(HANDLE output, WORD attribute, DWORD count, COORD at, DWORD* written) {
  return setCells(output, count, at, written, [attribute](Cell& cell, DWORD) { cell.attr = attribute; });
}

BOOL ScrollConsoleScreenBufferA(HANDLE output, const SMALL_RECT* scroll, const SMALL_RECT* clip,
                                COORD destination, const CHAR_INFO* fill) {
  if (!isOutput(output)) return FALSE;
  if (!scroll || !fill) return fail(ERROR_INVALID_PARAMETER);
  SMALL_RECT src = *scroll;
  src.Left = std::max<SHORT>(src.Left, 0);
  src.Top = std::max<SHORT>(src.Top, 0);
  src.Right = std::min<SHORT>(src.Right, static_cast<SHORT>(layer.width - 1));
  src.Bottom = std::min<SHORT>(src.Bottom, static_cast<SHORT>(layer.height - 1));
  if (src.Right < src.Left || src.Bottom < src.Top) return fail(ERROR_INVALID_PARAMETER);
  SMALL_RECT limit{0, 0, static_cast<SHORT>(layer.width - 1), static_cast<SHORT>(layer.height - 1)};
  // The clip can only narrow the buffer's bounds. The inLimit test therefore also keeps a
  // destination that is partly outside the buffer from writing out of range.
  if (clip) {
    limit.Left = std::max(limit.Left, clip->Left);
    limit.Top = std::max(limit.Top, clip->Top);
    limit.Right = std::min(limit.Right, clip->Right);
    limit.Bottom = std::min(limit.Bottom, clip->Bottom);
  }
  auto inLimit = [&](int x, int y) {
    return x >= limit.Left && x <= limit.Right && y >= limit.Top && y <= limit.Bottom;
  };
  int w = src.Right - src.Left + 1, h = src.Bottom - src.Top + 1;
  // Source and destination may overlap, so the block is saved first, then the source is filled,
  // then the copy is laid down. Moving rows 1 to 24 up by one thus leaves only row 24 filled.
  // Filling last would wipe moved cells.
  std::vector<Cell> copy(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) copy[static_cast<size_t>(y) * w + x] = layer.cells[cellIndex(src.Left + x, src.Top + y)];
  Cell filler{fill->Char.AsciiChar, fill->Attributes};
  for (int y = src.Top; y <= src.Bottom; ++y)
    for (int x = src.Left; x <= src.Right; ++x)
      if (inLimit(x, y)) layer.cells[cellIndex(x, y)] = filler;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int dx = destination.X + x, dy = destination.Y + y;
      if (inLimit(dx, dy)) layer.cells[cellIndex(dx, dy)] = copy[static_cast<size_t>(y) * w + x];
    }
  markAll();
  present();
  return TRUE;
}

BOOL SetConsoleTitleA(LPCSTR title) {
  ensureStarted();
  if (!title) return fail(ERROR_INVALID_PARAMETER);
  layer.title = title;
  if (layer.mode == kConsoleTerminal) {
    // Terminal emulators take the window title from this control sequence.
    std::string safe;
    // An escape or bell character in the title would end the sequence early. The cast keeps UTF-8
    // bytes, negative where char is signed, from being taken for control characters.
    for (const char* p = title; *p; ++p) safe.push_back(static_cast<unsigned char>(*p) < 0x20 ? ' ' : *p);
    std::printf("\033]0;%s\007", safe.c_str());
    std::fflush(stdout);
  }
  return TRUE;
}

BOOL GetConsoleCursorInfo(HANDLE output, CONSOLE_CURSOR_INFO* info) {
  if (!isOutput(output)) return FALSE;
  if (!info) return fail(ERROR_INVALID_PARAMETER);
  *info = layer.cursorInfo;
  return TRUE;
}

BOOL SetConsoleCursorInfo(HANDLE output, const CONSOLE_CURSOR_INFO* info) {
  if (!isOutput(output)) return FALSE;
  // dwSize is the percentage of the cell the cursor fills. It is stored and returned, while the
  // terminal is only told whether to show the cursor.
  if (!info || info->dwSize < 1 || info->dwSize > 100) return fail(ERROR_INVALID_PARAMETER);
  layer.cursorInfo = *info;
  if (layer.mode == kConsoleTerminal) {
    curs_set(info->bVisible ? 1 : 0);
    present();
  }
  return TRUE;
}

BOOL GetConsoleMode(HANDLE handle, DWORD* mode) {
  ensureStarted();
  if (!mode) return fail(ERROR_INVALID_PARAMETER);
  if (handle == kInputHandle) *mode = layer.inputMode;
  else if (handle == kOutputHandle || handle == kErrorHandle) *mode = layer.outputMode;
  else return fail(ERROR_INVALID_HANDLE);
  return TRUE;
}

BOOL SetConsoleMode(HANDLE handle, DWORD mode) {
  ensureStarted();
  if (handle == kInputHandle) layer.inputMode = mode;
  else if (handle == kOutputHandle || handle == kErrorHandle) layer.outputMode = mode;
  else return fail(ERROR_INVALID_HANDLE);
  return TRUE;
}

BOOL PeekConsoleInputA(HANDLE input, INPUT_RECORD* records, DWORD length, DWORD* read) {
  if (!isInput(input)) return FALSE;
  // A length of 0 with no array is allowed and just pumps input; records found stay queued for
  // ReadConsoleInputA.
  if (!read || (length && !records)) return fail(ERROR_INVALID_PARAMETER);
  pumpInput();
  DWORD n = 0;
  for (; n < length && n < layer.input.size(); ++n) records[n] = layer.input[n];
  *read = n;
  return TRUE;
}

BOOL ReadConsoleInputA(HANDLE input, INPUT_RECORD* records, DWORD length, DWORD* read) {
  if (!isInput(input)) return FALSE;
  if (!read || !records || length == 0) return fail(ERROR_INVALID_PARAMETER);
  pumpInput();
  // Polls every 10 ms rather than blocking in curses, so that a stop signal is noticed as well as
  // a key. It returns as soon as one record exists and does not wait to fill the array.
  while (layer.input.empty()) {
    usleep(10000);
    pumpInput();
  }
  DWORD n = 0;
  for (; n < length && !layer.input.empty(); ++n) {
    records[n] = layer.input.front();
    layer.input.pop_front();
  }
  *read = n;
  return TRUE;
}

BOOL FlushConsoleInputBuffer(HANDLE input) {
  if (!isInput(input)) return FALSE;
  // Drops keys typed but not yet read by curses; clearing the queue alone would let them arrive
  // with the next pump.
  if (layer.mode == kConsoleTerminal) flushinp();
  layer.input.clear();
  return TRUE;
}
