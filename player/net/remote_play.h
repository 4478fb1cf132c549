// The playback loop of remote mode: the desktop's media player plays the
// track and the player follows it, polling its state once a second.
// Runs on the play control thread.
#pragma once

#include <cstdint>

#include "player/engine/engine.h"

// Plays trackPath on the desktop (REM PLAY) and follows it until the
// desktop player stops, the user stops (stopRequest, honoured once no
// loader is busy) or a poll fails. 0 when the track ended or was stopped
// (a failed poll also ends with 0, its code in trackError and the error
// light blinking), 999 when the desktop reports the file empty or missing,
// otherwise the REM PLAY failure. Posts WM_PLAYER_EVENT (3, 0) at the end.
LoopResult PlayRemoteTrack(Engine& e);

// One poll of the desktop player for the track `e` plays: position and length into
// remotePositionSec and remoteLengthSec. 1 to go on, 0 to stop (the desktop
// has stopped, or the poll failed).
int pollRemote(Engine& e);
