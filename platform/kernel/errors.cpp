/*
 * Keeps the calling thread's last Win32 error and derives such codes from host errno values. Code
 * that fails sets it through SetLastError or, after a failed host call, through
 * SetLastErrorFromErrno, which looks the value up in one constant table; GetLastError reads it
 * back on the same thread, so no lock is needed.
 */
#include "platform/kernel/errors.h"

#include <cerrno>

namespace {
thread_local DWORD tLastError = 0;

struct ErrnoMapping {
  int err;
  DWORD code;
};

// The one place where host errors become Win32 codes.
constexpr ErrnoMapping kErrnoTable[] = {
    {0, ERROR_SUCCESS},
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EISDIR, ERROR_ACCESS_DENIED},
    {EBADF, ERROR_INVALID_HANDLE},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EROFS, ERROR_WRITE_PROTECT},
    {EBUSY, ERROR_SHARING_VIOLATION},
    {ETXTBSY, ERROR_SHARING_VIOLATION},
    {EEXIST, ERROR_FILE_EXISTS},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {EPIPE, ERROR_BROKEN_PIPE},
    {ENOSPC, ERROR_DISK_FULL},
    {EDQUOT, ERROR_DISK_FULL},
    {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {EFBIG, ERROR_FILE_TOO_LARGE},
    {EOVERFLOW, ERROR_FILE_TOO_LARGE},
    {ESPIPE, ERROR_NEGATIVE_SEEK},
    {EIO, ERROR_IO_DEVICE},
    {ELOOP, ERROR_CANT_RESOLVE_FILENAME},
    {ETIMEDOUT, ERROR_TIMEOUT},
    {ENOSYS, ERROR_NOT_SUPPORTED},
    {EOPNOTSUPP, ERROR_NOT_SUPPORTED},
};
}  // namespace

DWORD GetLastError() { return tLastError; }

void SetLastError(DWORD code) { tLastError = code; }

DWORD Win32ErrorFromErrno(int err) {
  // An errno value has one row at most, so the order of the rows does not matter; an unlisted one
  // such as EINTR ends at ERROR_GEN_FAILURE.
  for (const ErrnoMapping& m : kErrnoTable)
    if (m.err == err) return m.code;
  return ERROR_GEN_FAILURE;
}

void SetLastErrorFromErrno(int err) { SetLastError(Win32ErrorFromErrno(err)); }
