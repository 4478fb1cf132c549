// The automation channel (QMTARVO_AUTOMATION): a Unix socket taking one
// command a line; see automation.h.
#include "platform/window/automation.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/display/display.h"
#include "platform/kernel/threads.h"
#include "platform/window/input.h"
#include "platform/window/window.h"
#include "platform/kernel/wstr.h"

namespace {

constexpr DWORD kIdleLimitMs = 10000;
constexpr DWORD kWaitLimitMs = 60000;

// The last message box; never destroyed (the channel's threads outlive
// static destruction).
struct Box {
  std::mutex lock;
  bool shown = false;
  std::u16string caption, text;
};
Box& LastBox() {
  static auto* b = new Box;
  return *b;
}

bool Number(std::istringstream& in, long& out) {
  std::string s;
  if (!(in >> s)) return false;
  char* end = nullptr;
  errno = 0;
  out = std::strtol(s.c_str(), &end, 10);
  return errno == 0 && end && *end == 0;
}

// Newlines and the separator of the box's answer are shown escaped.
std::string OneLine(const std::u16string& s) {
  std::string out;
  for (char c : Utf16ToUtf8(s)) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '|') out += "\\|";
    else if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out;
}

std::string Point(std::istringstream& in, StylusAction first, bool tap) {
  long x, y;
  if (!Number(in, x) || !Number(in, y)) return "error: expected X Y";
  if (x < 0 || y < 0 || x >= GetSystemMetrics(SM_CXSCREEN) || y >= GetSystemMetrics(SM_CYSCREEN))
    return "error: point outside the screen";
  InjectStylus(first, static_cast<int>(x), static_cast<int>(y));
  if (tap) InjectStylus(StylusAction::Up, static_cast<int>(x), static_cast<int>(y));
  return "ok";
}

std::string Key(std::istringstream& in, bool hotKeys) {
  long vk;
  if (!Number(in, vk) || vk <= 0 || vk > 255) return "error: expected a virtual key 1..255";
  if (hotKeys) {
    InjectKey(static_cast<UINT>(vk), true);
    InjectKey(static_cast<UINT>(vk), false);
  } else {
    InjectPlainKey(static_cast<UINT>(vk), true);
    InjectPlainKey(static_cast<UINT>(vk), false);
  }
  return "ok";
}

std::string Run(const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  if (verb == "tap") return Point(in, StylusAction::Down, true);
  if (verb == "down") return Point(in, StylusAction::Down, false);
  if (verb == "move") return Point(in, StylusAction::Move, false);
  if (verb == "up") return Point(in, StylusAction::Up, false);
  if (verb == "key") return Key(in, false);
  if (verb == "hotkey") return Key(in, true);
  if (verb == "text") {
    size_t at = line.find("text") + 4;
    if (at < line.size() && line[at] == ' ') ++at;
    InjectText(line.substr(at));
    return "ok";
  }
  if (verb == "activate") {
    long on;
    if (!Number(in, on) || (on != 0 && on != 1)) return "error: expected 0 or 1";
    InjectActivate(on == 1);
    return "ok";
  }
  if (verb == "idle") return WaitUntilIdle(kIdleLimitMs) ? "ok" : "error: still busy after 10 s";
  if (verb == "wait") {
    long ms;
    if (!Number(in, ms) || ms < 0 || ms > static_cast<long>(kWaitLimitMs)) return "error: expected 0..60000 ms";
    Sleep(static_cast<DWORD>(ms));
    return "ok";
  }
  if (verb == "screenshot") {
    std::string path;
    std::getline(in >> std::ws, path);
    if (path.empty()) return "error: expected a file path";
    std::string error;
    return display::SaveScreenshot(path, error) ? "ok" : "error: " + error;
  }
  if (verb == "messagebox") {
    Box& b = LastBox();
    std::lock_guard<std::mutex> g(b.lock);
    if (!b.shown) return "ok";
    return "ok " + OneLine(b.caption) + "|" + OneLine(b.text);
  }
  return verb.empty() ? "error: empty command" : "error: unknown command " + verb;
}

void Serve(int client) {
  std::string line;
  char buf[512];
  for (;;) {
    ssize_t n = read(client, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] != '\n') {
        if (line.size() < 65536) line += buf[i];
        continue;
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // close is answered first: the program may end before it could be.
      bool close = line == "close";
      std::string answer = (close ? std::string("ok") : Run(line)) + "\n";
      line.clear();
      if (send(client, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) return;
      if (close) InjectClose();
    }
  }
}

void Accept(int fd) {
  for (;;) {
    int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    // Each client has its commands run in order, on a thread of its own.
    std::thread([c] {
      Serve(c);
      close(c);
    }).detach();
  }
}

char g_path[sizeof(sockaddr_un::sun_path)];
void RemoveSocket() { unlink(g_path); }

}  // namespace

bool AutomationActive() {
  const char* p = std::getenv("QMTARVO_AUTOMATION");
  return p && *p;
}

void RecordMessageBox(const std::u16string& caption, const std::u16string& text) {
  Box& b = LastBox();
  std::lock_guard<std::mutex> g(b.lock);
  b.shown = true;
  b.caption = caption;
  b.text = text;
}

void StartAutomation() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!AutomationActive()) return;
    std::string path = std::getenv("QMTARVO_AUTOMATION");
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (path.size() >= sizeof a.sun_path) {
      std::fprintf(stderr, "qmtarvo: automation socket path too long: %s\n", path.c_str());
      return;
    }
    std::memcpy(a.sun_path, path.c_str(), path.size());
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
      if (!S_ISSOCK(st.st_mode)) {
        std::fprintf(stderr, "qmtarvo: %s exists and is not a socket; no automation\n", path.c_str());
        return;
      }
      unlink(path.c_str());
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    // Made with mode 0600 from the start, so nobody else can connect meanwhile.
    mode_t old = umask(077);
    int rc = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    umask(old);
    if (rc != 0 || listen(fd, 4) != 0) {
      std::fprintf(stderr, "qmtarvo: cannot open the automation socket %s: %s\n", path.c_str(), std::strerror(errno));
      close(fd);
      return;
    }
    chmod(path.c_str(), 0600);
    std::memcpy(g_path, path.c_str(), path.size() + 1);
    std::atexit(RemoveSocket);
    std::thread(Accept, fd).detach();
  });
}
