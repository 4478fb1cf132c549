// The main window: its class, creation with the drawing objects, fonts,
// labels and controls, its placements, and the table-driven window
// procedure.
#pragma once

#include <cstdint>

#include "platform/gui_types.h"
#include "platform/types.h"

// The main window's tick, started once start-up is done: it drives the
// status panel and the display's power, and taps count from its third.
constexpr UINT_PTR kTimerMain = 77;
constexpr UINT kMainTickMs = 980;

// The class by which a second copy finds the first.
extern const WCHAR kMainWindowClass[];  // "qmTarvo"

// Program resources made by code: icon 101 and the gradient bitmaps 102
// (tab strip) and 103 (bottom bar), registered with the drawing service.
void RegisterPlayerResources();

// Creates the brushes and pens for the display (colour or grey column),
// registers the class and the common controls. 0 or the system error.
uint32_t RegisterMainWindowClass(HINSTANCE instance);
// Creates the window and everything in it and loads the track list; on a
// failure shows "rc=%u [0x%X]" in a message box and posts WM_QUIT.
void CreateMainWindow(HINSTANCE instance);
// The five fonts F0..F4 at the display's dots per inch. 0 or the error.
uint32_t CreateFonts();
// The track bars (shown: the volume), then the track list view. 0 or an
// error code.
uint32_t CreateControls(HWND window);
// Deletes the 13 brushes and 8 pens (shutdown).
void DeleteDrawingObjects();

// The window procedure.
LRESULT MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Moves the track list view (x 1, width 236).
void placeTrackList(int top, int height);
// Full screen (topmost, 240 x 320, task bar hidden) and windowed placements.
void enterFullScreen(UINT flags);
void leaveFullScreen(HWND insertAfter, int height, UINT flags, DWORD shellState);
