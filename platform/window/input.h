// What the presentation (platform/display/) and the automation channel hand
// to the window system: the device's stylus, keys, text and the host
// window's state. Any thread may call these; the events are queued to the
// thread that owns the windows and turned into window messages in order
// (hit-testing happens when the message loop takes the event, so a tap
// lands on what is on the screen at that moment).
#pragma once

#include <string>

#include "platform/types.h"

enum class StylusAction { Down, Move, Up };
// A stylus event at screen coordinates (0..239, 0..319).
void InjectStylus(StylusAction action, int x, int y);
// A device key pressed or released: a registered hot key becomes WM_HOTKEY
// (on the press, and on the release with MOD_KEYUP), otherwise
// WM_KEYDOWN / WM_KEYUP to the focus window. VK_OFF switches the device off.
void InjectKey(UINT vk, bool down);
// A key of a keyboard: WM_KEYDOWN / WM_KEYUP to the focus window, whatever
// hot keys are registered.
void InjectPlainKey(UINT vk, bool down);
// Typed text (UTF-8): one WM_CHAR per UTF-16 unit to the focus window.
void InjectText(const std::string& utf8);
// The host window gained (true) or lost the input focus: the foreground
// top-level window gets WM_ACTIVATE.
void InjectActivate(bool active);
// The host window's close button: WM_CLOSE to the foreground top-level
// window.
void InjectClose();

// Waits until every thread that owns windows waits in its message loop
// with an empty queue and no window needs painting; false when that did not
// happen within timeoutMs.
bool WaitUntilIdle(DWORD timeoutMs);
