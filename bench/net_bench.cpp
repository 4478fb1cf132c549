// The network client on loopback against the real qmtarvos:
//  - a 60 s 128 kbit/s MP3 played through the MP3 loop on the fast sink with
//    the loader on, from the desktop (netchunk 8192 and 131072) and from
//    the device's own storage, best of three runs each;
//  - netReadFile throughput over a 32 MB file in 128 KB requests (netchunk
//    8192 and 131072) against a bare protocol client reading the same file
//    in the same requests.
// Usage: bench_net
//
// It shares the network tests' fixture (tests/net/net_fixture.h) and, like
// them, works on the process's one PlayerState (thePlayer()).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "common/protocol.h"
#include "tests/engine/engine_calls.h"
#include "player/engine/mp3_playback.h"
#include "tests/net/net_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kBigFile = 32u << 20;
constexpr uint32_t kRequest = 128u << 10;

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double bestPlay(int runs) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    if (PlayMp3Track() != 0) std::fprintf(stderr, "bench_net: a track failed\n");
    best = std::min(best, seconds(t0));
  }
  return best;
}

// netReadFile over the whole big file in 128 KB requests; MB/s.
double clientRate(const std::string& path) {
  uint32_t handle = 0, size = 0;
  const std::u16string wide = Utf8ToUtf16(path);
  if (netOpenFile(wide.c_str(), &handle, &size) != 0) return 0;
  std::vector<uint8_t> buf(kRequest);
  const auto t0 = Clock::now();
  for (uint32_t at = 0; at < size; at += kRequest) {
    uint32_t n = std::min(kRequest, size - at);
    if (netReadFile(handle, at, &n, buf.data()) != 0) return 0;
  }
  const double rate = size / seconds(t0) / 1e6;
  netCloseFile(handle);
  return rate;
}

// The same reads by a bare protocol client (the test harness's).
double bareRate(uint16_t port, const std::string& path) {
  harness::Client c;
  if (!c.connect(port)) return 0;
  harness::FindResult listed = harness::findFiles(c, 0, "");
  if (!listed.ok) return 0;
  CommandBlock open = harness::command(OPENFILE, static_cast<uint32_t>(path.size() + 1));
  c.sendCommand(open);
  c.sendBytes(path.c_str(), path.size() + 1);
  ReplyBlock r;
  if (!c.receiveReply(r) || r.result != 0) return 0;
  const uint32_t handle = r.value0;
  std::vector<uint8_t> buf(kRequest);
  const auto t0 = Clock::now();
  for (uint32_t at = 0; at < kBigFile; at += kRequest) {
    c.sendCommand(harness::command(READFILE, handle, at, kRequest));
    if (!c.receiveReply(r) || !c.receive(buf.data(), r.value1)) return 0;
  }
  return kBigFile / seconds(t0) / 1e6;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/tarvo-bench-net-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string scratch = tmpl, music = scratch + "/music";
  std::filesystem::create_directories(music);
  setenv("QMTARVO_ROOT", music.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", scratch.c_str(), 1);
  setenv("QMTARVO_AUDIO", "fast", 1);
  ReloadDeviceRoot();
  const std::string song = nettest::makeMp3(scratch, music, "song", 60, 128);
  const std::string big = music + "/big.mp3";
  {
    std::vector<char> bytes(kBigFile);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 2654435761u >> 24);
    std::ofstream(big, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::ofstream(scratch + "/qmtarvos.txt") << music << "/*.mp3\n";
  harness::ServerRun server;
  if (!server.start({"-spec:" + scratch + "/qmtarvos.txt"}, scratch)) {
    std::fprintf(stderr, "bench_net: qmtarvos did not start\n%s", server.log().c_str());
    return 1;
  }
  // The server serves one player at a time: the bare client goes first.
  const double bare = bareRate(server.port, big);
  nettest::setUpPlayer(music);
  nettest::useServer(server.port);
  nettest::resetTrackList();
  PlayerState& p = thePlayer();
  p.settings.loadDecodeOn[kModeMp3] = 1;
  p.settings.cacheSetting[kModeMp3] = 256;
  if (netConnect() != 0) {
    std::fprintf(stderr, "bench_net: cannot connect\n");
    return 1;
  }

  nettest::setTrack(song.substr(music.size()), 0);
  const double local = bestPlay(3);
  std::printf("60 s MP3 through the loop (fast sink, loader on), best of 3:\n");
  std::printf("  device storage            %7.1f ms\n", local * 1e3);
  for (int chunk : {8192, 131072}) {
    p.settings.netChunkBytes = chunk;
    nettest::setTrack(song, 2);
    const double desktop = bestPlay(3);
    std::printf("  desktop, netchunk %6d  %7.1f ms   %.2f x local\n", chunk, desktop * 1e3, desktop / local);
  }

  std::printf("READFILE of 32 MB in 128 KB requests:\n  bare protocol client      %7.0f MB/s\n", bare);
  for (int chunk : {8192, 131072}) {
    p.settings.netChunkBytes = chunk;
    const double rate = clientRate(big);
    std::printf("  netReadFile, netchunk %6d %5.0f MB/s   %.2f x bare (netKBps %d)\n", chunk, rate, rate / bare,
                p.net.netKBps.load());
  }
  netDisconnect();
  server.stop();
  std::filesystem::remove_all(scratch);
  return 0;
}
