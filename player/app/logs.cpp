/*
 * Writes the text records of the log, maintains the shortcut file and handles faults caught in the
 * player's two guarded threads. A fault travels in two steps: the filter CaptureException copies
 * its details into the exception area of the player state, then the handler of the thread
 * concerned formats that area, appends the dump and clears it. Both handlers read the same area,
 * so it must not be cleared before the dump is made. Apart from the install header, which starts a
 * new file, records are added at the end of the log.
 */
#include "player/app/logs.h"

#include <cstring>
#include <string>

#include "platform/commctrl/commctrl.h"
#include "platform/kernel/files.h"
#include "platform/kernel/module.h"
#include "platform/shell/shell.h"
#include "platform/kernel/threads.h"
#include "platform/kernel/wstr.h"
#include "player/app/play_control.h"
#include "player/core/player_state.h"
#include "player/engine/mp3_playback.h"
#include "player/engine/player_events.h"
#include "player/engine/primitives.h"

const WCHAR kLogFileName[] = u"qm_excpt.txt";

namespace {

constexpr unsigned kVersion[4] = {1, 8, 15, 88};
constexpr uint32_t kBlinkException = 2001;
// With 94 characters the number written into the shortcut is 94 + 5 = 99, the largest that still
// has two digits.
constexpr DWORD kLongestShortcutPath = 94;
constexpr DWORD kShortcutReadLimit = 104;

// Appends bytes to the log: created when missing, opened for writing,
// written at its end. Errors are ignored.
void appendToLog(const char* text, size_t length) {
  FileCreateNew(kLogFileName);
  HANDLE file = nullptr;
  if (FileOpen(kLogFileName, GENERIC_WRITE, 0, 0, &file, nullptr) != 0) return;
  DWORD position = 0;
  FileSeek(file, FILE_END, &position);
  DWORD count = static_cast<DWORD>(length);
  FileWrite(file, &count, text);
  FileClose(file);
}

// One record: the version line, then `text`, in one append.
void appendRecord(const std::string& text) {
  char line[64];
  wsprintfA(line, "\r\nqmTarvo v%u.%u.%u.%u\r\n", kVersion[0], kVersion[1], kVersion[2], kVersion[3]);
  const std::string record = line + text;
  appendToLog(record.data(), record.size());
}

// The register dump of the captured fault; `kind` is 'M' (window thread)
// or 'D' (play control thread).
void formatDump(char kind, uint32_t counter, char* out) {
  const ExceptionArea& x = thePlayer().exceptions;
  // The PC, r[16], is left out of the dump; the addr field shows the exception address instead.
  const uint32_t* r = x.context;  // flags, R0..R12, SP, LR, PC, PSR
  wsprintfA(out,
            "%cxc=%X fl=%X #%u\r\naddr=%p\r\nR0=%X\r\nR1=%X\r\nR2=%X\r\nR3=%X\r\nR4=%X\r\nR5=%X\r\nR6=%X\r\n"
            "R7=%X\r\nR8=%X\r\nR9=%X\r\nR10=%X\r\nR11=%X\r\nR12=%X\r\nSP=%X\r\nLR=%X\r\nPSR=%X\r\n",
            kind, x.exceptionCode, x.exceptionFlags, counter, reinterpret_cast<void*>(x.exceptionAddress), r[1], r[2],
            r[3], r[4], r[5], r[6], r[7], r[8], r[9], r[10], r[11], r[12], r[13], r[14], r[15], r[17]);
}

void clearCapture() {
  ExceptionArea& x = thePlayer().exceptions;
  x.exceptionCode = 0;
  x.exceptionFlags = 0;
  x.exceptionAddress = 0;
  std::memset(x.context, 0, sizeof x.context);
}

void redrawTransportButtons() {
  // The hook is optional and stays null until a display sets it.
  if (auto redraw = playControlDisplay().redrawTransportButtons) redraw();
}

}  // namespace

void WriteInstallLog(bool installed) {
  // Deleting first makes the header the start of a fresh log and drops all earlier records.
  FileDelete(kLogFileName);
  FileCreateNew(kLogFileName);
  HANDLE file = nullptr;
  if (FileOpen(kLogFileName, GENERIC_WRITE, 0, 0, &file, nullptr) != 0) return;
  char header[128];
  const int length = wsprintfA(header, "--\r\nqmTarvo v%u.%u.%u.%u [%s]\r\n%s--\r\n", kVersion[0], kVersion[1],
                               kVersion[2], kVersion[3], "Vela", installed ? "Installed\r\n" : "");
  DWORD count = static_cast<DWORD>(length);
  FileWrite(file, &count, header);
  FileClose(file);
}

DWORD EnsureStartMenuShortcut() {
  WCHAR program[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
  // A missing or overlong program path is not reported as an error: the shortcut is left untouched
  // and the result is 0.
  if (length == 0 || length > kLongestShortcutPath) return 0;
  char text[kShortcutReadLimit + 8];
  // The number counts the whole text: two digits, the # and two quotes add 5 to the path. A path
  // of 20 plain characters gives 25 and a text of 25 characters.
  const int textLength = wsprintfA(text, "%.2u#\"%S\"", length + 5, program);

  WCHAR shortcut[MAX_PATH * 2] = {};
  if (!SHGetSpecialFolderPath(nullptr, shortcut, CSIDL_PROGRAMS, TRUE) || shortcut[0] == 0) {
    wcscpy(shortcut, u"/Windows/Start Menu/Programs");
  }
  wcscat(shortcut, u"/qmtarvo.lnk");
  if (thePlayer().settings.noIcon == 1) {
    FileDelete(shortcut);
    return 0;
  }
  FileCreateNew(shortcut);
  HANDLE file = nullptr;
  DWORD size = 0;
  if (DWORD r = FileOpen(shortcut, GENERIC_READ | GENERIC_WRITE, 0, 0, &file, &size)) return r;
  // An up-to-date shortcut is not written again: size and bytes must both match. A failed read
  // falls through to the rewrite.
  if (size == static_cast<DWORD>(textLength)) {
    char stored[kShortcutReadLimit] = {};
    DWORD count = size < kShortcutReadLimit ? size : kShortcutReadLimit;
    if (FileRead(file, &count, stored) == 0 && count == size && std::memcmp(stored, text, size) == 0) {
      FileClose(file);
      return 0;
    }
  }
  // The comparison may have moved the file position, so writing has to start again from the
  // beginning.
  DWORD position = 0;
  FileSeek(file, FILE_BEGIN, &position);
  DWORD count = static_cast<DWORD>(textLength);
  DWORD r = FileWrite(file, &count, text);
  DWORD none = 0;
  if (r == 0) r = FileWrite(file, &none, nullptr);  // cut the file after the text
  FileClose(file);
  return r;
}

LONG CaptureException(PEXCEPTION_POINTERS info, void*) {
  ExceptionArea& x = thePlayer().exceptions;
  x.exceptionCode = info->ExceptionRecord->ExceptionCode;
  x.exceptionFlags = info->ExceptionRecord->ExceptionFlags;
  x.exceptionAddress = reinterpret_cast<uintptr_t>(info->ExceptionRecord->ExceptionAddress);
  // The details are copied because the records behind info last only while the filter runs.
  std::memcpy(x.context, info->ContextRecord, sizeof x.context);
  return EXCEPTION_EXECUTE_HANDLER;
}

void OnWindowThreadException() {
  PlayerState& p = thePlayer();
  const uint32_t counter = ++p.exceptions.windowExceptions;
  char dump[1024];
  formatDump('M', counter, dump);
  WCHAR text[1024];
  wsprintfW(text, u"%S", dump);
  // The box holds up this thread until it is dismissed; the record reaches the log only
  // afterwards.
  MessageBoxW(p.ui.mainWindow, text, u"qmTarvo: Exception", MB_OK);
  appendRecord(dump);
  clearCapture();
}

void OnPlayThreadException() {
  PlayerState& p = thePlayer();
  // The fault skipped the end of runTrack, which would have put the priority back.
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
  PostPlayerEvent(thePlayer().engineLinks, kEventActivityLight, IndicatorValue(1, kBlinkException));
  PostPlayerEvent(thePlayer().engineLinks, kEventErrorLight, IndicatorValue(1, kBlinkException));
  // Saved before clearCapture wipes it; 1 stands in for a zero code so that the clean-up still
  // sees a failure.
  const uint32_t result = p.exceptions.exceptionCode != 0 ? p.exceptions.exceptionCode : 1;
  p.format.seekState = 0;
  p.control.playing = 0;
  p.control.paused = 0;
  p.control.stopRequest = 1;
  // The loop that faulted hands back no result: its resume position is
  // taken from where it kept it.
  TakeRunningResume(p);
  p.mp3.resumeAt = -1;
  Engine engine = EngineOf(p);
  EndMp3Track(engine, result);
  redrawTransportButtons();

  const uint32_t counter = ++p.exceptions.playExceptions;
  char dump[1024];
  formatDump('D', counter, dump);
  char path[MAX_PATH + 2];
  wsprintfA(path, "%S\r\n", p.control.trackPath);
  appendRecord(std::string(path) + dump);

  clearCapture();
  Sleep(2000);
  p.control.playing = 1;
  redrawTransportButtons();
  // Direction 0 would keep ChooseNextTrack on the current item, the one that just faulted; 1 moves
  // on.
  if (p.control.direction == 0) p.control.direction = 1;
}

void LogPlayThreadRestart(DWORD error) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  char record[128];
  // The fields are zero-padded: month 3, day 5 at 9:07 ends the record with "0305 09:07".
  wsprintfA(record, "Decoder restart, rc=%u\r\n%4.4u%2.2u%2.2u %2.2u:%2.2u\r\n", error, now.wYear, now.wMonth,
            now.wDay, now.wHour, now.wMinute);
  appendRecord(record);
}
