// The running program's own path.
#pragma once

#include "platform/types.h"

// Path of the executable (module must be null): its device path
// ("\dir\qmtarvo") when it lies inside the device root, else '\' followed by its
// file name, so that its folder is the root. Copies at most size - 1 units
// and a terminator; answers the length copied (size, with
// ERROR_INSUFFICIENT_BUFFER, when it had to cut).
DWORD GetModuleFileNameW(HMODULE module, WCHAR* buffer, DWORD size);
// The same for the desktop programs: the executable's host path.
DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size);
