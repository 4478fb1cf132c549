// Decoding speed of our MP3 decoder against libmad and libmpg123, measured
// one after another in the same run on the same in-memory file.
//
//   bench_decoder [--runs N] [--only NAME] [--input FILE.mp3]
//
// Without --input the file is made first from a fixed recipe: 60 s of
// 44.1 kHz stereo (pink noise in each channel, amplitude-modulated by a
// slow sine sweep; sox in repeatable mode) encoded by lame at 128 kbit/s
// CBR joint stereo. Ours runs in each kernel form this processor has
// (portable, sse2, avx2); each decoder runs N times (default 5), in turn,
// and the best run counts. Prints each one's CPU time per second of audio
// and the ratios of every form of ours to libmad and to mpg123. NAME is
// ours (every form), a form's name, libmad or mpg123.
#include <sys/stat.h>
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

// The benchmark's input, made in a scratch folder; empty on failure.
std::string makeFixture() {
  char dir[] = "/tmp/tarvo-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) return {};
  const std::string wav = std::string(dir) + "/source.wav";
  const std::string mp3 = std::string(dir) + "/bench.mp3";
  const std::string make = "sox -R -n -r 44100 -c 2 -b 16 '" + wav +
                           "' synth 60 pinknoise pinknoise synth 60 sine amod 0.3-2 sine amod 0.2-3 gain -6"
                           " && lame --quiet -t -b 128 -m j '" + wav + "' '" + mp3 + "'";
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

struct Result {
  std::string name;
  bool ours = false;
  Mp3Kernel kernel = Mp3Kernel::portable;
  double best = 0;  // seconds of CPU time for the whole file
  size_t samples = 0;
  bool ran = false;
};

bool selected(const std::string& only, const Result& r) {
  return only.empty() || only == r.name || (only == "ours" && r.ours);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::string only, input;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (a == "--input" && i + 1 < argc) {
      input = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: bench_decoder [--runs N] [--only ours|portable|sse2|avx2|libmad|mpg123] "
                   "[--input FILE.mp3]\n");
      return a == "--help" ? 0 : 2;
    }
  }
  const bool made = input.empty();
  if (made) {
    input = makeFixture();
    if (input.empty()) {
      std::fprintf(stderr, "*** could not make the benchmark file (sox and lame are needed)\n");
      return 1;
    }
  }
  std::vector<uint8_t> mp3 = readAll(input);
  if (made) {
    std::remove(input.c_str());
    rmdir(input.substr(0, input.rfind('/')).c_str());
  }
  if (mp3.empty()) {
    std::fprintf(stderr, "*** cannot read %s\n", input.c_str());
    return 1;
  }
  mp3.resize(mp3.size() + 8, 0);  // libmad's guard bytes; no frame for the others

  // Room for every sample the file can hold: 48 values per byte at most.
  std::vector<int16_t> pcm(mp3.size() * 48 + 4608);
  std::vector<uint8_t> reservoir(kReservoirBufferBytes, 0);
  auto dec = std::make_unique<Mp3Decoder>();
  mp3InitDecoder(*dec, reservoir.data());

  std::vector<Result> results;
  for (Mp3Kernel k : kMp3Kernels)
    if (mp3KernelAvailable(k)) results.push_back(Result{mp3KernelName(k), true, k});
  const size_t peers = results.size();
  results.push_back(Result{"libmad"});
  results.push_back(Result{"mpg123"});
  const Mp3Kernel startKernel = mp3ActiveKernel();
  Mp3StreamInfo info;
  for (int r = 0; r < runs; ++r)
    for (Result& res : results) {
      if (!selected(only, res)) continue;
      if (res.ours) mp3UseKernel(res.kernel);
      const double t0 = threadSeconds();
      size_t samples = 0;
      if (res.ours) {
        samples = decodeOurs(*dec, mp3, pcm, info);
      } else if (res.name == "libmad") {
        samples = decodeWithLibmad(mp3, pcm);
      } else {
        samples = decodeWithMpg123(mp3, pcm);
      }
      const double t = threadSeconds() - t0;
      if (!res.ran || t < res.best) res.best = t;
      res.ran = true;
      res.samples = samples;
    }
  mp3UseKernel(startKernel);

  const double rate = info.sampleRate ? info.sampleRate : 44100;
  const double channels = info.firstChannels ? info.firstChannels : 2;
  std::printf("input: %zu bytes%s, best of %d runs, CPU time\n", mp3.size() - 8, made ? " (fixed recipe)" : "", runs);
  for (const Result& r : results) {
    if (!r.ran) continue;
    const double audioSeconds = static_cast<double>(r.samples) / channels / rate;
    std::printf("%-9s %8.4f s for %.2f s of audio: %7.3f ms per second of audio\n",
                r.name.c_str(), r.best, audioSeconds, audioSeconds > 0 ? 1000.0 * r.best / audioSeconds : 0.0);
  }
  if (info.frames > 0) std::printf("ours: %d frames, %d rejected\n", info.frames, info.badFrames);
  // Ratios of time per second of audio.
  auto perSecond = [&](const Result& r) { return r.best / (static_cast<double>(r.samples) / channels / rate); };
  const Result& libmad = results[peers];
  const Result& mpg123 = results[peers + 1];
  for (size_t i = 0; i < peers; ++i) {
    const Result& r = results[i];
    if (!r.ran) continue;
    if (libmad.ran && libmad.samples)
      std::printf("%-9s / libmad = %.3f\n", r.name.c_str(), perSecond(r) / perSecond(libmad));
    if (mpg123.ran && mpg123.samples)
      std::printf("%-9s / mpg123 = %.3f\n", r.name.c_str(), perSecond(r) / perSecond(mpg123));
  }
  return 0;
}
