/*
 * Runs the server binary as a child process and speaks its wire protocol to it over loopback TCP.
 * ServerRun forks the server with its output on a pipe; a reader thread moves the pipe into
 * `output` under `mutex`, and the log methods work on copies, so a test can search the log while
 * the server writes. Client holds one socket, and findFiles, openFile and readFile each send one
 * command and take its whole answer, so exchanges on a connection must run one after the other.
 * Between two starts of the same ServerRun, stop has to run, because it joins the reader and
 * closes the pipe.
 */
#include "tests/server/server_harness.h"

#include "tests/support/support.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace harness {

// The port in the address stays 0, so bind lets the kernel pick a free one and getsockname tells
// which. The socket is closed before the return, so the port is not reserved; ServerRun::start
// copes with losing it.
uint16_t freeLoopbackPort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

ServerRun::~ServerRun() {
  if (pid > 0) stop();
  if (!runtimeDir.empty()) {
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::error_code ignored;
    std::filesystem::remove_all(runtimeDir, ignored);
  }
}

bool ServerRun::startOnce(const std::vector<std::string>& args, const std::string& workDir) {
  port = freeLoopbackPort();
  {
    std::lock_guard<std::mutex> lock(mutex);
    // A READY line left from an earlier run would make the wait below succeed at once.
    output.clear();
  }
  std::vector<std::string> full{testsupport::binDir() + "/qmtarvos"};
  full.insert(full.end(), args.begin(), args.end());
  full.push_back("-ip:127.0.0.1");
  full.push_back("-p:" + std::to_string(port));
  full.push_back("-new");
  if (runtimeDir.empty()) {
    // mkdtemp writes the final name over the X's, so this has to be a writable array. Later starts
    // find runtimeDir set and use the same folder.
    char name[] = "/tmp/tarvo-run-XXXXXX";
    if (::mkdtemp(name)) runtimeDir = name;
  }
  int pipeFds[2];
  // With O_CLOEXEC the original pipe ends vanish at exec, while the dup2 copies on 1 and 2 stay
  // open in the server.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
  pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFds[1], 1);
    ::dup2(pipeFds[1], 2);
    int devNull = ::open("/dev/null", O_RDONLY);
    ::dup2(devNull, 0);
    if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) ::_exit(126);
    // A desktop player of its own: other runs on this machine use the
    // shared socket folder.
    if (!runtimeDir.empty()) ::setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
    // execv wants a null-terminated array of pointers; they point into `full`, which must stay
    // unchanged until the call.
    std::vector<char*> argv;
    for (std::string& a : full) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  outFd = pipeFds[0];
  // The read loop ends when no process holds the write end any more. The parent gave up its own
  // copy just before, or the join in stop would wait for ever.
  reader = std::thread([this] {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(outFd, buf, sizeof buf);
      if (n <= 0) break;
      // The lock is taken after read returns, so a silent server does not block log().
      std::lock_guard<std::mutex> lock(mutex);
      output.append(buf, static_cast<size_t>(n));
    }
  });
  // Up, or given up: a failed start-up shows its failing step at once.
  for (int i = 0; i < 2000; ++i) {
    const std::string text = log();
    if (text.find("status READY") != std::string::npos) return true;
    // A start-up step that went well is logged as BIND and a line end; the trailing space here
    // matches only a BIND status with more text behind it.
    if (text.find("status BIND ") != std::string::npos || !running()) return false;
    ::usleep(5000);
  }
  return false;
}

bool ServerRun::start(const std::vector<std::string>& args, const std::string& workDir) {
  // The free port can be taken by another test between the look-up and the
  // server's bind; then the run is repeated on another port.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (startOnce(args, workDir)) return true;
    // A run that never logged BIND did not fail over its port, so another port would not help.
    if (log().find("status BIND") == std::string::npos) return false;
    // startOnce assigns a new thread to `reader`, and assigning over one that was not joined ends
    // the whole test program.
    stop();
  }
  return false;
}

// Gives the server about 10 seconds (1000 rounds of 10 ms) to end after SIGTERM before it is
// killed.
int ServerRun::stop() {
  if (pid <= 0) return -1;
  ::kill(pid, SIGTERM);
  int status = 0, rc = -1;
  for (int i = 0; i < 1000; ++i) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    ::usleep(10000);
  }
  // An rc of -1 can also mean that the child died from a signal and is already reaped; only a 0
  // from waitpid says it still runs and needs SIGKILL.
  if (rc == -1 && ::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  pid = -1;
  // The join comes after the process has ended, so the pipe can reach its end, and before the
  // close, because the thread still reads outFd.
  if (reader.joinable()) reader.join();
  if (outFd >= 0) ::close(outFd);
  outFd = -1;
  return rc;
}

bool ServerRun::waitFor(const std::string& text, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (log().find(text) != std::string::npos) return true;
    ::usleep(5000);
  }
  // One last look catches text that arrived during the final sleep.
  return log().find(text) != std::string::npos;
}

std::string ServerRun::log() {
  std::lock_guard<std::mutex> lock(mutex);
  return output;
}

std::vector<std::string> ServerRun::statuses() {
  std::vector<std::string> out;
  const std::string all = log();
  size_t at = 0;
  while ((at = all.find(" status ", at)) != std::string::npos) {
    at += 8;
    size_t end = all.find('\n', at);
    // A last line without its line end may still be in the middle of being written, so it is left
    // out.
    if (end == std::string::npos) break;
    out.push_back(all.substr(at, end - at));
  }
  return out;
}

int ServerRun::openDescriptors() const {
  int n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != fs::directory_iterator(); ++it)
    ++n;
  return n;
}

bool ServerRun::running() const {
  if (pid <= 0) return false;
  int status;
  return ::waitpid(pid, &status, WNOHANG) == 0;
}

Client::~Client() { close(); }

bool Client::connect(uint16_t port) {
  // Dropping the old socket first lets one Client be used for several connections in turn.
  close();
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

void Client::close() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns writing to a closed
// connection into a false result instead of a SIGPIPE that would end the test.
bool Client::sendBytes(const void* p, size_t n) {
  const char* c = static_cast<const char*>(p);
  while (n > 0) {
    ssize_t k = ::send(fd, c, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    c += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

bool Client::sendCommand(const CommandBlock& cmd) {
  uint8_t wire[kCommandBlockSize];
  encodeCommand(cmd, wire);
  return sendBytes(wire, sizeof wire);
}

bool Client::receive(void* p, size_t n, int timeoutMs) {
  char* c = static_cast<char*>(p);
  // One deadline covers all pieces, so data that trickles in does not extend the time. With n = 0
  // the loop is skipped and the result is true, which empty payloads rely on.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (n > 0) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
    if (left <= 0) return false;
    pollfd pf{fd, POLLIN, 0};
    if (::poll(&pf, 1, left) <= 0) return false;
    ssize_t k = ::recv(fd, c, n, 0);
    if (k <= 0) return false;
    c += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

bool Client::receiveReply(ReplyBlock& reply, int timeoutMs) {
  uint8_t wire[kReplyBlockSize];
  if (!receive(wire, sizeof wire, timeoutMs)) return false;
  decodeReply(wire, reply);
  return true;
}

bool Client::closedByServer(int timeoutMs) {
  pollfd pf{fd, POLLIN, 0};
  if (::poll(&pf, 1, timeoutMs) <= 0) return false;
  char b;
  ssize_t k = ::recv(fd, &b, 1, 0);
  // A byte of data gives k = 1 and so false; that byte is then consumed.
  return k == 0 || (k < 0 && errno == ECONNRESET);
}

CommandBlock command(uint32_t code, uint32_t arg0, uint32_t arg1, uint32_t arg2) {
  CommandBlock c{};
  c.code = code;
  c.arg0 = arg0;
  c.arg1 = arg1;
  c.arg2 = arg2;
  return c;
}

FindResult findFiles(Client& c, uint32_t searchMode, const std::string& spec, uint32_t maxEntries,
                     uint32_t namesBudget, uint32_t baseIndex, uint32_t baseOffset) {
  FindResult r;
  CommandBlock cmd = command(FINDFILES, maxEntries, namesBudget);
  cmd.baseIndex = baseIndex;
  cmd.baseOffset = baseOffset;
  cmd.listFlags = 0x12345678;
  cmd.searchMode = searchMode;
  std::strncpy(cmd.spec, spec.c_str(), sizeof cmd.spec - 1);
  if (!c.sendCommand(cmd) || !c.receiveReply(r.reply)) return r;
  const uint32_t n = r.reply.result;
  // value0 counts the offsets table (4 bytes an entry) and the names area together. With 3 entries
  // and a value0 of 200, the table takes 12 bytes and the names 188; a smaller value0 than the
  // table would wrap the subtraction below.
  if (r.reply.value0 < 4 * n) return r;
  std::vector<uint8_t> table(4 * static_cast<size_t>(n));
  r.names.resize(r.reply.value0 - 4 * n);
  if (!c.receive(table.data(), table.size()) || !c.receive(r.names.data(), r.names.size())) return r;
  for (uint32_t i = 0; i < n; ++i) {
    Entry e;
    e.offset = getLE32(table.data() + 4 * i);
    // Offsets count from baseOffset: with a base of 1000, offset 1000 is byte 0 of the names. An
    // offset below the base wraps to a huge number and fails the range check.
    const uint32_t at = e.offset - baseOffset;
    if (at >= r.names.size()) return r;
    if (readTrackEntry(r.names.data() + at, static_cast<uint32_t>(r.names.size() - at), e.sizeWord,
                       e.folderLen, e.index, e.path) == 0)
      return r;
    r.entries.push_back(e);
  }
  r.ok = true;
  return r;
}

bool openFile(Client& c, const std::string& name, ReplyBlock& reply) {
  // The length on the wire includes the closing zero, so "a.mp3" is sent as 6. True only means
  // that a reply came; the caller still has to look at reply.result.
  const uint32_t len = static_cast<uint32_t>(name.size() + 1);
  return c.sendCommand(command(OPENFILE, len)) && c.sendBytes(name.c_str(), len) &&
         c.receiveReply(reply);
}

bool readFile(Client& c, uint32_t handle, uint32_t offset, uint32_t count, ReplyBlock& reply,
              std::vector<uint8_t>& data) {
  if (!c.sendCommand(command(READFILE, handle, offset, count)) || !c.receiveReply(reply))
    return false;
  // The reply's value1, not the requested count, says how many bytes follow; it may be smaller, or
  // 0 after an error.
  data.resize(reply.value1);
  return c.receive(data.data(), data.size());
}

}  // namespace harness
