// Message boxes of the desktop console programs (the installer). The
// player's own boxes are drawn on the device screen by its control layer;
// this one belongs to the desktop: with a display (DISPLAY or
// WAYLAND_DISPLAY set) it is a real desktop message box, shown through SDL
// and waited for; otherwise, or when SDL cannot show one, its caption and
// text are printed on standard output as a framed block, one frame line per
// text line, and the box counts as answered at once.
#pragma once

#include <string>

#include "platform/gui_types.h"

// Only the OK button exists: the answer is IDOK. `owner` is ignored (the
// desktop programs have no windows). MB_ICONERROR and MB_ICONEXCLAMATION
// pick SDL's error and warning boxes.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

// The framed console form of a box, as printed without a display.
std::string FramedMessageBoxText(LPCSTR text, LPCSTR caption);
