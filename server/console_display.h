// The server's console screen: a header of seven rows (identity, counters,
// status) over a log of served files, newest on top, all written at fixed
// positions. The text comes from serverState (settings, connection,
// counters).
#pragma once

#include "platform/types.h"

#include <cstdint>

// The size before the latest resize: a resize redraw compares against it
// to blacken only the cells that appeared.
struct ConsoleDisplay {
  HANDLE output = nullptr;  // standard output, taken on first use
  uint32_t previousWidth = 0, previousHeight = 0;
};
extern ConsoleDisplay consoleDisplay;

// Start-up: sizes the console to the settings' width x height and draws the
// whole screen (status "OK").
void startScreen();

// A window-buffer-size event: clamps the new size (width 64..148, height at
// least 8) into the settings, remembers the previous size, resizes the
// console and redraws the header in resize mode (the log keeps its text).
void resizeScreen(uint32_t newWidth, uint32_t newHeight);

// Sets the window and buffer to w x h in the order that never leaves the
// window larger than the buffer. 0 or the system error code.
uint32_t sizeConsole(uint32_t w, uint32_t h);

// Draws rows 0..6 and every field; resize 1 blackens only the cells that
// appeared since the previous size instead of the whole screen.
void drawScreen(uint32_t resize);

// Row 1: host name, bind address, port, client address (only once the host
// record exists).
void drawServerRow();
// Row 4: files and megabytes found, files and megabytes served.
void drawFoundCounts();
void drawServedCounts();

// The status field (16 characters at row 4, column 39); texts other than
// "OK" and "READY" carry ":E<last close error>:#<close errors>" once a
// CLOSEFILE has failed. Also reported as a status event line.
void showStatus(const char* text);

// The served-files log, one operation with a mode.
enum ServedLogMode : uint32_t {
  kServedUpdate = 0,  // rewrite the current line's percentage
  kServedNewLine = 1, // dim the current line, scroll down, write a new one
  kServedDim = 2,     // dim the current line
};
void servedLog(uint32_t mode, const char* name);
void logServedFile(const char* name);  // servedLog(kServedNewLine, name)
void updateServedPercent();            // servedLog(kServedUpdate, ...)
void dimServedLine();                  // servedLog(kServedDim, ...)

// Fits `text` (a buffer of at least n + 1 bytes) into a field of n
// characters. kPadCentre lays a shorter text over n blanks from column
// (n - 1) / 2 - length / 2; without it the fill character is appended up to
// n characters. kPadTerminate then cuts the result to n - 1 characters.
constexpr uint32_t kPadTerminate = 1;
constexpr uint32_t kPadCentre = 2;
void padText(char* text, uint32_t n, char fill, uint32_t flags);
