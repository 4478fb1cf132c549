// WinMain: start-up, message loop and exit of the player.

#include "player/app/startup.h"

#include <atomic>
#include <cstdio>

#include "platform/kernel/console_ctrl.h"
#include "platform/kernel/errors.h"
#include "platform/kernel/files.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/imgdecmp.h"
#include "platform/gdi/resources.h"
#include "platform/kernel/module.h"
#include "platform/kernel/seh.h"
#include "platform/shell/modules.h"
#include "platform/shell/shell.h"
#include "platform/kernel/threads.h"
#include "platform/window/window.h"
#include "platform/kernel/wstr.h"
#include "player/app/logs.h"
#include "player/app/player_wiring.h"
#include "player/core/player_state.h"
#include "player/engine/output_ring.h"
#include "player/mpris/mpris.h"
#include "player/net/net_client.h"
#include "player/net/net_config.h"
#include "player/ui/buttons_power.h"
#include "player/ui/main_window.h"
#include "player/ui/painting.h"
#include "player/ui/ui_hooks.h"

// Takes the process from entry to exit on the window thread. WinMain runs startAndLoop under an
// exception guard, and a flag in the Run record then decides whether the exit steps follow.
// Start-up turns a second copy away before touching settings, fills the shared PlayerState,
// connects the parts, creates the window and only then starts play control and the message loop.
// Two atomics carry an end request from the signal handler to the window thread, even one that
// comes before there is a window. On the way out, settings are written before playback is stopped
// and buffers are freed.
const WCHAR kInstanceMutexName[] = u"qmTarvoSingleInstance";

namespace {

// Serves both as the word looked for in the command line and as the command line assumed when
// there is none.
const WCHAR kInstall[] = u"INSTALL";

// The text right after the first occurrence of `name`, or null.
const WCHAR* switchValue(const WCHAR* commandLine, const WCHAR* name) {
  const WCHAR* at = wcsstr(commandLine, name);
  return at != nullptr ? at + wcslen(name) : nullptr;
}

int hexDigit(WCHAR c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Stops at the first character that is not a hexadecimal digit, the terminator included, so a
// short text is not read past its end. `out` is written only on success. "FF8000" gives rgb
// 0xFF8000, so red 255, green 128, blue 0, stored as 0x000080FF.
bool parseColour(const WCHAR* text, COLORREF& out) {
  uint32_t rgb = 0;
  for (int i = 0; i < 6; ++i) {
    const int d = hexDigit(text[i]);
    if (d < 0) return false;
    rgb = rgb << 4 | static_cast<uint32_t>(d);
  }
  out = RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
  return true;
}

// Colours of the display: NUMCOLORS, or 2 to the BITSPIXEL power when the
// driver answers -1. A display of 32 bits counts as a colour display (the
// power would not fit the 32-bit count).
int32_t displayColours() {
  HDC screen = GetDC(nullptr);
  int colours = GetDeviceCaps(screen, NUMCOLORS);
  if (colours == -1) {
    const int bits = GetDeviceCaps(screen, BITSPIXEL);
    // 16 bits give 65536. From 31 bits on the shift would overflow a signed int, so the count is
    // capped.
    colours = bits >= 31 ? 0x7FFFFFFF : 1 << bits;
  }
  ReleaseDC(nullptr, screen);
  return colours;
}

void loadOptionalShell() {
  UiArea& u = thePlayer().ui;
  u.coreDll = GetModuleHandleW(u"coredll.dll");
  u.shellDll = GetModuleHandleW(u"aygshell.dll");
  if (u.shellDll == nullptr) {
    u.shellDll = LoadLibraryW(u"aygshell.dll");
    // GetModuleHandleW takes no reference, LoadLibraryW does. The flag records which of them
    // supplied the handle, so that shutdown() frees only a library loaded here.
    u.shellDllLoaded = u.shellDll != nullptr ? 1 : 0;
  }
  if (u.shellDll != nullptr)
    u.shFullScreen =
        reinterpret_cast<SHFullScreenProc>(reinterpret_cast<void*>(GetProcAddressW(u.shellDll, u"SHFullScreen")));
}

void loadResources(HINSTANCE instance) {
  UiArea& u = thePlayer().ui;
  RegisterPlayerResources();
  u.appIcon = LoadIconW(instance, MAKEINTRESOURCEW(101));
  u.topBitmap = LoadBitmapW(instance, MAKEINTRESOURCEW(102));
  u.bottomBitmap = LoadBitmapW(instance, MAKEINTRESOURCEW(103));
}

// Data callback of the image decoder: `param` is the file handle that loadBackgroundPicture put in
// lParam. End of file and a failed read both return 0 bytes.
DWORD readPicture(LPSTR buffer, DWORD max, LPARAM param) {
  HANDLE file = reinterpret_cast<HANDLE>(param);
  if (file == INVALID_HANDLE_VALUE || file == nullptr) return 0;
  DWORD got = 0;
  if (!ReadFile(file, buffer, max, &got, nullptr)) return 0;
  return got;
}

void pictureProgress(IImageRender*, BOOL, LPARAM) {}

bool isPictureName(const WCHAR* name) {
  const size_t n = wcslen(name);
  // A bare extension such as ".bmp" has no name in front of it and is refused; "a.jpg", with five
  // characters, is the shortest kind accepted.
  if (n <= 4) return false;
  const WCHAR* tail = name + n - 4;
  return _wcsicmp(tail, u".bmp") == 0 || _wcsicmp(tail, u".gif") == 0 || _wcsicmp(tail, u".jpg") == 0;
}

// The first .bmp, .gif or .jpg file in the program's folder becomes the
// picture of meter mode 4, at most 240 x 180.
void loadBackgroundPicture() {
  typedef HRESULT (*DecompressProc)(DecompressImageInfo*);
  HMODULE imaging = LoadLibraryW(u"imgdecmp.dll");
  if (imaging == nullptr) return;
  auto decompress =
      reinterpret_cast<DecompressProc>(reinterpret_cast<void*>(GetProcAddressW(imaging, u"DecompressImageIndirect")));
  if (decompress == nullptr) return;
  WCHAR folder[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, folder, MAX_PATH);
  WCHAR* cut = nullptr;
  for (WCHAR* c = folder; *c != 0; ++c)
    if (*c == '\\' || *c == '/') cut = c;
  if (cut != nullptr) {
    // Cuts behind the last separator and keeps it, so "\app\player.exe" becomes "\app\" and file
    // names can be appended directly.
    cut[1] = 0;
  } else {
    wcscpy(folder, u"/");
  }
  WCHAR pattern[MAX_PATH + 2];
  wcscpy(pattern, folder);
  wcscat(pattern, u"*");
  WIN32_FIND_DATAW found{};
  HANDLE find = FindFirstFileW(pattern, &found);
  if (find == INVALID_HANDLE_VALUE) return;
  // Has room for the folder and a found name together, each below MAX_PATH. It stays empty when
  // nothing matches, which is the test after the search.
  WCHAR path[2 * MAX_PATH] = {};
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && isPictureName(found.cFileName)) {
      wcscpy(path, folder);
      wcscat(path, found.cFileName);
      break;
    }
  } while (FindNextFileW(find, &found));
  FindClose(find);
  if (path[0] == 0) return;
  HANDLE file = CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  UiArea& u = thePlayer().ui;
  HDC screen = GetDC(nullptr);
  BYTE work[1024];
  HBITMAP picture = nullptr;
  DecompressImageInfo info{};
  info.dwSize = 60;
  info.pbBuffer = work;
  info.dwBufferMax = sizeof work;
  info.dwBufferCurrent = 0;
  info.phBM = &picture;
  info.ppImageRender = nullptr;
  info.iBitDepth = GetDeviceCaps(screen, BITSPIXEL);
  info.lParam = reinterpret_cast<LPARAM>(file);
  info.hdc = screen;
  info.iScale = 100;
  info.iMaxWidth = 240;
  info.iMaxHeight = 180;
  info.pfnGetData = readPicture;
  info.pfnImageProgress = pictureProgress;
  info.crTransparentOverride = 0xFFFFFFFF;
  // The decoder writes the bitmap through phBM into the local variable; the player's state takes
  // it over only when decoding succeeded.
  if (SUCCEEDED(decompress(&info))) u.backgroundPicture = picture;
  ReleaseDC(nullptr, screen);
  CloseHandle(file);
}

// SIGTERM, SIGINT and SIGHUP end the player as closing its window does:
// playback stops, the settings are saved and the exit code is 0. A signal
// during start-up is carried out once the window exists.
std::atomic<HWND> g_signalTarget{nullptr};
std::atomic<bool> g_endAsked{false};

// The flag is set before the window is read, while takeSignals stores the window before it reads
// the flag. Whichever way the two interleave, at least one side posts WM_CLOSE; swapping either
// order could lose the request. TRUE reports the signal as handled, which keeps the default
// handler from ending the process.
BOOL endOnSignal(DWORD) {
  g_endAsked = true;
  if (HWND window = g_signalTarget.load()) PostMessageW(window, WM_CLOSE, 0, 0);
  return TRUE;
}

void takeSignals(HWND window) {
  g_signalTarget = window;
  if (g_endAsked) PostMessageW(window, WM_CLOSE, 0, 0);
}

int messageLoop() {
  MSG msg{};
  HWND main = thePlayer().ui.mainWindow;
  for (;;) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0 || got == -1) break;
    // A message posted to the thread has no window, and DispatchMessageW would deliver it to no
    // window procedure, so player events are readdressed to the main window.
    if (msg.message == WM_PLAYER_EVENT && msg.hwnd == nullptr) msg.hwnd = main;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}

void shutdown() {
  PlayerState& s = thePlayer();
  UiArea& u = s.ui;
  s.control.stopRequest = 1;
  Sleep(500);
  // A request still set after the half second was not taken by a playback loop, so the output is
  // reset and its ring released here instead.
  if (s.control.stopRequest != 0) {
    ResetOutput(thePlayer().output);
    ReleaseRing(thePlayer().output, 0);
  }
  // The device stays open between tracks; closing it here completes what
  // a recording sink has written (the device does this at process exit).
  CloseOutput(thePlayer().output);
  DeleteDrawingObjects();
  ReleasePlayerBuffers();
  if (u.shellDllLoaded != 0) FreeLibrary(u.shellDll);
  if (u.windowDC != nullptr) {
    ReleaseDC(u.mainWindow, u.windowDC);
    u.windowDC = nullptr;
  }
}

// The order matters: the resume state is taken before SaveSettings writes, and both come before
// shutdown() raises the stop request and frees the track list and playlist. The exit code passes
// through unchanged.
int exitSteps(int code) {
  StopMpris();
  grabButtons(false);
  TakeRunningResume(thePlayer());
  SaveSettings(thePlayer());
  shutdown();
  return code;
}

}  // namespace

bool ParseColourPair(const WCHAR* text, COLORREF& first, COLORREF& second) {
  // 13 is six digits, one separator and six digits. Longer text is accepted because `text` runs on
  // to the end of the command line, where other switches may follow. The separator itself is not
  // checked.
  if (wcslen(text) < 13) return false;
  COLORREF a;
  COLORREF b;
  // Both colours are parsed into locals first, so a bad second colour leaves the caller's first
  // one untouched too.
  if (!parseColour(text, a) || !parseColour(text + 7, b)) return false;
  first = a;
  second = b;
  return true;
}

// A switch that is absent leaves its setting alone, and so does a malformed colour pair. Numbers
// end at the first non-digit, so "-hwb:1 -noi:1" yields 1 for each; a numeric switch without
// digits yields 0.
void ApplySwitches(const WCHAR* commandLine, PlayerState& p) {
  SettingsArea& s = p.settings;
  if (const WCHAR* v = switchValue(commandLine, u"-mc:")) s.minCacheKb = static_cast<int32_t>(_wtol(v));
  COLORREF a;
  COLORREF b;
  if (const WCHAR* v = switchValue(commandLine, u"-vu:"); v != nullptr && ParseColourPair(v, a, b)) {
    s.vuOkColor = static_cast<int32_t>(a);
    s.vuPeakColor = static_cast<int32_t>(b);
  }
  if (const WCHAR* v = switchValue(commandLine, u"-lv:"); v != nullptr && ParseColourPair(v, a, b)) {
    s.listTextColor = static_cast<int32_t>(a);
    s.listBackColor = static_cast<int32_t>(b);
  }
  if (const WCHAR* v = switchValue(commandLine, u"-hvm:")) s.hybridv = static_cast<int32_t>(_wtol(v));
  if (const WCHAR* v = switchValue(commandLine, u"-hwb:")) s.hwButtons = static_cast<int32_t>(_wtol(v));
  if (const WCHAR* v = switchValue(commandLine, u"-noi:")) s.noIcon = static_cast<int32_t>(_wtol(v));
}

namespace {

// Start-up from the mutex to the end of the message loop, run under the
// window thread's exception guard. `code` is the exit code; `exitSteps`
// says whether the exit steps (save, release) follow.
constexpr int kSecondCopy = 1;

// Lives in WinMain's frame and reaches startAndLoop through the guard's void pointer, so what was
// recorded before an exception is still there afterwards.
struct Run {
  HINSTANCE instance;
  LPWSTR commandLine;
  int code = 0;
  bool exitSteps = false;
};

void startAndLoop(Run& run) {
  PlayerState& s = thePlayer();
  UiArea& u = s.ui;
  // The window side and the connection reach the player's areas through
  // the records attached here, before anything of theirs runs.
  AttachUi(s.uiContext);
  NetAttach(s.netContext);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, kInstanceMutexName);
  if (mutex == nullptr) {
    run.code = static_cast<int>(GetLastError());
    return;
  }
  // CreateMutexW also succeeds when the name already exists, and only the last error tells the
  // difference, so no other call may come in between. The handle is not closed here, which keeps
  // the name taken until the process ends.
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    HWND first = FindWindowW(kMainWindowClass, nullptr);
    if (IsWindow(first)) {
      SetForegroundWindow(first);
      setDisplayPower(kDisplayOn);
      std::fputs("qmtarvo: the player is already running; its window was brought to the front\n", stderr);
    } else {
      std::fputs("qmtarvo: the player is already running (its window was not found)\n", stderr);
    }
    run.code = kSecondCopy;
    return;
  }

  SetConsoleCtrlHandler(endOnSignal, TRUE);

  // Without arguments the line becomes "INSTALL", so the install log is written without its
  // "Installed" line; an explicit INSTALL argument writes it with that line.
  const bool noArgument = run.commandLine == nullptr || run.commandLine[0] == 0;
  const WCHAR* line = noArgument ? kInstall : run.commandLine;
  if (wcsstr(line, kInstall) != nullptr) WritePlayerInstallLog(!noArgument);
  ApplySwitches(line, s);

  s.threads.uiThread = GetCurrentThread();
  s.threads.uiThreadId = GetCurrentThreadId();
  s.threads.playPriority = THREAD_PRIORITY_ABOVE_NORMAL;
  s.threads.uiPriority = THREAD_PRIORITY_NORMAL;
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);

  u.colorDisplay = displayColours() > 255 ? 1 : 0;
  loadOptionalShell();
  loadResources(run.instance);
  loadBackgroundPicture();
  u.instance = run.instance;

  LoadSettings(s);
  MarkSettingsSaved(s.settings);
  if (u.activePanel == 0) u.activePanel = 3;
  // Has to precede the window and the play control thread, which work through the tables filled
  // here.
  InstallPlayerOperations();
  // From here on even an early return, such as a failed window class or window, goes through the
  // exit steps. The returns above leave without saving settings.
  run.exitSteps = true;

  const uint32_t registered = RegisterMainWindowClass(run.instance);
  if (registered != 0) {
    run.code = static_cast<int>(registered);
    return;
  }
  readNetConfig(thePlayer().net);
  CreateMainWindow(run.instance);
  if (u.mainWindow == nullptr) {
    run.code = 1;
    return;
  }

  // Set before the thread starts, so that play control begins with no current track and moves
  // forward through the queue.
  s.control.currentTrack = -1;
  s.control.direction = 1;
  DWORD idle = 0;
  SystemParametersInfoW(SPI_GETBATTERYIDLETIMEOUT, 0, &idle, 0);
  // Read before play control can raise the time-out, since this is the value restoreIdleTimeout
  // puts back.
  s.control.savedIdleTimeout = idle;
  StartPlayControl();
  SetTimer(u.mainWindow, kTimerMain, kMainTickMs, nullptr);
  grabButtons(true);
  StartMpris(u.mainWindow, thePlayer().mpris);
  // Publishes the window once the set-up is done; a signal that came earlier is posted now and
  // handled when the loop starts.
  takeSignals(u.mainWindow);
  run.code = messageLoop();
}

}  // namespace

int WinMain(HINSTANCE instance, HINSTANCE, LPWSTR commandLine, int) {
  thePlayer().cache.trackFile = INVALID_HANDLE_VALUE;
  Run run{instance, commandLine};
  // A non-zero result means an exception was caught. The exit steps then run as well, with the
  // code recorded so far, which is 0 unless startAndLoop had set one.
  if (GuardedCall([](void* r) { startAndLoop(*static_cast<Run*>(r)); }, &run, CaptureException, nullptr) != 0) {
    OnWindowThreadException();
    run.exitSteps = true;
  }
  if (!run.exitSteps) return run.code;
  return exitSteps(run.code);
}
