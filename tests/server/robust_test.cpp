// qmtarvos under misbehaving clients: random command blocks and trailers
// from a seeded generator, many clients in a row, clients that stall or
// vanish in the middle of an exchange. The server keeps serving, keeps no
// descriptor of a finished connection, and never crashes.
#include "tests/server/server_harness.h"

#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace harness;

namespace {

class RobustTest : public ::testing::Test {
 protected:
  std::string dir;
  ServerRun server;
  int baseline = 0;

  void SetUp() override {
    dir = testsupport::scratchDir() + "/music";
    fs::create_directories(dir + "/sub");
    std::vector<uint8_t> data(200000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31);
    testsupport::writeFile(dir + "/one.mp3", data);
    testsupport::writeFile(dir + "/sub/two.wav", data);
    std::ofstream(dir + "/big.mp3").close();
    fs::resize_file(dir + "/big.mp3", 64u << 20);
    const std::string spec = testsupport::scratchDir() + "/qmtarvos.txt";
    std::ofstream(spec) << dir << "/*.mp3\n" << dir << "/*.wav\n";
    ASSERT_TRUE(server.start({"-spec:" + spec})) << server.log();
    // One full exchange first, so that everything the server opens once
    // for good is open before the count is taken.
    expectServing();
    // The player sees the connection end as soon as the server shuts the
    // socket down, a moment before the server has closed the socket and the
    // connection's files: take the count once it has settled.
    baseline = server.openDescriptors();
    for (int i = 0; i < 300; ++i) {
      ::usleep(20000);
      const int now = server.openDescriptors();
      if (now == baseline) break;
      baseline = now;
    }
    ASSERT_GT(baseline, 0);
  }

  // A well-behaved session: list, open, read, close.
  void expectServing() {
    Client c;
    ASSERT_TRUE(c.connect(server.port));
    FindResult r = findFiles(c, 0, "");
    ASSERT_TRUE(r.ok) << server.log();
    ASSERT_EQ(3u, r.entries.size());
    ReplyBlock reply;
    ASSERT_TRUE(openFile(c, dir + "/one.mp3", reply));
    ASSERT_EQ(0u, reply.result);
    std::vector<uint8_t> data;
    ASSERT_TRUE(readFile(c, reply.value0, 1000, 4096, reply, data));
    EXPECT_EQ(0u, reply.result);
    ASSERT_EQ(4096u, data.size());
    EXPECT_EQ(static_cast<uint8_t>(1000 * 31), data[0]);
    c.sendCommand(command(CLOSE));
    EXPECT_TRUE(c.closedByServer());
  }

  // The server has finished with every earlier connection.
  void expectNoLeak() {
    for (int i = 0; i < 300 && server.openDescriptors() != baseline; ++i) ::usleep(10000);
    EXPECT_EQ(baseline, server.openDescriptors());
  }

  void TearDown() override {
    EXPECT_TRUE(server.running()) << server.log();
    EXPECT_EQ(0, server.stop()) << server.log();
    EXPECT_EQ(std::string::npos, server.log().find("ERROR: AddressSanitizer"));
    EXPECT_EQ(std::string::npos, server.log().find("runtime error"));
  }
};

void drain(Client& c, int ms) {
  char buf[65536];
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    pollfd pf{c.fd, POLLIN, 0};
    if (::poll(&pf, 1, 20) <= 0) continue;
    if (::recv(c.fd, buf, sizeof buf, 0) <= 0) return;
  }
}

TEST_F(RobustTest, RandomBlocksAndTrailers) {
  std::mt19937 rng(20261222);
  const uint32_t codes[] = {FINDFILES, OPENFILE, READFILE, REM_INFO, REM_CTRL, CLOSE, 4005, 0};
  for (int round = 0; round < 120; ++round) {
    SCOPED_TRACE(round);
    Client c;
    ASSERT_TRUE(c.connect(server.port));
    if (rng() % 2) findFiles(c, 1, dir + "/*.mp3");
    const int commands = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < commands; ++k) {
      uint8_t wire[kCommandBlockSize];
      for (uint8_t& b : wire) b = static_cast<uint8_t>(rng());
      uint32_t code = codes[rng() % (sizeof codes / sizeof codes[0])];
      if (code == 0) code = rng();
      putLE32(wire, code);
      // Mostly sane sizes, so that the commands get past their checks.
      if (code == OPENFILE) putLE32(wire + 4, rng() % 300);
      if (code == READFILE) {
        putLE32(wire + 4, rng() % 4);
        putLE32(wire + 8, rng() % 300000);
        putLE32(wire + 12, rng() % 2 ? rng() % 70000 : rng());
      }
      if (code == FINDFILES) {
        putLE32(wire + 4, rng() % 5000);
        putLE32(wire + 8, rng() % 600000);
        wire[kCommandBlockSize - 1] = rng() % 2 ? 0 : wire[kCommandBlockSize - 1];
      }
      const size_t cut = rng() % 8 == 0 ? rng() % kCommandBlockSize : kCommandBlockSize;
      if (!c.sendBytes(wire, cut)) break;
      if (cut < kCommandBlockSize) break;  // vanish in the middle of the block
      if (code == OPENFILE) {
        std::string name(getLE32(wire + 4), '\0');
        for (char& ch : name) ch = static_cast<char>(rng());
        if (!name.empty() && rng() % 2) name.back() = '\0';
        if (rng() % 8 == 0) name.resize(name.size() / 2);  // vanish inside the trailer
        c.sendBytes(name.data(), name.size());
      }
      drain(c, 60);
    }
    c.close();
  }
  expectServing();
  expectNoLeak();
}

TEST_F(RobustTest, ManyClientsInARow) {
  for (int i = 0; i < 150; ++i) {
    SCOPED_TRACE(i);
    Client c;
    ASSERT_TRUE(c.connect(server.port));
    FindResult r = findFiles(c, 3, dir + "/*.mp3");
    ASSERT_TRUE(r.ok);
    ReplyBlock reply;
    ASSERT_TRUE(openFile(c, dir + "/one.mp3", reply));
    ASSERT_EQ(0u, reply.result);
    if (i % 3 == 0) continue;  // leaves without CLOSEFILE or CLOSE
    c.sendCommand(command(CLOSEFILE, reply.value0));
    ASSERT_TRUE(c.receiveReply(reply));
    EXPECT_EQ(0u, reply.result);
    c.sendCommand(command(CLOSE));
  }
  expectServing();
  expectNoLeak();
}

TEST_F(RobustTest, StalledAndVanishedPeers) {
  const std::string name = dir + "/one.mp3";
  struct Case {
    const char* what;
    void (*act)(Client& c, const std::string& name);
  } cases[] = {
      {"vanishes in the middle of a block",
       [](Client& c, const std::string&) {
         uint8_t wire[kCommandBlockSize] = {};
         c.sendBytes(wire, 100);
       }},
      {"vanishes before its trailer",
       [](Client& c, const std::string& n) {
         findFiles(c, 3, n.substr(0, n.rfind('/')) + "/*.mp3");
         c.sendCommand(command(OPENFILE, static_cast<uint32_t>(n.size() + 1)));
       }},
      {"vanishes while a large read is sent",
       [](Client& c, const std::string& n) {
         const std::string big = n.substr(0, n.rfind('/')) + "/big.mp3";
         findFiles(c, 3, n.substr(0, n.rfind('/')) + "/*.mp3");
         ReplyBlock reply;
         openFile(c, big, reply);
         c.sendCommand(command(READFILE, reply.value0, 0, 64u << 20));
         ReplyBlock r2;
         c.receiveReply(r2);
       }},
      {"keeps an open file when it vanishes",
       [](Client& c, const std::string& n) {
         findFiles(c, 3, n.substr(0, n.rfind('/')) + "/*.mp3");
         ReplyBlock reply;
         openFile(c, n, reply);
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Client c;
    ASSERT_TRUE(c.connect(server.port));
    k.act(c, name);
    c.close();
    expectServing();
    expectNoLeak();
  }
}

TEST_F(RobustTest, AStalledTrailerIsDropped) {
  // Half a name, then silence: the server gives up after its stall limit
  // and serves the next player.
  Client c;
  ASSERT_TRUE(c.connect(server.port));
  ASSERT_TRUE(findFiles(c, 3, dir + "/*.mp3").ok);
  const std::string name = dir + "/one.mp3";
  c.sendCommand(command(OPENFILE, static_cast<uint32_t>(name.size() + 1)));
  c.sendBytes(name.data(), 4);
  EXPECT_TRUE(c.closedByServer(8000));
  EXPECT_TRUE(server.waitFor("status CLOSED-10060\n"));
  expectServing();

  expectServing();
  expectNoLeak();
}

}  // namespace
