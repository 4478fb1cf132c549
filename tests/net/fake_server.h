// A scripted server on loopback for the client's fault tests: it accepts
// connections one after another and hands each to the test's handler, which
// reads command blocks and answers them as it likes (lies, half replies,
// resets). And a program run with a deadline, its output captured, that a
// test may signal while it runs.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/protocol.h"
#include "platform/kernel/wstr.h"

namespace faketest {

inline bool sendAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

inline bool receiveAll(int fd, void* data, size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::recv(fd, p, size, 0);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The next command block, and its name trailer when it has one.
inline bool readCommand(int fd, CommandBlock& cmd, std::string* name = nullptr) {
  uint8_t wire[kCommandBlockSize];
  if (!receiveAll(fd, wire, sizeof wire)) return false;
  decodeCommand(wire, cmd);
  if (cmd.code == OPENFILE || cmd.code == REM_PLAY) {
    if (cmd.arg0 == 0 || cmd.arg0 > kMaxNameLength) return false;
    std::string trailer(cmd.arg0, '\0');
    if (!receiveAll(fd, trailer.data(), trailer.size())) return false;
    if (name) *name = trailer.c_str();
  }
  return true;
}

inline ReplyBlock replyTo(uint32_t code) {
  ReplyBlock r{};
  r.code = code;
  return r;
}

inline bool sendReply(int fd, const ReplyBlock& reply) {
  uint8_t wire[kReplyBlockSize];
  encodeReply(reply, wire);
  return sendAll(fd, wire, sizeof wire);
}

// A FINDFILES reply of one entry per path (desktop location bits), with
// each entry's folderLen and index as given (the folder part's true length
// and the entry's true number when -1).
inline bool sendList(int fd, const CommandBlock& cmd, const std::vector<std::string>& paths,
                     const std::vector<int64_t>& folderLens = {}, const std::vector<int64_t>& indexes = {}) {
  std::vector<uint8_t> names;
  std::vector<uint32_t> offsets;
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    const std::u16string units = Utf8ToUtf16(path);
    const uint32_t chars = static_cast<uint32_t>(units.size());
    const size_t slash = path.find_last_of('/');
    uint32_t folderLen = slash == std::string::npos ? 0 : static_cast<uint32_t>(slash + 1);
    if (i < folderLens.size() && folderLens[i] >= 0) folderLen = static_cast<uint32_t>(folderLens[i]);
    offsets.push_back(cmd.baseOffset + static_cast<uint32_t>(names.size()));
    const size_t at = names.size();
    names.resize(at + trackEntrySize(chars));
    uint32_t index = cmd.baseIndex + static_cast<uint32_t>(i);
    if (i < indexes.size() && indexes[i] >= 0) index = static_cast<uint32_t>(indexes[i]);
    writeTrackEntry(names.data() + at, kTrackLocationDesktop | trackSizeWord(static_cast<uint32_t>(1u << 20)),
                    folderLen, index, units);
  }
  ReplyBlock r = replyTo(FINDFILES);
  r.result = static_cast<uint32_t>(paths.size());
  r.value0 = static_cast<uint32_t>(4 * offsets.size() + names.size());
  if (!sendReply(fd, r)) return false;
  std::vector<uint8_t> table(4 * offsets.size());
  for (size_t i = 0; i < offsets.size(); ++i) putLE32(table.data() + 4 * i, offsets[i]);
  return sendAll(fd, table.data(), table.size()) && sendAll(fd, names.data(), names.size());
}

// Listens on 127.0.0.1 (a free port) and serves each connection, in turn,
// with `handler` on its own thread; the connection is closed when the
// handler returns.
class FakeServer {
 public:
  explicit FakeServer(std::function<void(int fd)> handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 4);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  int connections() const { return connections_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++connections_;
      handler_(fd);
      ::close(fd);
    }
  }
  std::function<void(int)> handler_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// A program started with its standard input /dev/null and its standard
// output and error into one pipe.
class Program {
 public:
  Program(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
    // Everything the child needs is made before the fork: the parent runs
    // threads, so the child calls only what is safe after a fork.
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      bool replaced = false;
      for (const std::string& mine : env)
        replaced = replaced || entry.compare(0, mine.find('=') + 1, mine, 0, mine.find('=') + 1) == 0;
      if (!replaced) environment.push_back(entry);
    }
    environment.insert(environment.end(), env.begin(), env.end());
    std::vector<char*> envp, args;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argvCopy = argv;
    for (std::string& a : argvCopy) args.push_back(a.data());
    args.push_back(nullptr);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      const int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, 0);
      ::dup2(fds[1], 1);
      ::dup2(fds[1], 2);
      ::execve(args[0], args.data(), envp.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    out_ = fds[0];
  }
  ~Program() {
    if (pid_ > 0 && !done_) {
      ::kill(pid_, SIGKILL);
      wait(10000);
    }
    if (out_ >= 0) ::close(out_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Waits up to `ms` for the program to end, gathering its output; true once
  // it has ended (status() then holds its wait status).
  bool wait(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done_) {
      drain(20);
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        done_ = true;
        status_ = status;
        break;
      }
      if (std::chrono::steady_clock::now() >= until) return false;
    }
    while (drain(0)) {
    }
    return true;
  }
  // Waits until the output holds `text`, up to `ms`.
  bool waitForOutput(const std::string& text, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (output_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= until) return false;
      drain(20);
    }
    return true;
  }
  void signal(int sig) const { ::kill(pid_, sig); }
  pid_t pid() const { return pid_; }
  bool exited() const { return done_ && WIFEXITED(status_); }
  int exitCode() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }
  int termSignal() const { return WIFSIGNALED(status_) ? WTERMSIG(status_) : 0; }
  const std::string& output() const { return output_; }

 private:
  bool drain(int ms) {
    pollfd p{out_, POLLIN, 0};
    if (out_ < 0 || ::poll(&p, 1, ms) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) return false;
    output_.append(buf, static_cast<size_t>(n));
    return true;
  }
  pid_t pid_ = -1;
  int out_ = -1;
  bool done_ = false;
  int status_ = 0;
  std::string output_;
};

}  // namespace faketest
