// FindWindowW, within the process and across the processes of one user.
// Every process with top-level windows answers on a Unix socket
// "<pid>.sock" in the user's private folder ($XDG_RUNTIME_DIR/qmtarvo-windows,
// else /tmp/qmtarvo-<uid>/windows, which must be the user's own and closed
// to others); a peer of another user is refused. Requests are single lines:
//   find HEXCLASS HEXTITLE   ("-" for no title) -> "ok HANDLE" | "none"
//   alive HANDLE                                -> "ok" | "none"
//   foreground HANDLE  brings the window to the front, display on -> "ok"
//   post HANDLE MSG WPARAM LPARAM   messages without pointers only -> "ok"
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <string>
#include <thread>

#include "platform/display/display.h"
#include "platform/kernel/errors.h"
#include "platform/window/wm.h"
#include "platform/kernel/wstr.h"

namespace wm {

namespace {

std::string Hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) out += d[c >> 4], out += d[c & 15];
  return out.empty() ? "-" : out;
}

std::string Unhex(const std::string& s) {
  if (s == "-") return "";
  std::string out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) out += static_cast<char>(std::strtol(s.substr(i, 2).c_str(), nullptr, 16));
  return out;
}

// A folder only this user may use: made 0700 when missing, refused when it
// is a link, another user's or open to others.
bool PrivateDir(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

const std::string& Folder() {
  static const std::string& folder = *new std::string([] {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && *xdg) {
      std::string f = std::string(xdg) + "/qmtarvo-windows";
      if (f.size() < 80 && PrivateDir(f)) return f;
    }
    std::string base = "/tmp/qmtarvo-" + std::to_string(getuid());
    if (PrivateDir(base) && PrivateDir(base + "/windows")) return base + "/windows";
    return std::string();
  }());
  return folder;
}

bool Address(const std::string& path, sockaddr_un& a) {
  std::memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) return false;
  std::memcpy(a.sun_path, path.c_str(), path.size());
  return true;
}

std::string SocketOf(int pid) { return Folder() + "/" + std::to_string(pid) + ".sock"; }

bool ReadLine(int fd, std::string& line) {
  line.clear();
  char c;
  while (line.size() < 4096) {
    ssize_t n = read(fd, &c, 1);
    if (n <= 0) return false;
    if (c == '\n') return true;
    line += c;
  }
  return false;
}

void WriteAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = write(fd, s.data() + done, s.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// One request to process `pid`; empty when it does not answer.
std::string Ask(int pid, const std::string& request) {
  sockaddr_un a;
  std::string path = SocketOf(pid);
  if (Folder().empty() || !Address(path, a)) return "";
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  timeval tv{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    WriteAll(fd, request + "\n");
    ReadLine(fd, answer);
  } else if (errno == ECONNREFUSED && kill(pid, 0) != 0 && errno == ESRCH) {
    unlink(path.c_str());  // left behind by a process that has gone
  }
  close(fd);
  return answer;
}

HWND LocalFind(const std::u16string& cls, const std::u16string* title) {
  auto lower = [](std::u16string s) {
    for (auto& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char16_t>(c + 32);
    return s;
  };
  std::u16string want = lower(cls);
  for (Window* t : TopLevels()) {
    if (t->remotePid || t->destroyed) continue;
    if (!cls.empty() && (!t->cls || lower(t->cls->name) != want)) continue;
    if (title && t->text != *title) continue;
    return t->handle;
  }
  return nullptr;
}

bool PostAllowed(UINT m) {
  switch (m) {
    case WM_NULL:
    case WM_CLOSE:
    case WM_COMMAND:
    case WM_HOTKEY:
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR: return true;
  }
  return false;
}

// The answer to one request; `after` is run once the answer is written (a
// posted WM_CLOSE may end this process before it could be).
std::string Serve(const std::string& line, std::function<void()>& after) {
  char verb[16] = {};
  char a1[1024] = {}, a2[1024] = {};
  unsigned long long h = 0;
  if (std::sscanf(line.c_str(), "%15s", verb) != 1) return "none";
  std::string v = verb;
  if (v == "find" && std::sscanf(line.c_str(), "%*s %1023s %1023s", a1, a2) == 2) {
    std::u16string cls = Utf8ToUtf16(Unhex(a1));
    std::u16string title = Utf8ToUtf16(Unhex(a2));
    std::lock_guard<std::mutex> g(Lock());
    HWND w = LocalFind(cls, std::string(a2) == "-" ? nullptr : &title);
    return w ? "ok " + std::to_string(reinterpret_cast<uintptr_t>(w)) : "none";
  }
  if (std::sscanf(line.c_str(), "%*s %llu", &h) != 1) return "none";
  HWND w = reinterpret_cast<HWND>(static_cast<uintptr_t>(h));
  {
    std::lock_guard<std::mutex> g(Lock());
    Window* win = Find(w);
    if (!win || win->remotePid || win->parent) return "none";
  }
  if (v == "alive") return "ok";
  if (v == "foreground") {
    display::SetDeviceOff(false);
    display::SetDisplayPower(true);
    SetForegroundWindow(w);
    return "ok";
  }
  unsigned msg = 0;
  unsigned long long wp = 0;
  long long lp = 0;
  if (v == "post" && std::sscanf(line.c_str(), "%*s %*u %u %llu %lld", &msg, &wp, &lp) == 3 && PostAllowed(msg)) {
    after = [=] { PostMessageW(w, msg, static_cast<WPARAM>(wp), static_cast<LPARAM>(lp)); };
    return "ok";
  }
  return "none";
}

void Listen(int fd) {
  for (;;) {
    int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid()) {
      timeval tv{2, 0};
      setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      std::string line;
      std::function<void()> after;
      if (ReadLine(c, line)) WriteAll(c, Serve(line, after) + "\n");
      if (after) after();
    }
    close(c);
  }
}

char g_ownSocket[sizeof(sockaddr_un::sun_path)];

char g_folders[2][sizeof(sockaddr_un::sun_path)];

// At exit: the socket, and the folders when no other process uses them.
void RemoveOwnSocket() {
  if (g_ownSocket[0]) unlink(g_ownSocket);
  for (const char* f : g_folders)
    if (f[0]) rmdir(f);
}

// The sockets of processes that have gone (killed before they could remove
// them) are removed.
void SweepStaleSockets() {
  DIR* d = opendir(Folder().c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    int pid = 0;
    char tail[8] = {};
    if (std::sscanf(e->d_name, "%d.%7s", &pid, tail) == 2 && std::strcmp(tail, "sock") == 0 && pid > 0 &&
        kill(pid, 0) != 0 && errno == ESRCH)
      unlink((Folder() + "/" + e->d_name).c_str());
  }
  closedir(d);
}

// A stand-in handle for another process's window (lock held).
HWND StandIn(int pid, uint64_t remote) {
  static auto& made = *new std::map<std::pair<int, uint64_t>, HWND>;
  auto key = std::make_pair(pid, remote);
  auto it = made.find(key);
  if (it != made.end() && Find(it->second)) return it->second;
  HWND h = RegisterStandIn(pid, remote);
  made[key] = h;
  return h;
}

}  // namespace

int HostProcessId() { return static_cast<int>(getpid()); }

void PublishWindows() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (Folder().empty()) return;
    SweepStaleSockets();
    std::string path = SocketOf(HostProcessId());
    sockaddr_un a;
    if (!Address(path, a)) return;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0) {
      close(fd);
      return;
    }
    chmod(path.c_str(), 0600);
    std::memcpy(g_ownSocket, path.c_str(), path.size() + 1);
    const std::string& folder = Folder();
    std::memcpy(g_folders[0], folder.c_str(), folder.size() + 1);
    // The private folder under /tmp holds only this one.
    size_t slash = folder.rfind('/');
    if (folder.rfind("/tmp/", 0) == 0 && slash != std::string::npos && slash < sizeof g_folders[1])
      std::memcpy(g_folders[1], folder.c_str(), slash), g_folders[1][slash] = 0;
    std::atexit(RemoveOwnSocket);
    std::thread(Listen, fd).detach();
  });
}

bool RemoteIsWindow(int pid, uint64_t handle) { return Ask(pid, "alive " + std::to_string(handle)) == "ok"; }

bool RemoteForeground(int pid, uint64_t handle) { return Ask(pid, "foreground " + std::to_string(handle)) == "ok"; }

bool RemotePost(int pid, uint64_t handle, UINT message, WPARAM wp, LPARAM lp) {
  if (!PostAllowed(message)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return Ask(pid, "post " + std::to_string(handle) + " " + std::to_string(message) + " " + std::to_string(wp) + " " +
                      std::to_string(static_cast<long long>(lp))) == "ok";
}

HWND RemoteFind(const std::u16string& cls, const std::u16string* title) {
  const std::string& folder = Folder();
  if (folder.empty()) return nullptr;
  std::string request = "find " + Hex(Utf16ToUtf8(cls)) + " " + (title ? Hex(Utf16ToUtf8(*title)) : "-");
  if (title && title->empty()) request.back() = '-';
  DIR* d = opendir(folder.c_str());
  if (!d) return nullptr;
  std::vector<int> pids;
  while (dirent* e = readdir(d)) {
    int pid = 0;
    char tail[8] = {};
    if (std::sscanf(e->d_name, "%d.%7s", &pid, tail) == 2 && std::strcmp(tail, "sock") == 0 && pid != HostProcessId())
      pids.push_back(pid);
  }
  closedir(d);
  for (int pid : pids) {
    std::string a = Ask(pid, request);
    unsigned long long h = 0;
    if (std::sscanf(a.c_str(), "ok %llu", &h) == 1) {
      std::lock_guard<std::mutex> g(Lock());
      return StandIn(pid, h);
    }
  }
  return nullptr;
}

}  // namespace wm

using namespace wm;

HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) {
  std::u16string cls = className ? std::u16string(className) : std::u16string();
  std::u16string title = windowName ? std::u16string(windowName) : std::u16string();
  {
    std::lock_guard<std::mutex> g(Lock());
    if (HWND h = LocalFind(cls, windowName ? &title : nullptr)) return h;
  }
  HWND h = RemoteFind(cls, windowName ? &title : nullptr);
  if (!h) SetLastError(ERROR_FILE_NOT_FOUND);
  return h;
}
