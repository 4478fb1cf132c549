// The terminal side of qmtarvo-play: raw key input while the player runs,
// restored on every way out (normal exit, error exit, fatal signals).
#pragma once

#include <string>

#include "platform/types.h"

enum class Key { None, Space, Left, Right, Next, Previous, Quit, Other };

// Puts standard input into raw mode when it is a terminal and arranges for
// the previous mode to come back at exit and on SIGINT, SIGTERM, SIGHUP and
// SIGQUIT. Without a terminal nothing changes and keys never arrive.
void enterRawTerminal();
void leaveRawTerminal();

// Waits up to `milliseconds` for a key; Key::None when none came. Reads
// nothing when standard input is not a terminal.
// Without a terminal to read it waits for `wake` (an event, when given)
// for at most that long instead.
Key readKey(int milliseconds, HANDLE wake = nullptr);

// True when standard output is a terminal (the status line is redrawn in
// place); otherwise status goes out as whole lines.
bool statusOnTerminal();
// Rewrites the one status line (terminal; cut to fit the terminal's width)
// or prints it as a line.
void showStatus(const std::string& line);
// Ends the status line so that following output starts on a fresh line.
void endStatus();

// Set by the signal handler after the terminal was restored: the program
// should stop playing and leave.
bool quitSignalled();
