// The remote-device layer: a device folder reached with the remote API's
// calls, results and device error codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>

#include "platform/rapi/rapi.h"
#include "platform/kernel/threads.h"
#include "tests/support/support.h"

namespace {

// Gives each test a fresh folder that plays the device, named to the layer through an environment
// variable. Without a profile file in it, the layer's default facts and answer apply.
class RapiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = testsupport::scratchDir() + "/device";
    ASSERT_EQ(0, mkdir(device_.c_str(), 0755));
    setenv("QMTARVO_DEVICE", device_.c_str(), 1);
  }
  // Also runs after tests that have already disconnected or never got a connection, so a repeated
  // call has to be harmless.
  void TearDown() override { CeRapiUninit(); }

  // Replaces the whole profile. The temporary stream closes at the end of the statement, so the
  // text is in the file before the next call reads it.
  void profile(const std::string& text) { std::ofstream(device_ + "/.device-profile") << text; }

  // Connects and answers the HRESULT the device gave, or 258 without one.
  HRESULT connect() {
    RAPIINIT init{sizeof(RAPIINIT), nullptr, S_OK};
    // S_OK here means only that connecting has begun. The device's own answer is in hrRapiInit and
    // counts once the event is signalled, for which 200 ms are allowed.
    HRESULT hr = CeRapiInitEx(&init);
    if (hr != S_OK) return hr;
    return WaitForSingleObject(init.heRapiInit, 200) == WAIT_OBJECT_0 ? init.hrRapiInit : 258;
  }

  std::string device_;
};

TEST_F(RapiTest, ConnectionAnswersAsTheProfileSays) {
  EXPECT_EQ(S_OK, connect());
  CeRapiUninit();
  profile("answer=none\n");
  EXPECT_EQ(258, connect());
  CeRapiUninit();
  // Comment lines and spaces around the equals sign are accepted.
  profile("# a device that refuses\nanswer = 0x80070490\n");
  EXPECT_EQ(static_cast<HRESULT>(0x80070490u), connect());
  CeRapiUninit();
  setenv("QMTARVO_DEVICE", (device_ + "/absent").c_str(), 1);
  EXPECT_EQ(E_FAIL, connect());
}

TEST_F(RapiTest, DeviceFactsComeFromTheProfile) {
  ASSERT_EQ(S_OK, connect());
  SYSTEM_INFO info;
  CeGetSystemInfo(&info);
  EXPECT_EQ(2577u, info.dwProcessorType);
  CEOSVERSIONINFO version{};
  version.dwOSVersionInfoSize = sizeof version;
  ASSERT_TRUE(CeGetVersionEx(&version));
  EXPECT_EQ(3u, version.dwMajorVersion);
  EXPECT_EQ(0u, version.dwMinorVersion);

  // Written while connected: the facts are read afresh, with no new connection needed.
  profile("processor=4000\nversion=2.11\n");
  CeGetSystemInfo(&info);
  EXPECT_EQ(4000u, info.dwProcessorType);
  ASSERT_TRUE(CeGetVersionEx(&version));
  EXPECT_EQ(2u, version.dwMajorVersion);
  // The part after the dot is a whole number, so 2.11 gives minor version 11.
  EXPECT_EQ(11u, version.dwMinorVersion);
  // A wrong structure size is refused with 87, invalid parameter.
  version.dwOSVersionInfoSize = 100;
  EXPECT_FALSE(CeGetVersionEx(&version));
  EXPECT_EQ(87u, CeGetLastError());
}

TEST_F(RapiTest, FilesAndFoldersGiveTheDevicesErrors) {
  ASSERT_EQ(S_OK, connect());
  ASSERT_TRUE(CeCreateDirectory(u"Quillmoor", nullptr));
  // With or without the leading backslash the path means the same folder, hence 183, already
  // exists.
  EXPECT_FALSE(CeCreateDirectory(u"\\Quillmoor", nullptr));
  EXPECT_EQ(183u, CeGetLastError());

  HANDLE h = CeCreateFile(u"\\QUILLMOOR\\a.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  // Success has cleared the 183 left by the failed call above.
  EXPECT_EQ(0u, CeGetLastError());
  DWORD n = 0;
  ASSERT_TRUE(CeWriteFile(h, "hello", 5, &n, nullptr));
  // The result is the new position, so moving to the end gives the file's size.
  EXPECT_EQ(5u, CeSetFilePointer(h, 0, nullptr, FILE_END));
  EXPECT_EQ(0u, CeSetFilePointer(h, 0, nullptr, FILE_BEGIN));
  char back[8] = {};
  // Asking for 8 bytes when 5 remain is a success; n tells how many arrived.
  ASSERT_TRUE(CeReadFile(h, back, sizeof back, &n, nullptr));
  EXPECT_EQ(std::string("hello"), std::string(back, n));
  ASSERT_TRUE(CeCloseHandle(h));
  EXPECT_EQ(std::vector<uint8_t>({'h', 'e', 'l', 'l', 'o'}), testsupport::readFile(device_ + "/Quillmoor/a.txt"));

  // Forward slashes work as separators too.
  EXPECT_EQ(INVALID_HANDLE_VALUE, CeCreateFile(u"/Quillmoor/a.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  EXPECT_EQ(183u, CeGetLastError());
  EXPECT_FALSE(CeRemoveDirectory(u"Quillmoor"));
  // 145 means the folder is not empty: a.txt is still in it.
  EXPECT_EQ(145u, CeGetLastError());
  EXPECT_FALSE(CeDeleteFile(u"\\Quillmoor\\missing.txt"));
  EXPECT_EQ(2u, CeGetLastError());
  EXPECT_FALSE(CeDeleteFile(u"\\Nowhere\\missing.txt"));
  // A missing folder gives 3, while a missing file in an existing folder gives 2.
  EXPECT_EQ(3u, CeGetLastError());
  // ".." cannot leave the device.
  EXPECT_EQ(INVALID_HANDLE_VALUE, CeCreateFile(u"\\..\\outside.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  EXPECT_EQ(3u, CeGetLastError());
  EXPECT_NE(0, access((device_ + "/../outside.txt").c_str(), F_OK));
}

TEST_F(RapiTest, AFileInUseCannotBeDeleted) {
  ASSERT_EQ(S_OK, connect());
  const std::string file = device_ + "/held.txt";
  testsupport::writeFile(file, {1, 2, 3});
  // The file is held by another process, so the refusal cannot come from handles the test itself
  // has opened through the layer.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fd = open(file.c_str(), O_RDONLY);
    pause();
    _exit(fd < 0);
  }
  // Wait until the child holds the file (under whatever descriptor number:
  // the child inherits the test's own descriptors).
  auto holding = [&] {
    const std::string fds = "/proc/" + std::to_string(child) + "/fd";
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(fds, ignored))
      if (std::filesystem::read_symlink(entry.path(), ignored) == file) return true;
    return false;
  };
  // Waits up to about 30 seconds, because deleting before the child has opened the file would
  // succeed.
  for (int i = 0; i < 3000 && !holding(); ++i) usleep(10000);
  EXPECT_TRUE(holding());
  EXPECT_FALSE(CeDeleteFile(u"\\held.txt"));
  EXPECT_EQ(32u, CeGetLastError());
  kill(child, SIGKILL);
  // Once the child has been collected its descriptors are closed, so the second delete cannot meet
  // the old hold.
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(CeDeleteFile(u"\\held.txt"));
}

TEST_F(RapiTest, CreateProcessRunsADeviceProgramInsideTheDevice) {
  ASSERT_EQ(S_OK, connect());
  // Written without execute permission, as a copy onto the device is.
  testsupport::writeFile(device_ + "/prog.exe", {});
  // The script records the root it was given and its arguments, which shows both what it received
  // and where it ran.
  std::ofstream(device_ + "/prog.exe") << "#!/bin/sh\necho \"$QMTARVO_ROOT|$*\" > \"$QMTARVO_ROOT/ran.txt\"\n";
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CeCreateProcess(u"\\PROG.EXE", u"INSTALL  -x:1", nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              nullptr, &pi));
  EXPECT_GT(pi.dwProcessId, 0u);
  const std::string ran = device_ + "/ran.txt";
  // Waits for content and not just for the file, since the shell creates it before echo fills it.
  for (int i = 0; i < 300 && testsupport::readFile(ran).empty(); ++i) usleep(10000);
  std::vector<uint8_t> got = testsupport::readFile(ran);
  char* real = realpath(device_.c_str(), nullptr);
  // The two spaces in the command line come back as one: the text was split into separate
  // arguments, and $* joins them with single spaces. The root is compared in its resolved form.
  EXPECT_EQ(std::string(real) + "|INSTALL -x:1\n", std::string(got.begin(), got.end()));
  free(real);

  std::ofstream(device_ + "/text.exe") << "not a program\n";
  EXPECT_FALSE(CeCreateProcess(u"\\text.exe", u"", nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, nullptr));
  // 193 is the bad executable format error: the file exists but has neither a script line nor a
  // program header.
  EXPECT_EQ(193u, CeGetLastError());
  EXPECT_FALSE(CeCreateProcess(u"\\absent.exe", u"", nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(2u, CeGetLastError());
  EXPECT_FALSE(CeCreateProcess(u"\\no\\absent.exe", u"", nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(3u, CeGetLastError());
}

// Without a display and an automation channel a program started on the
// device could never be seen or closed: it ends with the connection and no
// longer holds its files.
TEST_F(RapiTest, AProgramStartedWithoutADisplayEndsWithTheConnection) {
  const char* display = std::getenv("DISPLAY");
  // Copied before the variable is removed, as the pointer from getenv need not stay valid after
  // that.
  const std::string saved = display ? display : "";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("QMTARVO_AUTOMATION");
  ASSERT_EQ(S_OK, connect());
  // exec makes sleep take over the shell's process, so the id returned is that of the process to
  // be ended.
  std::ofstream(device_ + "/stays.exe") << "#!/bin/sh\nexec sleep 30\n";
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CeCreateProcess(u"\\stays.exe", u"", nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
  const pid_t pid = static_cast<pid_t>(pi.dwProcessId);
  usleep(100000);
  // 0 from WNOHANG means a child that has not exited yet.
  EXPECT_EQ(0, waitpid(pid, nullptr, WNOHANG)) << "the program should still run";
  EXPECT_EQ(S_OK, CeRapiUninit());
  // Signal 0 only tests for existence, and an ended but uncollected child would still be found.
  // Disconnecting therefore has to end the program and collect it too.
  EXPECT_EQ(-1, kill(pid, 0)) << "the program outlived the connection";
  if (!saved.empty()) setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
