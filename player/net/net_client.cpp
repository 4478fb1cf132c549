#include "player/net/net_client.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "common/protocol.h"
#include "common/transfer.h"
#include "platform/kernel/errors.h"
#include "platform/kernel/files.h"
#include "platform/net/winsock.h"
#include "platform/kernel/threads.h"
#include "platform/window/window.h"
#include "platform/kernel/wstr.h"
#include "player/engine/cache.h"
#include "player/library/track_list.h"

namespace {

constexpr uint32_t kReplyOutOfStep = 99;
constexpr uint32_t kUnsupportedControl = 98;
constexpr uint32_t kNoTrackList = 87;
constexpr uint32_t kRateMeasureBytes = 16000;
constexpr uint32_t kDefaultChunkBytes = 1024;
constexpr uint32_t kNoHandle = 0xFFFFFFFFu;

// Attached by start-up (or a test) and read by every thread that uses the
// connection.
std::atomic<const NetContext*> g_player{nullptr};

ws::SOCKET currentSocket() { return static_cast<ws::SOCKET>(NetAttached().net.netSocket.load()); }

uint32_t lastSocketError() { return static_cast<uint32_t>(ws::WSAGetLastError()); }

// Stores a connection or file command's failure for the network panel.
uint32_t noteNetError(uint32_t rc) {
  if (rc != 0) NetAttached().net.netError = static_cast<int32_t>(rc);
  return rc;
}

NetWaitHooks gHooks;
// Set by netConnect: the first reply of a connection may wait for the
// server to finish with the player before us.
bool gFirstReplyPending = false;
// Set by the window's connect when the user gives up the wait.
std::atomic<bool> gConnectAbandoned{false};

bool waitAbandoned() { return gConnectAbandoned || (gHooks.cancelled != nullptr && gHooks.cancelled()); }

uint32_t sendBytes(ws::SOCKET s, const void* bytes, uint32_t length) {
  return sendAll(s, bytes, length, deadlineAfter(INFINITE, waitAbandoned));
}

// Receives exactly `length` bytes in recv calls of at most netChunkBytes,
// measuring the rate of a large receive. Each piece must arrive within
// kReplyLimitMs, so a server that stops half-way fails the receive while
// one that keeps sending, however slowly, does not.
uint32_t receiveBytes(ws::SOCKET s, void* bytes, uint32_t length) {
  const NetContext& p = NetAttached();
  const int32_t chunkSetting = p.settings.netChunkBytes;
  const uint32_t chunk = chunkSetting > 0 ? static_cast<uint32_t>(chunkSetting) : kDefaultChunkBytes;
  const DWORD started = GetTickCount();
  uint32_t rc = 0;
  for (uint32_t done = 0; rc == 0 && done < length;) {
    const uint32_t piece = std::min(chunk, length - done);
    rc = receiveAll(s, static_cast<uint8_t*>(bytes) + done, piece, deadlineAfter(kReplyLimitMs, waitAbandoned),
                    chunk);
    done += piece;
  }
  // A reply given up half-way leaves the rest of it in the stream: nothing
  // read later would be in step, so the connection ends here and every
  // later command fails at once instead of waiting out its own limit.
  if (rc == WSAETIMEDOUT || rc == WSAEINTR) ws::shutdown(s, SD_BOTH);
  if (rc == 0 && length > kRateMeasureBytes) {
    const DWORD elapsed = std::max<DWORD>(1, GetTickCount() - started);
    p.net.netKBps = static_cast<int32_t>(length / elapsed);
  } else if (p.net.netKBps == 0) {
    p.net.netKBps = 999;
  }
  return rc;
}

// Waits for the first reply of a connection without a limit: the server
// serves one player at a time, and the connection waits in its queue until
// the player before it is done. After kBusyNoticeMs the waiting hook says so.
uint32_t awaitFirstReply(ws::SOCKET s) {
  bool abandoned = false;
  int ready = waitForSocket(s, false, deadlineAfter(kBusyNoticeMs, waitAbandoned), &abandoned);
  if (ready == 0 && !abandoned) {
    std::atomic<int32_t>& error = NetAttached().net.netError;
    int32_t none = 0;
    error.compare_exchange_strong(none, kWaitingForServer);
    if (gHooks.waitingForServer) gHooks.waitingForServer();
    ready = waitForSocket(s, false, deadlineAfter(INFINITE, waitAbandoned), &abandoned);
    int32_t waiting = kWaitingForServer;
    error.compare_exchange_strong(waiting, 0);
  }
  if (ready > 0) return 0;
  ws::shutdown(s, SD_BOTH);
  if (abandoned) return WSAEINTR;
  return ready == 0 ? static_cast<uint32_t>(WSAETIMEDOUT) : lastSocketError();
}

CommandBlock commandOf(uint32_t code) {
  CommandBlock cmd;
  // Fields a command does not set go out as zero.
  std::memset(&cmd, 0, sizeof cmd);
  cmd.code = code;
  return cmd;
}

// One command and its reply. A trailer is sent with a second send, whose
// failure shows as the receive's.
uint32_t exchange(const CommandBlock& cmd, ReplyBlock& reply, const char* trailer = nullptr,
                  uint32_t trailerLength = 0) {
  const ws::SOCKET s = currentSocket();
  uint8_t wire[kCommandBlockSize];
  encodeCommand(cmd, wire);
  if (uint32_t rc = sendBytes(s, wire, sizeof wire)) return rc;
  if (trailer) sendBytes(s, trailer, trailerLength);
  uint8_t answer[kReplyBlockSize];
  if (gFirstReplyPending) {
    gFirstReplyPending = false;
    if (uint32_t rc = awaitFirstReply(s)) return rc;
  }
  if (uint32_t rc = receiveBytes(s, answer, sizeof answer)) return rc;
  decodeReply(answer, reply);
  return reply.code == cmd.code ? 0 : kReplyOutOfStep;
}

// Expands the rounded kHz figure to the exact rate, so 22 gives 22050 and 44 gives 44100; an
// unlisted figure gives 0.
uint32_t sampleRateHz(uint32_t kiloHertz) {
  switch (kiloHertz) {
    case 16: return 16000;
    case 22: return 22050;
    case 24: return 24000;
    case 32: return 32000;
    case 44: return 44100;
    case 48: return 48000;
    default: return 0;
  }
}

// The status panel shows the desktop's stream as a constant-rate stereo
// stream without CRC.
void showRemoteStream(const ReplyBlock& reply) {
  const NetContext& p = NetAttached();
  p.format.sampleRate = sampleRateHz(reply.sampleRateK);
  p.format.channelCount = reply.channelCount;
  p.mp3.frameKbps = static_cast<int32_t>(reply.bitRate);
  p.mp3.variableBitrate = 0;
  p.mp3.headerUpdating = 1;
  p.decoder.header.mode = 0;
  p.decoder.header.mode_extension = 0;
  p.decoder.header.protection_bit = 1;
  p.mp3.headerUpdating = 0;
}

// The lock of the remote commands, made on first use.
class RemoteLock {
 public:
  // The destructor releases the lock on every return path of the remote commands.
  RemoteLock() { EnterCriticalSection(section()); }
  ~RemoteLock() { LeaveCriticalSection(section()); }

 private:
  static CRITICAL_SECTION* section() {
    // A function-local static is initialised once even when two threads arrive together. The
    // section is never deleted, so it stays valid until the process ends.
    static CRITICAL_SECTION* made = [] {
      auto* cs = new CRITICAL_SECTION;
      InitializeCriticalSection(cs);
      return cs;
    }();
    return made;
  }
};

// Do the offsets of a FINDFILES reply point at whole entries inside the
// names it sent, each numbered as the list numbers it (the list's count
// before it plus its place in the reply), which is how the player finds it?
bool entriesInside(const uint32_t* offsets, uint32_t count, uint32_t baseIndex, uint32_t baseOffset,
                   const uint8_t* names, uint32_t namesEnd) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = offsets[i];
    if (at < baseOffset || at >= namesEnd || at % 4 != 0) return false;
    uint32_t sizeWord, folderLen, index;
    std::string path;
    if (readTrackEntry(names + at, namesEnd - at, sizeWord, folderLen, index, path) == 0) return false;
    if (index != baseIndex + i) return false;
  }
  return true;
}

// The loops' operations for desktop tracks: the server's file number
// travels in the track's file handle.
uint32_t opsOpen(const WCHAR* path, HANDLE* file, uint32_t* size) {
  // The resulting HANDLE is a number in disguise, not a system handle, and must go back to opsRead
  // or opsClose alone. Failure is mapped to INVALID_HANDLE_VALUE explicitly, since a widened
  // 0xFFFFFFFF would differ from it in a 64-bit build.
  uint32_t handle = kNoHandle;
  uint32_t rc = netOpenFile(path, &handle, size);
  *file = rc == 0 ? reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle)) : INVALID_HANDLE_VALUE;
  return rc;
}

uint32_t opsRead(HANDLE file, uint32_t* offset, uint32_t* count, uint8_t* buffer) {
  const uint32_t handle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(file));
  uint32_t done = 0, rc = 0;
  // Asking for 4096 bytes when 1024 remain takes two requests: the first brings 1024, the second
  // none, and the loop ends with count 1024, the offset moved by 1024 and result 0. After an
  // error, the bytes that arrived before it are still counted.
  while (done < *count) {
    uint32_t n = *count - done;
    rc = netReadFile(handle, *offset + done, &n, buffer + done);
    if (rc != 0 || n == 0) break;
    done += n;
  }
  *offset += done;
  *count = done;
  return rc;
}

uint32_t opsClose(HANDLE file) {
  netCloseFile(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(file)));
  // A failed close is visible in netError, not here.
  return 0;
}

}  // namespace

void netSetWaitHooks(const NetWaitHooks& hooks) { gHooks = hooks; }

void NetAttach(const NetContext& player) { g_player = &player; }
const NetContext& NetAttached() { return *g_player.load(); }

uint32_t netConnect() {
  const NetContext& p = NetAttached();
  p.net.netError = 0;
  p.net.netSocket = INVALID_SOCKET;

  ws::WSADATA data;
  if (int rc = ws::WSAStartup(MAKEWORD(1, 1), &data)) return noteNetError(static_cast<uint32_t>(rc));
  if (data.wVersion != MAKEWORD(1, 1)) {
    ws::WSACleanup();
    SetLastError(WSAVERNOTSUPPORTED);
    return noteNetError(GetLastError());
  }
  const ws::SOCKET s = ws::socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) {
    // No socket means netDisconnect has nothing to undo: end Winsock here.
    uint32_t rc = lastSocketError();
    ws::WSACleanup();
    return noteNetError(rc);
  }
  p.net.netSocket = s;
  gFirstReplyPending = true;

  ServerEntry server{};
  const int32_t index = p.net.serverIndex;
  if (index >= 0 && index < p.net.serverCount) server = p.net.servers[index];
  ws::sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = ws::htons(static_cast<ws::u_short>(server.port));
  to.sin_addr.s_addr = server.address;
  uint32_t rc = 0;
  if (server.hostName[0]) {
    const ws::hostent* host = ws::gethostbyname(server.hostName);
    if (!host || !host->h_addr_list[0])
      rc = lastSocketError();
    else
      std::memcpy(&to.sin_addr.s_addr, host->h_addr_list[0], 4);
  }
  if (rc == 0 && ws::connect(s, reinterpret_cast<const ws::sockaddr*>(&to), sizeof to) == SOCKET_ERROR)
    rc = lastSocketError();
  if (rc == 0) rc = netFindFiles(p.trackList);
  if (rc != 0) {
    noteNetError(rc);
    netDisconnect();
    p.net.netError = static_cast<int32_t>(rc);
  }
  return rc;
}

namespace {

struct ConnectRun {
  DWORD caller = 0;
  std::atomic<uint32_t> result{0};
  std::atomic<bool> done{false};
};

DWORD connectThread(LPVOID parameter) {
  ConnectRun& run = *static_cast<ConnectRun*>(parameter);
  run.result = netConnect();
  run.done = true;
  PostThreadMessageW(run.caller, WM_NULL, 0, 0);  // wakes the caller's message wait
  return 0;
}

bool isInput(UINT m) {
  return (m >= WM_KEYDOWN && m <= WM_SYSKEYUP) || (m >= WM_MOUSEMOVE && m <= WM_LBUTTONDBLCLK) || m == WM_HOTKEY ||
         m == WM_APPCOMMAND;
}
bool isPress(UINT m) { return m == WM_KEYDOWN || m == WM_LBUTTONDOWN || m == WM_HOTKEY || m == WM_APPCOMMAND; }
// What the window does while it waits: draw and tick (the network panel's
// status among it) and show the player's lights.
bool runsDuringConnect(UINT m) { return m == WM_PAINT || m == WM_TIMER || m == WM_PLAYER_EVENT || m == WM_NULL; }

}  // namespace

uint32_t netConnectWhileWindowRuns() {
  ConnectRun run;
  run.caller = GetCurrentThreadId();
  gConnectAbandoned = false;
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, connectThread, &run, 0, &id);
  if (thread == nullptr) return netConnect();
  std::vector<MSG> held;
  bool quit = false;
  int quitCode = 0;
  while (!run.done) {
    MSG msg;
    if (GetMessageW(&msg, nullptr, 0, 0) <= 0) {
      quit = true;
      quitCode = static_cast<int>(msg.wParam);
      gConnectAbandoned = true;
      break;
    }
    if (runsDuringConnect(msg.message)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    } else if (isInput(msg.message)) {
      if (isPress(msg.message)) gConnectAbandoned = true;
    } else {
      if (msg.message == WM_CLOSE) gConnectAbandoned = true;
      held.push_back(msg);
    }
  }
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  gConnectAbandoned = false;
  for (const MSG& m : held) {
    if (m.hwnd != nullptr)
      PostMessageW(m.hwnd, m.message, m.wParam, m.lParam);
    else
      PostThreadMessageW(run.caller, m.message, m.wParam, m.lParam);
  }
  if (quit) PostQuitMessage(quitCode);
  return run.result;
}

uint32_t netDisconnect() {
  const NetContext& p = NetAttached();
  const ws::SOCKET s = currentSocket();
  if (s == INVALID_SOCKET) return 0;
  uint32_t first = 0;
  const HANDLE track = p.cache.trackFile;
  if (track != INVALID_HANDLE_VALUE && p.control.trackLocation == 2)
    netCloseFile(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(track)));
  uint8_t wire[kCommandBlockSize];
  encodeCommand(commandOf(CLOSE), wire);
  first = noteNetError(sendBytes(s, wire, sizeof wire));
  ws::closesocket(s);
  const uint32_t cleanup = ws::WSACleanup() == 0 ? 0 : lastSocketError();
  p.net.netKBps = 0;
  p.net.netSocket = INVALID_SOCKET;
  p.settings.networkEnabled = 0;
  return first != 0 ? first : cleanup;
}

uint32_t netFindFiles(TrackList& list) {
  const NetContext& p = NetAttached();
  if (!list.names || !list.offsets) return noteNetError(kNoTrackList);
  const uint32_t count = list.count;
  if (count >= kTrackListMaxEntries || (list.flags & kTrackListFull) || list.namesUsed >= kTrackNamesLimit) return 0;

  CommandBlock cmd = commandOf(FINDFILES);
  cmd.arg0 = kTrackListMaxEntries - count;
  cmd.arg1 = kTrackNamesLimit - list.namesUsed;
  cmd.listFlags = list.flags;
  cmd.baseIndex = count;
  cmd.baseOffset = list.namesUsed;
  const WCHAR* mask = p.settings.fileMask[p.settings.mediaMode == kModeWav ? kModeWav : kModeMp3];
  if (_wcsnicmp(mask, u"*.mp3", 5) == 0) {
    cmd.searchMode = 0;
  } else {
    cmd.searchMode = p.settings.recurseOn ? kSearchClientSpec : kSearchClientSpec | kSearchNoSubfolders;
    wireName(mask, cmd.spec, kSpecFieldSize);
  }

  ReplyBlock reply;
  if (uint32_t rc = exchange(cmd, reply)) return noteNetError(rc);
  const uint32_t n = reply.result;
  if (n == 0) return 0;
  // The reply must fit the room the command offered: the names budget and
  // the spare bytes past it that the last entry may use, which the list's
  // names area holds.
  if (n > cmd.arg0 || reply.value0 < 4 * n || reply.value0 - 4 * n > cmd.arg1 + kTrackNamesSpare)
    return noteNetError(kReplyOutOfStep);
  const uint32_t namesLength = reply.value0 - 4 * n;
  const ws::SOCKET s = currentSocket();
  if (uint32_t rc = receiveBytes(s, list.offsets + count, 4 * n)) return noteNetError(rc);
  if (uint32_t rc = receiveBytes(s, list.names + list.namesUsed, namesLength)) return noteNetError(rc);
  if (!entriesInside(list.offsets + count, n, count, list.namesUsed, list.names, list.namesUsed + namesLength))
    return noteNetError(kReplyOutOfStep);
  list.namesUsed += namesLength;
  list.count = count + n;
  return 0;
}

uint32_t netOpenFile(const WCHAR* path, uint32_t* handle, uint32_t* size) {
  char name[kMaxNameLength];
  CommandBlock cmd = commandOf(OPENFILE);
  cmd.arg0 = wireName(path, name, sizeof name);
  ReplyBlock reply;
  uint32_t rc = exchange(cmd, reply, name, cmd.arg0);
  if (rc == 0) rc = reply.result;
  *handle = rc == 0 ? reply.value0 : kNoHandle;
  if (size) *size = rc == 0 ? reply.value1 : 0;
  return noteNetError(rc);
}

uint32_t netReadFile(uint32_t handle, uint32_t offset, uint32_t* count, uint8_t* buffer) {
  CommandBlock cmd = commandOf(READFILE);
  cmd.arg0 = handle;
  cmd.arg1 = offset;
  cmd.arg2 = *count;
  ReplyBlock reply;
  if (uint32_t rc = exchange(cmd, reply)) {
    *count = 0;
    return noteNetError(rc);
  }
  // With no bytes announced, result tells the end of the data (0) from an error.
  if (reply.value1 == 0) {
    *count = 0;
    return noteNetError(reply.result);
  }
  if (reply.value1 > *count) {
    *count = 0;
    return noteNetError(kReplyOutOfStep);
  }
  // If the receive breaks off, count becomes 0 although part of the buffer may have been
  // overwritten.
  uint32_t rc = receiveBytes(currentSocket(), buffer, reply.value1);
  *count = rc == 0 ? reply.value1 : 0;
  return noteNetError(rc);
}

void netCloseFile(uint32_t handle) {
  CommandBlock cmd = commandOf(CLOSEFILE);
  cmd.arg0 = handle;
  ReplyBlock reply;
  uint32_t rc = exchange(cmd, reply);
  noteNetError(rc != 0 ? rc : reply.result);
}

uint32_t remotePlay(const WCHAR* path, uint32_t* size) {
  RemoteLock lock;
  const NetContext& p = NetAttached();
  char name[kMaxNameLength];
  CommandBlock cmd = commandOf(REM_PLAY);
  cmd.arg0 = wireName(path, name, sizeof name);
  const uint32_t volume = p.output.volume;
  cmd.arg1 = volume == 63 ? 255 : 4 * volume;
  ReplyBlock reply;
  uint32_t rc = exchange(cmd, reply, name, cmd.arg0);
  if (rc == 0) rc = reply.result;
  if (rc != 0) return rc;
  if (size) *size = reply.value1;
  showRemoteStream(reply);
  return 0;
}

uint32_t remoteInfo(uint32_t* positionMs, uint32_t* lengthSec) {
  RemoteLock lock;
  const NetContext& p = NetAttached();
  p.net.remotePlayStatus = 0;
  ReplyBlock reply;
  if (uint32_t rc = exchange(commandOf(REM_INFO), reply)) return rc;
  if (lengthSec) *lengthSec = reply.value0;
  if (positionMs) *positionMs = reply.value1;
  showRemoteStream(reply);
  p.net.remotePlayStatus = static_cast<int32_t>(reply.playStatus);
  return reply.result;
}

uint32_t remoteControl(uint32_t control, uint32_t value) {
  uint32_t controlValue = 0;
  switch (control) {
    // Seconds become milliseconds: 90 is sent as 90000.
    case kCtrlJump: controlValue = value * 1000; break;
    case kCtrlVolume: controlValue = value == 63 ? 255 : 4 * value; break;
    case kCtrlPlay:
    case kCtrlPause:
    case kCtrlStop:
    case kCtrlRewind5:
    case kCtrlForward5: break;
    // Returns before the lock is taken.
    default: return kUnsupportedControl;
  }
  RemoteLock lock;
  CommandBlock cmd = commandOf(REM_CTRL);
  cmd.arg0 = control;
  cmd.arg1 = controlValue;
  ReplyBlock reply;
  if (uint32_t rc = exchange(cmd, reply)) return rc;
  return reply.result;
}

// Replaces the whole table at once.
void InstallNetworkFileOps() { g_networkFileOps = NetworkFileOps{opsOpen, opsRead, opsClose}; }
