#include "tools/qmtarvo-play-terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/kernel/threads.h"

namespace {

struct termios savedMode;
struct termios rawMode;
std::atomic<int> rawActive{0};
std::atomic<int> rawWanted{0};
volatile sig_atomic_t signalled = 0;
size_t statusWidth = 0;
bool inputGone = false;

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

// Ctrl-Z: the shell gets its terminal back as it was, and raw input comes
// back when the program is continued.
void onStop(int) {
  restoreMode();
  signal(SIGTSTP, SIG_DFL);
  // The signal is blocked while its handler runs: unblock it so that the
  // default action (stop) happens now, not again when the handler returns.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);
  // Continued (or never stopped: a process group without a shell ignores it).
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGTSTP, onStop);
  if (rawWanted != 0 && tcsetattr(STDIN_FILENO, TCSANOW, &rawMode) == 0) rawActive = 1;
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
  rawMode = savedMode;
  rawMode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  rawMode.c_cc[VMIN] = 0;
  rawMode.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &rawMode) != 0) return;
  rawActive = 1;
  rawWanted = 1;
  signal(SIGTSTP, onStop);
  std::atexit(restoreMode);
}

void leaveRawTerminal() {
  rawWanted = 0;
  restoreMode();
}

bool quitSignalled() { return signalled != 0; }

Key readKey(int milliseconds, HANDLE wake) {
  if (rawActive == 0 || inputGone) {
    if (wake != nullptr)
      WaitForSingleObject(wake, static_cast<DWORD>(milliseconds));
    else if (milliseconds > 0)
      usleep(static_cast<useconds_t>(milliseconds) * 1000);
    return Key::None;
  }
  struct pollfd fd {STDIN_FILENO, POLLIN, 0};
  if (poll(&fd, 1, milliseconds) <= 0) return Key::None;
  unsigned char c = 0;
  const ssize_t got = read(STDIN_FILENO, &c, 1);
  if (got != 1) {
    // The terminal is gone or no longer ours to read (end of input, EIO):
    // from now on only wait, instead of polling a descriptor that is
    // always ready.
    if (got == 0 || (errno != EINTR && errno != EAGAIN)) inputGone = true;
    return Key::None;
  }
  if (c == ' ') return Key::Space;
  if (c == 'q' || c == 'Q') return Key::Quit;
  if (c == 'n' || c == 'N') return Key::Next;
  if (c == 'p' || c == 'P') return Key::Previous;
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

namespace {

size_t terminalColumns() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) return size.ws_col;
  return 80;
}

// Columns of UTF-8 text: one per character (file names in other scripts
// may take two on screen; they are cut a little early then, never late).
bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

size_t columnsOf(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) n += continuation(c) ? 0 : 1;
  return n;
}

std::string fitColumns(const std::string& text, size_t columns) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (continuation(static_cast<unsigned char>(text[i]))) continue;
    if (n++ == columns) return text.substr(0, i);
  }
  return text;
}

}  // namespace

void showStatus(const std::string& line) {
  if (!statusOnTerminal()) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return;
  }
  // One column short of the terminal's width: a line that reached the last
  // column would wrap on some terminals and leave a copy behind.
  std::string padded = fitColumns(line, terminalColumns() - 1);
  const size_t width = columnsOf(padded);
  if (width < statusWidth) padded.append(statusWidth - width, ' ');
  statusWidth = width;
  std::printf("\r%s", padded.c_str());
  std::fflush(stdout);
}

void endStatus() {
  if (statusOnTerminal() && statusWidth != 0) std::printf("\n");
  statusWidth = 0;
  std::fflush(stdout);
}
