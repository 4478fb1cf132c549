// Painting: update regions, the window DCs, BeginPaint / EndPaint and what
// the screen shows where it changed.
#include <algorithm>
#include <cstring>

#include "platform/display/display.h"
#include "platform/window/gdi_link.h"
#include "platform/window/wm.h"

namespace wm {

namespace {

// COLORREF keeps its bytes as 0x00BBGGRR, so this is blue 0x80, green 0x80 and red 0.
constexpr COLORREF kDesktopColor = 0x808000;  // the device's teal desktop
constexpr COLORREF kBorderColor = 0x000000;

}  // namespace

// Re-aims the DCs that GetDC handed out and ReleaseDC has not taken back at the window's present
// client origin and visible region; otherwise they would keep drawing by the old position.
// BeginPaint's DCs are not in w->dcs and are not moved.
void UpdateDCs(Window* w) {
  if (w->dcs.empty()) return;
  RECT c = ScreenClientRect(w);
  Region v = VisibleRegion(w, true);
  for (HDC dc : w->dcs) link::MoveWindowDC(dc, POINT{c.left, c.top}, v.rects());
}

// Leaves the DCs with no visible rectangles, but neither frees them nor empties w->dcs; ReleaseDC
// still frees a handle whose window is no longer found.
void ReleaseWindowDCs(Window* w) {
  for (HDC dc : w->dcs) link::MoveWindowDC(dc, POINT{0, 0}, {});
}

namespace {

void UpdateAllDCs(Window* w) {
  UpdateDCs(w);
  for (Window* c : w->children) UpdateAllDCs(c);
}

// An invisible window ends the walk, so its children are skipped with it.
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
      // A dirty border alone also needs a WM_PAINT: the empty region adds nothing to w->invalid,
      // but the call wakes the owner. With a non-empty client part that wake has already happened.
      if (v.empty()) InvalidateScreenArea(w, Region(), false);
    }
  }
  for (Window* c : w->children) InvalidateTree(c, area);
}

}  // namespace

void InvalidateScreenArea(Window* w, const Region& area, bool erase) {
  w->invalid.add(area);
  // The request is sticky: a later call without erase does not withdraw it. BeginPaint resets it.
  if (erase) w->erase = true;
  if (w->owner) Wake(*w->owner);
}

void ScreenChanged(const Region& area) {
  for (Window* t : TopLevels()) {
    UpdateAllDCs(t);
    InvalidateTree(t, area);
  }
  // Whatever no window covers shows the desktop.
  Region desk = area;
  desk.intersect(RECT{0, 0, kScreenWidth, kScreenHeight});
  for (Window* t : TopLevels())
    if (Visible(t) && !t->remotePid) desk.subtract(ScreenWindowRect(t));
  if (!desk.empty()) link::FillScreen(desk.rects(), kDesktopColor);
  bool covered = false;
  for (Window* t : TopLevels()) {
    RECT r = ScreenWindowRect(t);
    // The window must span the full width and reach from the top edge to row 26 or beyond; one
    // that starts at y = 26 fails r.top <= 0 and does not count.
    if (Topmost(t) && Visible(t) && !t->remotePid && r.left <= 0 && r.top <= 0 && r.right >= kScreenWidth && r.bottom >= 26)
      covered = true;
  }
  display::SetTaskBarCovered(covered);
  NotifyIdleWatchers();
}

}  // namespace wm

using namespace wm;

// ---------------------------------------------------------------- painting

namespace {
bool ClientArea(Window* w, LPCRECT rect, Region& out) {
  RECT c = ScreenClientRect(w);
  // Client to screen coordinates: with the client origin at (20, 50), {0, 0, 10, 10} becomes {20,
  // 50, 30, 60}. A null rect means the whole client area.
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
  // Without a rect the border counts as painted too; with one, frameDirty stays set and
  // UpdateWindow still sends WM_PAINT.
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
  // Sent after the block above has released Lock(): SendMessageW takes that mutex itself, and it
  // is not recursive.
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
  // Parts invalidated earlier may have been covered since, so only what is visible now is painted.
  area.intersect(VisibleRegion(w, true));
  // Cleared before the program draws, so anything invalidated during painting starts a new region
  // and brings another WM_PAINT.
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
  // The window procedure runs without the lock. A nonzero answer means it erased the background,
  // which turns fErase to FALSE.
  if (erase && !area.empty()) paint->fErase = SendMessageW(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) ? FALSE : TRUE;
  return dc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT* paint) {
  // Only the DC is left to give back; the update region was already emptied by BeginPaint.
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
  // Recorded so that UpdateDCs can follow the window until ReleaseDC removes the entry.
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
      // A DC that is not on this window's list, such as one released twice, is refused without
      // being freed.
      if (it == w->dcs.end()) return 0;
      w->dcs.erase(it);
    }
  }
  link::FreeWindowDC(dc);
  return 1;
}
