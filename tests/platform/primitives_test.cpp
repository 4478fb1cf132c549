/*
 * Tests the thin file and memory calls that return an error code directly, with 0 for success, and
 * pass counts and positions back through their arguments. Files are prepared and inspected on the
 * host side through Host(), while the calls under test use device paths. Hooks record the size of
 * each read request and set the memory figures, and the fixture removes those two after every
 * test.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/testing.h"
#include "platform/win32.h"
#include "player/engine/primitives.h"
#include "tests/platform/device_root.h"
#include "tests/support/support.h"

using testsupport::readFile;
using testsupport::writeFile;

namespace {

std::vector<DWORD> gPieces;  // ReadFile requests seen by the observer
void RecordPiece(DWORD asked) { gPieces.push_back(asked); }

class Primitives : public DeviceRootTest {
 protected:
  // Clears the hooks here as well, so that a test stopped early by an assertion does not pass them
  // on to the next one.
  void TearDown() override {
    TestSetReadFileObserver(nullptr);
    TestRestoreMemoryStatus();
    DeviceRootTest::TearDown();
  }
  // Each byte follows from its index, with a shift of one for every 512 bytes: index 1 gives 7,
  // index 512 gives 3584 + 1, which is 1 as a byte.
  std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    return v;
  }
  // A failed open is recorded but does not stop the test; the caller then gets whatever the handle
  // holds, null at first.
  HANDLE Open(const WCHAR* path, DWORD access, DWORD* size = nullptr) {
    HANDLE h = nullptr;
    EXPECT_EQ(FileOpen(path, access, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL, &h, size), 0u);
    return h;
  }
};

TEST_F(Primitives, OpenReportsSizeAndErrors) {
  writeFile(Host("t.mp3"), Pattern(1234));
  DWORD size = 0;
  HANDLE h = Open(u"\\t.mp3", GENERIC_READ, &size);
  EXPECT_EQ(size, 1234u);
  EXPECT_EQ(FileClose(h), 0u);
  EXPECT_EQ(FileClose(h), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  HANDLE none = reinterpret_cast<HANDLE>(0x77);
  EXPECT_EQ(FileOpen(u"\\missing.mp3", GENERIC_READ, 0, 0, &none, nullptr), 2u);
  EXPECT_EQ(none, reinterpret_cast<HANDLE>(0x77));  // untouched on failure
  // Stepping above the root is answered as a missing path (3), unlike the missing file (2) before
  // it.
  EXPECT_EQ(FileOpen(u"\\..\\x.mp3", GENERIC_READ, 0, 0, &none, nullptr), 3u);
}

TEST_F(Primitives, ReadsInPiecesOf128KB) {
  std::vector<uint8_t> data = Pattern(300000);
  writeFile(Host("big.bin"), data);
  HANDLE h = Open(u"big.bin", GENERIC_READ);
  std::vector<uint8_t> buf(300000);
  // The count works both ways: bytes wanted going in, bytes read coming out. It must be set again
  // before every call.
  DWORD count = 300000;
  gPieces.clear();
  TestSetReadFileObserver(RecordPiece);
  EXPECT_EQ(FileRead(h, &count, buf.data()), 0u);
  TestSetReadFileObserver(nullptr);
  // Two full pieces make 262144 bytes, which leaves 37856 for the third.
  EXPECT_EQ(gPieces, (std::vector<DWORD>{131072, 131072, 37856}));
  EXPECT_EQ(count, 300000u);
  EXPECT_EQ(buf, data);
  FileClose(h);
}

TEST_F(Primitives, ShortReadIs38WithTheCountRead) {
  std::vector<uint8_t> data = Pattern(200000);
  writeFile(Host("short.bin"), data);
  HANDLE h = Open(u"short.bin", GENERIC_READ);
  std::vector<uint8_t> buf(300000, 0xEE);
  DWORD count = 300000;
  gPieces.clear();
  TestSetReadFileObserver(RecordPiece);
  EXPECT_EQ(FileRead(h, &count, buf.data()), 38u);
  TestSetReadFileObserver(nullptr);
  EXPECT_EQ(count, 200000u);
  // The second piece brings only 200000 - 131072 = 68928 bytes, and that ends the loop without a
  // third request.
  EXPECT_EQ(gPieces, (std::vector<DWORD>{131072, 131072}));  // the second piece came back short
  EXPECT_TRUE(std::equal(data.begin(), data.end(), buf.begin()));
  // The byte just past the data still has its fill value, so the short read wrote no further here.
  EXPECT_EQ(buf[200000], 0xEE);
  // At the end: 38 and nothing read.
  count = 10;
  EXPECT_EQ(FileRead(h, &count, buf.data()), 38u);
  EXPECT_EQ(count, 0u);
  // A read of nothing succeeds.
  count = 0;
  EXPECT_EQ(FileRead(h, &count, buf.data()), 0u);
  FileClose(h);
}

TEST_F(Primitives, FailingReadPassesTheErrorWithTheCount) {
  writeFile(Host("w.bin"), Pattern(10));
  HANDLE h = Open(u"w.bin", GENERIC_WRITE);
  char buf[10];
  DWORD count = 10;
  EXPECT_EQ(FileRead(h, &count, buf), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(count, 0u);
  FileClose(h);
}

TEST_F(Primitives, SeekMovesAndReportsThePosition) {
  writeFile(Host("s.bin"), Pattern(1000));
  HANDLE h = Open(u"s.bin", GENERIC_READ);
  DWORD pos = 100;
  EXPECT_EQ(FileSeek(h, FILE_BEGIN, &pos), 0u);
  EXPECT_EQ(pos, 100u);
  // As a DWORD this is 4294967256, but it is taken as -40 and moves the position from 100 to 60.
  pos = static_cast<DWORD>(-40);  // a signed distance
  EXPECT_EQ(FileSeek(h, FILE_CURRENT, &pos), 0u);
  EXPECT_EQ(pos, 60u);
  pos = 0;
  EXPECT_EQ(FileSeek(h, FILE_END, &pos), 0u);
  EXPECT_EQ(pos, 1000u);
  // 2000 back from the end at 1000 would be position -1000.
  pos = static_cast<DWORD>(-2000);
  EXPECT_EQ(FileSeek(h, FILE_END, &pos), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
  EXPECT_EQ(pos, static_cast<DWORD>(-2000));  // unchanged on failure
  FileClose(h);
}

TEST_F(Primitives, WriteAndTruncationByAZeroLengthWrite) {
  writeFile(Host("log.txt"), std::vector<uint8_t>(100, 'a'));
  HANDLE h = Open(u"log.txt", GENERIC_READ | GENERIC_WRITE);
  DWORD pos = 10;
  ASSERT_EQ(FileSeek(h, FILE_BEGIN, &pos), 0u);
  DWORD count = 3;
  EXPECT_EQ(FileWrite(h, &count, "xyz"), 0u);
  EXPECT_EQ(count, 3u);
  // Zero bytes with a buffer is a mistake and changes nothing.
  count = 0;
  EXPECT_EQ(FileWrite(h, &count, "q"), 87u);
  EXPECT_EQ(readFile(Host("log.txt")).size(), 100u);
  // Zero bytes without a buffer cuts the file at the position.
  count = 0;
  // The write at 10 left the position at 13, and the refused call did not move it, so 13 bytes
  // remain: ten of the old ones and "xyz".
  EXPECT_EQ(FileWrite(h, &count, nullptr), 0u);
  FileClose(h);
  const char want[] = "aaaaaaaaaaxyz";
  EXPECT_EQ(readFile(Host("log.txt")), std::vector<uint8_t>(want, want + 13));
}

TEST_F(Primitives, WriteFailuresPassTheError) {
  writeFile(Host("ro.txt"), Pattern(5));
  HANDLE h = Open(u"ro.txt", GENERIC_READ);
  DWORD count = 2;
  EXPECT_EQ(FileWrite(h, &count, "ab"), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  count = 0;
  // Truncation needs write access just as an ordinary write does.
  EXPECT_EQ(FileWrite(h, &count, nullptr), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  FileClose(h);
  EXPECT_EQ(readFile(Host("ro.txt")), Pattern(5));
}

TEST_F(Primitives, ShortWriteIs39) {
  // A full volume takes part of the data: a tiny tmpfs when mounting is allowed.
  std::string card = Host("full");
  ASSERT_EQ(testsupport::run("mkdir -p " + testsupport::shellQuote(card)), 0);
  if (testsupport::run("mount -t tmpfs -o size=8k tarvo-full " + testsupport::shellQuote(card) + " 2>/dev/null") != 0)
    GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  HANDLE h = nullptr;
  // Results are only collected while the volume is mounted and checked after umount, so a failed
  // assertion cannot leave the mount behind.
  DWORD created = FileCreateNew(u"\\full\\f.bin");
  DWORD opened = FileOpen(u"\\full\\f.bin", GENERIC_WRITE, 0, 0, &h, nullptr);
  std::vector<uint8_t> data(64 * 1024, 1);
  DWORD count = static_cast<DWORD>(data.size());
  // 64 KB cannot fit in 8 KB. A partial write has no system error of its own and becomes 39; the
  // next write stores nothing, so the system's disk full error comes through.
  DWORD first = FileWrite(h, &count, data.data());
  count = static_cast<DWORD>(data.size());
  DWORD second = FileWrite(h, &count, data.data());  // nothing more fits
  FileClose(h);
  testsupport::run("umount " + testsupport::shellQuote(card));
  ASSERT_EQ(created, 0u);
  ASSERT_EQ(opened, 0u);
  EXPECT_EQ(first, 39u);
  EXPECT_EQ(second, static_cast<DWORD>(ERROR_DISK_FULL));
}

TEST_F(Primitives, CreateNewLeavesAnExistingFileUntouched) {
  EXPECT_EQ(FileCreateNew(u"\\qm_excpt.txt"), 0u);
  EXPECT_TRUE(readFile(Host("qm_excpt.txt")).empty());
  writeFile(Host("qm_excpt.txt"), std::vector<uint8_t>{'l', 'o', 'g'});
  // 80 says the file exists. Its text must survive, as the call never opens an old file for
  // truncation.
  EXPECT_EQ(FileCreateNew(u"\\qm_excpt.txt"), 80u);
  EXPECT_EQ(readFile(Host("qm_excpt.txt")), (std::vector<uint8_t>{'l', 'o', 'g'}));
}

TEST_F(Primitives, Delete) {
  writeFile(Host("gone.txt"), Pattern(1));
  // The name is found whatever its case. The second call uses the exact spelling, so its 2 means
  // the file is really gone.
  EXPECT_EQ(FileDelete(u"GONE.TXT"), 0u);
  EXPECT_EQ(FileDelete(u"gone.txt"), 2u);
}

TEST_F(Primitives, Pages) {
  EXPECT_EQ(PagesAlloc(1, 65536), nullptr);
  EXPECT_EQ(PagesAlloc(0, 0), nullptr);
  auto* p = static_cast<uint8_t*>(PagesAlloc(0, 2 * 65536));
  ASSERT_NE(p, nullptr);
  p[0] = 1;
  p[2 * 65536 - 1] = 2;
  // Both refused calls must leave the block alone, since the proper release after them has to
  // succeed.
  EXPECT_EQ(PagesFree(1, p), 87u);
  EXPECT_EQ(PagesFree(0, nullptr), 87u);
  EXPECT_EQ(PagesFree(0, p), 0u);
  EXPECT_EQ(PagesFree(0, p), 9u);  // already released
  // One byte over the limit makes the underlying allocation fail, which shows as null.
  TestFailVirtualAllocAbove(65536);
  EXPECT_EQ(PagesAlloc(0, 65537), nullptr);
  TestFailVirtualAllocAbove(0);
}

TEST_F(Primitives, FreePhysMemory) {
  EXPECT_EQ(FreePhysMemory(1), 0u);
  EXPECT_GT(FreePhysMemory(0), 0u);
  // TearDown puts the real figures back.
  TestSetAvailPhys(8 * 1024 * 1024);
  EXPECT_EQ(FreePhysMemory(0), 8u * 1024 * 1024);
}

}  // namespace
