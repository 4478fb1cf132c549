// qmtarvos against a protocol client: every file command, the list limits,
// the time-outs, the accept-from prefix and the refusals of unsafe requests.
#include "tests/server/server_harness.h"

#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace harness;

namespace {

// The same seed gives the same bytes on every run, so a test can compare what it reads with what
// was written.
std::vector<uint8_t> patternBytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  std::mt19937 rng(seed);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// Gives a file its size without writing data, so megabytes cost little; such a file reads as
// zeros.
void sparseFile(const std::string& path, off_t size) {
  std::ofstream(path, std::ios::binary).close();
  fs::resize_file(path, static_cast<uintmax_t>(size));
}

std::vector<std::string> pathsOf(const FindResult& r) {
  std::vector<std::string> out;
  for (const Entry& e : r.entries) out.push_back(e.path);
  return out;
}

// poll gives 0 only when the time runs out. A closed connection also counts as readable, so true
// means that the connection is still open as well as silent.
bool nothingMoreArrives(Client& c, int ms = 300) {
  pollfd pf{c.fd, POLLIN, 0};
  return ::poll(&pf, 1, ms) == 0;
}

// A folder of audio and other files:
//   a.mp3 (300000 bytes of data), B.MP3 (0 bytes), c.wav, notes.txt,
//   pipe.mp3 (a FIFO), sub/d.mp3, sub/deeper/e.mp3, x.mp3/ (a folder),
//   x.mp3/f.mp3
class ServerTest : public ::testing::Test {
 protected:
  std::string dir, specFile;
  // The contents of a.mp3, kept as the expected result of reads.
  std::vector<uint8_t> aData;
  // Its destructor ends the server after each test, so the fixture needs no TearDown.
  ServerRun server;

  // Prepares the files but leaves the start to each test, which may want other arguments or
  // another spec file first.
  void SetUp() override {
    dir = testsupport::scratchDir() + "/music";
    fs::create_directories(dir + "/sub/deeper");
    fs::create_directories(dir + "/x.mp3");
    aData = patternBytes(300000, 1);
    testsupport::writeFile(dir + "/a.mp3", aData);
    sparseFile(dir + "/B.MP3", 0);
    sparseFile(dir + "/c.wav", 4000000);
    testsupport::writeFile(dir + "/notes.txt", {'s', 'e', 'c', 'r', 'e', 't'});
    // The FIFO has an audio name but is no regular file; the listing tests expect it to be left
    // out.
    ASSERT_EQ(0, ::mkfifo((dir + "/pipe.mp3").c_str(), 0600));
    sparseFile(dir + "/sub/d.mp3", 1048576);
    sparseFile(dir + "/sub/deeper/e.mp3", 943718);
    sparseFile(dir + "/x.mp3/f.mp3", 10);
    specFile = testsupport::scratchDir() + "/qmtarvos.txt";
    writeSpec({dir + "/*.mp3"});
  }

  void writeSpec(const std::vector<std::string>& lines) {
    // Opening the stream empties the file, so a call replaces all earlier lines.
    std::ofstream out(specFile);
    for (const std::string& l : lines) out << l << "\n";
  }

  void startServer(std::vector<std::string> args = {}, const std::string& workDir = "") {
    args.insert(args.begin(), "-spec:" + specFile);
    // A failed ASSERT in a helper only leaves the helper; the calling test goes on, with the
    // failure recorded.
    ASSERT_TRUE(server.start(args, workDir)) << server.log();
  }

  void connect(Client& c) { ASSERT_TRUE(c.connect(server.port)); }
  // Connects and lists the music folder's MP3 files, which may then open.
  void connectAndList(Client& c) {
    connect(c);
    // Search mode 3 stays in the named folder, so a.mp3, B.MP3 and the folder x.mp3 are listed,
    // but nothing below sub.
    ASSERT_TRUE(findFiles(c, 3, dir + "/*.mp3").ok);
  }
};

TEST_F(ServerTest, OwnSpecsListDepthFirstWithEveryEntryField) {
  startServer();
  Client c;
  connect(c);
  // An empty spec in mode 0 asks for the server's own specs. The base index 10 and base offset
  // 1000 are not zero, so the checks below show that the server adds them.
  FindResult r = findFiles(c, 0, "", 4094, 524032, 10, 1000);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(static_cast<uint32_t>(FINDFILES), r.reply.code);
  // All matches of a folder come before those of its subfolders. Within a folder letter case does
  // not count: a.mp3 stands before B.MP3, which byte order would turn round.
  const std::vector<std::string> want = {dir + "/a.mp3",        dir + "/B.MP3",
                                         dir + "/x.mp3",        dir + "/sub/d.mp3",
                                         dir + "/sub/deeper/e.mp3", dir + "/x.mp3/f.mp3"};
  EXPECT_EQ(want, pathsOf(r));
  ASSERT_EQ(want.size(), r.entries.size());
  EXPECT_EQ(want.size(), r.reply.result);
  EXPECT_EQ(4 * r.reply.result + r.names.size(), r.reply.value0);
  uint32_t expectOffset = 1000;
  for (size_t k = 0; k < r.entries.size(); ++k) {
    const Entry& e = r.entries[k];
    EXPECT_EQ(10 + k, e.index);
    EXPECT_EQ(expectOffset, e.offset) << k;  // packed one after the other
    EXPECT_EQ(0u, e.offset % 4);
    expectOffset += trackEntrySize(static_cast<uint32_t>(e.path.size()));
    // folderLen counts up to and including the last slash, so it is also the index where the bare
    // name starts.
    EXPECT_EQ(e.path.rfind('/') + 1, e.folderLen);
    EXPECT_EQ(0xC0000000u, e.sizeWord & 0xC0000000u);
  }
  // The entries fill the names area exactly, with nothing after the last one.
  EXPECT_EQ(expectOffset - 1000, r.names.size());
  EXPECT_EQ(0xC0000000u | trackSizeWord(300000), r.entries[0].sizeWord);
  // The written-out values fix the encoding independently of trackSizeWord. Below the two top bits
  // 943718 bytes gives 0x10000 and 1048576 bytes gives 0x10001, so the smaller size already
  // reaches the upper half of the word.
  EXPECT_EQ(0xC0000001u, r.entries[1].sizeWord);  // 0 bytes
  EXPECT_EQ(0xC0010001u, r.entries[3].sizeWord);  // 1048576 bytes
  EXPECT_EQ(0xC0010000u, r.entries[4].sizeWord);  // 943718 bytes
}

TEST_F(ServerTest, ClientSpecWithAndWithoutSubfolders) {
  startServer();
  Client c;
  connect(c);
  FindResult top = findFiles(c, 3, dir + "/*.mp3");
  ASSERT_TRUE(top.ok);
  EXPECT_EQ((std::vector<std::string>{dir + "/a.mp3", dir + "/B.MP3", dir + "/x.mp3"}), pathsOf(top));
  // Mode 1 takes the same spec down into the subfolders, which adds sub/d.mp3, sub/deeper/e.mp3
  // and x.mp3/f.mp3 to the three above.
  FindResult all = findFiles(c, 1, dir + "/*.mp3");
  ASSERT_TRUE(all.ok);
  EXPECT_EQ(6u, all.entries.size());
  // Only the low byte of searchMode counts.
  FindResult high = findFiles(c, 0x100 | 3, dir + "/*.mp3");
  EXPECT_EQ(3u, high.entries.size());
  // The wildcard pattern walks the folders with the file spec's own separator.
  FindResult bracket = findFiles(c, 1, dir + "/*[led*.mp3");
  ASSERT_TRUE(bracket.ok);
  EXPECT_EQ(0u, bracket.reply.result);
}

TEST_F(ServerTest, OnlyAudioIsListedWhateverTheSpec) {
  startServer();
  Client c;
  connect(c);
  FindResult r = findFiles(c, 3, dir + "/*");
  ASSERT_TRUE(r.ok);
  // No notes.txt, no FIFO, no plain folder "sub"; the folder x.mp3 matches.
  EXPECT_EQ((std::vector<std::string>{dir + "/a.mp3", dir + "/B.MP3", dir + "/c.wav", dir + "/x.mp3"}),
            pathsOf(r));
  EXPECT_EQ(0xC0000000u | trackSizeWord(4000000), r.entries[2].sizeWord);
  EXPECT_EQ(0xC0030009u, r.entries[2].sizeWord);
  // A folder without audio is not refused: the find succeeds with no entries.
  FindResult etc = findFiles(c, 3, "/etc/*");
  ASSERT_TRUE(etc.ok);
  EXPECT_EQ(0u, etc.reply.result);
}

TEST_F(ServerTest, NoRecurseSettingAndSpecsWithoutAFolder) {
  // With -nr the server's own specs stay in their folder, which leaves 3 of the 6 entries.
  startServer({"-nr"});
  Client c;
  connect(c);
  FindResult r = findFiles(c, 0, "");
  EXPECT_EQ(3u, r.entries.size());
  c.close();
  // The server has to be stopped before startServer may run again on the same ServerRun. The new
  // run gets a new port, which connect reads from server.port.
  server.stop();

  writeSpec({"*.mp3"});
  // A spec without a folder is searched from the working directory, so the server is started
  // inside the music folder, and the paths come back relative to it.
  startServer({}, dir);
  connect(c);
  FindResult rel = findFiles(c, 0, "");
  ASSERT_TRUE(rel.ok);
  EXPECT_EQ((std::vector<std::string>{"a.mp3", "B.MP3", "x.mp3", "sub/d.mp3", "sub/deeper/e.mp3",
                                      "x.mp3/f.mp3"}),
            pathsOf(rel));
  // A bare name has no folder part, so its length is 0; for sub/d.mp3 it is 4, the slash included.
  EXPECT_EQ(0u, rel.entries[0].folderLen);
  EXPECT_EQ(4u, rel.entries[3].folderLen);
  ReplyBlock reply;
  // The relative name opens exactly as it was listed, without the music folder in front.
  ASSERT_TRUE(openFile(c, "a.mp3", reply));
  EXPECT_EQ(0u, reply.result);
  EXPECT_EQ(300000u, reply.value1);
}

TEST_F(ServerTest, CommandLineSpecAndDefaultSpecOrder) {
  writeSpec({"-w:100"});  // no spec lines: the command-line file spec counts
  startServer({dir + "/sub/*.mp3"});
  Client c;
  connect(c);
  FindResult r = findFiles(c, 0, "");
  EXPECT_EQ((std::vector<std::string>{dir + "/sub/d.mp3", dir + "/sub/deeper/e.mp3"}), pathsOf(r));
  c.close();
  server.stop();
  // Several spec lines are searched in file order.
  writeSpec({dir + "/sub/*.mp3", dir + "/x.mp3/*.mp3"});
  // Here -nr keeps sub/deeper/e.mp3 out, so each spec line gives one file and the order of the
  // lines shows in the result.
  startServer({"-nr"});
  connect(c);
  r = findFiles(c, 0, "");
  EXPECT_EQ((std::vector<std::string>{dir + "/sub/d.mp3", dir + "/x.mp3/f.mp3"}), pathsOf(r));
}

TEST_F(ServerTest, NothingMatchedSendsAnEmptyReplyOnly) {
  startServer();
  Client c;
  connect(c);
  FindResult r = findFiles(c, 1, dir + "/*.ogg");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(0u, r.reply.result);
  // With no entries there is neither an offsets table nor a names area, so value0 is 0 and the
  // reply block is the whole answer.
  EXPECT_EQ(0u, r.reply.value0);
  EXPECT_TRUE(nothingMoreArrives(c));
  // A folder that does not exist answers like a pattern without a match, not with an error.
  FindResult missing = findFiles(c, 1, dir + "/nowhere/*.mp3");
  EXPECT_TRUE(missing.ok);
  EXPECT_EQ(0u, missing.reply.result);
}

// An entry is added only while the names bytes used so far are below the budget less 256. With a
// budget of 257 that limit is 1: the first entry passes because 0 is below 1, and the second does
// not.
TEST_F(ServerTest, EntryAndNamesLimits) {
  startServer();
  Client c;
  connect(c);
  struct Case {
    uint32_t maxEntries, namesBudget;
    size_t expect;
  } cases[] = {
      {0, 524032, 0},  // no entries wanted
      {2, 524032, 2},
      {4094, 256, 0},  // used (0) is not below budget - 256
      {4094, 257, 1},  // the first entry pushes used past budget - 256
      {4094, 0, 0},
  };
  for (const Case& k : cases) {
    FindResult r = findFiles(c, 1, dir + "/*.mp3", k.maxEntries, k.namesBudget);
    ASSERT_TRUE(r.ok) << k.maxEntries << "/" << k.namesBudget;
    EXPECT_EQ(k.expect, r.entries.size()) << k.maxEntries << "/" << k.namesBudget;
    // The last entry may carry the names area past the budget, but by no more than 256 bytes.
    EXPECT_LE(r.names.size(), static_cast<size_t>(k.namesBudget) + 256);
  }
  // A budget that ends the list in the middle of a folder stops the whole
  // search: no subfolder adds anything after that.
  const uint32_t first = trackEntrySize(static_cast<uint32_t>((dir + "/a.mp3").size()));
  // This budget sets the limit to first + 1. After a.mp3 the used bytes equal first, still below
  // it, so B.MP3 goes in; its path is as long, so the used bytes then double and x.mp3 is left
  // out.
  FindResult r = findFiles(c, 1, dir + "/*.mp3", 4094, 256 + first + 1);
  EXPECT_EQ(2u, r.entries.size());
}

TEST_F(ServerTest, PathsOfTwoHundredSixtyCharactersAreLeftOut) {
  const std::string folder = dir + "/long/";
  fs::create_directories(folder);
  // The filler makes up whatever the folder leaves of 259 characters, with 4 kept for ".mp3"; a
  // folder of 60 characters gets 195 letters. The two names differ in length by one, which puts
  // them on either side of the limit.
  const std::string fits = folder + std::string(259 - folder.size() - 4, 'a') + ".mp3";
  const std::string over = folder + std::string(260 - folder.size() - 4, 'b') + ".mp3";
  ASSERT_EQ(259u, fits.size());
  ASSERT_EQ(260u, over.size());
  testsupport::writeFile(fits, {1, 2, 3});
  testsupport::writeFile(over, {4, 5, 6});
  startServer();
  Client c;
  connect(c);
  FindResult r = findFiles(c, 3, folder + "*.mp3");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(std::vector<std::string>{fits}, pathsOf(r));
  // An entry that would not fit into budget + 256 bytes ends the list.
  FindResult tight = findFiles(c, 3, folder + "*.mp3", 4094, 257);
  EXPECT_EQ(0u, tight.entries.size());
  // The longest name (259 characters and its zero) opens.
  ReplyBlock reply;
  ASSERT_TRUE(openFile(c, fits, reply));
  EXPECT_EQ(0u, reply.result);
  EXPECT_EQ(3u, reply.value1);
}

TEST_F(ServerTest, OpenReadCloseByteExact) {
  startServer();
  Client c;
  connectAndList(c);
  ReplyBlock reply;
  ASSERT_TRUE(openFile(c, dir + "/a.mp3", reply));
  EXPECT_EQ(static_cast<uint32_t>(OPENFILE), reply.code);
  EXPECT_EQ(0u, reply.result);
  EXPECT_EQ(300000u, reply.value1);
  const uint32_t handle = reply.value0;
  EXPECT_NE(0xFFFFFFFFu, handle);

  std::vector<uint8_t> all, data;
  // Whole blocks only: 36 reads of 8192 bytes cover 294912 bytes, and the next block would reach
  // past 300000.
  for (uint32_t off = 0; off + 8192 <= 300000; off += 8192) {
    ASSERT_TRUE(readFile(c, handle, off, 8192, reply, data));
    EXPECT_EQ(static_cast<uint32_t>(READFILE), reply.code);
    ASSERT_EQ(0u, reply.result);
    EXPECT_EQ(off, reply.value0);
    all.insert(all.end(), data.begin(), data.end());
  }
  // The remaining 5088 bytes end exactly at the end of the file. Such a read still answers 0; only
  // one that goes further gets 38.
  const uint32_t rest = 300000 - static_cast<uint32_t>(all.size());
  ASSERT_TRUE(readFile(c, handle, static_cast<uint32_t>(all.size()), rest, reply, data));
  EXPECT_EQ(0u, reply.result);
  all.insert(all.end(), data.begin(), data.end());
  EXPECT_EQ(aData, all);

  // Reading the same place again gives the same bytes (the position is set
  // by every command).
  ASSERT_TRUE(readFile(c, handle, 100, 16, reply, data));
  EXPECT_EQ(std::vector<uint8_t>(aData.begin() + 100, aData.begin() + 116), data);

  c.sendCommand(command(CLOSEFILE, handle));
  ASSERT_TRUE(c.receiveReply(reply));
  EXPECT_EQ(static_cast<uint32_t>(CLOSEFILE), reply.code);
  EXPECT_EQ(0u, reply.result);
  EXPECT_EQ(0u, reply.value0);
  EXPECT_EQ(0u, reply.value1);
  // The handle is gone: a read of it fails and ends the connection.
  ASSERT_TRUE(readFile(c, handle, 0, 16, reply, data));
  EXPECT_EQ(6u, reply.result);
  EXPECT_EQ(0u, reply.value1);
  EXPECT_TRUE(c.closedByServer());
}

// A read that reaches past the end answers 38 with what the file still
// holds from the offset and ends the connection.
TEST_F(ServerTest, ReadPastTheEndGivesTheRestThenCloses) {
  struct Case {
    uint32_t offset, count;
    // For offset 299990 this leaves 10 bytes to be sent; for 400000 it is set to the file size,
    // which leaves none.
    size_t restAt;  // where the bytes sent begin in the file (its size: none)
  };
  const Case cases[] = {
      {299990, 100, 299990},
      {400000, 100, 300000},
      {0, 0xFFFFFFF0u, 0},  // a huge count is served from what the file holds
  };
  startServer();
  Client c;
  for (const Case& k : cases) {
    // The server ended the connection in the round before, so every case connects and lists anew.
    connectAndList(c);
    ReplyBlock reply;
    ASSERT_TRUE(openFile(c, dir + "/a.mp3", reply));
    std::vector<uint8_t> data;
    ASSERT_TRUE(readFile(c, reply.value0, k.offset, k.count, reply, data));
    EXPECT_EQ(38u, reply.result) << k.offset;
    // The reply repeats the offset that was asked for, even one beyond the end of the file.
    EXPECT_EQ(k.offset, reply.value0);
    EXPECT_EQ(aData.size() - k.restAt, reply.value1) << k.offset;
    EXPECT_EQ(std::vector<uint8_t>(aData.begin() + static_cast<std::ptrdiff_t>(k.restAt), aData.end()), data);
    EXPECT_TRUE(c.closedByServer());
    EXPECT_TRUE(server.waitFor("CLOSED-38"));
  }
}

TEST_F(ServerTest, OpenFailuresAnswerThenClose) {
  startServer();
  Client c;
  connectAndList(c);
  // Removing the file after the listing lets its name pass the check for listed names, so the open
  // itself fails, with 2 and not the 5 of an unlisted name.
  fs::remove(dir + "/a.mp3");  // listed, then gone
  ReplyBlock reply;
  ASSERT_TRUE(openFile(c, dir + "/a.mp3", reply));
  EXPECT_EQ(2u, reply.result);
  EXPECT_EQ(0xFFFFFFFFu, reply.value0);
  EXPECT_EQ(0u, reply.value1);
  EXPECT_TRUE(c.closedByServer());

  // A listed folder named like a file cannot be opened for reading.
  connectAndList(c);
  // The folder x.mp3 is in the list because its name matches, so here too it is the open that is
  // refused.
  ASSERT_TRUE(openFile(c, dir + "/x.mp3", reply));
  EXPECT_EQ(5u, reply.result);
  EXPECT_TRUE(c.closedByServer());
}

// A name that must not open, and whether the connection lists the music folder before it tries.
struct Refusal {
  const char* what;
  std::string name;  // relative to the music folder unless absolute
  bool listFirst;
};

TEST_F(ServerTest, OnlyListedNamesOpen) {
  startServer();
  const Refusal cases[] = {
      {"not listed on this connection", "/a.mp3", false},
      {"not audio", "/notes.txt", true},
      {"outside the folder", "/etc/passwd", true},
      {"dot-dot out of the folder", "/sub/../notes.txt", true},
      {"listed name in another case", "/A.MP3", true},
  };
  for (const Refusal& k : cases) {
    SCOPED_TRACE(k.what);
    // A refusal ends the connection, so each case has a client of its own.
    Client c;
    connect(c);
    if (k.listFirst) {
      // Mode 1 lists the subfolders too, so the cases that follow fail although everything the
      // spec can reach has been listed.
      ASSERT_TRUE(findFiles(c, 1, dir + "/*.mp3").ok);
    }
    // All the names start with a slash, so the /etc prefix tells the absolute one from those that
    // go below the music folder.
    const std::string name = k.name.rfind("/etc", 0) == 0 ? k.name : dir + k.name;
    ReplyBlock reply;
    ASSERT_TRUE(openFile(c, name, reply));
    // Every case gets the same answer, including A.MP3: patterns and list order ignore letter
    // case, but the check of a listed name does not.
    EXPECT_EQ(5u, reply.result);
    EXPECT_EQ(0xFFFFFFFFu, reply.value0);
    EXPECT_EQ(0u, reply.value1);
    EXPECT_TRUE(c.closedByServer());
  }
  // A name listed by an earlier connection is not listed on a new one.
  Client c;
  // Lists a.mp3 and leaves, so that the open below can succeed only if the list outlived its
  // connection.
  connectAndList(c);
  c.close();
  connect(c);
  ReplyBlock reply;
  ASSERT_TRUE(openFile(c, dir + "/a.mp3", reply));
  EXPECT_EQ(5u, reply.result);
}

TEST_F(ServerTest, BadNameTrailersCloseWithoutAReply) {
  startServer();
  struct Case {
    const char* what;
    uint32_t nameLength;
    std::string bytes;
  } cases[] = {
      {"longer than 260", 261, std::string(261, 'a')},
      {"no zero inside nameLength", 10, std::string(10, 'a')},
      {"empty", 0, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Client c;
    connect(c);
    ASSERT_TRUE(findFiles(c, 1, dir + "/*.mp3").ok);
    ASSERT_TRUE(c.sendCommand(command(OPENFILE, k.nameLength)));
    // The result is ignored because the server may already have closed the connection on seeing
    // the length.
    c.sendBytes(k.bytes.data(), k.bytes.size());
    // A reply would arrive as data and make this false, so it also proves that none was sent.
    EXPECT_TRUE(c.closedByServer());
  }
  EXPECT_TRUE(server.waitFor("CLOSED-206"));
  EXPECT_TRUE(server.waitFor("CLOSED-123"));
}

// A handle that was never given out is the one error here that leaves the connection open; a
// failed open or read ends it.
TEST_F(ServerTest, BadCloseHandleAnswersPausesAndKeepsTheConnection) {
  startServer();
  Client c;
  connect(c);
  ReplyBlock reply;
  ASSERT_TRUE(c.sendCommand(command(CLOSEFILE, 0x1234)));
  ASSERT_TRUE(c.receiveReply(reply));
  EXPECT_EQ(static_cast<uint32_t>(CLOSEFILE), reply.code);
  EXPECT_EQ(6u, reply.result);
  EXPECT_EQ(0u, reply.value0);
  EXPECT_EQ(0u, reply.value1);
  EXPECT_TRUE(server.waitFor("status CLOSED-6"));
  // Still connected after the pause; later statuses carry the close error.
  FindResult r = findFiles(c, 3, dir + "/*.mp3");
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(server.waitFor("FINDFILES:E6:#1"));
}

TEST_F(ServerTest, UnknownCodeAndCloseGetNoReply) {
  startServer();
  Client c;
  connect(c);
  ASSERT_TRUE(c.sendCommand(command(4005)));
  EXPECT_TRUE(c.closedByServer());
  EXPECT_TRUE(server.waitFor("status UNK CMD"));
  connect(c);
  ASSERT_TRUE(c.sendCommand(command(CLOSE)));
  EXPECT_TRUE(c.closedByServer());
  // The line end keeps this from matching a CLOSED status with a number behind it.
  EXPECT_TRUE(server.waitFor("status CLOSED\n"));
}

TEST_F(ServerTest, TimeOutsAfterAcceptAndInsideABlock) {
  startServer();
  Client c;
  connect(c);
  // The client waits up to 2000 ms, ten times the server's limit, to leave room for a slow
  // machine.
  EXPECT_TRUE(c.closedByServer(2000));  // nothing sent within 200 ms
  EXPECT_TRUE(server.waitFor("status CLOSED-10060a"));

  connect(c);
  CommandBlock cmd = command(FINDFILES, 4094, 524032);
  uint8_t wire[kCommandBlockSize];
  encodeCommand(cmd, wire);
  // 100 bytes are only part of a block, so the server is left waiting inside it; the b in the
  // status below tells this time-out from the one after accept.
  ASSERT_TRUE(c.sendBytes(wire, 100));
  EXPECT_TRUE(c.closedByServer(2000));  // the rest never came
  EXPECT_TRUE(server.waitFor("status CLOSED-10060b"));

  // Pieces with shorter pauses make one block.
  connect(c);
  cmd.searchMode = 3;
  std::strcpy(cmd.spec, (dir + "/*.mp3").c_str());
  encodeCommand(cmd, wire);
  // Four pieces of 80 bytes fill the 320 of a block, and the last leaves about 300 ms after the
  // first.
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(c.sendBytes(wire + 80 * i, 80));
    ::usleep(100000);
  }
  ReplyBlock reply;
  ASSERT_TRUE(c.receiveReply(reply));
  EXPECT_EQ(3u, reply.result);
}

TEST_F(ServerTest, TrailersAndIdleSpellsHaveNoTimeLimit) {
  startServer();
  Client c;
  // The find has to come first: a new connection that sends nothing is dropped after 200 ms. Once
  // a command has arrived, the pauses of 600 ms below do no harm.
  connectAndList(c);
  ::usleep(600000);  // idle between commands
  const std::string name = dir + "/a.mp3";
  ASSERT_TRUE(c.sendCommand(command(OPENFILE, static_cast<uint32_t>(name.size() + 1))));
  ::usleep(600000);  // a pause before the trailer
  ASSERT_TRUE(c.sendBytes(name.c_str(), name.size() + 1));
  ReplyBlock reply;
  ASSERT_TRUE(c.receiveReply(reply));
  EXPECT_EQ(0u, reply.result);
}

// Connects from a chosen loopback address (any of 127/8 reaches the server).
bool connectFrom(Client& c, const char* source, uint16_t port) {
  // The socket is set up here and not by Client::connect, because the source address must be bound
  // before connecting. The old one has to be closed by hand.
  c.close();
  c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  // Only the address is chosen; the port stays 0, so the kernel picks one.
  from.sin_addr.s_addr = ::inet_addr(source);
  if (::bind(c.fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(c.fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
}

TEST_F(ServerTest, AcceptFromPrefix) {
  struct Case {
    const char* prefix;
    const char* source;
    bool accepted;
  } cases[] = {
      {"127.0.0.5", "127.0.0.5", true},   {"127.0.0.5", "127.0.0.55", false},
      {"127.0.0", "127.0.0.250", true},   {"127.0.1", "127.0.10.7", false},
      {"127.0.1.", "127.0.1.7", true},    {" 127 .0.0.9", "127.0.0.9", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.prefix) + " from " + k.source);
    // The prefix is a start-up argument, so every case runs its own server, which the destructor
    // ends with the round.
    ServerRun run;
    ASSERT_TRUE(run.start({"-spec:" + specFile, std::string("-af:") + k.prefix})) << run.log();
    Client c;
    // Connecting works for refused clients too, since the server can judge the address only after
    // it has accepted; the refusal shows as a close without a reply.
    ASSERT_TRUE(connectFrom(c, k.source, run.port));
    if (k.accepted) {
      FindResult r = findFiles(c, 3, dir + "/*.mp3");
      EXPECT_TRUE(r.ok);
      EXPECT_EQ(3u, r.entries.size());
    } else {
      c.sendCommand(command(FINDFILES, 4094, 524032));
      // A reset counts as closed as well, which matters here because the server may close with the
      // command still unread.
      EXPECT_TRUE(c.closedByServer());
      EXPECT_TRUE(run.waitFor("status CLOSED-403"));
    }
  }
}

TEST_F(ServerTest, WithoutPrefixEveryClientIsServed) {
  startServer();
  Client c;
  ASSERT_TRUE(connectFrom(c, "127.3.4.5", server.port));
  EXPECT_TRUE(findFiles(c, 3, dir + "/*.mp3").ok);
}

TEST_F(ServerTest, NamesListedByAnyFindOnTheConnectionOpen) {
  startServer();
  Client c;
  connect(c);
  ASSERT_TRUE(findFiles(c, 3, dir + "/sub/*.mp3").ok);
  // The second find adds its names to those of the first and does not replace them; the loop below
  // opens one from each.
  ASSERT_TRUE(findFiles(c, 3, dir + "/*.mp3", 4094, 524032, 1, 64).ok);
  for (const char* name : {"/sub/d.mp3", "/a.mp3"}) {
    ReplyBlock reply;
    ASSERT_TRUE(openFile(c, dir + name, reply));
    EXPECT_EQ(0u, reply.result) << name;
  }
}

TEST_F(ServerTest, OpenFilesPerConnectionAreBounded) {
  startServer();
  Client c;
  connectAndList(c);
  std::vector<uint32_t> handles;
  // The same file is opened again and again, and each open must get a handle of its own. None is
  // closed, so the limit of 16 is reached.
  for (int i = 0; i < 16; ++i) {
    ReplyBlock reply;
    ASSERT_TRUE(openFile(c, dir + "/a.mp3", reply));
    ASSERT_EQ(0u, reply.result) << i;
    handles.push_back(reply.value0);
  }
  // unique only drops equal neighbours, so the handles must be sorted first.
  std::sort(handles.begin(), handles.end());
  EXPECT_EQ(handles.end(), std::unique(handles.begin(), handles.end()));  // all distinct
  ReplyBlock reply;
  // The 17th open fails and also ends the connection, and with it the use of the 16 handles.
  ASSERT_TRUE(openFile(c, dir + "/a.mp3", reply));
  EXPECT_EQ(4u, reply.result);  // too many open files
  EXPECT_EQ(0xFFFFFFFFu, reply.value0);
  EXPECT_TRUE(c.closedByServer());
}

TEST_F(ServerTest, APeerThatLeavesBetweenCommandsEndsWithReset) {
  startServer();
  Client c;
  connectAndList(c);
  // Leaves without sending CLOSE, which the server logs as 10054 and not as a plain CLOSED.
  c.close();
  EXPECT_TRUE(server.waitFor("status CLOSED-10054"));
  // The server must go on serving after such an end, so a new connection is tried.
  connect(c);
  EXPECT_TRUE(findFiles(c, 3, dir + "/*.mp3").ok);
}

}  // namespace
