// bench_engine: what the MP3 playback loop costs around the decoder.
//
// 1. Throughput: the same MP3 file decoded by the bare decoder (frame walk
//    and decode step into one buffer, from memory) and played through
//    PlayMp3Track on the fast sink (file, cache, frame finder, output ring,
//    wave-out layer), one after the other in the same run, each N times;
//    the best run of each counts. Times are the CPU time of the thread that
//    decodes; the loop's wall time is shown too (it includes the pauses
//    with which the loop lets the ring fill at the start).
// 2. CPU load: a 128 kbit/s stereo file played in real time on the null
//    sink; the figures are the loop's own (cpuMs / wallMs, renewed every 38
//    frames), read once a second. The first reading covers the start and
//    is shown apart.
//
// Like the engine tests, whose calls (tests/engine/engine_calls.h) it
// shares, the benchmark runs the loops on the process's one PlayerState
// (thePlayer()).

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/files.h"
#include "platform/kernel/threads.h"
#include "tests/engine/engine_calls.h"
#include "player/core/player_state.h"
#include "player/core/track_handoff.h"
#include "player/decoder/mp3_decoder.h"
#include "player/decoder/mp3_frontend.h"
#include "player/decoder/mp3_stream.h"
#include "player/engine/mp3_playback.h"
#include "player/engine/output_ring.h"

namespace {

double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double wallSeconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// 44.1 kHz stereo pink noise, amplitude-modulated, repeatable (-R), lame at
// 128 kbit/s without a tag frame.
bool makeInput(const std::string& dir, double seconds, const std::string& name) {
  const std::string wav = dir + "/" + name + ".wav";
  const std::string mp3 = dir + "/" + name;
  return run("sox -R -q -n -r 44100 -c 2 -b 16 '" + wav + "' synth " + std::to_string(seconds) +
             " pinknoise pinknoise tremolo 0.3 60 vol 0.5") &&
         run("lame --quiet -t -b 128 '" + wav + "' '" + mp3 + "'") && unlink(wav.c_str()) == 0;
}

std::vector<uint8_t> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The bare decoder: every frame decoded into one reused buffer.
double bareDecode(const std::vector<uint8_t>& bytes, int& frames) {
  std::vector<uint8_t> reservoir(kReservoirBufferBytes);
  auto dec = std::make_unique<Mp3Decoder>();
  mp3InitDecoder(*dec, reservoir.data());
  static int16_t pcm[2 * 1152];
  const double start = threadSeconds();
  size_t offset = 0;
  FrameHeader header{};
  int32_t length = 0;
  frames = 0;
  while (mp3FindFrame(bytes.data(), bytes.size(), offset, header, length)) {
    ++frames;
    const int32_t channels = headerChannels(header);
    if (mp3BeginFrame(*dec, header, bytes.data() + offset, length, frames) == 0) {
      for (int32_t g = 0; g < headerGranules(header); ++g) mp3DecodeGranule(*dec, g, pcm + g * 576 * channels, channels);
    }
    offset += static_cast<size_t>(length);
  }
  return threadSeconds() - start;
}

void useTrack(const std::string& name) {
  HandTrackToLoop(thePlayer().control, u"\\" + std::u16string(name.begin(), name.end()), 0);
}

// The whole loop on the current thread; its thread CPU time and wall time.
void loopDecode(const std::string& name, double& cpu, double& wall, uint32_t& result) {
  useTrack(name);
  const double c0 = threadSeconds();
  const double w0 = wallSeconds();
  result = PlayMp3Track();
  cpu = threadSeconds() - c0;
  wall = wallSeconds() - w0;
}

DWORD playOnThread(LPVOID) { return PlayMp3Track(); }

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  double loadSeconds = 10;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--load-seconds" && i + 1 < argc) {
      loadSeconds = std::max(2.0, std::atof(argv[++i]));
    } else {
      std::fprintf(stderr,
                   "usage: bench_engine [--runs N] [--load-seconds S]\n"
                   "Decode throughput of the MP3 loop on the fast sink against the bare\n"
                   "decoder, and the CPU load the loop reports playing in real time.\n");
      return a == "--help" || a == "-h" ? 0 : 2;
    }
  }
  char dirTemplate[] = "/tmp/bench-engine-XXXXXX";
  if (mkdtemp(dirTemplate) == nullptr) return 1;
  const std::string dir = dirTemplate;
  if (!makeInput(dir, 60, "long.mp3") || !makeInput(dir, loadSeconds + 3, "load.mp3")) {
    std::fprintf(stderr, "bench_engine: sox and lame are needed to make the input\n");
    return 1;
  }
  setenv("QMTARVO_ROOT", dir.c_str(), 1);
  ReloadDeviceRoot();
  PlayerState& p = thePlayer();
  p.settings.mediaMode = kModeMp3;
  p.settings.minCacheKb = 96;
  p.settings.cacheSetting[kModeMp3] = 2048;  // the whole file in memory, as the bare decoder has it
  p.settings.bufferSeconds[kModeMp3] = 1;
  p.settings.ringBlockCount[kModeMp3] = 8;
  p.settings.loudnessOn = 0;
  p.settings.gainSteps[0] = p.settings.gainSteps[1] = 5;
  p.output.volume = 63;
  p.threads.playPriority = THREAD_PRIORITY_ABOVE_NORMAL;

  const std::vector<uint8_t> bytes = readAll(dir + "/long.mp3");
  int frames = 0;
  double bestBare = 1e9, bestLoop = 1e9, bestLoopWall = 1e9;
  setenv("QMTARVO_AUDIO", "fast", 1);
  for (int r = 0; r < runs; ++r) {
    bestBare = std::min(bestBare, bareDecode(bytes, frames));
    double cpu = 0, wall = 0;
    uint32_t result = 0;
    loopDecode("long.mp3", cpu, wall, result);
    if (result != 0 || p.format.writtenPos != frames) {
      std::fprintf(stderr, "bench_engine: the loop ended with %u after %d of %d frames\n", result,
                   p.format.writtenPos.load(), frames);
      return 1;
    }
    bestLoop = std::min(bestLoop, cpu);
    bestLoopWall = std::min(bestLoopWall, wall);
  }
  CloseOutput(thePlayer().output);
  const double audio = frames * 1152.0 / 44100.0;
  std::printf("input: %.1f s of 44.1 kHz stereo at 128 kbit/s, %d frames\n", audio, frames);
  std::printf("bare decoder:  %.2f ms CPU per second of audio\n", 1000 * bestBare / audio);
  std::printf("playback loop: %.2f ms CPU per second of audio (wall %.2f ms)\n", 1000 * bestLoop / audio,
              1000 * bestLoopWall / audio);
  std::printf("loop / bare: %.3f (goal at most 1.10)\n", bestLoop / bestBare);

  // Real time on the null sink, on a play thread as the player runs it.
  setenv("QMTARVO_AUDIO", "null", 1);
  p.settings.cacheSetting[kModeMp3] = 0;  // the 96 KB window, refilled while playing
  useTrack("load.mp3");
  HANDLE thread = CreateThread(nullptr, 0, playOnThread, nullptr, 0, nullptr);
  if (thread == nullptr) return 1;
  std::vector<double> loads;
  uint32_t maxCpu = 0;
  for (int s = 0; s < static_cast<int>(loadSeconds); ++s) {
    Sleep(1000);
    const uint32_t cpu = p.format.cpuMs, wall = p.format.wallMs;
    if (wall > 0) {
      if (std::getenv("BENCH_ENGINE_VERBOSE")) std::printf("  reading %d: cpuMs %u wallMs %u\n", s + 1, cpu, wall);
      loads.push_back(100.0 * cpu / wall);
      maxCpu = std::max(maxCpu, cpu);
    }
  }
  p.control.stopRequest = 1;
  ResetOutput(thePlayer().output);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  CloseOutput(thePlayer().output);
  if (loads.empty()) {
    std::fprintf(stderr, "bench_engine: the loop reported no CPU figures\n");
    return 1;
  }
  // The first reading covers the start, when the loop decodes ahead of
  // real time to fill the ring; the rest are steady playing.
  double sum = 0;
  for (size_t i = 1; i < loads.size(); ++i) sum += loads[i];
  const size_t steady = loads.size() - 1;
  std::printf("CPU load reported by the loop (null sink, real time): steady mean %.2f %%, max %.2f %% of one core "
              "over %zu readings (goal under 1 %%); start-up reading %.2f %%; largest cpuMs %u per 38 frames\n",
              steady ? sum / static_cast<double>(steady) : 0.0,
              steady ? *std::max_element(loads.begin() + 1, loads.end()) : 0.0, steady, loads.front(), maxCpu);
  std::string rm = "rm -rf '" + dir + "'";
  return run(rm) ? 0 : 1;
}
