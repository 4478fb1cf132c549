// The per-thread last-error code and the one table that turns host errno
// values into Win32 error codes.
#pragma once

#include "platform/types.h"

// Thread-local, as on Windows; a new thread starts with 0.
DWORD GetLastError();
void SetLastError(DWORD code);

// Win32 code for a host errno value (ENOENT -> 2, EACCES -> 5, EEXIST -> 80,
// ENOSPC -> 112, ...); values without a closer match give ERROR_GEN_FAILURE.
DWORD Win32ErrorFromErrno(int err);
// SetLastError(Win32ErrorFromErrno(err)).
void SetLastErrorFromErrno(int err);
