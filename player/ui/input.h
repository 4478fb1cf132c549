// Input: the device's keys and hot keys, turned into taps at fixed screen
// positions, and the stylus, hit-tested against the label table and the
// transport-button row.
#pragma once

#include <cstdint>

#include "platform/types.h"

// WM_KEYDOWN / WM_HOTKEY with a virtual-key code: 0 when handled, else the
// dispatcher's not-handled value.
LRESULT onKey(UINT vk);
// WM_LBUTTONDOWN, WM_LBUTTONUP, WM_MOUSEMOVE.
LRESULT onStylus(UINT message, WPARAM wParam, int x, int y);
// A tap: press (sent), 100 ms, release (posted).
void tapAt(int x, int y);

// wParam of the start-up tap that is taken before the third main tick.
constexpr WPARAM kStartupTap = 999;
