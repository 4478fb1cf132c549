// The network client against the real qmtarvos on loopback: the server's
// list in the player's track list, desktop tracks through the playback
// loops (byte for byte what the same files give locally), the chunked
// receive and its rate, a server that goes away, and the server's refusal
// of names it did not list.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/files.h"
#include "platform/kernel/threads.h"
#include "platform/kernel/memory.h"
#include "platform/window/window.h"
#include "platform/window/window_testing.h"
#include "platform/net/winsock.h"
#include "platform/kernel/wstr.h"
#include "tests/engine/engine_calls.h"
#include "player/core/player_state.h"
#include "player/engine/cache.h"
#include "player/engine/mp3_playback.h"
#include "player/engine/output_ring.h"
#include "player/engine/wav_playback.h"
#include "player/net/net_client.h"
#include "player/net/net_status.h"
#include "tests/net/net_fixture.h"
#include "tests/support/support.h"

namespace {

using testsupport::readFile;
using nettest::resetTrackList;
using nettest::setTrack;

class NetClient : public nettest::ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    if (IsSkipped()) return;
    song_ = makeMp3("song", 4, 128);
    tone_ = music_ + "/tone.wav";
    ASSERT_EQ(0, testsupport::run("sox -q -n -r 22050 -c 2 -b 16 " + testsupport::shellQuote(tone_) +
                                  " synth 2 sine 300 sine 500 vol 0.5"));
    startServer();
  }

  // Plays the track the player's state names on the `wav:` sink and gives
  // the file the sink wrote.
  std::vector<uint8_t> play(bool wav, uint32_t* result) {
    const std::string out = scratch_ + "/out-" + std::to_string(++plays_) + ".wav";
    setenv("QMTARVO_AUDIO", ("wav:" + out).c_str(), 1);
    *result = wav ? PlayWavTrack() : PlayMp3Track();
    return readFile(out);
  }

  std::vector<uint8_t> playLocal(const std::string& hostPath, bool wav, uint32_t* result) {
    setTrack(hostPath.substr(music_.size()), 0);
    return play(wav, result);
  }

  std::vector<uint8_t> playDesktop(const std::string& hostPath, bool wav, uint32_t* result) {
    setTrack(hostPath, 2);
    return play(wav, result);
  }

  std::string song_, tone_;
  int plays_ = 0;
};

TEST_F(NetClient, ConnectListsTheServersFilesAndASecondListAppends) {
  PlayerState& p = thePlayer();
  ASSERT_EQ(0u, netConnect());
  TrackList& list = p.list.trackList;
  ASSERT_EQ(1u, list.count.load());
  const TrackEntry* first = TrackListEntry(list, 0);
  EXPECT_EQ(song_, Utf16ToUtf8(first->path));
  EXPECT_EQ(kTrackLocationDesktop, first->sizeWord & kTrackLocationDesktop);
  EXPECT_EQ(0u, first->index);
  EXPECT_EQ(999, p.net.netKBps.load());  // only small receives so far
  const uint32_t firstNames = list.namesUsed;

  // The WAV mode's own mask: a player's spec, listed behind the first reply.
  p.settings.mediaMode = kModeWav;
  ASSERT_EQ(0u, netFindFiles(list));
  ASSERT_EQ(2u, list.count.load());
  const TrackEntry* second = TrackListEntry(list, 1);
  EXPECT_EQ(tone_, Utf16ToUtf8(second->path));
  EXPECT_EQ(1u, second->index);
  EXPECT_EQ(firstNames, list.offsets[1]);

  EXPECT_EQ(0u, netDisconnect());
  EXPECT_EQ(INVALID_SOCKET, static_cast<ws::SOCKET>(p.net.netSocket.load()));
  EXPECT_EQ(0, p.settings.networkEnabled.load());
  EXPECT_EQ(0, p.net.netKBps.load());
}

TEST_F(NetClient, DesktopTracksPlayByteForByteAsTheyDoLocally) {
  PlayerState& p = thePlayer();
  ASSERT_EQ(0u, netConnect());
  p.settings.mediaMode = kModeWav;
  ASSERT_EQ(0u, netFindFiles(p.list.trackList));
  struct Case {
    const char* name;
    bool wav;
    int loader;
    int resumeFrames;
  } cases[] = {
      {"mp3", false, 0, 0},
      {"mp3 through the loader", false, 1, 0},
      {"mp3 resumed at frame 60", false, 0, 60},
      {"wav", true, 0, 0},
      {"wav through the loader", true, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int mode = c.wav ? kModeWav : kModeMp3;
    p.settings.mediaMode = mode;
    p.settings.loadDecodeOn[mode] = c.loader;
    p.settings.playMode = c.resumeFrames ? kPlayResume : kPlaySequence;
    const std::string& file = c.wav ? tone_ : song_;
    uint32_t localResult = 1, desktopResult = 1;
    p.settings.resumePos = c.resumeFrames;
    const std::vector<uint8_t> local = playLocal(file, c.wav, &localResult);
    p.settings.resumePos = c.resumeFrames;
    const std::vector<uint8_t> desktop = playDesktop(file, c.wav, &desktopResult);
    EXPECT_EQ(0u, localResult);
    EXPECT_EQ(0u, desktopResult);
    ASSERT_GT(local.size(), 44u + 40000u);
    EXPECT_TRUE(local == desktop) << local.size() << " bytes locally, " << desktop.size() << " from the desktop";
  }
  EXPECT_EQ(0, p.net.netError.load());
  EXPECT_EQ(0u, netDisconnect());
}

TEST_F(NetClient, ReceivesAreCutIntoChunksOfTheSetSize) {
  PlayerState& p = thePlayer();
  const std::string big = music_ + "/big.mp3";
  std::vector<uint8_t> bytes(300000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  testsupport::writeFile(big, bytes);
  ASSERT_EQ(0u, netConnect());
  const std::u16string path = Utf8ToUtf16(big);
  for (int chunk : {256, 1024, 8192, 131072}) {
    SCOPED_TRACE(chunk);
    p.settings.netChunkBytes = chunk;
    uint32_t handle = 0, size = 0;
    ASSERT_EQ(0u, netOpenFile(path.c_str(), &handle, &size));
    EXPECT_EQ(bytes.size(), size);
    std::vector<uint8_t> got(200000, 0xEE);
    uint32_t count = 150000;
    p.net.netKBps = 0;
    ASSERT_EQ(0u, netReadFile(handle, 1000, &count, got.data()));
    EXPECT_EQ(150000u, count);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 150000, bytes.begin() + 1000));
    EXPECT_EQ(0xEE, got[150000]);  // nothing past what was asked
    EXPECT_GT(p.net.netKBps.load(), 0);
    EXPECT_NE(999, p.net.netKBps.load());  // measured, not the small-receive mark
    netCloseFile(handle);
    EXPECT_EQ(0, p.net.netError.load());
  }
  // Asked past the end, the server sends what is left and then drops the
  // connection, so the next command finds it gone.
  uint32_t handle = 0;
  ASSERT_EQ(0u, netOpenFile(path.c_str(), &handle, nullptr));
  std::vector<uint8_t> tail(5000);
  uint32_t count = 5000;
  EXPECT_EQ(0u, netReadFile(handle, 298000, &count, tail.data()));
  EXPECT_EQ(2000u, count);
  EXPECT_TRUE(std::equal(tail.begin(), tail.begin() + 2000, bytes.begin() + 298000));
  count = 100;
  EXPECT_EQ(static_cast<uint32_t>(WSAECONNRESET), netReadFile(handle, 0, &count, tail.data()));
  EXPECT_EQ(0u, count);
}

TEST_F(NetClient, NamesTheServerDidNotListAreRefused) {
  PlayerState& p = thePlayer();
  for (const std::string& name : {std::string("/etc/passwd"), music_ + "/later.mp3", music_ + "/../music/song.mp3"}) {
    SCOPED_TRACE(name);
    resetTrackList();
    std::filesystem::remove(music_ + "/later.mp3");
    ASSERT_EQ(0u, netConnect());
    testsupport::writeFile(music_ + "/later.mp3", {1, 2, 3});  // made after the list was sent
    const std::u16string path = Utf8ToUtf16(name);
    uint32_t handle = 0, size = 7;
    EXPECT_EQ(5u, netOpenFile(path.c_str(), &handle, &size));
    EXPECT_EQ(0xFFFFFFFFu, handle);
    EXPECT_EQ(0u, size);
    EXPECT_EQ(5, p.net.netError.load());
    // The server drops a connection after a failed open.
    const std::u16string listed = Utf8ToUtf16(song_);
    EXPECT_EQ(static_cast<uint32_t>(WSAECONNRESET), netOpenFile(listed.c_str(), &handle, &size));
    netDisconnect();
  }
}

TEST_F(NetClient, AServerThatGoesAwayEndsTheTrackAndStopTearsDown) {
  PlayerState& p = thePlayer();
  const std::string longSong = makeMp3("long", 40, 320);
  // A fresh list that also holds the long track.
  ASSERT_EQ(0u, netDisconnect());
  resetTrackList();
  ASSERT_EQ(0u, netConnect());
  p.settings.cacheSetting[kModeMp3] = 0;
  p.settings.minCacheKb = 96;
  setTrack(longSong, 2);
  setenv("QMTARVO_AUDIO", "null", 1);
  std::atomic<uint32_t> result{12345};
  std::thread loop([&] { result = PlayMp3Track(); });
  // Let it play a little, then take the server away.
  for (int i = 0; i < 100 && p.format.writtenPos < 20; ++i) Sleep(10);
  EXPECT_GE(p.format.writtenPos.load(), 20);
  server_.stop();
  loop.join();
  // The loop ends as at any failed read of the track: the code in
  // trackError, the error light blinking at 333 ms.
  EXPECT_EQ(0u, result.load());
  EXPECT_EQ(static_cast<uint32_t>(WSAECONNRESET), p.format.trackError.load());
  EXPECT_EQ(WSAECONNRESET, p.net.netError.load());
  bool errorLight = false;
  for (const SpiedMessage& m : TakeSpiedMessages())
    errorLight = errorLight || (m.message == WM_PLAYER_EVENT && m.wParam == 2 && m.lParam == (333 << 16 | 1));
  EXPECT_TRUE(errorLight);
  showNetStatus(thePlayer().net, thePlayer().settings, true);
  EXPECT_EQ(u"10054:conn lost", std::u16string(p.net.cellText[kNetCellStatus]));
  netDisconnect();
  EXPECT_EQ(INVALID_SOCKET, static_cast<ws::SOCKET>(p.net.netSocket.load()));
  EXPECT_EQ(0, p.settings.networkEnabled.load());
}

TEST_F(NetClient, NoServerIsReported) {
  PlayerState& p = thePlayer();
  server_.stop();
  EXPECT_EQ(static_cast<uint32_t>(WSAECONNREFUSED), netConnect());
  EXPECT_EQ(WSAECONNREFUSED, p.net.netError.load());
  EXPECT_EQ(INVALID_SOCKET, static_cast<ws::SOCKET>(p.net.netSocket.load()));
  // An empty server table connects nowhere.
  p.net.serverCount = 0;
  EXPECT_NE(0u, netConnect());
}

}  // namespace

namespace {

// Names the server lists are the names it opens: a file under several names
// (hard links, a link inside the folder) opens under each of them, and
// names in other scripts, or in bytes that are not UTF-8 at all, reach the
// player as its own text and open under the spelling they were listed by.
TEST_F(NetClient, EveryListedSpellingOpensAndNamesKeepTheirCharacters) {
  PlayerState& p = thePlayer();
  const std::vector<std::string> names = {
      "song.mp3",
      "song-hard.mp3",
      "song-link.mp3",
      "\xC3\x9Cn\xC3\xAF" "c\xC3\xB6" "d\xC3\xA9.mp3",      // Latin letters with marks
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.mp3",           // CJK
      "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD.mp3",       // Greek
      "\xF0\x9F\x8E\xB5 note.mp3",                           // beyond the BMP
      "latin1-\xE9t\xE9.mp3",                                // not UTF-8
  };
  for (size_t i = 1; i < names.size(); ++i) {
    const std::string to = music_ + "/" + names[i];
    if (names[i] == "song-link.mp3")
      ASSERT_EQ(0, symlink("song.mp3", to.c_str()));
    else
      ASSERT_EQ(0, link(song_.c_str(), to.c_str()));
  }
  const size_t songSize = readFile(song_).size();
  ASSERT_EQ(0u, netConnect());
  TrackList& list = p.list.trackList;
  ASSERT_EQ(names.size(), list.count.load());
  std::vector<std::string> listed;
  const uint32_t folderUnits = static_cast<uint32_t>(Utf8ToUtf16(music_ + "/").size());
  for (uint32_t i = 0; i < list.count; ++i) {
    const TrackEntry* e = TrackListEntry(list, i);
    listed.push_back(Utf16ToUtf8(e->path));
    EXPECT_EQ(folderUnits, e->folderLen) << listed.back();
  }
  for (const std::string& name : names)
    EXPECT_NE(listed.end(), std::find(listed.begin(), listed.end(), music_ + "/" + name)) << name;

  // Each entry opens under its own path, on the one connection.
  for (uint32_t i = 0; i < list.count; ++i) {
    SCOPED_TRACE(listed[i]);
    uint32_t handle = 0, size = 0;
    ASSERT_EQ(0u, netOpenFile(TrackListEntry(list, i)->path, &handle, &size));
    EXPECT_EQ(songSize, size);
    netCloseFile(handle);
  }
  EXPECT_EQ(0, p.net.netError.load());
}

// A listed name is opened only while it is the file that was listed: one
// removed and replaced, even one that got the old file's inode, has another
// change time.
TEST_F(NetClient, AFileChangedSinceItWasListedIsRefused) {
  ASSERT_EQ(0u, netConnect());
  usleep(20000);
  ASSERT_EQ(0, chmod(song_.c_str(), 0640));  // a new change time, the same inode
  const std::u16string path = Utf8ToUtf16(song_);
  uint32_t handle = 0, size = 0;
  EXPECT_EQ(5u, netOpenFile(path.c_str(), &handle, &size));
}

// The server may let the last entry run into the spare bytes past the
// names budget, which the player's names area holds: such a list is taken
// whole, not refused as out of step.
TEST_F(NetClient, AListRunningIntoTheNamesAreasSpareIsTakenWhole) {
  PlayerState& p = thePlayer();
  const std::string folder = music_ + "/";
  // Entries of one size E whose count first reaching the budget less the
  // spare ends past the budget.
  uint32_t pathLength = 0, entries = 0;
  for (uint32_t l = 240; l > 100 && !pathLength; --l) {
    const uint32_t e = trackEntrySize(l);
    const uint32_t k = (kTrackNamesLimit - kTrackNamesSpare + e - 1) / e;
    if (k * e > kTrackNamesLimit && k < kTrackListMaxEntries) pathLength = l, entries = k;
  }
  ASSERT_GT(pathLength, folder.size() + 12);
  const std::string padding(pathLength - folder.size() - 8, 'x');
  for (uint32_t i = 0; i < entries + 4; ++i) {
    char number[16];
    std::snprintf(number, sizeof number, "%04u", i);
    const std::string to = folder + number + padding + ".mp3";
    ASSERT_EQ(0, link(song_.c_str(), to.c_str())) << to;
  }
  ASSERT_EQ(0, unlink(song_.c_str()));
  ASSERT_EQ(0u, netConnect());
  EXPECT_EQ(entries, p.list.trackList.count.load());
  EXPECT_GT(p.list.trackList.namesUsed, kTrackNamesLimit);
  EXPECT_EQ(0, p.net.netError.load());
}

}  // namespace
