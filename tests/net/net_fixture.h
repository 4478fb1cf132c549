// What the network client's tests share: a qmtarvos run on a free loopback
// port serving a folder of generated tracks, and the player's state set up
// to reach it, with a track list of its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/kernel/files.h"
#include "platform/kernel/memory.h"
#include "platform/window/window.h"
#include "platform/window/window_testing.h"
#include "platform/net/winsock.h"
#include "platform/kernel/wstr.h"
#include "player/core/player_state.h"
#include "player/engine/engine_state.h"
#include "player/library/scan.h"
#include "player/net/net_client.h"
#include "tests/server/server_harness.h"
#include "tests/support/support.h"

namespace nettest {

template <size_t N>
void copyText(WCHAR (&to)[N], const std::u16string& text) {
  std::fill(std::begin(to), std::end(to), 0);
  std::copy(text.begin(), text.begin() + std::min(text.size(), N - 1), to);
}

// The player's settings for these runs: flat sound, a 1 MB cache, no
// loader, 1 KB receives, the first-run file masks (MP3 through the server's
// own list, WAV through a mask of the music folder).
inline void setUpPlayer(const std::string& music) {
  PlayerState& p = thePlayer();
  p.settings.mediaMode = kModeMp3;
  p.settings.minCacheKb = 96;
  for (int m : {kModeMp3, kModeWav}) {
    p.settings.cacheSetting[m] = 1024;
    p.settings.bufferSeconds[m] = 1;
    p.settings.ringBlockCount[m] = 8;
    p.settings.loadDecodeOn[m] = 0;
    p.settings.initialLoadKb[m] = 128;
    p.settings.gainSteps[m] = 5;
  }
  p.settings.stereoMode = 0;
  p.settings.loudnessOn = 0;
  p.settings.crcCheck = 0;
  p.settings.playMode = 0;
  p.settings.resumePos = 0;
  p.settings.recurseOn = 0;
  p.settings.netChunkBytes = 1024;
  p.output.volume = 63;
  p.output.outputFlags = kOutCloseAfterTrack;
  copyText(p.settings.fileMask[kModeMp3], u"*.mp3");
  copyText(p.settings.fileMask[kModeWav], Utf8ToUtf16(music + "/*.wav"));
  NetAttach(p.netContext);
  InstallNetworkFileOps();
}

// Server entry 0: a qmtarvos on loopback.
inline void useServer(uint16_t port) {
  PlayerState& p = thePlayer();
  p.net.servers[0] = ServerEntry{};
  p.net.servers[0].address = ws::inet_addr("127.0.0.1");
  p.net.servers[0].port = port;
  p.net.serverCount = 1;
  p.net.serverIndex = 0;
}

// sox makes a two-tone stereo signal in `scratch`, lame encodes it
// (44.1 kHz) into `music`. The MP3's path.
inline std::string makeMp3(const std::string& scratch, const std::string& music, const std::string& name,
                           int seconds, int kbps) {
  const std::string wav = scratch + "/" + name + ".src.wav";
  const std::string mp3 = music + "/" + name + ".mp3";
  testsupport::run("sox -q -n -r 44100 -c 2 -b 16 " + testsupport::shellQuote(wav) + " synth " +
                   std::to_string(seconds) + " sine 440 sine 660 vol 0.5");
  testsupport::run("lame --quiet -b " + std::to_string(kbps) + " " + testsupport::shellQuote(wav) + " " +
                   testsupport::shellQuote(mp3));
  return mp3;
}

// The track a loop plays next: a device path (location 0) or a desktop
// path as the server listed it (location 2).
inline void setTrack(const std::string& path, int location) {
  PlayerState& p = thePlayer();
  std::u16string wide = Utf8ToUtf16(path);
  if (location == 0)
    for (char16_t& c : wide)
      if (c == u'/') c = u'\\';
  copyText(p.control.trackPath, wide);
  p.control.trackLocation = location;
}

inline void freeTrackList() { FreeTrackList(&thePlayer().list.trackList); }

// An empty track list with its areas, as the folder scan leaves it.
inline void resetTrackList() {
  freeTrackList();
  AllocateTrackList(&thePlayer().list.trackList, kTrackListMaxEntries, kTrackNamesLimit);
}

class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    TARVO_REQUIRE_PROGRAM("sox");
    TARVO_REQUIRE_PROGRAM("lame");
    scratch_ = testsupport::scratchDir();
    music_ = scratch_ + "/music";
    std::filesystem::create_directories(music_);
    runtime_ = scratch_ + "/run";
    std::filesystem::create_directories(runtime_);
    chmod(runtime_.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    setenv("QMTARVO_ROOT", music_.c_str(), 1);
    ReloadDeviceRoot();
    spec_ = scratch_ + "/qmtarvos.txt";
    std::ofstream(spec_) << music_ << "/*.mp3\n";
    setUpPlayer(music_);
    resetTrackList();
    TakeSpiedMessages();
  }

  void TearDown() override {
    netDisconnect();
    freeTrackList();
  }

  void startServer(std::vector<std::string> args = {}) {
    args.insert(args.begin(), "-spec:" + spec_);
    ASSERT_TRUE(server_.start(args, scratch_)) << server_.log();
    useServer(server_.port);
  }

  std::string makeMp3(const std::string& name, int seconds, int kbps) {
    return nettest::makeMp3(scratch_, music_, name, seconds, kbps);
  }

  std::string scratch_, music_, runtime_, spec_;
  harness::ServerRun server_;
};

}  // namespace nettest
