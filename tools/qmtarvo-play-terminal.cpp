#include "tools/qmtarvo-play-terminal.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

struct termios savedMode;
std::atomic<int> rawActive{0};
volatile sig_atomic_t signalled = 0;
size_t statusWidth = 0;

void restoreMode() {
  if (rawActive.exchange(0) != 0) tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
}

// Only async-signal-safe calls: restore the mode and ask the program to
// leave; a second signal of the same kind ends it at once.
void onSignal(int signo) {
  restoreMode();
  if (signalled) {
    signal(signo, SIG_DFL);
    raise(signo);
    return;
  }
  signalled = 1;
}

void installHandlers() {
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(signo, &action, nullptr);
}

}  // namespace

void enterRawTerminal() {
  installHandlers();
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &savedMode) != 0) return;
  struct termios raw = savedMode;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return;
  rawActive = 1;
  std::atexit(restoreMode);
}

void leaveRawTerminal() { restoreMode(); }

bool quitSignalled() { return signalled != 0; }

Key readKey(int milliseconds) {
  if (rawActive == 0) {
    if (milliseconds > 0) usleep(static_cast<useconds_t>(milliseconds) * 1000);
    return Key::None;
  }
  struct pollfd fd {STDIN_FILENO, POLLIN, 0};
  if (poll(&fd, 1, milliseconds) <= 0) return Key::None;
  unsigned char c = 0;
  if (read(STDIN_FILENO, &c, 1) != 1) return Key::None;
  if (c == ' ') return Key::Space;
  if (c == 'q' || c == 'Q') return Key::Quit;
  if (c != 0x1B) return Key::Other;
  // Arrow keys arrive as ESC [ C (right) and ESC [ D (left).
  unsigned char seq[2] = {0, 0};
  struct pollfd more {STDIN_FILENO, POLLIN, 0};
  for (unsigned char& b : seq) {
    if (poll(&more, 1, 30) <= 0 || read(STDIN_FILENO, &b, 1) != 1) return Key::Other;
  }
  if (seq[0] == '[' && seq[1] == 'C') return Key::Right;
  if (seq[0] == '[' && seq[1] == 'D') return Key::Left;
  return Key::Other;
}

bool statusOnTerminal() { return isatty(STDOUT_FILENO) != 0; }

void showStatus(const std::string& line) {
  if (!statusOnTerminal()) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return;
  }
  std::string padded = line;
  if (padded.size() < statusWidth) padded.append(statusWidth - padded.size(), ' ');
  statusWidth = line.size();
  std::printf("\r%s", padded.c_str());
  std::fflush(stdout);
}

void endStatus() {
  if (statusOnTerminal() && statusWidth != 0) std::printf("\n");
  statusWidth = 0;
  std::fflush(stdout);
}
