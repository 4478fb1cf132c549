// Window classes, the window tree, placement, z-order, visible regions and
// painting.
#include <algorithm>
#include <cstring>

#include "platform/display/display.h"
#include "platform/kernel/errors.h"
#include "platform/window/gdi_link.h"
#include "platform/window/wm.h"
#include "platform/kernel/wstr.h"

namespace wm {

namespace {

constexpr LONG kScreenWidth = 240;
constexpr LONG kScreenHeight = 320;
constexpr COLORREF kDesktopColor = 0x808000;  // the device's teal desktop
constexpr COLORREF kBorderColor = 0x000000;

struct Table {
  std::map<uintptr_t, std::unique_ptr<Window>> windows;
  std::vector<std::shared_ptr<WindowClass>> classes;
  std::vector<Window*> top;  // top-level windows, topmost first
  uintptr_t next = 0x10000;
};

Table& T() {
  static Table* t = new Table;  // never destroyed: threads may still use it at exit
  return *t;
}

std::u16string Lower(std::u16string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char16_t>(c + 32);
  return s;
}

std::u16string Str(LPCWSTR s) { return s ? std::u16string(s) : std::u16string(); }

std::shared_ptr<WindowClass> FindClass(LPCWSTR name) {
  if (!name) return nullptr;
  std::u16string key = Lower(Str(name));
  for (auto& c : T().classes)
    if (Lower(c->name) == key) return c;
  return nullptr;
}

std::vector<Window*>& Siblings(Window* w) { return w->parent ? w->parent->children : T().top; }

bool Topmost(const Window* w) { return !w->parent && (w->exStyle & WS_EX_TOPMOST); }

// Places w in its sibling list: at the top of its band, or just below `after`.
void Insert(Window* w, Window* after) {
  auto& s = Siblings(w);
  s.erase(std::remove(s.begin(), s.end(), w), s.end());
  if (after) {
    auto it = std::find(s.begin(), s.end(), after);
    if (it != s.end()) {
      s.insert(it + 1, w);
      return;
    }
  }
  auto it = s.begin();
  if (!Topmost(w))
    while (it != s.end() && Topmost(*it)) ++it;
  s.insert(it, w);
}

void InsertBottom(Window* w) {
  auto& s = Siblings(w);
  s.erase(std::remove(s.begin(), s.end(), w), s.end());
  if (Topmost(w)) {
    auto it = s.begin();
    while (it != s.end() && Topmost(*it)) ++it;
    s.insert(it, w);
  } else {
    s.push_back(w);
  }
}

Region SubtreeArea(const Window* w) { return Region(ScreenWindowRect(w)); }

void Collect(Window* w, std::vector<HWND>& out) {
  out.push_back(w->handle);
  for (Window* c : w->children) Collect(c, out);
}

}  // namespace

std::vector<Window*>& TopLevels() { return T().top; }

HWND RegisterStandIn(int pid, uint64_t remoteHandle) {
  auto owned = std::make_unique<Window>();
  Window* w = owned.get();
  w->serial = T().next;
  T().next += 4;
  w->handle = reinterpret_cast<HWND>(w->serial);
  w->remotePid = pid;
  w->remoteHandle = remoteHandle;
  T().windows.emplace(w->serial, std::move(owned));
  return w->handle;
}

Window* Find(HWND handle) {
  auto& m = T().windows;
  auto it = m.find(reinterpret_cast<uintptr_t>(handle));
  if (it == m.end() || it->second->destroyed) return nullptr;
  return it->second.get();
}

Window* Check(HWND handle) {
  Window* w = Find(handle);
  if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return w;
}

RECT ScreenWindowRect(const Window* w) {
  RECT r = w->rect;
  if (w->parent) {
    RECT p = ScreenClientRect(w->parent);
    r = RectOffset(r, p.left, p.top);
  }
  return r;
}

RECT ScreenClientRect(const Window* w) {
  RECT r = ScreenWindowRect(w);
  if (w->parent && (w->style & WS_BORDER)) {
    r.left += 1, r.top += 1, r.right -= 1, r.bottom -= 1;
    if (r.right < r.left) r.right = r.left;
    if (r.bottom < r.top) r.bottom = r.top;
  }
  return r;
}

bool Visible(const Window* w) {
  for (; w; w = w->parent)
    if (!(w->style & WS_VISIBLE) || w->destroyed) return false;
  return true;
}

Region VisibleRegion(const Window* w, bool client) {
  if (w->remotePid || !Visible(w)) return Region();
  Region r(client ? ScreenClientRect(w) : ScreenWindowRect(w));
  r.intersect(RECT{0, 0, kScreenWidth, kScreenHeight});
  // Clipped by every ancestor's client area; minus the siblings above the
  // window and above each ancestor.
  for (const Window* a = w; a; a = a->parent) {
    if (a->parent) r.intersect(ScreenClientRect(a->parent));
    for (const Window* s : Siblings(const_cast<Window*>(a))) {
      if (s == a) break;
      if (Visible(s) && !s->remotePid) r.subtract(ScreenWindowRect(s));
    }
  }
  // Children are always clipped out, as on the device.
  if (client)
    for (const Window* c : w->children)
      if (c->style & WS_VISIBLE) r.subtract(ScreenWindowRect(c));
  return r;
}

void UpdateDCs(Window* w) {
  if (w->dcs.empty()) return;
  RECT c = ScreenClientRect(w);
  Region v = VisibleRegion(w, true);
  for (HDC dc : w->dcs) link::MoveWindowDC(dc, POINT{c.left, c.top}, v.rects());
}

void ReleaseWindowDCs(Window* w) {
  for (HDC dc : w->dcs) link::MoveWindowDC(dc, POINT{0, 0}, {});
}

namespace {

void UpdateAllDCs(Window* w) {
  UpdateDCs(w);
  for (Window* c : w->children) UpdateAllDCs(c);
}

void InvalidateTree(Window* w, const Region& area) {
  if (!Visible(w)) return;
  Region v = VisibleRegion(w, true);
  v.intersect(area);
  if (!v.empty()) InvalidateScreenArea(w, v, true);
  if (w->parent && (w->style & WS_BORDER)) {
    Region frame = VisibleRegion(w, false);
    frame.intersect(area);
    frame.subtract(ScreenClientRect(w));
    if (!frame.empty()) {
      w->frameDirty = true;
      if (v.empty()) InvalidateScreenArea(w, Region(), false);
    }
  }
  for (Window* c : w->children) InvalidateTree(c, area);
}

}  // namespace

void InvalidateScreenArea(Window* w, const Region& area, bool erase) {
  w->invalid.add(area);
  if (erase) w->erase = true;
  if (w->owner) Wake(*w->owner);
}

void ScreenChanged(const Region& area) {
  for (Window* t : T().top) {
    UpdateAllDCs(t);
    InvalidateTree(t, area);
  }
  // Whatever no window covers shows the desktop.
  Region desk = area;
  desk.intersect(RECT{0, 0, kScreenWidth, kScreenHeight});
  for (Window* t : T().top)
    if (Visible(t) && !t->remotePid) desk.subtract(ScreenWindowRect(t));
  if (!desk.empty()) link::FillScreen(desk.rects(), kDesktopColor);
  bool covered = false;
  for (Window* t : T().top) {
    RECT r = ScreenWindowRect(t);
    if (Topmost(t) && Visible(t) && !t->remotePid && r.left <= 0 && r.top <= 0 && r.right >= kScreenWidth && r.bottom >= 26)
      covered = true;
  }
  display::SetTaskBarCovered(covered);
  NotifyIdleWatchers();
}

bool PaintPending(const Queue& q) { return PaintCandidate(q) != nullptr; }

Window* PaintCandidate(const Queue& q) {
  for (auto& [k, w] : T().windows)
    if (!w->destroyed && w->owner.get() == &q && (!w->invalid.empty() || w->frameDirty)) {
      if (!Visible(w.get())) {
        w->invalid.clear();
        w->frameDirty = false;
        continue;
      }
      return w.get();
    }
  return nullptr;
}

}  // namespace wm

using namespace wm;

// ---------------------------------------------------------------- classes

WORD RegisterClassW(const WNDCLASSW* wc) {
  if (!wc || !wc->lpszClassName || !wc->lpfnWndProc || !wc->lpszClassName[0]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> g(Lock());
  if (FindClass(wc->lpszClassName)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto c = std::make_shared<WindowClass>();
  c->name = wc->lpszClassName;
  c->wc = *wc;
  c->wc.lpszClassName = nullptr;
  c->wc.lpszMenuName = nullptr;
  T().classes.push_back(c);
  return static_cast<WORD>(0xC000 + T().classes.size());
}

int GetClassNameW(HWND window, LPWSTR name, int count) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = Check(window);
  if (!w || !name || count <= 0) return 0;
  std::u16string n = w->cls ? w->cls->name : u"";
  int len = std::min<int>(static_cast<int>(n.size()), count - 1);
  std::copy(n.begin(), n.begin() + len, name);
  name[len] = 0;
  return len;
}

// ---------------------------------------------------------------- windows

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  std::shared_ptr<Queue> self = Self();
  std::unique_lock<std::mutex> g(Lock());
  auto cls = FindClass(className);
  if (!cls) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  Window* p = parent ? Find(parent) : nullptr;
  if (parent && !p) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if ((style & WS_CHILD) && !p) {
    SetLastError(ERROR_TLW_WITH_WSCHILD);
    return nullptr;
  }
  if (!(style & WS_CHILD)) p = nullptr;  // an owner, not a parent
  if (x == CW_USEDEFAULT) x = 0, y = 0;
  if (width == CW_USEDEFAULT) width = kScreenWidth, height = kScreenHeight;
  auto owned = std::make_unique<Window>();
  Window* w = owned.get();
  w->serial = T().next;
  T().next += 4;
  w->handle = reinterpret_cast<HWND>(w->serial);
  w->cls = cls;
  w->proc = cls->wc.lpfnWndProc;
  w->style = style & ~WS_VISIBLE;
  w->exStyle = exStyle;
  w->id = p ? static_cast<int>(reinterpret_cast<intptr_t>(menu)) : 0;
  w->text = Str(windowName);
  w->parent = p;
  w->rect = RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
  w->owner = self;
  w->threadId = self->threadId;
  ++self->windows;
  T().windows.emplace(w->serial, std::move(owned));
  Insert(w, nullptr);
  HWND h = w->handle;
  bool first = !p && !PresentationQueue();
  g.unlock();
  if (first) StartPresentation();

  CREATESTRUCTW cs{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style),
                   windowName, className, exStyle};
  if (SendMessageW(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(h);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!IsWindow(h)) return nullptr;
  // As on the device: the first size and position follow WM_CREATE.
  RECT client;
  GetClientRect(h, &client);
  SendMessageW(h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
  SendMessageW(h, WM_MOVE, 0, MAKELPARAM(x, y));
  if (style & WS_VISIBLE) ShowWindow(h, SW_SHOW);
  return h;
}

BOOL DestroyWindow(HWND window) {
  std::unique_lock<std::mutex> g(Lock());
  Window* w = Check(window);
  if (!w) return FALSE;
  if (w->remotePid) {
    w->destroyed = true;
    return TRUE;
  }
  if (w->threadId != Self()->threadId) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  bool wasVisible = Visible(w);
  Region area = SubtreeArea(w);
  std::vector<HWND> doomed;
  Collect(w, doomed);
  // Hidden first, so nothing paints it again; then WM_DESTROY to the
  // children before their parents.
  w->style &= ~WS_VISIBLE;
  if (wasVisible) ScreenChanged(area);
  g.unlock();
  ForgetWindows(doomed);
  for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) SendMessageW(*it, WM_DESTROY, 0, 0);
  g.lock();
  for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) {
    Window* d = Find(*it);
    if (!d) continue;
    ReleaseWindowDCs(d);
    d->destroyed = true;
    auto& s = Siblings(d);
    s.erase(std::remove(s.begin(), s.end(), d), s.end());
    d->children.clear();
    if (d->owner) {
      --d->owner->windows;
      auto& tm = d->owner->timers;
      tm.erase(std::remove_if(tm.begin(), tm.end(), [&](const Timer& t) { return t.window == *it; }),
               tm.end());
    }
    d->invalid.clear();
  }
  ForgetHotKeys(doomed);
  NotifyIdleWatchers();
  return TRUE;
}

BOOL IsWindow(HWND window) {
  std::unique_lock<std::mutex> g(Lock());
  Window* w = Find(window);
  if (!w) return FALSE;
  if (w->remotePid) {
    int pid = w->remotePid;
    uint64_t rh = w->remoteHandle;
    g.unlock();
    return RemoteIsWindow(pid, rh);
  }
  return TRUE;
}

BOOL IsWindowVisible(HWND window) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = Find(window);
  return w && Visible(w);
}

BOOL IsChild(HWND parent, HWND window) {
  std::lock_guard<std::mutex> g(Lock());
  Window* p = Find(parent);
  Window* w = Find(window);
  if (!p || !w) return FALSE;
  for (Window* a = w->parent; a; a = a->parent)
    if (a == p) return TRUE;
  return FALSE;
}

HWND GetParent(HWND window) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = Check(window);
  return w && w->parent ? w->parent->handle : nullptr;
}

int GetDlgCtrlID(HWND window) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = Check(window);
  return w ? w->id : 0;
}

HWND GetDlgItem(HWND dialog, int id) {
  std::lock_guard<std::mutex> g(Lock());
  Window* d = Check(dialog);
  if (!d) return nullptr;
  for (Window* c : d->children)
    if (c->id == id) return c->handle;
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return nullptr;
}

LONG_PTR GetWindowLongPtrW(HWND window, int index) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = Check(window);
  if (!w) return 0;
  switch (index) {
    case GWL_STYLE: return static_cast<LONG_PTR>(w->style);
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(w->exStyle);
    case GWL_ID: return w->id;
    case GWL_USERDATA: return w->user;
    case GWL_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
  }
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = Check(window);
  if (!w) return 0;
  LONG_PTR old = 0;
  switch (index) {
    case GWL_STYLE:
      old = static_cast<LONG_PTR>(w->style);
      w->style = (static_cast<DWORD>(value) & ~WS_VISIBLE) | (w->style & WS_VISIBLE);
      return old;
    case GWL_EXSTYLE:
      old = static_cast<LONG_PTR>(w->exStyle);
      w->exStyle = static_cast<DWORD>(value);
      return old;
    case GWL_ID: old = w->id; w->id = static_cast<int>(value); return old;
    case GWL_USERDATA: old = w->user; w->user = value; return old;
    case GWL_WNDPROC:
      old = reinterpret_cast<LONG_PTR>(w->proc);
      if (value) w->proc = reinterpret_cast<WNDPROC>(value);
      return old;
  }
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

LONG GetWindowLongW(HWND window, int index) { return static_cast<LONG>(GetWindowLongPtrW(window, index)); }
LONG SetWindowLongW(HWND window, int index, LONG value) {
  return static_cast<LONG>(SetWindowLongPtrW(window, index, value));
}

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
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
    case WM_PAINT: {
      g.unlock();
      PAINTSTRUCT ps;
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
      if (!w->parent) return 0;
      HWND p = w->parent->handle;
      g.unlock();
      return SendMessageW(p, message, wParam, lParam);
    }
  }
  return 0;
}

BOOL SetWindowTextW(HWND window, LPCWSTR text) {
  return static_cast<BOOL>(SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)));
}
int GetWindowTextW(HWND window, LPWSTR text, int count) {
  return static_cast<int>(SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(text)));
}
int GetWindowTextLengthW(HWND window) { return static_cast<int>(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0)); }

// ---------------------------------------------------------------- placement

BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags) {
  std::unique_lock<std::mutex> g(Lock());
  Window* w = Check(window);
  if (!w || w->remotePid) return FALSE;
  Region area = SubtreeArea(w);
  bool wasVisible = Visible(w);
  RECT old = w->rect;
  if (!(flags & SWP_NOMOVE)) w->rect = RECT{x, y, x + (old.right - old.left), y + (old.bottom - old.top)};
  if (!(flags & SWP_NOSIZE)) w->rect.right = w->rect.left + std::max(width, 0), w->rect.bottom = w->rect.top + std::max(height, 0);
  if (!(flags & SWP_NOZORDER)) {
    if (insertAfter == HWND_TOPMOST) {
      if (!w->parent) w->exStyle |= WS_EX_TOPMOST;
      Insert(w, nullptr);
    } else if (insertAfter == HWND_NOTOPMOST) {
      w->exStyle &= ~WS_EX_TOPMOST;
      Insert(w, nullptr);
    } else if (insertAfter == HWND_TOP) {
      Insert(w, nullptr);
    } else if (insertAfter == HWND_BOTTOM) {
      InsertBottom(w);
    } else if (Window* a = Find(insertAfter); a && a != w && a->parent == w->parent) {
      Insert(w, a);
    }
  }
  if (flags & SWP_SHOWWINDOW) w->style |= WS_VISIBLE;
  if (flags & SWP_HIDEWINDOW) w->style &= ~WS_VISIBLE;
  bool moved = old.left != w->rect.left || old.top != w->rect.top;
  bool sized = (old.right - old.left) != (w->rect.right - w->rect.left) ||
               (old.bottom - old.top) != (w->rect.bottom - w->rect.top);
  area.add(ScreenWindowRect(w));
  if (wasVisible || Visible(w)) {
    if (flags & SWP_NOREDRAW) {
      for (Window* t : TopLevels()) {
        std::vector<Window*> stack{t};
        while (!stack.empty()) {
          Window* c = stack.back();
          stack.pop_back();
          UpdateDCs(c);
          for (Window* k : c->children) stack.push_back(k);
        }
      }
    } else {
      ScreenChanged(area);
    }
  }
  bool activate = !w->parent && !(flags & SWP_NOACTIVATE) && Visible(w);
  RECT client = ScreenClientRect(w);
  g.unlock();
  if (moved) SendMessageW(window, WM_MOVE, 0, MAKELPARAM(w->rect.left, w->rect.top));
  if (sized)
    SendMessageW(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right - client.left, client.bottom - client.top));
  if (activate) Activate(w, WA_ACTIVE);
  return TRUE;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) {
  return SetWindowPos(window, nullptr, x, y, width, height,
                      SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0u : SWP_NOREDRAW));
}

BOOL ShowWindow(HWND window, int command) {
  std::unique_lock<std::mutex> g(Lock());
  Window* w = Check(window);
  if (!w || w->remotePid) return FALSE;
  BOOL was = (w->style & WS_VISIBLE) ? TRUE : FALSE;
  bool show = command != SW_HIDE;
  if (show == static_cast<bool>(was)) return was;
  bool top = !w->parent;
  g.unlock();
  SendMessageW(window, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
  UINT flags = SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | (show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW);
  if (!top || !show || command == SW_SHOWNOACTIVATE || command == SW_SHOWNA) flags |= SWP_NOACTIVATE;
  SetWindowPos(window, nullptr, 0, 0, 0, 0, flags);
  if (!show) HiddenWindow(window);
  return was;
}

BOOL GetWindowRect(HWND window, LPRECT rect) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = Check(window);
  if (!w || !rect) return FALSE;
  *rect = ScreenWindowRect(w);
  return TRUE;
}

BOOL GetClientRect(HWND window, LPRECT rect) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = Check(window);
  if (!w || !rect) return FALSE;
  RECT c = ScreenClientRect(w);
  *rect = RECT{0, 0, c.right - c.left, c.bottom - c.top};
  return TRUE;
}

BOOL ClientToScreen(HWND window, LPPOINT point) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = Check(window);
  if (!w || !point) return FALSE;
  RECT c = ScreenClientRect(w);
  point->x += c.left, point->y += c.top;
  return TRUE;
}

namespace wm {
Window* HitTest(POINT p) {
  if (p.x < 0 || p.y < 0 || p.x >= kScreenWidth || p.y >= kScreenHeight) return nullptr;
  auto inside = [&](const RECT& r) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; };
  for (Window* t : TopLevels()) {
    if (t->remotePid || !Visible(t) || !inside(ScreenWindowRect(t))) continue;
    Window* w = t;
    for (;;) {
      Window* next = nullptr;
      for (Window* c : w->children)
        if ((c->style & WS_VISIBLE) && inside(ScreenWindowRect(c)) && inside(ScreenClientRect(w))) {
          next = c;
          break;
        }
      if (!next) break;
      w = next;
    }
    return w;
  }
  return nullptr;
}
}  // namespace wm

HWND WindowFromPoint(POINT point) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = HitTest(point);
  return w ? w->handle : nullptr;
}

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN: return kScreenWidth;
    case SM_CYSCREEN: return kScreenHeight;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL: return 13;
    case SM_CXBORDER:
    case SM_CYBORDER: return 1;
  }
  return 0;
}

UINT GetDoubleClickTime() { return 500; }

// ---------------------------------------------------------------- painting

namespace {
bool ClientArea(Window* w, LPCRECT rect, Region& out) {
  RECT c = ScreenClientRect(w);
  RECT r = rect ? RectOffset(*rect, c.left, c.top) : c;
  out = VisibleRegion(w, true);
  out.intersect(r);
  return true;
}
}  // namespace

BOOL InvalidateRect(HWND window, LPCRECT rect, BOOL erase) {
  std::lock_guard<std::mutex> g(Lock());
  if (!window) {
    ScreenChanged(Region(RECT{0, 0, kScreenWidth, kScreenHeight}));
    return TRUE;
  }
  Window* w = Check(window);
  if (!w) return FALSE;
  Region r;
  ClientArea(w, rect, r);
  if (!r.empty()) InvalidateScreenArea(w, r, erase);
  NotifyIdleWatchers();
  return TRUE;
}

BOOL ValidateRect(HWND window, LPCRECT rect) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = Check(window);
  if (!w) return FALSE;
  if (!rect) {
    w->invalid.clear();
    w->frameDirty = false;
  } else {
    RECT c = ScreenClientRect(w);
    w->invalid.subtract(RectOffset(*rect, c.left, c.top));
  }
  NotifyIdleWatchers();
  return TRUE;
}

BOOL GetUpdateRect(HWND window, LPRECT rect, BOOL) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = Check(window);
  if (!w) return FALSE;
  RECT c = ScreenClientRect(w);
  RECT b = w->invalid.bounds();
  if (rect) *rect = w->invalid.empty() ? RECT{0, 0, 0, 0} : RectOffset(b, -c.left, -c.top);
  return w->invalid.empty() ? FALSE : TRUE;
}

BOOL UpdateWindow(HWND window) {
  {
    std::lock_guard<std::mutex> g(Lock());
    Window* w = Check(window);
    if (!w) return FALSE;
    if (w->invalid.empty() && !w->frameDirty) return TRUE;
  }
  SendMessageW(window, WM_PAINT, 0, 0);
  return TRUE;
}

HDC BeginPaint(HWND window, LPPAINTSTRUCT paint) {
  std::unique_lock<std::mutex> g(Lock());
  Window* w = Check(window);
  if (!w || !paint) return nullptr;
  std::memset(paint, 0, sizeof *paint);
  if (w->frameDirty) {
    w->frameDirty = false;
    Region frame = VisibleRegion(w, false);
    frame.subtract(ScreenClientRect(w));
    if (!frame.empty()) link::FillScreen(frame.rects(), kBorderColor);
  }
  RECT c = ScreenClientRect(w);
  Region area = w->invalid;
  area.intersect(VisibleRegion(w, true));
  w->invalid.clear();
  bool erase = w->erase;
  w->erase = false;
  HDC dc = link::NewWindowDC(POINT{c.left, c.top}, area.rects());
  RECT b = area.bounds();
  paint->hdc = dc;
  paint->rcPaint = area.empty() ? RECT{0, 0, 0, 0} : RectOffset(b, -c.left, -c.top);
  NotifyIdleWatchers();
  g.unlock();
  paint->fErase = TRUE;
  if (erase && !area.empty()) paint->fErase = SendMessageW(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) ? FALSE : TRUE;
  return dc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT* paint) {
  if (paint && paint->hdc) link::FreeWindowDC(paint->hdc);
  return TRUE;
}

HDC GetDC(HWND window) {
  std::lock_guard<std::mutex> g(Lock());
  if (!window) return link::NewWindowDC(POINT{0, 0}, {RECT{0, 0, kScreenWidth, kScreenHeight}});
  Window* w = Check(window);
  if (!w || w->remotePid) return nullptr;
  RECT c = ScreenClientRect(w);
  HDC dc = link::NewWindowDC(POINT{c.left, c.top}, VisibleRegion(w, true).rects());
  w->dcs.push_back(dc);
  return dc;
}

int ReleaseDC(HWND window, HDC dc) {
  if (!dc) return 0;
  std::lock_guard<std::mutex> g(Lock());
  if (window) {
    Window* w = Find(window);
    if (w) {
      auto it = std::find(w->dcs.begin(), w->dcs.end(), dc);
      if (it == w->dcs.end()) return 0;
      w->dcs.erase(it);
    }
  }
  link::FreeWindowDC(dc);
  return 1;
}
