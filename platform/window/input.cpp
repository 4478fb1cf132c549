// Focus, activation, capture, hot keys and the routing of the presentation's
// stylus, key and text events to windows.
#include <algorithm>
#include <cstdlib>

#include "platform/display/display.h"
#include "platform/kernel/errors.h"
#include "platform/kernel/threads.h"
#include "platform/window/automation.h"
#include "platform/window/wm.h"
#include "platform/kernel/wstr.h"

namespace wm {

namespace {

// One claimed key. An entry without a window still makes RegisterHotKey fail for its key, but
// RouteKey skips it, so the key reaches the focus window as an ordinary one.
struct HotKey {
  HWND window;  // null: held by the device's shell
  int id;
  UINT modifiers;
  UINT vk;
};

// The system's focus state (lock held).
HWND g_focus = nullptr;
// These are kept as handles, not pointers, so that Find can tell when the window behind one has
// gone.
HWND g_active = nullptr;
// While this is set, stylus events go to this window without a hit test.
HWND g_capture = nullptr;
// True when a stylus Down took the capture by itself; the matching Up then gives it back, but
// leaves a capture taken in another way alone.
bool g_implicitCapture = false;
bool g_stylusDown = false;

// The shell holds the application buttons until UnregisterFunc1 frees them.
// Never destroyed: threads that end during exit still unregister theirs.
std::vector<HotKey>& HotKeys() {
  static auto* keys = [] {
    auto* k = new std::vector<HotKey>;
    for (UINT vk = VK_APP1; vk <= VK_APP6; ++vk) k->push_back(HotKey{nullptr, 0, MOD_WIN, vk});
    return k;
  }();
  return *keys;
}

Window* Root(Window* w) {
  while (w && w->parent) w = w->parent;
  return w;
}

// Counts `outer` itself as within; a handle that Find no longer knows is within nothing. The
// caller holds the lock.
bool Within(HWND inner, Window* outer) {
  for (Window* w = Find(inner); w; w = w->parent)
    if (w == outer) return true;
  return false;
}

Window* TopVisible() {
  for (Window* t : TopLevels())
    if (!t->remotePid && Visible(t)) return t;
  return nullptr;
}

// The state is cleared under the lock and the messages follow after it, because a window procedure
// may call SetFocus or GetFocus, which lock too. The old focus is not remembered: at the next
// activation DefWindowProcW gives the focus to the top-level window.
void Deactivate() {
  HWND old;
  HWND oldFocus;
  {
    std::lock_guard<std::mutex> g(Lock());
    old = g_active;
    oldFocus = g_focus;
    g_active = nullptr;
    g_focus = nullptr;
  }
  if (oldFocus) SendMessageW(oldFocus, WM_KILLFOCUS, 0, 0);
  if (old) SendMessageW(old, WM_ACTIVATE, WA_INACTIVE, 0);
}

// Under capture the point may lie outside the client area; the WORD casts keep a negative offset
// as 16-bit two's complement. With the client's left edge at 50, x = 40 gives -10, stored as
// 0xFFF6.
LPARAM ClientPoint(Window* w, int x, int y) {
  RECT c = ScreenClientRect(w);
  return MAKELPARAM(static_cast<WORD>(x - c.left), static_cast<WORD>(y - c.top));
}

// Input messages come next in their queue, after what arrived before them.
void PostInputMessage(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  std::lock_guard<std::mutex> g(Lock());
  // Looked up again: the target was chosen under an earlier hold of the lock and may have gone
  // since.
  Window* w = Find(h);
  if (!w) return;
  PostTo(h, msg, wp, lp, w->owner == PresentationQueue());
}

// Works in three steps: choose the target and message under the lock, activate the target's root
// without it, then post the message. A window therefore has its WM_ACTIVATE before the
// WM_LBUTTONDOWN that caused it.
void RouteStylus(const InputEvent& e) {
  HWND target = nullptr;
  HWND activateRoot = nullptr;
  UINT msg = 0;
  WPARAM wp = 0;
  LPARAM lp = 0;
  {
    std::lock_guard<std::mutex> g(Lock());
    Window* w = g_capture ? Find(g_capture) : HitTest(POINT{e.x, e.y});
    // Noted before the target is checked, so the state stays right when the stylus lands on no
    // window or on a disabled one.
    if (e.action == StylusAction::Down) g_stylusDown = true;
    if (e.action == StylusAction::Up) g_stylusDown = false;
    if (!w) return;
    if (!g_capture && (w->style & WS_DISABLED)) return;
    target = w->handle;
    lp = ClientPoint(w, e.x, e.y);
    switch (e.action) {
      case StylusAction::Down: {
        msg = WM_LBUTTONDOWN;
        wp = MK_LBUTTON;
        Window* root = Root(w);
        // Only noted here; Activate takes the lock itself and sends messages.
        if (root->handle != g_active) activateRoot = root->handle;
        // The moves and the Up that follow go to this window even when the stylus slides off it.
        if (!g_capture) {
          g_capture = target;
          g_implicitCapture = true;
        }
        Queue& q = *w->owner;
        // A second Down on the same window counts as a double tap within the double-click time and
        // 4 pixels on each axis: (100, 100) then (104, 97) does, (105, 100) does not.
        if (w->cls && (w->cls->wc.style & CS_DBLCLKS)) {
          DWORD now = GetTickCount();
          if (q.lastDownWindow == target && now - q.lastDownTime <= GetDoubleClickTime() &&
              std::abs(q.lastDownPoint.x - e.x) <= 4 && std::abs(q.lastDownPoint.y - e.y) <= 4) {
            msg = WM_LBUTTONDBLCLK;
            // Forgets the pair, so a third quick tap is a plain Down again and not another double
            // click.
            q.lastDownWindow = nullptr;
          } else {
            q.lastDownWindow = target;
            q.lastDownTime = now;
            q.lastDownPoint = POINT{e.x, e.y};
          }
        } else {
          q.lastDownWindow = nullptr;  // a tap elsewhere ends a double tap
        }
        break;
      }
      case StylusAction::Move:
        msg = WM_MOUSEMOVE;
        wp = g_stylusDown ? MK_LBUTTON : 0;
        break;
      case StylusAction::Up:
        msg = WM_LBUTTONUP;
        if (g_implicitCapture && g_capture == target) {
          g_capture = nullptr;
          g_implicitCapture = false;
        }
        break;
    }
  }
  if (activateRoot) {
    Window* root;
    {
      std::lock_guard<std::mutex> g(Lock());
      root = Find(activateRoot);
    }
    if (root) Activate(root, WA_CLICKACTIVE);
  }
  PostInputMessage(target, msg, wp, lp);
}

// The WM_APPCOMMAND command of a media key, else 0.
short AppCommandOf(UINT vk) {
  switch (vk) {
    case VK_MEDIA_NEXT_TRACK: return APPCOMMAND_MEDIA_NEXTTRACK;
    case VK_MEDIA_PREV_TRACK: return APPCOMMAND_MEDIA_PREVIOUSTRACK;
    case VK_MEDIA_STOP: return APPCOMMAND_MEDIA_STOP;
    case VK_MEDIA_PLAY_PAUSE: return APPCOMMAND_MEDIA_PLAY_PAUSE;
    default: return 0;
  }
}

// Tries three receivers in order: a window that registered the key, the active window for a media
// key as WM_APPCOMMAND, then the focus window, or the active one when nothing has the focus.
void RouteKey(const InputEvent& e) {
  HWND target = nullptr;
  UINT msg;
  WPARAM wp;
  LPARAM lp;
  {
    std::lock_guard<std::mutex> g(Lock());
    for (const HotKey& h : HotKeys()) {
      if (e.plain || h.vk != e.vk || !h.window) continue;
      // The release of a hot key is swallowed unless MOD_KEYUP was asked for, so the focus window
      // does not see a WM_KEYUP without its WM_KEYDOWN.
      if (!e.down && !(h.modifiers & MOD_KEYUP)) return;
      // MOD_KEYUP is reported on the release alone: a key registered with MOD_WIN | MOD_KEYUP
      // sends MOD_WIN when pressed and both when released.
      UINT mods = (h.modifiers & ~MOD_KEYUP) | (e.down ? 0u : MOD_KEYUP);
      target = h.window;
      msg = WM_HOTKEY;
      wp = static_cast<WPARAM>(h.id);
      lp = MAKELPARAM(mods, e.vk);
      break;
    }
    if (!target) {
      if (const short command = AppCommandOf(e.vk)) {
        // A media key acts on its press; the release is dropped here rather than falling through
        // to WM_KEYUP.
        if (!e.down || !Find(g_active)) return;
        target = g_active;
        msg = WM_APPCOMMAND;
        wp = reinterpret_cast<WPARAM>(g_focus ? g_focus : g_active);
        lp = MAKELPARAM(0, command | FAPPCOMMAND_KEY);
      } else {
        target = g_focus ? g_focus : g_active;
        if (!target || !Find(target)) return;
        msg = e.down ? WM_KEYDOWN : WM_KEYUP;
        wp = e.vk;
        // The press carries a repeat count of 1; the release adds bits 30 and 31, the key was down
        // and is going up.
        lp = e.down ? 1 : static_cast<LPARAM>(0xC0000001u);
      }
    }
  }
  PostInputMessage(target, msg, wp, lp);
}

// Choosing the target and posting happen under one hold of the lock, so no other post gets between
// the characters. A character outside the basic plane arrives as two WM_CHAR messages, one for
// each surrogate.
void RouteText(const InputEvent& e) {
  std::lock_guard<std::mutex> g(Lock());
  HWND target = g_focus ? g_focus : g_active;
  Window* w = Find(target);
  if (!w) return;
  bool front = w->owner == PresentationQueue();
  if (front) {
    // Each post goes ahead of the one before, so the text is posted backwards: for "ab", b and
    // then a, which the window reads as "ab".
    for (auto it = e.text.rbegin(); it != e.text.rend(); ++it) PostTo(target, WM_CHAR, *it, 1, true);
  } else {
    for (char16_t c : e.text) PostTo(target, WM_CHAR, c, 1, false);
  }
}

// A key or a touch switches a device that was switched off on again, and
// does nothing else.
bool WokeDevice(const InputEvent& e) {
  if (!display::DeviceOff()) return false;
  bool press = (e.kind == InputEvent::Stylus && e.action == StylusAction::Down) || (e.kind == InputEvent::Key && e.down);
  if (press) display::SetDeviceOff(false);
  // While the device is off, releases and moves are swallowed too; text, activation and close
  // events are still routed.
  return e.kind == InputEvent::Stylus || e.kind == InputEvent::Key;
}

}  // namespace

// Call it without the lock. Activating the window that is already active sends nothing.
void Activate(Window* w, WORD how) {
  HWND h, old;
  {
    std::lock_guard<std::mutex> g(Lock());
    if (!Find(w->handle)) return;
    h = w->handle;
    if (g_active == h) return;
    old = g_active;
    // Set before the messages go out, so that GetActiveWindow already gives the new window inside
    // both handlers. The old window hears first, and each is told the other's handle.
    g_active = h;
  }
  if (old) SendMessageW(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(h));
  SendMessageW(h, WM_ACTIVATE, how, reinterpret_cast<LPARAM>(old));
}

void RouteInput(const InputEvent& e) {
  if (WokeDevice(e)) return;
  switch (e.kind) {
    case InputEvent::Stylus: RouteStylus(e); break;
    case InputEvent::Key: RouteKey(e); break;
    case InputEvent::Text: RouteText(e); break;
    case InputEvent::Activate:
      // For this kind `down` carries the new state, as InjectActivate sets it.
      if (e.down) {
        Window* t;
        {
          std::lock_guard<std::mutex> g(Lock());
          t = TopVisible();
        }
        if (t) Activate(t, WA_ACTIVE);
      } else {
        Deactivate();
      }
      break;
    case InputEvent::Close: {
      std::lock_guard<std::mutex> g(Lock());
      HWND target = g_active;
      // With no living active window, the close goes to the first visible top-level window.
      if (!Find(target)) {
        Window* t = TopVisible();
        target = t ? t->handle : nullptr;
      }
      if (target) PostTo(target, WM_CLOSE, 0, 0, false);
      break;
    }
  }
}

// Takes focus, activation and capture away from windows that are being hidden or have gone. The
// messages wait until the lock is free, and a new window is activated only when the active one was
// in the list.
void ForgetWindows(const std::vector<HWND>& windows) {
  HWND focusLost = nullptr;
  bool activeLost = false;
  {
    std::lock_guard<std::mutex> g(Lock());
    for (HWND h : windows) {
      if (g_focus == h) focusLost = h, g_focus = nullptr;
      if (g_active == h) activeLost = true, g_active = nullptr;
      if (g_capture == h) g_capture = nullptr, g_implicitCapture = false;
    }
  }
  if (focusLost) SendMessageW(focusLost, WM_KILLFOCUS, 0, 0);
  if (activeLost) {
    Window* next;
    {
      std::lock_guard<std::mutex> g(Lock());
      next = nullptr;
      for (Window* t : TopLevels())
        if (!t->remotePid && Visible(t) && std::find(windows.begin(), windows.end(), t->handle) == windows.end()) {
          next = t;
          break;
        }
    }
    if (next) Activate(next, WA_ACTIVE);
  }
}

// Focus and capture may sit in a descendant, so those are tested with Within; activation is
// compared with the window itself. A handle listed twice does no harm, as ForgetWindows finds the
// state already cleared.
void HiddenWindow(HWND window) {
  std::vector<HWND> inside;
  {
    std::lock_guard<std::mutex> g(Lock());
    Window* w = Find(window);
    if (!w) return;
    if (g_focus && Within(g_focus, w)) inside.push_back(g_focus);
    if (g_capture && Within(g_capture, w)) inside.push_back(g_capture);
    if (g_active == window) inside.push_back(window);
  }
  if (!inside.empty()) ForgetWindows(inside);
}

// The shell's own entries have no window and stay. Takes no lock itself.
void ForgetHotKeys(const std::vector<HWND>& windows) {
  auto& k = HotKeys();
  k.erase(std::remove_if(k.begin(), k.end(),
                         [&](const HotKey& h) {
                           return h.window && std::find(windows.begin(), windows.end(), h.window) != windows.end();
                         }),
          k.end());
}

// Removes the top-level windows of one queue with everything inside them, without sending a
// message to any of them. Takes no lock itself.
void DropThreadWindows(Queue& q) {
  Region area;
  std::vector<HWND> gone;
  for (Window* t : std::vector<Window*>(TopLevels()))
    if (t->owner.get() == &q) {
      // Gathered while the windows are still in place, so that the area they covered can be
      // redrawn at the end.
      area.add(ScreenWindowRect(t));
      gone.push_back(t->handle);
    }
  for (HWND h : gone) {
    Window* w = Find(h);
    // Walks the window and all its descendants with a stack of its own; each is marked as
    // destroyed and loses its DCs and its share of the focus state.
    std::vector<Window*> stack{w};
    while (!stack.empty()) {
      Window* d = stack.back();
      stack.pop_back();
      for (Window* c : d->children) stack.push_back(c);
      ReleaseWindowDCs(d);
      d->destroyed = true;
      if (g_focus == d->handle) g_focus = nullptr;
      if (g_active == d->handle) g_active = nullptr;
      if (g_capture == d->handle) g_capture = nullptr;
    }
    auto& s = TopLevels();
    s.erase(std::remove(s.begin(), s.end(), w), s.end());
  }
  ForgetHotKeys(gone);
  if (!area.empty()) ScreenChanged(area);
}

namespace {
void OnStylus(int action, int x, int y) {
  InjectStylus(action == 0 ? StylusAction::Down : action == 1 ? StylusAction::Move : StylusAction::Up, x, y);
}
void OnKey(unsigned vk, bool down) { InjectKey(vk, down); }
void OnText(const char* utf8) { InjectText(utf8); }
void OnActivate(bool active) { InjectActivate(active); }
void OnClose() { InjectClose(); }
}  // namespace

// StartAutomation and PublishWindows each run their work once, so calling this again opens no
// second socket.
void StartPresentation() {
  SetPresentationQueueSelf();
  display::Open(display::Events{OnStylus, OnKey, OnText, OnActivate, OnClose});
  StartAutomation();
  PublishWindows();
}

}  // namespace wm

using namespace wm;

// Takes screen pixels. Like the other Inject functions it only queues an event; RouteInput picks
// the window later.
void InjectStylus(StylusAction action, int x, int y) {
  InputEvent e;
  e.kind = InputEvent::Stylus;
  e.action = action;
  e.x = x;
  e.y = y;
  PostInput(e);
}

void InjectKey(UINT vk, bool down) {
  // The off key never becomes an event: its press switches the device off and its release is
  // ignored.
  if (vk == VK_OFF) {
    if (down) display::SetDeviceOff(true);
    return;
  }
  InputEvent e;
  e.kind = InputEvent::Key;
  // Cut to 8 bits as in RegisterHotKey, so that the two values compare equal in RouteKey.
  e.vk = vk & 0xFF;
  e.down = down;
  PostInput(e);
}

void InjectPlainKey(UINT vk, bool down) {
  if (vk == VK_OFF) return InjectKey(vk, down);
  InputEvent e;
  e.kind = InputEvent::Key;
  e.vk = vk & 0xFF;
  e.down = down;
  // Makes RouteKey pass over the hot keys; a media key still turns into WM_APPCOMMAND.
  e.plain = true;
  PostInput(e);
}

void InjectText(const std::string& utf8) {
  InputEvent e;
  e.kind = InputEvent::Text;
  e.text = Utf8ToUtf16(utf8);
  PostInput(e);
}

void InjectActivate(bool active) {
  InputEvent e;
  e.kind = InputEvent::Activate;
  e.down = active;
  PostInput(e);
}

void InjectClose() {
  InputEvent e;
  e.kind = InputEvent::Close;
  PostInput(e);
}

HWND SetFocus(HWND window) {
  Window* root = nullptr;
  HWND old;
  {
    std::lock_guard<std::mutex> g(Lock());
    old = g_focus;
    if (window) {
      Window* w = Check(window);
      if (!w || w->remotePid) return nullptr;
      root = Root(w);
      if (root->handle == g_active) root = nullptr;
    }
  }
  // Activation comes first, and its WM_ACTIVATE may move the focus itself, which is why `old` is
  // read again below. Focusing a field in an inactive dialog can give the focus to the dialog
  // first and then to the field.
  if (root) Activate(root, WA_ACTIVE);
  {
    std::lock_guard<std::mutex> g(Lock());
    old = g_focus;
    if (old == window) return old;
    g_focus = window;
  }
  if (old && IsWindow(old)) SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
  if (window) SendMessageW(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}

HWND GetFocus() {
  std::lock_guard<std::mutex> g(Lock());
  return Find(g_focus) ? g_focus : nullptr;
}

HWND GetActiveWindow() {
  std::lock_guard<std::mutex> g(Lock());
  return Find(g_active) ? g_active : nullptr;
}

BOOL SetForegroundWindow(HWND window) {
  Window* w;
  int pid = 0;
  uint64_t remote = 0;
  {
    std::lock_guard<std::mutex> g(Lock());
    w = Check(window);
    if (!w) return FALSE;
    pid = w->remotePid;
    remote = w->remoteHandle;
    while (w->parent) w = w->parent;
  }
  // Asked without the lock, since this waits for an answer from another process.
  if (pid) return RemoteForeground(pid, remote) ? TRUE : FALSE;
  // Raised without activating, so that the activation messages come from Activate alone.
  SetWindowPos(w->handle, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  Activate(w, WA_ACTIVE);
  return TRUE;
}

HWND GetForegroundWindow() { return GetActiveWindow(); }

BOOL ReleaseCapture() {
  HWND old;
  {
    std::lock_guard<std::mutex> g(Lock());
    old = g_capture;
    g_capture = nullptr;
    g_implicitCapture = false;
  }
  if (old && IsWindow(old)) SendMessageW(old, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

BOOL RegisterHotKey(HWND window, int id, UINT modifiers, UINT vk) {
  std::lock_guard<std::mutex> g(Lock());
  if (!Check(window)) return FALSE;
  // A key has one holder whatever the modifiers, and an id can be used once in each window.
  for (const HotKey& h : HotKeys())
    if (h.vk == (vk & 0xFF) || (h.window == window && h.id == id)) {
      SetLastError(ERROR_HOTKEY_ALREADY_REGISTERED);
      return FALSE;
    }
  HotKeys().push_back(HotKey{window, id, modifiers, vk & 0xFF});
  return TRUE;
}

BOOL UnregisterHotKey(HWND window, int id) {
  std::lock_guard<std::mutex> g(Lock());
  auto& k = HotKeys();
  // The test for a window keeps a call with a null window and id 0 from matching the shell's
  // entries.
  auto it = std::find_if(k.begin(), k.end(), [&](const HotKey& h) { return h.window && h.window == window && h.id == id; });
  if (it == k.end()) {
    SetLastError(ERROR_HOTKEY_NOT_REGISTERED);
    return FALSE;
  }
  k.erase(it);
  return TRUE;
}

// Frees the key from whoever holds it, shell or window, and succeeds even when nobody does.
BOOL UnregisterFunc1(UINT, UINT vk) {
  std::lock_guard<std::mutex> g(Lock());
  auto& k = HotKeys();
  k.erase(std::remove_if(k.begin(), k.end(), [&](const HotKey& h) { return h.vk == (vk & 0xFF); }), k.end());
  return TRUE;
}

void keybd_event(BYTE vk, BYTE, DWORD flags, ULONG_PTR) { InjectKey(vk, !(flags & KEYEVENTF_KEYUP)); }
