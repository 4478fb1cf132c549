// Test-only controls of the platform layer. Programs never include this:
// it lets tests give the layer the conditions they need to reproduce.
#pragma once

#include "platform/types.h"

// Makes GlobalMemoryStatus report `availPhys` as dwAvailPhys until
// TestRestoreMemoryStatus.
void TestSetAvailPhys(DWORD availPhys);
void TestRestoreMemoryStatus();

// Makes VirtualAlloc fail with ERROR_NOT_ENOUGH_MEMORY for every request
// larger than `bytes`; 0 restores normal allocation.
void TestFailVirtualAllocAbove(SIZE_T bytes);

// Calls `observer` with the byte count of every ReadFile request, before it
// is served; nullptr removes it.
typedef void (*ReadFileObserver)(DWORD bytesAsked);
void TestSetReadFileObserver(ReadFileObserver observer);

// Adds `offset` to every GetTickCount figure (0 restores it), so that tests
// can run code across the 32-bit wrap of the tick count.
void TestSetTickCountOffset(DWORD offset);
