/*
 * Spawns the player as a child process with a scratch environment, sends it one-line commands over
 * a Unix socket and turns its answers, screenshots and WAV output into values a test can compare.
 * Start launches and connects; after that every command goes through Ask, on which Do, Texts,
 * WaitForInput, Shot and Close are built. The child's pid, the socket and the bytes received but
 * not yet consumed are the state these calls share. Wait is where a connected player's exit status
 * is collected, and collecting it also scans the log for sanitizer reports.
 */
#include "tests/ui/player_harness.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "player/ui/main_window.h"
#include "tests/support/support.h"

extern char** environ;

namespace uitest {

namespace {
// The harness is built in the same flavour as the player it starts; under
// ThreadSanitizer the player starts, draws and exits several times slower.
#if defined(__SANITIZE_THREAD__)
#define TARVO_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TARVO_UNDER_TSAN 1
#endif
#endif
#ifdef TARVO_UNDER_TSAN
constexpr int kSlowdown = 4;
#else
// Multiplies the harness's time limits, not its polling intervals: the connect loop in Start gives
// up after about 6 s here and about 24 s with a factor of 4.
constexpr int kSlowdown = 1;
#endif
}  // namespace

// Points outside the picture read as 0, so they count as black when the colour asked for is
// 0x000000.
int Screen::count(int left, int top, int right, int bottom, uint32_t colour) const {
  int n = 0;
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x)
      if (at(x, y) == colour) ++n;
  return n;
}

int Screen::differences(const Screen& other, int left, int top, int right, int bottom) const {
  int n = 0;
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x)
      if (at(x, y) != other.at(x, y)) ++n;
  return n;
}

// On failure `out` keeps its old contents, which for a fresh Screen means no pixels.
bool LoadScreen(const std::string& pngPath, Screen& out) {
  SDL_Surface* loaded = IMG_Load(pngPath.c_str());
  if (loaded == nullptr) return false;
  SDL_Surface* rgb = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
  SDL_FreeSurface(loaded);
  if (rgb == nullptr) return false;
  out.width = rgb->w;
  out.height = rgb->h;
  out.pixels.resize(static_cast<size_t>(rgb->w * rgb->h));
  SDL_LockSurface(rgb);
  for (int y = 0; y < rgb->h; ++y) {
    // Rows are found by pitch, which is in bytes and may exceed width * 4; the mask drops the
    // alpha byte so that pixels compare directly with 0xRRGGBB constants.
    const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(rgb->pixels) + y * rgb->pitch);
    for (int x = 0; x < rgb->w; ++x) out.pixels[static_cast<size_t>(y * rgb->w + x)] = row[x] & 0xFFFFFF;
  }
  SDL_UnlockSurface(rgb);
  SDL_FreeSurface(rgb);
  return true;
}

Player::Player() {
  scratch_ = testsupport::scratchDir();
  root_ = scratch_ + "/root";
  socket_ = scratch_ + "/auto.sock";
  mkdir(root_.c_str(), 0700);
  mkdir((scratch_ + "/run").c_str(), 0700);
}

// A player still running here is killed rather than asked to close, then reaped so that no zombie
// outlives the test. Its log is not scanned on this path.
Player::~Player() {
  if (fd_ >= 0) close(fd_);
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::string Player::registryText() const {
  std::ifstream in(scratch_ + "/registry.reg", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string raw = ss.str();
  // The file is UTF-16 or 8-bit; keep the low bytes of either.
  std::string text;
  // Dropping zero bytes turns UTF-16 ASCII into plain text that find() can search. A byte order
  // mark stays in, and characters beyond Latin-1 come out as separate bytes.
  for (char c : raw)
    if (c != 0) text += c;
  return text;
}

// Replaces the whole registry file, so a second call discards the values of the first, as well as
// anything an earlier run stored.
void Player::settings(const std::vector<std::string>& valueLines) {
  std::string text = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Quillmoor\\tarvo\\v1]\r\n";
  for (const std::string& line : valueLines) text += line + "\r\n";
  testsupport::writeFile(scratch_ + "/registry.reg", std::vector<uint8_t>(text.begin(), text.end()));
}

bool Player::Start(const std::vector<std::string>& arguments) {
  exitCode_ = -1;
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq != nullptr) vars[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
  }
  vars["QMTARVO_ROOT"] = root_;
  vars["QMTARVO_REGISTRY"] = scratch_ + "/registry.reg";
  vars["QMTARVO_VIDEO"] = "offscreen";
  vars["QMTARVO_AUTOMATION"] = socket_;
  vars["XDG_RUNTIME_DIR"] = scratch_ + "/run";
  vars["SDL_AUDIODRIVER"] = "dummy";
  vars["SDL_VIDEODRIVER"] = "offscreen";
  vars["QMTARVO_AUDIO"] = "null";
  // The player reaches no session bus of the one running the tests (a test
  // names a private one), and keeps its cache in the scratch folder.
  vars["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + scratch_ + "/no-session-bus";
  vars["XDG_CACHE_HOME"] = scratch_ + "/cache";
  // Applied last, so a test's env() value wins over both the inherited environment and the
  // defaults above. The entries stay in env_ and apply to later starts too.
  for (const auto& [k, v] : env_) vars[k] = v;
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : vars) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // The pointers refer into envStrings, so that vector must be complete before this loop and must
  // outlive the spawn; argStrings and argv follow the same rule.
  for (std::string& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::string program = testsupport::binDir() + "/qmtarvo";
  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string log = scratch_ + "/player.log";
  // Appending keeps the output of every start of this Player in one log. The actions run in order,
  // so stderr is duplicated from the already redirected stdout.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // Removes the socket of an earlier run before spawning, so a successful connect can only mean
  // that the new player is listening.
  unlink(socket_.c_str());
  const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    pid_ = -1;
    return false;
  }
  for (int i = 0; i < 300 * kSlowdown; ++i) {
    int status = 0;
    // A player that exits during start-up ends the wait at once. It has been reaped here, so pid_
    // is cleared to keep the destructor from signalling a pid that may have been reused.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_.c_str(), sizeof addr.sun_path - 1);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
    close(fd_);
    fd_ = -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // After a timeout the process may still be running; pid_ stays set so that Wait or the
  // destructor can deal with it.
  return false;
}

std::string Player::Ask(const std::string& command) {
  if (fd_ < 0) return "error: not connected";
  const std::string line = command + "\n";
  // MSG_NOSIGNAL makes a vanished player an error answer instead of a SIGPIPE that would end the
  // test process.
  if (send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
    return "error: send failed";
  for (;;) {
    // Bytes after the newline stay in pending_ for the next call, since one recv may return part
    // of a line or more than one.
    const size_t nl = pending_.find('\n');
    if (nl != std::string::npos) {
      std::string answer = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return answer;
    }
    pollfd p{fd_, POLLIN, 0};
    // The 30 s limit applies to each wait for data, not to the answer as a whole.
    if (poll(&p, 1, 30000 * kSlowdown) <= 0) return "error: no answer";
    char buf[512];
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      // The player went away: collect it, so that its log (a sanitizer
      // report, say) shows with this failure rather than never.
      close(fd_);
      fd_ = -1;
      return "error: connection closed, the player's exit status " + std::to_string(Wait());
    }
    pending_.append(buf, static_cast<size_t>(n));
  }
}

std::vector<DrawnText> Player::Texts() {
  const std::string answer = Ask("texts");
  std::vector<DrawnText> out;
  if (answer.rfind("ok", 0) != 0) {
    ADD_FAILURE() << "texts -> " << answer;
    return out;
  }
  // Entries separated by unescaped "|"; escapes undone in the text.
  std::vector<std::string> entries;
  std::string current;
  bool any = false;
  // Starts behind "ok" and drops the one blank that follows it. A bare "ok" never enters the loop,
  // so `any` stays false and the result is empty.
  for (size_t i = 2; i < answer.size(); ++i) {
    const char c = answer[i];
    if (c == '\\' && i + 1 < answer.size()) {
      const char n = answer[++i];
      // Any escaped character other than n and r stands for itself, so \| gives a bar inside the
      // text instead of ending the entry.
      current += n == 'n' ? '\n' : n == 'r' ? '\r' : n;
    } else if (c == '|') {
      entries.push_back(current);
      current.clear();
    } else if (c != ' ' || any || !current.empty()) {
      current += c;
    }
    any = true;
  }
  if (any) entries.push_back(current);
  for (const std::string& e : entries) {
    std::istringstream in(e);
    DrawnText t;
    in >> t.cell.left >> t.cell.top >> t.cell.right >> t.cell.bottom >> t.laidOut.left >> t.laidOut.top >>
        t.laidOut.right >> t.laidOut.bottom;
    if (!in) {
      ADD_FAILURE() << "unreadable texts entry: " << e;
      continue;
    }
    in.get();  // the blank before the text
    // Reading up to a NUL instead of a newline keeps line breaks that belong to the text.
    std::getline(in, t.text, '\0');
    out.push_back(t);
  }
  return out;
}

std::string Player::TextAt(const std::vector<DrawnText>& texts, int x, int y) {
  for (auto t = texts.rbegin(); t != texts.rend(); ++t)
    if (t->cell.left == x && t->cell.top == y) return t->text;
  return "";
}

void Player::WaitForInput() {
  const std::string ask = "timer " + std::to_string(kTimerMain);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60 * kSlowdown);
  for (;;) {
    const std::string answer = Ask(ask);
    if (answer.rfind("ok ", 0) != 0) {
      ADD_FAILURE() << ask << " -> " << answer;
      return;
    }
    // The answer is "ok " followed by a tick count; "ok 3" is the first that ends the wait.
    if (std::stoul(answer.substr(3)) >= 3) return;
    if (std::chrono::steady_clock::now() > end) {
      ADD_FAILURE() << "the player's main tick never came a third time";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool Player::Do(const std::string& command) {
  const std::string answer = Ask(command);
  EXPECT_EQ(answer.rfind("ok", 0), 0u) << command << " -> " << answer;
  return answer.rfind("ok", 0) == 0;
}

Screen Player::Shot(const std::string& name) {
  const std::string path = scratch_ + "/" + name + ".png";
  Do("idle");
  Do("screenshot " + path);
  Screen s;
  EXPECT_TRUE(LoadScreen(path, s)) << path;
  const char* keep = std::getenv("TARVO_UI_ARTEFACTS");
  std::string folder = keep != nullptr ? keep : std::string(TARVO_BIN_DIR) + "/../ui-screens";
  mkdir(folder.c_str(), 0755);
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string test = info != nullptr ? std::string(info->name()) + "-" : "";
  std::replace(test.begin(), test.end(), '/', '-');  // a parameterised test's "Name/7"
  // The test's name is part of the file name, so tests that use the same shot name do not
  // overwrite each other's copies.
  const std::string target = folder + "/" + test + name + ".png";
  testsupport::writeFile(target, testsupport::readFile(path));
  return s;
}

// Polls every 20 ms, so the default allows about 500 tries. A player ended by a signal gives 128
// plus its number, such as 139 for SIGSEGV (11). A timeout leaves pid_ set, so a later call can
// still collect it.
int Player::Wait(int timeoutMs) {
  if (pid_ <= 0) return exitCode_;
  for (int waited = 0; waited < timeoutMs * kSlowdown; waited += 20) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      checkLog();
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exitCode_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

// A sanitizer report in the player's output fails the test.
void Player::checkLog() const {
  const std::vector<uint8_t> bytes = testsupport::readFile(scratch_ + "/player.log");
  const std::string log(bytes.begin(), bytes.end());
  for (const char* mark : {"ERROR: AddressSanitizer", "runtime error:", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer"})
    EXPECT_EQ(log.find(mark), std::string::npos) << log;
}

int Player::Close() {
  // Ask rather than Do, because the player may drop the connection before answering. Ask then
  // calls Wait itself, and the Wait below returns the exit code it stored.
  Ask("close");
  return Wait();
}

bool MakeTrack(const std::string& path, const std::string& format, const std::string& effects,
               const std::string& lameArgs) {
  using testsupport::shellQuote;
  const auto sox = [&](const std::string& out) {
    return testsupport::run("sox -q -n " + format + " " + shellQuote(out) + " " + effects) == 0;
  };
  if (lameArgs.empty()) return sox(path);
  const std::string wav = path + ".src.wav";
  const bool ok = sox(wav) &&
                  testsupport::run("lame --quiet " + lameArgs + " " + shellQuote(wav) + " " + shellQuote(path)) == 0;
  // The intermediate WAV is removed whether or not both tools succeeded.
  unlink(wav.c_str());
  return ok;
}

// Walks the RIFF chunks and returns at the first data chunk, which counts as a success only if a
// fmt chunk came before it.
bool ReadWavData(const std::string& path, std::vector<int16_t>& samples, int& channels, int& rate) {
  const std::vector<uint8_t> b = testsupport::readFile(path);
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0) return false;
  size_t at = 12;
  channels = 0;
  rate = 0;
  while (at + 8 <= b.size()) {
    const uint32_t size = b[at + 4] | b[at + 5] << 8 | b[at + 6] << 16 | static_cast<uint32_t>(b[at + 7]) << 24;
    const uint8_t* body = b.data() + at + 8;
    if (std::memcmp(b.data() + at, "fmt ", 4) == 0 && size >= 16) {
      channels = body[2] | body[3] << 8;
      rate = static_cast<int>(body[4] | body[5] << 8 | body[6] << 16 | static_cast<uint32_t>(body[7]) << 24);
    } else if (std::memcmp(b.data() + at, "data", 4) == 0) {
      // A data size larger than the file is cut to the bytes present, and an odd last byte is
      // ignored: 7 bytes give 3 samples.
      const size_t n = std::min<size_t>(size, b.size() - at - 8) / 2;
      samples.resize(n);
      std::memcpy(samples.data(), body, n * 2);
      return channels != 0;
    }
    // Chunks are padded to even length: a 16-byte fmt chunk at 12 puts the next at 36, and a
    // 17-byte one at 38.
    at += 8 + size + (size & 1);
  }
  return false;
}

}  // namespace uitest
