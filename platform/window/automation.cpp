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
#include <vector>

#include "platform/display/display.h"
#include "platform/gdi/screen.h"
#include "platform/kernel/threads.h"
#include "platform/window/input.h"
#include "platform/window/window.h"
#include "platform/window/wm.h"
#include "platform/kernel/wstr.h"

namespace {

// Both limits are in milliseconds and are repeated as text in the error answers of `idle` and
// `wait`, so a change here needs those strings changed too.
constexpr DWORD kIdleLimitMs = 10000;
constexpr DWORD kWaitLimitMs = 60000;

// The last message box; never destroyed (the channel's threads outlive
// static destruction).
struct Box {
  // Guards the three fields below, which the thread showing a box writes and a client's thread
  // reads.
  std::mutex lock;
  bool shown = false;
  std::u16string caption, text;
};
Box& LastBox() {
  static auto* b = new Box;
  return *b;
}

// A command line split into words; the verb is words[0].
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The words from `from` on, joined by blanks.
std::string Join(const std::vector<std::string>& words, size_t from) {
  std::string out;
  for (size_t i = from; i < words.size(); ++i) {
    if (i > from) out += ' ';
    out += words[i];
  }
  return out;
}

// An error when the command has other than `count` words after its verb:
// the missing ones are described by `expected`, extra ones are named.
std::string Arity(const std::vector<std::string>& words, size_t count, const char* expected) {
  if (words.size() == count + 1) return {};
  if (words.size() <= count) return "error: " + words[0] + ": expected " + expected;
  return "error: " + words[0] + ": unexpected words after the command: " + Join(words, count + 1);
}

// words[at] as a decimal number in [low, high]; an error line naming the
// word otherwise.
std::string Number(const std::vector<std::string>& words, size_t at, long low, long high, long& out) {
  const std::string& s = words[at];
  char* end = nullptr;
  errno = 0;
  out = std::strtol(s.c_str(), &end, 10);
  if (errno != 0 || end == s.c_str() || *end != 0)
    return "error: " + words[0] + ": not a number: " + s;
  if (out < low || out > high)
    return "error: " + words[0] + ": " + s + " is outside " + std::to_string(low) + ".." + std::to_string(high);
  return {};
}

// Newlines and the separator of the box's answer are shown escaped.
std::string OneLine(const std::u16string& s) {
  std::string out;
  for (char c : Utf16ToUtf8(s)) {
    // The backslash is escaped too, so a client can tell a real newline from a backslash followed
    // by the letter n.
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '|') out += "\\|";
    else if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out;
}

std::string Point(const std::vector<std::string>& words, StylusAction first, bool tap) {
  long x, y;
  std::string e = Arity(words, 2, "X Y");
  if (e.empty()) e = Number(words, 1, 0, GetSystemMetrics(SM_CXSCREEN) - 1, x);
  if (e.empty()) e = Number(words, 2, 0, GetSystemMetrics(SM_CYSCREEN) - 1, y);
  if (!e.empty()) return e;
  InjectStylus(first, static_cast<int>(x), static_cast<int>(y));
  if (tap) InjectStylus(StylusAction::Up, static_cast<int>(x), static_cast<int>(y));
  return "ok";
}

std::string Key(const std::vector<std::string>& words, bool hotKeys) {
  long vk;
  std::string e = Arity(words, 1, "a virtual key 1..255");
  if (e.empty()) e = Number(words, 1, 1, 255, vk);
  if (!e.empty()) return e;
  if (hotKeys) {
    InjectKey(static_cast<UINT>(vk), true);
    InjectKey(static_cast<UINT>(vk), false);
  } else {
    InjectPlainKey(static_cast<UINT>(vk), true);
    InjectPlainKey(static_cast<UINT>(vk), false);
  }
  return "ok";
}

// The text after the verb and one blank (text, screenshot take the rest of
// the line as it is).
std::string RestOfLine(const std::string& line, const std::string& verb) {
  size_t at = line.find(verb) + verb.size();
  if (at < line.size() && line[at] == ' ') ++at;
  return line.substr(at);
}

std::string Run(const std::string& line) {
  const std::vector<std::string> words = Words(line);
  if (words.empty()) return "error: empty command";
  const std::string& verb = words[0];
  if (verb == "tap") return Point(words, StylusAction::Down, true);
  if (verb == "down") return Point(words, StylusAction::Down, false);
  if (verb == "move") return Point(words, StylusAction::Move, false);
  if (verb == "up") return Point(words, StylusAction::Up, false);
  if (verb == "key") return Key(words, false);
  if (verb == "hotkey") return Key(words, true);
  if (verb == "text") {
    InjectText(RestOfLine(line, verb));
    return "ok";
  }
  if (verb == "activate") {
    long on;
    std::string e = Arity(words, 1, "0 or 1");
    if (e.empty()) e = Number(words, 1, 0, 1, on);
    if (!e.empty()) return e;
    InjectActivate(on == 1);
    return "ok";
  }
  if (verb == "idle") {
    const std::string e = Arity(words, 0, "");
    if (!e.empty()) return e;
    return WaitUntilIdle(kIdleLimitMs) ? "ok" : "error: still busy after 10 s";
  }
  if (verb == "timer") {
    long id;
    std::string e = Arity(words, 1, "a timer id");
    if (e.empty()) e = Number(words, 1, 1, 0x7FFFFFFF, id);
    if (!e.empty()) return e;
    return "ok " + std::to_string(wm::TimerMessagesTaken(static_cast<UINT_PTR>(id)));
  }
  if (verb == "wait") {
    long ms;
    std::string e = Arity(words, 1, "MS (0..60000)");
    if (e.empty()) e = Number(words, 1, 0, static_cast<long>(kWaitLimitMs), ms);
    if (!e.empty()) return e;
    Sleep(static_cast<DWORD>(ms));
    return "ok";
  }
  if (verb == "screenshot") {
    // A path may hold blanks: everything after the verb is the path.
    const std::string path = RestOfLine(line, verb);
    if (path.empty()) return "error: screenshot: expected a file path";
    std::string error;
    return display::SaveScreenshot(path, error) ? "ok" : "error: " + error;
  }
  if (verb == "messagebox") {
    const std::string e = Arity(words, 0, "");
    if (!e.empty()) return e;
    Box& b = LastBox();
    std::lock_guard<std::mutex> g(b.lock);
    if (!b.shown) return "ok";
    return "ok " + OneLine(b.caption) + "|" + OneLine(b.text);
  }
  if (verb == "texts") {
    const std::string e = Arity(words, 0, "");
    if (!e.empty()) return e;
    std::string answer = "ok";
    for (const gdi::DrawnText& t : gdi::TakeDrawnTexts()) {
      std::string entry;
      for (LONG v : {t.cell.left, t.cell.top, t.cell.right, t.cell.bottom, t.laidOut.left, t.laidOut.top,
                     t.laidOut.right, t.laidOut.bottom})
        entry.append(std::to_string(v)).append(" ");
      answer.append(answer.size() > 2 ? "|" : " ").append(entry).append(OneLine(t.text));
    }
    return answer;
  }
  // A valid close answers nothing here: Serve answers it before it acts.
  if (verb == "close") return Arity(words, 0, "");
  return "error: unknown command " + verb;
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
      std::string answer = Run(line);
      const bool close = answer.empty();
      if (close) answer = "ok";
      answer += "\n";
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
      // These two concern a single call or connection, so accepting goes on; another error ends
      // this thread.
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

// A plain array because an atexit handler takes no arguments, and an array has no destructor that
// could run before it.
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
    gdi::StartTextTrace();
    std::thread(Accept, fd).detach();
  });
}
