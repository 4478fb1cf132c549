// The main window: resources, drawing objects, class, creation, placement,
// and the window procedure with its handlers for activation, closing,
// control colours, timers and the player's events.

#include "player/ui/main_window.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/commctrl/commctrl.h"
#include "platform/gdi/resources.h"
#include "platform/shell/shell.h"
#include "platform/kernel/wstr.h"
#include "player/core/settings.h"
#include "player/engine/output_ring.h"
#include "player/ui/app_icon.h"
#include "player/ui/buttons_power.h"
#include "player/ui/input.h"
#include "player/ui/meters.h"
#include "player/ui/painting.h"
#include "player/ui/sliders.h"
#include "player/ui/transport.h"
#include "player/ui/ui_hooks.h"
#include "player/net/net_client.h"
#include "player/net/net_status.h"
#include "player/ui/ui_internal.h"
#include "player/ui/ui_requests.h"

using namespace ui_detail;

// Builds the main window, routes its messages and paces its periodic work. AttachUi has to come
// first, since the shared state is reached through uiContext. RegisterMainWindowClass then makes
// the brushes, pens and class, and CreateMainWindow the window with its fonts, labels and
// controls. From there MainWindowProc looks messages up in a route table and passes on to the
// default procedure what a handler declines. Requests posted by PostUiRequest come back through
// HandleUiRequest on the window's thread. The main tick runs the sleep timer, status panel and
// settings checkpoint, and restarts the meter timer that meterTick stops.
const WCHAR kMainWindowClass[] = u"qmTarvo";

namespace {

// Attached by start-up; also read by the threads that post to the window.
std::atomic<const UiContext*> g_areas{nullptr};

}  // namespace

// Keeps the address, not a copy, so the context must outlive every later use. uiContext
// dereferences the pointer without a test, so this call has to precede the first call to it.
void AttachUi(const UiContext& areas) { g_areas = &areas; }
const UiContext& uiContext() { return *g_areas.load(); }

namespace {

// ------------------------------------------------------------ resources

constexpr WORD kIconId = 101;
constexpr WORD kTopBitmapId = 102;
constexpr WORD kBottomBitmapId = 103;

// A vertical grey gradient in 16 levels, from `first` to `last`.
std::vector<uint32_t> gradient(int width, int height, int first, int last) {
  std::vector<uint32_t> pixels(static_cast<size_t>(width * height));
  for (int y = 0; y < height; ++y) {
    // Integer division cuts the height into bands 0 to 15. With 22 rows from 0x40 to 0xF0, row 21
    // is band 336 / 22 = 15 and gets 64 + 176 = 240, while band 1 gets 64 + 176 / 15 = 75. A
    // falling gradient works too, as the difference is signed.
    const int level = y * 16 / height;
    const uint32_t g = static_cast<uint32_t>(first + (last - first) * level / 15);
    for (int x = 0; x < width; ++x) pixels[static_cast<size_t>(y * width + x)] = g << 16 | g << 8 | g;
  }
  return pixels;
}

// ------------------------------------------------------------ drawing objects

struct Colours {
  // A COLORREF has red in the low byte, so 0x0000FF is red. RegisterMainWindowClass takes one
  // column for the whole table, depending on colorDisplay.
  COLORREF colour;
  COLORREF grey;
};

// The row order is the brush index order. The two meter brushes have no row, because their colours
// come from the settings.
constexpr Colours kBrushColours[kBrushCount - 2] = {
    {0x000000, 0x000000}, {0xFFFFFF, 0xFFFFFF}, {0x0000FF, 0x000000}, {0x00FF00, 0xA0A0A0},
    {0xC00000, 0x404040}, {0x808080, 0x808080}, {0xC0C0C0, 0xC0C0C0}, {0xE0E0E0, 0xE0E0E0},
    {0x80F0FF, 0xC0C0C0}, {0xFF80FF, 0x000000}, {0xFF8040, 0x606060},
};
constexpr Colours kPenColours[kPenCount] = {
    {0x000000, 0x000000}, {0xFFFFFF, 0xFFFFFF}, {0x0000FF, 0x000000}, {0x00FF00, 0xA0A0A0},
    {0xC00000, 0x404040}, {0x808080, 0x808080}, {0xC0C0C0, 0xC0C0C0}, {0xE0E0E0, 0xE0E0E0},
};

struct FontSpec {
  int32_t points;
  LONG weight;
  BYTE pitchAndFamily;
  // The tallest font (pixels) whose texts fit their cells: the cells stand
  // at fixed pixels of the 240 x 320 screen, spaced for 96 dpi, so a denser
  // display gets no larger font. The clock's 12 points (16 pixels at 96
  // dpi) would run "00:" two pixels into the seconds cell.
  int32_t maxPixels;
};
constexpr FontSpec kFonts[kFontCount] = {
    {9, FW_NORMAL, FF_ROMAN | VARIABLE_PITCH, 12},   {9, FW_SEMIBOLD, FF_ROMAN | VARIABLE_PITCH, 12},
    {8, FW_NORMAL, FF_ROMAN | VARIABLE_PITCH, 10},   {8, FW_SEMIBOLD, FF_ROMAN | VARIABLE_PITCH, 10},
    {12, FW_NORMAL, FF_MODERN | FIXED_PITCH, 15},
};

// ------------------------------------------------------------ handlers

typedef LRESULT (*Handler)(HWND, UINT, WPARAM, LPARAM);

// Returning 0 lets creation go on; -1 would make CreateWindowExW fail.
LRESULT onCreate(HWND, UINT, WPARAM, LPARAM) { return 0; }

LRESULT onCommand(HWND window, UINT, WPARAM wParam, LPARAM) {
  if (LOWORD(wParam) == IDCANCEL) {
    // Sent, not posted, so onClose has already run when this call returns.
    SendMessageW(window, WM_CLOSE, 0, 0);
    return 0;
  }
  return kNotHandled;
}

LRESULT onIgnored(HWND, UINT, WPARAM, LPARAM) { return 0; }

// The shell function is held as a pointer that may be null. The task bar then keeps its state and
// only the window's placement changes.
void shellState(DWORD state) {
  UiArea& u = ui();
  if (u.shFullScreen != nullptr) u.shFullScreen(u.mainWindow, state);
}

// Switches between the full-screen and windowed placements. It ends in kNotHandled so that the
// default procedure still runs, which gives the window the keyboard focus on activation.
LRESULT onActivate(HWND window, UINT, WPARAM wParam, LPARAM) {
  const UiContext& s = uiContext();
  UiArea& u = s.ui;
  const WORD state = LOWORD(wParam);
  if (state == WA_ACTIVE || state == WA_CLICKACTIVE) {
    u.windowActive = 1;
    grabButtons(true);
    setDisplayPower(kDisplayOn);
    if (GetForegroundWindow() != window) SetForegroundWindow(window);
    enterFullScreen(SWP_SHOWWINDOW);
  } else if (state == WA_INACTIVE) {
    // The next meter tick sees this flag and stops the meter timer; mainTick restarts it once the
    // window is active again with the display on.
    u.windowActive = 0;
    u.maskEditorOpen = 0;
    if (u.maskEdit != nullptr) ShowWindow(u.maskEdit, SW_HIDE);
    InvalidateRect(window, &kOverlayArea, FALSE);
    UpdateWindow(window);
    setDisplayPower(kDisplayOn);
    // The window starts at y 26, so 268 rows end at 294 and leave the lowest 26 of the 320 for the
    // input-panel button shown here. onHelp passes 294 and so reaches the bottom edge.
    leaveFullScreen(HWND_NOTOPMOST, 268, SWP_NOACTIVATE, SHFS_SHOWTASKBAR | SHFS_SHOWSIPBUTTON | SHFS_SHOWSTARTICON);
    // With a nonzero hwButtons the buttons stay grabbed in the background as well.
    if (s.settings.hwButtons == 0) grabButtons(false);
  }
  return kNotHandled;
}

// Playback, idle timeout, volume and connection are wound up while the window still exists.
// DestroyWindow sends WM_DESTROY before it returns, so onDestroy runs inside this call.
LRESULT onClose(HWND window, UINT, WPARAM, LPARAM) {
  UiHooks& h = uiHooks();
  if (h.stopPlayback != nullptr) h.stopPlayback();
  if (h.restoreIdleTimeout != nullptr) h.restoreIdleTimeout();
  SetOutputVolume(ui().initialVolume, 0);
  netDisconnect();
  DestroyWindow(window);
  return 0;
}

void pressPowerKey() {
  // Press and release go in as a pair, so that the key isn't left down. KEYEVENTF_SILENT
  // suppresses the key click.
  keybd_event(VK_OFF, 0, KEYEVENTF_SILENT, 0);
  keybd_event(VK_OFF, 0, KEYEVENTF_SILENT | KEYEVENTF_KEYUP, 0);
}

LRESULT onDestroy(HWND, UINT, WPARAM, LPARAM) {
  // Action 2 of the sleep timer sets this flag before it posts WM_CLOSE; the power key is thus
  // pressed only after onClose has finished its work.
  if (ui().powerOffOnExit != 0) pressPowerKey();
  PostQuitMessage(0);
  return 0;
}

LRESULT onControlColour(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CTLCOLORSTATIC && isPlayerSlider(reinterpret_cast<HWND>(lParam))) {
    HDC dc = reinterpret_cast<HDC>(wParam);
    SetTextColor(dc, 0x0000FF);
    SetBkColor(dc, 0xFFFFFF);
    // The returned brush fills the control's background, while SetBkColor covers only the area
    // behind text, so both have to be white.
    return reinterpret_cast<LRESULT>(brush(kBrushWhite));
  }
  return 0;
}

LRESULT onPaintMessage(HWND window, UINT, WPARAM, LPARAM) { return onPaint(window); }

LRESULT onScroll(HWND window, UINT, WPARAM wParam, LPARAM lParam) {
  onSlider(window, true, wParam, reinterpret_cast<HWND>(lParam));
  return 0;
}

LRESULT onNotify(HWND, UINT, WPARAM wParam, LPARAM lParam) {
  // Without a track list hook the default procedure answers; otherwise the hook's result becomes
  // the result of the message.
  if (uiHooks().trackListNotify == nullptr) return kNotHandled;
  return uiHooks().trackListNotify(wParam, lParam);
}

LRESULT onKeyDown(HWND, UINT, WPARAM wParam, LPARAM) { return onKey(static_cast<UINT>(wParam)); }

LRESULT onHotKey(HWND, UINT, WPARAM, LPARAM lParam) {
  // WM_HOTKEY has the modifiers in the low word and the virtual key in the high word. The result
  // of onKey is dropped, so a hot key counts as handled either way.
  onKey(HIWORD(lParam));
  return 0;
}

LRESULT onTransportRequest(HWND, UINT, WPARAM wParam, LPARAM) {
  RunTransportRequest(static_cast<TransportRequest>(wParam));
  return 0;
}

LRESULT onAppCommand(HWND, UINT, WPARAM, LPARAM lParam) { return RunAppCommand(lParam) ? TRUE : kNotHandled; }

LRESULT onStylusMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
  // These macros sign-extend: a position left of or above the window stays negative instead of
  // becoming a value near 65535.
  return onStylus(message, wParam, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
}

// Event 8: the chosen track is selected and scrolled into view.
void showListItem(int item) {
  HWND list = uiContext().list.trackListView;
  if (list == nullptr) return;
  if (ui().windowActive != 0) {
    LVITEMW clear{};
    clear.stateMask = LVIS_SELECTED;
    // Index -1 addresses all rows at once. The mask names only LVIS_SELECTED and the state is 0,
    // so the old selection goes and other state bits stay.
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&clear));
    HWND focus = GetFocus();
    // Selected also while the list has no focus: the list shows its
    // selection always, so the row that plays stays highlighted.
    LVITEMW mark{};
    mark.state = mark.stateMask = LVIS_FOCUSED | LVIS_SELECTED;
    if (focus != list) SetFocus(list);
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&mark));
    SendMessageW(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(item), FALSE);
    // The list had the focus only while the row was marked; the window that held it before gets it
    // back.
    if (focus != list) SetFocus(focus);
  } else {
    // In the background the row is only scrolled to, and the focus isn't touched.
    SendMessageW(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(item), FALSE);
  }
}

LRESULT onPlayerEvent(HWND, UINT, WPARAM wParam, LPARAM lParam) {
  // For events 1 and 2 the low word is on or off and the high word a code. Event 2 with lParam
  // 0x00050001 becomes setLeds(nullptr, 2, 2, 5), as its state sits in bit 1.
  const uint32_t on = LOWORD(lParam) != 0 ? 1 : 0;
  const uint32_t code = HIWORD(lParam);
  switch (wParam) {
    case 1: setLeds(nullptr, 1, on, code); break;
    case 2: setLeds(nullptr, 2, on << 1, code); break;
    // Here the whole lParam is the row index, not a pair of words.
    case 8: showListItem(static_cast<int>(lParam)); break;
    case 16:
      if ((lParam & 1) != 0) {
        openMaskEditor();
      } else {
        closeMaskEditor();
      }
      break;
    case 17:
      if ((lParam & 1) != 0) {
        openOptions();
      } else {
        closeOptions();
      }
      break;
    default: break;
  }
  return 0;
}

void setIdleTimeout(UINT seconds) { SystemParametersInfoW(SPI_SETBATTERYIDLETIMEOUT, seconds, nullptr, 0); }

// The sleep timer counts down by the clock's seconds and then acts.
void sleepTimer() {
  const UiContext& s = uiContext();
  UiArea& u = s.ui;
  // Zero and negative mean that no countdown runs.
  if (s.control.sleepSeconds <= 0) return;
  const DWORD second = GetTickCount() / 1000;
  // Main ticks are 980 ms apart, so two can fall into the same clock second; comparing the
  // second's number counts it once. A longer gap between ticks still takes off only 1.
  if (second != u.sleepLastSecond) {
    s.control.sleepSeconds -= 1;
    u.sleepLastSecond = second;
  }
  if (s.control.sleepSeconds != 0) return;
  if (s.cache.loaderBusy != 0) {
    // While the loader is busy the action is put off by another 10 counted seconds, and then
    // tested again.
    s.control.sleepSeconds = 10;
    return;
  }
  // Set before the action, so that it runs once: the next tick returns at the first test.
  s.control.sleepSeconds = -1;
  switch (s.settings.sleepAction) {
    case 0:
      if (uiHooks().stopPlayback != nullptr) uiHooks().stopPlayback();
      setIdleTimeout(900);
      break;
    // Posted, so the rest of this main tick runs before the window is closed.
    case 1: PostMessageW(u.mainWindow, WM_CLOSE, 0, 0); break;
    case 2:
      if (u.windowActive != 0) u.powerOffOnExit = 1;
      PostMessageW(u.mainWindow, WM_CLOSE, 0, 0);
      break;
    case 3:
      if (u.windowActive != 0) {
        setIdleTimeout(900);
        pressPowerKey();
      }
      break;
    default: break;
  }
}

constexpr DWORD kSettingsCheckpointMs = 1500;

// Leaves vuRedraw alone, unlike startMeterTimer, so the meter goes on from its current state
// instead of being redrawn from the background up.
void restartMeterTimer() {
  UiArea& u = ui();
  const int32_t mode = uiContext().settings.vuMode;
  if (!MeterModeDrawsMeter(mode)) return;
  u.meterTimer = SetTimer(u.mainWindow, kTimerMeters, MeterModeOf(mode).tickMs, nullptr);
}

void mainTick(HWND window) {
  const UiContext& s = uiContext();
  UiArea& u = s.ui;
  if (s.control.volumeRefreshTicks != 0) {
    int32_t left = s.control.volumeRefreshTicks - 1;
    // A count of 2 sets the volume on two ticks (2, 1, 0), a count of 1 on one. Anything above 2
    // drops to 0 after a single refresh.
    if (left > 1) left = 0;
    s.control.volumeRefreshTicks = left;
    SetOutputVolume(s.output.volume, 1);
  }
  sleepTimer();
  // The play control thread clears the per-track tick count when it starts
  // a track: the status panel then starts afresh.
  if (s.control.trackTicks.fetch_add(1) == 0) u.statusRepaintAll = 1;
  const int32_t old = u.tickCount++;
  // Only the odd old counts read the display's power, so about every two seconds.
  if ((old & 1) != 0) setDisplayPower(kDisplayRead);
  const bool displayOn = u.displayOff == 0;
  if (u.activePanel == 1 && displayOn) paintStatusPanel(window, nullptr);
  // Undoes the pause made by meterTick. The flag is cleared first, so the timer is started once
  // per pause.
  if (displayOn && u.windowActive != 0 && u.vuTimerPaused != 0) {
    u.vuTimerPaused = 0;
    restartMeterTimer();
  }
  if ((u.netPanelCounter & 1) != 0 && u.netPanelPending == 0 && displayOn) showNetStatus(uiContext().net, uiContext().settings, false);
  // Changed settings reach the registry within a few seconds, not only at
  // exit, so that a crash or a power cut keeps them.
  CheckpointSettings(s.settings, GetTickCount(), kSettingsCheckpointMs);
}

void meterTick(HWND window) {
  const UiContext& s = uiContext();
  UiArea& u = s.ui;
  if (u.displayOff == 0) updateMeters(window, 0);
  // Drawing into an inactive window still happens on this last tick if the display is on; then the
  // timer stops, and vuTimerPaused tells mainTick to start it again.
  if ((u.displayOff != 0 || u.windowActive == 0) && MeterModeDrawsMeter(s.settings.vuMode)) {
    KillTimer(window, kTimerMeters);
    u.meterTimer = 0;
    u.vuTimerPaused = 1;
  }
}

LRESULT onTimer(HWND window, UINT, WPARAM wParam, LPARAM) {
  UiArea& u = ui();
  switch (wParam) {
    // An lParam of 0 means off, so this timer puts the first LED out; the next case does the same
    // for the second.
    case kTimerLed1: onPlayerEvent(window, WM_PLAYER_EVENT, 1, 0); break;
    case kTimerLed2: onPlayerEvent(window, WM_PLAYER_EVENT, 2, 0); break;
    case kTimerMain: mainTick(window); break;
    // Returns at once, so the pending network tap below isn't repeated at the meter's much faster
    // pace.
    case kTimerMeters: meterTick(window); return 0;
    default: return 0;
  }
  // While the network panel is pending, a press on its button is repeated on LED and main ticks.
  // mainTick leaves the network status alone during that time.
  if (u.netPanelPending != 0) {
    const ScreenLabel& net = u.screenLabels[kSlotNetButton];
    onStylus(WM_LBUTTONDOWN, 0, net.x, net.y);
  }
  return 0;
}

LRESULT onHelp(HWND, UINT, WPARAM, LPARAM) {
  leaveFullScreen(HWND_TOP, 294, SWP_SHOWWINDOW | SWP_NOACTIVATE, SHFS_SHOWTASKBAR);
  return 0;
}

struct Route {
  UINT message;
  Handler handler;
};

// The bound must equal the number of rows. A spare row would be zero-filled, match message 0
// (WM_NULL) and call a null handler. The search stops at the first match, so a second row for a
// message would have no effect.
const Route kRoutes[25] = {
    {WM_CREATE, onCreate},
    {WM_COMMAND, onCommand},
    {0x3FF, onIgnored},
    {WM_ACTIVATE, onActivate},
    {WM_CLOSE, onClose},
    {WM_DESTROY, onDestroy},
    {WM_CTLCOLORSTATIC, onControlColour},
    {WM_CTLCOLOREDIT, onControlColour},
    {WM_CTLCOLORLISTBOX, onControlColour},
    {WM_CTLCOLORSCROLLBAR, onControlColour},
    {WM_CTLCOLORBTN, onControlColour},
    {WM_PAINT, onPaintMessage},
    {WM_VSCROLL, onScroll},
    {WM_HSCROLL, onScroll},
    {WM_NOTIFY, onNotify},
    {WM_KEYDOWN, onKeyDown},
    {WM_HOTKEY, onHotKey},
    {WM_LBUTTONDOWN, onStylusMessage},
    {WM_LBUTTONUP, onStylusMessage},
    {WM_MOUSEMOVE, onStylusMessage},
    {WM_PLAYER_EVENT, onPlayerEvent},
    {WM_TIMER, onTimer},
    {WM_HELP, onHelp},
    {WM_APPCOMMAND, onAppCommand},
    {kTransportRequestMessage, onTransportRequest},
};

}  // namespace

void RegisterPlayerResources() {
  const std::vector<uint32_t> top = gradient(240, 22, 0x40, 0xF0);
  gdi::RegisterBitmapResource(kTopBitmapId, 240, 22, top.data());
  const std::vector<uint32_t> bottom = gradient(240, 34, 0xF0, 0x40);
  gdi::RegisterBitmapResource(kBottomBitmapId, 240, 34, bottom.data());
  // Both sizes go under the same icon id and differ only in their dimensions.
  for (int size : {32, 16}) {
    const std::vector<uint32_t> icon = AppIconImage(size);
    gdi::RegisterIconResource(kIconId, size, size, icon.data());
  }
}

// Needs the context attached and colorDisplay set. The brushes come before the class, because the
// class takes the white one as its background.
uint32_t RegisterMainWindowClass(HINSTANCE instance) {
  UiArea& u = ui();
  const bool colour = u.colorDisplay != 0;
  for (int i = 0; i < kBrushCount - 2; ++i)
    u.brushes[i] = CreateSolidBrush(colour ? kBrushColours[i].colour : kBrushColours[i].grey);
  const SettingsArea& s = uiContext().settings;
  u.brushes[kBrushMeterOk] = CreateSolidBrush(static_cast<COLORREF>(s.vuOkColor.load()));
  u.brushes[kBrushMeterPeak] = CreateSolidBrush(static_cast<COLORREF>(s.vuPeakColor.load()));
  for (int i = 0; i < kPenCount; ++i)
    u.pens[i] = CreatePen(PS_SOLID, 1, colour ? kPenColours[i].colour : kPenColours[i].grey);

  WNDCLASSW wc{};
  wc.lpfnWndProc = MainWindowProc;
  wc.hInstance = instance;
  wc.hbrBackground = u.brushes[kBrushWhite];
  wc.lpszClassName = kMainWindowClass;
  if (RegisterClassW(&wc) == 0) {
    const DWORD err = GetLastError();
    if (err != 0) return err;
  }
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES | ICC_UPDOWN_CLASS};
  InitCommonControlsEx(&controls);
  return 0;
}

// Handles are set to null after deletion, so a second call finds nothing to delete.
void DeleteDrawingObjects() {
  UiArea& u = ui();
  for (HBRUSH& b : u.brushes) {
    if (b != nullptr) DeleteObject(b);
    b = nullptr;
  }
  for (HPEN& p : u.pens) {
    if (p != nullptr) DeleteObject(p);
    p = nullptr;
  }
}

uint32_t CreateFonts() {
  UiArea& u = ui();
  HDC display = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
  const int dpi = GetDeviceCaps(display, LOGPIXELSY);
  uint32_t rc = 0;
  for (int i = 0; i < kFontCount; ++i) {
    u.fontPoints[i] = kFonts[i].points;
    LOGFONTW lf{};
    // A negative height asks for the character height without internal leading. At 96 dpi, 9
    // points give 9 * 96 / 72 = 12 and 12 points give 16, cut to 15; at 192 dpi, 9 points give 24,
    // cut to 12.
    lf.lfHeight = -std::min((kFonts[i].points * dpi) / 72, kFonts[i].maxPixels);
    lf.lfWeight = kFonts[i].weight;
    lf.lfPitchAndFamily = kFonts[i].pitchAndFamily;
    wcscpy(lf.lfFaceName, u"Tahoma");
    u.fonts[i] = CreateFontIndirectW(&lf);
    if (u.fonts[i] == nullptr) {
      rc = GetLastError();
      // The caller takes 0 as success, so a failure without an error code gets one here.
      if (rc == 0) rc = ERROR_INVALID_PARAMETER;
      break;
    }
  }
  if (display != nullptr) DeleteDC(display);
  return rc;
}

// The sliders exist before one is shown. A missing list hook is no error: the window then has no
// track list, and placeTrackList does nothing.
uint32_t CreateControls(HWND window) {
  createSliders(window);
  showVolumeSlider(true);
  if (uiHooks().createTrackListView == nullptr) return 0;
  return static_cast<uint32_t>(uiHooks().createTrackListView(window));
}

void placeTrackList(int top, int height) {
  HWND list = uiContext().list.trackListView;
  if (list != nullptr) MoveWindow(list, 1, top, 236, height, TRUE);
}

void enterFullScreen(UINT flags) {
  UiArea& u = ui();
  // Set before SetWindowPos, which sends messages to the window procedure before it returns;
  // handlers run by it already see the new state.
  u.fullScreen = 1;
  shellState(SHFS_HIDETASKBAR | SHFS_HIDESIPBUTTON);
  SetWindowPos(u.mainWindow, HWND_TOPMOST, 0, 0, 240, 320, flags);
}

void leaveFullScreen(HWND insertAfter, int height, UINT flags, DWORD shell) {
  UiArea& u = ui();
  u.fullScreen = 0;
  shellState(shell);
  SetWindowPos(u.mainWindow, insertAfter, 0, 26, 240, height, flags);
}

// Each step runs only while rc is 0, so the first failure skips the rest and its code reaches the
// message box. Labels must be set up before the network button's position is read.
void CreateMainWindow(HINSTANCE instance) {
  const UiContext& s = uiContext();
  UiArea& u = s.ui;
  WCHAR title[64];
  wsprintfW(title, u"Quillmoor - Tarvo Vela v%u.%u.%u.%u", 1u, 8u, 15u, 88u);
  uint32_t rc = 0;
  HWND window = CreateWindowExW(0, kMainWindowClass, title, WS_BORDER, 0, 0, 240, 320, nullptr, nullptr, instance,
                                nullptr);
  // Stored only after creation has returned, so handlers run during CreateWindowExW don't find the
  // new handle here.
  u.mainWindow = window;
  if (window == nullptr) {
    rc = 1;
  } else {
    // Kept in the UI area, where the meters take it for drawing outside WM_PAINT.
    u.windowDC = GetDC(window);
    rc = CreateFonts();
    if (rc == 0) rc = static_cast<uint32_t>(SetUpLabels());
    if (rc == 0) rc = CreateControls(window);
  }
  if (rc == 0) {
    SetForegroundWindow(window);
    u.fullScreen = 1;
    shellState(SHFS_HIDETASKBAR | SHFS_HIDESIPBUTTON);
    if (s.settings.networkEnabled != 0) {
      // The saved value is cleared and the network button pressed in its place. loadTrackList
      // below gets whatever value stands after that press.
      s.settings.networkEnabled = 0;
      u.netPanelCounter = 0;
      const ScreenLabel& net = u.screenLabels[kSlotNetButton];
      onStylus(WM_LBUTTONDOWN, kStartupTap, net.x, net.y);
    }
    UpdateWindow(window);
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 240, 320, SWP_SHOWWINDOW);
    if (uiHooks().loadTrackList != nullptr) rc = static_cast<uint32_t>(uiHooks().loadTrackList(s.settings.networkEnabled));
  }
  if (rc != 0) {
    WCHAR text[48];
    // The longest text, "rc=4294967295 [0xFFFFFFFF]", has 26 characters and fits the buffer.
    wsprintfW(text, u"rc=%u [0x%X]", rc, rc);
    MessageBoxW(window, text, u"Cannot create *", MB_OK);
    // The exit code says that start-up failed.
    PostQuitMessage(static_cast<int>(rc));
  }
}

LRESULT MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kUiRequestMessage) {
    HandleUiRequest(wParam, lParam);
    return 0;
  }
  for (const Route& r : kRoutes) {
    if (r.message != message) continue;
    const LRESULT result = r.handler(window, message, wParam, lParam);
    // A result of 0 counts as handled. Only kNotHandled leads on to the default procedure.
    if (result != kNotHandled) return result;
    break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// ------------------------------------------------------------ requests

bool OnWindowThread() {
  const DWORD owner = uiContext().threads.uiThreadId;
  // An owner of 0 means that no window thread is recorded yet; the caller then counts as being on
  // it and works directly.
  return owner == 0 || owner == GetCurrentThreadId();
}

// Returns without waiting for the work. False means that there is no window or the message
// couldn't be queued, and the request is then lost unless the caller repeats it.
bool PostUiRequest(WPARAM kind, LPARAM value) {
  HWND window = ui().mainWindow;
  return window != nullptr && PostMessageW(window, kUiRequestMessage, kind, value) != FALSE;
}

void HandleUiRequest(WPARAM kind, LPARAM value) {
  switch (kind) {
    case kRequestTransport:
      // Bits 0 to 7, bits 8 to 15 and the rest are three separate arguments: 0x00030201 arrives as
      // 1, 2 and 3.
      drawTransportButtons(nullptr, static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                           static_cast<uint32_t>(value >> 16));
      break;
    case kRequestMeters: updateMeters(ui().mainWindow, static_cast<uint32_t>(value)); break;
    case kRequestMeterTimer: startMeterTimer(); break;
    case kRequestLeds:
      // Two bits of mask, two bits of state, then the code: 0x5A is mask 2, state 2 and code 5.
      setLeds(nullptr, static_cast<uint32_t>(value & 3), static_cast<uint32_t>((value >> 2) & 3),
              static_cast<uint32_t>(value >> 4));
      break;
    case kRequestStatus: paintStatusPanel(ui().mainWindow, nullptr); break;
    default: break;
  }
}

UiHooks& uiHooks() {
  // One table for the whole program, made on the first call. Static storage starts zeroed, and the
  // callers here test each pointer before using it.
  static UiHooks hooks;
  return hooks;
}
