// The player's side of the connection to the desktop server qmtarvos: the
// connection itself (which also fetches the server's file list), the file
// commands through which the playback loops read desktop tracks, and the
// remote commands that drive the desktop's media player.
//
// Every command is one blocking exchange on the calling thread: a 320-byte
// command block (and, for OPENFILE and REM PLAY, the name as a trailer),
// then a 64-byte reply block and any payload (common/protocol.h). Results
// are 0 or a code: a Winsock error passed through (10054 when the server
// closed the connection), 99 when the reply belongs to another command or
// does not fit what was asked (the connection is then out of step), 98 for
// a remote control code that is not supported, 87 without a track list,
// 10092 when Winsock is not version 1.1, or the server's own result.
//
// The connection and file commands store each failure in netError, which
// the network panel shows; the remote commands leave it alone (the remote
// play loop keeps their codes in trackError). Every receive is cut into
// recv calls of at most netChunkBytes bytes; one of more than 16000 bytes
// measures netKBps (bytes per millisecond).
//
// Waiting: each piece of a reply must arrive within kReplyLimitMs (a server
// that stops half-way fails the command with 10060; one that keeps sending
// does not), except the first reply of a connection, which waits as long
// as the server is busy with the player before this one. Once that reply
// has not come within kBusyNoticeMs, netError holds kWaitingForServer
// (until the reply comes) and the application's hook is told, once. The
// application may also set a hook that abandons any wait (10004).
//
// Threads: netConnect and netDisconnect run on the window thread (the
// window's connect runs netConnect on a thread of its own, see
// netConnectWhileWindowRuns), the file
// commands on the play control thread and the loops' reader threads, the
// remote commands on the play control thread and the window thread. The
// three remote commands run one at a time under one lock, created on first
// use; the file commands take none (only one reader uses the connection at
// a time).
#pragma once

#include <cstdint>

#include "platform/types.h"
#include "player/net/net_state.h"

constexpr DWORD kReplyLimitMs = 5000;
constexpr DWORD kBusyNoticeMs = 1000;
// netError while the server is busy with the player before this one
// (WSAEINPROGRESS: the connection is made, its turn has not come).
constexpr int32_t kWaitingForServer = 10036;

struct NetWaitHooks {
  bool (*cancelled)() = nullptr;        // true abandons the wait
  void (*waitingForServer)() = nullptr;  // the server is serving someone else
};
// Sets the hooks (once, before the first connection).
void netSetWaitHooks(const NetWaitHooks& hooks);

// The areas every call below works on, attached once at start-up before the
// first connection (`player` outlives the connection). The connection is
// one per process and its commands are called by the window thread, by play
// control, by the remote play loop and through the engine's file operations,
// none of which carry the player's areas: they reach them here.
void NetAttach(const NetContext& player);
const NetContext& NetAttached();

// Opens the connection to server entry serverIndex (a host name is
// resolved, else its address is used) and appends the server's files to
// the player's track list (netFindFiles). A failure after Winsock started
// tears everything down again (netDisconnect) and returns the code.
uint32_t netConnect();

// netConnect for the window thread: it runs on a thread of its own while
// the calling thread goes on painting and running its timers (the network
// panel shows the wait), so that a busy server never freezes the window.
// Posted messages other than paint, timers and player events are held and
// posted again, in order, once the connect has ended; input is dropped,
// and a tap or a key press abandons the wait (10004), as a close or quit
// does, which are then carried out.
uint32_t netConnectWhileWindowRuns();

// Closes the connection when there is one: the open desktop track first
// (CLOSEFILE), then a CLOSE block (no reply), the socket and Winsock.
// netKBps and networkEnabled end as 0. The first failure, else 0.
uint32_t netDisconnect();

// FINDFILES: appends the server's entries to `list`, their indexes and
// name offsets continuing the list's own. The player's file mask of the
// current media mode is sent as the search specification unless it starts
// with "*.mp3" (any case): then the server lists its own files. Without
// room left in the list nothing is sent (0). A reply whose entries do not
// fit the room offered, or whose offsets point outside the names it sent,
// adds nothing and gives 99.
uint32_t netFindFiles(TrackList& list);

// OPENFILE of a desktop path: the server's file number and the file's size
// (size may be null). On failure the number is 0xFFFFFFFF and the size 0.
uint32_t netOpenFile(const WCHAR* path, uint32_t* handle, uint32_t* size);

// READFILE: up to *count bytes of the file at `offset` into `buffer`;
// *count becomes the number of bytes received. A reply announcing more
// bytes than were asked for is 99 (nothing is written past `buffer`).
uint32_t netReadFile(uint32_t handle, uint32_t offset, uint32_t* count, uint8_t* buffer);

// CLOSEFILE; a failure or a non-zero result goes to netError only.
void netCloseFile(uint32_t handle);

// REM PLAY: the desktop player plays `path` at the player's volume. The
// file's size in *size; the stream fields of the status panel show the
// desktop's stream (rate, bit rate, channels; constant-rate stereo without
// CRC). The server's non-zero result is returned as it is.
uint32_t remotePlay(const WCHAR* path, uint32_t* size);

// REM INFO: the desktop player's position in ms and the track's length in
// seconds (either may be null), the stream fields and remotePlayStatus. The
// server's result: 0, 38 (no position: stopped) or 6 (no desktop player).
uint32_t remoteInfo(uint32_t* positionMs, uint32_t* lengthSec);

// REM CTRL: 106 jump (value in seconds), 122 volume (value 0..63), 40045
// play, 40046 pause, 40047 stop, 40144 back 5 s, 40148 forward 5 s (no
// value). Any other code is 98 and nothing is sent.
uint32_t remoteControl(uint32_t control, uint32_t value);

// Installs the file commands as the playback loops' operations for desktop
// tracks (location 2). A read there repeats until the count asked for has
// arrived or the server has no more.
void InstallNetworkFileOps();
