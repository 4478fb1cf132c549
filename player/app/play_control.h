// Play control: the thread that chooses the next track from the queue and
// runs one playback loop at a time, and the transport commands by which
// the window thread steers it through PlayerState.
#pragma once

#include <cstdint>

#include "platform/types.h"
#include "player/engine/engine.h"

// Transport buttons (TransportCommand).
enum : int { kButtonPrevious = 0, kButtonRewind, kButtonFastForward, kButtonPlay, kButtonPause, kButtonStop, kButtonNext };

// What play control asks the window to draw. Start-up fills the entries
// with the window's own requests; an entry left null does nothing.
struct PlayControlDisplay {
  void (*redrawTransportButtons)() = nullptr;
  // Transport buttons 3 and 4 (play, pause) in their normal look.
  void (*drawPlayPauseNormal)() = nullptr;
  void (*markMeterRedraw)() = nullptr;
  void (*updateMetersForced)() = nullptr;
  // Starts the meter timer for vuMode (78: 31 ms for the needles, 80 ms for the bar).
  void (*startMeterTimer)() = nullptr;
};
PlayControlDisplay& playControlDisplay();

// Calls a tool or a test may want around each track, on the play control
// thread: trackStarting once trackPath is set and before the loop runs,
// trackEnded with the loop's result (or one with the code of a fault it
// caught),
// queueEnded once play has stopped because no track was left.
struct PlayControlObserver {
  void (*trackStarting)() = nullptr;
  void (*trackEnded)(const LoopResult& result) = nullptr;
  void (*queueEnded)() = nullptr;
  // Set by a tool whose sound goes out faster than real time: the pauses
  // that let the user see the lights (before a track, after a failed one,
  // at the end of the list) are left out.
  bool unpaced = false;
  // Set by a tool that starts play itself: while play is stopped the
  // thread waits on this event for its 125 ms instead of sleeping them, so
  // that a play command the tool signals here starts at once.
  HANDLE playCommanded = nullptr;
};
PlayControlObserver& playControlObserver();

// The thread procedure; never returns.
DWORD PlayControlThread(LPVOID);
// Creates the play control thread and stores it in playThread: 0 or the
// creation's error. Also connects the track list view's stop to
// stopPlayback.
DWORD StartPlayControlThread();
// The entry index of the next track for `direction` (1 next, -1 previous,
// 0 the same queue number) in the current play mode, or -1 when none is
// left; stores it in currentTrack.
int32_t ChooseNextTrack(int32_t direction);
// One of the seven transport buttons; nothing while the track list is empty.
void TransportCommand(int button);
// Stops the running loop (skipped while a loader is busy). Always 0.
int stopPlayback();
// Puts back the battery idle time-out that play raised.
void restoreIdleTimeout();
