// Windows on the screen: painting clipped to visible regions, DCs that
// follow their window, z-order, focus and activation, stylus routing and
// hot keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel/errors.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/screen.h"
#include "platform/window/input.h"
#include "platform/window/window.h"

namespace {

// Checks windows through what can be observed from outside: screen pixels, the messages their
// procedure gets, and the state the window calls report. The fixture puts a red top-level window
// on the screen with a blue bordered child inside it, and both use Proc, which records selected
// messages in g_events and the last paint rectangle in g_lastPaint. Input is injected into the
// queue and takes effect for the tests once Pump has dispatched it. Tests clear g_events before
// the step they examine, because the vector keeps growing until then.
struct Event {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
std::vector<Event> g_events;
RECT g_lastPaint{};

// Acts as the filter for g_events. Painting, sizing and similar messages are left out, so the
// tests can compare whole message lists exactly.
bool Interesting(UINT m) {
  switch (m) {
    case WM_ACTIVATE:
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_MOUSEMOVE:
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
    case WM_HOTKEY:
    case WM_DESTROY:
    case WM_CLOSE: return true;
  }
  return false;
}

// Records before handling, so the order in g_events is the order of arrival. BeginPaint and
// EndPaint must run for WM_PAINT: they validate the update region, and without that the message
// would keep coming and Pump would not end.
LRESULT Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (Interesting(m)) g_events.push_back(Event{w, m, wp, lp});
  if (m == WM_PAINT) {
    PAINTSTRUCT ps;
    BeginPaint(w, &ps);
    g_lastPaint = ps.rcPaint;
    EndPaint(w, &ps);
    return 0;
  }
  if (m == WM_CLOSE) return 0;  // kept: the tests close nothing by accident
  return DefWindowProcW(w, m, wp, lp);
}

// The rectangle excludes its right and bottom edges, so x + 1 and y + 1 select exactly one pixel.
uint32_t Pixel(int x, int y) {
  uint32_t p = 0;
  gdi::ReadScreen(RECT{x, y, x + 1, y + 1}, &p, 1);
  return p;
}

class WindowUi : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gdi::SetDisplayFormat(32, 96));
    red = CreateSolidBrush(RGB(255, 0, 0));
    blue = CreateSolidBrush(RGB(0, 0, 255));
    green = CreateSolidBrush(RGB(0, 255, 0));
    Register(u"UiTop", red, 0);
    Register(u"UiChild", blue, CS_DBLCLKS);
    top = CreateWindowExW(0, u"UiTop", u"top", WS_VISIBLE, 0, 0, 240, 320, nullptr, nullptr, nullptr, nullptr);
    // The child covers 10..59 by 10..49 of the screen, as the parent starts at 0,0 and has no
    // border. For a child window the menu argument carries the control id, here 7.
    child = CreateWindowExW(0, u"UiChild", nullptr, WS_CHILD | WS_VISIBLE | WS_BORDER, 10, 10, 50, 40, top,
                            reinterpret_cast<HMENU>(7), nullptr, nullptr);
    ASSERT_TRUE(top && child);
    // Lets both windows paint first, so the tests start from known pixels and without pending
    // updates; the activation messages of creation are then cleared.
    Pump();
    g_events.clear();
  }
  void TearDown() override {
    // Destroying the parent also destroys the child, so the brushes are deleted when neither
    // window can paint with them any more.
    DestroyWindow(top);
    DeleteObject(red);
    DeleteObject(blue);
    DeleteObject(green);
  }
  static void Register(const char16_t* name, HBRUSH background, UINT style) {
    WNDCLASSW wc{};
    wc.style = style;
    wc.lpfnWndProc = Proc;
    wc.hbrBackground = background;
    wc.lpszClassName = name;
    RegisterClassW(&wc);
  }
  // TranslateMessage posts a WM_CHAR for a key that yields a character, and the same loop then
  // picks it up.
  static void Pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }
  // A null window selects the messages of all windows; otherwise only those of w are returned, in
  // order of arrival.
  std::vector<UINT> Messages(HWND w) {
    std::vector<UINT> out;
    for (const Event& e : g_events)
      if (!w || e.window == w) out.push_back(e.message);
    return out;
  }
  HBRUSH red, blue, green;
  HWND top = nullptr, child = nullptr;
};

// Screen pixels are compared as 0xRRGGBB, while a COLORREF has red in its low byte: RGB(255, 0, 0)
// is 0x0000FF but reads back as 0xFF0000.
constexpr uint32_t kRed = 0xFF0000, kBlue = 0x0000FF, kGreen = 0x00FF00, kBlack = 0;

TEST_F(WindowUi, PaintingIsClippedToWhatIsVisibleAndDcsFollowTheirWindow) {
  EXPECT_EQ(Pixel(5, 5), kRed);
  EXPECT_EQ(Pixel(10, 10), kBlack);  // the child's border
  // The last border pixel: 10 + 50 - 1 = 59 across and 10 + 40 - 1 = 49 down.
  EXPECT_EQ(Pixel(59, 49), kBlack);
  EXPECT_EQ(Pixel(11, 11), kBlue);
  RECT client;
  GetClientRect(child, &client);
  // The border takes one pixel on each side, so 50 x 40 leaves 48 x 38.
  EXPECT_EQ(client.right, 48);
  EXPECT_EQ(client.bottom, 38);

  // A DC of the parent kept across moves: never over the child.
  HDC dc = GetDC(top);
  RECT all{0, 0, 240, 320};
  FillRect(dc, &all, green);
  EXPECT_EQ(Pixel(5, 5), kGreen);
  EXPECT_EQ(Pixel(30, 30), kBlue);
  // Moves the child off 30,30 and onto 120,120. The DC obtained before the move must follow this
  // change of the visible region.
  ASSERT_TRUE(MoveWindow(child, 100, 100, 50, 40, TRUE));
  Pump();
  EXPECT_EQ(Pixel(30, 30), kRed);  // uncovered: repainted with the class brush
  EXPECT_EQ(Pixel(120, 120), kBlue);
  FillRect(dc, &all, green);
  EXPECT_EQ(Pixel(30, 30), kGreen);
  EXPECT_EQ(Pixel(120, 120), kBlue);

  // A topmost window above covers part of the parent.
  HWND over = CreateWindowExW(WS_EX_TOPMOST, u"UiChild", nullptr, WS_VISIBLE, 0, 200, 240, 120, nullptr, nullptr,
                              nullptr, nullptr);
  Pump();
  // The window above starts at y = 200, so the fill must stop there: y = 250 keeps its blue and y
  // = 150 turns green.
  FillRect(dc, &all, green);
  EXPECT_EQ(Pixel(5, 250), kBlue);
  EXPECT_EQ(Pixel(5, 150), kGreen);
  // Sent below the parent, it shows nothing of itself.
  ASSERT_TRUE(SetWindowPos(over, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE));
  ASSERT_TRUE(SetWindowPos(over, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE));
  Pump();
  // The parent covers the whole screen area of the other window, so the fill now reaches y = 250
  // too.
  FillRect(dc, &all, green);
  EXPECT_EQ(Pixel(5, 250), kGreen);
  ReleaseDC(top, dc);
  DestroyWindow(over);
  Pump();

  // BeginPaint gets the invalid rectangle.
  RECT part{3, 4, 20, 9};
  InvalidateRect(top, &part, TRUE);
  // Sends WM_PAINT directly instead of waiting for the queue. The Pump before it has used up older
  // updates, so the rectangle received is exactly the one invalidated here.
  UpdateWindow(top);
  EXPECT_EQ(g_lastPaint.left, 3);
  EXPECT_EQ(g_lastPaint.top, 4);
  EXPECT_EQ(g_lastPaint.right, 20);
  EXPECT_EQ(g_lastPaint.bottom, 9);
  EXPECT_EQ(Pixel(5, 5), kRed);   // erased with the class brush
  EXPECT_EQ(Pixel(5, 12), kGreen);  // outside the invalid part
}

TEST_F(WindowUi, PlacementAndZOrderAreKept) {
  HWND second = CreateWindowExW(0, u"UiTop", u"second", WS_VISIBLE, 0, 26, 240, 294, nullptr, nullptr, nullptr, nullptr);
  RECT r;
  ASSERT_TRUE(SetWindowPos(top, HWND_TOPMOST, 0, 0, 240, 320, SWP_SHOWWINDOW));
  // Both windows cover this point, so the answer depends only on the z-order.
  EXPECT_EQ(WindowFromPoint(POINT{5, 100}), top);
  // Top edge 26 plus height 268 gives the bottom edge 294.
  ASSERT_TRUE(SetWindowPos(top, HWND_NOTOPMOST, 0, 26, 240, 268, SWP_NOACTIVATE));
  GetWindowRect(top, &r);
  EXPECT_EQ(r.top, 26);
  EXPECT_EQ(r.bottom, 294);
  // Leaving the topmost band puts it at the top of the others.
  EXPECT_EQ(WindowFromPoint(POINT{5, 100}), top);
  ASSERT_TRUE(SetWindowPos(second, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
  EXPECT_EQ(WindowFromPoint(POINT{5, 100}), second);
  // The first window ends at 294, so only the second, which reaches 26 + 294 = 320, covers y =
  // 300.
  EXPECT_EQ(WindowFromPoint(POINT{5, 300}), second);
  EXPECT_EQ(WindowFromPoint(POINT{12, 40}), second);
  ShowWindow(second, SW_HIDE);
  // The child moved along with its parent and now starts at 10,36, so 12,40 lies inside it once
  // the window above is hidden.
  EXPECT_EQ(WindowFromPoint(POINT{12, 40}), child);
  EXPECT_FALSE(IsWindowVisible(second));
  DestroyWindow(second);
  EXPECT_EQ(GetDlgItem(top, 7), child);
  EXPECT_EQ(GetDlgCtrlID(child), 7);
  EXPECT_EQ(GetParent(child), top);
}

TEST_F(WindowUi, DestroyingSendsWmDestroyToChildrenFirst) {
  HWND inner = CreateWindowExW(0, u"UiChild", nullptr, WS_CHILD, 0, 0, 5, 5, child, nullptr, nullptr, nullptr);
  ASSERT_TRUE(DestroyWindow(top));
  std::vector<HWND> order;
  // Destroying may also record focus and activation messages, so only WM_DESTROY is kept for the
  // order.
  for (const Event& e : g_events)
    if (e.message == WM_DESTROY) order.push_back(e.window);
  EXPECT_EQ(order, (std::vector<HWND>{inner, child, top}));
  EXPECT_FALSE(IsWindow(inner));
  EXPECT_FALSE(IsWindow(child));
  // Keeps TearDown from using a handle that is already destroyed.
  top = nullptr;
}

TEST_F(WindowUi, FocusAndActivationMessagesComeInOrder) {
  EXPECT_EQ(GetActiveWindow(), top);
  EXPECT_EQ(GetFocus(), top);
  g_events.clear();
  // SetFocus returns the window that had the focus before.
  EXPECT_EQ(SetFocus(child), top);
  EXPECT_EQ(GetFocus(), child);
  EXPECT_EQ(Messages(nullptr), (std::vector<UINT>{WM_KILLFOCUS, WM_SETFOCUS}));
  EXPECT_EQ(g_events[0].window, top);
  EXPECT_EQ(g_events[1].window, child);

  // The host window loses and regains the focus.
  g_events.clear();
  InjectActivate(false);
  Pump();
  ASSERT_EQ(Messages(nullptr), (std::vector<UINT>{WM_KILLFOCUS, WM_ACTIVATE}));
  EXPECT_EQ(LOWORD(g_events[1].wParam), WA_INACTIVE);
  EXPECT_EQ(GetActiveWindow(), nullptr);
  g_events.clear();
  InjectActivate(true);
  Pump();
  ASSERT_FALSE(g_events.empty());
  EXPECT_EQ(g_events[0].message, static_cast<UINT>(WM_ACTIVATE));
  EXPECT_EQ(LOWORD(g_events[0].wParam), WA_ACTIVE);
  // The focus comes back to the top-level window, not to the child that held it before.
  EXPECT_EQ(GetFocus(), top);

  // Another top-level window activated: the first is told first.
  HWND second = CreateWindowExW(0, u"UiTop", nullptr, WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  g_events.clear();
  // Puts the activation in a known state, so that the next call really switches windows. It may or
  // may not send messages itself, which is why only the last two activations are examined.
  ASSERT_TRUE(SetForegroundWindow(top));
  ASSERT_TRUE(SetForegroundWindow(second));
  std::vector<Event> acts;
  for (const Event& e : g_events)
    if (e.message == WM_ACTIVATE) acts.push_back(e);
  ASSERT_GE(acts.size(), 2u);
  EXPECT_EQ(acts[acts.size() - 2].window, top);
  EXPECT_EQ(LOWORD(acts[acts.size() - 2].wParam), WA_INACTIVE);
  EXPECT_EQ(acts.back().window, second);
  EXPECT_EQ(LOWORD(acts.back().wParam), WA_ACTIVE);
  DestroyWindow(second);
  // With the active window gone, the activation falls back to the remaining one.
  EXPECT_EQ(GetActiveWindow(), top);
}

TEST_F(WindowUi, StylusGoesToTheWindowUnderItAndStaysWithItUntilReleased) {
  // The point decides the target only on the way down. The child then keeps the stylus until the
  // release, even at 200,250, and the next press is routed by position again.
  InjectStylus(StylusAction::Down, 20, 30);
  InjectStylus(StylusAction::Move, 200, 250);  // far outside the child
  InjectStylus(StylusAction::Up, 200, 250);
  InjectStylus(StylusAction::Down, 200, 250);
  Pump();
  ASSERT_EQ(Messages(nullptr), (std::vector<UINT>{WM_LBUTTONDOWN, WM_MOUSEMOVE, WM_LBUTTONUP, WM_LBUTTONDOWN}));
  EXPECT_EQ(g_events[0].window, child);
  // The child's client area starts at 11,11, inside the border, so 20,30 becomes 9,19.
  EXPECT_EQ(GET_X_LPARAM(g_events[0].lParam), 9);  // client coordinates inside the border
  EXPECT_EQ(GET_Y_LPARAM(g_events[0].lParam), 19);
  EXPECT_EQ(g_events[0].wParam, static_cast<WPARAM>(MK_LBUTTON));
  EXPECT_EQ(g_events[1].window, child);
  EXPECT_EQ(g_events[2].window, child);
  EXPECT_EQ(g_events[3].window, top);
  EXPECT_EQ(GET_X_LPARAM(g_events[3].lParam), 200);
  // Ends the open press, which would otherwise hold the stylus for the parent in the next part.
  InjectStylus(StylusAction::Up, 200, 250);
  Pump();

  // A second tap at the same place soon after is a double tap for a class
  // with CS_DBLCLKS.
  g_events.clear();
  for (int i = 0; i < 2; ++i) {
    InjectStylus(StylusAction::Down, 20, 30);
    // Lifting one pixel aside must still count as a tap in the same place.
    InjectStylus(StylusAction::Up, 21, 30);
  }
  Pump();
  // The second press arrives as WM_LBUTTONDBLCLK in place of WM_LBUTTONDOWN, not in addition to
  // it.
  EXPECT_EQ(Messages(child), (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}));
}

TEST_F(WindowUi, HotKeysNeedTheShellToLetGoAndBeatTheFocus) {
  SetFocus(child);
  // The shell holds the application buttons until UnregisterFunc1.
  EXPECT_FALSE(RegisterHotKey(top, 193, MOD_WIN, VK_APP1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HOTKEY_ALREADY_REGISTERED));
  ASSERT_TRUE(UnregisterFunc1(MOD_WIN, VK_APP1));
  ASSERT_TRUE(RegisterHotKey(top, 193, MOD_WIN, VK_APP1));
  g_events.clear();
  // No Windows key is injected: the button alone triggers the hot key, whose message still reports
  // MOD_WIN. Its release leaves no message in the list below.
  keybd_event(VK_APP1, 0, 0, 0);
  keybd_event(VK_APP1, 0, KEYEVENTF_KEYUP, 0);
  InjectKey(VK_LEFT, true);
  InjectKey(VK_LEFT, false);
  InjectPlainKey(VK_APP1, true);  // a keyboard key ignores hot keys
  // Gives one WM_CHAR per character and no key messages.
  InjectText("hé");
  InjectKey('A', true);
  Pump();
  ASSERT_EQ(Messages(nullptr),
            (std::vector<UINT>{WM_HOTKEY, WM_KEYDOWN, WM_KEYUP, WM_KEYDOWN, WM_CHAR, WM_CHAR, WM_KEYDOWN, WM_CHAR}));
  // The hot key goes to the window that registered it, although the child has the focus and gets
  // the ordinary keys.
  EXPECT_EQ(g_events[0].window, top);
  EXPECT_EQ(g_events[0].wParam, 193u);
  EXPECT_EQ(HIWORD(g_events[0].lParam), VK_APP1);
  EXPECT_EQ(LOWORD(g_events[0].lParam), MOD_WIN);
  EXPECT_EQ(g_events[1].window, child);
  EXPECT_EQ(g_events[1].wParam, static_cast<WPARAM>(VK_LEFT));
  EXPECT_EQ(g_events[3].wParam, static_cast<WPARAM>(VK_APP1));
  EXPECT_EQ(g_events[4].wParam, static_cast<WPARAM>(u'h'));
  EXPECT_EQ(g_events[5].wParam, static_cast<WPARAM>(u'\u00e9'));
  // No shift key is down, so the key A yields a lower-case letter.
  EXPECT_EQ(g_events[7].wParam, static_cast<WPARAM>(u'a'));  // TranslateMessage
  ASSERT_TRUE(UnregisterHotKey(top, 193));
  EXPECT_FALSE(UnregisterHotKey(top, 193));
  g_events.clear();
  keybd_event(VK_APP1, 0, 0, 0);
  Pump();
  // Once unregistered, the same button is an ordinary key press again.
  EXPECT_EQ(Messages(nullptr), (std::vector<UINT>{WM_KEYDOWN}));
}

}  // namespace

namespace {

TEST_F(WindowUi, TextWordsAndUpdateRegions) {
  ASSERT_TRUE(SetWindowTextW(top, u"Quillmoor - Tarvo"));
  // Room for 7 characters and the terminator; the whole title has 17.
  WCHAR text[8];
  EXPECT_EQ(GetWindowTextW(top, text, 8), 7);  // cut to the buffer, terminated
  EXPECT_EQ(std::u16string(text), u"Quillmo");
  EXPECT_EQ(GetWindowTextLengthW(top), 17);
  WCHAR cls[16];
  EXPECT_EQ(GetClassNameW(child, cls, 16), 7);
  EXPECT_EQ(std::u16string(cls), u"UiChild");
  // Class names are matched without regard to case.
  EXPECT_EQ(FindWindowW(u"UITOP", nullptr), top);
  EXPECT_EQ(FindWindowW(u"UiTop", u"Quillmoor - Tarvo"), top);
  EXPECT_EQ(FindWindowW(u"UiTop", u"other"), nullptr);

  int record = 0;
  // Returns the previous value, 0 for a fresh window. The pointer-sized call is used because a
  // LONG could cut off the address.
  EXPECT_EQ(SetWindowLongPtrW(child, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&record)), 0);
  EXPECT_EQ(GetWindowLongPtrW(child, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&record));
  LONG style = GetWindowLongW(child, GWL_STYLE);
  EXPECT_TRUE(style & WS_CHILD);
  SetWindowLongW(child, GWL_STYLE, static_cast<LONG>(style & ~WS_VISIBLE));
  EXPECT_TRUE(IsWindowVisible(child));  // only ShowWindow shows and hides
  EXPECT_EQ(GetWindowLongW(child, GWL_ID), 7);
  EXPECT_EQ(GetWindowLongPtrW(child, 12345), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));

  RECT r;
  EXPECT_FALSE(GetUpdateRect(top, &r, FALSE));
  // The reported rectangle is the smallest one around both parts: 0,0 to 120,230. The first ends
  // at y = 10, exactly where the child begins, so nothing is clipped from it.
  RECT a{0, 0, 30, 10}, b{100, 200, 120, 230};
  InvalidateRect(top, &a, FALSE);
  InvalidateRect(top, &b, FALSE);
  ASSERT_TRUE(GetUpdateRect(top, &r, FALSE));
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.right, 120);
  EXPECT_EQ(r.bottom, 230);
  // Removes only the first part; the bounds shrink to the second, which starts at 100,200.
  ValidateRect(top, &a);
  ASSERT_TRUE(GetUpdateRect(top, &r, FALSE));
  EXPECT_EQ(r.left, 100);
  EXPECT_EQ(r.top, 200);
  ValidateRect(top, nullptr);
  EXPECT_FALSE(GetUpdateRect(top, &r, FALSE));
  // The part under the child is not the parent's to paint.
  RECT under{20, 20, 40, 40};
  // The rectangle lies wholly within the child's 10..59 by 10..49, so nothing is left to update in
  // the parent.
  InvalidateRect(top, &under, FALSE);
  EXPECT_FALSE(GetUpdateRect(top, &r, FALSE));
}

}  // namespace
