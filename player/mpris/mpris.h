// The player on the desktop session's bus as the MPRIS2 media player
// "org.mpris.MediaPlayer2.tarvo": desktops, media keys and playerctl see
// what plays and steer it. The bus runs on a thread of its own; every
// request it takes is carried out on the window thread, as a tap or a key
// would be, and what it reports is read from the player's shared fields
// or asked of the window thread.
#pragma once

#include "platform/types.h"
#include "platform/window/window.h"

// On the window thread, once the main window exists: connects to the
// session bus and starts the bus thread. Without a session bus the player
// runs as before and one line on stderr says that MPRIS is off.
void StartMpris(HWND mainWindow);
// On the window thread after the message loop: ends the bus thread and
// leaves the bus. Nothing when it never started.
void StopMpris();
