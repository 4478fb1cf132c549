#include "platform/desktop/desktop_player_json.h"

#include "platform/kernel/errors.h"
#include "platform/kernel/process.h"
#include "platform/kernel/threads.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kAnswerTimeoutMs = 2000;
// A look-up only asks whether the player answers: a player that takes
// longer is not one the server can drive, and every REM INFO and REM CTRL
// begins with a look-up.
constexpr int kLookUpTimeoutMs = 500;
// How long a player that was told to end may take before it is killed.
constexpr DWORD kEndGraceMs = 1000;
// How long after playback begins a file may still fail for its output.
constexpr int kRestartGraceMs = 500;
constexpr DWORD kPollStepMs = 20;
constexpr double kSeekStepSeconds = 5.0;
constexpr int kSettleMs = 1000;

// The one connection to the player ("its window") and what the server told
// it last.
struct PlayerLink {
  int fd = -1;
  uintptr_t generation = 0;  // the HWND handed out for the current connection
  uint64_t nextRequest = 1;
  std::string pending;       // received bytes not yet split into lines
  std::string lastFile;      // what 40045 plays again once the player is idle
  int32_t pid = 0;           // the player we started, 0 when we loaded into one
  std::string fileError;     // why the player gave up on the last file, "" when it did not
  // Every player we started that has not been reaped yet: a player the user
  // quit must not stay behind as a zombie for the rest of the server's run.
  std::vector<int32_t> started;
};
PlayerLink player;

int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

void disconnect() {
  if (player.fd >= 0) close(player.fd);
  player.fd = -1;
  player.pending.clear();
}

bool connectTo(const std::string& path) {
  disconnect();
  sockaddr_un address{};
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return false;
  }
  player.fd = fd;
  return true;
}

bool sendLine(const std::string& line, Clock::time_point deadline) {
  size_t sent = 0;
  while (sent < line.size()) {
    pollfd p{player.fd, POLLOUT, 0};
    if (poll(&p, 1, remainingMs(deadline)) <= 0) return false;
    ssize_t n = send(player.fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// The next line mpv sends (answers and events alike), false on time-out or
// a closed connection.
bool receiveLine(std::string& line, Clock::time_point deadline) {
  for (;;) {
    size_t end = player.pending.find('\n');
    if (end != std::string::npos) {
      line = player.pending.substr(0, end);
      player.pending.erase(0, end + 1);
      return true;
    }
    pollfd p{player.fd, POLLIN, 0};
    int ready = poll(&p, 1, remainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buffer[4096];
    ssize_t n = recv(player.fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    player.pending.append(buffer, static_cast<size_t>(n));
  }
}

// A JSON string whose bytes go out as they are. File names are bytes, not
// necessarily UTF-8 (caf\xE9.mp3 from a Latin-1 system), and mpv takes a
// name in its own bytes, while the JSON library refuses to write one that is
// not UTF-8. Only the quote, the backslash and control characters are
// escaped.
std::string quotedBytes(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The request line for a command: an array of strings, numbers and
// booleans, the strings written byte for byte.
std::string requestLine(const nlohmann::json& command, uint64_t id) {
  std::string line = "{\"command\":[";
  for (size_t i = 0; i < command.size(); ++i) {
    if (i > 0) line += ',';
    line += command[i].is_string() ? quotedBytes(command[i].get_ref<const std::string&>()) : command[i].dump();
  }
  return line + "],\"request_id\":" + std::to_string(id) + "}\n";
}

// One request on the open connection; a broken connection is closed.
// Nothing the JSON library may throw gets past it: a request it cannot
// write or an answer it cannot read is a failed request.
bool request(const nlohmann::json& command, nlohmann::json* data, int timeoutMs = kAnswerTimeoutMs) try {
  if (player.fd < 0) return false;
  uint64_t id = player.nextRequest++;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  if (!command.is_array() || !sendLine(requestLine(command, id), deadline)) {
    disconnect();
    return false;
  }
  std::string line;
  while (receiveLine(line, deadline)) {
    nlohmann::json answer = nlohmann::json::parse(line, nullptr, false);
    if (answer.is_discarded() || !answer.is_object()) continue;
    auto rid = answer.find("request_id");
    if (rid == answer.end() || !rid->is_number_unsigned() || rid->get<uint64_t>() != id) continue;
    auto error = answer.find("error");
    bool ok = error != answer.end() && error->is_string() && *error == "success";
    if (ok && data) {
      auto d = answer.find("data");
      *data = d != answer.end() ? *d : nlohmann::json();
    }
    return ok;
  }
  disconnect();
  return false;
} catch (const nlohmann::json::exception&) {
  disconnect();
  return false;
}

bool property(const char* name, nlohmann::json& value) {
  return request(nlohmann::json::array({"get_property", name}), &value);
}

bool boolProperty(const char* name, bool fallback) {
  nlohmann::json v;
  return property(name, v) && v.is_boolean() ? v.get<bool>() : fallback;
}

// A number mpv gives, or nothing when it has none yet (no file, no audio).
bool numberProperty(const char* name, double& value) {
  nlohmann::json v;
  if (!property(name, v) || !v.is_number()) return false;
  value = v.get<double>();
  return true;
}

bool idle() { return boolProperty("idle-active", true); }

// The name of the next event mpv tells on the open connection; false at
// the deadline or when the connection closes. Other lines are passed over.
bool nextEvent(std::string& name, Clock::time_point deadline, nlohmann::json* whole = nullptr) {
  std::string line;
  while (receiveLine(line, deadline)) {
    nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
    if (!event.is_object()) continue;
    const auto found = event.find("event");
    if (found == event.end() || !found->is_string()) continue;
    name = found->get<std::string>();
    if (whole) *whole = std::move(event);
    return true;
  }
  return false;
}

// Loads `file` into an idle player and waits until it plays or the player
// gives up on it: the reason it gave (mpv's file_error) goes to
// player.fileError. The player being idle, every end-file from here on is
// this file's; one that fails for want of a sound output does so just after
// "playback-restart", so that is not yet the end.
void loadAndWatch(const std::string& file, Clock::time_point deadline) {
  player.fileError.clear();
  if (!request(nlohmann::json::array({"loadfile", file, "replace"}), nullptr, std::max(1, remainingMs(deadline))))
    return;
  std::string name;
  nlohmann::json event;
  while (nextEvent(name, deadline, &event)) {
    if (name == "playback-restart")
      deadline = std::min(deadline, Clock::now() + std::chrono::milliseconds(kRestartGraceMs));
    if (name == "end-file") {
      const auto error = event.find("file_error");
      if (event.value("reason", "") == "error" && error != event.end() && error->is_string())
        player.fileError = error->get<std::string>();
      return;
    }
  }
}

// Winamp answers a seek or a play once it has moved or started. mpv
// answers when the command is queued, then tells "seek" or "start-file"
// and, once playback runs from the new place (also when paused),
// "playback-restart"; a file it cannot play ends with "end-file" instead.
// Waiting for that makes the next position and length read the new ones.
// An "end-file" before the command's own first event is an earlier stop's.
void requestAndSettle(const nlohmann::json& command) {
  if (!request(command, nullptr)) return;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kSettleMs);
  bool begun = false;
  std::string name;
  while (nextEvent(name, deadline)) {
    if (name == "playback-restart" || (begun && name == "end-file")) return;
    if (name == "seek" || name == "start-file") begun = true;
  }
}

void seek(double seconds, const char* how) { requestAndSettle(nlohmann::json::array({"seek", seconds, how})); }

// The player has either started the audio of its file or given up on it.
// Its audio parameters come before its output is opened, and the output
// may still fail then: only an output in use counts as started.
bool settled() {
  double rate;
  nlohmann::json output;
  return idle() || (numberProperty("audio-params/samplerate", rate) && property("current-ao", output) &&
                    output.is_string());
}

LRESULT playerValue(WPARAM which, LPARAM query) {
  double v = 0;
  switch (query) {
    case 104:
      if (idle()) return 0;
      return boolProperty("pause", false) ? 3 : 1;
    case 105:
      if (idle()) return -1;
      if (which == 0) return numberProperty("time-pos", v) ? static_cast<LRESULT>(std::llround(v * 1000.0)) : -1;
      if (which == 1) return numberProperty("duration", v) ? static_cast<LRESULT>(v) : -1;
      return 0;
    case 126:
      if (which == 0) return numberProperty("audio-params/samplerate", v) ? static_cast<LRESULT>(v / 1000.0) : 0;
      if (which == 1) {
        // The decoder's measured rate comes after the first packets; until
        // then the demuxer's nominal one stands in.
        if ((numberProperty("audio-bitrate", v) && v > 0) ||
            numberProperty("current-tracks/audio/demux-bitrate", v))
          return static_cast<LRESULT>(std::llround(v / 1000.0));
        return 0;
      }
      if (which == 2) return numberProperty("audio-params/channel-count", v) ? static_cast<LRESULT>(v) : 0;
      return 0;
    case 122:
      request(nlohmann::json::array({"set_property", "volume", std::round(static_cast<double>(which) * 100.0 / 255.0)}),
              nullptr);
      return 0;
    case 106:
      seek(static_cast<double>(which) / 1000.0, "absolute");
      return 0;
  }
  return 0;
}

LRESULT playerCommand(WPARAM command) {
  switch (command) {
    case 40045:
      if (idle()) {
        if (!player.lastFile.empty()) requestAndSettle(nlohmann::json::array({"loadfile", player.lastFile, "replace"}));
      } else {
        request(nlohmann::json::array({"set_property", "pause", false}), nullptr);
      }
      break;
    case 40046: request(nlohmann::json::array({"cycle", "pause"}), nullptr); break;
    case 40047: request(nlohmann::json::array({"stop"}), nullptr); break;
    case 40144: seek(-kSeekStepSeconds, "relative"); break;
    case 40148: seek(kSeekStepSeconds, "relative"); break;
  }
  return 0;
}

void reapEndedPlayers() {
  std::erase_if(player.started, [](int32_t pid) { return !processRunning(pid); });
}

// Ends every player this process started: asked with SIGTERM, killed when
// it has not ended within the grace time.
void endStartedPlayers() {
  reapEndedPlayers();
  endPrograms(player.started, kEndGraceMs);
  player.started.clear();
  player.pid = 0;
}

// A relative name is made absolute: a player that already runs may have
// another working folder, and an absolute path is never taken for an
// option or a URL.
std::string absolutePath(const std::string& file) {
  if (!file.empty() && file[0] == '/') return file;
  char* cwd = getcwd(nullptr, 0);
  std::string path = cwd ? std::string(cwd) + "/" + file : "/" + file;
  std::free(cwd);
  return path;
}

// The folder for the socket when XDG_RUNTIME_DIR is unset: ours alone.
std::string privateTmpFolder() {
  std::string folder = "/tmp/qmtarvos-" + std::to_string(getuid());
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return "";
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077))
    return "";
  return folder;
}

}  // namespace

namespace desk {

std::string desktopPlayerSocket() {
  constexpr const char* kSocketName = "/qmtarvos-mpv.sock";
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string path = runtime && *runtime ? std::string(runtime) + kSocketName : "";
  // A socket path has room for 107 bytes; a runtime folder too deep for
  // that gives way to the private one.
  if (path.empty() || path.size() >= sizeof(sockaddr_un::sun_path)) {
    std::string folder = privateTmpFolder();
    path = folder.empty() ? "" : folder + kSocketName;
  }
  return path;
}

bool desktopPlayerRequest(const nlohmann::json& command, nlohmann::json* data) {
  if (player.fd < 0 && !connectTo(desktopPlayerSocket())) return false;
  if (request(command, data)) return true;
  // The connection may have gone stale (a player that was restarted).
  return connectTo(desktopPlayerSocket()) && request(command, data);
}

HWND FindWindowA(LPCSTR className, LPCSTR) {
  ++player.generation;
  disconnect();
  if (!className || std::strcmp(className, kWinampClass) != 0 || !connectTo(desktopPlayerSocket())) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  nlohmann::json version;
  if (!request(nlohmann::json::array({"get_property", "mpv-version"}), &version, kLookUpTimeoutMs)) {
    disconnect();
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<HWND>(player.generation);
}

BOOL IsWindow(HWND window) {
  return window != nullptr && reinterpret_cast<uintptr_t>(window) == player.generation && player.fd >= 0;
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!IsWindow(window)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  LRESULT result = 0;
  if (message == WM_USER) result = playerValue(wParam, lParam);
  if (message == WM_COMMAND) result = playerCommand(wParam);
  // A player that went away during the message answers 0, as a window
  // destroyed under a SendMessage does. Its fallbacks (-1 for the position:
  // "stopped") would read as the track having ended instead of the player
  // having gone.
  if (!IsWindow(window)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return result;
}

DWORD startDesktopPlayer(const std::string& program, const std::string& file) {
  reapEndedPlayers();
  std::string socketPath = desktopPlayerSocket();
  if (socketPath.empty()) return ERROR_ACCESS_DENIED;
  std::string path = absolutePath(file);
  player.lastFile = path;
  if (connectTo(socketPath) &&
      request(nlohmann::json::array({"loadfile", path, "replace"}), nullptr)) {
    player.pid = 0;
    // Wait for mpv to take up the new entry, so that "idle" from here on
    // means it has finished with this file, not that it has not begun.
    auto deadline = Clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
    std::string name;
    while (nextEvent(name, deadline) && name != "start-file") {}
    disconnect();
    return 0;
  }
  disconnect();
  // Nobody answers on the socket, which is this server's own: a player we
  // started that still runs is of no use (hung, or a program that never
  // opens the socket) and must not pile up behind the next one.
  endStartedPlayers();
  // A socket file left by an ended player is in the way.
  unlink(socketPath.c_str());
  std::vector<std::string> args = {program.empty() ? kDefaultDesktopPlayer : program,
                                   "--no-terminal",
                                   "--idle=yes",
                                   "--force-window=no",
                                   "--input-ipc-server=" + socketPath,
                                   "--",
                                   path};
  // The player ends with the server, however the server ends.
  const DWORD rc = startProgram(args, &player.pid, {}, ChildLifetime::EndsWithCaller);
  if (rc == 0) player.started.push_back(player.pid);
  return rc;
}

DWORD waitForDesktopPlayerIdle(DWORD timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (connectTo(desktopPlayerSocket())) {
      nlohmann::json v;
      if (property("idle-active", v)) break;
    }
    if (player.pid > 0 && !processRunning(player.pid)) {
      std::erase(player.started, player.pid);
      player.pid = 0;
      return WAIT_FAILED;
    }
    if (remainingMs(deadline) == 0) return WAIT_TIMEOUT;
    Sleep(kPollStepMs);
  }
  // Answering: give it the rest of the time to start the file's audio (or
  // give up on it), so that the length and format read next are the file's.
  player.fileError.clear();
  while (!settled() && remainingMs(deadline) > 0) Sleep(kPollStepMs);
  // A player that gave up on its file before we could listen (one we
  // started, or one that was told to load it) is asked once more, watching
  // why, so the caller can say it.
  double rate;
  if (idle() && !numberProperty("audio-params/samplerate", rate) && !player.lastFile.empty() &&
      remainingMs(deadline) > 0)
    loadAndWatch(player.lastFile, deadline);
  disconnect();
  return 0;
}

std::string desktopPlayerFileError() { return player.fileError; }

void endDesktopPlayers() { endStartedPlayers(); }

}  // namespace desk
