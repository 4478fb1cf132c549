// The default window procedure: what a window does with a message its own
// procedure passes on.
#include <algorithm>

#include "platform/window/gdi_link.h"
#include "platform/window/wm.h"

using namespace wm;

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // A unique_lock, so that a case can let go before it sends messages or calls functions such as
  // GetFocus, which take the same lock themselves.
  std::unique_lock<std::mutex> g(Lock());
  Window* w = Find(window);
  if (!w) return 0;
  switch (message) {
    case WM_CLOSE:
      g.unlock();
      DestroyWindow(window);
      return 0;
    case WM_ERASEBKGND: {
      HBRUSH b = w->cls ? w->cls->wc.hbrBackground : nullptr;
      if (!b || !wParam) return 0;
      // Measured under the lock, then shifted to the client origin because the DC draws in client
      // coordinates: (10, 30)-(110, 80) on the screen is filled as (0, 0)-(100, 50).
      RECT c = ScreenClientRect(w);
      g.unlock();
      link::FillWithBrush(reinterpret_cast<HDC>(wParam), RECT{0, 0, c.right - c.left, c.bottom - c.top}, b);
      return 1;
    }
    case WM_SETTEXT:
      w->text = Str(reinterpret_cast<LPCWSTR>(lParam));
      return TRUE;
    case WM_GETTEXT: {
      auto* out = reinterpret_cast<LPWSTR>(lParam);
      int count = static_cast<int>(wParam);
      if (!out || count <= 0) return 0;
      // A text longer than the buffer is cut to leave room for the terminator; the length returned
      // leaves the terminator out.
      int len = std::min<int>(static_cast<int>(w->text.size()), count - 1);
      std::copy(w->text.begin(), w->text.begin() + len, out);
      out[len] = 0;
      return len;
    }
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(w->text.size());
    case WM_ACTIVATE: {
      // An activated window takes the focus unless it is already inside.
      if (LOWORD(wParam) == WA_INACTIVE || w->parent) return 0;
      g.unlock();
      HWND f = GetFocus();
      if (!f || !IsChild(window, f)) {
        if (f != window) SetFocus(window);
      }
      return 0;
    }
    case WM_WINDOWPOSCHANGED: {
      // A procedure that answers WM_WINDOWPOSCHANGED itself gets neither.
      const auto* placed = reinterpret_cast<const WINDOWPOS*>(lParam);
      if (!placed) return 0;
      // Read before unlocking, since the handlers of WM_MOVE below may change the window before
      // WM_SIZE is built.
      RECT client = ScreenClientRect(w);
      g.unlock();
      if (!(placed->flags & SWP_NOMOVE)) SendMessageW(window, WM_MOVE, 0, MAKELPARAM(placed->x, placed->y));
      if (!(placed->flags & SWP_NOSIZE))
        SendMessageW(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right - client.left, client.bottom - client.top));
      return 0;
    }
    case WM_PAINT: {
      g.unlock();
      PAINTSTRUCT ps;
      // The empty pair marks the window as painted; without it WM_PAINT would keep coming.
      BeginPaint(window, &ps);
      EndPaint(window, &ps);
      return 0;
    }
    case WM_HELP:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC: {
      // Each procedure that passes the message on hands it one parent up; a top-level window ends
      // the climb with 0.
      if (!w->parent) return 0;
      HWND p = w->parent->handle;
      g.unlock();
      return SendMessageW(p, message, wParam, lParam);
    }
  }
  return 0;
}
