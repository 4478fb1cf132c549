/*
 * Turns Win32 file and page calls into plain result codes, so a caller tests one return value.
 * Nothing is stored here between calls; what carries over is the handle's file position, which
 * FileRead, FileSeek and FileWrite share. Their DWORD pointer is both input and output, so it must
 * be set again before each call.
 */
#include "player/engine/primitives.h"

#include "platform/win32.h"

namespace {
constexpr DWORD kReadPiece = 131072;  // bytes per ReadFile
}

// On failure neither *handle nor *size is written.
DWORD FileOpen(const WCHAR* path, DWORD access, DWORD shareMode, DWORD flagsAndAttributes, HANDLE* handle,
               DWORD* size) {
  HANDLE h = CreateFileW(path, access, shareMode, nullptr, OPEN_EXISTING, flagsAndAttributes, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  // Only a file holds a track: a named pipe or a device in its place would
  // hold the reader until something is written to it.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return ERROR_ACCESS_DENIED;
  }
  *handle = h;
  if (size) *size = GetFileSize(h, nullptr);
  return 0;
}

DWORD FileCreateNew(const WCHAR* path) {
  HANDLE h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  CloseHandle(h);
  return 0;
}

DWORD FileRead(HANDLE file, DWORD* count, void* buffer) {
  DWORD wanted = *count;
  DWORD done = 0;
  DWORD result = 0;
  // A request for 300000 bytes is read as 131072, 131072 and 37856.
  while (done < wanted) {
    DWORD piece = wanted - done < kReadPiece ? wanted - done : kReadPiece;
    DWORD got = 0;
    if (!ReadFile(file, static_cast<BYTE*>(buffer) + done, piece, &got, nullptr)) {
      result = GetLastError();
      done += got;
      break;
    }
    done += got;
    // On a disk file, a successful read that comes up short means the end was reached.
    if (got < piece) {
      result = ERROR_HANDLE_EOF;
      break;
    }
  }
  *count = done;
  return result;
}

DWORD FileSeek(HANDLE file, DWORD moveMethod, DWORD* position) {
  DWORD pos = SetFilePointer(file, static_cast<LONG>(*position), nullptr, moveMethod);
  if (pos == INVALID_SET_FILE_POINTER) return GetLastError();
  *position = pos;
  return 0;
}

DWORD FileWrite(HANDLE file, DWORD* count, const void* buffer) {
  if (*count == 0) {
    if (buffer) return ERROR_INVALID_PARAMETER;
    // The cut falls at the current position, so seek there first.
    return SetEndOfFile(file) ? 0 : GetLastError();
  }
  DWORD written = 0;
  if (!WriteFile(file, buffer, *count, &written, nullptr)) return GetLastError();
  // *count still holds the requested amount on this path.
  if (written < *count) return ERROR_HANDLE_DISK_FULL;
  *count = written;
  return 0;
}

DWORD FileClose(HANDLE file) { return CloseHandle(file) ? 0 : GetLastError(); }

DWORD FileDelete(const WCHAR* path) { return DeleteFileW(path) ? 0 : GetLastError(); }

void* PagesAlloc(DWORD flag, DWORD size) {
  if (flag != 0 || size == 0) return nullptr;
  // With no address given, MEM_COMMIT reserves the range as well; the pages start zeroed.
  return VirtualAlloc(nullptr, size, MEM_COMMIT, PAGE_READWRITE);
}

DWORD PagesFree(DWORD flag, void* address) {
  if (flag != 0 || !address) return ERROR_INVALID_PARAMETER;
  // MEM_RELEASE requires size 0 and the exact base address that PagesAlloc returned.
  return VirtualFree(address, 0, MEM_RELEASE) ? 0 : ERROR_INVALID_BLOCK;
}

DWORD FreePhysMemory(DWORD flag) {
  if (flag != 0) return 0;
  MEMORYSTATUS status;
  status.dwLength = sizeof status;
  GlobalMemoryStatus(&status);
  return status.dwAvailPhys;
}
