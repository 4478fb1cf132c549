/*
 * Exercises the Win32-style file calls on a device root that DeviceRootTest makes afresh for each
 * test in a scratch folder. A test typically arranges files by their host paths, calls with device
 * paths, and then compares the result, the last error and what is left on the host. Later fixtures
 * build on the same root, adding links that lead out of it or a host folder mounted as the storage
 * card, and check that refused changes leave those outside folders as they were.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/kernel/wstr.h"
#include "platform/win32.h"
#include "tests/platform/device_root.h"
#include "tests/support/support.h"

using testsupport::readFile;
using testsupport::writeFile;

namespace {

// Turns text into the form readFile returns, without an ending zero.
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Adds nothing to the base; it gives these tests a suite name of their own.
class Files : public DeviceRootTest {};

TEST_F(Files, RootFollowsTheEnvironment) {
  // DeviceRoot gives the path with its links resolved, so the expected value has to be resolved
  // too.
  char* real = realpath(root_.c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(DeviceRoot(), real);
  free(real);
  std::string host;
  // Translating a name does not need the file: neither Music nor a.mp3 exists here. Both kinds of
  // separator are accepted in one path.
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

// Without QMTARVO_ROOT the device is the demo device's folder under
// XDG_DATA_HOME (made when missing), never the current folder.
TEST_F(Files, RootDefaultsToTheDemoDeviceNeverTheCurrentFolder) {
  // The current folder belongs to the whole process, so it is noted here and restored before the
  // checks that could end the test.
  char before[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  const std::string data = scratch_ + "/data";
  unsetenv("QMTARVO_ROOT");
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  // Makes the current folder a different one from the expected device, so that a root wrongly
  // taken from it would show as a Windows folder there.
  ASSERT_EQ(chdir(root_.c_str()), 0);
  // Both variables have to be set before this call, since the root is worked out here and then
  // kept.
  ReloadDeviceRoot();
  std::string root = DeviceRoot();
  ASSERT_TRUE(CreateDirectoryW(u"\\Windows", nullptr));
  ASSERT_EQ(chdir(before), 0);
  unsetenv("XDG_DATA_HOME");
  char* real = realpath((data + "/qmtarvo/device").c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(root, real);
  free(real);
  EXPECT_TRUE(std::filesystem::is_directory(data + "/qmtarvo/device/Windows"));
  EXPECT_FALSE(std::filesystem::exists(root_ + "/Windows"));
  // Resolved once: changing directory later does not move it.
  EXPECT_EQ(DeviceRoot(), root);
}

TEST_F(Files, HostNamesThatAreNotUtf8SurviveASearch) {
  // The byte FF occurs in no UTF-8 text. The literal is split after it because the "c" would
  // otherwise be read as part of the hex escape.
  std::string odd = "tr\xFF" "ck.mp3";
  writeFile(Host(odd), Bytes("abc"));
  WIN32_FIND_DATAW fd;
  HANDLE find = FindFirstFileW(u"\\*.MP3", &fd);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  FindClose(find);
  // The undecodable byte FF is carried as DC00 + FF = DCFF, a lone surrogate that valid UTF-8
  // cannot produce. That lets the name found here be turned back into the same bytes when it is
  // opened below.
  EXPECT_EQ(fd.cFileName[2], 0xDCFF);
  HANDLE h = CreateFileW(fd.cFileName, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileSize(h, nullptr), 3u);
  CloseHandle(h);
}

TEST_F(Files, PathsLeavingTheRootAreRefused) {
  // Lies right beside the root, so a single step too far up would reach it.
  writeFile(scratch_ + "/outside.txt", Bytes("secret"));
  ASSERT_EQ(mkdir(Host("a").c_str(), 0777), 0);
  // What counts is leaving at any step, not where the path ends: "\..\root\x" would come back into
  // the root and is refused all the same. In "a\..\..\outside.txt" the first ".." returns to the
  // root and the second one leaves it.
  const WCHAR* escapes[] = {u"..\\outside.txt",       u"..\\..\\etc\\passwd", u"/../outside.txt",
                            u"a\\..\\..\\outside.txt", u"a/../../outside.txt", u"\\a\\.\\..\\..\\outside.txt",
                            u"..",                     u"\\..\\root\\x"};
  for (const WCHAR* path : escapes) {
    SCOPED_TRACE(Utf16ToUtf8(path));
    // Clears what the previous path left behind, so that the first check sees an error set by this
    // one.
    SetLastError(0);
    EXPECT_EQ(CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(DeleteFileW(path));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(GetFileAttributesW(path), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    WIN32_FIND_DATAW fd;
    // Here the path is the folder to search. It must be refused as a path that leaves the root,
    // not reported as a search without matches.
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
  // "..." is an ordinary name and not a step upwards. The empty part produces doubled and trailing
  // separators.
  const std::u16string parts[] = {u"..", u".", u"a", u"B", u"", u"..."};
  const std::u16string seps[] = {u"\\", u"/"};
  std::string root = DeviceRoot();
  // The seed is fixed, so every run tries the same 3000 paths and a failure can be repeated.
  uint32_t seed = 12345;
  // Uses the upper bits, because the lowest bits of such a generator repeat after very few steps.
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  int refused = 0, inside = 0;
  for (int i = 0; i < 3000; ++i) {
    std::u16string path;
    int n = 1 + static_cast<int>(next() % 6);
    for (int k = 0; k < n; ++k) path += seps[next() % 2] + parts[next() % 6];
    std::string host;
    // The number of folders below the root. For "\a\..\.." it goes to 1, back to 0, and then the
    // second ".." has nothing left to leave, so the path escapes.
    int depth = 0;
    bool escapes = false;
    // The model: walk the components as the device does.
    size_t start = 0;
    // Runs with <= so that a path ending in a separator yields a last, empty component, which
    // changes nothing.
    while (start <= path.size()) {
      size_t end = path.find_first_of(u"\\/", start);
      if (end == std::u16string::npos) end = path.size();
      std::u16string c = path.substr(start, end - start);
      start = end + 1;
      if (c == u"..") {
        if (depth == 0) escapes = true;
        // Once outside, no later component can make the path acceptable again.
        if (escapes) break;
        --depth;
      } else if (!c.empty() && c != u".") {
        ++depth;
      }
    }
    bool ok = DevicePathToHost(path.c_str(), host);
    SCOPED_TRACE(Utf16ToUtf8(path));
    // Checks both directions: an escaping path must be refused, and any other must be translated.
    ASSERT_EQ(ok, !escapes);
    if (!ok) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
      ++refused;
      continue;
    }
    ++inside;
    ASSERT_EQ(host.compare(0, root.size(), root), 0);
    // Comparing the beginning is not enough, since a sibling such as "rootx" shares it. The root
    // must be the whole path or be followed by a separator.
    ASSERT_TRUE(host.size() == root.size() || host[root.size()] == '/');
    ASSERT_EQ(host.find("/../"), std::string::npos);
    ASSERT_FALSE(host.size() >= 3 && host.compare(host.size() - 3, 3, "/..") == 0);
  }
  // Guards the test itself: both outcomes must come up often, or the loop would prove little.
  EXPECT_GT(refused, 100);
  EXPECT_GT(inside, 100);
}

TEST_F(Files, CreateDispositionsAndTheirErrors) {
  HANDLE h = CreateFileW(u"\\new.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(h));

  // CREATE_NEW insists on making the file, so an existing one is an error, with code 80.
  EXPECT_EQ(CreateFileW(u"\\new.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), 80u);

  // A missing file in an existing folder gives 2; a missing folder on the way, as in the next
  // call, gives 3.
  EXPECT_EQ(CreateFileW(u"\\missing.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), 2u);
  EXPECT_EQ(CreateFileW(u"\\nodir\\missing.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), 3u);

  writeFile(Host("old.txt"), Bytes("content"));
  // The open succeeds and still sets ERROR_ALREADY_EXISTS, which is how a caller learns whether
  // the file was there. OPEN_ALWAYS keeps the contents, while CREATE_ALWAYS below reports the same
  // and empties the file.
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
  // For a new file the error has to be cleared, or the ERROR_ALREADY_EXISTS of the open before
  // would still be seen.
  EXPECT_EQ(GetLastError(), 0u);
  CloseHandle(h);

  // A folder is not a file.
  ASSERT_TRUE(CreateDirectoryW(u"\\dir", nullptr));
  EXPECT_EQ(CreateFileW(u"\\dir", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // 9 is no known disposition. It is refused as a bad parameter, not as a missing file.
  EXPECT_EQ(CreateFileW(u"\\x", GENERIC_READ, 0, nullptr, 9, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(Files, NoShareLocksOnTheHost) {
  writeFile(Host("shared.bin"), Bytes("abc"));
  // A share mode of 0 would keep others out on Win32. Here it has no effect, so the second open
  // succeeds, even with write access.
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
  // The folder and the file are both spelt differently from the host's names, so each component is
  // matched on its own.
  HANDLE h = CreateFileW(u"\\MUSIC\\song.mp3", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileSize(h, nullptr), 3u);
  CloseHandle(h);
  EXPECT_EQ(GetFileAttributesW(u"\\music"), FILE_ATTRIBUTE_DIRECTORY);
  // A new file keeps the case it is given, in the folder as it is spelt.
  h = CreateFileW(u"\\music\\New.Txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  // Looks at the host's own spelling: the file went into the existing "Music", and no second
  // folder "music" was needed.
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
  // Reading 3 bytes from offset 2 left the position at 5, and two back from there is 3.
  EXPECT_EQ(SetFilePointer(h, -2, nullptr, FILE_CURRENT), 3u);
  // One before the end of 10 bytes is 9, so the read below asks for 16 bytes and gets one.
  EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_END), 9u);
  ASSERT_TRUE(ReadFile(h, buf, 16, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "9");
  // At the end a read succeeds with nothing.
  ASSERT_TRUE(ReadFile(h, buf, 16, &n, nullptr));
  EXPECT_EQ(n, 0u);

  // 10 - 11 would be one byte before the start of the file, which is refused.
  EXPECT_EQ(SetFilePointer(h, -11, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, 7), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  // 64-bit moves through the high half.
  LONG high = 1;
  // The high half of 1 and the low half of 5 together mean 4294967296 + 5. The call returns the
  // low half and stores the high half back through the pointer. Moving past the end does not
  // change the file's size.
  EXPECT_EQ(SetFilePointer(h, 5, &high, FILE_BEGIN), 5u);
  EXPECT_EQ(high, 1);
  // Needed because the last call left 1 here, which would put the next move, and the cut that
  // follows it, beyond 4 GiB.
  high = 0;
  EXPECT_EQ(SetFilePointer(h, 4, &high, FILE_BEGIN), 4u);
  // Cuts the file at the current position, which is 4, and so drops "456789".
  ASSERT_TRUE(SetEndOfFile(h));
  EXPECT_EQ(GetFileSize(h, nullptr), 4u);
  // Extending past the end.
  EXPECT_EQ(SetFilePointer(h, 6, nullptr, FILE_BEGIN), 6u);
  ASSERT_TRUE(SetEndOfFile(h));
  // Starts at 99 so that the check shows the high half being stored even when it is zero.
  DWORD sizeHigh = 99;
  EXPECT_EQ(GetFileSize(h, &sizeHigh), 6u);
  EXPECT_EQ(sizeHigh, 0u);
  ASSERT_TRUE(CloseHandle(h));
  // The first four bytes survived the cut, and the two gained by extending the file read as zeros.
  EXPECT_EQ(readFile(Host("data.bin")), (std::vector<uint8_t>{'0', '1', '2', '3', 0, 0}));
}

TEST_F(Files, AccessRightsAreEnforced) {
  writeFile(Host("r.bin"), Bytes("abc"));
  HANDLE r = CreateFileW(u"r.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(r, INVALID_HANDLE_VALUE);
  // Starts at 7 so that the check shows a refused write setting the count to 0.
  DWORD n = 7;
  EXPECT_FALSE(WriteFile(r, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(n, 0u);
  // Changing the size counts as writing, so a handle opened for reading may not do it.
  EXPECT_FALSE(SetEndOfFile(r));
  CloseHandle(r);
  // Write access alone does not include reading. Opening an existing file this way leaves its
  // contents as they are, which the last check relies on.
  HANDLE w = CreateFileW(u"r.bin", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(w, INVALID_HANDLE_VALUE);
  char c;
  EXPECT_FALSE(ReadFile(w, &c, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(w);
  EXPECT_EQ(readFile(Host("r.bin")), Bytes("abc"));
}

TEST_F(Files, BadHandlesAreRefused) {
  // The last value is an arbitrary one that no call returned. It must be recognised as unknown and
  // not followed as a pointer.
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
  // The refused FindClose must not close the handle either, as the CloseHandle after it still has
  // to succeed.
  EXPECT_FALSE(FindClose(h));
  EXPECT_TRUE(CloseHandle(h));
}

TEST_F(Files, FoldersAndDeletion) {
  ASSERT_TRUE(CreateDirectoryW(u"\\Quillmoor", nullptr));
  ASSERT_TRUE(CreateDirectoryW(u"\\Quillmoor\\tarvo", nullptr));
  // Differs from the existing folder only in case, and so counts as the same name.
  EXPECT_FALSE(CreateDirectoryW(u"\\quillmoor", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // CreateDirectoryW makes one level only; the missing parent is reported as a missing path.
  EXPECT_FALSE(CreateDirectoryW(u"\\none\\sub", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  writeFile(Host("Quillmoor/tarvo/qmtarvon.txt"), Bytes("server"));
  EXPECT_FALSE(RemoveDirectoryW(u"\\Quillmoor\\tarvo"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
  // A folder cannot be deleted as a file. The error is access denied, not that nothing was found.
  EXPECT_FALSE(DeleteFileW(u"\\Quillmoor\\tarvo"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(DeleteFileW(u"\\Quillmoor\\tarvo\\QMTARVON.TXT"));
  EXPECT_FALSE(DeleteFileW(u"\\Quillmoor\\tarvo\\qmtarvon.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(RemoveDirectoryW(u"\\Quillmoor\\tarvo"));
  EXPECT_EQ(GetFileAttributesW(u"\\Quillmoor\\tarvo"), INVALID_FILE_ATTRIBUTES);
  // Only the last component is missing now, so the code is the one for a file, even though a
  // folder was asked for.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The root itself stays.
  EXPECT_FALSE(RemoveDirectoryW(u"\\"));
  // This spelling names the root too, although no folder "a" exists, so it has to be refused like
  // the plain one.
  EXPECT_FALSE(RemoveDirectoryW(u"a\\.."));
  EXPECT_EQ(GetFileAttributesW(u"\\"), FILE_ATTRIBUTE_DIRECTORY);
}

// '*' stands for any run of characters, even an empty one, and '?' for exactly one. A mask has to
// cover the whole name: "*.txt" does not match "list.txt.bak". In "*s*s*" several places could
// match each star, and case is ignored beyond ASCII as well, as the last rows with an umlaut show.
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

// One entry of a listing, copied out of the find data, which the next search step overwrites.
struct Listed {
  std::u16string name;
  DWORD attributes;
  uint64_t size;
};

// Runs a whole search and returns its entries in the order they came. With no match the list is
// empty and error receives the code; after a successful search error is set to 0. It also checks
// the normal end of each search, so the tests that use it need not.
std::vector<Listed> ListW(const WCHAR* pattern, DWORD* error = nullptr) {
  std::vector<Listed> out;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(pattern, &fd);
  if (h == INVALID_HANDLE_VALUE) {
    if (error) *error = GetLastError();
    return out;
  }
  // The first entry came with the handle, so it has to be stored before the next one is asked for.
  do {
    // The high half is widened before it is shifted, because shifting a 32-bit value by 32 is
    // undefined.
    out.push_back({fd.cFileName, fd.dwFileAttributes, (uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow});
  } while (FindNextFileW(h, &fd));
  // Has to be read right after the loop, before FindClose can change the last error.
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
  // A file without write permission on the host is the one that must show the read-only attribute.
  chmod(Host("music/locked.mp3").c_str(), 0444);

  std::vector<Listed> all = ListW(u"\\MUSIC\\*");
  ASSERT_EQ(all.size(), 5u);
  // Entries come sorted without regard to case: a.mp3, Album, b.MP3, c.wav, locked.mp3. Sorted by
  // character code, Album would come first.
  EXPECT_EQ(all[0].name, u"a.mp3");
  EXPECT_EQ(all[1].name, u"Album");
  EXPECT_EQ(all[1].attributes, FILE_ATTRIBUTE_DIRECTORY);
  // The size of a folder is given as 0, whatever the host reports for it.
  EXPECT_EQ(all[1].size, 0u);
  EXPECT_EQ(all[2].name, u"b.MP3");
  EXPECT_EQ(all[2].size, 300000u);
  EXPECT_EQ(all[2].attributes, FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(all[4].name, u"locked.mp3");
  EXPECT_TRUE(all[4].attributes & FILE_ATTRIBUTE_READONLY);

  std::vector<Listed> mp3 = ListW(u"music/*.mp3");
  ASSERT_EQ(mp3.size(), 3u);
  EXPECT_EQ(mp3[0].size, 17u);
  // "*.*" lists all five entries, including "Album", which has no dot. It is treated like "*".
  EXPECT_EQ(ListW(u"\\music\\*.*").size(), 5u);
  EXPECT_EQ(ListW(u"\\music\\?.wav").size(), 1u);
  // The root lists without "." and "..".
  std::vector<Listed> top = ListW(u"\\*");
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].name, u"music");
  // An ordinary folder shows neither of these bits; the temporary bit is what marks a storage card
  // in the tests below.
  for (const Listed& l : top) EXPECT_EQ(l.attributes & (FILE_ATTRIBUTE_INROM | FILE_ATTRIBUTE_TEMPORARY), 0u);

  DWORD error = 0;
  EXPECT_TRUE(ListW(u"\\music\\*.ogg", &error).empty());
  // An existing folder without a match gives 2, while a folder that is missing, as in the next
  // search, gives 3.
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
  // The device number tells file systems apart. If both are equal, the link would lead to no other
  // volume and there would be nothing to test.
  if (stat("/dev/shm", &shm) != 0 || stat(root_.c_str(), &here) != 0 || shm.st_dev == here.st_dev)
    GTEST_SKIP() << "/dev/shm is not a separate file system here";
  ASSERT_EQ(symlink("/dev/shm", Host("Storage Card").c_str()), 0);
  ASSERT_EQ(mkdir(Host("plain").c_str(), 0777), 0);
  // The link is followed, so it shows as a folder, and the temporary bit is added because its
  // target is on another volume. The plain folder beside it does not get that bit.
  EXPECT_EQ(GetFileAttributesW(u"\\storage card"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_TEMPORARY);
  EXPECT_EQ(GetFileAttributesW(u"\\plain"), FILE_ATTRIBUTE_DIRECTORY);
  std::vector<Listed> top = ListW(u"\\*");
  ASSERT_EQ(top.size(), 2u);
  // Sorted without regard to case, "plain" comes before "Storage Card".
  EXPECT_EQ(top[0].name, u"plain");
  EXPECT_EQ(top[0].attributes, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(top[1].name, u"Storage Card");
  EXPECT_EQ(top[1].attributes, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_TEMPORARY);
  // The host-path calls know no storage cards.
  EXPECT_EQ(GetFileAttributesA(Host("Storage Card").c_str()), FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(Files, StorageCardAtAMountPoint) {
  ASSERT_EQ(mkdir(Host("SD").c_str(), 0777), 0);
  // Mounting needs special rights, so the test is skipped where they are missing.
  if (mount("tarvo-card", Host("SD").c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  writeFile(Host("SD/track.mp3"), Bytes("xyz"));
  // All answers are collected first and checked only after the unmount. An ASSERT in between would
  // leave the test early, with the volume still mounted.
  DWORD attributes = GetFileAttributesW(u"\\SD");
  std::vector<Listed> top = ListW(u"\\*");
  std::vector<Listed> inside = ListW(u"\\SD\\*");
  umount(Host("SD").c_str());
  EXPECT_EQ(attributes, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_TEMPORARY);
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].attributes, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_TEMPORARY);
  // What lies on the card is ordinary.
  ASSERT_EQ(inside.size(), 1u);
  // Only the mount point carries the card's bit; a file on the card has the attributes it would
  // have anywhere.
  EXPECT_EQ(inside[0].attributes, FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(inside[0].size, 3u);
}

TEST_F(Files, EightBitCallsTakeHostPaths) {
  // Lies beside the device root, which the device-path calls would refuse to reach.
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
  // Case is ignored in the mask here as well, and the name comes back as the host spells it.
  h = FindFirstFileA((dir + "/*.MP3").c_str(), &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(fd.cFileName, "Track One.mp3");
  EXPECT_EQ(fd.nFileSizeLow, 5u);
  EXPECT_FALSE(FindNextFileA(h, &fd));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_TRUE(CloseHandle(h));  // any handle kind closes with CloseHandle
  EXPECT_TRUE(DeleteFileA(file.c_str()));
  // Works only because the file was deleted first; a folder has to be empty.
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
  // Nobody ever opens this FIFO for writing. An ordinary blocking open for reading would wait here
  // for a writer and hang the test.
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  auto open = [](const std::string& p) {
    return CreateFileA(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  };
  // Volume and file index have to be compared together, since two volumes may use the same index
  // for different files.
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
  // The volume number and the low index are the low 32 bits of the host's device and inode
  // numbers.
  EXPECT_EQ(info.dwVolumeSerialNumber, static_cast<DWORD>(st.st_dev));
  EXPECT_EQ(info.nFileIndexLow, static_cast<DWORD>(st.st_ino));
  for (HANDLE h : {a, b, l, p}) CloseHandle(h);
  EXPECT_EQ(GetFileType(a), FILE_TYPE_UNKNOWN);
  // The error tells a bad handle from a valid one whose type is merely unknown.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace

namespace {

// A device root whose links lead out of it, into a folder beside it that
// holds someone's own files, and links that stay inside.
class Confinement : public DeviceRootTest {
 protected:
  // The base has to run first, because it sets scratch_ and root_, from which all the paths below
  // are built.
  void SetUp() override {
    DeviceRootTest::SetUp();
    outside_ = scratch_ + "/outside";
    ASSERT_EQ(testsupport::run("mkdir -p " + testsupport::shellQuote(outside_ + "/empty") + " " +
                               testsupport::shellQuote(root_ + "/sub")),
              0);
    writeFile(outside_ + "/mine.txt", Bytes("my own data"));
    link(outside_, "Windows");                 // a folder outside, absolute
    // A relative target is resolved from the folder that holds the link, here the root, so one
    // ".." leads to the scratch folder.
    link("../outside/mine.txt", "short.lnk");  // a file outside, relative
    link(outside_ + "/new.txt", "dangling.txt");
    // From the root this goes into sub, back to the root and up once more, so "up" stands for the
    // scratch folder and "up\outside" for the folder outside.
    link("sub/../..", "up");                   // climbs out by its own ".."
    link("sub", "in");                         // inside, relative
    // Uses the resolved root, so the target begins with the very path that the calls compare
    // against.
    link(DeviceRoot() + "/sub", "abs");        // inside, absolute
  }
  // Takes the target first and then the name inside the root. A target need not exist, which the
  // dangling link relies on.
  void link(const std::string& target, const std::string& name) {
    ASSERT_EQ(symlink(target.c_str(), Host(name).c_str()), 0) << name;
  }
  // Every file of the outside folder and its contents.
  std::string outsideListing() {
    std::string out;
    // Lists each path with its size, sorted so that two listings can be compared as text, and then
    // adds the contents of mine.txt. A file added, removed or resized, or a change to that text,
    // makes the result differ.
    testsupport::runCapture("cd " + testsupport::shellQuote(outside_) +
                                " && find . -printf '%p:%s\\n' | sort && cat mine.txt",
                            out);
    return out;
  }
  std::string outside_;
};

// Shortens CreateFileW to the arguments that vary in these tests.
HANDLE openFor(const char16_t* path, DWORD access, DWORD disposition) {
  return CreateFileW(path, access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST_F(Confinement, ChangesThroughLinksThatLeaveTheRootAreRefused) {
  const std::string before = outsideListing();
  struct Change {
    const char* what;
    std::function<bool()> attempt;
  };
  // Closes the handle if one was opened, so that an attempt leaves none behind and only its
  // success is reported.
  auto opened = [](HANDLE h) {
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
  };
  // The paths look harmless as text; only the links on the way lead outside. That is why they fail
  // with access denied and not, like a path with too many "..", as a path not found. Removing the
  // root is listed too, as it must be refused with the same error.
  const std::vector<Change> changes = {
      {"overwrite a file linked outside",
       [&] { return opened(openFor(u"\\short.lnk", GENERIC_WRITE, CREATE_ALWAYS)); }},
      {"open it for writing", [&] { return opened(openFor(u"\\short.lnk", GENERIC_WRITE, OPEN_EXISTING)); }},
      {"truncate it", [&] { return opened(openFor(u"\\short.lnk", GENERIC_WRITE, TRUNCATE_EXISTING)); }},
      {"create through a dangling link", [&] { return opened(openFor(u"\\dangling.txt", GENERIC_WRITE, CREATE_NEW)); }},
      {"create in a folder linked outside",
       [&] { return opened(openFor(u"\\windows\\qm_excpt.txt", GENERIC_WRITE, CREATE_ALWAYS)); }},
      {"create a folder there", [&] { return CreateDirectoryW(u"\\Windows\\Start Menu", nullptr) == TRUE; }},
      {"delete a file there", [&] { return DeleteFileW(u"\\Windows\\mine.txt") == TRUE; }},
      {"remove a folder there", [&] { return RemoveDirectoryW(u"\\Windows\\empty") == TRUE; }},
      {"create past a link's own ..", [&] { return opened(openFor(u"\\up\\outside\\x", GENERIC_WRITE, CREATE_NEW)); }},
      {"the root itself", [&] { return RemoveDirectoryW(u"\\") == TRUE; }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    // Each attempt has to set the error itself; one left by the attempt before would make the
    // check meaningless.
    SetLastError(0);
    EXPECT_FALSE(c.attempt());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  // Return values alone would not show a file that was made or emptied before the call failed, so
  // the outside folder is compared as well.
  EXPECT_EQ(outsideListing(), before);

  // Reading still follows any link.
  HANDLE h = openFor(u"\\short.lnk", GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char text[32] = {};
  DWORD got = 0;
  // Reads one byte less than the buffer holds, so the zero that ends the string stays in place.
  EXPECT_TRUE(ReadFile(h, text, sizeof text - 1, &got, nullptr));
  EXPECT_STREQ(text, "my own data");
  CloseHandle(h);
  // A link itself lies inside: deleting it removes the link, not its file.
  EXPECT_TRUE(DeleteFileW(u"\\short.lnk"));
  EXPECT_EQ(outsideListing(), before);
}

TEST_F(Confinement, ChangesThroughLinksThatStayInsideGoAhead) {
  // The first two reach sub through a relative and an absolute link. The third enters the link and
  // steps back; as sub lies directly in the root, this ends at the root whether ".." is taken from
  // the link or from its target.
  for (const char16_t* path : {u"\\in\\a.txt", u"\\abs\\b.txt", u"\\IN\\..\\sub\\c.txt"}) {
    SCOPED_TRACE(Utf16ToUtf8(path));
    HANDLE h = openFor(path, GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD put = 0;
    EXPECT_TRUE(WriteFile(h, "x", 1, &put, nullptr));
    CloseHandle(h);
  }
  // Looks under the real folder's name, which shows that the links were followed and not replaced
  // by folders.
  EXPECT_EQ(readFile(Host("sub/a.txt")), Bytes("x"));
  EXPECT_EQ(readFile(Host("sub/b.txt")), Bytes("x"));
  EXPECT_EQ(readFile(Host("sub/c.txt")), Bytes("x"));
  // A link to a file inside is written through.
  link("sub/a.txt", "to-a.txt");
  HANDLE h = openFor(u"\\to-a.txt", GENERIC_WRITE, TRUNCATE_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  // Truncating through the link emptied the file it points to, which held one byte before.
  EXPECT_EQ(readFile(Host("sub/a.txt")).size(), 0u);
  EXPECT_TRUE(CreateDirectoryW(u"\\abs\\deeper", nullptr));
  EXPECT_TRUE(std::filesystem::is_directory(Host("sub/deeper")));
  // Made through one link and removed through the other, as both lead to the same folder.
  EXPECT_TRUE(RemoveDirectoryW(u"\\in\\deeper"));
  EXPECT_TRUE(DeleteFileW(u"\\abs\\b.txt"));
  EXPECT_FALSE(std::filesystem::exists(Host("sub/b.txt")));
  // A missing folder on the way is still a missing path.
  EXPECT_EQ(openFor(u"\\in\\none\\x.txt", GENERIC_WRITE, CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

// Another root, as the installer reaches a device: the same refusals.
TEST_F(Confinement, AnotherRootKeepsItsChangesInsideToo) {
  const std::string before = outsideListing();
  // These calls are given the root as an argument and do not use the current one. The test passes
  // the same folder, so the links made in SetUp apply.
  const std::string root = DeviceRoot();
  SetLastError(0);
  EXPECT_EQ(CreateFileIn(root, u"\\Windows\\x.txt", GENERIC_WRITE, CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(DeleteFileIn(root, u"\\Windows\\mine.txt"));
  EXPECT_FALSE(CreateDirectoryIn(root, u"\\Windows\\tarvo"));
  EXPECT_FALSE(RemoveDirectoryIn(root, u"\\Windows\\empty"));
  writeFile(Host("sub/part.tmp"), Bytes("whole"));
  // The source lies inside, but the target folder is linked outside, and that is enough for a
  // refusal. The source stays where it was, since the next move uses it again.
  EXPECT_FALSE(MoveFileIn(root, u"\\sub\\part.tmp", u"\\Windows\\moved"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(outsideListing(), before);
  EXPECT_TRUE(MoveFileIn(root, u"\\sub\\part.tmp", u"\\in\\whole.txt"));
  EXPECT_EQ(readFile(Host("sub/whole.txt")), Bytes("whole"));
  writeFile(Host("sub/other"), Bytes("o"));
  // A move does not replace an existing target; it fails and leaves that to the caller.
  EXPECT_FALSE(MoveFileIn(root, u"\\sub\\other", u"\\sub\\whole.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  std::string real;
  EXPECT_TRUE(RealPathIn(root, u"\\abs\\whole.txt", real));
  // The link "abs" is gone from the result, which names the file by its real folder.
  EXPECT_EQ(real, root + "/sub/whole.txt");
  // Refused although short.lnk can be read: its target lies outside, so it has no real path within
  // this root.
  EXPECT_FALSE(RealPathIn(root, u"\\short.lnk", real));
}

// A host folder mounted as the storage card: seen read-only, with the
// card's attributes, names matched in any case.
class StorageCard : public DeviceRootTest {
 protected:
  // The base has already loaded a root without a card. The card's folder is made next, and the
  // reload at the end brings it in.
  void SetUp() override {
    DeviceRootTest::SetUp();
    card_ = scratch_ + "/My Music";
    ASSERT_EQ(testsupport::run("mkdir -p " + testsupport::shellQuote(card_ + "/Album") + " " +
                               testsupport::shellQuote(root_ + "/storage card")),
              0);
    writeFile(card_ + "/Album/Song.mp3", Bytes("song"));
    // Gives the root a folder with the card's name in another case and a file in it. Both must
    // disappear behind the mounted card.
    writeFile(root_ + "/storage card/hidden.mp3", Bytes("h"));
    setenv("QMTARVO_CARD", card_.c_str(), 1);
    ReloadDeviceRoot();
  }
  void TearDown() override {
    // Has to come before the base's TearDown, whose reload would otherwise pick up the card again
    // for the next test.
    unsetenv("QMTARVO_CARD");
    DeviceRootTest::TearDown();
  }
  // Takes in the mode and the modification time besides path and size, so that even a change that
  // leaves the contents alone would show.
  std::string listing() {
    std::string out;
    testsupport::runCapture("cd " + testsupport::shellQuote(card_) + " && find . -printf '%p:%s:%m:%T@\\n' | sort",
                            out);
    return out;
  }
  std::string card_;
};

TEST_F(StorageCard, TheCardIsSeenReadOnlyWithTheCardsAttributes) {
  WIN32_FIND_DATAW fd;
  HANDLE find = FindFirstFileW(u"\\*", &fd);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  std::vector<std::u16string> names;
  DWORD cardAttributes = 0;
  do {
    names.push_back(fd.cFileName);
    // The card appears under this fixed name, not under "My Music", its folder's name on the host.
    if (std::u16string(fd.cFileName) == u"Storage Card") cardAttributes = fd.dwFileAttributes;
  } while (FindNextFileW(find, &fd));
  FindClose(find);
  EXPECT_EQ(names, std::vector<std::u16string>{u"Storage Card"});  // the root's own folder of that name is hidden
  EXPECT_EQ(cardAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_TEMPORARY |
                                               FILE_ATTRIBUTE_READONLY));
  // Only the temporary bit is compared, and the name is found in capitals as well.
  EXPECT_EQ(GetFileAttributesW(u"\\STORAGE CARD") & FILE_ATTRIBUTE_TEMPORARY, static_cast<DWORD>(FILE_ATTRIBUTE_TEMPORARY));
  find = FindFirstFileW(u"\\storage card\\album\\*.MP3", &fd);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::u16string(fd.cFileName), u"Song.mp3");
  // Everything on the card is shown as read-only, although the host file itself may be written.
  EXPECT_EQ(fd.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY));
  FindClose(find);
  HANDLE h = openFor(u"\\Storage Card\\ALBUM\\song.mp3", GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileSize(h, nullptr), 4u);
  CloseHandle(h);

  const std::string before = listing();
  struct Change {
    const char* what;
    std::function<bool()> attempt;
  };
  // Covers files and folders on the card and the card itself. Those that open a file close the
  // handle if they get one, so a failing check leaves nothing open.
  const std::vector<Change> changes = {
      {"write a file", [] {
         HANDLE w = openFor(u"\\Storage Card\\Album\\Song.mp3", GENERIC_WRITE, OPEN_EXISTING);
         if (w != INVALID_HANDLE_VALUE) CloseHandle(w);
         return w != INVALID_HANDLE_VALUE;
       }},
      {"create a file", [] {
         HANDLE w = openFor(u"\\storage card\\new.txt", GENERIC_WRITE, CREATE_NEW);
         if (w != INVALID_HANDLE_VALUE) CloseHandle(w);
         return w != INVALID_HANDLE_VALUE;
       }},
      {"delete a file", [] { return DeleteFileW(u"\\Storage Card\\Album\\Song.mp3") == TRUE; }},
      {"create a folder", [] { return CreateDirectoryW(u"\\Storage Card\\New", nullptr) == TRUE; }},
      {"remove a folder", [] { return RemoveDirectoryW(u"\\Storage Card\\Album") == TRUE; }},
      {"remove the card", [] { return RemoveDirectoryW(u"\\Storage Card") == TRUE; }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    SetLastError(0);
    EXPECT_FALSE(c.attempt());
    // The read-only card gives the same code as a link that leads outside: access denied.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  // Compares the host's folder too, since a call could fail and still have changed something.
  EXPECT_EQ(listing(), before);
}

}  // namespace
