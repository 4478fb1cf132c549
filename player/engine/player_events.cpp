/*
 * Puts engine notices on Windows message queues without waiting for the receiver; a thread event
 * is dropped when the links carry no thread id.
 */
#include "player/engine/player_events.h"

#include "player/engine/engine.h"

void PostPlayerEvent(const EngineLinks& links, WPARAM code, LPARAM value) {
  PostMessageW(links.mainWindow != nullptr ? links.mainWindow->load() : nullptr, WM_PLAYER_EVENT, code, value);
}

void PostPlayerThreadEvent(const EngineLinks& links, WPARAM code, LPARAM value) {
  if (links.uiThreadId != nullptr) PostThreadMessageW(*links.uiThreadId, WM_PLAYER_EVENT, code, value);
}
