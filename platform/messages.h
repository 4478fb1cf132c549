// Posting the player's WM_PLAYER_EVENT messages from worker threads. The
// playback loops and loaders post through these two calls; until the user
// interface routes them to the main window the layer keeps them in order
// (for tests and tools to read) and passes each to an optional hook (a tool
// can print them).
#pragma once

#include <vector>

#include "platform/types.h"

#ifndef WM_APP
#define WM_APP 0x8000
#endif
#define WM_PLAYER_EVENT (WM_APP + 1000)

struct PostedMessage {
  uint32_t toThread;  // 1: PostThreadMessageW to threadId; 0: PostMessageW to window
  HWND window;
  DWORD threadId;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

typedef void (*PostedMessageHook)(const PostedMessage& message);

// PostMessageW(window, message, wParam, lParam); TRUE when posted.
BOOL PostPlayerMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// PostThreadMessageW(threadId, message, wParam, lParam); TRUE when posted.
BOOL PostPlayerThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);

// Installs the hook (nullptr removes it); it runs on the posting thread.
void SetPostedMessageHook(PostedMessageHook hook);
// Hands back the messages kept since the last call, oldest first. At most
// the latest 65536 are kept.
std::vector<PostedMessage> TakePostedMessages();
