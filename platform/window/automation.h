// The automation channel: QMTARVO_AUTOMATION=PATH opens a Unix socket
// (mode 0600, replaced if a stale one is there) on which tests and scripts
// drive the running program, one command a line, each answered with "ok"
// (some with a value after it) or an error line beginning with "error":
//   tap X Y | down X Y | move X Y | up X Y   the stylus at screen X, Y
//   key VK          press and release a keyboard key (decimal VK):
//                   WM_KEYDOWN / WM_KEYUP to the focus window
//   hotkey VK       press and release a device button: WM_HOTKEY when a
//                   window registered the key (RegisterHotKey), whichever
//                   window has the focus, else as `key`
//   text STRING     types the rest of the line (UTF-8)
//   activate 0|1    the host window loses / gains the focus
//   idle            answers once every queue is empty and no paint pending
//   timer ID        "ok N": how many WM_TIMER messages of timer ID (any
//                   window) the program has taken off its queues so far
//   wait MS         waits MS milliseconds
//   screenshot PATH writes the screen as the user sees it (240 x 320 PNG)
//   messagebox      "ok CAPTION|TEXT" of the last message box, "ok" if none
//   texts           the texts drawn on the screen since the last `texts`
//                   (at most the newest 4096): "ok" and, for each, after a
//                   blank (the first) or "|", the rectangle given to
//                   DrawTextW and the box its lines were laid out in (each
//                   as left top right bottom, screen pixels, right and
//                   bottom exclusive) and the text, all separated by blanks;
//                   "|", "\" and line breaks in a text come as "\|", "\\",
//                   "\n", "\r"
//   close           the host window's close button (WM_CLOSE)
// A command with a word missing, a malformed word (a number out of range,
// a word that is not a number) or words left over is refused with an error
// line naming the command and those words, and nothing is done.
// The channel starts with the first top-level window and stops at exit.
#pragma once

#include <string>

// Whether the program runs under automation (QMTARVO_AUTOMATION is set):
// message boxes are then recorded and answered at once.
bool AutomationActive();
// A message box was shown: the `messagebox` command reports it.
void RecordMessageBox(const std::u16string& caption, const std::u16string& text);
// Starts the channel when QMTARVO_AUTOMATION is set and it is not running.
void StartAutomation();
