/*
 * Turns the window service's requests into calls on the drawing service, handing rectangle lists
 * over as a pointer and a count. A DC from NewWindowDC is updated by MoveWindowDC and must end in
 * FreeWindowDC; FillScreen makes and frees its own.
 */
#include "platform/window/gdi_link.h"

#include "platform/gdi/gdi.h"
#include "platform/gdi/screen.h"

namespace wm::link {

HDC NewWindowDC(POINT origin, const std::vector<RECT>& visible) {
  return gdi::CreateWindowDC(origin, visible.data(), visible.size());
}

void MoveWindowDC(HDC dc, POINT origin, const std::vector<RECT>& visible) {
  gdi::UpdateWindowDC(dc, origin, visible.data(), visible.size());
}

void FreeWindowDC(HDC dc) { gdi::DeleteWindowDC(dc); }

void FillScreen(const std::vector<RECT>& rects, COLORREF color) {
  if (rects.empty()) return;
  HDC dc = gdi::CreateWindowDC(POINT{0, 0}, rects.data(), rects.size());
  HBRUSH brush = CreateSolidBrush(color);
  // The whole screen is filled, and the DC's visible rectangles limit what is painted.
  RECT all{0, 0, gdi::kScreenWidth, gdi::kScreenHeight};
  FillRect(dc, &all, brush);
  DeleteObject(brush);
  gdi::DeleteWindowDC(dc);
}

void FillWithBrush(HDC dc, const RECT& rect, HBRUSH brush) { FillRect(dc, &rect, brush); }

}  // namespace wm::link
