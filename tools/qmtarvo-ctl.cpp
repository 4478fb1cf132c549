// qmtarvo-ctl: sends commands to a program's automation socket
// (QMTARVO_AUTOMATION) and prints each answer.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/kernel/program.h"

namespace {

// Joins the arguments into one command, or takes standard input line by line, and hands each to
// Send, which writes it to a Unix stream socket and waits for one line of answer before the next
// goes out. Commands and answers therefore stay paired without any numbering. The results of Send
// become the exit status: a lost connection stops the run, while an error answer is remembered and
// the remaining lines are still sent.
constexpr const char* kUsage =
    "usage: qmtarvo-ctl [-s SOCKET] [COMMAND [ARG...]]\n"
    "Sends one automation command (the arguments, joined by blanks) to the\n"
    "program listening on SOCKET (default: $QMTARVO_AUTOMATION) and prints\n"
    "its answer; without a command, sends every line of standard input.\n"
    "Commands: tap X Y | down X Y | move X Y | up X Y | key VK | hotkey VK |\n"
    "text STRING | activate 0|1 | idle | timer ID | wait MS |\n"
    "screenshot PATH | messagebox | texts | close.\n"
    "A command with words missing, malformed or left over is refused with an\n"
    "error line that names them. Several commands, one per line on standard\n"
    "input, run in order on one connection:\n"
    "  printf 'wait 3500\\ntap 129 300\\nidle\\nscreenshot /tmp/s.png\\n' |\n"
    "    qmtarvo-ctl -s /tmp/player.sock\n"
    "Exit status 0 when every answer was \"ok\", 1 when one was an error,\n"
    "2 when the program could not be reached.\n";

// Reads one byte at a time because no buffer survives between calls: bytes read past the newline
// would be lost to the next answer. End of input before a newline counts as failure, even when
// part of a line has arrived.
bool ReadLine(int fd, std::string& line) {
  line.clear();
  char c;
  for (;;) {
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (c == '\n') return true;
    line += c;
  }
}

bool WriteAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    // MSG_NOSIGNAL turns a write to a closed socket into an error return instead of a fatal
    // SIGPIPE, so Send can still report it and return 2.
    ssize_t n = send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// 0 ok, 1 error answer, 2 connection lost.
int Send(int fd, const std::string& command) {
  std::string answer;
  if (!WriteAll(fd, command + "\n") || !ReadLine(fd, answer)) {
    std::fprintf(stderr, "qmtarvo-ctl: the program closed the connection\n");
    return 2;
  }
  std::printf("%s\n", answer.c_str());
  std::fflush(stdout);
  // The blank in "ok " matters: "ok 5" counts as success, "okay" does not.
  return answer == "ok" || answer.rfind("ok ", 0) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (AnswerVersion("qmtarvo-ctl", argc, argv)) return 0;
  const char* path = std::getenv("QMTARVO_AUTOMATION");
  int first = 1;
  if (argc > 1 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc > 2 && std::strcmp(argv[1], "-s") == 0) {
    path = argv[2];
    first = 3;
  }
  if (!path || !*path) {
    std::fputs("qmtarvo-ctl: no socket (-s SOCKET or QMTARVO_AUTOMATION)\n", stderr);
    std::fputs(kUsage, stderr);
    return 2;
  }
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // With >= there is always room for the terminating zero that strcpy adds.
  if (std::strlen(path) >= sizeof a.sun_path) {
    std::fprintf(stderr, "qmtarvo-ctl: socket path too long: %s\n", path);
    return 2;
  }
  std::strcpy(a.sun_path, path);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::fprintf(stderr, "qmtarvo-ctl: cannot reach %s: %s\n", path, std::strerror(errno));
    return 2;
  }
  int status = 0;
  if (first < argc) {
    std::string command;
    for (int i = first; i < argc; ++i) {
      if (i > first) command += ' ';
      command += argv[i];
    }
    status = Send(fd, command);
  } else {
    std::string line;
    while (std::getline(std::cin, line)) {
      // An empty line sends nothing, so no answer is awaited for it.
      if (line.empty()) continue;
      int rc = Send(fd, line);
      if (rc == 2) return 2;
      if (rc) status = 1;
    }
  }
  close(fd);
  return status;
}
