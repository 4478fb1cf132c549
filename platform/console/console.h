// Win32 console services for the desktop programs.
//
// The layer keeps its own screen buffer of characters and attributes, so the
// programs draw with the usual console calls whatever the output is:
//   - standard output a terminal: the buffer is shown through ncurses, with
//     the console's 16 colours mapped onto the terminal's; keys and terminal
//     resizes arrive as input records;
//   - standard output not a terminal (a service manager, a pipe): nothing is
//     drawn; instead the program reports its events with consoleLogStatus and
//     consoleLogServed and each becomes one plain, time-stamped line;
//   - memory only (tests): the buffer and nothing else.
// consoleRowText / consoleRowAttributes read the buffer back in every mode.
//
// A terminal resize becomes a WINDOW_BUFFER_SIZE_EVENT record (with the
// terminal's new size) once the input mode has ENABLE_WINDOW_INPUT. In the
// plain-log mode SIGPIPE is ignored, so that a vanished log reader does not
// end the program.
//
// SIGINT, SIGTERM and SIGHUP do not kill the program: they set a flag
// (consoleStopRequested) and the next PeekConsoleInputA delivers a key event
// for X with Ctrl held, the key that ends a console program's main loop.
// The terminal is restored by consoleEnd and at exit.
#pragma once

#include "platform/types.h"

#include <string>
#include <vector>

#define STD_INPUT_HANDLE (static_cast<DWORD>(-10))
#define STD_OUTPUT_HANDLE (static_cast<DWORD>(-11))
#define STD_ERROR_HANDLE (static_cast<DWORD>(-12))

// Character attributes: foreground in bits 0..3, background in bits 4..7.
#define FOREGROUND_BLUE 0x0001
#define FOREGROUND_GREEN 0x0002
#define FOREGROUND_RED 0x0004
#define FOREGROUND_INTENSITY 0x0008
#define BACKGROUND_BLUE 0x0010
#define BACKGROUND_GREEN 0x0020
#define BACKGROUND_RED 0x0040
#define BACKGROUND_INTENSITY 0x0080

// Input record kinds.
#define KEY_EVENT 0x0001
#define MOUSE_EVENT 0x0002
#define WINDOW_BUFFER_SIZE_EVENT 0x0004
#define MENU_EVENT 0x0008
#define FOCUS_EVENT 0x0010

// Control-key state bits of a key event.
#define RIGHT_ALT_PRESSED 0x0001
#define LEFT_ALT_PRESSED 0x0002
#define RIGHT_CTRL_PRESSED 0x0004
#define LEFT_CTRL_PRESSED 0x0008
#define SHIFT_PRESSED 0x0010
#define NUMLOCK_ON 0x0020
#define SCROLLLOCK_ON 0x0040
#define CAPSLOCK_ON 0x0080
#define ENHANCED_KEY 0x0100

// Input modes (SetConsoleMode on the input handle).
#define ENABLE_PROCESSED_INPUT 0x0001
#define ENABLE_LINE_INPUT 0x0002
#define ENABLE_ECHO_INPUT 0x0004
#define ENABLE_WINDOW_INPUT 0x0008
#define ENABLE_MOUSE_INPUT 0x0010

typedef int16_t SHORT;

typedef struct _COORD {
  SHORT X;
  SHORT Y;
} COORD;

typedef struct _SMALL_RECT {
  SHORT Left;
  SHORT Top;
  SHORT Right;
  SHORT Bottom;
} SMALL_RECT;

typedef struct _CONSOLE_SCREEN_BUFFER_INFO {
  COORD dwSize;
  COORD dwCursorPosition;
  WORD wAttributes;
  SMALL_RECT srWindow;
  COORD dwMaximumWindowSize;
} CONSOLE_SCREEN_BUFFER_INFO;

typedef struct _CONSOLE_CURSOR_INFO {
  DWORD dwSize;
  BOOL bVisible;
} CONSOLE_CURSOR_INFO;

typedef struct _CHAR_INFO {
  union {
    WCHAR UnicodeChar;
    CHAR AsciiChar;
  } Char;
  WORD Attributes;
} CHAR_INFO;

typedef struct _KEY_EVENT_RECORD {
  BOOL bKeyDown;
  WORD wRepeatCount;
  WORD wVirtualKeyCode;
  WORD wVirtualScanCode;
  union {
    WCHAR UnicodeChar;
    CHAR AsciiChar;
  } uChar;
  DWORD dwControlKeyState;
} KEY_EVENT_RECORD;

typedef struct _WINDOW_BUFFER_SIZE_RECORD {
  COORD dwSize;
} WINDOW_BUFFER_SIZE_RECORD;

typedef struct _INPUT_RECORD {
  WORD EventType;
  union {
    KEY_EVENT_RECORD KeyEvent;
    WINDOW_BUFFER_SIZE_RECORD WindowBufferSizeEvent;
  } Event;
} INPUT_RECORD;

// ---------------------------------------------------------------------------
// The console calls. Handles are those of GetStdHandle; output calls take
// the output handle, input calls the input handle (a wrong one fails with
// ERROR_INVALID_HANDLE). Coordinates outside the buffer fail with
// ERROR_INVALID_PARAMETER; writes that run past a row's end continue on the
// next row and stop at the buffer's end, as on Windows.
HANDLE GetStdHandle(DWORD which);
BOOL GetConsoleScreenBufferInfo(HANDLE output, CONSOLE_SCREEN_BUFFER_INFO* info);
// The largest window the display can show (the terminal's size; in the
// other modes a fixed 160 x 300).
COORD GetLargestConsoleWindowSize(HANDLE output);
// Resizes the buffer; kept cells keep their character and attribute, new
// cells are blanks with attribute 7. Fails when the current window would
// not fit in the new size.
BOOL SetConsoleScreenBufferSize(HANDLE output, COORD size);
BOOL SetConsoleWindowInfo(HANDLE output, BOOL absolute, const SMALL_RECT* window);
BOOL SetConsoleTextAttribute(HANDLE output, WORD attributes);
BOOL SetConsoleCursorPosition(HANDLE output, COORD position);
// Writes at the cursor in the current attribute and advances the cursor.
BOOL WriteConsoleA(HANDLE output, const void* text, DWORD count, DWORD* written, LPVOID reserved);
BOOL WriteConsoleOutputCharacterA(HANDLE output, const char* text, DWORD count, COORD at,
                                  DWORD* written);
BOOL FillConsoleOutputCharacterA(HANDLE output, CHAR c, DWORD count, COORD at, DWORD* written);
BOOL FillConsoleOutputAttribute(HANDLE output, WORD attribute, DWORD count, COORD at,
                                DWORD* written);
// Moves the cells of `scroll` (clipped by `clip` when given) so that its
// top-left lands on `destination`; uncovered cells of the source take `fill`.
BOOL ScrollConsoleScreenBufferA(HANDLE output, const SMALL_RECT* scroll, const SMALL_RECT* clip,
                                COORD destination, const CHAR_INFO* fill);
BOOL SetConsoleTitleA(LPCSTR title);
BOOL GetConsoleCursorInfo(HANDLE output, CONSOLE_CURSOR_INFO* info);
BOOL SetConsoleCursorInfo(HANDLE output, const CONSOLE_CURSOR_INFO* info);
BOOL GetConsoleMode(HANDLE handle, DWORD* mode);
BOOL SetConsoleMode(HANDLE handle, DWORD mode);
// Never waits: *read is 0 when no record is pending.
BOOL PeekConsoleInputA(HANDLE input, INPUT_RECORD* records, DWORD length, DWORD* read);
// Takes pending records; with none pending it waits for one.
BOOL ReadConsoleInputA(HANDLE input, INPUT_RECORD* records, DWORD length, DWORD* read);
BOOL FlushConsoleInputBuffer(HANDLE input);

// ---------------------------------------------------------------------------
// The layer's own functions.

enum ConsoleMode : uint32_t {
  kConsoleAuto = 0,      // terminal when standard output is one, else plain log
  kConsoleTerminal = 1,  // ncurses on the terminal
  kConsolePlainLog = 2,  // event lines on standard output
  kConsoleMemory = 3,    // buffer only (tests)
};

// Starts the layer (GetStdHandle starts it in kConsoleAuto when nobody did)
// with an 80 x 25 buffer of blanks in attribute 7. Starting again ends the
// previous start first. Installs the SIGINT/SIGTERM handlers.
void consoleStart(ConsoleMode mode);
// Restores the terminal and forgets the buffer and pending input.
void consoleEnd();

// The buffer's row as text (its whole width) and as one attribute per cell;
// empty when the row is outside the buffer.
std::string consoleRowText(int row);
std::vector<WORD> consoleRowAttributes(int row);
// The title last set.
std::string consoleTitle();

// Text from outside (a client, a file name) made safe to show on the screen
// or in a log line: printable ASCII and valid UTF-8 characters stay as they
// are; every control character (C0, DEL, C1 such as the one-character CSI
// 0x9B), line and paragraph separator and bidirectional override becomes
// one '?', and so does every byte that is not part of valid UTF-8 (a
// Latin-1 name). Tabs and line feeds thus never move the cursor.
std::string consoleSafeText(const char* text);

// Event lines for runs without a terminal: a status change and a line of
// the served-files log. In the plain-log mode each call writes
// "YYYY-MM-DD hh:mm:ss <kind> <text>" to standard output (kind "status" or
// "served"), the same status twice in a row only once, the text passed
// through consoleSafeText; the other modes ignore them.
void consoleLogStatus(const char* text);
void consoleLogServed(const char* text);

// True once SIGINT, SIGTERM or SIGHUP arrived (or consoleRequestStop was called).
bool consoleStopRequested();
void consoleRequestStop();

// Queues an input record as if the user had caused it (tests, and the
// layer's own key and resize translation).
void consoleQueueInput(const INPUT_RECORD& record);
