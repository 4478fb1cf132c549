/*
 * Gives the tests their paths, scratch folders, shell commands, file access, sample comparison and
 * a view of another process's read position. Commands pass through a shell and come back as a
 * plain exit status, so paths put into them go through shellQuote first, as haveProgram does with
 * its name. Scratch folders hang under one root per process, made on first use and removed at
 * normal exit.
 */
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <dirent.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testsupport {

std::string sharedPath(const std::string& sub) {
  fs::path p = fs::path(TARVO_SHARED_DIR) / sub;
  std::error_code ec;
  return fs::exists(p, ec) ? p.string() : std::string();
}

std::string binDir() { return TARVO_BIN_DIR; }

namespace {
struct ScratchRoot {
  fs::path root;
  ScratchRoot() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarvo-test-XXXXXX";
    // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated copy of the
    // pattern.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
      std::fprintf(stderr, "cannot make a scratch folder from %s\n", pattern.c_str());
      std::abort();
    }
    root = buf.data();
  }
  ~ScratchRoot() {
    std::error_code ec;
    // Setting TARVO_KEEP_SCRATCH, even to nothing, keeps the folders for inspection.
    if (!root.empty() && !std::getenv("TARVO_KEEP_SCRATCH")) fs::remove_all(root, ec);
  }
};
ScratchRoot& scratchRoot() {
  static ScratchRoot r;
  return r;
}
}  // namespace

std::string scratchDir() {
  static int serial = 0;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "global";
  // Parameterized tests have slashes in their names, which would otherwise create nested folders.
  for (char& c : name)
    if (c == '/') c = '_';
  // The serial keeps a second call within the same test from returning the first call's folder.
  fs::path p = scratchRoot().root / (name + "-" + std::to_string(++serial));
  fs::create_directories(p);
  return p.string();
}

int run(const std::string& commandLine) {
  int rc = std::system(commandLine.c_str());
  if (rc == -1) return -1;
  // A shell ended by a signal has no exit status and also gives -1.
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

int runCapture(const std::string& commandLine, std::string& out) {
  out.clear();
  FILE* p = popen(commandLine.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

bool haveProgram(const std::string& name) {
  return run("command -v " + shellQuote(name) + " >/dev/null 2>&1") == 0;
}

// A file that cannot be opened gives an empty vector, just like an empty file.
std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Each single quote closes the quoted text, adds an escaped quote and reopens it: a'b becomes
// 'a'\''b'.
std::string shellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

double psnr16(const int16_t* got, const int16_t* ref, size_t count, int* maxDiff) {
  double sum = 0;
  int worst = 0;
  for (size_t i = 0; i < count; ++i) {
    int d = static_cast<int>(got[i]) - static_cast<int>(ref[i]);
    // A difference can reach 65535, whose square overflows an int, hence the double.
    sum += static_cast<double>(d) * d;
    if (std::abs(d) > worst) worst = std::abs(d);
  }
  if (maxDiff) *maxDiff = worst;
  if (count == 0 || sum == 0) return std::numeric_limits<double>::infinity();
  double mse = sum / static_cast<double>(count);
  // The peak is 32767, so samples that are all off by one (mse 1) give about 90.3 dB.
  return 10.0 * std::log10(32767.0 * 32767.0 / mse);
}

long long readPosition(int pid, const std::string& path) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(fds.c_str());
  if (dir == nullptr) return -1;
  long long position = -1;
  while (dirent* entry = readdir(dir)) {
    char target[PATH_MAX];
    const ssize_t n = readlink((fds + "/" + entry->d_name).c_str(), target, sizeof target - 1);
    // The link text must equal `path` exactly, so pass an absolute path without symbolic links.
    // Entries that are not links, such as "..", fail readlink and are skipped.
    if (n <= 0 || std::string(target, static_cast<size_t>(n)) != path) continue;
    std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + entry->d_name);
    std::string field;
    // The break leaves only this inner loop; if several descriptors match, the last one listed
    // decides.
    while (info >> field)
      if (field == "pos:" && info >> position) break;
  }
  closedir(dir);
  return position;
}

}  // namespace testsupport
