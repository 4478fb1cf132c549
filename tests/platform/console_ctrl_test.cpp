// Console control events from the host's signals: each signal reaches the
// handlers as its event, on a thread where they may do anything, the last
// added first; with no handler taking it the signal ends the process as it
// would have. Each case runs in a child process, which the signals hit.
#include "platform/kernel/console_ctrl.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>

namespace {

int g_report = -1;  // the child's end of the pipe to the test
std::atomic<int> g_seen{0};

// Writes the event to the test as one letter: a handler may do this.
BOOL reportAndTake(DWORD event) {
  const char letter = static_cast<char>('0' + event);
  (void)!write(g_report, &letter, 1);
  g_seen.fetch_add(1);
  return TRUE;
}

BOOL refuse(DWORD) { return FALSE; }

// Raises `sig` in the child and waits until a handler has taken it.
void raiseAndWait(int sig) {
  const int before = g_seen.load();
  kill(getpid(), sig);
  for (int i = 0; i < 5000 && g_seen.load() == before; ++i) usleep(1000);
}

}  // namespace

TEST(ConsoleCtrl, SignalsArriveAsEventsAndUntakenOnesEndTheProcess) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    g_report = fds[1];
    if (!SetConsoleCtrlHandler(refuse, TRUE) || !SetConsoleCtrlHandler(reportAndTake, TRUE)) _exit(3);
    raiseAndWait(SIGINT);
    raiseAndWait(SIGHUP);
    raiseAndWait(SIGTERM);
    // Without the handler that takes them, the next one ends the process.
    if (!SetConsoleCtrlHandler(reportAndTake, FALSE)) _exit(4);
    if (SetConsoleCtrlHandler(reportAndTake, FALSE)) _exit(5);  // no longer there
    kill(getpid(), SIGTERM);
    for (int i = 0; i < 5000; ++i) usleep(1000);
    _exit(6);
  }
  close(fds[1]);
  std::string events;
  char c;
  while (read(fds[0], &c, 1) == 1) events += c;
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  const std::string expected{'0' + CTRL_C_EVENT, '0' + CTRL_CLOSE_EVENT, '0' + CTRL_SHUTDOWN_EVENT};
  EXPECT_EQ(events, expected);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_FALSE(SetConsoleCtrlHandler(nullptr, TRUE));
}
