// Controls reached from other threads as the player's workers reach them:
// the seek slider moved with PostMessageW, the list asked with SendMessageW
// (which the owning thread's loop serves).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/commctrl/commctrl.h"
#include "platform/kernel/threads.h"

namespace {

constexpr UINT kDone = WM_APP + 1;

LRESULT Plain(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }

TEST(CommctrlThreads, PostedAndSentFromAnotherThread) {
  InitCommonControls();
  WNDCLASSW wc{};
  wc.lpfnWndProc = Plain;
  wc.lpszClassName = u"CcThreadParent";
  RegisterClassW(&wc);
  HWND parent = CreateWindowExW(0, u"CcThreadParent", u"", WS_VISIBLE, 0, 0, 240, 320, nullptr, nullptr, nullptr, nullptr);
  HWND seek = CreateWindowExW(0, TRACKBAR_CLASSW, u"", WS_CHILD | WS_VISIBLE | TBS_NOTICKS, 56, 26, 105, 14, parent,
                              nullptr, nullptr, nullptr);
  HWND list = CreateWindowExW(0, WC_LISTVIEWW, u"", WS_CHILD | WS_VISIBLE | LVS_REPORT, 1, 97, 236, 190, parent,
                              nullptr, nullptr, nullptr);
  ASSERT_TRUE(seek && list);
  SendMessageW(seek, TBM_SETRANGE, FALSE, MAKELONG(0, 99));
  DWORD mainThread = GetCurrentThreadId();
  std::atomic<int> inserted{0};
  std::thread worker([&] {
    for (int pos = 1; pos <= 99; ++pos) PostMessageW(seek, TBM_SETPOS, TRUE, pos);
    for (int i = 0; i < 50; ++i) {
      LVITEMW it{};
      it.mask = LVIF_PARAM;
      it.iItem = i;
      it.lParam = i;
      if (SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it)) == i) ++inserted;
    }
    PostThreadMessageW(mainThread, kDone, 0, 0);
  });
  MSG msg{};
  while (GetMessageW(&msg, nullptr, 0, 0) > 0 && msg.message != kDone) DispatchMessageW(&msg);
  worker.join();
  EXPECT_EQ(inserted.load(), 50);
  EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 50);
  EXPECT_EQ(SendMessageW(seek, TBM_GETPOS, 0, 0), 99);  // posted in order, the last one stays
  DestroyWindow(parent);
}

}  // namespace
