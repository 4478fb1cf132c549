/*
 * Checks how host error numbers become Win32 codes, and that the last error belongs to the thread
 * that set it. One test runs a table through the translation; the other sets errors in two threads
 * and compares what each of them sees.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "platform/kernel/errors.h"

namespace {

TEST(LastError, HostErrorsMapToWin32Codes) {
  struct Row {
    int err;
    DWORD code;
  } rows[] = {
      {ENOENT, ERROR_FILE_NOT_FOUND}, {ENOTDIR, ERROR_PATH_NOT_FOUND}, {EACCES, ERROR_ACCESS_DENIED},
      {EPERM, ERROR_ACCESS_DENIED},   {EBADF, ERROR_INVALID_HANDLE},    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
      {EEXIST, ERROR_FILE_EXISTS},    {EINVAL, ERROR_INVALID_PARAMETER}, {ENOSPC, ERROR_DISK_FULL},
      {ENOTEMPTY, ERROR_DIR_NOT_EMPTY}, {EMFILE, ERROR_TOO_MANY_OPEN_FILES}, {EROFS, ERROR_WRITE_PROTECT},
      {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE}, {0, ERROR_SUCCESS}, {EXDEV, ERROR_GEN_FAILURE},
  };
  for (const Row& r : rows) EXPECT_EQ(Win32ErrorFromErrno(r.err), r.code) << "errno " << r.err;
  // The values callers compare against are the Win32 numbers themselves.
  EXPECT_EQ(Win32ErrorFromErrno(ENOENT), 2u);
  // EEXIST gives 80, the file code, not ERROR_ALREADY_EXISTS.
  EXPECT_EQ(Win32ErrorFromErrno(EEXIST), 80u);
  EXPECT_EQ(Win32ErrorFromErrno(ENOSPC), 112u);
}

TEST(LastError, EachThreadHasItsOwn) {
  SetLastError(ERROR_ACCESS_DENIED);
  // Both start values differ from the results expected below, so the checks cannot pass unless the
  // thread stored its own.
  DWORD seenByOther = 1234, leftByOther = 0;
  std::thread t([&] {
    seenByOther = GetLastError();
    SetLastErrorFromErrno(ENOSPC);
    leftByOther = GetLastError();
  });
  t.join();
  EXPECT_EQ(seenByOther, 0u);
  EXPECT_EQ(leftByOther, ERROR_DISK_FULL);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

}  // namespace
