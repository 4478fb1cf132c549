// Message semantics of the window service: order, sending across threads,
// quit, timers on the layer clock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/kernel/errors.h"
#include "platform/kernel/threads.h"
#include "platform/window/window.h"
#include "platform/window/window_testing.h"

namespace {

struct Seen {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD thread;
};
std::vector<Seen> g_seen;
std::mutex g_seenLock;

LRESULT RecordingProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_USER + 1 || m == WM_USER + 2 || m == WM_TIMER || m == WM_USER + 3) {
    std::lock_guard<std::mutex> g(g_seenLock);
    g_seen.push_back(Seen{m, wp, lp, GetCurrentThreadId()});
    if (m == WM_USER + 3) return static_cast<LRESULT>(wp * 2);
    return 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}

class WindowMessages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = RecordingProc;
    wc.lpszClassName = u"MsgTest";
    RegisterClassW(&wc);
  }
  void SetUp() override {
    g_seen.clear();
    window = CreateWindowExW(0, u"MsgTest", u"t", 0, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    TakeSpiedMessages();
  }
  void TearDown() override { DestroyWindow(window); }
  // Dispatches what is queued now (nothing waits).
  static void Pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  }
  HWND window = nullptr;
};

TEST_F(WindowMessages, PostedMessagesArriveInOrderAndQuitEndsTheLoop) {
  for (WPARAM i = 0; i < 5; ++i) ASSERT_TRUE(PostMessageW(window, WM_USER + 1, i, 0));
  ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_USER + 2, 7, 8));
  PostQuitMessage(3);
  MSG m;
  std::vector<UINT> threadMessages;
  while (GetMessageW(&m, nullptr, 0, 0)) {
    if (!m.hwnd) threadMessages.push_back(m.message);
    DispatchMessageW(&m);
  }
  EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(m.wParam, 3u);
  ASSERT_EQ(g_seen.size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(g_seen[i].wParam, i);
  EXPECT_EQ(threadMessages, std::vector<UINT>{WM_USER + 2});
  // The spy saw every post in order.
  auto spied = TakeSpiedMessages();
  ASSERT_EQ(spied.size(), 6u);
  EXPECT_EQ(spied[5].kind, SpyKind::PostThread);
  EXPECT_EQ(spied[5].wParam, 7u);
}

TEST_F(WindowMessages, InvalidTargetsFailWithTheirErrors) {
  EXPECT_FALSE(PostMessageW(reinterpret_cast<HWND>(0x4242), WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_FALSE(PostThreadMessageW(0xFFFFFF, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
  EXPECT_EQ(SendMessageW(reinterpret_cast<HWND>(0x4242), WM_USER, 0, 0), 0);
  auto spied = TakeSpiedMessages();
  ASSERT_EQ(spied.size(), 3u);
  for (const auto& s : spied) EXPECT_FALSE(s.delivered);
  HWND gone = CreateWindowExW(0, u"MsgTest", nullptr, 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(DestroyWindow(gone));
  EXPECT_FALSE(IsWindow(gone));
  EXPECT_FALSE(PostMessageW(gone, WM_USER, 0, 0));
}

TEST_F(WindowMessages, SendFromAnotherThreadRunsOnTheOwnerAndWaitsForTheAnswer) {
  std::atomic<LRESULT> answer{0};
  std::atomic<bool> finished{false};
  std::thread sender([&] {
    answer = SendMessageW(window, WM_USER + 3, 21, 0);
    finished = true;
    PostMessageW(window, WM_USER + 1, 99, 0);
  });
  MSG m;
  while (!finished || g_seen.size() < 2) {
    ASSERT_TRUE(GetMessageW(&m, nullptr, 0, 0));
    DispatchMessageW(&m);
  }
  sender.join();
  EXPECT_EQ(answer.load(), 42);
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[0].message, static_cast<UINT>(WM_USER + 3));
  EXPECT_EQ(g_seen[0].thread, GetCurrentThreadId());
  EXPECT_EQ(g_seen[1].wParam, 99u);
}

TEST_F(WindowMessages, TwoThreadsSendingToEachOtherDoNotDeadlock) {
  HWND other = nullptr;
  std::atomic<bool> ready{false}, done{false};
  std::atomic<LRESULT> fromOther{0};
  std::thread t([&] {
    other = CreateWindowExW(0, u"MsgTest", nullptr, 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    ready = true;
    // Sends to the main thread while the main thread sends to it.
    fromOther = SendMessageW(window, WM_USER + 3, 5, 0);
    // The main thread may already wait for its next message: wake it to
    // see the answer.
    PostMessageW(window, WM_NULL, 0, 0);
    MSG m;
    while (!done && GetMessageW(&m, nullptr, 0, 0)) DispatchMessageW(&m);
    DestroyWindow(other);
  });
  while (!ready) Sleep(1);
  EXPECT_EQ(SendMessageW(other, WM_USER + 3, 8, 0), 16);
  while (fromOther.load() == 0) {
    MSG m;
    if (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    else WaitMessage();
  }
  EXPECT_EQ(fromOther.load(), 10);
  done = true;
  PostMessageW(other, WM_NULL, 0, 0);
  t.join();
}

TEST_F(WindowMessages, TimersFireAtTheirPeriodsOnTheLayerClock) {
  // Timers far in the future, so only the advanced clock can make them due.
  ASSERT_EQ(SetTimer(window, 77, 980000, nullptr), 77u);
  ASSERT_EQ(SetTimer(window, 78, 31000, nullptr), 78u);
  Pump();
  EXPECT_TRUE(g_seen.empty());
  auto ticks = [&](WPARAM id) {
    size_t n = 0;
    for (const Seen& s : g_seen) n += s.message == WM_TIMER && s.wParam == id;
    return n;
  };
  for (int step = 0; step < 40; ++step) {
    TestAdvanceClock(31000);
    Pump();
  }
  // 40 x 31 s = 1240 s: 40 ticks of timer 78 and one of timer 77.
  EXPECT_EQ(ticks(78), 40u);
  EXPECT_EQ(ticks(77), 1u);
  // A late timer ticks once, however long it was late.
  g_seen.clear();
  TestAdvanceClock(31000 * 10);
  Pump();
  EXPECT_EQ(ticks(78), 1u);
  EXPECT_TRUE(KillTimer(window, 78));
  EXPECT_FALSE(KillTimer(window, 78));
  g_seen.clear();
  TestAdvanceClock(1000000);
  Pump();
  EXPECT_EQ(ticks(78), 0u);
  EXPECT_EQ(ticks(77), 1u);
  KillTimer(window, 77);
}

}  // namespace
