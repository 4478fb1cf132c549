// File and memory primitives of the playback engine: every outcome of the
// system's file and virtual-memory calls becomes one 32-bit result, 0 for
// success, otherwise a Windows error code or one of our own: 38 short read
// or end of file, 39 short write, 87 invalid argument, 9 failed release.
#pragma once

#include "platform/types.h"

// Opens an existing file (CreateFileW with OPEN_EXISTING); stores the handle
// and, when `size` is given, the file's size.
DWORD FileOpen(const WCHAR* path, DWORD access, DWORD shareMode, DWORD flagsAndAttributes,
               HANDLE* handle, DWORD* size);
// Makes sure the file exists: creates it empty when it does not; an existing
// file is left untouched (and the result is its error, 80).
DWORD FileCreateNew(const WCHAR* path);
// Reads *count bytes in pieces of at most 128 KB; a short piece ends the
// call with 38. *count is always the number of bytes actually read.
DWORD FileRead(HANDLE file, DWORD* count, void* buffer);
// Moves by the signed 32-bit distance in *position; *position becomes the
// new file position.
DWORD FileSeek(HANDLE file, DWORD moveMethod, DWORD* position);
// Writes *count bytes in one call (39 when fewer were written). A count of 0
// without a buffer truncates the file at its position; with a buffer it is
// an invalid argument (87).
DWORD FileWrite(HANDLE file, DWORD* count, const void* buffer);
DWORD FileClose(HANDLE file);
DWORD FileDelete(const WCHAR* path);

// Committed read-write pages; nullptr when flag is nonzero, size is 0 or the
// memory is not there.
void* PagesAlloc(DWORD flag, DWORD size);
// Releases pages of PagesAlloc: 87 for a nonzero flag or no address, 9 when
// the release fails.
DWORD PagesFree(DWORD flag, void* address);
// Available physical memory in bytes (0 for a nonzero flag).
DWORD FreePhysMemory(DWORD flag);
