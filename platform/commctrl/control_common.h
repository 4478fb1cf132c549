// Internal: what the controls share — their records kept in the window's
// user word, notifications to the parent, the default font, colours and a
// few drawing helpers.
#pragma once

#include <string>
#include <string_view>

#include "platform/commctrl/commctrl.h"
#include "platform/gdi/gdi.h"

namespace cc {

// The control's record, owned through GWLP_USERDATA: created in WM_CREATE,
// deleted in WM_DESTROY (a message that comes later finds none and is left
// to DefWindowProcW).
template <typename T>
T* RecordOf(HWND window) {
  return reinterpret_cast<T*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}
template <typename T>
void AttachRecord(HWND window, T* record) {
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(record));
}
template <typename T>
void DeleteRecord(HWND window) {
  delete RecordOf<T>(window);
  SetWindowLongPtrW(window, GWLP_USERDATA, 0);
}

// Sends WM_NOTIFY to the control's parent with the record's header filled
// in (hwndFrom, idFrom, code); answers the parent's result.
LRESULT Notify(HWND control, UINT code, NMHDR* header);

// The controls' colours (the device's light scheme).
constexpr COLORREF kWindowColor = RGB(255, 255, 255);
constexpr COLORREF kTextColor = RGB(0, 0, 0);
constexpr COLORREF kFaceColor = RGB(192, 192, 192);    // buttons, header, track-bar background
constexpr COLORREF kShadowColor = RGB(128, 128, 128);
constexpr COLORREF kDarkShadowColor = RGB(64, 64, 64);
constexpr COLORREF kLightColor = RGB(255, 255, 255);
constexpr COLORREF kHighlightColor = RGB(0, 0, 128);   // selected rows
constexpr COLORREF kHighlightTextColor = RGB(255, 255, 255);
constexpr COLORREF kTrackColor = RGB(224, 224, 224);   // scroll-bar track

// The font controls use until WM_SETFONT gives another: the stock
// DEFAULT_GUI_FONT (Tahoma 8 pt).
HFONT DefaultFont();
// Height of a line of the font (tmHeight).
int FontLineHeight(HFONT font);
// Width of a text in the font.
int TextWidth(HDC dc, std::u16string_view text);

void FillSolid(HDC dc, const RECT& rect, COLORREF color);
// A one-pixel frame inside the rectangle.
void FrameSolid(HDC dc, const RECT& rect, COLORREF color);
// A raised (or, pressed, sunken) button face: light top-left, shadow
// bottom-right edges around a face-coloured middle.
void DrawButtonFace(HDC dc, const RECT& rect, bool pressed);
void DrawHLine(HDC dc, int x0, int x1, int y, COLORREF color);  // [x0, x1)
void DrawVLine(HDC dc, int x, int y0, int y1, COLORREF color);  // [y0, y1)
// One line of text in the rectangle (transparent, the DC's text colour),
// vertically centred, clipped to it; when it does not fit it ends in "...".
// align: DT_LEFT, DT_CENTER or DT_RIGHT.
void DrawCellText(HDC dc, std::u16string_view text, const RECT& rect, UINT align);
// A dotted one-pixel frame (the keyboard focus).
void DrawFocusFrame(HDC dc, const RECT& rect);

inline bool Contains(const RECT& r, int x, int y) {
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}
inline int Width(const RECT& r) { return r.right - r.left; }
inline int Height(const RECT& r) { return r.bottom - r.top; }

// A copy of a caller's text (null is empty).
std::u16string TextOf(LPCWSTR text);
// Copies into a caller's buffer of `count` units with a terminator; answers
// the units copied.
int CopyText(std::u16string_view text, LPWSTR buffer, int count);

// Asks the parent for the control's background brush before it draws
// (WM_CTLCOLORSTATIC, WM_CTLCOLOREDIT: wParam the DC, lParam the control);
// null when there is no parent or it gives none.
HBRUSH AskParentBrush(HWND control, UINT message, HDC dc);
// RegisterClassW of a control class (a class already there stays).
void RegisterControlClass(LPCWSTR name, WNDPROC procedure, UINT style = 0);

// Registration of each control class (InitCommonControlsEx).
void RegisterListView();
void RegisterHeader();
void RegisterTrackBar();
void RegisterEdit();

// Internal header messages the list view uses to keep its header in step
// with its horizontal scrolling and with taps (nothing outside sends them).
#define CC_HDM_SETORIGIN (HDM_FIRST + 0x80)  // wParam: pixels scrolled left

}  // namespace cc
