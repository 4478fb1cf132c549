// The player's entry point and its exit steps: one copy at a time, the
// install log, the command-line switches, display facts, optional system
// libraries, resources and the background picture, the settings, the main
// window, the play control thread, the main timer and the hardware
// buttons, then the message loop; at the end the settings are saved and
// what the player holds is released.
#pragma once

#include <cstdint>

#include "platform/gui_types.h"
#include "platform/types.h"

struct PlayerState;

// The name of the single-instance mutex.
extern const WCHAR kInstanceMutexName[];

// Returns 1 when another copy runs (it is brought to the front), the
// mutex's error when it cannot be made, else the exit code of WM_QUIT.
int WinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int show);

// Applies the switches "-mc:", "-vu:", "-lv:", "-hvm:", "-hwb:" and
// "-noi:" of a command line to `p` (each found anywhere, first occurrence).
void ApplySwitches(const WCHAR* commandLine, PlayerState& p);
// "RRGGBB?RRGGBB" (one separator) as two COLORREF values 0x00BBGGRR; false
// when either colour is not six hexadecimal digits.
bool ParseColourPair(const WCHAR* text, COLORREF& first, COLORREF& second);
