/*
 * Checks the path reported for the running program, which depends on where the executable lies
 * relative to the device root. The tests point the root at a chosen folder through an environment
 * variable and reload it, then compare the answer with one built from the host's own link to the
 * executable.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/win32.h"

namespace {

std::string ExePath() {
  char buf[4096];
  // readlink adds no terminator, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

class ModulePath : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv("QMTARVO_ROOT");
    // Changing the variable is not enough: the root has to be reloaded to follow it, here and in
    // UseRoot.
    ReloadDeviceRoot();
  }
  void UseRoot(const std::string& root) {
    setenv("QMTARVO_ROOT", root.c_str(), 1);
    ReloadDeviceRoot();
  }
};

TEST_F(ModulePath, InsideTheRootIsTheDevicePath) {
  std::string exe = ExePath();
  ASSERT_FALSE(exe.empty());
  size_t slash = exe.find_last_of('/');
  std::string folder = exe.substr(0, slash), name = exe.substr(slash + 1);
  size_t parentSlash = folder.find_last_of('/');
  ASSERT_NE(parentSlash, std::string::npos);
  // The root is two levels above the program: for /w/bin/t it is /w, and the expected path is
  // \bin\t.
  UseRoot(folder.substr(0, parentSlash));
  WCHAR buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  std::u16string want(1, u'\\');
  want += Utf8ToUtf16(folder.substr(parentSlash + 1));
  want += u'\\';
  want += Utf8ToUtf16(name);
  EXPECT_EQ(std::u16string(buf), want);
  EXPECT_EQ(n, want.size());
}

TEST_F(ModulePath, OutsideTheRootIsTheNameInTheRoot) {
  char tmpl[] = "/tmp/tarvo-module-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  UseRoot(tmpl);
  WCHAR buf[MAX_PATH];
  GetModuleFileNameW(nullptr, buf, MAX_PATH);
  std::string exe = ExePath();
  std::u16string want(1, u'\\');
  want += Utf8ToUtf16(exe.substr(exe.find_last_of('/') + 1));
  EXPECT_EQ(std::u16string(buf), want);
  rmdir(tmpl);
}

TEST_F(ModulePath, ShortBufferIsCutAndTerminated) {
  WCHAR buf[4] = {u'#', u'#', u'#', u'#'};
  // Three characters and the terminator fit, and the result is the buffer size, not the length of
  // the text.
  EXPECT_EQ(GetModuleFileNameW(nullptr, buf, 4), 4u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(buf[3], 0);
  EXPECT_EQ(buf[0], u'\\');
  char host[4096];
  // The narrow call gives the host path, not the device path.
  DWORD n = GetModuleFileNameA(nullptr, host, sizeof host);
  EXPECT_EQ(std::string(host, n), ExePath());
}

}  // namespace
