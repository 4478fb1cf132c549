// What the desktop-player tests share: a runtime folder of their own for
// the player's socket, generated MP3s, scripts standing in for the player,
// and making sure no player outlives its test.
#pragma once

#include <gtest/gtest.h>

#include "platform/desktop/desktop_player_json.h"
#include "platform/kernel/threads.h"

#include "tests/support/support.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace fixture {

// A fresh folder short enough for a socket path, made XDG_RUNTIME_DIR.
inline std::string useFreshRuntimeFolder() {
  char name[] = "/tmp/tarvo-srv-XXXXXX";
  if (!mkdtemp(name)) return "";
  setenv("XDG_RUNTIME_DIR", name, 1);
  return name;
}

inline std::string writeScript(const std::string& path, const std::string& text) {
  testsupport::writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
  chmod(path.c_str(), 0755);
  return path;
}

// mpv with the null audio output, the desktop player of these tests.
inline std::string writeMpvScript(const std::string& dir) {
  return writeScript(dir + "/player.sh", "#!/bin/sh\nexec mpv --ao=null --vo=null \"$@\"\n");
}

// A CBR 128 kbit/s stereo MP3 at 44.1 kHz of `seconds` seconds.
inline bool makeMp3(const std::string& path, int seconds) {
  return testsupport::run("sox -n -r 44100 -c 2 -C 128 " + testsupport::shellQuote(path) + " synth " +
                          std::to_string(seconds) + " sine 440 vol 0.3") == 0;
}

// What every desktop-player test starts from: mpv and sox installed (the
// test is skipped otherwise), its scratch folder, a fresh runtime folder
// and a 20-second song in the scratch folder. The caller's SetUp goes on
// only when nothing failed or skipped:
//   fixture::setUpPlayerScene(scene);
//   if (HasFatalFailure() || IsSkipped()) return;
struct PlayerScene {
  std::string dir, runtime, song;
};
inline void setUpPlayerScene(PlayerScene& scene) {
  TARVO_REQUIRE_PROGRAM("mpv");
  TARVO_REQUIRE_PROGRAM("sox");
  scene.dir = testsupport::scratchDir();
  scene.runtime = useFreshRuntimeFolder();
  ASSERT_FALSE(scene.runtime.empty());
  scene.song = scene.dir + "/song.mp3";
  ASSERT_TRUE(makeMp3(scene.song, 20));
}

// Ends the player that answers on the socket (asking first, then by its
// process id) and removes the runtime folder.
inline void endPlayer(const std::string& runtimeFolder) {
  nlohmann::json pid;
  if (desk::desktopPlayerRequest(nlohmann::json::array({"get_property", "pid"}), &pid) && pid.is_number_integer()) {
    desk::desktopPlayerRequest(nlohmann::json::array({"quit"}), nullptr);
    for (int i = 0; i < 100 && desk::FindWindowA(desk::kWinampClass, nullptr); ++i) Sleep(20);
    if (desk::FindWindowA(desk::kWinampClass, nullptr)) kill(pid.get<int>(), SIGKILL);
  }
  if (!runtimeFolder.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(runtimeFolder, ignored);
  }
}

}  // namespace fixture
