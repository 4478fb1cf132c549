// The window tree: handles, the z-ordered sibling lists, creating and
// destroying windows, their long values and their texts. Classes are in
// class.cpp, placement in winpos.cpp, painting in painting.cpp and the
// default procedure in defwnd.cpp.
#include <algorithm>
#include <cstring>

#include "platform/display/display.h"
#include "platform/kernel/errors.h"
#include "platform/window/gdi_link.h"
#include "platform/window/wm.h"
#include "platform/kernel/wstr.h"

namespace wm {

namespace {

// Keeps the window tree behind the Win32 window calls. Records live in a map keyed by handle
// value, while raw pointers in each parent's child list, or in one top-level list, give the
// z-order from topmost to bottom. The wm helpers take no lock themselves; the entry points hold
// Lock() around them and release it before sending messages, because window procedures call back
// into these same functions. Destroying a window flags its record and unlinks it but leaves it in
// the map, and lookups treat a flagged record as missing.
struct Table {
  std::map<uintptr_t, std::unique_ptr<Window>> windows;
  std::vector<Window*> top;  // top-level windows, topmost first
  uintptr_t next = 0x10000;
};

Table& T() {
  static Table* t = new Table;  // never destroyed: threads may still use it at exit
  return *t;
}

// Lists a parent before its descendants, so walking the result backwards meets children first. For
// W with children A (holding A1) and B it gives W, A, A1, B.
void Collect(Window* w, std::vector<HWND>& out) {
  out.push_back(w->handle);
  for (Window* c : w->children) Collect(c, out);
}

}  // namespace

std::vector<Window*>& Siblings(Window* w) { return w->parent ? w->parent->children : T().top; }

bool Topmost(const Window* w) { return !w->parent && (w->exStyle & WS_EX_TOPMOST); }

// Places w in its sibling list: at the top of its band, or just below `after`.
void Insert(Window* w, Window* after) {
  auto& s = Siblings(w);
  // Removing w first lets the same call place a new window or restack an existing one without a
  // duplicate entry.
  s.erase(std::remove(s.begin(), s.end(), w), s.end());
  if (after) {
    auto it = std::find(s.begin(), s.end(), after);
    // If `after` is not among w's siblings, w falls through to the top of its band.
    if (it != s.end()) {
      s.insert(it + 1, w);
      return;
    }
  }
  auto it = s.begin();
  // A window that is not topmost skips the topmost band: with T1, T2, A in the list it lands
  // between T2 and A. Children never count as topmost, so they go to index 0.
  if (!Topmost(w))
    while (it != s.end() && Topmost(*it)) ++it;
  s.insert(it, w);
}

void InsertBottom(Window* w) {
  auto& s = Siblings(w);
  s.erase(std::remove(s.begin(), s.end(), w), s.end());
  // The bottom for a topmost window is the end of its own band, still above the ordinary windows:
  // T1, T2, A becomes T1, T2, w, A.
  if (Topmost(w)) {
    auto it = s.begin();
    while (it != s.end() && Topmost(*it)) ++it;
    s.insert(it, w);
  } else {
    s.push_back(w);
  }
}

Region SubtreeArea(const Window* w) { return Region(ScreenWindowRect(w)); }

std::vector<Window*>& TopLevels() { return T().top; }

// Gives a window of another process a local handle from the same counter, so it cannot collide
// with a local window's. The record joins no sibling list and gets no owner queue here; a non-zero
// remotePid marks it.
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

// The handle is only a map key and is never dereferenced, so a made-up value simply finds nothing.
Window* Find(HWND handle) {
  auto& m = T().windows;
  auto it = m.find(reinterpret_cast<uintptr_t>(handle));
  if (it == m.end() || it->second->destroyed) return nullptr;
  return it->second.get();
}

// Like Find, but a failure also sets the last error; callers that only ask a question use Find and
// leave that error alone.
Window* Check(HWND handle) {
  Window* w = Find(handle);
  if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return w;
}

bool PaintPending(const Queue& q) { return PaintCandidate(q) != nullptr; }

// Scans in handle order, which is creation order, not z-order. It also changes state: a hidden
// window met on the way loses its invalid region and frame flag, so it does not keep the queue
// reporting a pending paint.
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
  // From here p is set only for children. The caller's `parent` still reaches WM_CREATE through
  // the CREATESTRUCTW.
  if (!(style & WS_CHILD)) p = nullptr;  // an owner, not a parent
  // A default x discards the given y as well, and a default width the given height.
  if (x == CW_USEDEFAULT) x = 0, y = 0;
  if (width == CW_USEDEFAULT) width = kScreenWidth, height = kScreenHeight;
  auto owned = std::make_unique<Window>();
  Window* w = owned.get();
  w->serial = T().next;
  T().next += 4;
  w->handle = reinterpret_cast<HWND>(w->serial);
  w->cls = cls;
  w->proc = cls->wc.lpfnWndProc;
  // WS_VISIBLE is held back until ShowWindow at the end, so the window stays hidden during
  // WM_CREATE, although the CREATESTRUCTW carries the requested style.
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
  // The lock must go before any message is sent: the WM_CREATE handler may create children or
  // query the window, and each such call takes the lock again.
  g.unlock();
  if (first) StartPresentation();

  CREATESTRUCTW cs{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style),
                   windowName, className, exStyle};
  if (SendMessageW(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(h);
    // Set after DestroyWindow, whose WM_DESTROY handlers could otherwise overwrite the error.
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The WM_CREATE handler may have destroyed its own window while still answering something other
  // than -1.
  if (!IsWindow(h)) return nullptr;
  // As on the device: the first size and position follow WM_CREATE.
  RECT client;
  GetClientRect(h, &client);
  // The size sent is the client area's: a 100 x 50 child with WS_BORDER reports 98 x 48.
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
  // Visibility and area are taken before WS_VISIBLE is cleared, since Visible would answer false
  // afterwards.
  bool wasVisible = Visible(w);
  Region area = SubtreeArea(w);
  std::vector<HWND> doomed;
  // Handles are kept rather than pointers, because WM_DESTROY handlers run unlocked and may
  // destroy some of these windows themselves.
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
    // Already destroyed by a nested call, so its queue's window count must not be lowered twice.
    if (!d) continue;
    ReleaseWindowDCs(d);
    d->destroyed = true;
    auto& s = Siblings(d);
    s.erase(std::remove(s.begin(), s.end(), d), s.end());
    d->children.clear();
    if (d->owner) {
      --d->owner->windows;
      auto& tm = d->owner->timers;
      // Timers go with their window, so none is left in the queue for a dead handle.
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
    // Both values are copied under the lock, which is then released so that asking the other
    // process does not hold up every other window call.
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
  // The walk starts at the parent, so a window is not its own child, but a grandchild counts.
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
  // Searches direct children only, topmost first, so of two children sharing an id the upper one
  // is found.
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
  // A stored value may also be 0, and success does not clear the last error, so a caller that must
  // tell them apart has to clear it first.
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
      // The current WS_VISIBLE bit survives whatever the caller passes: writing 0 to a visible
      // window leaves exactly WS_VISIBLE.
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
      // A null procedure is ignored, so the window keeps a callable one; the current procedure is
      // still answered.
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

// The three text calls take no lock, as SendMessageW may run the window procedure on this very
// thread. An invalid handle yields 0 from each.
BOOL SetWindowTextW(HWND window, LPCWSTR text) {
  return static_cast<BOOL>(SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)));
}
int GetWindowTextW(HWND window, LPWSTR text, int count) {
  return static_cast<int>(SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(text)));
}
int GetWindowTextLengthW(HWND window) { return static_cast<int>(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0)); }
