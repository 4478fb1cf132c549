// The real qmtarvos as a service manager runs it: standard output a pipe
// (so it writes plain log lines), standard input /dev/null.
#pragma once

#include "tests/support/support.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fixture {

inline std::string serverBinary() { return testsupport::binDir() + "/qmtarvos"; }

// A loopback port nobody listens on right now.
inline uint16_t freePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  close(s);
  return ntohs(a.sin_port);
}

// The lines of a plain log ("YYYY-MM-DD hh:mm:ss <kind> <text>") of one
// kind ("status ", "served "; "" for all), without time stamp and kind.
inline std::vector<std::string> logLines(const std::string& log, const std::string& kind) {
  std::vector<std::string> found;
  size_t start = 0, end;
  while ((end = log.find('\n', start)) != std::string::npos) {
    std::string line = log.substr(start, end - start);
    if (line.size() > 20 && line.compare(20, kind.size(), kind) == 0) found.push_back(line.substr(20 + kind.size()));
    start = end + 1;
  }
  return found;
}

struct ServerProcess {
  pid_t pid = -1;
  int out = -1;
  uint16_t port = 0;
  std::string log;  // everything it wrote so far

  ~ServerProcess() { stop(); }

  // Starts qmtarvos -ip:127.0.0.1 -p:<free port> <args> -new.
  bool start(const std::vector<std::string>& args) {
    port = freePort();
    std::vector<std::string> argv = {serverBinary(), "-ip:127.0.0.1", "-p:" + std::to_string(port)};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("-new");
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, STDIN_FILENO);
      std::vector<char*> cargs;
      for (std::string& a : argv) cargs.push_back(a.data());
      cargs.push_back(nullptr);
      execv(cargs[0], cargs.data());
      _exit(127);
    }
    close(fds[1]);
    out = fds[0];
    return waitForLog("status READY\n");
  }

  // Reads the log until it holds `text` (or timeoutMs pass); an empty text
  // reads to the end of the output.
  bool waitForLog(const std::string& text, int timeoutMs = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while ((text.empty() || log.find(text) == std::string::npos) && std::chrono::steady_clock::now() < deadline) {
      pollfd p{out, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buffer[4096];
      ssize_t n = read(out, buffer, sizeof buffer);
      if (n <= 0) return text.empty();
      log.append(buffer, static_cast<size_t>(n));
    }
    return !text.empty() && log.find(text) != std::string::npos;
  }

  // Ends it with SIGTERM; its exit code (-1 when it did not exit by itself).
  int stop() {
    if (pid <= 0) return -1;
    kill(pid, SIGTERM);
    waitForLog("", 5000);  // what it writes while ending, to its end
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    if (out >= 0) close(out);
    out = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The texts of its "status" and "served" lines, in order.
  std::vector<std::string> statuses() const { return logLines(log, "status "); }
  std::vector<std::string> served() const { return logLines(log, "served "); }
};

}  // namespace fixture
