// Alive checks: while a player is connected and silent, an ICMP echo every
// 5 seconds; more consecutive failures than the -ka: limit drop it.
#pragma once

#include "platform/types.h"

#include <cstdint>

struct AliveState {
  int32_t limit = -1;            // allowed consecutive failures; -1: checks off
  uint32_t interval = 5;         // seconds between echoes
  uint32_t countdown = 5;        // seconds left until the next echo
  uint32_t lastSecond = 0;
  bool haveLastSecond = false;
  uint32_t failures = 0;         // consecutive failed echoes
  HANDLE icmp = INVALID_HANDLE_VALUE;
};
extern AliveState aliveState;

constexpr uint8_t kEchoTimeToLive = 20;
constexpr uint32_t kEchoReplyBytes = 28;
constexpr uint32_t kEchoTimeoutMs = 2000;

// Opens the ICMP service with the settings' -ka: limit: 0, or the error
// code (alive checks stay off). Called once at start-up when a limit is set.
uint32_t startAliveChecks();

// True when startAliveChecks succeeded: the main loop then calls aliveTick
// on every pass.
bool aliveChecksOn();

// Counts whole seconds; when the countdown runs out, sends an echo. True
// when the failures have exceeded the limit: the caller drops the player
// ("CLOSED-KA", dropPlayer of connection.h) and the count starts again.
bool aliveTick();

// The next echo goes out only after a full interval (a player was accepted
// or a command arrived).
void restartAliveCountdown();

// One echo to the connected player (nothing without one): 0, or the
// failure's code. Shows "Ready" or "KA:<consecutive failures>".
uint32_t sendEcho();

// Closes the ICMP handle (end of the program).
void stopAliveChecks();
