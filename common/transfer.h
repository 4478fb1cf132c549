// Moving whole blocks over a connected socket: the send-all and receive-all
// loops that the server and the player's network client share.
//
// Both loops run against one Deadline that the caller sets once for the
// whole exchange (a command block and its trailer, a reply and its payload),
// so a peer that trickles a byte now and then cannot stretch it: the time
// limit does not restart with each piece. Waiting is done with select in
// slices of at most kTransferSliceMs, and between slices an optional
// `cancelled` test may abandon the transfer (a server told to stop).
//
// The socket stays blocking: receives wait with select before each recv, and
// sends are bounded by the socket's send time-out (SO_SNDTIMEO), which
// sendAll sets before every send to what is left of the slice.
#pragma once

#include "platform/net/winsock.h"
#include "platform/types.h"

#include <cstdint>

// The end of one exchange: `limitMs` after `start` (GetTickCount values;
// the difference is taken modulo 2^32, so the tick count's wrap does not
// matter). INFINITE: no time limit.
struct Deadline {
  DWORD start = 0;
  DWORD limitMs = INFINITE;
  bool (*cancelled)() = nullptr;  // checked between waits; true abandons
};

// A deadline `limitMs` from now (INFINITE: none).
Deadline deadlineAfter(DWORD limitMs, bool (*cancelled)() = nullptr);
// Milliseconds left before the deadline; INFINITE when it has no limit.
DWORD millisecondsLeft(const Deadline& deadline);

constexpr DWORD kTransferSliceMs = 100;

// Sends all `length` bytes. 0, the Winsock error of a failed send,
// WSAETIMEDOUT (10060) when the deadline passed first, or WSAEINTR (10004)
// when `cancelled` said so.
uint32_t sendAll(ws::SOCKET s, const void* bytes, uint32_t length, const Deadline& deadline);

// Receives exactly `length` bytes. 0, the Winsock error of a failed receive,
// WSAECONNRESET (10054) when the peer closed its side first, WSAETIMEDOUT
// when the deadline passed first, or WSAEINTR when `cancelled` said so.
// No recv call asks for more than `maxPiece` bytes (the player bounds its
// receives by its netchunk setting).
uint32_t receiveAll(ws::SOCKET s, void* bytes, uint32_t length, const Deadline& deadline,
                    uint32_t maxPiece = 0x40000000u);

// Waits until `s` is readable (or, with `forWrite`, writable) or the
// deadline passes: 1 ready, 0 not ready in time (or abandoned, which sets
// `*abandoned` when given), SOCKET_ERROR on a select error.
int waitForSocket(ws::SOCKET s, bool forWrite, const Deadline& deadline, bool* abandoned = nullptr);
