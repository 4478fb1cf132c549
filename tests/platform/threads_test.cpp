#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing.h"
#include "platform/win32.h"
#include "tests/support/support.h"

namespace {

// The calling thread's processor time, as the host's own thread clock
// counts it.
int64_t ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Spins until the thread has run `ms` milliseconds, so that a loaded
// machine cannot shorten it.
void BurnCpu(int ms) {
  const int64_t start = ThreadCpuMs();
  volatile uint64_t x = 0;
  while (ThreadCpuMs() - start < ms) x = x + 1;
}

TEST(Events, InitialStateAndTimeOut) {
  HANDLE set = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  HANDLE unset = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(WaitForSingleObject(set, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(set, 0), WAIT_TIMEOUT);  // auto reset after one waiter
  DWORD before = GetTickCount();
  EXPECT_EQ(WaitForSingleObject(unset, 50), WAIT_TIMEOUT);
  EXPECT_GE(GetTickCount() - before, 45u);
  EXPECT_EQ(WAIT_TIMEOUT, 258u);
  CloseHandle(set);
  CloseHandle(unset);
}

TEST(Events, ManualResetStaysSetUntilReset) {
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_TRUE(SetEvent(e));
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(e));
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(EventModify(e, EVENT_SET));
  EXPECT_EQ(WaitForSingleObject(e, 10), WAIT_OBJECT_0);
  EXPECT_TRUE(EventModify(e, EVENT_RESET));
  EXPECT_EQ(WaitForSingleObject(e, 10), WAIT_TIMEOUT);
  EXPECT_FALSE(EventModify(e, 9));
  CloseHandle(e);
}

// Threads waiting on an event; counts those that got through.
struct Waiters {
  HANDLE event;
  std::atomic<int32_t> started{0};
  std::atomic<int32_t> woken{0};
  std::vector<std::thread> threads;
  // Starts n waiters and returns once all of them are about to wait (plus a
  // margin for the last step into the wait).
  void Start(int n, DWORD timeout) {
    for (int i = 0; i < n; ++i)
      threads.emplace_back([this, timeout] {
        started.fetch_add(1);
        if (WaitForSingleObject(event, timeout) == WAIT_OBJECT_0) woken.fetch_add(1);
      });
    while (started.load() < n) Sleep(1);
    Sleep(50);
  }
  // Waits (up to 5 s) until at least n waiters got through.
  void AwaitWoken(int n) {
    for (int i = 0; i < 500 && woken.load() < n; ++i) Sleep(10);
  }
  void Join() {
    for (auto& t : threads) t.join();
  }
};

TEST(Events, AutoResetReleasesOneWaiterPerSet) {
  Waiters w;
  w.event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  w.Start(3, 8000);
  SetEvent(w.event);
  w.AwaitWoken(1);
  Sleep(50);
  EXPECT_EQ(w.woken.load(), 1);
  // Setting an event that is still set changes nothing: one set per wake.
  SetEvent(w.event);
  w.AwaitWoken(2);
  EXPECT_EQ(w.woken.load(), 2);
  SetEvent(w.event);
  w.Join();
  EXPECT_EQ(w.woken.load(), 3);
  EXPECT_EQ(WaitForSingleObject(w.event, 0), WAIT_TIMEOUT);
  CloseHandle(w.event);
}

TEST(Events, ManualResetReleasesEveryWaiter) {
  Waiters w;
  w.event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  w.Start(4, 5000);
  SetEvent(w.event);
  w.Join();
  EXPECT_EQ(w.woken.load(), 4);
  CloseHandle(w.event);
}

TEST(Events, PulseReleasesWaitersAndLeavesTheEventReset) {
  Waiters manual;
  manual.event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  manual.Start(3, 5000);
  EXPECT_TRUE(EventModify(manual.event, EVENT_PULSE));
  manual.Join();
  EXPECT_EQ(manual.woken.load(), 3);
  EXPECT_EQ(WaitForSingleObject(manual.event, 0), WAIT_TIMEOUT);
  CloseHandle(manual.event);

  Waiters automatic;
  automatic.event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  automatic.Start(2, 400);
  EXPECT_TRUE(PulseEvent(automatic.event));
  automatic.Join();
  EXPECT_EQ(automatic.woken.load(), 1);
  // Nobody waiting: a pulse is lost.
  EXPECT_TRUE(PulseEvent(automatic.event));
  EXPECT_EQ(WaitForSingleObject(automatic.event, 0), WAIT_TIMEOUT);
  CloseHandle(automatic.event);
}

TEST(Waits, BadHandlesFail) {
  EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(0x999990), 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(WAIT_FAILED, 0xFFFFFFFFu);
  EXPECT_FALSE(SetEvent(nullptr));
}

DWORD WaitForEvent(LPVOID p) {
  WaitForSingleObject(static_cast<HANDLE>(p), INFINITE);
  return 77;
}

TEST(Threads, PriorityIsStoredAndEndedThreadsAnswerTheErrorValue) {
  HANDLE go = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  DWORD id = 0;
  HANDLE t = CreateThread(nullptr, 0, WaitForEvent, go, 0, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
  EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_NORMAL);
  EXPECT_TRUE(SetThreadPriority(t, 2));
  EXPECT_EQ(GetThreadPriority(t), 2);
  EXPECT_FALSE(SetThreadPriority(t, 8));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(t, 20), WAIT_TIMEOUT);
  SetEvent(go);
  EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_ERROR_RETURN);
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 77u);
  EXPECT_TRUE(CloseHandle(t));
  EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_ERROR_RETURN);  // closed handle
  CloseHandle(go);
}

TEST(Threads, CurrentThreadPseudoHandle) {
  HANDLE self = GetCurrentThread();
  EXPECT_EQ(GetThreadPriority(self), THREAD_PRIORITY_NORMAL);
  EXPECT_TRUE(SetThreadPriority(self, THREAD_PRIORITY_ABOVE_NORMAL));
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_ABOVE_NORMAL);
  EXPECT_TRUE(SetThreadPriority(self, THREAD_PRIORITY_NORMAL));
  // Priorities belong to each thread.
  int other = -1;
  std::thread([&] { other = GetThreadPriority(GetCurrentThread()); }).join();
  EXPECT_EQ(other, THREAD_PRIORITY_NORMAL);
}

struct SuspendProbe {
  std::atomic<uint32_t> ran{0};
};

DWORD MarkRan(LPVOID p) {
  static_cast<SuspendProbe*>(p)->ran.store(1);
  return 0;
}

TEST(Threads, CreateSuspendedWaitsForResume) {
  SuspendProbe probe;
  HANDLE t = CreateThread(nullptr, 0, MarkRan, &probe, CREATE_SUSPENDED, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(WaitForSingleObject(t, 50), WAIT_TIMEOUT);
  EXPECT_EQ(probe.ran.load(), 0u);
  EXPECT_EQ(ResumeThread(t), 1u);
  EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(probe.ran.load(), 1u);
  CloseHandle(t);
}

TEST(Threads, UserTimeOfTheCallingThread) {
  FILETIME created, ended, kernel, user;
  const auto userNow = [&] {
    EXPECT_TRUE(GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user));
    return (uint64_t(user.dwHighDateTime) << 32) | user.dwLowDateTime;
  };
  // The host splits a thread's time into user and system time by samples,
  // so spinning shows as user time sooner or later, never as more time
  // than the thread ran (100-ns units).
  const int64_t start = ThreadCpuMs();
  const uint64_t u0 = userNow();
  uint64_t u1 = u0;
  while (u1 - u0 < 200000u && ThreadCpuMs() - start < 10000) {
    BurnCpu(20);
    u1 = userNow();
  }
  EXPECT_GE(u1 - u0, 200000u);
  EXPECT_LE(u1 - u0, static_cast<uint64_t>(ThreadCpuMs() - start + 20) * 10000u);
  EXPECT_NE(created.dwHighDateTime, 0u);
}

TEST(Threads, ThreadTimesOfAnotherThreadAreRefused) {
  HANDLE go = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE t = CreateThread(nullptr, 0, WaitForEvent, go, 0, nullptr);
  FILETIME c, e, k, u;
  EXPECT_FALSE(GetThreadTimes(t, &c, &e, &k, &u));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  SetEvent(go);
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
  CloseHandle(go);
}

TEST(CriticalSection, ExcludesAndNests) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  int counter = 0;  // guarded by cs
  auto work = [&] {
    for (int i = 0; i < 10000; ++i) {
      EnterCriticalSection(&cs);
      EnterCriticalSection(&cs);
      ++counter;
      LeaveCriticalSection(&cs);
      LeaveCriticalSection(&cs);
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 20000);
  DeleteCriticalSection(&cs);
}

TEST(Mutex, OwnershipWithinTheProcess) {
  HANDLE m = CreateMutexW(nullptr, TRUE, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetLastError(), 0u);
  DWORD otherWait = 0;
  std::thread([&] { otherWait = WaitForSingleObject(m, 30); }).join();
  EXPECT_EQ(otherWait, WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // recursive for its owner
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
  std::thread([&] { otherWait = WaitForSingleObject(m, 30); }).join();
  EXPECT_EQ(otherWait, WAIT_OBJECT_0);
  CloseHandle(m);
}

TEST(Mutex, NamedMutexIsSeenByASecondProcess) {
  // The lock file of a named mutex outlives it (it is the name's meeting
  // point); this one lives in the test's scratch folder, which goes away
  // with the test, and the probe inherits the folder.
  const char* before = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = before != nullptr ? before : "";
  setenv("XDG_RUNTIME_DIR", testsupport::scratchDir().c_str(), 1);
  struct Restore {
    std::string value;
    bool was;
    ~Restore() {
      if (was)
        setenv("XDG_RUNTIME_DIR", value.c_str(), 1);
      else
        unsetenv("XDG_RUNTIME_DIR");
    }
  } restore{saved, before != nullptr};
  std::string name = "tarvo test mutex " + std::to_string(getpid());
  std::string probe = testsupport::binDir() + "/platform_mutex_probe";
  ASSERT_EQ(access(probe.c_str(), X_OK), 0) << probe;
  std::string cmd = testsupport::shellQuote(probe) + " " + testsupport::shellQuote(name);
  // Nobody holds it yet: the probe creates it fresh.
  EXPECT_EQ(testsupport::run(cmd), 1);

  std::u16string wide = Utf8ToUtf16(name);
  HANDLE m = CreateMutexW(nullptr, FALSE, wide.c_str());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(testsupport::run(cmd), 0);  // ERROR_ALREADY_EXISTS in the other process
  HANDLE again = CreateMutexW(nullptr, FALSE, wide.c_str());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  CloseHandle(again);
  EXPECT_EQ(testsupport::run(cmd), 0);  // still held by the first handle
  CloseHandle(m);
  EXPECT_EQ(testsupport::run(cmd), 1);  // gone with the last handle
}

TEST(Time, TickCountAdvancesInMilliseconds) {
  DWORD a = GetTickCount();
  Sleep(30);
  DWORD b = GetTickCount();
  EXPECT_GE(b - a, 29u);  // unsigned difference stays right across the 2^32 wrap
  EXPECT_LT(b - a, 5000u);
  SYSTEMTIME st;
  GetLocalTime(&st);
  EXPECT_GE(st.wYear, 2024);
  EXPECT_GE(st.wMonth, 1);
  EXPECT_LE(st.wMonth, 12);
  EXPECT_LE(st.wDayOfWeek, 6);
  EXPECT_LE(st.wMilliseconds, 999);
}

TEST(Time, TickCountWrapsAt32Bits) {
  TestSetTickCountOffset(0);
  DWORD now = GetTickCount();
  TestSetTickCountOffset(0xFFFFFFFFu - now - 5);  // 5 ms before the wrap
  DWORD a = GetTickCount();
  Sleep(30);
  DWORD b = GetTickCount();
  TestSetTickCountOffset(0);
  EXPECT_GE(a, 0xFFFFFFFFu - 100);
  EXPECT_LT(b, a);            // it wrapped
  EXPECT_GE(b - a, 29u);      // and the elapsed time is still right
  EXPECT_LT(b - a, 5000u);
}

TEST(Time, RandomCoversAllBits) {
  DWORD orBits = 0, andBits = 0xFFFFFFFFu;
  for (int i = 0; i < 256; ++i) {
    DWORD r = Random();
    orBits |= r;
    andBits &= r;
  }
  EXPECT_EQ(orBits, 0xFFFFFFFFu);
  EXPECT_EQ(andBits, 0u);
}

}  // namespace
