// Window placement: screen rectangles, visible regions, moving, sizing,
// showing and z-order, hit-testing and the system metrics.
#include <algorithm>

#include "platform/kernel/errors.h"
#include "platform/window/gdi_link.h"
#include "platform/window/wm.h"

namespace wm {

// Adds the client origin of the parent, which is itself found through this function, so the
// recursion climbs to the top-level window, whose rect is already in screen coordinates. A child
// at (10,20) in a bordered child window at screen (50,60) lands at (61,81).
RECT ScreenWindowRect(const Window* w) {
  RECT r = w->rect;
  if (w->parent) {
    RECT p = ScreenClientRect(w->parent);
    r = RectOffset(r, p.left, p.top);
  }
  return r;
}

// Only a child window with WS_BORDER loses one pixel on each side; for a top-level window the
// client and window rectangles are equal. A bordered child one pixel wide would get right below
// left, so it is clamped to an empty rectangle.
RECT ScreenClientRect(const Window* w) {
  RECT r = ScreenWindowRect(w);
  if (w->parent && (w->style & WS_BORDER)) {
    r.left += 1, r.top += 1, r.right -= 1, r.bottom -= 1;
    if (r.right < r.left) r.right = r.left;
    if (r.bottom < r.top) r.bottom = r.top;
  }
  return r;
}

// One hidden or destroyed ancestor hides the whole branch, so WS_VISIBLE on the window itself is
// not enough.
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
    // Siblings are listed topmost first, so the walk ends at the window itself and only those
    // above it are cut out.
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

}  // namespace wm

using namespace wm;

// ---------------------------------------------------------------- placement

BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags) {
  std::unique_lock<std::mutex> g(Lock());
  Window* w = Check(window);
  if (!w || w->remotePid) return FALSE;
  // Taken before anything changes; the new rectangle is added further down, so the uncovered and
  // the newly covered parts both get repainted.
  Region area = SubtreeArea(w);
  bool wasVisible = Visible(w);
  RECT old = w->rect;
  if (!(flags & SWP_NOMOVE)) w->rect = RECT{x, y, x + (old.right - old.left), y + (old.bottom - old.top)};
  // Runs after the move, so right and bottom follow from the new left and top. A negative size
  // counts as 0.
  if (!(flags & SWP_NOSIZE)) w->rect.right = w->rect.left + std::max(width, 0), w->rect.bottom = w->rect.top + std::max(height, 0);
  if (!(flags & SWP_NOZORDER)) {
    if (insertAfter == HWND_TOPMOST) {
      // The flag has to be set before Insert, which places the window at the top of the band it
      // belongs to.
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
      // Reached only for another window with the same parent; a handle that fails this test leaves
      // the z-order as it was.
      Insert(w, a);
    }
  }
  if (flags & SWP_SHOWWINDOW) w->style |= WS_VISIBLE;
  if (flags & SWP_HIDEWINDOW) w->style &= ~WS_VISIBLE;
  // Judged by the rectangles, not the flags: a call that passes the current position counts as not
  // moved, and the message below then carries SWP_NOMOVE.
  bool moved = old.left != w->rect.left || old.top != w->rect.top;
  bool sized = (old.right - old.left) != (w->rect.right - w->rect.left) ||
               (old.bottom - old.top) != (w->rect.bottom - w->rect.top);
  area.add(ScreenWindowRect(w));
  if (wasVisible || Visible(w)) {
    if (flags & SWP_NOREDRAW) {
      // Nothing is invalidated here, but a change to one window can alter the visible part of
      // others, so the DCs are refreshed in a walk over all window trees.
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
  WINDOWPOS placed{window, insertAfter, static_cast<int>(w->rect.left), static_cast<int>(w->rect.top),
                   static_cast<int>(w->rect.right - w->rect.left), static_cast<int>(w->rect.bottom - w->rect.top),
                   (flags & ~(SWP_NOMOVE | SWP_NOSIZE)) | (moved ? 0u : SWP_NOMOVE) | (sized ? 0u : SWP_NOSIZE)};
  // Window procedures run with the lock released; the message's data was copied into placed
  // beforehand.
  g.unlock();
  SendMessageW(window, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&placed));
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
  // Looks at the window's own style bit, not at its ancestors. Asking for the state it already has
  // sends no messages.
  if (show == static_cast<bool>(was)) return was;
  bool top = !w->parent;
  g.unlock();
  SendMessageW(window, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
  UINT flags = SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | (show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW);
  // Only a top-level window shown by a command other than the two listed may take the activation.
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
  // The first top-level window under the point wins, and the search then descends to the topmost
  // visible child under it until none is left. The caller must hold the lock.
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
