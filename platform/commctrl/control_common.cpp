/*
 * Common helpers for the window controls: messages to the parent, class registration, text
 * measuring and copying, and flat drawing. Drawing is layered: FillSolid fills a rectangle, the
 * line helpers pass it rectangles one pixel thick, and frames and button faces are built from
 * those lines. No state is kept here between calls. TextWidth and DrawCellText use whatever font
 * the DC holds, so the caller must select it first.
 */
#include "platform/commctrl/control_common.h"

namespace cc {

// SendMessageW returns only after the parent has answered, so the header can live on the caller's
// stack.
LRESULT Notify(HWND control, UINT code, NMHDR* header) {
  header->hwndFrom = control;
  header->idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(control));
  header->code = code;
  HWND parent = GetParent(control);
  if (!parent) return 0;
  return SendMessageW(parent, WM_NOTIFY, header->idFrom, reinterpret_cast<LPARAM>(header));
}

HBRUSH AskParentBrush(HWND control, UINT message, HDC dc) {
  HWND parent = GetParent(control);
  if (!parent) return nullptr;
  return reinterpret_cast<HBRUSH>(
      SendMessageW(parent, message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(control)));
}

void RegisterControlClass(LPCWSTR name, WNDPROC procedure, UINT style) {
  WNDCLASSW wc{};
  wc.style = style;
  wc.lpfnWndProc = procedure;
  wc.lpszClassName = name;
  RegisterClassW(&wc);
}

HFONT DefaultFont() { return reinterpret_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }

int FontLineHeight(HFONT font) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICW tm{};
  // 13 replaces the height when the metrics cannot be read, and below when they give zero or less,
  // so the result is always positive.
  int height = GetTextMetricsW(dc, &tm) ? tm.tmHeight : 13;
  SelectObject(dc, old);
  DeleteDC(dc);
  return height > 0 ? height : 13;
}

int TextWidth(HDC dc, std::u16string_view text) {
  if (text.empty()) return 0;
  SIZE size{};
  GetTextExtentPoint32W(dc, text.data(), static_cast<int>(text.size()), &size);
  return size.cx;
}

void FillSolid(HDC dc, const RECT& rect, COLORREF color) {
  if (rect.right <= rect.left || rect.bottom <= rect.top) return;
  HBRUSH brush = CreateSolidBrush(color);
  FillRect(dc, &rect, brush);
  DeleteObject(brush);
}

void FrameSolid(HDC dc, const RECT& r, COLORREF color) {
  DrawHLine(dc, r.left, r.right, r.top, color);
  DrawHLine(dc, r.left, r.right, r.bottom - 1, color);
  DrawVLine(dc, r.left, r.top, r.bottom, color);
  DrawVLine(dc, r.right - 1, r.top, r.bottom, color);
}

void DrawHLine(HDC dc, int x0, int x1, int y, COLORREF color) {
  FillSolid(dc, RECT{x0, y, x1, y + 1}, color);
}

void DrawVLine(HDC dc, int x, int y0, int y1, COLORREF color) {
  FillSolid(dc, RECT{x, y0, x + 1, y1}, color);
}

void DrawButtonFace(HDC dc, const RECT& r, bool pressed) {
  FillSolid(dc, r, kFaceColor);
  if (pressed) {
    FrameSolid(dc, r, kShadowColor);
    return;
  }
  // The light edges stop one pixel short so that the dark ones own the corners. For a 20 by 10
  // face at 0,0, light covers x 0 to 18 of row 0, dark all of row 9 and column 19, and the softer
  // shadow lies just inside on row 8 and column 18.
  DrawHLine(dc, r.left, r.right - 1, r.top, kLightColor);
  DrawVLine(dc, r.left, r.top, r.bottom - 1, kLightColor);
  DrawHLine(dc, r.left, r.right, r.bottom - 1, kDarkShadowColor);
  DrawVLine(dc, r.right - 1, r.top, r.bottom, kDarkShadowColor);
  DrawHLine(dc, r.left + 1, r.right - 1, r.bottom - 2, kShadowColor);
  DrawVLine(dc, r.right - 2, r.top + 1, r.bottom - 1, kShadowColor);
}

void DrawCellText(HDC dc, std::u16string_view text, const RECT& rect, UINT align) {
  if (text.empty() || rect.right <= rect.left) return;
  RECT r = rect;
  SetBkMode(dc, TRANSPARENT);
  DrawTextW(dc, text.data(), static_cast<int>(text.size()), &r,
            align | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
}

void DrawFocusFrame(HDC dc, const RECT& r) {
  // One brush serves all the dots; FillSolid would create and delete one per pixel.
  HBRUSH brush = CreateSolidBrush(kTextColor);
  auto dot = [&](int x, int y) {
    RECT p{x, y, x + 1, y + 1};
    FillRect(dc, &p, brush);
  };
  for (int x = r.left; x < r.right; x += 2) {
    dot(x, r.top);
    dot(x, r.bottom - 1);
  }
  for (int y = r.top; y < r.bottom; y += 2) {
    dot(r.left, y);
    dot(r.right - 1, y);
  }
  DeleteObject(brush);
}

std::u16string TextOf(LPCWSTR text) { return text ? std::u16string(text) : std::u16string(); }

int CopyText(std::u16string_view text, LPWSTR buffer, int count) {
  if (!buffer || count <= 0) return 0;
  int n = static_cast<int>(text.size());
  // One unit is kept back for the terminator: five units into a buffer of four copies three,
  // writes 0 at index 3 and answers 3.
  if (n > count - 1) n = count - 1;
  for (int i = 0; i < n; ++i) buffer[i] = text[static_cast<size_t>(i)];
  buffer[n] = 0;
  return n;
}

}  // namespace cc
