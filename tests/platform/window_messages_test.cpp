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

// Collects what the window service delivers, so the tests can compare order, values and thread. A
// window procedure appends to a shared vector while a message loop or a cross-thread send runs it,
// and the test then reads that vector. The first fixture covers queues, sends and timers through
// RecordingProc and g_seen; the second covers creation and placement through PlacementProc and
// g_placed. Both vectors outlive a test, so each SetUp clears its own before messages are counted.
struct Seen {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD thread;
};
std::vector<Seen> g_seen;
// Needed because a window procedure runs on the thread that owns the window, and one test has
// windows on two threads feeding g_seen.
std::mutex g_seenLock;

// Only the message numbers the tests use are recorded; others, such as those sent during creation,
// go to the default procedure and stay out of the counts. WM_USER + 3 answers twice its wParam, so
// a sender can tell a real answer from the 0 of a failed send: 21 gives 42.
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
  // The class is registered once for the suite, since its procedure and name are the same in each
  // test.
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
    // Discards what the spy has collected so far, so a test's own count starts at zero.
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
  // A thread message has no window, so dispatching it reaches no procedure. It therefore shows up
  // in threadMessages and not in g_seen.
  ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_USER + 2, 7, 8));
  PostQuitMessage(3);
  MSG m;
  std::vector<UINT> threadMessages;
  // GetMessageW returns 0 for WM_QUIT, which ends the loop with m still holding it. That is why m
  // is declared outside and its wParam, the exit code 3, can be read afterwards.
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
  // Five window posts and one thread post make 6; the quit request is not among them. The thread
  // post came last, so it is at index 5.
  ASSERT_EQ(spied.size(), 6u);
  EXPECT_EQ(spied[5].kind, SpyKind::PostThread);
  EXPECT_EQ(spied[5].wParam, 7u);
}

TEST_F(WindowMessages, InvalidTargetsFailWithTheirErrors) {
  EXPECT_FALSE(PostMessageW(reinterpret_cast<HWND>(0x4242), WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_FALSE(PostThreadMessageW(0xFFFFFF, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
  // A send has no separate failure result, so an unknown window simply yields 0.
  EXPECT_EQ(SendMessageW(reinterpret_cast<HWND>(0x4242), WM_USER, 0, 0), 0);
  auto spied = TakeSpiedMessages();
  // The spy also keeps failed attempts: two posts and one send, each marked as not delivered.
  ASSERT_EQ(spied.size(), 3u);
  for (const auto& s : spied) EXPECT_FALSE(s.delivered);
  // A handle that was valid once must be refused after destruction just like one that never
  // existed.
  HWND gone = CreateWindowExW(0, u"MsgTest", nullptr, 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(DestroyWindow(gone));
  EXPECT_FALSE(IsWindow(gone));
  EXPECT_FALSE(PostMessageW(gone, WM_USER, 0, 0));
}

// The send blocks the other thread until this thread, the window's owner, retrieves messages and
// so runs the procedure. The answer is 21 * 2 = 42.
TEST_F(WindowMessages, SendFromAnotherThreadRunsOnTheOwnerAndWaitsForTheAnswer) {
  std::atomic<LRESULT> answer{0};
  std::atomic<bool> finished{false};
  std::thread sender([&] {
    answer = SendMessageW(window, WM_USER + 3, 21, 0);
    finished = true;
    // GetMessageW runs a sent message inside the call without returning it, so the owner would
    // stay blocked there. This post makes it return, and since finished is set first, the loop
    // condition sees it.
    PostMessageW(window, WM_USER + 1, 99, 0);
  });
  MSG m;
  // Both conditions are needed: the sender must have its answer, and the send and the post must
  // both be recorded.
  while (!finished || g_seen.size() < 2) {
    ASSERT_TRUE(GetMessageW(&m, nullptr, 0, 0));
    DispatchMessageW(&m);
  }
  sender.join();
  EXPECT_EQ(answer.load(), 42);
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[0].message, static_cast<UINT>(WM_USER + 3));
  // Proves that the procedure ran on the owner's thread and not on the sender's.
  EXPECT_EQ(g_seen[0].thread, GetCurrentThreadId());
  EXPECT_EQ(g_seen[1].wParam, 99u);
}

// Each thread may be blocked in a send to the other, so a waiting sender must still run sends that
// arrive for its own windows. If it did not, neither would get an answer and the test would hang.
TEST_F(WindowMessages, TwoThreadsSendingToEachOtherDoNotDeadlock) {
  HWND other = nullptr;
  std::atomic<bool> ready{false}, done{false};
  std::atomic<LRESULT> fromOther{0};
  std::thread t([&] {
    other = CreateWindowExW(0, u"MsgTest", nullptr, 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    // Set after other is assigned, so the main thread reads a finished handle once it sees the
    // flag.
    ready = true;
    // Sends to the main thread while the main thread sends to it.
    fromOther = SendMessageW(window, WM_USER + 3, 5, 0);
    // The main thread may already wait for its next message: wake it to
    // see the answer.
    PostMessageW(window, WM_NULL, 0, 0);
    MSG m;
    while (!done && GetMessageW(&m, nullptr, 0, 0)) DispatchMessageW(&m);
    // A window can only be destroyed by the thread that created it, so this happens here and not
    // in the main thread.
    DestroyWindow(other);
  });
  while (!ready) Sleep(1);
  // The other thread answers 8 * 2 = 16, either while waiting in its own send or later in its
  // message loop.
  EXPECT_EQ(SendMessageW(other, WM_USER + 3, 8, 0), 16);
  // Zero means not answered yet. That works because the expected answer is 5 * 2 = 10 and so
  // cannot be mistaken for the start value.
  while (fromOther.load() == 0) {
    MSG m;
    if (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    else WaitMessage();
  }
  EXPECT_EQ(fromOther.load(), 10);
  // Must come before the post: the message wakes GetMessageW, and the loop then tests done before
  // waiting again.
  done = true;
  PostMessageW(other, WM_NULL, 0, 0);
  t.join();
}

TEST_F(WindowMessages, TimersFireAtTheirPeriodsOnTheLayerClock) {
  // Timers far in the future, so only the advanced clock can make them due.
  ASSERT_EQ(SetTimer(window, 77, 980000, nullptr), 77u);
  // The periods are in milliseconds: 31 s here and 980 s for timer 77.
  ASSERT_EQ(SetTimer(window, 78, 31000, nullptr), 78u);
  Pump();
  EXPECT_TRUE(g_seen.empty());
  auto ticks = [&](WPARAM id) {
    size_t n = 0;
    // The comparison adds 1 for a WM_TIMER with this id and 0 otherwise.
    for (const Seen& s : g_seen) n += s.message == WM_TIMER && s.wParam == id;
    return n;
  };
  // Pumping after each step matters, because a late timer ticks once however many periods have
  // passed. Timer 77 becomes due in step 32, at 992 s, as step 31 only reaches 961 s.
  for (int step = 0; step < 40; ++step) {
    TestAdvanceClock(31000);
    Pump();
  }
  // 40 x 31 s = 1240 s: 40 ticks of timer 78 and one of timer 77.
  EXPECT_EQ(ticks(78), 40u);
  EXPECT_EQ(ticks(77), 1u);
  // A late timer ticks once, however long it was late.
  g_seen.clear();
  // Ten periods of timer 78 pass before the queue is looked at again.
  TestAdvanceClock(31000 * 10);
  Pump();
  EXPECT_EQ(ticks(78), 1u);
  EXPECT_TRUE(KillTimer(window, 78));
  // The second call finds no such timer, which shows that the first removed it.
  EXPECT_FALSE(KillTimer(window, 78));
  g_seen.clear();
  // The clock has now moved 1240 + 310 + 1000 = 2550 s, past the second period of timer 77, while
  // the killed timer 78 stays silent.
  TestAdvanceClock(1000000);
  Pump();
  EXPECT_EQ(ticks(78), 0u);
  EXPECT_EQ(ticks(77), 1u);
  KillTimer(window, 77);
}

// ---------------------------------------------------------------- creation and placement
// The order the window procedure sees, as Windows (and Wine's tests of it)
// has it: CreateWindowExW sends WM_CREATE, then WM_SIZE and WM_MOVE; a
// placement sends WM_WINDOWPOSCHANGED, on which the default procedure sends
// WM_MOVE and then WM_SIZE for what changed.

struct Placed {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  UINT posFlags;  // WM_WINDOWPOSCHANGED's SWP_ flags
};
std::vector<Placed> g_placed;
bool g_ownWindowPos = false;  // the procedure answers WM_WINDOWPOSCHANGED itself

// For WM_CREATE and WM_WINDOWPOSCHANGED lParam points to data that is valid only during the
// message, so 0 is stored and the flags are copied out at once. Returning before DefWindowProcW
// suppresses the WM_MOVE and WM_SIZE it would send.
LRESULT PlacementProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_CREATE || m == WM_SIZE || m == WM_MOVE || m == WM_SHOWWINDOW || m == WM_WINDOWPOSCHANGED) {
    const UINT flags = m == WM_WINDOWPOSCHANGED ? reinterpret_cast<const WINDOWPOS*>(lp)->flags : 0;
    g_placed.push_back(Placed{m, wp, m == WM_CREATE || m == WM_WINDOWPOSCHANGED ? 0 : lp, flags});
    if (m == WM_WINDOWPOSCHANGED && g_ownWindowPos) return 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}

std::vector<UINT> MessagesOf(const std::vector<Placed>& seen) {
  std::vector<UINT> out;
  for (const Placed& p : seen) out.push_back(p.message);
  return out;
}

class WindowPlacement : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = PlacementProc;
    wc.lpszClassName = u"PlaceTest";
    RegisterClassW(&wc);
  }
  void SetUp() override {
    g_placed.clear();
    g_ownWindowPos = false;
  }
  void TearDown() override {
    if (window) DestroyWindow(window);
  }
  // The tests' expected values rest on this fixed place and size: position 10,20 and size 100 x
  // 50.
  HWND Create(DWORD style, HWND parent = nullptr) {
    return CreateWindowExW(0, u"PlaceTest", u"", style, 10, 20, 100, 50, parent, nullptr, nullptr, nullptr);
  }
  HWND window = nullptr;
};

TEST_F(WindowPlacement, CreationSendsCreateThenSizeThenMove) {
  window = Create(0);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(MessagesOf(g_placed), (std::vector<UINT>{WM_CREATE, WM_SIZE, WM_MOVE}));
  ASSERT_EQ(g_placed.size(), 3u);
  EXPECT_EQ(g_placed[1].wParam, static_cast<WPARAM>(SIZE_RESTORED));
  EXPECT_EQ(g_placed[1].lParam, MAKELPARAM(100, 50));
  EXPECT_EQ(g_placed[2].lParam, MAKELPARAM(10, 20));
}

TEST_F(WindowPlacement, AVisibleWindowIsShownAfterItsFirstSizeAndMove) {
  window = Create(WS_VISIBLE);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(MessagesOf(g_placed),
            (std::vector<UINT>{WM_CREATE, WM_SIZE, WM_MOVE, WM_SHOWWINDOW, WM_WINDOWPOSCHANGED}));
  ASSERT_EQ(g_placed.size(), 5u);
  EXPECT_EQ(g_placed[3].wParam, static_cast<WPARAM>(TRUE));
  // Shown in place: neither moved nor sized again.
  EXPECT_EQ(g_placed[4].posFlags & (SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW),
            SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
}

TEST_F(WindowPlacement, PlacementSendsWindowPosChangedThenMoveThenSizeForWhatChanged) {
  window = Create(0);
  ASSERT_NE(window, nullptr);
  struct Case {
    int x, y, cx, cy;
    UINT flags;
    std::vector<UINT> expected;
  };
  // The cases build on each other, so their order matters. With SWP_NOSIZE or SWP_NOMOVE the zeros
  // are ignored: the second keeps 120 x 60, the third keeps 31,41, and the fourth then changes
  // nothing.
  const Case cases[] = {
      {30, 40, 120, 60, SWP_NOZORDER, {WM_WINDOWPOSCHANGED, WM_MOVE, WM_SIZE}},
      {31, 41, 0, 0, SWP_NOZORDER | SWP_NOSIZE, {WM_WINDOWPOSCHANGED, WM_MOVE}},
      {0, 0, 130, 70, SWP_NOZORDER | SWP_NOMOVE, {WM_WINDOWPOSCHANGED, WM_SIZE}},
      // The same place again: nothing moved or changed size.
      {31, 41, 130, 70, SWP_NOZORDER, {WM_WINDOWPOSCHANGED}},
  };
  for (const Case& c : cases) {
    g_placed.clear();
    ASSERT_TRUE(SetWindowPos(window, nullptr, c.x, c.y, c.cx, c.cy, c.flags | SWP_NOACTIVATE));
    EXPECT_EQ(MessagesOf(g_placed), c.expected) << c.x << "," << c.y << " " << c.cx << "x" << c.cy;
  }
  RECT r;
  ASSERT_TRUE(GetWindowRect(window, &r));
  EXPECT_EQ(r.left, 31);
  EXPECT_EQ(r.top, 41);
  EXPECT_EQ(r.right - r.left, 130);
  EXPECT_EQ(r.bottom - r.top, 70);
  // MoveWindow is the same placement.
  g_placed.clear();
  ASSERT_TRUE(MoveWindow(window, 5, 6, 50, 40, FALSE));
  ASSERT_EQ(MessagesOf(g_placed), (std::vector<UINT>{WM_WINDOWPOSCHANGED, WM_MOVE, WM_SIZE}));
  EXPECT_EQ(g_placed[1].lParam, MAKELPARAM(5, 6));
  EXPECT_EQ(g_placed[2].lParam, MAKELPARAM(50, 40));
}

TEST_F(WindowPlacement, AProcedureThatAnswersWindowPosChangedGetsNoMoveOrSize) {
  window = Create(0);
  ASSERT_NE(window, nullptr);
  g_placed.clear();
  // Switched on after creation, so only the placement below is answered by the procedure itself.
  g_ownWindowPos = true;
  ASSERT_TRUE(SetWindowPos(window, nullptr, 50, 60, 70, 80, SWP_NOZORDER | SWP_NOACTIVATE));
  EXPECT_EQ(MessagesOf(g_placed), (std::vector<UINT>{WM_WINDOWPOSCHANGED}));
}

TEST_F(WindowPlacement, AChildIsMovedInItsParentsClientCoordinates) {
  window = Create(WS_VISIBLE);
  ASSERT_NE(window, nullptr);
  // Parent and child share one procedure and one record, so the parent's creation messages are
  // dropped first.
  g_placed.clear();
  HWND child = Create(WS_CHILD, window);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(MessagesOf(g_placed), (std::vector<UINT>{WM_CREATE, WM_SIZE, WM_MOVE}));
  g_placed.clear();
  ASSERT_TRUE(SetWindowPos(child, nullptr, 3, 4, 0, 0, SWP_NOZORDER | SWP_NOSIZE));
  ASSERT_EQ(MessagesOf(g_placed), (std::vector<UINT>{WM_WINDOWPOSCHANGED, WM_MOVE}));
  // The parent stands at 10,20 on the screen, yet WM_MOVE reports 3,4, relative to the parent.
  EXPECT_EQ(g_placed[1].lParam, MAKELPARAM(3, 4));
}

}  // namespace
