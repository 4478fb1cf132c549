// What the user interface asks of the parts above it: play control and the
// track list. Start-up fills the table with the real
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
  // WM_NOTIFY from a child (the track list view); kNotHandled for
  // everything it does not act on.
  LRESULT (*trackListNotify)(WPARAM id, LPARAM record) = nullptr;
};

// The window procedure's dispatcher answers this for a message it leaves to
// DefWindowProcW (a value no handler answers), and so does trackListNotify.
constexpr LRESULT kNotHandled = 0x7734BEEF;

// The process's table.
UiHooks& uiHooks();
