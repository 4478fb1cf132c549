// The device message box: recorded and answered at once under automation.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/commctrl/commctrl.h"
#include "tests/support/support.h"

namespace {

// Sends one command line over the Unix socket at path and returns the reply line without its
// newline, or "write failed" if the command is not written whole.
std::string Ask(const std::string& path, const std::string& command) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // copy adds no terminator; the zeroed addr supplies it, as at most size - 1 bytes are filled.
  path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  std::string reply;
  // Retries while nothing accepts yet: 100 tries 20 ms apart, about 2 seconds.
  for (int tries = 0; tries < 100; ++tries) {
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
    usleep(20000);
  }
  std::string line = command + "\n";
  if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "write failed";
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') reply.push_back(c);
  ::close(fd);
  return reply;
}

// Asks from a second thread while this one goes on serving its windows.
std::string AskWhilePumping(const std::string& path, const std::string& command) {
  std::string reply;
  // Atomic because the client thread sets it while this one polls; reply is written before it and
  // read after the join.
  std::atomic<bool> answered{false};
  std::thread client([&] {
    reply = Ask(path, command);
    answered = true;
  });
  // Peeking never blocks, so the flag is checked again about every 5 ms even when no message
  // arrives.
  while (!answered) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    usleep(5000);
  }
  client.join();
  return reply;
}

LRESULT Plain(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }

TEST(CommctrlMessageBox, RecordedAndAnsweredUnderAutomation) {
  std::string sock = testsupport::scratchDir() + "/auto.sock";
  setenv("QMTARVO_AUTOMATION", sock.c_str(), 1);
  WNDCLASSW wc{};
  wc.lpfnWndProc = Plain;
  wc.lpszClassName = u"CcBoxOwner";
  RegisterClassW(&wc);
  HWND owner = CreateWindowExW(0, u"CcBoxOwner", u"", WS_VISIBLE, 0, 0, 240, 320, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(MessageBoxW(owner, u"rc=5 [0x5]", u"Cannot create *", MB_OK), IDOK);
  // The reply puts the caption before the text, the reverse of the MessageBoxW arguments, with a
  // bar between.
  EXPECT_EQ(AskWhilePumping(sock, "messagebox"), "ok Cannot create *|rc=5 [0x5]");
  DestroyWindow(owner);
}

}  // namespace
