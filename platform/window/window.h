// Windows, window classes, per-thread message queues, timers, hot keys,
// focus, activation and painting: the part of the device's window system the
// player and the layer's controls use, with Win32/CE names and behaviour.
//
// The screen is the device's 240 x 320 display. Windows form one tree:
// top-level windows (no WS_CHILD) in z-order on the screen, children inside
// their parent's client area, in z-order among their siblings. What a window
// shows is what its window procedure painted into it through a device
// context of the drawing service (platform/gdi/); each DC is clipped to the
// part of the window that is visible (its rectangle, clipped by every
// ancestor, minus the siblings above it and above its ancestors, minus its
// own visible children), so that a window never draws over another.
//
// Threads. Every window belongs to the thread that created it. Each thread
// gets a message queue on its first call of this service; posted messages
// (PostMessageW, PostThreadMessageW) may come from any thread and are
// delivered in the order posted. SendMessageW calls the window procedure
// directly on the owning thread and, from another thread, waits until the
// owner's message loop has handled the message (the waiting thread still
// answers messages sent to itself, so two threads sending to each other do
// not deadlock). GetMessageW waits without using the processor: for a
// posted or sent message, the earliest timer, a pending paint and the
// presentation's input together. Retrieval order: sent messages, posted
// messages and input (in arrival order), WM_QUIT once PostQuitMessage was
// called, then WM_PAINT for windows with an invalid region, then WM_TIMER of
// expired timers.
//
// Handles. An HWND is a serial number looked up in a table of its own, never
// reused: a destroyed or made-up handle is answered as invalid
// (ERROR_INVALID_WINDOW_HANDLE), never with freed memory.
//
// Clock. Timers and message times run on the layer's clock, GetTickCount
// (platform/kernel/threads.h); tests move it forward with TestAdvanceClock
// (platform/window/window_testing.h) and the timers fire as if that time had
// passed.
//
// Top-level windows and the border. A top-level window draws no frame (the
// device's full-screen windows are borderless, so the 240 x 320 window has a
// 240 x 320 client area even with WS_BORDER); a child with WS_BORDER gets a
// one-pixel black frame and a client area one pixel smaller on every side.
#pragma once

#include "platform/gui_types.h"
#include "platform/types.h"

// ---------------------------------------------------------------- errors
#define ERROR_INVALID_WINDOW_HANDLE 1400
#define ERROR_INVALID_THREAD_ID 1444
#define ERROR_NOT_ENOUGH_QUOTA 1816
#define ERROR_CLASS_ALREADY_EXISTS 1410
#define ERROR_CLASS_DOES_NOT_EXIST 1411
#define ERROR_CANNOT_FIND_WND_CLASS 1407
#define ERROR_HOTKEY_ALREADY_REGISTERED 1409
#define ERROR_HOTKEY_NOT_REGISTERED 1419
#define ERROR_TLW_WITH_WSCHILD 1406
#define ERROR_INVALID_INDEX 1413

// ---------------------------------------------------------------- styles
#define WS_OVERLAPPED 0x00000000u
#define WS_POPUP 0x80000000u
#define WS_CHILD 0x40000000u
#define WS_VISIBLE 0x10000000u
#define WS_DISABLED 0x08000000u
#define WS_CLIPSIBLINGS 0x04000000u
#define WS_CLIPCHILDREN 0x02000000u
#define WS_BORDER 0x00800000u
#define WS_VSCROLL 0x00200000u
#define WS_HSCROLL 0x00100000u
#define WS_GROUP 0x00020000u
#define WS_TABSTOP 0x00010000u

// Extended styles: WS_EX_TOPMOST keeps a top-level window above the others.
#define WS_EX_TOPMOST 0x00000008u
#define WS_EX_CLIENTEDGE 0x00000200u

// Class styles. CS_DBLCLKS: a second WM_LBUTTONDOWN within
// GetDoubleClickTime and 4 pixels of the first arrives as WM_LBUTTONDBLCLK.
#define CS_VREDRAW 0x0001u
#define CS_HREDRAW 0x0002u
#define CS_DBLCLKS 0x0008u

#define CW_USEDEFAULT (static_cast<int>(0x80000000u))

// ---------------------------------------------------------------- messages
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETREDRAW 0x000B
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_ERASEBKGND 0x0014
#define WM_SHOWWINDOW 0x0018
#define WM_CANCELMODE 0x001F
#define WM_WINDOWPOSCHANGED 0x0047
#define WM_NOTIFY 0x004E
#define WM_HELP 0x0053
#define WM_SETFONT 0x0030
#define WM_GETFONT 0x0031
#define WM_GETDLGCODE 0x0087
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_COMMAND 0x0111
#define WM_TIMER 0x0113
#define WM_HSCROLL 0x0114
#define WM_VSCROLL 0x0115
#define WM_CTLCOLORMSGBOX 0x0132
#define WM_CTLCOLOREDIT 0x0133
#define WM_CTLCOLORLISTBOX 0x0134
#define WM_CTLCOLORBTN 0x0135
#define WM_CTLCOLORDLG 0x0136
#define WM_CTLCOLORSCROLLBAR 0x0137
#define WM_CTLCOLORSTATIC 0x0138
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
#define WM_CAPTURECHANGED 0x0215
#define WM_HOTKEY 0x0312
#define WM_APPCOMMAND 0x0319
#define WM_USER 0x0400
#ifndef WM_APP
#define WM_APP 0x8000
#endif

// The player's own message from worker threads to its window: wParam a
// code, lParam its value (the codes belong to the player).
#ifndef WM_PLAYER_EVENT
#define WM_PLAYER_EVENT (WM_APP + 1000)
#endif

// WM_ACTIVATE, low word of wParam (high word: minimised, always 0 here);
// lParam is the window losing or gaining activation, or null.
#define WA_INACTIVE 0
#define WA_ACTIVE 1
#define WA_CLICKACTIVE 2

// Mouse (stylus) messages: lParam = MAKELPARAM(x, y) in client
// coordinates; wParam has MK_LBUTTON while the stylus touches the screen.
#define MK_LBUTTON 0x0001
#define GET_X_LPARAM(lp) (static_cast<int>(static_cast<short>(LOWORD(lp))))
#define GET_Y_LPARAM(lp) (static_cast<int>(static_cast<short>(HIWORD(lp))))

// WM_SIZE wParam.
#define SIZE_RESTORED 0

// WM_GETDLGCODE answers.
#define DLGC_WANTARROWS 0x0001
#define DLGC_WANTTAB 0x0002
#define DLGC_WANTALLKEYS 0x0004
#define DLGC_WANTCHARS 0x0080

// ---------------------------------------------------------------- keys
#define VK_LBUTTON 0x01
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_INSERT 0x2D
#define VK_DELETE 0x2E
#define VK_LWIN 0x5B
// The device's action (centre) button, its five application buttons and the
// power key.
#define VK_ACTION 0x86
#define VK_F1 0x70
#define VK_APP1 0xC1
#define VK_APP2 0xC2
#define VK_APP3 0xC3
#define VK_APP4 0xC4
#define VK_APP5 0xC5
#define VK_APP6 0xC6
#define VK_OFF 0xDF
// The keyboard's media keys. They reach no focus window: the window system
// turns a press into WM_APPCOMMAND for the active top-level window (where
// DefWindowProc's chain ends on Windows), wParam the focus window, lParam's
// high word the command (GET_APPCOMMAND_LPARAM).
#define VK_MEDIA_NEXT_TRACK 0xB0
#define VK_MEDIA_PREV_TRACK 0xB1
#define VK_MEDIA_STOP 0xB2
#define VK_MEDIA_PLAY_PAUSE 0xB3
#define APPCOMMAND_MEDIA_NEXTTRACK 11
#define APPCOMMAND_MEDIA_PREVIOUSTRACK 12
#define APPCOMMAND_MEDIA_STOP 13
#define APPCOMMAND_MEDIA_PLAY_PAUSE 14
#define FAPPCOMMAND_KEY 0
#define FAPPCOMMAND_MASK 0xF000
#define GET_APPCOMMAND_LPARAM(lParam) (static_cast<short>(HIWORD(lParam) & ~FAPPCOMMAND_MASK))

// Hot-key modifiers (RegisterHotKey); MOD_KEYUP also reports the release.
#define MOD_ALT 0x0001
#define MOD_CONTROL 0x0002
#define MOD_SHIFT 0x0004
#define MOD_WIN 0x0008
#define MOD_KEYUP 0x1000

// keybd_event flags.
#define KEYEVENTF_KEYUP 0x0002
#define KEYEVENTF_SILENT 0x0004

// ---------------------------------------------------------------- records
typedef struct tagWNDCLASSW {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
} WNDCLASSW, *LPWNDCLASSW;

// WM_CREATE's lParam.
typedef struct tagCREATESTRUCTW {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
} CREATESTRUCTW, *LPCREATESTRUCTW;

typedef struct tagPAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
} PAINTSTRUCT, *LPPAINTSTRUCT;

// The head of every WM_NOTIFY record (lParam); wParam is the sender's id.
typedef struct tagNMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
} NMHDR, *LPNMHDR;

// Generic notification codes every control may send.
#define NM_FIRST 0u
#define NM_CLICK (NM_FIRST - 2)
#define NM_DBLCLK (NM_FIRST - 3)
#define NM_RETURN (NM_FIRST - 4)
#define NM_SETFOCUS (NM_FIRST - 7)
#define NM_KILLFOCUS (NM_FIRST - 8)

// ---------------------------------------------------------------- classes
// Registers a class; its name is compared ignoring case. The atom is
// non-zero on success; 0 with ERROR_CLASS_ALREADY_EXISTS for a name in use,
// ERROR_INVALID_PARAMETER without a name or procedure. The background brush
// fills the invalid region on WM_ERASEBKGND (DefWindowProcW); a null brush
// leaves it as it was.
WORD RegisterClassW(const WNDCLASSW* windowClass);
// Copies the window's class name (at most count - 1 units and a
// terminator); answers the length copied.
int GetClassNameW(HWND window, LPWSTR name, int count);

// ---------------------------------------------------------------- windows
// Creates a window of a registered class. A child (WS_CHILD) needs a parent
// and takes `menu` as its control id; its position is relative to the
// parent's client area. The new window is placed at the top of its siblings
// (top-level windows with WS_EX_TOPMOST above the rest). WM_CREATE comes
// first (answer -1 destroys the window again: null result), then WM_SIZE
// (client size) and WM_MOVE; with WS_VISIBLE the window is then shown and
// invalidated. Null with ERROR_CANNOT_FIND_WND_CLASS
// for an unknown class, ERROR_TLW_WITH_WSCHILD for a child without parent.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param);
#define CreateWindowW(cls, name, style, x, y, w, h, parent, menu, inst, param) \
  CreateWindowExW(0, cls, name, style, x, y, w, h, parent, menu, inst, param)
// Destroys the window and its children: WM_DESTROY to the children first
// (deepest first), then to the window; the handles go after that.
// Focus, capture and activation move away from destroyed windows; the
// screen area it covered is repainted by the windows below. Only the owning
// thread may destroy a window (ERROR_ACCESS_DENIED otherwise).
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
// WS_VISIBLE of the window and of all its ancestors.
BOOL IsWindowVisible(HWND window);
BOOL IsChild(HWND parent, HWND window);
HWND GetParent(HWND window);
// The child's control id / the child of `dialog` with that id.
int GetDlgCtrlID(HWND window);
HWND GetDlgItem(HWND dialog, int id);
// A window with WS_DISABLED gets no stylus or key input.

// The per-window words: GWL_STYLE, GWL_EXSTYLE, GWL_ID, GWL_WNDPROC and a
// pointer-sized user word GWL_USERDATA for the control's own record.
// Changing GWL_STYLE's WS_VISIBLE does not show or hide (use ShowWindow).
#define GWL_WNDPROC (-4)
#define GWL_ID (-12)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWL_USERDATA (-21)
#define GWLP_WNDPROC GWL_WNDPROC
#define GWLP_ID GWL_ID
#define GWLP_USERDATA GWL_USERDATA
LONG_PTR GetWindowLongPtrW(HWND window, int index);
// Answers the previous value.
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
LONG GetWindowLongW(HWND window, int index);
LONG SetWindowLongW(HWND window, int index, LONG value);

// The default handling: WM_CLOSE destroys the window; WM_ERASEBKGND fills
// the update region with the class brush (answers 1); WM_SETTEXT /
// WM_GETTEXT / WM_GETTEXTLENGTH keep the window text; WM_PAINT validates;
// WM_HELP and WM_CTLCOLOR* go to the parent of a child (0 for a top-level
// window); WM_GETFONT answers 0; everything else answers 0.
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The window text (WM_SETTEXT / WM_GETTEXT through the window procedure).
BOOL SetWindowTextW(HWND window, LPCWSTR text);
int GetWindowTextW(HWND window, LPWSTR text, int count);
int GetWindowTextLengthW(HWND window);

// ---------------------------------------------------------------- placement
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_SHOWNA 8
// Shows or hides (answers whether it was visible). Showing a top-level
// window also activates it, except with SW_SHOWNOACTIVATE and SW_SHOWNA.
BOOL ShowWindow(HWND window, int command);
// Moves and sizes (WM_MOVE, WM_SIZE when they change); with repaint the
// uncovered and the new areas are invalidated.
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);

// SetWindowPos insert-after values and flags.
#define HWND_TOP (reinterpret_cast<HWND>(static_cast<intptr_t>(0)))
#define HWND_BOTTOM (reinterpret_cast<HWND>(static_cast<intptr_t>(1)))
#define HWND_TOPMOST (reinterpret_cast<HWND>(static_cast<intptr_t>(-1)))
#define HWND_NOTOPMOST (reinterpret_cast<HWND>(static_cast<intptr_t>(-2)))
#define SWP_NOSIZE 0x0001u
#define SWP_NOMOVE 0x0002u
#define SWP_NOZORDER 0x0004u
#define SWP_NOREDRAW 0x0008u
#define SWP_NOACTIVATE 0x0010u
#define SWP_FRAMECHANGED 0x0020u
#define SWP_SHOWWINDOW 0x0040u
#define SWP_HIDEWINDOW 0x0080u
// What WM_WINDOWPOSCHANGED's lParam points to: the new place, with
// SWP_NOMOVE / SWP_NOSIZE in flags when the window did not move / change
// size.
typedef struct tagWINDOWPOS {
  HWND hwnd;
  HWND hwndInsertAfter;
  int x;
  int y;
  int cx;
  int cy;
  UINT flags;
} WINDOWPOS, *LPWINDOWPOS;
// Placement and z-order in one call. insertAfter: HWND_TOP (top of its
// band), HWND_BOTTOM, HWND_TOPMOST (joins the topmost band, WS_EX_TOPMOST),
// HWND_NOTOPMOST (leaves it, placed at the top of the others) or a sibling
// to go just below. A top-level window is activated unless SWP_NOACTIVATE.
// The window then gets WM_WINDOWPOSCHANGED, on which DefWindowProcW sends
// WM_MOVE (when it moved) and then WM_SIZE (when its size changed).
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags);
// Screen coordinates of the whole window / the client area from (0, 0).
BOOL GetWindowRect(HWND window, LPRECT rect);
BOOL GetClientRect(HWND window, LPRECT rect);
BOOL ClientToScreen(HWND window, LPPOINT point);
// The deepest visible, enabled window at a screen point; null when none.
HWND WindowFromPoint(POINT point);

// SM_CXSCREEN / SM_CYSCREEN: 240 and 320.
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CXVSCROLL 2
#define SM_CYHSCROLL 3
#define SM_CXBORDER 5
#define SM_CYBORDER 6
int GetSystemMetrics(int index);
// 500 ms.
UINT GetDoubleClickTime();

// ---------------------------------------------------------------- painting
// Adds a client rectangle (null: the whole client area) to the window's
// invalid region; `erase` asks for WM_ERASEBKGND in BeginPaint. A WM_PAINT
// is then pending for the window until the region is validated.
BOOL InvalidateRect(HWND window, LPCRECT rect, BOOL erase);
BOOL ValidateRect(HWND window, LPCRECT rect);
// The bounding box of the invalid region (client coordinates); FALSE when
// nothing is invalid.
BOOL GetUpdateRect(HWND window, LPRECT rect, BOOL erase);
// Sends WM_PAINT now when the window has an invalid region (not its
// children's).
BOOL UpdateWindow(HWND window);
// For WM_PAINT: a DC clipped to the invalid region (and the visible part),
// rcPaint its bounding box, WM_ERASEBKGND sent first when asked for; the
// region is validated. EndPaint releases the DC.
HDC BeginPaint(HWND window, LPPAINTSTRUCT paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);
// A DC on the window's client area, clipped to its visible part, which
// follows the window when it moves or is covered (a DC kept for the whole
// run stays right). Null window: the whole screen. ReleaseDC gives it back.
// Any thread may draw through a DC it holds.
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);

// ---------------------------------------------------------------- focus
// Keyboard focus: WM_KILLFOCUS to the old, WM_SETFOCUS to the new window;
// answers the previous focus. Null removes the focus. Focusing a window of
// another top-level window activates that one.
HWND SetFocus(HWND window);
HWND GetFocus();
// SetForegroundWindow raises the window to the top of its band and makes
// it the active top-level window: it gets WM_ACTIVATE(WA_ACTIVE) and the
// old one WM_ACTIVATE(WA_INACTIVE). For a window of another process (from
// FindWindowW) it brings that process's window to the front and switches
// its display on.
HWND GetActiveWindow();
BOOL SetForegroundWindow(HWND window);
HWND GetForegroundWindow();
// Stylus capture: a window that gets WM_LBUTTONDOWN captures the stylus
// until WM_LBUTTONUP or ReleaseCapture (which sends WM_CAPTURECHANGED);
// meanwhile every stylus message goes to it.
BOOL ReleaseCapture();

// ---------------------------------------------------------------- messages
// Waits for the next message of the calling thread's queue for `window`
// (null: every window of the thread and thread messages), within
// [filterMin, filterMax] (0, 0: all). Sent messages are handled while it
// waits. Answers 0 for WM_QUIT, -1 for an invalid window, else non-zero.
BOOL GetMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax);
#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u
// As GetMessageW without waiting: FALSE when nothing is there.
BOOL PeekMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT remove);
// Waits until a message arrives in the calling thread's queue.
BOOL WaitMessage();
// WM_KEYDOWN of a key that types a character posts WM_CHAR after it
// (VK_BACK 8, VK_RETURN 13, VK_ESCAPE 27, VK_SPACE, digits, letters in
// lower case; text input from the presentation arrives as WM_CHAR itself).
BOOL TranslateMessage(const MSG* message);
// Calls the window procedure of message->hwnd (the timer procedure of a
// WM_TIMER with one); 0 for thread messages.
LRESULT DispatchMessageW(const MSG* message);
// Posts to the window's owning thread; a null window posts a thread message
// to the calling thread. FALSE with ERROR_INVALID_WINDOW_HANDLE for a window
// that does not exist, ERROR_NOT_ENOUGH_QUOTA when the queue holds 10000
// messages already.
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Posts a message without window to a thread's queue; FALSE with
// ERROR_INVALID_THREAD_ID when that thread has no queue (it has never called
// this service).
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// Calls the window procedure and answers its result: directly on the owning
// thread; from another thread through the owner's queue, waiting for it.
// 0 with ERROR_INVALID_WINDOW_HANDLE for an invalid window; 0 when the
// window is destroyed or its thread ends before it handled the message.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Asks the calling thread's loop to end: GetMessageW answers WM_QUIT with
// wParam = exitCode once the queue holds nothing else.
void PostQuitMessage(int exitCode);

// ---------------------------------------------------------------- timers
typedef void (*TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);
// Starts or restarts timer `id` of the window (a null window: a thread
// timer with a new id, which is answered). WM_TIMER(wParam id, lParam the
// procedure) is due every `elapse` ms on the layer clock (at least 10 ms);
// like WM_PAINT it is generated when the queue is otherwise empty, and one
// pending tick is not repeated however late it is. Answers the id, 0 for an
// invalid window.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC procedure);
BOOL KillTimer(HWND window, UINT_PTR id);

// ---------------------------------------------------------------- keys
// System-wide hot keys: while registered, the key pressed on the device (an
// application button, or keybd_event) arrives as WM_HOTKEY(wParam id,
// lParam MAKELPARAM(modifiers, vk)) at the window, whichever window has the
// focus; a key without hot key goes to the focus window as WM_KEYDOWN /
// WM_KEYUP (a media key as WM_APPCOMMAND, see VK_MEDIA_PLAY_PAUSE).
// ERROR_HOTKEY_ALREADY_REGISTERED when another window holds the
// key or the window already uses the id; the device's shell holds the
// application buttons VK_APP1..VK_APP6 until UnregisterFunc1 frees them.
BOOL RegisterHotKey(HWND window, int id, UINT modifiers, UINT vk);
BOOL UnregisterHotKey(HWND window, int id);
// Frees a key held by another window of the system (the device's shell
// holds the application buttons); found at run time in "coredll.dll".
BOOL UnregisterFunc1(UINT modifiers, UINT vk);
// Synthesises a key press or release (KEYEVENTF_KEYUP) as if the device's
// key was pressed. VK_OFF switches the device off: the display goes dark
// (ExtEscape reads it off) until a key or a stylus touch wakes it.
void keybd_event(BYTE vk, BYTE scan, DWORD flags, ULONG_PTR extraInfo);
// Down state of a key (high bit) as the thread's messages have seen it.
SHORT GetKeyState(int vk);

// ---------------------------------------------------------------- finding
// The top-level window of this class (ignoring case) and title (null: any),
// topmost first. When this process has none, the top-level windows that
// other processes of the same user have published are searched: the answer
// is then a stand-in handle that IsWindow accepts while that window lives,
// on which SetForegroundWindow acts in the other process (front, display
// on), PostMessageW delivers messages that carry no pointers (WM_NULL,
// WM_CLOSE, WM_COMMAND, WM_HOTKEY, WM_KEYDOWN, WM_KEYUP, WM_CHAR; others
// fail with ERROR_ACCESS_DENIED) and SendMessageW(WM_NULL) checks that it
// still answers.
HWND FindWindowW(LPCWSTR className, LPCWSTR windowName);
