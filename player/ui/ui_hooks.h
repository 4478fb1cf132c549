// What the user interface asks of the parts above it: play control, the
// track list and the network client. Start-up fills the table with the real
// operations before the window exists; an entry left null does nothing (and
// answers 0), so the window also runs without them (tests, tools).
#pragma once

#include <cstdint>

#include "platform/gui_types.h"
#include "platform/types.h"

struct UiHooks {
  // The transport action of button 0..6 (previous, rewind, fast forward,
  // play, pause, stop, next).
  void (*transportCommand)(int button) = nullptr;
  // The stop routine.
  int (*stopPlayback)() = nullptr;
  // Puts back the battery idle time-out the player raised.
  void (*restoreIdleTimeout)() = nullptr;
  // Creates the track list view under `parent`; 0 on success.
  int (*createTrackListView)(HWND parent) = nullptr;
  // Rebuilds the track list for the current mode; `network` loads the
  // server's list as well. 0.
  int (*loadTrackList)(int network) = nullptr;
  // WM_NOTIFY from a child (the track list view); the dispatcher's
  // not-handled value for everything it does not act on.
  LRESULT (*trackListNotify)(WPARAM id, LPARAM record) = nullptr;
  // Disconnects from the server; with keepEnabled networkEnabled stays.
  void (*netDisconnect)(int keepEnabled) = nullptr;
  // Writes the network panel's cells (all of them with full).
  void (*showNetStatus)(int full) = nullptr;
  // Number of configured servers (the network panel steps through them).
  int32_t (*serverCount)() = nullptr;
  // A command to the desktop player in remote mode (40148 forward, 122
  // volume with a value, 106 jump to a second).
  void (*remoteControl)(uint32_t command, uint32_t value) = nullptr;
};

// The process's table.
UiHooks& uiHooks();
