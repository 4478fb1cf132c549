// bench_window: what a waiting message loop costs.
//
// A window with the player's two steady timers, 980 ms and 31 ms, and an
// empty window procedure runs GetMessageW / DispatchMessageW for the
// measured time (default 10 s, --seconds N) after a second to settle, on
// the presentation QMTARVO_VIDEO chooses; its thread's processor time
// (user + system, getrusage RUSAGE_THREAD) over the wall time is the load.
// The peer, measured in the same run after it, is a bare thread that
// sleeps until the next 31 ms tick with clock_nanosleep and does nothing
// else: the least any loop with a 31 ms timer can cost. The goal is a load
// under 0.5 % of one core.
#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/kernel/threads.h"
#include "platform/window/window.h"

namespace {

double ThreadCpuSeconds() {
  rusage u;
  getrusage(RUSAGE_THREAD, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Wall() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Result {
  double load;  // processor seconds per wall second
  long ticks;
};

long g_ticks = 0;

LRESULT Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_TIMER) {
    ++g_ticks;
    return 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}

Result MessageLoop(double seconds) {
  Result r{};
  std::thread t([&] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = u"BenchIdle";
    RegisterClassW(&wc);
    HWND w = CreateWindowExW(0, u"BenchIdle", nullptr, WS_VISIBLE, 0, 0, 240, 320, nullptr, nullptr, nullptr, nullptr);
    SetTimer(w, 77, 980, nullptr);
    SetTimer(w, 78, 31, nullptr);
    MSG m;
    // Settle for a second: the first paint and the presentation's start
    // (the host window's first frame) are not the idle loop.
    for (double s0 = Wall(); Wall() - s0 < 1 && GetMessageW(&m, nullptr, 0, 0);) DispatchMessageW(&m);
    g_ticks = 0;
    double c0 = ThreadCpuSeconds(), w0 = Wall();
    while (Wall() - w0 < seconds && GetMessageW(&m, nullptr, 0, 0)) DispatchMessageW(&m);
    r.load = (ThreadCpuSeconds() - c0) / (Wall() - w0);
    r.ticks = g_ticks;
    DestroyWindow(w);
  });
  t.join();
  return r;
}

Result BareSleeper(double seconds) {
  Result r{};
  std::thread t([&] {
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    double c0 = ThreadCpuSeconds(), w0 = Wall();
    while (Wall() - w0 < seconds) {
      next.tv_nsec += 31000000;
      if (next.tv_nsec >= 1000000000) next.tv_nsec -= 1000000000, ++next.tv_sec;
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
      ++r.ticks;
    }
    r.load = (ThreadCpuSeconds() - c0) / (Wall() - w0);
  });
  t.join();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else {
      std::printf("usage: bench_window [--seconds N]\n");
      return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
    }
  }
  if (seconds < 1) seconds = 1;
  std::printf("idle message loop, timers 980 ms and 31 ms, %.0f s each\n", seconds);
  Result loop = MessageLoop(seconds);
  Result bare = BareSleeper(seconds);
  std::printf("  message loop   %6.3f %% of one core  (%ld WM_TIMER)\n", loop.load * 100, loop.ticks);
  std::printf("  bare sleeper   %6.3f %% of one core  (%ld wake-ups)\n", bare.load * 100, bare.ticks);
  std::printf("  loop / sleeper %6.2f x; goal: loop under 0.5 %%: %s\n", bare.load > 0 ? loop.load / bare.load : 0.0,
              loop.load < 0.005 ? "met" : "NOT met");
  return 0;
}
