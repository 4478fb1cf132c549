// qmtarvos against a hostile client and a hostile local user, through the
// real binary on loopback: names that are not UTF-8 or hold control
// characters, walks without end, one folder spelled many ways, counts far
// beyond a file, dripped commands and unread replies, many players at
// once, files swapped after listing, folders named like audio, and reply
// words left from earlier commands. Each ends in a failed command or a
// dropped connection, and the server goes on serving.
#include "tests/platform/desktop_player_fixture.h"
#include "tests/server/server_harness.h"

#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace harness;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A /proc/<pid>/status figure in kB (VmHWM, VmRSS).
long statusKb(int pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

class HostileTest : public ::testing::Test {
 protected:
  std::string dir;
  ServerRun server;

  void SetUp() override {
    dir = testsupport::scratchDir() + "/music";
    fs::create_directories(dir);
    testsupport::writeFile(dir + "/a.mp3", std::vector<uint8_t>(5000, 0x11));
    testsupport::writeFile(dir + "/b.mp3", std::vector<uint8_t>(7000, 0x22));
  }

  void startServer(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"-spec:/nonexistent"};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(server.start(args)) << server.log();
  }

  void TearDown() override {
    if (server.pid <= 0) return;
    EXPECT_TRUE(server.running()) << server.log();
    EXPECT_EQ(0, server.stop()) << server.log();
    EXPECT_EQ(std::string::npos, server.log().find("ERROR: AddressSanitizer"));
    EXPECT_EQ(std::string::npos, server.log().find("runtime error"));
  }

  // A new player lists the folder and reads a.mp3 whole.
  void expectServing() {
    Client c;
    ASSERT_TRUE(c.connect(server.port));
    ASSERT_TRUE(findFiles(c, 3, dir + "/*.mp3").ok) << server.log();
    ReplyBlock reply;
    ASSERT_TRUE(openFile(c, dir + "/a.mp3", reply));
    ASSERT_EQ(0u, reply.result) << server.log();
    std::vector<uint8_t> data;
    ASSERT_TRUE(readFile(c, reply.value0, 0, 5000, reply, data));
    EXPECT_EQ(0u, reply.result);
    EXPECT_EQ(std::vector<uint8_t>(5000, 0x11), data);
    c.sendCommand(command(CLOSE));
    EXPECT_TRUE(c.closedByServer());
  }

  // A sparse file of `size` bytes in the music folder.
  void sparseFile(const std::string& name, uint64_t size) {
    std::ofstream(dir + "/" + name).close();
    fs::resize_file(dir + "/" + name, size);
  }

  // A new connection lists the folder's `mask` and opens `name` in it;
  // false when a step did not answer or the open failed.
  bool connectAndOpen(Client& c, const std::string& mask, const std::string& name, ReplyBlock& reply) {
    return c.connect(server.port) && findFiles(c, 3, dir + "/" + mask).ok &&
           openFile(c, dir + "/" + name, reply) && reply.result == 0;
  }

  // OPENFILE of `name` is refused with 5 and the connection then ends.
  void expectRefused(Client& c, const std::string& name) {
    ReplyBlock reply;
    const auto start = Clock::now();
    ASSERT_TRUE(openFile(c, name, reply)) << name;
    EXPECT_EQ(5u, reply.result) << name;
    EXPECT_EQ(0xFFFFFFFFu, reply.value0);
    EXPECT_EQ(0u, reply.value1);
    EXPECT_LT(secondsSince(start), 4.0);  // at once, not after the 5 s reply deadline
    EXPECT_TRUE(c.closedByServer());
  }
};

TEST_F(HostileTest, ANameThatIsNotUtf8ReachesTheDesktopPlayerByteForByte) {
  TARVO_REQUIRE_PROGRAM("mpv");
  TARVO_REQUIRE_PROGRAM("sox");
  const std::string name = dir + "/caf\xE9.mp3";
  ASSERT_TRUE(fixture::makeMp3(name, 3));
  startServer({"-exe:" + fixture::writeMpvScript(testsupport::scratchDir())});
  Client c;
  ASSERT_TRUE(c.connect(server.port));
  ASSERT_TRUE(findFiles(c, 3, dir + "/*.mp3").ok);
  const uint32_t len = static_cast<uint32_t>(name.size() + 1);
  ASSERT_TRUE(c.sendCommand(command(REM_PLAY, len, 200)) && c.sendBytes(name.c_str(), len));
  ReplyBlock reply;
  ASSERT_TRUE(c.receiveReply(reply)) << server.log();
  EXPECT_EQ(0u, reply.result);
  EXPECT_EQ(3u, reply.value0);  // the player opened this very file: its length
  EXPECT_EQ(fs::file_size(name), reply.value1);
  // Stop, then play again: the name goes to the player once more.
  for (uint32_t control : {kCtrlStop, kCtrlPlay}) {
    ASSERT_TRUE(c.sendCommand(command(REM_CTRL, control)) && c.receiveReply(reply));
    EXPECT_EQ(0u, reply.result);
  }
  // The player loads it anew: its length is known once it has.
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(c.sendCommand(command(REM_INFO)) && c.receiveReply(reply));
    if (reply.value0 == 3u) break;
    ::usleep(30000);
  }
  EXPECT_EQ(3u, reply.value0);
  EXPECT_TRUE(server.running());
  // The served-files log shows the name in a safe form.
  EXPECT_NE(std::string::npos, server.log().find("/caf?.mp3\n")) << server.log();
  setenv("XDG_RUNTIME_DIR", server.runtimeDir.c_str(), 1);
  fixture::endPlayer("");
}

TEST_F(HostileTest, WalksEndAtLoopsAtTheirBudgetAndOnTermination) {
  // Two links that lead back: without a check of the folders entered,
  // every path up to 259 characters is a new folder, 2 to the power of
  // about 90 of them here.
  fs::create_directories(dir + "/loop");
  fs::create_directory_symlink(".", dir + "/loop/a");
  fs::create_directory_symlink("..", dir + "/loop/b");
  startServer();
  Client c;
  ASSERT_TRUE(c.connect(server.port));
  auto start = Clock::now();
  FindResult r = findFiles(c, 1, dir + "/loop/*.mp3");
  ASSERT_TRUE(r.ok);
  EXPECT_LT(secondsSince(start), 4.0);
  // Each file once, under the first way the walk reached it.
  EXPECT_EQ(2u, r.entries.size());
  c.close();
  expectServing();

  // A tree of 22651 folders, more than one listing may enter: the walk
  // stops at its budget, and SIGTERM ends the server in the middle of it.
  for (int i = 0; i < 150; ++i)
    for (int k = 0; k < 150; ++k) {
      char sub[32];
      std::snprintf(sub, sizeof sub, "/tree/%03d/%03d", i, k);
      fs::create_directories(dir + sub);
    }
  testsupport::writeFile(dir + "/tree/000/000/first.wav", std::vector<uint8_t>(10, 0));
  testsupport::writeFile(dir + "/tree/149/149/last.wav", std::vector<uint8_t>(10, 0));
  ASSERT_TRUE(c.connect(server.port));
  start = Clock::now();
  r = findFiles(c, 1, dir + "/tree/*.wav");
  const double walk = secondsSince(start);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(1u, r.entries.size());
  EXPECT_EQ(dir + "/tree/000/000/first.wav", r.entries[0].path);
  EXPECT_LT(walk, 30.0);
  c.close();
  expectServing();

  Client walker;
  ASSERT_TRUE(walker.connect(server.port));
  CommandBlock cmd = command(FINDFILES, kTrackListMaxEntries, kTrackNamesLimit);
  cmd.searchMode = 1;
  std::snprintf(cmd.spec, sizeof cmd.spec, "%s/tree/*.wav", dir.c_str());
  ASSERT_TRUE(walker.sendCommand(cmd));
  ASSERT_TRUE(server.waitFor("status FINDFILES\n", 5000));
  ::usleep(100000);
  const std::string log = server.log();
  const bool stillWalking = log.find("SENDFILES-A", log.rfind("status FINDFILES")) == std::string::npos;
  start = Clock::now();
  EXPECT_EQ(0, server.stop());
  EXPECT_LT(secondsSince(start), 3.0);
  if (!stillWalking) std::printf("note: the walk (%.1f s) ended before the signal\n", walk);
}

TEST_F(HostileTest, EveryListedSpellingIsKeptAndAtMostAPlayersListOfThem) {
  startServer();
  Client c;
  ASSERT_TRUE(c.connect(server.port));
  // The same folder spelled anew by every listing: each spelling opens.
  std::string spelled = dir + "/";
  std::vector<std::string> spellings;
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(findFiles(c, 3, spelled + "*.mp3").ok);
    spellings.push_back(spelled + "a.mp3");
    spelled += "./";
  }
  ReplyBlock reply;
  for (const std::string& name : spellings) {
    ASSERT_TRUE(openFile(c, name, reply));
    EXPECT_EQ(0u, reply.result) << name;
    ASSERT_TRUE(c.sendCommand(command(CLOSEFILE, reply.value0)) && c.receiveReply(reply));
  }
  c.close();

  // Two folders of 2100 files each: the first folder's 106 oldest names
  // make room for the second's, 4094 in all.
  for (const char* sub : {"/one", "/two"}) {
    fs::create_directories(dir + sub);
    for (int i = 0; i < 2100; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/%04d.mp3", i);
      std::ofstream(dir + sub + name).close();
    }
  }
  ASSERT_TRUE(c.connect(server.port));
  ASSERT_EQ(2100u, findFiles(c, 3, dir + "/one/*.mp3").entries.size());
  ASSERT_EQ(2100u, findFiles(c, 3, dir + "/two/*.mp3").entries.size());
  ASSERT_TRUE(openFile(c, dir + "/one/0106.mp3", reply));
  EXPECT_EQ(0u, reply.result);
  ASSERT_TRUE(c.sendCommand(command(CLOSEFILE, reply.value0)) && c.receiveReply(reply));
  expectRefused(c, dir + "/one/0105.mp3");
  c.close();
  expectServing();
}

TEST_F(HostileTest, AnyCountIsReadThroughABoundedBuffer) {
  // A sparse 3 GB WAV file: a count of 0xFFFFFFFF once made the server
  // allocate and read all of it before the first byte went out.
  const uint64_t size = 3ull << 30;
  sparseFile("huge.wav", size);
  startServer();
  Client c;
  ReplyBlock reply;
  ASSERT_TRUE(connectAndOpen(c, "*.wav", "huge.wav", reply));
  const uint32_t handle = reply.value0;
  ASSERT_TRUE(c.sendCommand(command(READFILE, handle, 0, 0xFFFFFFFFu)));
  ASSERT_TRUE(c.receiveReply(reply, 5000));
  EXPECT_EQ(38u, reply.result);
  EXPECT_EQ(0u, reply.value0);
  EXPECT_EQ(size, reply.value1);
  std::vector<uint8_t> data(8u << 20, 0xFF);
  ASSERT_TRUE(c.receive(data.data(), data.size()));
  EXPECT_EQ(std::vector<uint8_t>(8u << 20, 0), data);
  EXPECT_LT(statusKb(server.pid, "VmHWM"), 1024 * 1024) << "kB at the peak";
  c.close();

  // The end of the file in several pieces; then the short read ends the
  // connection as usual.
  ASSERT_TRUE(connectAndOpen(c, "*.wav", "huge.wav", reply));
  const uint32_t tail = 3u << 20;
  ASSERT_TRUE(readFile(c, reply.value0, static_cast<uint32_t>(size - tail), 0xFFFFFFFFu, reply, data));
  EXPECT_EQ(38u, reply.result);
  EXPECT_EQ(std::vector<uint8_t>(tail, 0), data);
  EXPECT_TRUE(c.closedByServer());
  expectServing();
}

TEST_F(HostileTest, DrippedCommandsHaveOneDeadline) {
  startServer();
  // A block dripped a byte every 50 ms never pauses 200 ms (with room for
  // a busy machine), but takes 16 s in all; a name dripped a byte a second.
  struct Case {
    const char* what;
    bool trailer;
    int gapMs;
  } cases[] = {{"dripped block", false, 50}, {"dripped trailer", true, 1000}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Client c;
    ASSERT_TRUE(c.connect(server.port));
    ASSERT_TRUE(findFiles(c, 3, dir + "/*.mp3").ok);
    uint8_t wire[kCommandBlockSize];
    const std::string name = dir + "/a.mp3";
    encodeCommand(command(OPENFILE, static_cast<uint32_t>(name.size() + 1)), wire);
    std::string bytes(reinterpret_cast<char*>(wire), sizeof wire);
    if (k.trailer) {
      ASSERT_TRUE(c.sendBytes(wire, sizeof wire));
      bytes = name;
    }
    const auto start = Clock::now();
    bool closed = false;
    for (char b : bytes) {
      if (!c.sendBytes(&b, 1)) break;
      pollfd pf{c.fd, POLLIN, 0};
      if (::poll(&pf, 1, k.gapMs) > 0) {
        closed = c.closedByServer(100);
        break;
      }
    }
    EXPECT_TRUE(closed);
    EXPECT_GT(secondsSince(start), 4.0);
    EXPECT_LT(secondsSince(start), 7.5);
  }
  expectServing();
}

TEST_F(HostileTest, AnUnreadReplyHasOneDeadline) {
  sparseFile("big.mp3", 64u << 20);
  startServer();
  // A player that stops taking a 64 MB reply.
  {
    Client c;
    ReplyBlock reply;
    ASSERT_TRUE(connectAndOpen(c, "*.mp3", "big.mp3", reply));
    const auto start = Clock::now();
    ASSERT_TRUE(c.sendCommand(command(READFILE, reply.value0, 0, 64u << 20)));
    ASSERT_TRUE(server.waitFor("status CLOSED-10060\n", 10000)) << server.log();
    EXPECT_LT(secondsSince(start), 7.5);
  }
  expectServing();
}

TEST_F(HostileTest, APlayerMayIdleBetweenCommands) {
  startServer();
  Client idle;
  ASSERT_TRUE(idle.connect(server.port));
  ASSERT_TRUE(findFiles(idle, 3, dir + "/*.mp3").ok);
  ::sleep(6);  // longer than any limit of an exchange
  ReplyBlock reply;
  ASSERT_TRUE(openFile(idle, dir + "/a.mp3", reply));
  EXPECT_EQ(0u, reply.result);
}

TEST_F(HostileTest, FiftyPlayersConnectingAtOnceAreAllServed) {
  startServer();
  constexpr int kPlayers = 50;
  std::atomic<int> served{0};
  std::vector<std::thread> players;
  for (int i = 0; i < kPlayers; ++i)
    players.emplace_back([&] {
      Client c;
      if (!c.connect(server.port)) return;
      FindResult r = findFiles(c, 3, dir + "/*.mp3");
      if (r.ok && r.entries.size() == 2) served.fetch_add(1);
      c.sendCommand(command(CLOSE));
    });
  for (std::thread& t : players) t.join();
  EXPECT_EQ(kPlayers, served.load()) << server.log();
}

TEST_F(HostileTest, FilesSwappedAfterListingAreNotOpened) {
  std::ofstream(dir + "/x.mp3").close();
  startServer();
  // Each stranger takes the file's place under its name (made beside it,
  // then renamed over it, so it cannot get the file's inode back).
  struct Case {
    const char* what;
    void (*make)(const std::string& path, const std::string& other);
  } cases[] = {
      {"a FIFO", [](const std::string& p, const std::string&) { ASSERT_EQ(0, ::mkfifo(p.c_str(), 0600)); }},
      {"a link to another file", [](const std::string& p, const std::string& o) { fs::create_symlink(o, p); }},
      {"another file", [](const std::string& p, const std::string&) { std::ofstream(p) << "x"; }},
      {"a folder", [](const std::string& p, const std::string&) { fs::create_directory(p); }},
  };
  const std::string file = dir + "/x.mp3";
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Client c;
    ASSERT_TRUE(c.connect(server.port));
    ASSERT_TRUE(findFiles(c, 3, dir + "/*.mp3").ok);
    k.make(dir + "/stranger", dir + "/b.mp3");
    if (fs::is_directory(dir + "/stranger")) fs::remove(file);
    fs::rename(dir + "/stranger", file);
    expectRefused(c, file);
    fs::remove_all(file);
    std::ofstream(file).close();
  }
  expectServing();
}

TEST_F(HostileTest, AFolderNamedLikeAudioIsNotPlayed) {
  fs::create_directories(dir + "/album.mp3");
  testsupport::writeFile(dir + "/album.mp3/inner.mp3", std::vector<uint8_t>(100, 1));
  const std::string started = testsupport::scratchDir() + "/started";
  const std::string player = fixture::writeScript(testsupport::scratchDir() + "/player.sh",
                                                  "#!/bin/sh\ntouch " + started + "\nsleep 5\n");
  startServer({"-exe:" + player});
  Client c;
  ASSERT_TRUE(c.connect(server.port));
  FindResult r = findFiles(c, 3, dir + "/*.mp3");
  ASSERT_TRUE(r.ok);
  const std::string folder = dir + "/album.mp3";
  ASSERT_EQ(3u, r.entries.size());
  const uint32_t len = static_cast<uint32_t>(folder.size() + 1);
  ASSERT_TRUE(c.sendCommand(command(REM_PLAY, len, 100)) && c.sendBytes(folder.c_str(), len));
  ReplyBlock reply;
  ASSERT_TRUE(c.receiveReply(reply));
  EXPECT_EQ(5u, reply.result);
  EXPECT_TRUE(c.closedByServer());
  EXPECT_FALSE(fs::exists(started));
  expectServing();
}

TEST_F(HostileTest, ControlCharactersInNamesNeverReachTheScreenOrTheLog) {
  const char* names[] = {"new\nline.mp3", "carriage\rreturn.mp3", "tab\there.mp3",
                         "csi\xC2\x9B" "2J.mp3", "raw\x9B" "2J.mp3", "lat\xE9n.mp3", "bidi\xE2\x80\xAE" "3pm.mp3"};
  const char* shown[] = {"new?line.mp3", "carriage?return.mp3", "tab?here.mp3", "csi?2J.mp3",
                         "raw?2J.mp3", "lat?n.mp3", "bidi?3pm.mp3"};
  for (const char* n : names) testsupport::writeFile(dir + "/" + n, std::vector<uint8_t>(10, 0));
  startServer();
  Client c;
  ASSERT_TRUE(c.connect(server.port));
  ASSERT_TRUE(findFiles(c, 3, dir + "/*.mp3").ok);
  ReplyBlock reply;
  for (const char* n : names) {
    ASSERT_TRUE(openFile(c, dir + "/" + n, reply));
    EXPECT_EQ(0u, reply.result);
  }
  c.sendCommand(command(CLOSE));
  EXPECT_TRUE(c.closedByServer());
  for (const char* s : shown) {
    std::string line = s;
    line += '\n';
    EXPECT_TRUE(server.waitFor(line)) << s;
  }
  const std::string log = server.log();
  for (char bad : {'\r', '\t', '\x9B'}) EXPECT_EQ(std::string::npos, log.find(bad));
}

TEST_F(HostileTest, EveryReplyStartsZeroFilled) {
  startServer();
  auto words = [](const ReplyBlock& r) {
    uint8_t wire[kReplyBlockSize];
    encodeReply(r, wire);
    return std::vector<uint8_t>(wire + 8, wire + kReplyBlockSize);
  };
  Client a;
  ASSERT_TRUE(a.connect(server.port));
  ASSERT_TRUE(findFiles(a, 3, dir + "/*.mp3").ok);
  ReplyBlock reply;
  ASSERT_TRUE(openFile(a, dir + "/b.mp3", reply));
  ASSERT_EQ(7000u, reply.value1);
  // FINDFILES defines no value1: it is not the size OPENFILE gave.
  FindResult r = findFiles(a, 3, dir + "/*.mp3");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(0u, r.reply.value1);
  // REM INFO without a player gives -1 words; the next REM CTRL, on
  // another connection, defines none.
  ASSERT_TRUE(a.sendCommand(command(REM_INFO)) && a.receiveReply(reply));
  ASSERT_EQ(0xFFFFFFFFu, reply.value0);
  a.sendCommand(command(CLOSE));
  EXPECT_TRUE(a.closedByServer());
  Client b;
  ASSERT_TRUE(b.connect(server.port));
  ASSERT_TRUE(b.sendCommand(command(REM_CTRL, kCtrlPause)) && b.receiveReply(reply));
  EXPECT_EQ(REM_CTRL, reply.code);
  EXPECT_EQ(0u, reply.result);
  EXPECT_EQ(std::vector<uint8_t>(kReplyBlockSize - 8, 0), words(reply));
}

}  // namespace
