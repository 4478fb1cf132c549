// bench_ui: the whole player, offscreen, as a user runs it.
//
// 1. Start-up: from starting build/bin/qmtarvo to its first painted screen
//    (the automation channel answers "idle" once nothing is left to paint),
//    with 4094 tracks in the list against the same start with one track.
//    Best of three each.
// 2. Playing: a 128 kbit/s stereo MP3 in real time on the null sink with
//    the needle meters on (timer 78 at 31 ms) and the status panel
//    updating; the processor time of the whole process over 10 s as a share
//    of one core, against qmtarvo-play playing the same file (the playback
//    engine alone) measured the same way.

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/support.h"
#include "tests/ui/player_harness.h"

namespace {

using testsupport::shellQuote;

double wallSeconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Processor time of all threads of a process, in seconds (the scheduler's
// nanosecond counts of /proc/PID/task/*/schedstat).
double processSeconds(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  double total = 0;
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return 0;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(tasks + "/" + e->d_name + "/schedstat");
    unsigned long long ns = 0;
    if (in >> ns) total += static_cast<double>(ns) * 1e-9;
  }
  closedir(dir);
  return total;
}

// Start-up time with `tracks` copies of one small MP3 in nested folders.
double startupSeconds(const std::string& mp3, int tracks) {
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    uitest::Player player;
    const std::string music = player.root() + "/My Documents";
    for (int i = 0; i < tracks; ++i) {
      const std::string folder = music + "/f" + std::to_string(i / 100);
      mkdir(music.c_str(), 0755);
      mkdir(folder.c_str(), 0755);
      const std::string name = folder + "/Track " + std::to_string(i) + ".mp3";
      if (link(mp3.c_str(), name.c_str()) != 0) testsupport::run("cp " + shellQuote(mp3) + " " + shellQuote(name));
    }
    const double t0 = wallSeconds();
    if (!player.Start({"-noi:1"})) {
      std::fprintf(stderr, "the player did not start\n");
      return -1;
    }
    const std::string answer = player.Ask("idle");
    const double t = wallSeconds() - t0;
    if (answer.rfind("ok", 0) != 0) std::fprintf(stderr, "idle: %s\n", answer.c_str());
    best = std::min(best, t);
    player.Close();
  }
  return best;
}

double playerLoad(const std::string& mp3, double seconds) {
  uitest::Player player;
  player.settings({"\"vu\"=dword:00000001"});
  const std::string music = player.root() + "/My Documents";
  mkdir(music.c_str(), 0755);
  testsupport::run("cp " + shellQuote(mp3) + " " + shellQuote(music + "/tune.mp3"));
  if (!player.Start({"-noi:1"})) return -1;
  player.Ask("wait 3300");
  // The status tab lies left of the middle of the strip; its first cell
  // starts 17 pixels after " W ".
  player.Ask("tap 63 10");
  player.Ask("tap 129 300");
  player.Ask("wait 2000");
  const double c0 = processSeconds(player.pid());
  const double t0 = wallSeconds();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double load = (processSeconds(player.pid()) - c0) / (wallSeconds() - t0);
  // The play button is lit while the track plays.
  uitest::Screen screen;
  const std::string shot = player.scratch() + "/bench.png";
  player.Ask("screenshot " + shot);
  if (uitest::LoadScreen(shot, screen) && (screen.at(121, 312) & 0xFF) > 0xC0)
    std::fprintf(stderr, "the track was not playing at the end of the measurement\n");
  player.Close();
  return load;
}

double enginePeerLoad(const std::string& mp3, double seconds) {
  const std::string cmd = "QMTARVO_AUDIO=null " + shellQuote(testsupport::binDir() + "/qmtarvo-play") + " " +
                          shellQuote(mp3) + " </dev/null >/dev/null 2>&1 & echo $!";
  std::string out;
  testsupport::runCapture(cmd, out);
  const pid_t pid = static_cast<pid_t>(std::stol(out));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double c0 = processSeconds(pid);
  const double t0 = wallSeconds();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double load = (processSeconds(pid) - c0) / (wallSeconds() - t0);
  kill(pid, SIGTERM);
  return load;
}

}  // namespace

int main() {
  const std::string dir = testsupport::scratchDir();
  const std::string small = dir + "/small.mp3";
  const std::string tune = dir + "/tune.mp3";
  if (!uitest::MakeTrack(small, "-r 44100 -c 2", "synth 0.5 sine 440", "-b 128") ||
      !uitest::MakeTrack(tune, "-r 44100 -c 2", "synth 20 pluck C4 pluck E4 tremolo 3 40", "-b 128")) {
    std::fprintf(stderr, "bench_ui needs sox and lame\n");
    return 1;
  }
  const double one = startupSeconds(small, 1);
  const double full = startupSeconds(small, 4094);
  std::printf("start-up to the first painted screen: %.1f ms with 4094 tracks, %.1f ms with 1 track (ratio %.2f; goal 300 ms)\n",
              full * 1000, one * 1000, one > 0 ? full / one : 0.0);
  const double engine = enginePeerLoad(tune, 10);
  const double player = playerLoad(tune, 10);
  std::printf("playing 128 kbit/s stereo, needles on, status panel updating: %.2f %% of one core; "
              "qmtarvo-play on the same file %.2f %% (ratio %.2f; goal 2 %%)\n",
              player * 100, engine * 100, engine > 0 ? player / engine : 0.0);
  return 0;
}
