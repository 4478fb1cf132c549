// The player draws on its one window DC from the window thread and the play
// control thread at once while the display driver reads the screen: every
// call must be whole (no torn state, no data race).
#include <atomic>
#include <thread>

#include "tests/gdi/canvas.h"

namespace {

TEST(GdiThreads, TwoPaintersAndADriverShareTheScreen) {
  gditest::Canvas c(16);
  RECT visible[] = {{0, 0, 240, 320}};
  HDC window = gdi::CreateWindowDC(POINT{0, 0}, visible, 1);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0)), white = CreateSolidBrush(RGB(255, 255, 255));
  std::atomic<bool> stop{false};
  std::atomic<int> frames{0};
  std::thread driver([&] {
    std::vector<uint32_t> copy(240 * 320);
    // One look after the painters are done as well, so that a driver the
    // scheduler kept waiting still reads a frame.
    bool last = false;
    do {
      last = stop;
      RECT d = gdi::TakeScreenDamage();
      if (d.left < d.right) {
        gdi::ReadScreen(RECT{0, 0, 240, 320}, copy.data(), 240);
        ++frames;
      }
    } while (!last);
  });
  auto painter = [&](int top, HBRUSH brush) {
    for (int i = 0; i < 300; ++i) {
      RECT cell{10, top, 100, top + 14};
      FillRect(window, &cell, brush);
      DrawTextW(window, u"00:12", -1, &cell, 0x925);
      SetROP2(window, R2_XORPEN);
      MoveToEx(window, 60, top + 20, nullptr);
      LineTo(window, 8, top + 30);
      SetROP2(window, R2_COPYPEN);
    }
  };
  std::thread a(painter, 20, red), b(painter, 200, white);
  a.join();
  b.join();
  stop = true;
  driver.join();
  EXPECT_GT(frames.load(), 0);
  // Each painter's last fill and text stand whole in its own cell.
  EXPECT_EQ(gditest::At(11, 21), 0xFF0000u);
  EXPECT_EQ(gditest::At(11, 201), 0xFFFFFFu);
  EXPECT_TRUE(gdi::DeleteWindowDC(window));
  DeleteObject(red);
  DeleteObject(white);
}

}  // namespace
