/*
 * Exercises page allocation, local allocation and the memory status record through the platform
 * layer's Win32 calls. Error codes are read straight after the failing call, because a later call
 * may replace them. Two test hooks, a size limit on allocations and a fixed figure for free
 * memory, change what the layer answers. Each is undone in the case that sets it, so that later
 * cases see ordinary behaviour.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/win32.h"
#include "platform/testing.h"

namespace {

TEST(VirtualMemory, CommittedPagesAreZeroedAndWritable) {
  // 196609 bytes is one more than 48 pages of 4096, so the loop's last probe, at offset 196608,
  // lands on the only requested byte of the last page.
  const SIZE_T size = 3 * 65536 + 1;
  auto* p = static_cast<uint8_t*>(VirtualAlloc(nullptr, size, MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(p, nullptr);
  for (SIZE_T i = 0; i < size; i += 4096) EXPECT_EQ(p[i], 0);
  std::memset(p, 0x5A, size);
  EXPECT_EQ(p[size - 1], 0x5A);
  EXPECT_FALSE(VirtualFree(p, size, MEM_RELEASE));  // release takes size 0
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(VirtualFree(p + 4096, 0, MEM_RELEASE));  // and the base address
  EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
  EXPECT_FALSE(VirtualFree(p, 0, MEM_RELEASE));  // once
}

TEST(VirtualMemory, ReserveThenCommit) {
  auto* base = static_cast<uint8_t*>(VirtualAlloc(nullptr, 1 << 20, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_NE(base, nullptr);
  // The 100 bytes from base + 65546 lie within the page that starts at base + 65536, so writing
  // part[0] and part[99] stays inside the committed page.
  auto* part = static_cast<uint8_t*>(VirtualAlloc(base + 65536 + 10, 100, MEM_COMMIT, PAGE_READWRITE));
  ASSERT_EQ(part, base + 65536);  // rounded down to its page
  part[0] = 1;
  part[99] = 2;
  EXPECT_EQ(VirtualAlloc(base + (1 << 20), 4096, MEM_COMMIT, PAGE_READWRITE), nullptr);  // outside
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
  // Decommitting keeps the address range reserved, which is why the next call can commit the same
  // page again.
  EXPECT_TRUE(VirtualFree(part, 4096, MEM_DECOMMIT));
  ASSERT_EQ(VirtualAlloc(part, 4096, MEM_COMMIT, PAGE_READWRITE), part);
  EXPECT_EQ(part[0], 0);  // decommitted contents are gone
  EXPECT_TRUE(VirtualFree(base, 0, MEM_RELEASE));
}

TEST(VirtualMemory, BadRequests) {
  EXPECT_EQ(VirtualAlloc(nullptr, 0, MEM_COMMIT, PAGE_READWRITE), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(VirtualAlloc(nullptr, 4096, MEM_COMMIT, 0x40 /* execute */), nullptr);
  EXPECT_EQ(VirtualAlloc(nullptr, 4096, 0, PAGE_READWRITE), nullptr);
  int local;
  EXPECT_FALSE(VirtualFree(&local, 0, MEM_RELEASE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
}

TEST(VirtualMemory, TestsCanMakeLargeRequestsFail) {
  // The limit itself still passes: 1048576 bytes succeed and 1048577 fail.
  TestFailVirtualAllocAbove(1 << 20);
  void* small = VirtualAlloc(nullptr, 1 << 20, MEM_COMMIT, PAGE_READWRITE);
  void* large = VirtualAlloc(nullptr, (1 << 20) + 1, MEM_COMMIT, PAGE_READWRITE);
  // Saved at once, since the hook and the next allocation come before the check.
  DWORD error = GetLastError();
  // Zero lifts the limit instead of refusing everything.
  TestFailVirtualAllocAbove(0);
  void* again = VirtualAlloc(nullptr, (1 << 20) + 1, MEM_COMMIT, PAGE_READWRITE);
  EXPECT_NE(small, nullptr);
  EXPECT_EQ(large, nullptr);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_NE(again, nullptr);
  VirtualFree(small, 0, MEM_RELEASE);
  VirtualFree(again, 0, MEM_RELEASE);
}

TEST(LocalMemory, ZeroInitAndFree) {
  auto* p = static_cast<uint8_t*>(LocalAlloc(LMEM_ZEROINIT, 1000));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(p[i], 0) << i;
  EXPECT_EQ(LocalFree(p), nullptr);
  // A request for no bytes still yields a pointer that has to be freed. LocalFree answers null for
  // success.
  void* empty = LocalAlloc(LPTR, 0);
  EXPECT_NE(empty, nullptr);
  EXPECT_EQ(LocalFree(empty), nullptr);
  EXPECT_EQ(LocalFree(nullptr), nullptr);
}

TEST(MemoryStatus, ReportsTheHostAndCanBeSetByTests) {
  MEMORYSTATUS st;
  static_assert(sizeof st == 32, "the device's record is 32 bytes");
  GlobalMemoryStatus(&st);
  EXPECT_EQ(st.dwLength, 32u);
  EXPECT_GT(st.dwTotalPhys, 0u);
  EXPECT_GT(st.dwAvailPhys, 0u);
  EXPECT_LE(st.dwAvailPhys, st.dwTotalPhys);
  EXPECT_LE(st.dwMemoryLoad, 100u);

  TestSetAvailPhys(12345678);
  GlobalMemoryStatus(&st);
  EXPECT_EQ(st.dwAvailPhys, 12345678u);
  // Zero is a real reading here, not a way to switch the hook off, hence the separate restore
  // call.
  TestSetAvailPhys(0);
  GlobalMemoryStatus(&st);
  EXPECT_EQ(st.dwAvailPhys, 0u);
  TestRestoreMemoryStatus();
  GlobalMemoryStatus(&st);
  EXPECT_GT(st.dwAvailPhys, 0u);
}

}  // namespace
