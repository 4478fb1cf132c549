/*
 * Provides page allocation on top of mmap, mprotect and madvise, heap allocation on malloc, and
 * memory figures read from /proc/meminfo. VirtualAlloc records each new mapping in a locked table,
 * and later commits and VirtualFree calls are checked against that table before they change any
 * page. A few atomics hold test settings: a size limit for VirtualAlloc and a replacement for the
 * available-memory figure.
 */
#include "platform/kernel/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/kernel/errors.h"
#include "platform/testing.h"

namespace {

// Regions made by VirtualAlloc, by base address: VirtualFree must know the
// length to unmap, and commits inside a reservation must stay inside it.
struct RegionTable {
  std::mutex lock;
  std::map<uintptr_t, size_t> regions;
};

RegionTable& Regions() {
  static RegionTable* table = new RegionTable;
  return *table;
}

// 0 means no limit, so a limit of zero bytes cannot be expressed.
std::atomic<uint64_t> gFailAbove{0};
// Kept apart from the value so that an override of 0 available bytes differs from no override.
std::atomic<uint32_t> gAvailOverridden{0};
std::atomic<uint32_t> gAvailOverride{0};

size_t PageSize() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

bool ProtectionOf(DWORD protect, int& prot) {
  switch (protect) {
    case PAGE_READWRITE: prot = PROT_READ | PROT_WRITE; return true;
    case PAGE_READONLY: prot = PROT_READ; return true;
    case PAGE_NOACCESS: prot = PROT_NONE; return true;
    default: return false;
  }
}

// The region holding [address, address + size), or end().
std::map<uintptr_t, size_t>::iterator RegionOf(RegionTable& t, uintptr_t address, size_t size) {
  // upper_bound gives the first region starting past address, so only the one before it can hold
  // the range. For a region at 0x10000 of length 0x4000, address 0x12000 with size 0x2000 ends at
  // 0x14000 and fits; size 0x3000 does not.
  auto it = t.regions.upper_bound(address);
  if (it == t.regions.begin()) return t.regions.end();
  --it;
  if (address + size > it->first + it->second) return t.regions.end();
  return it;
}

DWORD Clamp32(uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(v); }

}  // namespace

LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect) {
  int prot;
  if (size == 0 || !(allocationType & (MEM_COMMIT | MEM_RESERVE)) || !ProtectionOf(protect, prot)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  uint64_t limit = gFailAbove.load();
  if (limit && size > limit) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const size_t page = PageSize();
  RegionTable& t = Regions();
  if (address) {
    // Committing pages of an earlier reservation.
    uintptr_t first = reinterpret_cast<uintptr_t>(address) & ~(page - 1);
    // The range grows outward to whole pages. With 4096-byte pages, address 0x10010 and size
    // 0x1000 start at 0x10000 and end at 0x11010, rounded up to 0x12000, so two pages are
    // committed.
    size_t length = ((reinterpret_cast<uintptr_t>(address) + size + page - 1) & ~(page - 1)) - first;
    // Held through mprotect, so VirtualFree cannot unmap the region between the check and the
    // change.
    std::lock_guard<std::mutex> g(t.lock);
    if (!(allocationType & MEM_COMMIT) || RegionOf(t, first, length) == t.regions.end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return nullptr;
    }
    if (mprotect(reinterpret_cast<void*>(first), length, prot) != 0) {
      SetLastErrorFromErrno(errno);
      return nullptr;
    }
    return reinterpret_cast<void*>(first);
  }
  size_t length = (size + page - 1) & ~(page - 1);
  bool commit = allocationType & MEM_COMMIT;
  // A mapping that is only reserved ignores the requested protection and stays PROT_NONE until a
  // later commit; MAP_NORESERVE asks the kernel not to set swap space aside for it.
  int flags = MAP_PRIVATE | MAP_ANONYMOUS | (commit ? 0 : MAP_NORESERVE);
  void* p = mmap(nullptr, length, commit ? prot : PROT_NONE, flags, -1, 0);
  if (p == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::lock_guard<std::mutex> g(t.lock);
  t.regions[reinterpret_cast<uintptr_t>(p)] = length;
  return p;
}

BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD freeType) {
  RegionTable& t = Regions();
  std::lock_guard<std::mutex> g(t.lock);
  uintptr_t base = reinterpret_cast<uintptr_t>(address);
  if (freeType == MEM_RELEASE) {
    auto it = t.regions.find(base);
    if (size != 0 || it == t.regions.end()) {
      SetLastError(size != 0 ? ERROR_INVALID_PARAMETER : ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    // Unmapping and erasing share one lock. If mmap gives the same address to another thread right
    // away, that thread can record it only after the old entry is gone.
    munmap(address, it->second);
    t.regions.erase(it);
    return TRUE;
  }
  if (freeType == MEM_DECOMMIT) {
    const size_t page = PageSize();
    uintptr_t first = base & ~(page - 1);
    auto whole = t.regions.find(first);
    // Size 0 means the whole region when the address lies in its first page. A page-aligned
    // address further in gives length 0 and is refused below.
    size_t length = size == 0 && whole != t.regions.end()
                        ? whole->second
                        : ((base + size + page - 1) & ~(page - 1)) - first;
    if (length == 0 || RegionOf(t, first, length) == t.regions.end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    // The private anonymous pages read as zero once a later commit opens them again. The table
    // entry stays, so the addresses remain reserved.
    madvise(reinterpret_cast<void*>(first), length, MADV_DONTNEED);
    mprotect(reinterpret_cast<void*>(first), length, PROT_NONE);
    return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
  // malloc(0) may return null, which would look like a failure.
  size_t n = bytes ? bytes : 1;
  void* p = (flags & LMEM_ZEROINIT) ? std::calloc(1, n) : std::malloc(n);
  if (!p) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return p;
}

HLOCAL LocalFree(HLOCAL memory) {
  std::free(memory);
  return nullptr;
}

void GlobalMemoryStatus(LPMEMORYSTATUS status) {
  if (!status) return;
  uint64_t total = 0, avail = 0, swapTotal = 0, swapFree = 0;
  if (FILE* f = std::fopen("/proc/meminfo", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      unsigned long long kb;
      // The file's figures are in kB. A figure that is not found stays 0.
      if (std::sscanf(line, "MemTotal: %llu", &kb) == 1) total = kb * 1024;
      else if (std::sscanf(line, "MemAvailable: %llu", &kb) == 1) avail = kb * 1024;
      else if (std::sscanf(line, "SwapTotal: %llu", &kb) == 1) swapTotal = kb * 1024;
      else if (std::sscanf(line, "SwapFree: %llu", &kb) == 1) swapFree = kb * 1024;
    }
    std::fclose(f);
  }
  if (gAvailOverridden.load()) avail = gAvailOverride.load();
  std::memset(status, 0, sizeof *status);
  status->dwLength = sizeof *status;
  // The used share in percent: 2000 available of 8000 gives 100 - 25 = 75. The condition avoids a
  // division by zero, and a wrapped result when an override exceeds the total.
  status->dwMemoryLoad = total && avail <= total ? static_cast<DWORD>(100 - avail * 100 / total) : 0;
  status->dwTotalPhys = Clamp32(total);
  status->dwAvailPhys = Clamp32(avail);
  status->dwTotalPageFile = Clamp32(swapTotal);
  status->dwAvailPageFile = Clamp32(swapFree);
  status->dwTotalVirtual = 0x80000000u;
  status->dwAvailVirtual = 0x80000000u;
}

void TestSetAvailPhys(DWORD availPhys) {
  // Stored before the flag, so a reader that sees the flag set also sees this value.
  gAvailOverride.store(availPhys);
  gAvailOverridden.store(1);
}

void TestRestoreMemoryStatus() { gAvailOverridden.store(0); }

void TestFailVirtualAllocAbove(SIZE_T bytes) { gFailAbove.store(bytes); }
