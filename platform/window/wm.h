// Internal to the window service: the window table, the per-thread queues
// and the one lock that guards them. Window procedures are always called
// with the lock released.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/window/input.h"
#include "platform/window/region.h"
#include "platform/window/window.h"

namespace wm {

struct Queue;

struct WindowClass {
  std::u16string name;
  WNDCLASSW wc;
};

struct Window {
  uintptr_t serial = 0;
  HWND handle = nullptr;
  std::shared_ptr<WindowClass> cls;
  WNDPROC proc = nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  int id = 0;
  LONG_PTR user = 0;
  std::u16string text;
  Window* parent = nullptr;
  std::vector<Window*> children;  // z-order, topmost first
  RECT rect{};                    // in the parent's client area (screen for top-level)
  std::shared_ptr<Queue> owner;
  DWORD threadId = 0;
  Region invalid;  // screen coordinates
  bool erase = false;
  bool frameDirty = false;
  bool destroyed = false;
  std::vector<HDC> dcs;  // live DCs following this window
  // A stand-in for a top-level window of another process (FindWindowW).
  int remotePid = 0;
  uint64_t remoteHandle = 0;
};

struct Sent {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result = 0;
  bool done = false;
  std::shared_ptr<Queue> sender;
};

struct InputEvent {
  enum Kind { Stylus, Key, Text, Activate, Close } kind = Stylus;
  StylusAction action = StylusAction::Down;
  int x = 0, y = 0;
  UINT vk = 0;
  bool down = false;
  bool plain = false;  // a keyboard key: no hot keys
  std::u16string text;
};

struct Entry {
  bool isInput = false;
  MSG msg{};
  InputEvent input{};
};

struct Timer {
  HWND window;
  UINT_PTR id;
  UINT elapse;
  uint64_t due;
  TIMERPROC proc;
};

struct Queue {
  DWORD threadId = 0;
  std::condition_variable cv;
  std::deque<Entry> posted;
  std::deque<std::shared_ptr<Sent>> sent;
  std::vector<Timer> timers;
  bool quit = false;
  int quitCode = 0;
  bool waiting = false;  // blocked in GetMessageW / WaitMessage
  bool looped = false;   // has run a message loop
  bool presentation = false;  // waits on the presentation's host events
  bool dead = false;
  int windows = 0;
  BYTE keys[256] = {};
  // Double-tap detection of CS_DBLCLKS windows.
  HWND lastDownWindow = nullptr;
  DWORD lastDownTime = 0;
  POINT lastDownPoint{};
};

// The lock of everything here.
std::mutex& Lock();
// How many WM_TIMER messages of timer `id` (any window) have been taken
// off the program's queues so far.
uint32_t TimerMessagesTaken(UINT_PTR id);
// The calling thread's queue (made on first use).
std::shared_ptr<Queue> Self();
std::shared_ptr<Queue> FindQueue(DWORD threadId);
// The window of a handle, or null (no error set).
Window* Find(HWND handle);
// Like Find, setting ERROR_INVALID_WINDOW_HANDLE when it fails.
Window* Check(HWND handle);
std::vector<Window*>& TopLevels();
// A text argument as a string; null is empty.
inline std::u16string Str(LPCWSTR s) { return s ? std::u16string(s) : std::u16string(); }
// The class of a name (any case), or null.
std::shared_ptr<WindowClass> FindClass(LPCWSTR name);

// The screen the windows share.
constexpr LONG kScreenWidth = 240;
constexpr LONG kScreenHeight = 320;

// The z-order (lock held): a window's sibling list (the top-level list for
// a top-level window), topmost first; whether it is in the topmost band;
// placing it at the top of its band or just below `after`, or at the
// bottom of its band; the screen area of its subtree.
std::vector<Window*>& Siblings(Window* w);
bool Topmost(const Window* w);
void Insert(Window* w, Window* after);
void InsertBottom(Window* w);
Region SubtreeArea(const Window* w);

// Wakes a queue's waiting thread.
void Wake(Queue& q);
// Layer clock in ms (64-bit, the same figure GetTickCount wraps).
uint64_t Now();
uint64_t NowMicroseconds();

// Geometry (lock held): screen rectangles and the visible region.
RECT ScreenWindowRect(const Window* w);
RECT ScreenClientRect(const Window* w);
bool Visible(const Window* w);
Region VisibleRegion(const Window* w, bool client);
// After a change of placement, z-order or visibility: the screen area that
// may have changed is repainted (invalidated in every window over it,
// uncovered desktop filled) and every live DC follows its window.
void ScreenChanged(const Region& area);
void InvalidateScreenArea(Window* w, const Region& area, bool erase);
bool PaintPending(const Queue& q);
Window* PaintCandidate(const Queue& q);

// Messages (lock held): adds a posted entry to the queue.
bool PostEntry(Queue& q, Entry e);

// Focus and activation, called without the lock (they send messages).
void Activate(Window* w, WORD how);
// Input routing (the presentation's thread, lock released).
void RouteInput(const InputEvent& e);

// The thread that shows the windows: the owner of the first top-level
// window.
std::shared_ptr<Queue> PresentationQueue();

// The live window DCs are the drawing service's; this keeps them on their
// window's visible part.
void UpdateDCs(Window* w);
void ReleaseWindowDCs(Window* w);

// The state the automation's idle command waits on changed.
void NotifyIdleWatchers();
bool AllIdle();
void WakeAll();

// Calls the window's procedure (lock released).
LRESULT CallProc(HWND window, UINT message, WPARAM wp, LPARAM lp);
// Posts to the window's queue (lock held); at the front for messages that
// must come next (WM_CHAR after its key).
bool PostTo(HWND window, UINT message, WPARAM wp, LPARAM lp, bool front);
// Queues a presentation event to the presentation's thread (lock released).
bool PostInput(const InputEvent& e);
void SetPresentationQueueSelf();
// The first top-level window opens the presentation on its thread, starts
// the automation channel and publishes the process's windows to others
// (lock released).
void StartPresentation();
// Windows of a thread that ends go without messages (lock held).
void DropThreadWindows(Queue& q);
// Focus, capture, activation and hot keys leave windows that go or hide
// (lock released).
void ForgetWindows(const std::vector<HWND>& windows);
void ForgetHotKeys(const std::vector<HWND>& windows);
void HiddenWindow(HWND window);
Window* HitTest(POINT screenPoint);

// Windows of other processes (lock released).
bool RemoteIsWindow(int pid, uint64_t handle);
bool RemoteForeground(int pid, uint64_t handle);
// Starts answering other processes' FindWindowW (once).
void PublishWindows();
bool RemotePost(int pid, uint64_t handle, UINT message, WPARAM wp, LPARAM lp);
int HostProcessId();
// Makes the table entry of a stand-in window (lock held).
HWND RegisterStandIn(int pid, uint64_t remoteHandle);

}  // namespace wm
