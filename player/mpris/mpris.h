// The player on the desktop session's bus as the MPRIS2 media player
// "org.mpris.MediaPlayer2.tarvo": desktops, media keys and playerctl see
// what plays and steer it. The bus runs on a thread of its own; every
// request it takes is carried out on the window thread, as a tap or a key
// would be, and what it reports is read from the player's shared fields
// or asked of the window thread.
#pragma once

#include "platform/types.h"
#include "platform/window/window.h"
#include "player/core/core_state.h"
#include "player/engine/engine_state.h"
#include "player/library/library_state.h"
#include "player/ui/ui_state.h"

// What the interface reads and steers: the bus thread reads the play
// order, the play state, the volume and the played position; the window
// thread's side carries out seeks, order changes and volume moves (through
// the volume slider) and looks up tracks in the list. PlayerState holds
// one pointing at its own areas.
struct MprisContext {
  SettingsArea& settings;
  PlayControlArea& control;
  TrackFormatArea& format;
  AudioOutputArea& output;
  TrackListArea& list;
  UiArea& ui;
};

// On the window thread, once the main window exists: connects to the
// session bus and starts the bus thread. Without a session bus the player
// runs as before and one line on stderr says that MPRIS is off. `player`
// outlives the bus thread.
void StartMpris(HWND mainWindow, const MprisContext& player);
// On the window thread after the message loop: ends the bus thread and
// leaves the bus. Nothing when it never started.
void StopMpris();
