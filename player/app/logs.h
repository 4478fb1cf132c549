// The player's log "qm_excpt.txt" in the device root (the install header,
// exception records and play-thread restarts), the Start-menu shortcut,
// and the handling of a fault caught in the window thread or in the play
// control thread.
#pragma once

#include <cstdint>

#include "platform/kernel/seh.h"
#include "platform/types.h"

// The log's file name, opened by that bare name (so in the device root).
extern const WCHAR kLogFileName[];

// Rewrites the log with the install header; `installed`: the player was
// started with "INSTALL" (the header then says "Installed").
void WriteInstallLog(bool installed);
// Keeps "qmtarvo.lnk" in the Start menu's Programs folder pointing at the
// program (or deletes it when noIcon is set). 0 or the file error.
DWORD EnsureStartMenuShortcut();
// The exception filter of both guards: keeps code, flags, address and
// context in PlayerState and answers EXCEPTION_EXECUTE_HANDLER.
LONG CaptureException(PEXCEPTION_POINTERS info, void* unused);
// After a fault in the window thread: a message box with the dump, and the
// dump appended to the log.
void OnWindowThreadException();
// After a fault in a track: both indicators in the exception state, the
// MP3 loop's clean-up, the record appended to the log, 2 s, then play goes
// on with the next track.
void OnPlayThreadException();
// Appends the restart record of a replaced play control thread; `error` is
// the thread creation's error (0 on success).
void LogPlayThreadRestart(DWORD error);
