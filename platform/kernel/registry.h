// Registry services for HKEY_CURRENT_USER, kept in a text file in the
// "Windows Registry Editor Version 5.00" format so that a user can read and
// edit it:
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CURRENT_USER\Software\Quillmoor\tarvo\v1]
//   "iwmode"=dword:00000000
//   "EQ"=hex:04,00,00,00,...
//   "fmask"="*.mp3"
//
// The file is $QMTARVO_REGISTRY, else $XDG_CONFIG_HOME/qmtarvo/registry.reg
// (XDG_CONFIG_HOME defaulting to ~/.config). It is UTF-8 without a byte
// order mark when written; on reading, a UTF-8 or UTF-16LE byte order mark,
// "REGEDIT4" as the first line, CRLF line ends, blank lines, ';' comments,
// dword values with fewer than 8 digits, upper-case hex and hex values
// continued over lines with a trailing backslash are all accepted. Sections
// of other roots (HKEY_LOCAL_MACHINE, ...) are kept and written back but
// cannot be opened.
//
// The file is read when a key is opened while no key handle is open, so an
// edit made between two runs (or between two uses in one run) is seen. A
// line that cannot be read (a damaged section or value, a missing header,
// a value outside any section or under a damaged section line, the rest of
// a file cut short) is skipped and everything else is used; the skipped
// lines are named once on stderr by their numbers, the file as it was is
// copied beside it to "<file>.bad" (or "<file>.bad.1", ".bad.2", ... when
// older ones exist; none is overwritten), and the next save writes the file
// without them. No copy is made when nothing was skipped. Something at the
// path that is not a regular file (a folder, a named pipe) is never read,
// waited for or replaced: the registry starts empty and saves fail.
//
// Saving: changes are kept in memory and written when a key handle is
// closed (RegCloseKey) or flushed (RegFlushKey) while changes are unsaved,
// so a run of RegSetValueExW calls costs one write of the file.
// The file is replaced atomically: a temporary file in the same folder is
// written, synced and renamed over the old one, so a failed save leaves the
// previous file untouched; temporary files that a killed save left beside
// the file ("<file>.tmp.*") are removed by the next save. RegCloseKey
// returns ERROR_CANTWRITE when that save fails (the handle is closed all the
// same; the changes stay in memory and are saved by the next successful
// close or flush).
//
// Semantics follow Win32: functions return an error code (they do not set
// the thread's last error); a missing key or value is ERROR_FILE_NOT_FOUND;
// RegQueryValueExW with a buffer smaller than the value answers
// ERROR_MORE_DATA and stores the needed size in *lpcbData; with no buffer it
// answers ERROR_SUCCESS and the size. Key and value names compare without
// regard to ASCII case and keep the case they were created with. Options,
// access masks, classes and security attributes are accepted and ignored.
// Names containing a line break are refused (ERROR_INVALID_PARAMETER), as
// the file format cannot hold them.
//
// All functions are thread-safe (one lock guards the whole store).
#pragma once

#include "platform/types.h"

typedef DWORD REGSAM;

#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u)))

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7
#define REG_QWORD 11

#define REG_OPTION_NON_VOLATILE 0
#define REG_CREATED_NEW_KEY 1
#define REG_OPENED_EXISTING_KEY 2

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_ALL_ACCESS 0xF003F

LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                     REGSAM samDesired, LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                     LPDWORD lpdwDisposition);
LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, BYTE* lpData,
                      LPDWORD lpcbData);
LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                    DWORD cbData);
LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
LONG RegFlushKey(HKEY hKey);
LONG RegCloseKey(HKEY hKey);
