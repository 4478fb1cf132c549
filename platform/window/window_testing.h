// Test-only controls of the window service: the layer's clock and a spy on
// the messages posted and sent. Programs never include this.
#pragma once

#include <vector>

#include "platform/types.h"

// Moves the layer's clock (GetTickCount and the timers) forward by `ms` and
// wakes every waiting message loop, which then generates the WM_TIMER
// messages that have fallen due.
void TestAdvanceClock(DWORD ms);

enum class SpyKind { Post, PostThread, Send };
struct SpiedMessage {
  SpyKind kind;
  HWND window;      // null for thread messages
  DWORD threadId;   // the target thread (PostThreadMessageW), else the owner
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  BOOL delivered;   // the call succeeded
};
typedef void (*MessageSpyHook)(const SpiedMessage& message);

// Every PostMessageW, PostThreadMessageW and SendMessageW is kept in order
// (the latest 65536) and passed to the hook (nullptr removes it), which
// runs on the calling thread before the message is delivered.
void SetMessageSpyHook(MessageSpyHook hook);
// Hands back the messages kept since the last call, oldest first.
std::vector<SpiedMessage> TakeSpiedMessages();
