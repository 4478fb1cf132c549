// Remote control of the desktop player (REM PLAY, REM INFO, REM CTRL): the
// player is looked up afresh for every command and driven through its
// window messages (platform/desktop/desktop_player.h). The server keeps no
// state about it between commands.
#pragma once

#include "common/protocol.h"

#include <cstdint>

// REM PLAY: receives the name trailer, starts the player with the file and
// answers with its length, the file's size and the audio format. A name
// that FINDFILES did not list on this connection, or that leads to another
// file than the listed regular file now (a folder, a pipe, a swapped file),
// is answered with result 5 and returns 5; a failed start or no answer within 7 s returns the error (no
// reply); no player window answers result 1 and returns 1. Every non-zero
// result makes the main loop close the connection.
uint32_t answerRemotePlay(const CommandBlock& command);

// REM INFO: answers status, length, position and format (result 0, 38 with
// no position, 6 with no player). Returns 0 or a send error.
uint32_t answerRemoteInfo(const CommandBlock& command);

// REM CTRL: hands control/controlValue to the player (nothing for unknown
// codes or no player) and answers result 0. Returns 0 or a send error.
uint32_t answerRemoteControl(const CommandBlock& command);
