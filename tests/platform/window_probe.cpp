// A small program on the window service for the automation and
// FindWindowW tests.
//   window_probe serve        a full-screen white window "ProbeClass" that
//                             shows what it is told: a red square where it
//                             is tapped, a blue corner on hot key 194, a
//                             green strip when deactivated; typed text
//                             ending in '!' is recorded as a message box;
//                             a 20 ms timer 9 ticks; WM_CLOSE ends it with
//                             exit code 5
//   window_probe find [close] finds the window of another process, brings it
//                             to the front (and closes it): exit 1 when
//                             found, 3 when not, 4 or 6 when bringing it
//                             forward or closing it failed
#include <cstring>
#include <string>

#include "platform/gdi/gdi.h"
#include "platform/shell/shell.h"
#include "platform/window/automation.h"
#include "platform/window/window.h"

namespace {

std::u16string g_typed;

void Fill(HWND w, int l, int t, int r, int b, COLORREF c) {
  HDC dc = GetDC(w);
  HBRUSH brush = CreateSolidBrush(c);
  RECT rect{l, t, r, b};
  FillRect(dc, &rect, brush);
  DeleteObject(brush);
  ReleaseDC(w, dc);
}

LRESULT Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_LBUTTONDOWN: {
      int x = GET_X_LPARAM(lp), y = GET_Y_LPARAM(lp);
      Fill(w, x, y, x + 8, y + 8, RGB(255, 0, 0));
      return 0;
    }
    case WM_HOTKEY:
      if (HIWORD(lp) == VK_APP2) Fill(w, 0, 0, 20, 20, RGB(0, 0, 255));
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wp) == WA_INACTIVE) Fill(w, 0, 300, 240, 320, RGB(0, 255, 0));
      break;
    case WM_CHAR:
      g_typed += static_cast<char16_t>(wp);
      if (wp == '!') RecordMessageBox(u"Probe", g_typed);
      return 0;
    case WM_DESTROY: PostQuitMessage(5); return 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}

int Serve() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = Proc;
  wc.hbrBackground = reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  wc.lpszClassName = u"ProbeClass";
  if (!RegisterClassW(&wc)) return 2;
  HWND w = CreateWindowExW(0, u"ProbeClass", u"probe", WS_VISIBLE, 0, 0, 240, 320, nullptr, nullptr, nullptr, nullptr);
  if (!w) return 2;
  SetWindowPos(w, HWND_TOPMOST, 0, 0, 240, 320, SWP_SHOWWINDOW);
  SHFullScreen(w, SHFS_HIDETASKBAR | SHFS_HIDESIPBUTTON);
  UnregisterFunc1(MOD_WIN, VK_APP2);
  RegisterHotKey(w, VK_APP2, MOD_WIN, VK_APP2);
  SetTimer(w, 9, 20, nullptr);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}

int FindOther(bool close) {
  HWND w = FindWindowW(u"probeclass", nullptr);
  if (!w || !IsWindow(w)) return 3;
  if (!SetForegroundWindow(w)) return 4;
  if (close && !PostMessageW(w, WM_CLOSE, 0, 0)) return 6;
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "serve") == 0) return Serve();
  if (argc >= 2 && std::strcmp(argv[1], "find") == 0) return FindOther(argc >= 3 && std::strcmp(argv[2], "close") == 0);
  return 2;
}
