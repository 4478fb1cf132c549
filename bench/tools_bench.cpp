// bench_tools: the command-line tools as whole processes against their
// peers on the same files, in the same run, round by round:
//
//   qmtarvo-decode IN OUT.wav        against  mpg123 -q -w OUT.wav IN
//                                    and      ffmpeg -i IN OUT.wav
//   qmtarvo-decode --flat IN OUT.wav (the decoder's own output, equalizer
//                                    off) against the same runs
//   qmtarvo-play -a fast IN          against  the same mpg123 run
//
// on a long 128 kbit/s stereo file (600 s unless --seconds says otherwise)
// and a 3 s one, both made with sox and lame at the start. Each round runs
// every contender once, in turn; the medians of the wall time and of the
// CPU time (user + system of the process and its threads) count, and the
// ratios are ours over the peer's. The output file is removed and the
// file cache written back before every run, and each round begins with the
// next contender.
//
//   bench_tools [--runs N] [--seconds S]

#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Times {
  double wall = 0;
  double cpu = 0;
};

// Runs `args` with standard input and output on /dev/null; false when it
// could not run or failed.
bool timeChild(const std::vector<std::string>& args, Times& t) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  auto seconds = [](const timeval& v) { return static_cast<double>(v.tv_sec) + static_cast<double>(v.tv_usec) / 1e6; };
  t.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool shell(const std::string& line) { return std::system(line.c_str()) == 0; }

std::string besideThisProgram(const std::string& name) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return name;
  self[n] = 0;
  std::string dir(self);
  return dir.substr(0, dir.find_last_of('/') + 1) + name;
}

struct Contender {
  const char* name;
  std::vector<std::string> args;
  std::vector<Times> runs;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void benchFile(const char* title, const std::string& mp3, const std::string& dir, int rounds) {
  const std::string out = dir + "/out.wav";
  std::vector<Contender> all = {
      {"qmtarvo-decode", {besideThisProgram("qmtarvo-decode"), mp3, out}, {}},
      {"qmtarvo-decode --flat", {besideThisProgram("qmtarvo-decode"), "--flat", mp3, out}, {}},
      {"qmtarvo-play -a fast", {besideThisProgram("qmtarvo-play"), "-a", "fast", mp3}, {}},
      {"mpg123 -w", {"mpg123", "-q", "-w", out, mp3}, {}},
      {"ffmpeg", {"ffmpeg", "-loglevel", "error", "-y", "-i", mp3, out}, {}},
  };
  for (int r = 0; r < rounds; ++r) {
    // Each round starts with the next contender, so that no one always
    // runs in the wake of the same other one.
    for (size_t k = 0; k < all.size(); ++k) {
      Contender& c = all[(k + static_cast<size_t>(r)) % all.size()];
      // Every writer starts with no output file and with the file cache's
      // earlier writes on disk, so that none of them pays for dropping or
      // writing back what the one before it wrote.
      unlink(out.c_str());
      sync();
      Times t;
      if (!timeChild(c.args, t)) {
        std::fprintf(stderr, "bench_tools: %s failed on %s\n", c.name, mp3.c_str());
        continue;
      }
      c.runs.push_back(t);
    }
  }
  std::printf("%s (%d rounds, medians)\n", title, rounds);
  auto wallOf = [](const Contender& c) {
    std::vector<double> v;
    for (const Times& t : c.runs) v.push_back(t.wall);
    return median(v);
  };
  auto cpuOf = [](const Contender& c) {
    std::vector<double> v;
    for (const Times& t : c.runs) v.push_back(t.cpu);
    return median(v);
  };
  for (const Contender& c : all)
    std::printf("  %-22s wall %8.3f s   cpu %8.3f s\n", c.name, wallOf(c), cpuOf(c));
  constexpr size_t kOurs = 3;  // the first entries; the peers follow
  for (size_t ours = 0; ours < kOurs; ++ours) {
    for (size_t peer = kOurs; peer < all.size(); ++peer) {
      if (all[ours].runs.empty() || all[peer].runs.empty()) continue;
      std::printf("  %-22s / %-10s wall %5.2f x   cpu %5.2f x\n", all[ours].name, all[peer].name,
                  wallOf(all[ours]) / wallOf(all[peer]), cpuOf(all[ours]) / cpuOf(all[peer]));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  int seconds = 600;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--seconds" && i + 1 < argc) {
      seconds = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: bench_tools [--runs N] [--seconds S]\n");
      return 2;
    }
  }
  char pattern[] = "/tmp/bench_tools.XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (dir == nullptr) {
    std::perror("bench_tools: mkdtemp");
    return 1;
  }
  const std::string d = dir;
  bool made = true;
  for (const auto& [name, length] : {std::pair<const char*, int>{"long", seconds}, {"short", 3}}) {
    const std::string base = d + "/" + name;
    made = made && shell("sox -q -n -r 44100 -c 2 -b 16 " + base + ".wav synth " + std::to_string(length) +
                         " sine 440 sine 660 vol 0.5 && lame --quiet -b 128 " + base + ".wav " + base + ".mp3");
  }
  if (!made) {
    std::fprintf(stderr, "bench_tools: sox and lame are needed to make the files\n");
    shell("rm -rf " + d);
    return 1;
  }
  benchFile((std::to_string(seconds) + " s, 128 kbit/s stereo").c_str(), d + "/long.mp3", d, rounds);
  benchFile("3 s, 128 kbit/s stereo", d + "/short.mp3", d, rounds * 4);
  shell("rm -rf " + d);
  return 0;
}
