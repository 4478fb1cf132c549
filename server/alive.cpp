/*
 * Pings the connected player and reports when too many echoes in a row have failed. After
 * startAliveChecks succeeds, aliveTick counts seconds down in the shared aliveState, calls
 * sendEcho and compares its failure count with the limit. Dropping the player is left to the
 * caller.
 */
#include "server/alive.h"

#include "platform/kernel/errors.h"
#include "platform/net/icmp.h"
#include "platform/kernel/threads.h"
#include "server/console_display.h"
#include "server/server_state.h"

#include <cstdio>

AliveState aliveState;

uint32_t startAliveChecks() {
  AliveState& a = aliveState;
  a.limit = serverState.settings.aliveLimit;
  if (a.icmp != INVALID_HANDLE_VALUE) {
    if (!IcmpCloseHandle(a.icmp)) return GetLastError();
    a.icmp = INVALID_HANDLE_VALUE;
  }
  a.icmp = IcmpCreateFile();
  if (a.icmp == INVALID_HANDLE_VALUE) {
    uint32_t code = GetLastError();
    // Zero would read as success, so a failure without a code gets one.
    return code != 0 ? code : ERROR_ACCESS_DENIED;
  }
  a.countdown = a.interval;
  a.haveLastSecond = false;
  a.failures = 0;
  return 0;
}

bool aliveChecksOn() { return aliveState.limit >= 0 && aliveState.icmp != INVALID_HANDLE_VALUE; }

void stopAliveChecks() {
  if (aliveState.icmp != INVALID_HANDLE_VALUE) IcmpCloseHandle(aliveState.icmp);
  aliveState.icmp = INVALID_HANDLE_VALUE;
}

void restartAliveCountdown() { aliveState.countdown = aliveState.interval; }

uint32_t sendEcho() {
  AliveState& a = aliveState;
  IPAddr client = serverState.connection.clientAddress.sin_addr.s_addr;
  // dropConnection zeroes the address, so 0 means no player; the failure count stays as it is.
  if (client == 0) return 0;
  IP_OPTION_INFORMATION options{};
  options.Ttl = kEchoTimeToLive;
  alignas(ICMP_ECHO_REPLY) uint8_t replyBuffer[kEchoReplyBytes];
  DWORD replies = IcmpSendEcho(a.icmp, client, nullptr, 0, &options, replyBuffer, sizeof replyBuffer,
                               kEchoTimeoutMs);
  uint32_t code;
  // A reply can itself report a failure, such as an expired time to live; that gives code 1.
  if (replies > 0)
    code = reinterpret_cast<const ICMP_ECHO_REPLY*>(replyBuffer)->Status != IP_SUCCESS ? 1 : 0;
  else
    code = GetLastError();
  if (code == 0) {
    a.failures = 0;
    showStatus("Ready");
    return 0;
  }
  ++a.failures;
  char text[32];
  std::snprintf(text, sizeof text, "KA:%u", a.failures);
  showStatus(text);
  return code;
}

bool aliveTick() {
  AliveState& a = aliveState;
  uint32_t s = GetTickCount() / 1000;
  if (!a.haveLastSecond) {
    a.lastSecond = s;
    a.haveLastSecond = true;
    return false;
  }
  // Further calls within the same second change nothing.
  if (s <= a.lastSecond) return false;
  a.lastSecond = s;
  if (--a.countdown > 0) return false;
  a.countdown = a.interval;
  uint32_t code = sendEcho();
  // With a limit of 2, the third failure in a row returns true.
  if (code == 0 || a.failures <= static_cast<uint32_t>(a.limit)) return false;
  a.failures = 0;
  return true;
}
