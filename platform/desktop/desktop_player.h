// The desktop media player, driven as the server drives Winamp: a window
// found by its class and Winamp's window messages. On Linux the player is
// mpv, reached through its JSON IPC socket:
//   - the "window" is a connection to the socket of the server's own,
//     $XDG_RUNTIME_DIR/qmtarvos-mpv.sock (no XDG_RUNTIME_DIR, or one too
//     long for a socket path: a folder /tmp/qmtarvos-<uid> that only the
//     user may enter);
//   - starting the player runs the program with the file as one argument
//     after "--", never through a shell; a player already answering on the
//     socket gets the file loaded instead;
//   - waiting for input idle waits until the socket answers;
//   - the messages become mpv properties and commands:
//       WM_USER (0,104)  status: 0 idle, 3 paused, 1 playing
//       WM_USER (0,105)  time-pos in ms, -1 when idle
//       WM_USER (1,105)  duration in whole seconds, -1 when idle
//       WM_USER (0,126)  audio-params/samplerate in kHz
//       WM_USER (1,126)  audio-bitrate in kbit/s (the demuxer's until measured)
//       WM_USER (2,126)  audio-params/channel-count
//       WM_USER (v,122)  volume v 0..255 onto volume 0..100
//       WM_USER (ms,106) absolute seek
//       WM_COMMAND 40045 play: resume, or load the last file again when idle
//       WM_COMMAND 40046 pause toggle; 40047 stop
//       WM_COMMAND 40144 / 40148 relative seeks of -5 s / +5 s
//     An unknown message returns 0 and does nothing. A value mpv cannot
//     give (no audio yet) reads as 0, positions and lengths as -1.
//
// The calls live in namespace desk (desk::FindWindowA, desk::SendMessageA,
// ...), apart from the device's own window service (platform/window/), so
// that one program can use both. Raw IPC requests are in
// desktop_player_json.h, which alone brings in the JSON library.
#pragma once

#include "platform/types.h"

#include <string>

// Winsock-era message numbers, the same as the window service's.
#ifndef WM_COMMAND
#define WM_COMMAND 0x0111
#endif
#ifndef WM_USER
#define WM_USER 0x0400
#endif

namespace desk {

// The class the server looks the player up by.
constexpr const char* kWinampClass = "Winamp v1.x";

// The program used when -exe: names none.
constexpr const char* kDefaultDesktopPlayer = "mpv";

// Connects to the player's socket: a handle while the player answers
// (within half a second), else nullptr (ERROR_FILE_NOT_FOUND). Any other class finds nothing. The handle
// stays valid until the next FindWindowA.
HWND FindWindowA(LPCSTR className, LPCSTR windowName);
BOOL IsWindow(HWND window);
// Handles the message synchronously (up to 2 s for mpv's answer); a seek,
// or a play that loads the file again, returns once the player has moved
// or started (up to 1 s more), as Winamp's does.
// 0 when the player has gone.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Plays `file` in the desktop player `program` (empty: mpv from PATH): loads
// it into a player already answering on the socket, else starts
// program --no-terminal --idle=yes --force-window=no
//         --input-ipc-server=<socket> -- <file>
// 0 or the system error code of the start (2 not found, 5 not allowed).
// Players it started earlier that have ended since are reaped first, and
// ones that still run but do not answer are ended: one player at a time.
// A player it starts ends when the calling thread ends, however it ends.
DWORD startDesktopPlayer(const std::string& program, const std::string& file);

// Waits up to timeoutMs until the player answers on its socket: 0, or
// WAIT_TIMEOUT (258); WAIT_FAILED when the started player ended first.
// When the player it started gave up on the file, the file is loaded once
// more while its events are watched, so that desktopPlayerFileError tells
// why.
DWORD waitForDesktopPlayerIdle(DWORD timeoutMs);

// Why the player gave up on the file of the last start, in its own words
// ("audio output initialization failed"); empty when it did not.
std::string desktopPlayerFileError();

// Ends every player this process started (at the server's exit).
void endDesktopPlayers();

// The socket path of this server's player.
std::string desktopPlayerSocket();

}  // namespace desk
