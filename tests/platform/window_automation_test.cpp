// The automation channel against a running program (the probe), its
// screenshots against the framebuffer, qmtarvo-ctl, and FindWindowW from a
// second process.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/gdi/screen.h"
#include "platform/shell/shell.h"
#include "platform/kernel/threads.h"
#include "platform/window/window.h"
#include "tests/support/support.h"

// Starts probe programs as child processes, sends them one-line commands over a Unix socket and
// checks their replies, screenshots and exit codes. The fixture makes a private folder for the
// socket, the runtime folder and the PNG files; Probe launches a child with that folder in its
// environment, and Channel connects once the socket exists. Commands that change a window are
// followed by "idle" before a picture is taken. The last test serves the channel from its own
// process, with the window on a second thread, so that a screenshot can be compared with the
// framebuffer. The environ array declared here is what Probe copies for its children.
extern char** environ;

namespace {

// One connection to an automation socket.
class Channel {
 public:
  ~Channel() {
    if (fd_ >= 0) close(fd_);
  }
  // Retries because a program just started may not have its socket yet: 250 attempts with 20 ms
  // pauses give it about 5 s.
  bool connectTo(const std::string& path, int attempts = 250) {
    for (int i = 0; i < attempts; ++i) {
      fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      // The structure is zeroed and one byte is held back, so the path stays terminated; a longer
      // one would be cut.
      std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
      if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
      close(fd_);
      // A failed attempt's descriptor is closed and forgotten, so the destructor cannot close it
      // again.
      fd_ = -1;
      usleep(20000);
    }
    return false;
  }
  // Sends one line and blocks until the reply's newline or the end of the connection. Reading byte
  // by byte takes nothing beyond that newline, and the newline is not part of the result.
  std::string ask(const std::string& command) {
    std::string line = command + "\n";
    // MSG_NOSIGNAL turns a peer that has gone away into a failed send instead of a SIGPIPE that
    // would end the test program. "(lost)" begins with neither "ok" nor "error", so the callers'
    // checks fail on it.
    if (send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return "(lost)";
    std::string answer;
    char c;
    while (read(fd_, &c, 1) == 1 && c != '\n') answer += c;
    return answer;
  }

 private:
  int fd_ = -1;
};

// Pixels of a PNG as 0x00RRGGBB, row by row.
std::vector<uint32_t> LoadPng(const std::string& path, int& w, int& h) {
  // Stays empty when loading or converting fails, and w and h then keep their old values.
  std::vector<uint32_t> out;
  SDL_Surface* raw = IMG_Load(path.c_str());
  if (!raw) return out;
  // Gives four bytes per pixel whatever layout the PNG was stored in.
  SDL_Surface* s = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_RGB888, 0);
  SDL_FreeSurface(raw);
  if (!s) return out;
  w = s->w, h = s->h;
  out.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
  // Copies row by row because a surface's pitch may be larger than w * 4.
  for (int y = 0; y < h; ++y)
    std::memcpy(&out[static_cast<size_t>(y) * static_cast<size_t>(w)], static_cast<uint8_t*>(s->pixels) + y * s->pitch,
                static_cast<size_t>(w) * 4);
  SDL_FreeSurface(s);
  // Clears the unused top byte so that pixels compare equal to plain 0x00RRGGBB constants.
  for (auto& p : out) p &= 0xFFFFFF;
  return out;
}

// Owns one child process. The destructor kills and reaps it unless wait() has already collected
// it, so a test that stops at a failed assertion leaves no program running.
class Probe {
 public:
  // Runs the probe with `args`, its automation socket and a private runtime
  // folder (shared with a second probe through the same folder).
  Probe(const std::string& dir, std::vector<std::string> args) {
    std::vector<std::string> env = {"QMTARVO_AUTOMATION=" + dir + "/auto.sock", "QMTARVO_VIDEO=offscreen",
                                    "XDG_RUNTIME_DIR=" + dir + "/run", "QMTARVO_DISPLAY_BPP=32"};
    // Copies the inherited environment without the names set above, so settings from outside
    // cannot reach the probe. The lengths 8 and 16 are those of the two prefixes.
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "QMTARVO_", 8) != 0 && std::strncmp(*e, "XDG_RUNTIME_DIR=", 16) != 0) env.push_back(*e);
    std::string exe = std::string(TARVO_BIN_DIR) + "/platform_window_probe";
    args.insert(args.begin(), exe);
    // These arrays point into the strings of args and env, so neither vector may change between
    // here and the spawn; both arrays must end with a null pointer.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // posix_spawn returns an error number on failure and may leave the pid unspecified, hence the
    // explicit -1.
    if (posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  }
  ~Probe() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The exit code, or -1 when it did not end within `ms`.
  int wait(int ms) {
    // Looks every 10 ms without blocking, so 5000 ms means 500 looks.
    for (int i = 0; i < ms / 10; ++i) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        waited_ = true;
        // 128 stands for an end that was not a normal exit, such as a signal.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      }
      usleep(10000);
    }
    return -1;
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  bool waited_ = false;
};

// A short private folder: socket paths must stay under 108 bytes, and the
// windows of other tests' programs must not be found.
class Automation : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char name[] = "/tmp/qmtw-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
    mkdir((dir + "/run").c_str(), 0700);
  }
  // A test's local Probe objects are destroyed before this runs, so their children are gone when
  // the folder is removed.
  void TearDown() override { testsupport::run("rm -rf " + testsupport::shellQuote(dir)); }
  std::string dir;
};

TEST_F(Automation, CommandsDriveARunningProgramAndItsScreenshotsShowIt) {
  Probe probe(dir, {"serve"});
  ASSERT_TRUE(probe.started());
  Channel c;
  ASSERT_TRUE(c.connectTo(dir + "/auto.sock"));
  struct stat st;
  ASSERT_EQ(stat((dir + "/auto.sock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // The mask leaves the permission bits: only the owner may read or write the socket.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_EQ(c.ask("idle"), "ok");
  // With no message box open the reply is a bare "ok"; the later call gets content after it.
  EXPECT_EQ(c.ask("messagebox"), "ok");
  EXPECT_EQ(c.ask("tap 50 60"), "ok");
  EXPECT_EQ(c.ask("hotkey 194"), "ok");
  EXPECT_EQ(c.ask("text hi there!"), "ok");
  EXPECT_EQ(c.ask("idle"), "ok");
  std::string shot = dir + "/a.png";
  ASSERT_EQ(c.ask("screenshot " + shot), "ok");
  int w = 0, h = 0;
  auto px = LoadPng(shot, w, h);
  ASSERT_EQ(w, 240);
  ASSERT_EQ(h, 320);
  auto at = [&](int x, int y) { return px[static_cast<size_t>(y) * 240 + static_cast<size_t>(x)]; };
  EXPECT_EQ(at(100, 100), 0xFFFFFFu);
  // The tap at (50, 60) leaves a mark that covers (53, 63) but no longer reaches (58, 68).
  EXPECT_EQ(at(53, 63), 0xFF0000u);  // the tap
  EXPECT_EQ(at(58, 68), 0xFFFFFFu);
  EXPECT_EQ(at(5, 5), 0x0000FFu);    // the hot key
  EXPECT_EQ(c.ask("messagebox"), "ok Probe|hi there!");

  EXPECT_EQ(c.ask("activate 0"), "ok");
  EXPECT_EQ(c.ask("idle"), "ok");
  ASSERT_EQ(c.ask("screenshot " + shot), "ok");
  px = LoadPng(shot, w, h);
  ASSERT_EQ(px.size(), 240u * 320u);
  EXPECT_EQ(at(5, 310), 0x00FF00u);

  // The probe's timer 9 has ticked and keeps ticking; no timer 10 exists.
  const auto ticks = [&](const std::string& id) {
    const std::string a = c.ask("timer " + id);
    // "ok 12" gives 12; any other kind of reply gives -1, which is below every real count.
    return a.rfind("ok ", 0) == 0 ? std::stol(a.substr(3)) : -1L;
  };
  const auto grows = [&](long from) {
    for (int look = 0; look < 500; ++look) {
      if (ticks("9") > from) return true;
      c.ask("wait 20");
    }
    return false;
  };
  EXPECT_TRUE(grows(0));
  // Takes a fresh count first, so at least one more tick must arrive after the previous check.
  EXPECT_TRUE(grows(ticks("9")));
  // An id without a timer answers a count of 0, while the id 0 itself is among the errors below.
  EXPECT_EQ(ticks("10"), 0);

  // Errors are answered, and the channel goes on.
  for (const char* bad : {"tap 500 5", "tap 1", "tap 1 2 3", "key x", "activate 2", "wait -1", "wait 5 tap 1 2",
                          "idle now", "messagebox x", "bogus", "screenshot", "timer", "timer 0", "timer x", "timer 9 9"})
    EXPECT_EQ(c.ask(bad).rfind("error", 0), 0u) << bad;
  EXPECT_EQ(c.ask("screenshot /no/such/folder/x.png").rfind("error", 0), 0u);
  EXPECT_EQ(c.ask("wait 10"), "ok");

  // The client tool.
  std::string ctl = std::string(TARVO_BIN_DIR) + "/qmtarvo-ctl -s " + testsupport::shellQuote(dir + "/auto.sock");
  std::string out;
  EXPECT_EQ(testsupport::runCapture(ctl + " idle", out), 0);
  EXPECT_EQ(out, "ok\n");
  // The client tool prints the reply and also reports an error through its exit code.
  EXPECT_NE(testsupport::runCapture(ctl + " nonsense", out), 0);
  EXPECT_EQ(out.rfind("error", 0), 0u);

  EXPECT_EQ(c.ask("close"), "ok");
  // Exit code 5 marks the probe's ordinary end after a close, distinct from wait()'s 128 and -1.
  EXPECT_EQ(probe.wait(5000), 5);
}

TEST_F(Automation, ASecondProcessFindsTheFirstWindowAndBringsItForward) {
  Probe first(dir, {"serve"});
  Channel c;
  ASSERT_TRUE(c.connectTo(dir + "/auto.sock"));
  ASSERT_EQ(c.ask("activate 0"), "ok");
  ASSERT_EQ(c.ask("key 223"), "ok");  // VK_OFF: the device goes dark
  ASSERT_EQ(c.ask("idle"), "ok");
  std::string shot = dir + "/off.png";
  int w = 0, h = 0;
  // Counts the pixels that are not black, loading the file anew on each call.
  auto lit = [&] {
    size_t n = 0;
    for (uint32_t p : LoadPng(shot, w, h)) n += p != 0;
    return n;
  };
  ASSERT_EQ(c.ask("screenshot " + shot), "ok");
  EXPECT_EQ(lit(), 0u);
  Probe second(dir, {"find"});
  // In "find" mode the probe exits with 1 when it found the window and with 3 when there was none,
  // as the last check shows.
  EXPECT_EQ(second.wait(5000), 1);
  ASSERT_EQ(c.ask("idle"), "ok");
  // Brought to the front again, with its display on.
  ASSERT_EQ(c.ask("screenshot " + shot), "ok");
  EXPECT_GT(lit(), 0u);
  Probe closer(dir, {"find", "close"});
  EXPECT_EQ(closer.wait(5000), 1);
  EXPECT_EQ(first.wait(5000), 5);
  // Nothing is left to find.
  Probe late(dir, {"find"});
  EXPECT_EQ(late.wait(5000), 3);
}

// The channel in this process: screenshots against the framebuffer.
LRESULT Plain(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(w, &ps);
    HBRUSH b = CreateSolidBrush(RGB(10, 120, 200));
    RECT r{20, 40, 200, 300};
    FillRect(dc, &r, b);
    DeleteObject(b);
    EndPaint(w, &ps);
    return 0;
  }
  // Ends the GetMessageW loop of the window's thread; without it the join in the test below would
  // never return.
  if (m == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(w, m, wp, lp);
}

TEST_F(Automation, ScreenshotsAreTheFramebufferAsTheUserSeesIt) {
  std::string sock = dir + "/here.sock";
  setenv("QMTARVO_AUTOMATION", sock.c_str(), 1);
  ASSERT_TRUE(gdi::SetDisplayFormat(16, 96));
  // Written by the window's thread and read by the test's thread, hence atomic.
  std::atomic<HWND> window{nullptr};
  std::thread ui([&] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = Plain;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = u"ShotClass";
    RegisterClassW(&wc);
    // Not full screen: the task bar covers the top rows.
    HWND w = CreateWindowExW(0, u"ShotClass", nullptr, WS_VISIBLE, 0, 26, 240, 294, nullptr, nullptr, nullptr, nullptr);
    window = w;
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0)) DispatchMessageW(&m);
  });
  Channel c;
  ASSERT_TRUE(c.connectTo(sock));
  ASSERT_EQ(c.ask("idle"), "ok");
  std::string shot = dir + "/b.png";
  ASSERT_EQ(c.ask("screenshot " + shot), "ok");
  int w = 0, h = 0;
  auto px = LoadPng(shot, w, h);
  ASSERT_EQ(px.size(), 240u * 320u);
  std::vector<uint32_t> fb(240 * 320);
  gdi::ReadScreen(RECT{0, 0, 240, 320}, fb.data(), 240);
  size_t differ = 0;
  // Starts at row 26, index 6240, because the task bar appears in the screenshot's top rows but
  // not in the framebuffer.
  for (size_t i = 26 * 240; i < fb.size(); ++i) differ += px[i] != fb[i];
  EXPECT_EQ(differ, 0u);
  // The expected colour goes through DisplayPixel because the 16-bit display format may not hold
  // it exactly.
  EXPECT_EQ(px[100 * 240 + 100], gdi::DisplayPixel(RGB(10, 120, 200)));
  EXPECT_NE(px[10 * 240 + 100], fb[10 * 240 + 100]);  // the task bar

  // An off display shows black; the framebuffer keeps the picture.
  HDC screen = GetDC(nullptr);
  VIDEO_POWER_MANAGEMENT off{sizeof off, 0, VideoPowerOff};
  ExtEscape(screen, SETPOWERMANAGEMENT, sizeof off, reinterpret_cast<LPCSTR>(&off), 0, nullptr);
  ReleaseDC(nullptr, screen);
  ASSERT_EQ(c.ask("screenshot " + shot), "ok");
  px = LoadPng(shot, w, h);
  ASSERT_EQ(px.size(), 240u * 320u);
  size_t lit = 0;
  for (uint32_t p : px) lit += p != 0;
  EXPECT_EQ(lit, 0u);

  EXPECT_EQ(c.ask("close"), "ok");
  // Waits for the window's thread to leave its message loop, so the handle can then be checked as
  // no longer valid.
  ui.join();
  EXPECT_FALSE(IsWindow(window.load()));
}

}  // namespace
