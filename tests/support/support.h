// Helpers shared by the test suites: where the shared reference material
// and the built programs are, scratch folders, running commands and making
// audio fixtures with the host's tools (sox, lame) at test time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// Folder beside the source tree with data that is not ours; empty string
// when it is absent. `sub` names a path inside it that must exist.
std::string sharedPath(const std::string& sub);

// Folder of the built programs of this build tree.
std::string binDir();

// A fresh, empty scratch folder for the calling test, removed at exit.
std::string scratchDir();

// Runs a shell command line (fixed, test-made text only); returns its exit
// status, or -1 when it could not run. Output goes to the test log.
int run(const std::string& commandLine);

// Runs a command and captures its standard output.
int runCapture(const std::string& commandLine, std::string& out);

// True when a program is on PATH.
bool haveProgram(const std::string& name);

std::vector<uint8_t> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);

// Quotes a string for a POSIX shell.
std::string shellQuote(const std::string& s);

// How far process `pid` has read the file `path` (the position of its open
// descriptor of it, from /proc), or -1 while it has none open.
long long readPosition(int pid, const std::string& path);

// Peak signal-to-noise ratio of 16-bit PCM `got` against `ref` over the
// common length, in dB (infinity when identical); `maxDiff` receives the
// largest absolute sample difference.
double psnr16(const int16_t* got, const int16_t* ref, size_t count, int* maxDiff);

}  // namespace testsupport

// Skips the current test with a clear message when a program is missing.
#define TARVO_REQUIRE_PROGRAM(name)                                              \
  do {                                                                           \
    if (!testsupport::haveProgram(name)) GTEST_SKIP() << (name) << " is not installed"; \
  } while (0)
