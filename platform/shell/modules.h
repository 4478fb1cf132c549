// The system libraries a program finds at run time: "coredll.dll" (core
// services), "aygshell.dll" (SHFullScreen) and "imgdecmp.dll"
// (DecompressImageIndirect) are the layer's own, built in; loading them
// only counts references. QMTARVO_MISSING, a comma-separated list of
// module names (case ignored, ".dll" optional), makes modules absent, so
// that a program's paths for a system without them can be run.
#pragma once

#include "platform/types.h"

// The generic entry-point type: it converts to any function pointer type
// (reinterpret_cast) without a compiler warning.
typedef void (*FARPROC)();

// The module when it is loaded (the three above count as loaded from the
// start, unless missing); null: the program itself. Null with
// ERROR_MOD_NOT_FOUND otherwise.
HMODULE GetModuleHandleW(LPCWSTR name);
// The module by name or path (the last '\' or '/' part is used); adds a
// reference. Null with ERROR_MOD_NOT_FOUND for modules that are not the
// layer's or are missing.
HMODULE LoadLibraryW(LPCWSTR name);
// Drops a reference; the built-in modules stay mapped.
BOOL FreeLibrary(HMODULE module);
// The entry point by name ("GetProcAddressW", "UnregisterFunc1",
// "SHFullScreen", "DecompressImageIndirect", ...); null with
// ERROR_PROC_NOT_FOUND. Cast the answer to the entry point's own type.
FARPROC GetProcAddressW(HMODULE module, LPCWSTR procName);

#define ERROR_MOD_NOT_FOUND 126
#define ERROR_PROC_NOT_FOUND 127
