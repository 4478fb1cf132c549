// The device message box without automation: drawn above everything, with
// its own loop that keys end and that hands a WM_QUIT on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "platform/commctrl/commctrl.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/screen.h"
#include "platform/kernel/threads.h"
#include "platform/window/window_testing.h"

namespace {

enum class Then { PressEnter, Quit };
Then then = Then::PressEnter;
uint32_t captionPixel = 0;
int taps = 0;

LRESULT OwnerProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_TIMER) {
    KillTimer(h, w);
    // The box is on the screen now: its caption bar crosses the middle.
    uint32_t column[320];
    gdi::ReadScreen(RECT{225, 0, 226, 320}, column, 1);
    for (uint32_t p : column) {
      if (p == gdi::DisplayPixel(RGB(0, 0, 128))) captionPixel = p;
    }
    if (then == Then::PressEnter) {
      PostMessageW(h, WM_KEYDOWN, VK_RETURN, 0);  // a key for the owner goes to the box
    } else {
      PostQuitMessage(7);
    }
    return 0;
  }
  if (m == WM_LBUTTONDOWN) ++taps;
  return DefWindowProcW(h, m, w, l);
}

TEST(CommctrlMessageBox, ModalLoopEndsOnEnterAndPassesQuitOn) {
  unsetenv("QMTARVO_AUTOMATION");
  // A host window someone could answer in (SDL's dummy video driver: the
  // box is what this test is about, not SDL).
  setenv("QMTARVO_VIDEO", "sdl", 1);
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  WNDCLASSW wc{};
  wc.lpfnWndProc = OwnerProc;
  wc.lpszClassName = u"CcModalOwner";
  RegisterClassW(&wc);
  HWND owner = CreateWindowExW(0, u"CcModalOwner", u"", WS_VISIBLE, 0, 0, 240, 320, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  auto tick = [] {
    Sleep(100);
    TestAdvanceClock(100);
  };

  SetTimer(owner, 1, 50, nullptr);
  PostMessageW(owner, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));  // dropped while the box is up
  std::thread clock(tick);
  EXPECT_EQ(MessageBoxW(owner, u"Text of the box", u"Caption", MB_OK), IDOK);
  clock.join();
  EXPECT_EQ(captionPixel, gdi::DisplayPixel(RGB(0, 0, 128)));
  EXPECT_EQ(taps, 0);

  then = Then::Quit;
  SetTimer(owner, 2, 50, nullptr);
  std::thread clock2(tick);
  EXPECT_EQ(MessageBoxW(owner, u"again", nullptr, MB_OK), IDOK);
  clock2.join();
  MSG msg{};
  BOOL got = TRUE;
  while ((got = PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) && msg.message != WM_QUIT) DispatchMessageW(&msg);
  ASSERT_TRUE(got);
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 7u);
  DestroyWindow(owner);
}

}  // namespace
