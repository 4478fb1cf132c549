#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/win32.h"
#include "tests/platform/device_root.h"
#include "tests/support/support.h"

using testsupport::readFile;
using testsupport::writeFile;

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

class Files : public DeviceRootTest {};

TEST_F(Files, RootFollowsTheEnvironment) {
  char* real = realpath(root_.c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(DeviceRoot(), real);
  free(real);
  std::string host;
  ASSERT_TRUE(DevicePathToHost(u"\\Music/a.mp3", host));
  EXPECT_EQ(host, DeviceRoot() + "/Music/a.mp3");
  // Relative and absolute device paths both start at the root.
  std::string relative;
  ASSERT_TRUE(DevicePathToHost(u"Music\\a.mp3", relative));
  EXPECT_EQ(relative, host);
  std::u16string device;
  ASSERT_TRUE(HostPathToDevice(host, device));
  EXPECT_EQ(device, u"\\Music\\a.mp3");
  EXPECT_FALSE(HostPathToDevice(scratch_ + "/elsewhere", device));
  EXPECT_FALSE(HostPathToDevice(DeviceRoot() + "x/y", device));  // a sibling sharing the prefix
}

TEST_F(Files, RootDefaultsToTheCurrentDirectory) {
  char before[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  unsetenv("QMTARVO_ROOT");
  ASSERT_EQ(chdir(root_.c_str()), 0);
  ReloadDeviceRoot();
  std::string root = DeviceRoot();
  ASSERT_EQ(chdir(before), 0);
  char* real = realpath(root_.c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(root, real);
  free(real);
  // Resolved once: changing directory later does not move it.
  EXPECT_EQ(DeviceRoot(), root);
}

TEST_F(Files, HostNamesThatAreNotUtf8SurviveASearch) {
  std::string odd = "tr\xFF" "ck.mp3";
  writeFile(Host(odd), Bytes("abc"));
  WIN32_FIND_DATAW fd;
  HANDLE find = FindFirstFileW(u"\\*.MP3", &fd);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  FindClose(find);
  EXPECT_EQ(fd.cFileName[2], 0xDCFF);
  HANDLE h = CreateFileW(fd.cFileName, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileSize(h, nullptr), 3u);
  CloseHandle(h);
}

TEST_F(Files, PathsLeavingTheRootAreRefused) {
  writeFile(scratch_ + "/outside.txt", Bytes("secret"));
  ASSERT_EQ(mkdir(Host("a").c_str(), 0777), 0);
  const WCHAR* escapes[] = {u"..\\outside.txt",       u"..\\..\\etc\\passwd", u"/../outside.txt",
                            u"a\\..\\..\\outside.txt", u"a/../../outside.txt", u"\\a\\.\\..\\..\\outside.txt",
                            u"..",                     u"\\..\\root\\x"};
  for (const WCHAR* path : escapes) {
    SCOPED_TRACE(Utf16ToUtf8(path));
    SetLastError(0);
    EXPECT_EQ(CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(DeleteFileW(path));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(GetFileAttributesW(path), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    WIN32_FIND_DATAW fd;
    EXPECT_EQ(FindFirstFileW((std::u16string(path) + u"\\*").c_str(), &fd), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(CreateDirectoryW(path, nullptr));
  }
  EXPECT_EQ(readFile(scratch_ + "/outside.txt"), Bytes("secret"));
  // ".." that stays inside is an ordinary path.
  writeFile(Host("b.txt"), Bytes("b"));
  HANDLE h = CreateFileW(u"a\\..\\b.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(h));
}

// Every spelling, however it mixes "..", "." and separators, either is
// refused or lands inside the root.
TEST_F(Files, NoSpellingLeavesTheRoot) {
  const std::u16string parts[] = {u"..", u".", u"a", u"B", u"", u"..."};
  const std::u16string seps[] = {u"\\", u"/"};
  std::string root = DeviceRoot();
  uint32_t seed = 12345;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  int refused = 0, inside = 0;
  for (int i = 0; i < 3000; ++i) {
    std::u16string path;
    int n = 1 + static_cast<int>(next() % 6);
    for (int k = 0; k < n; ++k) path += seps[next() % 2] + parts[next() % 6];
    std::string host;
    int depth = 0;
    bool escapes = false;
    // The model: walk the components as the device does.
    size_t start = 0;
    while (start <= path.size()) {
      size_t end = path.find_first_of(u"\\/", start);
      if (end == std::u16string::npos) end = path.size();
      std::u16string c = path.substr(start, end - start);
      start = end + 1;
      if (c == u"..") {
        if (depth == 0) escapes = true;
        if (escapes) break;
        --depth;
      } else if (!c.empty() && c != u".") {
        ++depth;
      }
    }
    bool ok = DevicePathToHost(path.c_str(), host);
    SCOPED_TRACE(Utf16ToUtf8(path));
    ASSERT_EQ(ok, !escapes);
    if (!ok) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
      ++refused;
      continue;
    }
    ++inside;
    ASSERT_EQ(host.compare(0, root.size(), root), 0);
    ASSERT_TRUE(host.size() == root.size() || host[root.size()] == '/');
    ASSERT_EQ(host.find("/../"), std::string::npos);
    ASSERT_FALSE(host.size() >= 3 && host.compare(host.size() - 3, 3, "/..") == 0);
  }
  EXPECT_GT(refused, 100);
  EXPECT_GT(inside, 100);
}

TEST_F(Files, CreateDispositionsAndTheirErrors) {
  HANDLE h = CreateFileW(u"\\new.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(h));

  EXPECT_EQ(CreateFileW(u"\\new.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), 80u);

  EXPECT_EQ(CreateFileW(u"\\missing.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), 2u);
  EXPECT_EQ(CreateFileW(u"\\nodir\\missing.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), 3u);

  writeFile(Host("old.txt"), Bytes("content"));
  h = CreateFileW(u"\\old.txt", GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  CloseHandle(h);
  EXPECT_EQ(readFile(Host("old.txt")), Bytes("content"));
  h = CreateFileW(u"\\old.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  CloseHandle(h);
  EXPECT_TRUE(readFile(Host("old.txt")).empty());
  h = CreateFileW(u"\\fresh.txt", GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), 0u);
  CloseHandle(h);

  // A folder is not a file.
  ASSERT_TRUE(CreateDirectoryW(u"\\dir", nullptr));
  EXPECT_EQ(CreateFileW(u"\\dir", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(CreateFileW(u"\\x", GENERIC_READ, 0, nullptr, 9, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(Files, NoShareLocksOnTheHost) {
  writeFile(Host("shared.bin"), Bytes("abc"));
  HANDLE a = CreateFileW(u"shared.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE b = CreateFileW(u"shared.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  ASSERT_NE(b, INVALID_HANDLE_VALUE);
  EXPECT_NE(a, b);
  char c[3];
  DWORD n = 0;
  EXPECT_TRUE(ReadFile(a, c, 3, &n, nullptr));
  EXPECT_EQ(n, 3u);
  CloseHandle(a);
  CloseHandle(b);
}

TEST_F(Files, NamesMatchIgnoringCase) {
  ASSERT_EQ(mkdir(Host("Music").c_str(), 0777), 0);
  writeFile(Host("Music/Song.MP3"), Bytes("id3"));
  HANDLE h = CreateFileW(u"\\MUSIC\\song.mp3", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileSize(h, nullptr), 3u);
  CloseHandle(h);
  EXPECT_EQ(GetFileAttributesW(u"\\music"), FILE_ATTRIBUTE_DIRECTORY);
  // A new file keeps the case it is given, in the folder as it is spelt.
  h = CreateFileW(u"\\music\\New.Txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_EQ(access(Host("Music/New.Txt").c_str(), F_OK), 0);
}

TEST_F(Files, ReadWriteSeekAndTruncate) {
  HANDLE h = CreateFileW(u"\\data.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(GetFileSize(h, nullptr), 10u);

  EXPECT_EQ(SetFilePointer(h, 2, nullptr, FILE_BEGIN), 2u);
  char buf[16] = {};
  ASSERT_TRUE(ReadFile(h, buf, 3, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "234");
  EXPECT_EQ(SetFilePointer(h, -2, nullptr, FILE_CURRENT), 3u);
  EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_END), 9u);
  ASSERT_TRUE(ReadFile(h, buf, 16, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "9");
  // At the end a read succeeds with nothing.
  ASSERT_TRUE(ReadFile(h, buf, 16, &n, nullptr));
  EXPECT_EQ(n, 0u);

  EXPECT_EQ(SetFilePointer(h, -11, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, 7), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  // 64-bit moves through the high half.
  LONG high = 1;
  EXPECT_EQ(SetFilePointer(h, 5, &high, FILE_BEGIN), 5u);
  EXPECT_EQ(high, 1);
  high = 0;
  EXPECT_EQ(SetFilePointer(h, 4, &high, FILE_BEGIN), 4u);
  ASSERT_TRUE(SetEndOfFile(h));
  EXPECT_EQ(GetFileSize(h, nullptr), 4u);
  // Extending past the end.
  EXPECT_EQ(SetFilePointer(h, 6, nullptr, FILE_BEGIN), 6u);
  ASSERT_TRUE(SetEndOfFile(h));
  DWORD sizeHigh = 99;
  EXPECT_EQ(GetFileSize(h, &sizeHigh), 6u);
  EXPECT_EQ(sizeHigh, 0u);
  ASSERT_TRUE(CloseHandle(h));
  EXPECT_EQ(readFile(Host("data.bin")), (std::vector<uint8_t>{'0', '1', '2', '3', 0, 0}));
}

TEST_F(Files, AccessRightsAreEnforced) {
  writeFile(Host("r.bin"), Bytes("abc"));
  HANDLE r = CreateFileW(u"r.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(r, INVALID_HANDLE_VALUE);
  DWORD n = 7;
  EXPECT_FALSE(WriteFile(r, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(SetEndOfFile(r));
  CloseHandle(r);
  HANDLE w = CreateFileW(u"r.bin", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(w, INVALID_HANDLE_VALUE);
  char c;
  EXPECT_FALSE(ReadFile(w, &c, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(w);
  EXPECT_EQ(readFile(Host("r.bin")), Bytes("abc"));
}

TEST_F(Files, BadHandlesAreRefused) {
  HANDLE bogus[] = {nullptr, INVALID_HANDLE_VALUE, reinterpret_cast<HANDLE>(0x12345678)};
  for (HANDLE h : bogus) {
    DWORD n;
    char c;
    EXPECT_FALSE(ReadFile(h, &c, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetFileSize(h, nullptr), INVALID_FILE_SIZE);
  }
  writeFile(Host("f"), Bytes("x"));
  HANDLE h = CreateFileW(u"f", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_TRUE(CloseHandle(h));
  EXPECT_FALSE(CloseHandle(h));  // closed twice
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // A file handle is not a search handle.
  h = CreateFileW(u"f", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_FALSE(FindClose(h));
  EXPECT_TRUE(CloseHandle(h));
}

TEST_F(Files, FoldersAndDeletion) {
  ASSERT_TRUE(CreateDirectoryW(u"\\Quillmoor", nullptr));
  ASSERT_TRUE(CreateDirectoryW(u"\\Quillmoor\\tarvo", nullptr));
  EXPECT_FALSE(CreateDirectoryW(u"\\quillmoor", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(CreateDirectoryW(u"\\none\\sub", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  writeFile(Host("Quillmoor/tarvo/qmtarvon.txt"), Bytes("server"));
  EXPECT_FALSE(RemoveDirectoryW(u"\\Quillmoor\\tarvo"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
  EXPECT_FALSE(DeleteFileW(u"\\Quillmoor\\tarvo"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(DeleteFileW(u"\\Quillmoor\\tarvo\\QMTARVON.TXT"));
  EXPECT_FALSE(DeleteFileW(u"\\Quillmoor\\tarvo\\qmtarvon.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(RemoveDirectoryW(u"\\Quillmoor\\tarvo"));
  EXPECT_EQ(GetFileAttributesW(u"\\Quillmoor\\tarvo"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The root itself stays.
  EXPECT_FALSE(RemoveDirectoryW(u"\\"));
  EXPECT_FALSE(RemoveDirectoryW(u"a\\.."));
  EXPECT_EQ(GetFileAttributesW(u"\\"), FILE_ATTRIBUTE_DIRECTORY);
}

TEST(FileMask, MatchTable) {
  struct Row {
    const WCHAR* mask;
    const WCHAR* name;
    bool match;
  } rows[] = {
      {u"*", u"a.mp3", true},         {u"*.mp3", u"Song.MP3", true},    {u"*.mp3", u"song.mp3x", false},
      {u"*.MP3", u"x.mp3", true},     {u"?.txt", u"a.txt", true},       {u"?.txt", u"ab.txt", false},
      {u"?.txt", u".txt", false},     {u"a*b*c", u"aXXbYYc", true},     {u"a*b*c", u"aXXbYY", false},
      {u"*a", u"bba", true},          {u"**x", u"x", true},             {u"a?c", u"abc", true},
      {u"a?c", u"ac", false},         {u"*?", u"", false},              {u"qmtarvo*.txt", u"QMTARVON.TXT", true},
      {u"*.txt", u"list.txt.bak", false}, {u"*s*s*", u"mississippi", true}, {u"\u00C4*", u"\u00E4rger.wav", true},
      {u"abc", u"ABC", true},         {u"abc", u"abcd", false},
  };
  for (const Row& r : rows)
    EXPECT_EQ(MatchFileMask(r.mask, r.name), r.match) << Utf16ToUtf8(r.mask) << " ~ " << Utf16ToUtf8(r.name);
}

struct Listed {
  std::u16string name;
  DWORD attributes;
  uint64_t size;
};

std::vector<Listed> ListW(const WCHAR* pattern, DWORD* error = nullptr) {
  std::vector<Listed> out;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(pattern, &fd);
  if (h == INVALID_HANDLE_VALUE) {
    if (error) *error = GetLastError();
    return out;
  }
  do {
    out.push_back({fd.cFileName, fd.dwFileAttributes, (uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow});
  } while (FindNextFileW(h, &fd));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_TRUE(FindClose(h));
  if (error) *error = 0;
  return out;
}

TEST_F(Files, FindListsNamesSizesAndAttributes) {
  ASSERT_EQ(mkdir(Host("music").c_str(), 0777), 0);
  ASSERT_EQ(mkdir(Host("music/Album").c_str(), 0777), 0);
  writeFile(Host("music/b.MP3"), std::vector<uint8_t>(300000, 1));
  writeFile(Host("music/a.mp3"), std::vector<uint8_t>(17, 1));
  writeFile(Host("music/c.wav"), std::vector<uint8_t>(44, 1));
  writeFile(Host("music/locked.mp3"), Bytes("r"));
  chmod(Host("music/locked.mp3").c_str(), 0444);

  std::vector<Listed> all = ListW(u"\\MUSIC\\*");
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0].name, u"a.mp3");
  EXPECT_EQ(all[1].name, u"Album");
  EXPECT_EQ(all[1].attributes, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(all[1].size, 0u);
  EXPECT_EQ(all[2].name, u"b.MP3");
  EXPECT_EQ(all[2].size, 300000u);
  EXPECT_EQ(all[2].attributes, FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(all[4].name, u"locked.mp3");
  EXPECT_TRUE(all[4].attributes & FILE_ATTRIBUTE_READONLY);

  std::vector<Listed> mp3 = ListW(u"music/*.mp3");
  ASSERT_EQ(mp3.size(), 3u);
  EXPECT_EQ(mp3[0].size, 17u);
  EXPECT_EQ(ListW(u"\\music\\*.*").size(), 5u);
  EXPECT_EQ(ListW(u"\\music\\?.wav").size(), 1u);
  // The root lists without "." and "..".
  std::vector<Listed> top = ListW(u"\\*");
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].name, u"music");
  for (const Listed& l : top) EXPECT_EQ(l.attributes & (FILE_ATTRIBUTE_INROM | FILE_ATTRIBUTE_TEMPORARY), 0u);

  DWORD error = 0;
  EXPECT_TRUE(ListW(u"\\music\\*.ogg", &error).empty());
  EXPECT_EQ(error, 2u);
  EXPECT_TRUE(ListW(u"\\nothere\\*", &error).empty());
  EXPECT_EQ(error, 3u);
  WIN32_FIND_DATAW fd;
  EXPECT_FALSE(FindNextFileW(reinterpret_cast<HANDLE>(0x4000), &fd));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// A storage card is a folder on another file system than its parent: a
// link to such a volume (/dev/shm is one on Linux hosts) or a mount point.
TEST_F(Files, StorageCardThroughALinkToAnotherVolume) {
  struct stat shm, here;
  if (stat("/dev/shm", &shm) != 0 || stat(root_.c_str(), &here) != 0 || shm.st_dev == here.st_dev)
    GTEST_SKIP() << "/dev/shm is not a separate file system here";
  ASSERT_EQ(symlink("/dev/shm", Host("Storage Card").c_str()), 0);
  ASSERT_EQ(mkdir(Host("plain").c_str(), 0777), 0);
  EXPECT_EQ(GetFileAttributesW(u"\\storage card"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_TEMPORARY);
  EXPECT_EQ(GetFileAttributesW(u"\\plain"), FILE_ATTRIBUTE_DIRECTORY);
  std::vector<Listed> top = ListW(u"\\*");
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].name, u"plain");
  EXPECT_EQ(top[0].attributes, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(top[1].name, u"Storage Card");
  EXPECT_EQ(top[1].attributes, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_TEMPORARY);
  // The host-path calls know no storage cards.
  EXPECT_EQ(GetFileAttributesA(Host("Storage Card").c_str()), FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(Files, StorageCardAtAMountPoint) {
  ASSERT_EQ(mkdir(Host("SD").c_str(), 0777), 0);
  if (mount("tarvo-card", Host("SD").c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  writeFile(Host("SD/track.mp3"), Bytes("xyz"));
  DWORD attributes = GetFileAttributesW(u"\\SD");
  std::vector<Listed> top = ListW(u"\\*");
  std::vector<Listed> inside = ListW(u"\\SD\\*");
  umount(Host("SD").c_str());
  EXPECT_EQ(attributes, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_TEMPORARY);
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].attributes, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_TEMPORARY);
  // What lies on the card is ordinary.
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_EQ(inside[0].attributes, FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(inside[0].size, 3u);
}

TEST_F(Files, EightBitCallsTakeHostPaths) {
  std::string dir = scratch_ + "/desktop";
  ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
  std::string file = dir + "/Track One.mp3";
  HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n;
  ASSERT_TRUE(WriteFile(h, "12345", 5, &n, nullptr));
  CloseHandle(h);
  EXPECT_EQ(GetFileAttributesA(file.c_str()), FILE_ATTRIBUTE_ARCHIVE);

  WIN32_FIND_DATAA fd;
  h = FindFirstFileA((dir + "/*.MP3").c_str(), &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(fd.cFileName, "Track One.mp3");
  EXPECT_EQ(fd.nFileSizeLow, 5u);
  EXPECT_FALSE(FindNextFileA(h, &fd));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_TRUE(CloseHandle(h));  // any handle kind closes with CloseHandle
  EXPECT_TRUE(DeleteFileA(file.c_str()));
  EXPECT_TRUE(RemoveDirectoryA(dir.c_str()));
  EXPECT_EQ(GetFileAttributesA(dir.c_str()), INVALID_FILE_ATTRIBUTES);
}

// What a handle is and which file: a FIFO opens at once (no writer needed)
// and reads as a pipe; two opens of one file, even through a link, give one
// identity, and another file another.
TEST_F(Files, HandleTypesAndIdentities) {
  const std::string dir = testsupport::scratchDir();
  const std::string file = dir + "/a.mp3", other = dir + "/b.mp3", link = dir + "/l.mp3", fifo = dir + "/p.mp3";
  writeFile(file, Bytes("12345"));
  writeFile(other, Bytes("1"));
  ASSERT_EQ(0, symlink(file.c_str(), link.c_str()));
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  auto open = [](const std::string& p) {
    return CreateFileA(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  };
  auto identity = [](HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info{};
    EXPECT_TRUE(GetFileInformationByHandle(h, &info));
    return std::vector<DWORD>{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  };
  HANDLE a = open(file), b = open(other), l = open(link), p = open(fifo);
  ASSERT_NE(p, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileType(a), FILE_TYPE_DISK);
  EXPECT_EQ(GetFileType(p), FILE_TYPE_PIPE);
  EXPECT_EQ(identity(a), identity(l));
  EXPECT_NE(identity(a), identity(b));
  BY_HANDLE_FILE_INFORMATION info{};
  ASSERT_TRUE(GetFileInformationByHandle(a, &info));
  EXPECT_EQ(info.nFileSizeLow, 5u);
  EXPECT_EQ(info.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
  struct stat st;
  ASSERT_EQ(0, stat(file.c_str(), &st));
  EXPECT_EQ(info.dwVolumeSerialNumber, static_cast<DWORD>(st.st_dev));
  EXPECT_EQ(info.nFileIndexLow, static_cast<DWORD>(st.st_ino));
  for (HANDLE h : {a, b, l, p}) CloseHandle(h);
  EXPECT_EQ(GetFileType(a), FILE_TYPE_UNKNOWN);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
