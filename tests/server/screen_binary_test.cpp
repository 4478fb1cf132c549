// The real qmtarvos on a terminal (tmux) and under a service manager (a
// pipe): its screen, its resize, the keys and signals that end it, and its
// plain log lines.
#include "tests/server/server_process.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using testsupport::shellQuote;

using fixture::freePort;
using fixture::serverBinary;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) out.push_back(l);
  return out;
}

// One tmux server of the test's own, with the server in its only pane.
class TmuxScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    TARVO_REQUIRE_PROGRAM("tmux");
    if (access(serverBinary().c_str(), X_OK) != 0) GTEST_SKIP() << "qmtarvos is not built";
    dir = testsupport::scratchDir();
  }
  void TearDown() override {
    if (!socketName.empty()) testsupport::run(tmux("kill-server") + " 2>/dev/null");
  }

  std::string tmux(const std::string& args) { return "tmux -L " + socketName + " " + args; }

  // Starts the server in a 100 x 45 terminal of a tmux server of its own
  // (a new one each time: an ended one may still be going away); its exit
  // code lands in a file.
  void start() {
    socketName = "server-" + std::to_string(getpid()) + "-" + std::to_string(++starts);
    exitFile = dir + "/exit";
    std::string server = shellQuote(serverBinary()) + " -ip:127.0.0.1 -p:" + std::to_string(freePort()) + " -new";
    std::string shell = server + " 2>" + shellQuote(dir + "/stderr") + "; echo $? > " + shellQuote(exitFile) +
                        "; sleep 60";
    ASSERT_EQ(testsupport::run(tmux("new-session -d -x 100 -y 45 " + shellQuote(shell))), 0);
    ASSERT_TRUE(waitForScreen([](const std::vector<std::string>& rows) {
      return rows.size() > 4 && rows[4].find("READY") != std::string::npos;
    })) << capture();
  }
  std::string capture() {
    std::string out;
    testsupport::runCapture(tmux("capture-pane -p"), out);
    return out;
  }
  template <class Pred>
  bool waitForScreen(Pred ok, int timeoutMs = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      if (ok(lines(capture()))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // The exit code once the server has ended, -1 while it runs.
  int exitCode(int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
      std::vector<uint8_t> bytes = testsupport::readFile(exitFile);
      if (!bytes.empty()) return std::stoi(std::string(bytes.begin(), bytes.end()));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return -1;
  }
  int serverPid() {
    std::string pane, pid;
    testsupport::runCapture(tmux("display -p '#{pane_pid}'"), pane);
    testsupport::runCapture("pgrep -P " + std::to_string(std::stoi(pane)) + " qmtarvos", pid);
    return pid.empty() ? -1 : std::stoi(pid);
  }

  std::string dir, socketName, exitFile;
  int starts = 0;
};

TEST_F(TmuxScreen, TheScreenAfterStartUpAndAfterAResize) {
  start();
  std::vector<std::string> rows = lines(capture());
  ASSERT_GE(rows.size(), 8u);
  EXPECT_EQ(rows[0].rfind("       SERVER              IP           PORT        TARVO", 0), 0u) << rows[0];
  EXPECT_NE(rows[1].find("127.0.0.1"), std::string::npos);
  EXPECT_NE(rows[1].find("0.0.0.0"), std::string::npos);
  EXPECT_EQ(rows[3].rfind("  FILES     MB      SERVED     MB           STATUS", 0), 0u);
  EXPECT_EQ(rows[5], std::string(80, '_'));  // the default 80 columns
  EXPECT_EQ(rows[6].rfind("  %    MB", 0), 0u);

  // The header's grey background reaches the terminal as a colour.
  std::string coloured;
  testsupport::runCapture(tmux("capture-pane -p -e -S 0 -E 0"), coloured);
  EXPECT_NE(coloured.find("\033["), std::string::npos) << coloured;

  ASSERT_EQ(testsupport::run(tmux("resize-window -x 120 -y 30")), 0);
  EXPECT_TRUE(waitForScreen([](const std::vector<std::string>& r) {
    return r.size() > 5 && r[5] == std::string(120, '_');
  })) << capture();
  ASSERT_EQ(testsupport::run(tmux("resize-window -x 50 -y 20")), 0);
  // Narrower than 64 columns: the console stays 64 wide and the terminal
  // shows what fits.
  EXPECT_TRUE(waitForScreen([](const std::vector<std::string>& r) {
    return r.size() > 5 && r[5] == std::string(50, '_');
  })) << capture();
  ASSERT_EQ(testsupport::run(tmux("send-keys X")), 0);
  EXPECT_EQ(exitCode(5000), 0);
}

TEST_F(TmuxScreen, XWithShiftCtrlOrAltAndTheStopSignalsEndTheServer) {
  struct Way {
    const char* keys;  // tmux key names, or nullptr for a signal
    int signal;
  };
  const Way ways[] = {{"X", 0}, {"C-x", 0}, {"M-x", 0}, {nullptr, SIGTERM}, {nullptr, SIGINT}};
  for (const Way& way : ways) {
    SCOPED_TRACE(way.keys ? way.keys : (way.signal == SIGTERM ? "SIGTERM" : "SIGINT"));
    start();
    // A plain x does nothing.
    ASSERT_EQ(testsupport::run(tmux("send-keys x")), 0);
    EXPECT_EQ(exitCode(700), -1);
    if (way.keys) {
      ASSERT_EQ(testsupport::run(tmux(std::string("send-keys ") + way.keys)), 0);
    } else {
      int pid = serverPid();
      ASSERT_GT(pid, 0);
      kill(pid, way.signal);
    }
    EXPECT_EQ(exitCode(5000), 0);
    testsupport::run(tmux("kill-server") + " 2>/dev/null");
    std::remove(exitFile.c_str());
  }
}

// Without a terminal every status change is one plain log line.
TEST(ServerLog, WithoutATerminalStatusChangesArePlainLines) {
  if (access(fixture::serverBinary().c_str(), X_OK) != 0) GTEST_SKIP() << "qmtarvos is not built";
  fixture::ServerProcess server;
  ASSERT_TRUE(server.start({})) << server.log;
  EXPECT_EQ(server.stop(), 0);
  // The start-up steps, in order, each once; no screen text in between.
  const std::vector<std::string> expected = {"OK", "WSASTART", "SOCKET OPEN", "SOCKET GHN", "SOCKET GHBN",
                                             "BIND", "LISTEN", "READY"};
  EXPECT_EQ(server.statuses(), expected) << server.log;
  EXPECT_EQ(fixture::logLines(server.log, "").size(), expected.size()) << server.log;
}

}  // namespace
