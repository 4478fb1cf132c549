// Virtual and local memory and the memory status.
#pragma once

#include "platform/types.h"

#define MEM_COMMIT 0x00001000u
#define MEM_RESERVE 0x00002000u
#define MEM_DECOMMIT 0x00004000u
#define MEM_RELEASE 0x00008000u
#define PAGE_NOACCESS 0x01u
#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u

#define LMEM_FIXED 0x0000u
#define LMEM_ZEROINIT 0x0040u
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

// Eight 32-bit fields: 32 bytes, as on the device.
typedef struct _MEMORYSTATUS {
  DWORD dwLength;
  DWORD dwMemoryLoad;
  DWORD dwTotalPhys;
  DWORD dwAvailPhys;
  DWORD dwTotalPageFile;
  DWORD dwAvailPageFile;
  DWORD dwTotalVirtual;
  DWORD dwAvailVirtual;
} MEMORYSTATUS, *LPMEMORYSTATUS;

// Anonymous private pages. MEM_RESERVE gives inaccessible address space;
// MEM_COMMIT with a null address gives fresh zeroed read-write pages, with
// an address inside a reservation it makes those pages usable. Only
// PAGE_READWRITE, PAGE_READONLY and PAGE_NOACCESS are known.
LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect);
// MEM_RELEASE needs the base address VirtualAlloc gave and size 0;
// MEM_DECOMMIT drops the pages' contents and makes them inaccessible.
BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD freeType);

// Heap memory (LMEM_ZEROINIT zero-fills). LocalFree answers nullptr on
// success, as on Windows.
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
HLOCAL LocalFree(HLOCAL memory);

// Host memory from /proc/meminfo: dwAvailPhys is MemAvailable, dwTotalPhys
// MemTotal, both clamped to 32 bits as a 32-bit device would see them; the
// page-file fields are the swap figures (SwapTotal, SwapFree) and the
// virtual ones a fixed 2 GB, all free.
void GlobalMemoryStatus(LPMEMORYSTATUS status);
