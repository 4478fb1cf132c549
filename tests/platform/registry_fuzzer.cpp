// Registry file reader over arbitrary bytes: reading never crashes, and
// whatever was read is written back in a form that reads again to the same
// text.

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/kernel/registry.h"

namespace {

// A folder of the run's own for the settings file and what saving it
// leaves beside it. libFuzzer may end the process without running
// destructors or exit handlers, so the folder is made for each input and
// removed after it.
struct ScratchFolder {
  std::string path;
  ScratchFolder() {
    const char* tmp = getenv("TMPDIR");
    path = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarvo-regfuzz-XXXXXX";
    if (!mkdtemp(path.data())) abort();
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void check(bool ok) {
  if (!ok) abort();
}

LONG setNumber(HKEY key, uint32_t v) {
  BYTE b[4] = {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
               static_cast<BYTE>(v >> 24)};
  return RegSetValueExW(key, u"n", 0, REG_DWORD, b, sizeof b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ScratchFolder folder;
  const std::string file = folder.path + "/registry.reg";
  const std::string bad = file + ".bad";
  static uint32_t round = 0;
  setenv("QMTARVO_REGISTRY", file.c_str(), 1);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  ++round;

  // Read the input (a damaged one is moved aside), then save a change.
  HKEY key = nullptr;
  check(RegCreateKeyExW(HKEY_CURRENT_USER, u"Fuzz", 0, nullptr, 0, 0, nullptr, &key, nullptr) == ERROR_SUCCESS);
  check(setNumber(key, round) == ERROR_SUCCESS);
  check(RegCloseKey(key) == ERROR_SUCCESS);
  unlink(bad.c_str());
  const std::string first = readAll(file);

  // The saved file reads again, holds the change, and saves to the same text.
  check(RegOpenKeyExW(HKEY_CURRENT_USER, u"Fuzz", 0, 0, &key) == ERROR_SUCCESS);
  check(access(bad.c_str(), F_OK) != 0);
  BYTE got[4] = {};
  DWORD type = 0, cb = sizeof got;
  check(RegQueryValueExW(key, u"n", nullptr, &type, got, &cb) == ERROR_SUCCESS);
  check(type == REG_DWORD && cb == 4 && (got[0] | got[1] << 8 | got[2] << 16 | static_cast<uint32_t>(got[3]) << 24) == round);
  check(setNumber(key, round + 1) == ERROR_SUCCESS);
  check(setNumber(key, round) == ERROR_SUCCESS);
  check(RegCloseKey(key) == ERROR_SUCCESS);
  check(readAll(file) == first);
  return 0;
}
