#include "common/transfer.h"

#include "platform/kernel/threads.h"

#include <algorithm>

Deadline deadlineAfter(DWORD limitMs, bool (*cancelled)()) {
  return Deadline{GetTickCount(), limitMs, cancelled};
}

DWORD millisecondsLeft(const Deadline& d) {
  if (d.limitMs == INFINITE) return INFINITE;
  const DWORD elapsed = GetTickCount() - d.start;
  return elapsed >= d.limitMs ? 0 : d.limitMs - elapsed;
}

int waitForSocket(ws::SOCKET s, bool forWrite, const Deadline& d, bool* abandoned) {
  if (abandoned) *abandoned = false;
  for (;;) {
    if (d.cancelled && d.cancelled()) {
      if (abandoned) *abandoned = true;
      return 0;
    }
    const DWORD left = millisecondsLeft(d);
    if (left == 0) return 0;
    // Without a cancel test and without a limit one select may wait for
    // good; otherwise it waits a slice at a time.
    const bool unbounded = left == INFINITE && !d.cancelled;
    const DWORD slice = std::min<DWORD>(left, kTransferSliceMs);
    ws::fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    ws::timeval tv{static_cast<LONG>(slice / 1000), static_cast<LONG>((slice % 1000) * 1000)};
    const int ready = forWrite ? ws::select(0, nullptr, &set, nullptr, unbounded ? nullptr : &tv)
                               : ws::select(0, &set, nullptr, nullptr, unbounded ? nullptr : &tv);
    if (ready != 0) return ready;
  }
}

namespace {

// The result of a wait that did not find the socket ready.
uint32_t waitFailure(int ready, bool abandoned) {
  if (ready == SOCKET_ERROR) return static_cast<uint32_t>(ws::WSAGetLastError());
  return abandoned ? WSAEINTR : WSAETIMEDOUT;
}

// Large enough that a send rarely needs a second call, small enough that a
// 32-bit length always fits the int that send takes.
constexpr uint32_t kLargestPiece = 0x40000000u;

}  // namespace

uint32_t sendAll(ws::SOCKET s, const void* bytes, uint32_t length, const Deadline& d) {
  const char* p = static_cast<const char*>(bytes);
  while (length > 0) {
    if (d.cancelled && d.cancelled()) return WSAEINTR;
    const DWORD left = millisecondsLeft(d);
    if (left == 0) return WSAETIMEDOUT;
    // A blocking send with a send time-out rather than select: select does
    // not report a reset connection as writable, so a send that waited for
    // it would sit out its whole limit on a peer that has gone.
    const DWORD slice = left == INFINITE && !d.cancelled ? 0 : std::min<DWORD>(left, kTransferSliceMs);
    ws::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&slice), sizeof slice);
    const int n = ws::send(s, p, static_cast<int>(std::min(length, kLargestPiece)), 0);
    if (n == SOCKET_ERROR) {
      const int e = ws::WSAGetLastError();
      if (e == WSAETIMEDOUT || e == WSAEWOULDBLOCK) continue;
      return static_cast<uint32_t>(e);
    }
    p += n;
    length -= static_cast<uint32_t>(n);
  }
  return 0;
}

uint32_t receiveAll(ws::SOCKET s, void* bytes, uint32_t length, const Deadline& d, uint32_t maxPiece) {
  char* p = static_cast<char*>(bytes);
  while (length > 0) {
    bool abandoned = false;
    const int ready = waitForSocket(s, false, d, &abandoned);
    if (ready <= 0) return waitFailure(ready, abandoned);
    const int n = ws::recv(s, p, static_cast<int>(std::min({length, maxPiece, kLargestPiece})), 0);
    if (n == SOCKET_ERROR) {
      const int e = ws::WSAGetLastError();
      if (e == WSAEWOULDBLOCK) continue;
      return static_cast<uint32_t>(e);
    }
    if (n == 0) return WSAECONNRESET;
    p += n;
    length -= static_cast<uint32_t>(n);
  }
  return 0;
}
