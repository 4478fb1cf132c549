// Registry services: values of every type through the .reg file, Win32
// answers for sizes and errors, damaged and hand-edited files, atomic saves.

#include "platform/kernel/registry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/wstr.h"
#include "tests/support/support.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<BYTE>;

// Each UTF-16 unit goes out low byte first, so u"ab" becomes 61 00 62 00, followed by 00 00 when
// terminated is true. Passing false gives string data without its terminator, which must come back
// from the file still without one.
Bytes wide(std::u16string_view s, bool terminated = true) {
  Bytes b;
  for (char16_t c : s) {
    b.push_back(static_cast<BYTE>(c & 0xFF));
    b.push_back(static_cast<BYTE>(c >> 8));
  }
  if (terminated) b.insert(b.end(), {0, 0});
  return b;
}

Bytes dword(uint32_t v) {
  // Shifts the bytes out by hand, lowest first, so the result does not depend on the byte order of
  // the machine: 0x2a gives 2a 00 00 00.
  return {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16), static_cast<BYTE>(v >> 24)};
}

std::string readText(const std::string& path) {
  auto b = testsupport::readFile(path);
  return std::string(b.begin(), b.end());
}

void writeText(const std::string& path, const std::string& text) {
  testsupport::writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// Equality covers the type as well as the bytes, so a value that comes back with the right bytes
// under another type fails a comparison.
struct Stored {
  DWORD type = REG_NONE;
  Bytes data;
  bool operator==(const Stored&) const = default;
};

// The value as RegQueryValueExW gives it, sized by a first call.
std::optional<Stored> query(HKEY key, const WCHAR* name) {
  DWORD type = 0, size = 0;
  // A null data pointer asks only for type and size. Any failure, not just an unknown name, ends
  // as nullopt, so tests that care about the error code call RegQueryValueExW directly.
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  Stored s{type, Bytes(size)};
  // The second call overwrites its size argument, so it gets a copy and the two reported sizes can
  // be compared. For an empty value the vector's data() may be null, which makes the second call
  // another size query.
  DWORD size2 = size;
  EXPECT_EQ(RegQueryValueExW(key, name, nullptr, &type, s.data.data(), &size2), ERROR_SUCCESS);
  EXPECT_EQ(size2, size);
  return s;
}

// The length is in bytes. An empty vector passes length 0, possibly with a null pointer, and that
// has to be accepted; a null pointer with a non-zero length is refused.
LONG set(HKEY key, const WCHAR* name, DWORD type, const Bytes& data) {
  return RegSetValueExW(key, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
}

HKEY create(const WCHAR* path, DWORD* disposition = nullptr) {
  HKEY key = nullptr;
  DWORD d = 0;
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, 0, nullptr, &key, &d), ERROR_SUCCESS);
  if (disposition) *disposition = d;
  return key;
}

// Folds every error into nullptr. Within this namespace the name also hides the POSIX function,
// which is why a file descriptor has to be opened with ::open.
HKEY open(const WCHAR* path) {
  HKEY key = nullptr;
  return RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, 0, &key) == ERROR_SUCCESS ? key : nullptr;
}

std::vector<std::string> folderEntries(const std::string& dir) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory iteration has no defined order; sorting lets callers compare the result with a
  // literal list.
  std::sort(names.begin(), names.end());
  return names;
}

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testsupport::scratchDir();
    file = dir + "/registry.reg";
    // The variable belongs to the whole process and is inherited across fork, so child processes
    // started by a test use the same file. The file itself is not created here.
    setenv("QMTARVO_REGISTRY", file.c_str(), 1);
  }
  std::string dir, file;
};

const char kHeader[] = "Windows Registry Editor Version 5.00\n";

TEST_F(Registry, EveryTypeSurvivesTheFile) {
  Bytes blob;
  // The cast keeps the low byte, so the values wrap: i = 37 gives 259, stored as 03. At about
  // three characters per byte in the file, 300 bytes are far too long for one line, which makes
  // the writer fold them.
  for (int i = 0; i < 300; ++i) blob.push_back(static_cast<BYTE>(i * 7));
  struct Case {
    std::u16string name;
    Stored value;
  };
  // The cases cover both the readable forms and the hex fallbacks. Two bytes do not fill a dword,
  // text without a terminator would gain one if written in quotes, a line break would split a
  // line, and a lone surrogate has no valid UTF-8 form. The empty name is the key's default value,
  // written as @.
  const std::vector<Case> cases = {
      {u"number", {REG_DWORD, dword(0x2a)}},
      {u"text", {REG_SZ, wide(u"C:\\path \"quoted\" \u00e9 \U0001F600")}},
      {u"blob", {REG_BINARY, blob}},
      {u"empty blob", {REG_BINARY, {}}},
      {u"", {REG_SZ, wide(u"default")}},
      {u"expand", {REG_EXPAND_SZ, wide(u"%TEMP%")}},
      {u"multi", {REG_MULTI_SZ, wide(std::u16string(u"a\0b\0", 4))}},
      {u"short dword", {REG_DWORD, {1, 2}}},
      {u"unterminated", {REG_SZ, wide(u"ab", false)}},
      {u"two lines", {REG_SZ, wide(u"a\nb")}},
      {u"lone surrogate", {REG_SZ, wide(u"x\xD800y")}},
      {u"qu\"ote\\name \u00e9", {REG_DWORD, dword(0xFFFFFFFF)}},
  };
  DWORD disposition = 0;
  HKEY key = create(u"Software\\Tarvo Test\\Sub", &disposition);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  for (auto& c : cases) ASSERT_EQ(set(key, c.name.c_str(), c.value.type, c.value.data), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  // Read straight after the close, so the save has to be finished when RegCloseKey returns.
  std::string text = readText(file);
  // rfind with position 0 can match only at the start, which makes this a test for a prefix.
  EXPECT_EQ(text.rfind(kHeader, 0), 0u) << text;
  // Software holds no value of its own but still gets a section. The line breaks in the pattern
  // make sure that it matches a whole line.
  EXPECT_NE(text.find("\n[HKEY_CURRENT_USER\\Software]\n"), std::string::npos);
  EXPECT_NE(text.find("\n[HKEY_CURRENT_USER\\Software\\Tarvo Test\\Sub]\n"), std::string::npos);
  EXPECT_NE(text.find("\n\"number\"=dword:0000002a\n"), std::string::npos);
  EXPECT_NE(text.find("\n\"text\"=\"C:\\\\path \\\"quoted\\\" \xC3\xA9 \xF0\x9F\x98\x80\"\n"), std::string::npos);
  EXPECT_NE(text.find("\n@=\"default\"\n"), std::string::npos);
  EXPECT_NE(text.find("\n\"blob\"=hex:00,07,0e,15,"), std::string::npos);
  EXPECT_NE(text.find("\n\"empty blob\"=hex:\n"), std::string::npos);
  EXPECT_NE(text.find("\n\"expand\"=hex(2):25,00,"), std::string::npos);
  EXPECT_NE(text.find("\n\"short dword\"=hex(4):01,02\n"), std::string::npos);
  EXPECT_NE(text.find("\n\"unterminated\"=hex(1):61,00,62,00\n"), std::string::npos);
  EXPECT_NE(text.find("\n\"two lines\"=hex(1):"), std::string::npos);
  EXPECT_NE(text.find("\n\"qu\\\"ote\\\\name \xC3\xA9\"=dword:ffffffff\n"), std::string::npos);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The length is counted in bytes without the line break, so a continuation backslash counts
    // and a non-ASCII character counts more than once.
    EXPECT_LE(end - start, 80u) << "long line: " << text.substr(start, end - start);
    start = end + 1;
  }

  // Values read back after the file was re-read: an added line proves that
  // the second open took the file, not what was in memory.
  writeText(file, text + "\"added\"=dword:00000007\n");
  // The appended line belongs to whichever section ends the file, so finding it under Sub also
  // shows that Sub is written after its parents. The earlier handle has to be closed first for the
  // file to be read again.
  key = open(u"Software\\Tarvo Test\\Sub");
  ASSERT_NE(key, nullptr);
  for (auto& c : cases) {
    auto got = query(key, c.name.c_str());
    ASSERT_TRUE(got.has_value()) << "missing value #" << (&c - cases.data());
    EXPECT_EQ(*got, c.value) << "value #" << (&c - cases.data());
  }
  EXPECT_EQ(query(key, u"added"), (Stored{REG_DWORD, dword(7)}));
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(Registry, QueriesAnswerAsWin32Does) {
  EXPECT_EQ(open(u"Software\\Nothing"), nullptr);
  HKEY missing = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Nothing", 0, 0, &missing), ERROR_FILE_NOT_FOUND);

  HKEY key = create(u"Software\\Tarvo");
  Bytes big(64, 0xAB);
  ASSERT_EQ(set(key, u"n", REG_DWORD, dword(5)), ERROR_SUCCESS);
  ASSERT_EQ(set(key, u"b", REG_BINARY, big), ERROR_SUCCESS);

  DWORD type = 0, size = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"n", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(size, 4u);

  // A 4-byte read of a 64-byte value: more data, the needed size, no bytes.
  BYTE small[4] = {1, 2, 3, 4};
  size = sizeof small;
  EXPECT_EQ(RegQueryValueExW(key, u"b", nullptr, &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 64u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(small[0], 1);

  BYTE roomy[100] = {};
  // Size is the buffer's capacity on the way in and the value's size on the way out, so it is set
  // again before a call that passes a buffer.
  size = sizeof roomy;
  EXPECT_EQ(RegQueryValueExW(key, u"b", nullptr, &type, roomy, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 64u);
  EXPECT_EQ(roomy[63], 0xAB);
  // Byte 64 is the first one past the value; still zero, it shows that nothing was written beyond
  // the 64 bytes reported.
  EXPECT_EQ(roomy[64], 0);

  // A larger buffer for a 4-byte value reports the 4 bytes it holds.
  size = sizeof roomy;
  // The value was stored as "n", so this call checks the case-insensitive lookup of value names
  // too.
  EXPECT_EQ(RegQueryValueExW(key, u"N", nullptr, &type, roomy, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 4u);

  size = sizeof roomy;
  EXPECT_EQ(RegQueryValueExW(key, u"none", nullptr, &type, roomy, &size), ERROR_FILE_NOT_FOUND);
  // With a buffer but no size the call cannot know how much room there is, so it is refused before
  // anything is copied.
  EXPECT_EQ(RegQueryValueExW(key, u"n", nullptr, &type, roomy, nullptr), ERROR_INVALID_PARAMETER);
  DWORD reserved = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"n", &reserved, &type, nullptr, &size), ERROR_INVALID_PARAMETER);

  // Names: case-insensitive, their case kept; bad paths refused.
  HKEY other = open(u"SOFTWARE\\tarvo");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(query(other, u"B"), (Stored{REG_BINARY, big}));
  HKEY parent = open(u"software");
  EXPECT_NE(parent, nullptr);
  HKEY same = nullptr;
  // A null subkey opens the same key once more. The result is a handle of its own and is closed
  // separately below.
  EXPECT_EQ(RegOpenKeyExW(other, nullptr, 0, 0, &same), ERROR_SUCCESS);
  EXPECT_EQ(query(same, u"n"), (Stored{REG_DWORD, dword(5)}));
  HKEY bad = nullptr;
  // The literal holds two backslashes in a row, which makes an empty path component; the next call
  // has one at the start of the path.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\\\Tarvo", 0, 0, &bad), ERROR_BAD_PATHNAME);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"\\Software", 0, 0, &bad), ERROR_BAD_PATHNAME);
  // The file is line-based, so a line break in a key name would cut its section header in two.
  // Value names are refused below for the same reason.
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\a\nb", 0, nullptr, 0, 0, nullptr, &bad, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(set(key, u"line\nbreak", REG_DWORD, dword(1)), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegSetValueExW(key, u"x", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);

  DWORD disposition = 0;
  // Creating under another spelling finds the existing key, so the disposition says opened and no
  // second key appears.
  HKEY again = create(u"Software\\TARVO", &disposition);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));

  EXPECT_EQ(RegDeleteValueW(key, u"n"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(key, u"n"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(query(key, u"n"), std::nullopt);

  for (HKEY k : {same, parent, other, again}) EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  // Closed and made-up handles are refused.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(set(key, u"n", REG_DWORD, dword(1)), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegQueryValueExW(key, u"b", nullptr, &type, nullptr, &size), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x1234))), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, UnchangedValuesDoNotRewriteTheFile) {
  HKEY key = create(u"Software\\Tarvo");
  ASSERT_EQ(set(key, u"n", REG_DWORD, dword(5)), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  ASSERT_TRUE(fs::exists(file));
  // Re-open (the file is read again), write the same value: nothing to save.
  key = open(u"Software\\Tarvo");
  ASSERT_NE(key, nullptr);
  // With the file gone, its existence after the close tells whether a save took place. The key
  // read at the open still holds n = 5, so setting 5 again is no change.
  fs::remove(file);
  ASSERT_EQ(set(key, u"n", REG_DWORD, dword(5)), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_FALSE(fs::exists(file));
  // A changed value is saved.
  key = create(u"Software\\Tarvo");
  ASSERT_EQ(set(key, u"n", REG_DWORD, dword(6)), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_NE(readText(file).find("\"n\"=dword:00000006"), std::string::npos);
}

// What a damaged file leaves: the lines skipped (named on stderr), the
// other values, and the file as it was kept beside it.
void saveOneValue();

// An empty kept list means that Software\Tarvo itself is not found, so opening it must fail.
struct Damage {
  const char* what;
  std::string text;
  std::string skippedLines;  // as stderr names them; "" when nothing is skipped
  std::vector<std::u16string> kept;  // values of Software\Tarvo that are read
};

TEST_F(Registry, DamagedLinesAreSkippedAndEverythingElseKept) {
  const std::string top = std::string(kHeader) + "[HKEY_CURRENT_USER\\Software\\Tarvo]\n\"keep\"=dword:00000007\n";
  const std::vector<Damage> cases = {
      {"intact", top + "\"after\"=dword:8\n", "", {u"keep", u"after"}},
      {"garbage line", top + "garbage\n\"after\"=dword:8\n", "line 4 is", {u"keep", u"after"}},
      {"dword:zz", top + "\"a\"=dword:zz\n\"after\"=dword:8\n", "line 4 is", {u"keep", u"after"}},
      {"nine digits", top + "\"a\"=dword:123456789\n\"after\"=dword:8\n", "line 4 is", {u"keep", u"after"}},
      {"bad hex", top + "\"a\"=hex:01,1g\n\"after\"=dword:8\n", "line 4 is", {u"keep", u"after"}},
      {"unknown type", top + "\"a\"=word:1\n\"after\"=dword:8\n", "line 4 is", {u"keep", u"after"}},
      {"cut in a value", top + "\"after\"=dword:8\n\"fmask\"=\"*.mp", "line 5 is", {u"keep", u"after"}},
      {"cut in a section", top + "\"after\"=dword:8\n[HKEY_CURRENT_USER\\Software\\Tar", "line 5 is",
       {u"keep", u"after"}},
      {"damaged section and its values",
       top + "[HKEY_CURRENT_USER\\\\Other]\n\"x\"=dword:1\n\"y\"=dword:2\n[HKEY_CURRENT_USER\\Software\\Tarvo]\n"
             "\"after\"=dword:8\n",
       "lines 4, 5 and 6 are", {u"keep", u"after"}},
      {"no header", "[HKEY_CURRENT_USER\\Software\\Tarvo]\n\"keep\"=dword:00000007\n", "line 1 is", {u"keep"}},
      {"value before any section", std::string(kHeader) + "\"v\"=dword:1\n" + top.substr(sizeof kHeader - 1),
       "line 2 is", {u"keep"}},
      {"not a registry file", "garbage\n", "line 1 is", {}},
      {"empty", "", "", {}},
      {"UTF-16 cut inside its last character",
       std::string("\xFF\xFE", 2) + [] {
         std::string u;
         for (char c : std::string(kHeader) + "[HKEY_CURRENT_USER\\Software\\Tarvo]\n\"keep\"=dword:7\n\"z\"=dword:1") {
           u += c;
           u += '\0';
         }
         return u.substr(0, u.size() - 1);
       }(),
       "line 4 is", {u"keep"}},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with an empty folder, so a .bad copy from the case before can neither
    // satisfy nor upset the checks.
    fs::remove_all(dir);
    fs::create_directories(dir);
    writeText(file, c.text);
    testing::internal::CaptureStderr();
    HKEY key = open(u"Software\\Tarvo");
    const std::string said = testing::internal::GetCapturedStderr();
    const bool skipped = !c.skippedLines.empty();
    if (skipped) {
      EXPECT_NE(said.find(file + ": " + c.skippedLines + " not understood and skipped"), std::string::npos) << said;
      EXPECT_NE(said.find("kept as " + file + ".bad"), std::string::npos) << said;
      // The copy must equal the original byte for byte, including the lines that were skipped,
      // because the saved file no longer has them.
      EXPECT_EQ(readText(file + ".bad"), c.text);
    } else {
      EXPECT_EQ(said, "");
      EXPECT_FALSE(fs::exists(file + ".bad"));
    }
    if (c.kept.empty()) {
      EXPECT_EQ(key, nullptr);
      key = create(u"Software\\Tarvo");
    }
    ASSERT_NE(key, nullptr);
    for (const std::u16string& name : c.kept) EXPECT_TRUE(query(key, name.c_str()).has_value()) << Utf16ToUtf8(name);
    EXPECT_EQ(query(key, u"keep").has_value(), !c.kept.empty());
    // No value has been set when a key was found, yet the cleaned file must be on disk after this
    // close. Skipping lines therefore has to count as a change that needs saving.
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    // The next read finds the file saved without the skipped lines: nothing
    // more is said and no second copy is made.
    testing::internal::CaptureStderr();
    key = open(u"Software\\Tarvo");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    if (key) {
      for (const std::u16string& name : c.kept) EXPECT_TRUE(query(key, name.c_str()).has_value());
      EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    }
    std::vector<std::string> expected{"registry.reg"};
    // The list is in sorted order, as folderEntries returns it. Comparing the whole folder also
    // catches a temporary file left behind by the save.
    if (skipped) expected.insert(expected.begin() + 1, "registry.reg.bad");
    if (fs::exists(file)) {
      EXPECT_EQ(folderEntries(dir), expected);
    }
  }
}

TEST_F(Registry, EveryDamagedFileKeepsACopyOfItsOwn) {
  const std::string damaged = std::string(kHeader) + "[HKEY_CURRENT_USER\\Software\\Tarvo]\n\"n\"=dword:zz\n";
  for (int round = 0; round < 3; ++round) {
    // The round number makes the three damaged files differ, so the checks at the end can tell
    // which copy came from which round and that none was overwritten.
    writeText(file, damaged + "\"round\"=dword:" + std::to_string(round) + "\n");
    testing::internal::CaptureStderr();
    HKEY key = open(u"Software\\Tarvo");
    // The text is not needed, but the capture has to be ended before the next round starts
    // another.
    testing::internal::GetCapturedStderr();
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(query(key, u"round"), (Stored{REG_DWORD, dword(static_cast<uint32_t>(round))}));
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  }
  EXPECT_EQ(readText(file + ".bad"), damaged + "\"round\"=dword:0\n");
  EXPECT_EQ(readText(file + ".bad.1"), damaged + "\"round\"=dword:1\n");
  EXPECT_EQ(readText(file + ".bad.2"), damaged + "\"round\"=dword:2\n");
  EXPECT_EQ(readText(file).find("dword:zz"), std::string::npos);
}

TEST_F(Registry, ANamedPipeAtThePathIsNeitherWaitedForNorReplaced) {
  ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
  // Opening a pipe for reading normally blocks until a writer appears. SIGALRM ends the process by
  // default, so a hang becomes a failure after 60 seconds; alarm(0) below cancels it.
  alarm(60);  // a wait for a writer would end the test here
  testing::internal::CaptureStderr();
  EXPECT_EQ(open(u"Software\\Tarvo"), nullptr);
  HKEY key = create(u"Software\\Tarvo");
  ASSERT_EQ(set(key, u"n", REG_DWORD, dword(1)), ERROR_SUCCESS);
  // Creating the key and setting the value work in memory even though the path cannot be read. The
  // close, which has to save, is where the error shows.
  EXPECT_EQ(RegCloseKey(key), ERROR_CANTWRITE);
  const std::string said = testing::internal::GetCapturedStderr();
  alarm(0);
  EXPECT_NE(said.find(file + ": not a readable regular file"), std::string::npos) << said;
  // The second search starts one character after the first match and must find nothing, although
  // both the open and the create came across the pipe.
  EXPECT_EQ(said.find("regular file", said.find("regular file") + 1), std::string::npos) << "said once: " << said;
  struct stat st;
  // lstat looks at the entry itself; a save that renamed a new file over the pipe would show up
  // here as a regular file.
  ASSERT_EQ(lstat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(Registry, TemporaryFilesOfAKilledSaveGoWithTheNextSave) {
  saveOneValue();
  // What a save killed before its rename leaves, and one a live saver holds.
  writeText(file + ".tmp.Ab12Cd", "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\Soft");
  writeText(file + ".tmp.Ef34Gh", "");
  // Gives the empty file a time far in the past, while the other two temporary files are fresh. Of
  // those, the one without a lock must go as well, so the lock is what spares the third.
  const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  utimensat(AT_FDCWD, (file + ".tmp.Ef34Gh").c_str(), old, 0);
  writeText(file + ".tmp.Live00", "being written");
  const int live = ::open((file + ".tmp.Live00").c_str(), O_RDONLY);
  // A flock lock belongs to the open file description, so it conflicts with a lock tried through
  // another open of the file, even in the same process. It stands for a saver still running and is
  // held until the close at the end.
  ASSERT_EQ(flock(live, LOCK_EX), 0);
  // Shares the beginning "registry.reg.tmp" but has no dot after it, so a clean-up that matched
  // too loosely would delete it.
  writeText(dir + "/registry.reg.tmpfile", "not ours");
  EXPECT_EQ(folderEntries(dir).size(), 5u);
  HKEY key = create(u"Software\\Tarvo");
  ASSERT_EQ(set(key, u"n", REG_DWORD, dword(2)), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(folderEntries(dir),
            (std::vector<std::string>{"registry.reg", "registry.reg.tmp.Live00", "registry.reg.tmpfile"}));
  ::close(live);
}

TEST_F(Registry, HandEditedFileWithOddValuesIsRead) {
  // Mixes what people and other tools write: a byte order mark, CRLF, comments, stray spaces,
  // short and upper-case numbers, folded hex lines, deletions with a minus sign, and section names
  // in another case.
  writeText(file,
            "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
            "\r\n"
            "; edited by hand\r\n"
            "[HKEY_CURRENT_USER\\Software\\Odd]\r\n"
            "\"short\"=dword:2A\r\n"
            "\"upper\"=DWORD:00ABCDEF  \r\n"
            "  \"spaced\" = dword:1\r\n"
            "\"bin\"=hex:0A,FF,\\\r\n"
            "  10,20\r\n"
            "\"split twice\"=hex(3):01,\\\r\n"
            "    02,\\\r\n"
            "    03\r\n"
            "@=\"def\"\r\n"
            "\"gone\"=dword:1\r\n"
            "\"gone\"=-\r\n"
            "\"path\"=\"C:\\\\dir\\\\\"\r\n"
            "\"latin\"=\"caf\xE9\"\r\n"
            "\"typed\"=hex(2):41,00,00,00\r\n"
            "\r\n"
            "\r\n"
            "[hkey_current_user\\software\\odd\\Child]\r\n"
            "\"x\"=dword:00000005\r\n"
            "[HKEY_CURRENT_USER\\Software\\Removed]\r\n"
            "\"y\"=dword:1\r\n"
            "[-HKEY_CURRENT_USER\\Software\\Removed]\r\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Other]\r\n"
            "\"kept\"=dword:00000001\r\n");
  HKEY key = open(u"Software\\Odd");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(query(key, u"short"), (Stored{REG_DWORD, dword(0x2a)}));
  EXPECT_EQ(query(key, u"upper"), (Stored{REG_DWORD, dword(0xabcdef)}));
  EXPECT_EQ(query(key, u"spaced"), (Stored{REG_DWORD, dword(1)}));
  EXPECT_EQ(query(key, u"bin"), (Stored{REG_BINARY, {0x0a, 0xff, 0x10, 0x20}}));
  // Type 3 is REG_BINARY, so hex(3): means the same as plain hex:, the form in which the value is
  // saved below. The backslashes join three lines into one value.
  EXPECT_EQ(query(key, u"split twice"), (Stored{REG_BINARY, {1, 2, 3}}));
  EXPECT_EQ(query(key, nullptr), (Stored{REG_SZ, wide(u"def")}));
  EXPECT_EQ(query(key, u"gone"), std::nullopt);
  EXPECT_EQ(query(key, u"path"), (Stored{REG_SZ, wide(u"C:\\dir\\")}));
  // The byte E9 alone is not valid UTF-8 although the file begins with a UTF-8 mark. It is read as
  // a single-byte é, and the save below writes it as C3 A9.
  EXPECT_EQ(query(key, u"latin"), (Stored{REG_SZ, wide(u"caf\u00e9")}));
  EXPECT_EQ(query(key, u"typed"), (Stored{REG_EXPAND_SZ, {0x41, 0, 0, 0}}));
  HKEY child = open(u"Software\\Odd\\child");
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(query(child, u"x"), (Stored{REG_DWORD, dword(5)}));
  EXPECT_EQ(open(u"Software\\Removed"), nullptr);

  // A change rewrites the file in the regular form; other roots are kept.
  ASSERT_EQ(set(key, u"new", REG_DWORD, dword(9)), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(child), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  std::string text = readText(file);
  EXPECT_EQ(text.rfind(kHeader, 0), 0u);
  EXPECT_NE(text.find("\"short\"=dword:0000002a\n"), std::string::npos);
  EXPECT_NE(text.find("\"split twice\"=hex:01,02,03\n"), std::string::npos);
  EXPECT_NE(text.find("\"latin\"=\"caf\xC3\xA9\"\n"), std::string::npos);
  EXPECT_NE(text.find("\n[HKEY_CURRENT_USER\\Software\\Odd\\Child]\n\"x\"=dword:00000005\n"), std::string::npos);
  EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\Software\\Other]\n\"kept\"=dword:00000001\n"), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text.find("Removed"), std::string::npos);
}

TEST_F(Registry, RegeditUtf16FilesAndRegedit4HeadersAreRead) {
  // Written low byte first, U+FEFF becomes FF FE, the mark by which the reader can tell UTF-16
  // from UTF-8.
  std::u16string text = u"\uFEFFWindows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\W]\r\n"
                        u"\"name\"=\"\u00e9t\u00e9\"\r\n";
  Bytes bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<BYTE>(c & 0xFF));
    bytes.push_back(static_cast<BYTE>(c >> 8));
  }
  testsupport::writeFile(file, bytes);
  HKEY key = open(u"Software\\W");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(query(key, u"name"), (Stored{REG_SZ, wide(u"\u00e9t\u00e9")}));
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  // The handle from the first half is closed by now, so the next open reads this new text.
  writeText(file, "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Four]\n\"n\"=dword:00000004\n");
  key = open(u"Software\\Four");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(query(key, u"n"), (Stored{REG_DWORD, dword(4)}));
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

// Restores a resource limit and the signal disposition when a test ends.
struct FileSizeLimit {
  rlimit old{};
  void (*oldHandler)(int) = nullptr;
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old);
    // Must come before the limit is lowered: by default SIGXFSZ ends the process, while with the
    // signal ignored a write beyond the limit fails with an error that the save can report.
    oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit lim = old;
    // Only the soft limit is lowered. With the hard limit as it was, the destructor can raise the
    // soft one again without privileges.
    lim.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() {
    // The limit goes back first, so the signal stays ignored for as long as the low limit holds.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
  }
};

TEST_F(Registry, FailedSaveLeavesThePreviousFileWhole) {
  HKEY key = create(u"Software\\Tarvo");
  ASSERT_EQ(set(key, u"n", REG_DWORD, dword(1)), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  const std::string before = readText(file);

  key = open(u"Software\\Tarvo");
  ASSERT_NE(key, nullptr);
  // As hex text, 8192 bytes take about 24 KB, far above the 1024-byte limit below, so the save is
  // sure to fail.
  ASSERT_EQ(set(key, u"big", REG_BINARY, Bytes(8192, 0x55)), ERROR_SUCCESS);
  {
    // The write of the new file stops part-way.
    FileSizeLimit limit(1024);
    EXPECT_EQ(RegCloseKey(key), ERROR_CANTWRITE);
  }
  EXPECT_EQ(readText(file), before);
  // The unfinished temporary file has to be removed by the failed save itself.
  EXPECT_EQ(folderEntries(dir), std::vector<std::string>{"registry.reg"});

  // The change is still held and goes out with the next save.
  key = open(u"Software\\Tarvo");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(query(key, u"big"), (Stored{REG_BINARY, Bytes(8192, 0x55)}));
  // Saves while the handle stays open, so the key still has to be closed afterwards.
  EXPECT_EQ(RegFlushKey(key), ERROR_SUCCESS);
  EXPECT_NE(readText(file).find("\"big\"=hex:55,55"), std::string::npos);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(Registry, ReadOnlyFolderFailsTheSaveCleanly) {
  if (geteuid() == 0) GTEST_SKIP() << "running as root: folder permissions do not stop writes";
  HKEY key = create(u"Software\\Tarvo");
  ASSERT_EQ(set(key, u"n", REG_DWORD, dword(1)), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  const std::string before = readText(file);
  key = open(u"Software\\Tarvo");
  ASSERT_EQ(set(key, u"n", REG_DWORD, dword(2)), ERROR_SUCCESS);
  // Without write permission on the folder no file can be created or renamed in it, although
  // registry.reg itself stays writable. The mode is put back below, so that the folder can be used
  // and removed again.
  chmod(dir.c_str(), 0555);
  EXPECT_EQ(RegCloseKey(key), ERROR_CANTWRITE);
  chmod(dir.c_str(), 0755);
  EXPECT_EQ(readText(file), before);
  EXPECT_EQ(folderEntries(dir), std::vector<std::string>{"registry.reg"});
}

TEST_F(Registry, SomethingUnreadableAtThePathIsNeverReplaced) {
  // A directory at the path makes both reading and replacing fail; the file inside shows whether
  // its contents were touched.
  fs::create_directory(file);
  writeText(file + "/inside", "mine");
  EXPECT_EQ(open(u"Software\\Tarvo"), nullptr);
  HKEY key = create(u"Software\\Tarvo");
  ASSERT_EQ(set(key, u"n", REG_DWORD, dword(1)), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_CANTWRITE);
  EXPECT_TRUE(fs::is_directory(file));
  EXPECT_EQ(readText(file + "/inside"), "mine");
}

// Sets an environment variable for the life of the object.
struct EnvVar {
  std::string name;
  std::optional<std::string> old;
  EnvVar(const char* n, const char* value) : name(n) {
    // The old value is copied because a later setenv may invalidate the pointer from getenv. An
    // empty optional means that the variable was not set, which the destructor restores by
    // unsetting it and not by storing an empty string.
    if (const char* o = getenv(n)) old = o;
    if (value)
      setenv(n, value, 1);
    else
      unsetenv(n);
  }
  ~EnvVar() {
    if (old)
      setenv(name.c_str(), old->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
};

// A failed ASSERT returns from this helper only; the calling test goes on and fails at its own
// checks.
void saveOneValue() {
  HKEY key = create(u"Software\\Tarvo");
  ASSERT_EQ(set(key, u"n", REG_DWORD, dword(1)), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(Registry, FileLocationFollowsTheEnvironment) {
  EnvVar noExplicit("QMTARVO_REGISTRY", nullptr);
  {
    // Nothing creates this folder beforehand, so the save has to make both cfg and the qmtarvo
    // folder in it.
    std::string cfg = dir + "/cfg";
    EnvVar xdg("XDG_CONFIG_HOME", cfg.c_str());
    saveOneValue();
    EXPECT_TRUE(fs::is_regular_file(cfg + "/qmtarvo/registry.reg"));
  }
  std::string home = dir + "/home";
  EnvVar homeVar("HOME", home.c_str());
  {
    EnvVar xdg("XDG_CONFIG_HOME", nullptr);
    saveOneValue();
    EXPECT_TRUE(fs::is_regular_file(home + "/.config/qmtarvo/registry.reg"));
  }
  {
    // A relative XDG_CONFIG_HOME does not count.
    fs::remove_all(home);
    EnvVar xdg("XDG_CONFIG_HOME", "relative");
    saveOneValue();
    EXPECT_TRUE(fs::is_regular_file(home + "/.config/qmtarvo/registry.reg"));
    EXPECT_FALSE(fs::exists("relative"));
  }
}

TEST_F(Registry, ConcurrentUsersSeeTheirOwnValues) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      std::u16string path = u"Software\\Tarvo\\T" + std::u16string(1, static_cast<char16_t>(u'0' + t));
      for (int i = 0; i < kRounds; ++i) {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, 0, nullptr, &key, nullptr) != 0) {
          ADD_FAILURE() << "create failed";
          return;
        }
        // Rounds stay below 1000, so no two threads write the same number: thread 2 writes 2000 to
        // 2099. A value from another thread would be noticed at once by the query.
        Bytes v = dword(static_cast<uint32_t>(t * 1000 + i));
        EXPECT_EQ(set(key, u"n", REG_DWORD, v), ERROR_SUCCESS);
        EXPECT_EQ(query(key, u"n"), (Stored{REG_DWORD, v}));
        EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::string text = readText(file);
  for (int t = 0; t < kThreads; ++t) {
    char line[64];
    // The last round leaves t * 1000 + 99; for thread 2 that is 2099, written as dword:00000833.
    // The pattern spans the section line and the value, so a number saved under the wrong key does
    // not match.
    snprintf(line, sizeof line, "[HKEY_CURRENT_USER\\Software\\Tarvo\\T%d]\n\"n\"=dword:%08x\n", t,
             t * 1000 + kRounds - 1);
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
}

// Killed at any moment of its saves, a program leaves the settings file as
// the last finished save made it or as the one under way makes it, whole:
// the next run reads every value, nothing goes back, nothing is set aside
// as damaged. Each round forks a saver that first reports what it reads,
// then saves new values as fast as it can until it is killed, at a random
// moment after its first save.
TEST_F(Registry, ASaveKilledAnywhereLeavesTheOldOrTheNewFileWhole) {
  constexpr size_t kPadBytes = 16384;  // a file of several writes
  struct Seen {
    uint32_t generation;  // 0: the file held none yet
    uint32_t whole;       // 1: the values read are those of one save
  };
  // The saver: reports, then saves generation after generation.
  auto saver = [&](int report) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Tarvo", 0, nullptr, 0, 0, nullptr, &key, nullptr) != 0)
      _exit(2);
    // The starting state of a first run: with no "gen" value to read, generation stays 0 and the
    // check counts as passed.
    Seen seen{0, 1};
    DWORD type = 0, size = 4;
    if (RegQueryValueExW(key, u"gen", nullptr, &type, reinterpret_cast<BYTE*>(&seen.generation), &size) == 0) {
      Bytes pad(kPadBytes);
      DWORD padSize = static_cast<DWORD>(pad.size());
      // The padding is filled with the low byte of its generation, so 300 goes with bytes of 2c.
      // Neighbouring generations differ in that byte, so a file mixing two successive saves would
      // be noticed.
      seen.whole = RegQueryValueExW(key, u"pad", nullptr, &type, pad.data(), &padSize) == 0 &&
                   padSize == kPadBytes && pad == Bytes(kPadBytes, static_cast<BYTE>(seen.generation));
    }
    if (write(report, &seen, sizeof seen) != static_cast<ssize_t>(sizeof seen)) _exit(3);
    // Has no end condition: the saver runs until SIGKILL, so the child never returns into the test
    // framework's code.
    for (uint32_t g = seen.generation + 1;; ++g) {
      const Bytes pad(kPadBytes, static_cast<BYTE>(g));
      set(key, u"pad", REG_BINARY, pad);
      set(key, u"gen", REG_DWORD, dword(g));
      // Both values are set before this one flush, so a file on disk should hold a matching pair.
      RegFlushKey(key);
      // After its first save the saver may be killed: the kill then falls
      // somewhere in the saves that follow.
      if (g == seen.generation + 1 && write(report, "s", 1) != 1) _exit(3);
    }
  };
  auto startSaver = [&](Seen& seen) {
    int fds[2];
    if (pipe(fds) != 0) return pid_t{-1};
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      saver(fds[1]);
    }
    // The parent gives up its write end so that read returns end of file if the child exits early;
    // with it open, the parent would wait forever.
    close(fds[1]);
    char saved = 0;
    // Blocks until the report and then the "s" byte have arrived, so the pid is returned only
    // after the child has been through its first save.
    const bool reported = read(fds[0], &seen, sizeof seen) == static_cast<ssize_t>(sizeof seen) &&
                          read(fds[0], &saved, 1) == 1;
    close(fds[0]);
    return reported ? pid : pid_t{-1};
  };

  // The fixed seed repeats the same delays in each run, though where a kill falls still depends on
  // scheduling.
  std::mt19937 random(23);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  uint32_t last = 0;
  int rounds = 0;
  // Runs at least 20 rounds however slow the machine is, then goes on until three seconds have
  // passed or 400 rounds are done.
  while (rounds < 20 || (rounds < 400 && std::chrono::steady_clock::now() < until)) {
    Seen seen{};
    const pid_t pid = startSaver(seen);
    ASSERT_GT(pid, 0) << "round " << rounds;
    usleep(static_cast<useconds_t>(random() % 4000));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ASSERT_EQ(seen.whole, 1u) << "round " << rounds << ": the file held values of two saves";
    // The last round's saver finished a save: at least that one is kept.
    if (rounds > 0) {
      // If the last saver read generation 5, it had saved 6 before it could be killed, so this one
      // must read 6 or more. Reading 5 again would mean that a finished save was lost.
      ASSERT_GT(seen.generation, last) << "round " << rounds << ": the file went back or was lost";
    }
    last = seen.generation;
    ++rounds;
  }
  // A kill is judged by the saver started after it, so the last round needs one more start to be
  // checked.
  Seen final{};
  const pid_t pid = startSaver(final);
  ASSERT_GT(pid, 0);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(final.whole, 1u);
  EXPECT_GT(final.generation, last);
  // Temporary files from a killed save may still be there; only a copy set aside as damaged counts
  // as a failure.
  for (const std::string& name : folderEntries(dir))
    EXPECT_EQ(name.find(".bad"), std::string::npos) << name << " set aside as damaged";
  RecordProperty("rounds", rounds);
}

}  // namespace
