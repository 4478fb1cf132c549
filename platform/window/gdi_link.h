// Internal: what the window service asks of the drawing service
// (platform/gdi/) — device contexts that follow a window's visible part,
// and fills of the screen.
#pragma once

#include <vector>

#include "platform/gui_types.h"

namespace wm::link {

// A DC for a window: drawing at client (0, 0) lands at `origin` on the
// screen and only inside `visible` (screen rectangles).
HDC NewWindowDC(POINT origin, const std::vector<RECT>& visible);
void MoveWindowDC(HDC dc, POINT origin, const std::vector<RECT>& visible);
void FreeWindowDC(HDC dc);
// Fills screen rectangles with a colour (the desktop, a border).
void FillScreen(const std::vector<RECT>& rects, COLORREF color);
// FillRect through a DC (client coordinates).
void FillWithBrush(HDC dc, const RECT& rect, HBRUSH brush);

}  // namespace wm::link
