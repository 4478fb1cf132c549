// The layer demo program driven as a script drives it: through the
// automation socket of the running program, offscreen.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

class Demo {
 public:
  explicit Demo(const std::string& socketPath) {
    pid_ = fork();
    if (pid_ == 0) {
      setenv("QMTARVO_AUTOMATION", socketPath.c_str(), 1);
      setenv("QMTARVO_VIDEO", "offscreen", 1);
      std::string exe = testsupport::binDir() + "/qmtarvo-layerdemo";
      execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    socketPath.copy(addr.sun_path, sizeof addr.sun_path - 1);
    for (int tries = 0; tries < 250; ++tries) {
      if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        connected_ = true;
        break;
      }
      usleep(20000);
    }
  }
  ~Demo() {
    if (fd_ >= 0) ::close(fd_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool connected() const { return connected_; }
  std::string Ask(const std::string& command) {
    std::string line = command + "\n";
    if (::write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "write failed";
    std::string reply;
    char c;
    while (::read(fd_, &c, 1) == 1 && c != '\n') reply.push_back(c);
    return reply;
  }
  // Ends the program as its close button does; its exit status.
  int Close() {
    Ask("close");
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  bool connected_ = false;
};

// Width and height from a PNG's header.
std::pair<uint32_t, uint32_t> PngSize(const std::vector<uint8_t>& png) {
  if (png.size() < 24) return {0, 0};
  auto word = [&](size_t at) {
    return (uint32_t{png[at]} << 24) | (uint32_t{png[at + 1]} << 16) | (uint32_t{png[at + 2]} << 8) | png[at + 3];
  };
  return {word(16), word(20)};
}

TEST(CommctrlLayerDemo, ScriptedTapsChangeItAndScreenshotsShowIt) {
  std::string dir = testsupport::scratchDir();
  Demo demo(dir + "/demo.sock");
  ASSERT_TRUE(demo.connected());
  ASSERT_EQ(demo.Ask("idle"), "ok");
  ASSERT_EQ(demo.Ask("screenshot " + dir + "/before.png"), "ok");

  // The list starts at y 158 under a header: the second row's check box,
  // the first band slider dragged to its top, a page on the volume slider,
  // text typed at the end of the edit box.
  for (const char* command : {"tap 8 203", "down 156 60", "move 156 40", "move 156 26", "up 156 26", "tap 220 92",
                              "tap 200 126", "key 35", "text /x", "idle"}) {
    ASSERT_EQ(demo.Ask(command), "ok") << command;
  }
  ASSERT_EQ(demo.Ask("screenshot " + dir + "/after.png"), "ok");
  ASSERT_EQ(demo.Ask("tap 60 304"), "ok");  // "Show state": a message box with the state
  ASSERT_EQ(demo.Ask("idle"), "ok");
  std::string box = demo.Ask("messagebox");
  EXPECT_EQ(box.rfind("ok Layer demo|", 0), 0u) << box;
  EXPECT_NE(box.find("Ticked: Morning Tide"), std::string::npos) << box;
  EXPECT_NE(box.find("Bands: 1 5 5"), std::string::npos) << box;
  EXPECT_NE(box.find("Volume: 24"), std::string::npos) << box;
  EXPECT_NE(box.find("Text: *.mp3/x"), std::string::npos) << box;

  // "Sort": A to Z first, then Z to A.
  for (const char* order : {"Sorted A to Z", "Sorted Z to A"}) {
    ASSERT_EQ(demo.Ask("tap 180 304"), "ok");
    ASSERT_EQ(demo.Ask("tap 60 304"), "ok");
    ASSERT_EQ(demo.Ask("idle"), "ok");
    box = demo.Ask("messagebox");
    EXPECT_NE(box.find(std::string("Last: ") + order), std::string::npos) << box;
  }

  auto before = testsupport::readFile(dir + "/before.png");
  auto after = testsupport::readFile(dir + "/after.png");
  EXPECT_EQ(PngSize(before), std::make_pair(240u, 320u));
  EXPECT_EQ(PngSize(after), std::make_pair(240u, 320u));
  EXPECT_NE(before, after);
  EXPECT_EQ(demo.Close(), 0);
}

}  // namespace
