// Files and folders. The player's file system is one folder of the host,
// the device root: QMTARVO_ROOT, else $XDG_DATA_HOME/qmtarvo/device (made
// when missing; ~/.local/share/... without XDG_DATA_HOME), never the
// current folder. The W calls take device paths: '\' or '/' separated,
// always resolved from the root (the device has no current directory), each
// component matched case-insensitively when the exact name does not exist,
// and refused with ERROR_PATH_NOT_FOUND when a ".." would leave the root.
// The A calls take host paths unchanged (the desktop programs live on the
// host).
//
// Changes stay on the device: a W call that writes, creates, deletes or
// renames refuses with ERROR_ACCESS_DENIED a path whose real location, links
// followed, is outside the root (or is the root itself); reading follows
// links wherever they lead.
//
// A storage card: QMTARVO_CARD (or MountStorageCard) names a host folder
// that the device sees, read-only, as the folder "\Storage Card" of its root
// (any case; it hides a folder of that name in the root). It is listed and
// reported with FILE_ATTRIBUTE_TEMPORARY, as a card is, and everything in
// it with FILE_ATTRIBUTE_READONLY; every change under it is refused with
// ERROR_ACCESS_DENIED.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/types.h"

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u

#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_INROM 0x00000040u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100u
#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_RANDOM_ACCESS 0x10000000u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u

#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2

// GetFileType results.
#define FILE_TYPE_UNKNOWN 0x0000u
#define FILE_TYPE_DISK 0x0001u
#define FILE_TYPE_CHAR 0x0002u
#define FILE_TYPE_PIPE 0x0003u

#define INVALID_FILE_SIZE 0xFFFFFFFFu
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

typedef struct _WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwOID;
  WCHAR cFileName[MAX_PATH];
} WIN32_FIND_DATAW, *LPWIN32_FIND_DATAW;

typedef struct _WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];
} WIN32_FIND_DATAA, *LPWIN32_FIND_DATAA;

typedef struct _BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD dwVolumeSerialNumber;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD nNumberOfLinks;
  DWORD nFileIndexHigh;
  DWORD nFileIndexLow;
} BY_HANDLE_FILE_INFORMATION, *LPBY_HANDLE_FILE_INFORMATION;

typedef WIN32_FIND_DATAW WIN32_FIND_DATA;
typedef LPWIN32_FIND_DATAW LPWIN32_FIND_DATA;

// Host folder of the device root, absolute, without a trailing '/'. Read
// once from QMTARVO_ROOT (else the current directory) on first use.
std::string DeviceRoot();
// Reads QMTARVO_ROOT and QMTARVO_CARD again; for tests that point the root
// at a scratch folder.
void ReloadDeviceRoot();
// The host folder mounted as the storage card, absolute; "" when none.
std::string StorageCardFolder();
// Mounts `hostFolder` as the storage card (instead of QMTARVO_CARD); false
// when it is not a folder.
bool MountStorageCard(const std::string& hostFolder);
// Host path of a device path. The 8-bit form holds one character per byte
// (the programs narrow text to the low byte of each unit). false with
// ERROR_PATH_NOT_FOUND set when the path would leave the root.
bool DevicePathToHost(const WCHAR* devicePath, std::string& hostPath);
// The resolver behind DevicePathToHost, for a device root other than this
// process's own (the installer reaches a device as a folder): `root` is an
// absolute host folder without a trailing '/' ("" is the host's "/").
bool ResolveDevicePathIn(const std::string& root, std::u16string_view path, std::string& hostPath);
bool DevicePathToHost(const char* devicePath, std::string& hostPath);

// The W calls' changes for a device root other than this process's own (the
// installer's device), with the same refusal of paths that lead outside
// `root`: CreateFileW's open (reads follow links anywhere), DeleteFileW,
// CreateDirectoryW, RemoveDirectoryW, and a rename that never replaces an
// existing name (ERROR_ALREADY_EXISTS). No storage card is mounted there.
HANDLE CreateFileIn(const std::string& root, const WCHAR* path, DWORD access, DWORD disposition);
BOOL DeleteFileIn(const std::string& root, const WCHAR* path);
BOOL CreateDirectoryIn(const std::string& root, const WCHAR* path);
BOOL RemoveDirectoryIn(const std::string& root, const WCHAR* path);
BOOL MoveFileIn(const std::string& root, const WCHAR* existing, const WCHAR* newName);
// The host path where a device path of `root` really is (links followed),
// when that is inside `root`; false with ERROR_ACCESS_DENIED otherwise.
bool RealPathIn(const std::string& root, const WCHAR* path, std::string& real);
// Device path ("\dir\file") of a host path inside the root; false when it
// lies outside.
bool HostPathToDevice(const std::string& hostPath, std::u16string& devicePath);

// Opens a host file to read its contents without ever waiting: a named
// pipe, a device or a folder at the path is refused (a pipe without a
// writer would hold a plain open, and one with a writer every read). The
// descriptor (close-on-exec, blocking reads), or -1 with errno set: EISDIR
// for a folder, EINVAL for anything else that is not a regular file.
int OpenDataFile(const std::string& hostPath);
// The same as a stdio stream for reading, or null with errno set.
std::FILE* OpenDataStream(const std::string& hostPath);

// Share flags are accepted and ignored: Linux has no share locks, so a file
// opened without sharing can still be opened again. Opening a folder fails
// with ERROR_ACCESS_DENIED unless FILE_FLAG_BACKUP_SEMANTICS asks for it
// (reading only: the handle serves GetFileInformationByHandle, which tells
// the folder's identity). Opening never waits: a named pipe (FIFO) without
// a writer opens at once, as a pipe does on Windows, instead of holding the
// caller until some process writes to it. CREATE_NEW on an existing file fails with
// ERROR_FILE_EXISTS; CREATE_ALWAYS and OPEN_ALWAYS on an existing file
// succeed and leave ERROR_ALREADY_EXISTS as the last error. Templates and
// security attributes are ignored.
HANDLE CreateFileW(const WCHAR* name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile);
HANDLE CreateFileA(const char* name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile);
// Reads up to `toRead` bytes at the file position; success with fewer bytes
// (0 at the end). Overlapped I/O is not supported (must be null).
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPVOID overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPVOID overlapped);
// Moves the file position. Without `distanceHigh` the distance is a signed
// 32-bit value; with it, a 64-bit one whose high half comes back there.
// Returns the low 32 bits of the new position, INVALID_SET_FILE_POINTER on
// failure (ERROR_NEGATIVE_SEEK before the start).
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD moveMethod);
// Truncates or extends the file at its current position.
BOOL SetEndOfFile(HANDLE file);
DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh);
// What an open handle is: FILE_TYPE_DISK for a regular file, FILE_TYPE_CHAR
// for a character device, FILE_TYPE_PIPE for a named pipe or a socket, and
// FILE_TYPE_UNKNOWN for anything else (a block device); FILE_TYPE_UNKNOWN
// with ERROR_INVALID_HANDLE for a handle that is not a file.
DWORD GetFileType(HANDLE file);
// The open file's attributes (as GetFileAttributes gives them), times, size
// and identity: dwVolumeSerialNumber is the low 32 bits of the host's device
// number (st_dev) and nFileIndexHigh/Low its inode number, so two handles
// (or a handle and a stat of a path) are the same file when both agree.
BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info);
// Closes any handle of the layer: files, searches, threads, events, mutexes.
// A thread keeps running when its handle is closed.
BOOL CloseHandle(HANDLE object);

BOOL DeleteFileW(const WCHAR* name);
BOOL DeleteFileA(const char* name);
// ERROR_ALREADY_EXISTS when the folder (or a file of that name) exists.
BOOL CreateDirectoryW(const WCHAR* name, LPSECURITY_ATTRIBUTES security);
BOOL CreateDirectoryA(const char* name, LPSECURITY_ATTRIBUTES security);
// ERROR_DIR_NOT_EMPTY when it still holds entries.
BOOL RemoveDirectoryW(const WCHAR* name);
BOOL RemoveDirectoryA(const char* name);

// Attributes as the device shows them: FILE_ATTRIBUTE_DIRECTORY for folders,
// FILE_ATTRIBUTE_ARCHIVE for files, FILE_ATTRIBUTE_READONLY when the owner
// may not write, and FILE_ATTRIBUTE_TEMPORARY for a folder on another file
// system than its parent's (a mount point, or a link to another volume):
// that is how a storage card looks. The A variants report no storage cards.
DWORD GetFileAttributesW(const WCHAR* name);
DWORD GetFileAttributesA(const char* name);

// Searches the folder of `pattern` for names matching its last component,
// with '*' (any run) and '?' (one character), case-insensitively; "*.*"
// matches every name. "." and ".." are never listed. The host's directory
// order is arbitrary, so entries come sorted by name (case-insensitive).
// No match: ERROR_FILE_NOT_FOUND; missing folder: ERROR_PATH_NOT_FOUND.
// The W search shows the device's view: files and folders only (named
// pipes, sockets and device files of the host are left out).
HANDLE FindFirstFileW(const WCHAR* pattern, LPWIN32_FIND_DATAW data);
BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data);
HANDLE FindFirstFileA(const char* pattern, LPWIN32_FIND_DATAA data);
BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data);
BOOL FindClose(HANDLE find);

// Case-insensitive match of a name against a mask of '*' and '?', as the
// searches use it.
bool MatchFileMask(const WCHAR* mask, const WCHAR* name);
