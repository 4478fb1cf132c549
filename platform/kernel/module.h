// The running program's own path.
#pragma once

#include "platform/types.h"

// The program's own module handle, as GetModuleHandleW(nullptr) answers it.
inline HMODULE ProgramModuleHandle() { return reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x00010000u)); }

// Path of the executable (module null or the program's own handle): its device path
// ("\dir\qmtarvo") when it lies inside the device root, else '\' followed by its
// file name, so that its folder is the root. Copies at most size - 1 units
// and a terminator; answers the length copied (size, with
// ERROR_INSUFFICIENT_BUFFER, when it had to cut).
DWORD GetModuleFileNameW(HMODULE module, WCHAR* buffer, DWORD size);
// The same for the desktop programs: the executable's host path.
DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size);
