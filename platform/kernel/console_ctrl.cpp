/*
 * Turns host signals into console control events. The first handler added through
 * SetConsoleCtrlHandler runs start(), which makes a pipe, starts the dispatch thread and then
 * installs onSignal. From there a signal travels as one byte through the pipe to dispatch(), which
 * asks the registered routines in turn and falls back to the signal's default action. The list of
 * routines is shared by callers and that thread under the lock in Handlers.
 */
#include "platform/kernel/console_ctrl.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kernel/errors.h"

namespace {

struct Handlers {
  std::mutex lock;
  std::vector<PHANDLER_ROUTINE> routines;
  bool started = false;
};

Handlers& handlers() {
  static Handlers* h = new Handlers;
  return *h;
}

// The signal handler's end of the pipe: it writes the signal number, all a
// signal handler may safely do.
int g_signalPipe[2] = {-1, -1};

constexpr int kSignals[] = {SIGINT, SIGHUP, SIGTERM};

void onSignal(int sig) {
  // write may change errno, and the interrupted code may be just about to read its own value.
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(sig);
  (void)!write(g_signalPipe[1], &byte, 1);
  errno = saved;
}

DWORD eventOf(int sig) {
  switch (sig) {
    case SIGINT: return CTRL_C_EVENT;
    case SIGHUP: return CTRL_CLOSE_EVENT;
    default: return CTRL_SHUTDOWN_EVENT;
  }
}

// Ends the process as the signal itself would have.
void defaultAction(int sig) {
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigaction(sig, &plain, nullptr);
  raise(sig);
}

void dispatch() {
  for (;;) {
    unsigned char sig = 0;
    const ssize_t n = read(g_signalPipe[0], &sig, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) return;
    std::vector<PHANDLER_ROUTINE> routines;
    {
      // The routines run on a copy, without the lock, so one of them may itself call
      // SetConsoleCtrlHandler.
      std::lock_guard<std::mutex> g(handlers().lock);
      routines = handlers().routines;
    }
    bool handled = false;
    for (auto it = routines.rbegin(); it != routines.rend() && !handled; ++it) handled = (*it)(eventOf(sig)) != FALSE;
    if (!handled) defaultAction(sig);
  }
}

bool start() {
  if (pipe2(g_signalPipe, O_CLOEXEC) != 0) return false;
  std::thread(dispatch).detach();
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // The pipe has to exist by now, since a signal may arrive as soon as its handler is installed.
  for (int sig : kSignals) sigaction(sig, &action, nullptr);
  return true;
}

}  // namespace

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
  if (handler == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Handlers& h = handlers();
  std::lock_guard<std::mutex> g(h.lock);
  if (add) {
    if (!h.started) {
      if (!start()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
      }
      h.started = true;
    }
    h.routines.push_back(handler);
    return TRUE;
  }
  auto it = std::find(h.routines.rbegin(), h.routines.rend(), handler);
  if (it == h.routines.rend()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A reverse iterator's base() lies one past its element, so stepping once more first gives the
  // forward iterator of the match registered last.
  h.routines.erase(std::next(it).base());
  return TRUE;
}
