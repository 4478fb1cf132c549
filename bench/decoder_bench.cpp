// Decoding speed of our MP3 decoder in each of its kernel forms against
// libmad, libmpg123 and minimp3, measured one after another in the same run
// on the same in-memory files.
//
//   bench_decoder [--runs N] [--only NAME] [--input FILE.mp3]... [--processes]
//
// Without --input the files are made first from fixed recipes (sox in
// repeatable mode, lame without a tag frame): 60 s of pink noise
// amplitude-modulated by slow sine sweeps, as 44.1 kHz stereo at 128 and
// 320 kbit/s and VBR -V2, 48 kHz joint stereo at 256 kbit/s and 22.05 kHz
// mono at 32 kbit/s. In every round each decoder decodes each file once
// (default 10 rounds); the figures are CPU time of the decoding thread per
// second of audio, min / median / max over the rounds, and the ratio of
// every form of ours to every peer taken round by round (the two runs of a
// ratio are neighbours in time, so a change in the machine's load moves
// both). NAME is ours (every form), a form's name or a peer's.
//
// --processes also times whole programs on the same files: qmtarvo-mp3dec
// (beside this program) in each form against `mpg123 -q -s`, both writing
// to /dev/null; CPU time of the child, user and system.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/decoder_peers.h"
#include "player/decoder/mp3_decoder.h"
#include "player/decoder/mp3_frontend.h"
#include "player/decoder/mp3_kernels.h"
#include "player/decoder/mp3_stream.h"

extern char** environ;

namespace {

double threadSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::vector<uint8_t> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One benchmark input made by sox and lame.
struct Recipe {
  const char* name;
  int rate;
  int channels;
  const char* lame;
};

constexpr Recipe kRecipes[] = {
    {"44.1k stereo 128k", 44100, 2, "-b 128 -m j"},
    {"44.1k stereo 320k", 44100, 2, "-b 320 -m j"},
    {"44.1k stereo VBR -V2", 44100, 2, "-V 2"},
    {"48k joint 256k", 48000, 2, "-b 256 -m j"},
    {"22.05k mono 32k", 22050, 1, "-b 32 -m m"},
};

// The file of `recipe` in `dir`; empty on failure.
std::string makeFixture(const std::string& dir, const Recipe& recipe, int index) {
  const std::string wav = dir + "/source.wav";
  const std::string mp3 = dir + "/bench" + std::to_string(index) + ".mp3";
  const std::string signal = recipe.channels == 2
                                 ? " synth 60 pinknoise pinknoise synth 60 sine amod 0.3-2 sine amod 0.2-3"
                                 : " synth 60 pinknoise synth 60 sine amod 0.3-2";
  const std::string make = "sox -R -n -r " + std::to_string(recipe.rate) + " -c " + std::to_string(recipe.channels) +
                           " -b 16 '" + wav + "'" + signal + " gain -6 && lame --quiet -t " + recipe.lame + " '" +
                           wav + "' '" + mp3 + "'";
  if (std::system(make.c_str()) != 0) return {};
  std::remove(wav.c_str());
  return mp3;
}

// Our decoder over the whole file into `pcm`, frame by frame, as the peers
// write theirs: straight into a buffer made beforehand (mp3DecodeStream would
// grow and zero a vector as it goes). A rejected frame is left out.
// Kept out of line so that callgrind can count it alone (--toggle-collect).
[[gnu::noinline]] size_t decodeOurs(Mp3Decoder& dec, const std::vector<uint8_t>& mp3, std::vector<int16_t>& pcm,
                                    Mp3StreamInfo& info) {
  mp3ResetDecoder(dec);
  info = Mp3StreamInfo{};
  size_t offset = 0, n = 0;
  FrameHeader header;
  int32_t frameBytes = 0;
  while (mp3FindFrame(mp3.data(), mp3.size(), offset, header, frameBytes)) {
    const int32_t channels = headerChannels(header);
    const size_t samples = static_cast<size_t>(kGranuleSamples) * channels * headerGranules(header);
    if (n + samples > pcm.size()) break;
    ++info.frames;
    int32_t rc = mp3BeginFrame(dec, header, mp3.data() + offset, frameBytes, info.frames);
    for (int32_t g = 0; rc == 0 && g < headerGranules(header); ++g)
      rc = mp3DecodeGranule(dec, g, pcm.data() + n + static_cast<size_t>(g) * kGranuleSamples * channels,
                            channels);
    if (rc != 0) {
      ++info.badFrames;
    } else {
      if (n == 0) {
        info.sampleRate = headerSampleRate(header);
        info.firstChannels = channels;
      }
      n += samples;
    }
    offset += static_cast<size_t>(frameBytes);
  }
  return n;
}

using PeerDecode = size_t (*)(const std::vector<uint8_t>&, std::vector<int16_t>&);

// One decoder of the comparison and its times, one per round (seconds of
// CPU per second of audio).
struct Contender {
  std::string name;
  bool ours = false;
  Mp3Kernel kernel = Mp3Kernel::portable;
  PeerDecode peer = nullptr;
  std::vector<double> perSecond;
};

bool selected(const std::string& only, const Contender& c) {
  return only.empty() || only == c.name || (only == "ours" && c.ours);
}

struct Spread {
  double min, median, max;
};

Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return {v.front(), median, v.back()};
}

// Each form of ours against each peer, round by round.
void printRatios(const std::vector<Contender>& all) {
  for (const Contender& ours : all) {
    if (!ours.ours || ours.perSecond.empty()) continue;
    for (const Contender& peer : all) {
      if (peer.ours || peer.perSecond.size() != ours.perSecond.size()) continue;
      std::vector<double> ratio;
      for (size_t r = 0; r < ours.perSecond.size(); ++r) ratio.push_back(ours.perSecond[r] / peer.perSecond[r]);
      const Spread s = spread(ratio);
      std::printf("  %-15s / %-9s %6.3f %6.3f %6.3f\n", ours.name.c_str(), peer.name.c_str(), s.min, s.median, s.max);
    }
  }
}

void printTimes(const std::vector<Contender>& all, const char* unit) {
  std::printf("  %-27s %6s %6s %6s  (%s)\n", "", "min", "median", "max", unit);
  for (const Contender& c : all) {
    if (c.perSecond.empty()) continue;
    const Spread s = spread(c.perSecond);
    std::printf("  %-27s %6.3f %6.3f %6.3f\n", c.name.c_str(), 1000 * s.min, 1000 * s.median, 1000 * s.max);
  }
  std::printf("  ratios, round by round        min median    max\n");
}

// The in-memory comparison on one file.
void benchInMemory(const std::string& title, std::vector<uint8_t> mp3, int runs, const std::string& only,
                   std::vector<Contender> all) {
  mp3.resize(mp3.size() + 8, 0);  // libmad's guard bytes; no frame for the others
  // Room for every sample the file can hold: 48 values per byte at most.
  std::vector<int16_t> pcm(mp3.size() * 48 + 4608);
  std::vector<uint8_t> reservoir(kReservoirBufferBytes, 0);
  auto dec = std::make_unique<Mp3Decoder>();
  mp3InitDecoder(*dec, reservoir.data());
  const Mp3Kernel startKernel = mp3ActiveKernel();
  // Rate and channels from the first frame's header (for the peers' sample
  // counts); the length of the audio is what each decoder gave.
  size_t offset = 0;
  FrameHeader header;
  int32_t frameBytes = 0;
  if (!mp3FindFrame(mp3.data(), mp3.size(), offset, header, frameBytes)) {
    std::printf("== %s: no MPEG audio Layer III frame\n", title.c_str());
    return;
  }
  const double valuesPerSecond = static_cast<double>(headerSampleRate(header)) * headerChannels(header);
  Mp3StreamInfo info;
  double audioSeconds = 0;
  for (int r = 0; r < runs; ++r)
    for (Contender& c : all) {
      if (!selected(only, c)) continue;
      if (c.ours) mp3UseKernel(c.kernel);
      const double t0 = threadSeconds();
      const size_t got = c.ours ? decodeOurs(*dec, mp3, pcm, info) : c.peer(mp3, pcm);
      const double t = threadSeconds() - t0;
      const double seconds = static_cast<double>(got) / valuesPerSecond;
      if (c.ours) audioSeconds = seconds;
      c.perSecond.push_back(seconds > 0 ? t / seconds : 0);
    }
  mp3UseKernel(startKernel);
  std::printf("== %s, in memory: %zu bytes, %.2f s of audio, ours %d frames (%d rejected), %d rounds\n",
              title.c_str(), mp3.size() - 8, audioSeconds, info.frames, info.badFrames, runs);
  printTimes(all, "ms of CPU per s of audio");
  printRatios(all);
}

// CPU time (user + system) of one run of `argv` with `env`, output to
// /dev/null; negative when it could not run or failed.
double childSeconds(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::vector<char*> args, vars;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "QMTARVO_SIMD=", 13) != 0) vars.push_back(*e);
  for (const std::string& e : env) vars.push_back(const_cast<char*>(e.c_str()));
  vars.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &files, nullptr, args.data(), vars.data());
  posix_spawn_file_actions_destroy(&files);
  if (rc != 0) return -1;
  int status = 0;
  rusage use{};
  if (wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
  return seconds(use.ru_utime) + seconds(use.ru_stime);
}

// The whole-program comparison on one file.
void benchProcesses(const std::string& title, const std::string& path, const std::string& tool, int runs,
                    const std::string& only) {
  std::vector<Contender> all;
  for (Mp3Kernel k : kMp3Kernels)
    if (mp3KernelAvailable(k)) all.push_back(Contender{std::string("mp3dec ") + mp3KernelName(k), true, k, nullptr, {}});
  all.push_back(Contender{"mpg123 -s", false, Mp3Kernel::portable, nullptr, {}});
  for (int r = 0; r < runs; ++r)
    for (Contender& c : all) {
      if (c.ours && !only.empty() && only != "ours" && only != mp3KernelName(c.kernel)) continue;
      const double t = c.ours ? childSeconds({tool, path, "-"}, {std::string("QMTARVO_SIMD=") + mp3KernelName(c.kernel)})
                              : childSeconds({"mpg123", "-q", "-s", path}, {});
      if (t < 0) {
        std::printf("== %s, whole programs: %s did not run; left out\n", title.c_str(), c.name.c_str());
        return;
      }
      c.perSecond.push_back(t);
    }
  std::printf("== %s, whole programs, %d rounds\n", title.c_str(), runs);
  printTimes(all, "ms of CPU per run");
  printRatios(all);
}

std::string besideThisProgram(const char* argv0, const char* name) {
  std::string self = argv0;
  const size_t slash = self.rfind('/');
  return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/" + name;
}

}  // namespace

int main(int argc, char** argv) {
  if (!mp3KernelSettingAccepted("bench_decoder")) return 2;
  int runs = 10;
  bool processes = false;
  std::string only;
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (a == "--input" && i + 1 < argc) {
      inputs.push_back(argv[++i]);
    } else if (a == "--processes") {
      processes = true;
    } else {
      std::fprintf(stderr,
                   "usage: bench_decoder [--runs N] [--only ours|portable|sse2|avx2|libmad|mpg123|minimp3] "
                   "[--input FILE.mp3]... [--processes]\n");
      return a == "--help" ? 0 : 2;
    }
  }

  std::vector<Contender> contenders;
  for (Mp3Kernel k : kMp3Kernels)
    if (mp3KernelAvailable(k)) contenders.push_back(Contender{mp3KernelName(k), true, k, nullptr, {}});
  contenders.push_back(Contender{"libmad", false, Mp3Kernel::portable, decodeWithLibmad, {}});
  contenders.push_back(Contender{"mpg123", false, Mp3Kernel::portable, decodeWithMpg123, {}});
#ifdef TARVO_HAVE_MINIMP3
  contenders.push_back(Contender{"minimp3", false, Mp3Kernel::portable, decodeWithMinimp3, {}});
#else
  std::printf("minimp3: left out (../shared/peers/minimp3/minimp3.h was not there when this was built)\n");
#endif

  char dir[] = "/tmp/tarvo-bench-XXXXXX";
  std::vector<std::string> titles = inputs;
  const bool made = inputs.empty();
  if (made) {
    if (mkdtemp(dir) == nullptr) {
      std::fprintf(stderr, "*** cannot make a scratch folder\n");
      return 1;
    }
    for (const Recipe& recipe : kRecipes) {
      const std::string path = makeFixture(dir, recipe, static_cast<int>(inputs.size()));
      if (path.empty()) {
        std::fprintf(stderr, "*** could not make the benchmark files (sox and lame are needed)\n");
        return 1;
      }
      inputs.push_back(path);
      titles.push_back(recipe.name);
    }
  }
  int status = 0;
  const std::string tool = besideThisProgram(argv[0], "qmtarvo-mp3dec");
  for (size_t i = 0; i < inputs.size(); ++i) {
    std::vector<uint8_t> mp3 = readAll(inputs[i]);
    if (mp3.empty()) {
      std::fprintf(stderr, "*** cannot read %s\n", inputs[i].c_str());
      status = 1;
      continue;
    }
    benchInMemory(titles[i], std::move(mp3), runs, only, contenders);
    if (processes) benchProcesses(titles[i], inputs[i], tool, runs, only);
  }
  if (made) {
    for (const std::string& path : inputs) std::remove(path.c_str());
    rmdir(dir);
  }
  return status;
}
