/*
 * Queues engine events for the user interface and returns without waiting until the receiver has
 * handled them.
 */
#include "player/engine/player_events.h"

#include "player/core/player_state.h"

void PostPlayerEvent(WPARAM code, LPARAM value) {
  PostMessageW(thePlayer().ui.mainWindow, WM_PLAYER_EVENT, code, value);
}

void PostPlayerThreadEvent(WPARAM code, LPARAM value) {
  PostThreadMessageW(thePlayer().threads.uiThreadId, WM_PLAYER_EVENT, code, value);
}
