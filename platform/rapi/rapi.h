// The remote API (RAPI) of a connected device, for the desktop installer.
//
// Here a device is a folder of the host, its device root: QMTARVO_DEVICE,
// else the demo device $XDG_DATA_HOME/qmtarvo/device (~/.local/share/...).
// Device paths ('\' or '/' separated) are resolved inside it by the same
// resolver the player's own file calls use, so ".." never leaves it and
// each component matches case-insensitively; a change (a file written or
// created, a delete, a rename, a new or removed folder) whose real place,
// links followed, is outside the device root is refused with 5
// (ERROR_ACCESS_DENIED).
//
// The device's facts and reachability come from an optional profile file in
// its root, ".device-profile": one "name=value" line each, '#' starts a
// comment, unknown names are ignored:
//   processor=2577      CeGetSystemInfo's dwProcessorType (2577 StrongARM)
//   version=3.0         CeGetVersionEx's major.minor version
//   answer=ok           the connection answers at once (the default);
//   answer=none         it never answers (the caller's wait times out);
//   answer=0x80070490   it answers with that failing HRESULT.
// A device root that does not exist makes CeRapiInitEx fail with E_FAIL.
//
// Every Ce call records the device's error of its last failure, read with
// CeGetLastError; the device reports 183 (ERROR_ALREADY_EXISTS) for a file
// or folder that is created anew but exists, 2 and 3 for a missing file or
// path, 32 for a file in use, 145 for a folder that is not empty.
#pragma once

#include <string>

#include "platform/kernel/files.h"
#include "platform/types.h"

typedef LONG HRESULT;
#define S_OK (static_cast<HRESULT>(0))
#define E_FAIL (static_cast<HRESULT>(0x80004005u))
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)

// The processor type of the device the player was made for.
#define PROCESSOR_STRONGARM 2577

typedef struct _RAPIINIT {
  DWORD cbSize;         // sizeof(RAPIINIT): 12 in the 32-bit ABI; any value is taken
  HANDLE heRapiInit;    // set by CeRapiInitEx: signalled once the device has answered
  HRESULT hrRapiInit;   // the answer: S_OK, or a failing HRESULT
} RAPIINIT;

// Starts connecting. S_OK with heRapiInit an event that is signalled when
// the device answers (hrRapiInit then holds the answer); E_FAIL when no
// device is there. The event stays owned by the layer until CeRapiUninit.
HRESULT CeRapiInitEx(RAPIINIT* init);
// Ends the connection (and frees the event); S_OK, or E_FAIL when none was
// started. Programs that CeCreateProcess started offscreen and without
// QMTARVO_AUTOMATION during the connection are ended with it (SIGTERM, then
// SIGKILL after 2 s): nobody could see, drive or close them.
HRESULT CeRapiUninit();

typedef struct _SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
} SYSTEM_INFO, *LPSYSTEM_INFO;

// The device's processor (from its profile; 2577 by default), a 4 KB page
// and one processor.
void CeGetSystemInfo(LPSYSTEM_INFO info);

typedef struct _CEOSVERSIONINFO {
  DWORD dwOSVersionInfoSize;  // the caller sets 276
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
} CEOSVERSIONINFO, *LPCEOSVERSIONINFO;

#define VER_PLATFORM_WIN32_CE 3

// The device's system version (from its profile; 3.0 by default). FALSE
// with 87 when the record's size field is not 276.
BOOL CeGetVersionEx(LPCEOSVERSIONINFO info);

BOOL CeCreateDirectory(LPCWSTR path, LPSECURITY_ATTRIBUTES security);
BOOL CeRemoveDirectory(LPCWSTR path);
// Files on the device: access, disposition and results as CreateFileW's
// (platform/kernel/files.h). Share flags are ignored but for one case the
// device refuses: opening for writing without sharing (share 0) a file
// that a running program is, or holds open, fails with 32.
HANDLE CeCreateFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                    DWORD flags, HANDLE templateFile);
BOOL CeReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPVOID overlapped);
BOOL CeWriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPVOID overlapped);
DWORD CeSetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD moveMethod);
BOOL CeCloseHandle(HANDLE object);
// Deleting a file that a running program is (its program file) or holds
// open fails with 32, as on the device, wherever the host lets us see the
// other processes (/proc); elsewhere the delete goes ahead.
BOOL CeDeleteFile(LPCWSTR path);
// Renames a device file, never over an existing one (183 when newName
// exists; 32 when the file is in use as above). The rename is atomic: a
// reader sees the old name or the new one, never a part of the file.
BOOL CeMoveFile(LPCWSTR existing, LPCWSTR newName);

typedef struct _PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
} PROCESS_INFORMATION, *LPPROCESS_INFORMATION;

// Starts the device program `application` (a real executable inside the
// device root) detached, with `commandLine` split at blanks as its
// arguments and QMTARVO_ROOT set to the device root, so that the program
// sees the device as its own file system. Without a display (DISPLAY and
// WAYLAND_DISPLAY unset) it runs offscreen (QMTARVO_VIDEO=offscreen), and
// without an automation channel only until CeRapiUninit or the end of the
// calling program, whichever comes first. The
// remaining arguments are accepted and ignored; processInfo, when given,
// receives the process id and null handles. A program is an ELF image or a
// "#!" script; the device knows no execute permission, so one copied onto
// it is made executable for its owner. FALSE with the device's error: 2/3
// for a missing program, 193 for a file that is not a program.
BOOL CeCreateProcess(LPCWSTR application, LPCWSTR commandLine, LPSECURITY_ATTRIBUTES processSecurity,
                     LPSECURITY_ATTRIBUTES threadSecurity, BOOL inheritHandles, DWORD creationFlags,
                     LPVOID environment, LPWSTR currentDirectory, LPVOID startupInfo,
                     LPPROCESS_INFORMATION processInfo);

// The device's error of the calling thread's last failed Ce call.
DWORD CeGetLastError();

// The host folder of the device, as the layer found it (for messages and
// tests): QMTARVO_DEVICE or the demo device's folder.
std::string CeDeviceFolder();
