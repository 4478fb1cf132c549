#include "server/connection.h"

#include "common/transfer.h"
#include "platform/console/console.h"
#include "platform/win32.h"
#include "server/startup.h"
#include "server/alive.h"
#include "server/console_display.h"
#include "server/remote.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

ServerState serverState;

namespace {

ConnectionState& conn() { return serverState.connection; }

// SIGINT and SIGTERM end the server even in the middle of an exchange.
bool stopRequested() { return consoleStopRequested(); }

constexpr DWORD kListenWaitMs = 1000;
constexpr DWORD kCommandWaitMs = 200;
// The server serves one player at a time, so a peer that trickles a command
// or stops taking a reply holds everyone else up. A command block with its
// trailer must arrive within this time from its first byte, and a reply with
// its payload must be taken within it; otherwise the connection is dropped
// with WSAETIMEDOUT. The limits are set once per exchange and do not restart
// with each byte. A READFILE reply longer than its 1 MB read buffer gets the
// time anew for each further megabyte, so a player must take at least
// 200 KB/s to keep a large read going (a handheld's network gives more).
constexpr DWORD kCommandLimitMs = 5000;
constexpr DWORD kReplyLimitMs = 5000;
constexpr uint32_t kResultShortRead = ERROR_HANDLE_EOF;  // 38
constexpr uint32_t kWinsockTooOld = 991;
constexpr uint32_t kAddressNotFound = 992;
constexpr uint32_t kPeerClosed = WSAECONNRESET;

void showStatusf(const char* format, ...) {
  char text[64];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  showStatus(text);
}

// 1 when the socket became readable within `ms`, 0 on time-out (or a stop
// request), else SOCKET_ERROR.
int waitReadable(ws::SOCKET s, DWORD ms) {
  return waitForSocket(s, false, deadlineAfter(ms, stopRequested));
}

uint32_t startupFailure(uint32_t code) {
  Sleep(2000);
  closeSockets();
  drawServerRow();
  return code;
}

// A start-up step the socket layer refused: "<label> <error>" as the status.
uint32_t socketStepFailure(const char* label) {
  const uint32_t e = static_cast<uint32_t>(ws::WSAGetLastError());
  showStatusf("%s %u", label, e);
  return startupFailure(e);
}

// The handle a player holds for slot i of the open-file table, and back.
uint32_t wireHandle(size_t slot) { return static_cast<uint32_t>(slot + 1); }
HANDLE* openFileSlot(uint32_t handle) {
  std::vector<HANDLE>& files = conn().openFiles;
  if (handle == 0 || handle > files.size() || files[handle - 1] == nullptr) return nullptr;
  return &files[handle - 1];
}

void closeOpenFiles() {
  for (HANDLE& h : conn().openFiles)
    if (h) CloseHandle(h);
  conn().openFiles.clear();
}

void setReply(uint32_t code, uint32_t result, uint32_t value0, uint32_t value1) {
  ReplyBlock& r = conn().reply;
  r.code = code;
  r.result = result;
  r.value0 = value0;
  r.value1 = value1;
}

// Receives a command block whose first bytes are waiting, with a 200 ms
// limit on every pause after them and the command's whole limit over all of
// it. 0 when complete; kTimedOut when the player paused or took too long;
// else the receive error.
constexpr uint32_t kTimedOut = 0xFFFFFFFFu;
uint32_t receiveCommandBlock(uint8_t* block) {
  const ws::SOCKET s = conn().clientSocket;
  uint32_t got = 0;
  while (got < kCommandBlockSize) {
    const DWORD left = millisecondsLeft(conn().commandDeadline);
    Deadline pause = deadlineAfter(left < kCommandWaitMs ? left : kCommandWaitMs, stopRequested);
    // The first bytes are already there: no pause precedes them.
    if (got == 0) pause = conn().commandDeadline;
    bool abandoned = false;
    const int ready = waitForSocket(s, false, pause, &abandoned);
    if (ready == SOCKET_ERROR) return static_cast<uint32_t>(ws::WSAGetLastError());
    if (abandoned) return WSAEINTR;
    if (ready == 0) return kTimedOut;
    int n = ws::recv(s, reinterpret_cast<char*>(block + got), static_cast<int>(kCommandBlockSize - got), 0);
    if (n == SOCKET_ERROR) {
      const int e = ws::WSAGetLastError();
      if (e == WSAEWOULDBLOCK) continue;
      return static_cast<uint32_t>(e);
    }
    if (n == 0) return kPeerClosed;
    got += static_cast<uint32_t>(n);
  }
  return 0;
}

bool acceptedByPrefix(const ws::sockaddr_in& addr) {
  const std::string& prefix = serverState.settings.acceptFrom;
  if (prefix.empty()) return true;
  std::string text = ws::inet_ntoa(addr.sin_addr);
  text += '.';
  return text.compare(0, prefix.size(), prefix) == 0;
}

uint32_t acceptPlayer() {
  showStatus("ACCEPT");
  ws::sockaddr_in addr{};
  int len = sizeof addr;
  ws::SOCKET s = ws::accept(conn().listenSocket, reinterpret_cast<ws::sockaddr*>(&addr), &len);
  if (s == INVALID_SOCKET) {
    uint32_t e = static_cast<uint32_t>(ws::WSAGetLastError());
    showStatusf("ACCEPT %u", e);
    return e;
  }
  conn().clientSocket = s;
  conn().clientAddress = addr;
  // A reply and its payload go out as separate sends; without this the
  // payload would wait for the player's delayed acknowledgement of the reply.
  const BOOL noDelay = TRUE;
  ws::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
  if (!acceptedByPrefix(addr)) {
    drawServerRow();
    showStatus("CLOSED-403");
    dropConnection();
    return 0;
  }
  drawServerRow();
  conn().justAccepted = true;
  restartAliveCountdown();
  return 0;
}

// ---------------------------------------------------------------------------
// Handlers.

uint32_t findFiles(const CommandBlock& cmd) {
  showStatus("FINDFILES");
  SearchState& st = serverState.search;
  st = SearchState{};
  st.maxEntries = cmd.arg0;
  st.namesBudget = cmd.arg1;
  st.baseIndex = cmd.baseIndex;
  st.baseOffset = cmd.baseOffset;
  serverState.counters.bytesFound = 0;
  serverState.counters.filesFound = 0;

  const uint32_t mode = cmd.searchMode & 0xFF;
  if (mode & kSearchClientSpec) {
    if (mode & kSearchNoSubfolders) st.flags |= kSearchFlagNoSubfolders;
    char spec[kSpecFieldSize];
    std::memcpy(spec, cmd.spec, sizeof spec);
    spec[sizeof spec - 1] = '\0';
    searchFiles(st, spec);
  } else {
    if (serverState.settings.recursion == kRecurseNo) st.flags |= kSearchFlagNoSubfolders;
    for (const std::string& spec : serverSearchSpecs()) searchFiles(st, spec.c_str());
  }
  serverState.counters.filesFound = st.count;
  drawFoundCounts();

  showStatus("SENDFILES-A");
  setReply(FINDFILES, st.count, 4 * st.count + st.used, 0);
  uint32_t rc = sendReply();
  if (rc == 0) {
    showStatus("SENDFILES-B");
    std::vector<uint8_t> table(4 * static_cast<size_t>(st.count));
    for (uint32_t i = 0; i < st.count; ++i) putLE32(table.data() + 4 * i, st.offsets[i]);
    rc = sendPayload(table.data(), static_cast<uint32_t>(table.size()));
  }
  if (rc == 0) {
    showStatus("SENDFILES-C");
    rc = sendPayload(st.names.data(), st.used);
  }
  st = SearchState{};
  return rc;
}

uint32_t openFile(const CommandBlock& cmd) {
  showStatus("OPENFILE RECV");
  uint32_t rc = receiveName(cmd.arg0);
  if (rc != 0) return rc;
  const char* name = conn().name;

  uint32_t result = 0, handle = 0xFFFFFFFFu, size = 0;
  size_t slot = conn().openFiles.size();
  for (size_t i = 0; i < conn().openFiles.size(); ++i)
    if (conn().openFiles[i] == nullptr) slot = i;
  HANDLE h = INVALID_HANDLE_VALUE;
  if (slot >= kMaxOpenFiles) {
    result = listedIdentity(conn().listed, name) ? ERROR_TOO_MANY_OPEN_FILES : ERROR_ACCESS_DENIED;
  } else {
    result = openListedFile(conn().listed, name, &h, &size);
  }
  if (result == 0) {
    if (slot == conn().openFiles.size()) conn().openFiles.push_back(nullptr);
    conn().openFiles[slot] = h;
    handle = wireHandle(slot);
  } else {
    size = 0;
  }
  setReply(OPENFILE, result, handle, size);
  showStatus("OPENFILE SEND");
  rc = sendReply();
  if (rc != 0) return rc;
  if (result != 0) return result;
  noteServedFile(name, size);
  return 0;
}

uint32_t closeFile(const CommandBlock& cmd) {
  uint32_t result = 0;
  HANDLE* slot = openFileSlot(cmd.arg0);
  if (!slot) {
    result = ERROR_INVALID_HANDLE;
  } else {
    if (!CloseHandle(*slot)) result = GetLastError();
    *slot = nullptr;
  }
  setReply(CLOSEFILE, result, 0, 0);
  showStatus("CLOSEFILE SEND");
  uint32_t rc = sendReply();
  if (rc != 0) return rc;
  if (result != 0) {
    showStatusf("CLOSED-%u", result);
    // The pause keeps the failure readable on the screen; a stop request
    // cuts it short.
    for (int waited = 0; waited < 5000 && !stopRequested(); waited += 100) Sleep(100);
    serverState.counters.lastCloseError = result;
    serverState.counters.closeErrors += 1;
  }
  return 0;
}

// The most file bytes READFILE holds at a time: a reply of any length is
// read and sent in pieces of this size, so a player's count never sizes the
// server's memory.
constexpr DWORD kReadPieceBytes = 1u << 20;

// Reads up to `want` bytes at the file position into `into`: 0, or the read's
// error (no bytes then).
uint32_t readPiece(HANDLE file, uint8_t* into, DWORD want, DWORD* got) {
  *got = 0;
  if (want > 0 && !ReadFile(file, into, want, got, nullptr)) {
    *got = 0;
    return GetLastError();
  }
  return 0;
}

uint32_t readFile(const CommandBlock& cmd) {
  const uint32_t handle = cmd.arg0, offset = cmd.arg1, count = cmd.arg2;
  showStatus("READFILE SEND-A");
  uint32_t result = 0;
  DWORD total = 0;  // bytes the reply announces
  DWORD got = 0;    // bytes of the first piece
  std::unique_ptr<uint8_t[]> buffer;
  HANDLE* slot = openFileSlot(handle);
  if (!slot) {
    result = ERROR_INVALID_HANDLE;
  } else {
    LONG high = 0;
    if (SetFilePointer(*slot, static_cast<LONG>(offset), &high, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
        GetLastError() != 0) {
      result = GetLastError();
    } else {
      DWORD sizeHigh = 0;
      const DWORD size = GetFileSize(*slot, &sizeHigh);
      const uint64_t fileSize = (static_cast<uint64_t>(sizeHigh) << 32) | size;
      const uint64_t left = fileSize > offset ? fileSize - offset : 0;
      total = left < count ? static_cast<DWORD>(left) : count;
      // The reply and the first piece leave in one send: the piece is read
      // in right behind the reply's bytes.
      const DWORD first = std::min(total, kReadPieceBytes);
      buffer.reset(new (std::nothrow) uint8_t[kReplyBlockSize + static_cast<size_t>(first)]);
      if (!buffer) {
        result = ERROR_NOT_ENOUGH_MEMORY;
        total = 0;
      } else {
        result = readPiece(*slot, buffer.get() + kReplyBlockSize, first, &got);
        // A file cut short since its size was taken: announce what is there.
        if (result != 0 || got < first) total = got;
        if (result == 0) result = total == count ? 0 : kResultShortRead;
      }
    }
  }
  setReply(READFILE, result, offset, total);
  uint32_t rc;
  DWORD sent = 0;
  if (buffer) {
    encodeReply(conn().reply, buffer.get());
    showStatus("READFILE SEND-B");
    startReply();
    rc = sendPayload(buffer.get(), kReplyBlockSize + got);
    if (rc == 0) sent = got;
    // The rest, piece by piece, through the same buffer.
    while (rc == 0 && sent < total) {
      DWORD piece = 0;
      const uint32_t readRc =
          readPiece(*slot, buffer.get(), std::min(total - sent, kReadPieceBytes), &piece);
      if (readRc != 0 || piece == 0) {
        // The reply promised bytes the file no longer has: the player
        // cannot be given the announced length, so the connection ends.
        rc = readRc != 0 ? readRc : kResultShortRead;
        break;
      }
      startReply();
      rc = sendPayload(buffer.get(), piece);
      if (rc == 0) sent += piece;
    }
  } else {
    rc = sendReply();
  }
  serverState.counters.currentFilePosition = offset + sent;
  serverState.counters.bytesServed += sent;
  if (rc != 0) return rc;
  updateServedPercent();
  drawServedCounts();
  return result;
}

uint32_t closeCommand() {
  dimServedLine();
  if (conn().clientSocket != INVALID_SOCKET) {
    showStatus("CLOSED");
    dropConnection();
    drawServerRow();
  }
  return 0;
}

uint32_t dispatch(const CommandBlock& cmd) {
  // Every reply starts from zero: a word the command does not set must not
  // carry an earlier command's figures, another player's included.
  conn().reply = ReplyBlock{};
  switch (cmd.code) {
    case FINDFILES: return findFiles(cmd);
    case OPENFILE: return openFile(cmd);
    case CLOSEFILE: return closeFile(cmd);
    case READFILE: return readFile(cmd);
    case REM_PLAY: return answerRemotePlay(cmd);
    case REM_INFO: return answerRemoteInfo(cmd);
    case REM_CTRL: return answerRemoteControl(cmd);
    case CLOSE: return closeCommand();
    default:
      showStatus("UNK CMD");
      dropConnection();
      return 0;
  }
}

}  // namespace

uint32_t startNetwork() {
  ConnectionState& c = conn();
  showStatus("WSASTART");
  ws::WSADATA data;
  int rc = ws::WSAStartup(MAKEWORD(2, 0), &data);
  if (rc != 0) {
    showStatus("WSASTART FAILED");
    Sleep(2000);
    return static_cast<uint32_t>(rc);
  }
  if (LOBYTE(data.wVersion) < 2) {
    showStatus("WINSOCK2 NEEDED");
    return startupFailure(kWinsockTooOld);
  }
  showStatus("SOCKET OPEN");
  c.listenSocket = ws::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (c.listenSocket == INVALID_SOCKET) {
    uint32_t e = static_cast<uint32_t>(ws::WSAGetLastError());
    showStatus("SOCK OPEN FAILED");
    return startupFailure(e);
  }
  showStatus("SOCKET GHN");
  if (ws::gethostname(c.hostName, 255) != 0) return socketStepFailure("SOCK GHN");
  showStatus("SOCKET GHBN");
  ws::hostent* host = ws::gethostbyname(c.hostName);
  if (!host || !host->h_addr_list[0]) return socketStepFailure("SOCK GHBB");
  c.haveHost = true;
  std::memcpy(&c.bindAddress, host->h_addr_list[0], 4);
  const uint32_t wanted = serverState.settings.serverAddress;
  if (wanted != INADDR_NONE) {
    bool found = false;
    for (char** a = host->h_addr_list; *a && !found; ++a) {
      uint32_t v;
      std::memcpy(&v, *a, 4);
      if (v == wanted) found = true;
    }
    if (!found) {
      showStatus("IP# NOT FOUND");
      return startupFailure(kAddressNotFound);
    }
    c.bindAddress = wanted;
  }
  showStatus("BIND");
  ws::sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = ws::htons(static_cast<ws::u_short>(serverState.settings.port));
  addr.sin_addr.s_addr = c.bindAddress;
  if (ws::bind(c.listenSocket, reinterpret_cast<ws::sockaddr*>(&addr), sizeof addr) != 0)
    return socketStepFailure("BIND");
  showStatus("LISTEN");
  // Players that connect while one is served wait in the queue: with a
  // single place, players connecting together were turned away.
  if (ws::listen(c.listenSocket, SOMAXCONN) != 0) return socketStepFailure("LISTEN");
  showStatus("READY");
  drawServerRow();
  return 0;
}

uint32_t connectionStep() {
  ConnectionState& c = conn();
  if (c.clientSocket == INVALID_SOCKET) {
    int ready = waitReadable(c.listenSocket, kListenWaitMs);
    if (ready == SOCKET_ERROR) return static_cast<uint32_t>(ws::WSAGetLastError());
    if (ready == 0) return 0;
    uint32_t rc = acceptPlayer();
    if (rc != 0 || c.clientSocket == INVALID_SOCKET) return rc;
  }

  if (!c.readyShown) {
    showStatus("READY");
    c.readyShown = true;
  }
  int ready = waitReadable(c.clientSocket, kCommandWaitMs);
  if (ready == SOCKET_ERROR) return static_cast<uint32_t>(ws::WSAGetLastError());
  if (ready == 0) {
    if (c.justAccepted) {
      showStatus("CLOSED-10060a");
      dropConnection();
      c.justAccepted = false;
    }
    return 0;
  }
  c.readyShown = false;
  restartAliveCountdown();
  showStatus("CMD RECV");
  c.commandDeadline = deadlineAfter(kCommandLimitMs, stopRequested);
  uint8_t block[kCommandBlockSize];
  uint32_t rc = receiveCommandBlock(block);
  if (rc == kTimedOut) {
    showStatus("CLOSED-10060b");
    dropConnection();
    return 0;
  }
  if (rc != 0) return rc;
  c.justAccepted = false;
  decodeCommand(block, c.command);
  return dispatch(c.command);
}

void dropConnection() {
  ConnectionState& c = conn();
  if (c.clientSocket != INVALID_SOCKET) {
    ws::shutdown(c.clientSocket, SD_BOTH);
    ws::closesocket(c.clientSocket);
  }
  c.clientSocket = INVALID_SOCKET;
  c.clientAddress = ws::sockaddr_in{};
  forgetListedFiles(c.listed);
  closeOpenFiles();
}

void dropPlayer(const char* status) {
  showStatus(status);
  dropConnection();
  drawServerRow();
}

void closeSockets() {
  ConnectionState& c = conn();
  dropConnection();
  if (c.listenSocket != INVALID_SOCKET) {
    ws::closesocket(c.listenSocket);
    c.listenSocket = INVALID_SOCKET;
  }
}

void startReply() { conn().replyDeadline = deadlineAfter(kReplyLimitMs, stopRequested); }

uint32_t sendPayload(const void* bytes, uint32_t length) {
  return sendAll(conn().clientSocket, bytes, length, conn().replyDeadline);
}

uint32_t sendReply() {
  startReply();
  uint8_t wire[kReplyBlockSize];
  encodeReply(conn().reply, wire);
  return sendPayload(wire, sizeof wire);
}

uint32_t receiveName(uint32_t nameLength) {
  char* name = conn().name;
  name[0] = '\0';
  if (nameLength > kMaxNameLength) return ERROR_FILENAME_EXCED_RANGE;
  uint32_t rc = receiveAll(conn().clientSocket, name, nameLength, conn().commandDeadline);
  if (rc != 0) return rc;
  if (nameLength == 0 || std::memchr(name, 0, nameLength) == nullptr) {
    name[0] = '\0';
    return ERROR_INVALID_NAME;
  }
  return 0;
}

void noteServedFile(const char* name, uint32_t size) {
  serverState.counters.currentFileSize = size;
  serverState.counters.currentFilePosition = 0;
  logServedFile(name);
  serverState.counters.filesServed += 1;
  drawServedCounts();
}
