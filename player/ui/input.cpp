// Keys, hot keys and the stylus. Keys become taps at fixed positions, so
// every command has one implementation: the stylus handler's.

#include "player/ui/input.h"

#include <algorithm>
#include <iterator>

#include "platform/commctrl/commctrl.h"
#include "platform/shell/shell.h"
#include "player/core/cache_settings.h"
#include "player/decoder/stereo_arrangement.h"
#include "player/ui/buttons_power.h"
#include "player/ui/main_window.h"
#include "player/ui/meters.h"
#include "player/net/net_status.h"
#include "player/ui/painting.h"
#include "player/ui/sliders.h"
#include "player/ui/ui_hooks.h"
#include "player/net/net_client.h"
#include "player/ui/ui_internal.h"

using namespace ui_detail;

namespace {

// Key taps must land inside the rows and columns that transportButtons accepts. Y 300 lies within
// 293..317, and X 99 lies within 86..112, the span of button 2.
constexpr int kButtonRowY = 300;
constexpr int kFastForwardX = 99;
constexpr int kTransportCount = 7;
constexpr int kFastForwardButton = 2;
// Stands for a saved gain of 0 dB, because a 0 in savedGainDb means that nothing is saved.
constexpr int32_t kSavedZero = -99;

// Packs a position as mouse messages carry it, y in the high word and x in the low word: (99, 300)
// gives 0x012C0063.
LPARAM point(int x, int y) { return static_cast<LPARAM>(static_cast<DWORD>(y) << 16 | static_cast<DWORD>(x)); }

void releaseFastForward() { SendMessageW(ui().mainWindow, WM_LBUTTONUP, 0, point(kFastForwardX, kButtonRowY)); }

// ------------------------------------------------------------ panel items

void nextRingSeconds() {
  const UiContext& s = uiContext();
  const int mode = s.settings.mediaMode;
  int32_t seconds = s.settings.bufferSeconds[mode];
  seconds = (seconds == 1 || seconds == 2 || seconds == 4 || seconds == 8) ? seconds * 2 : 1;
  const int32_t blocks = seconds == 1 ? 8 : (seconds == 2 ? 16 : 32);
  HANDLE self = GetCurrentThread();
  SetThreadPriority(self, THREAD_PRIORITY_TIME_CRITICAL);
  s.settings.bufferSeconds[mode] = seconds;
  s.settings.ringBlockCount[mode] = blocks;
  const int32_t p = s.threads.uiPriority;
  SetThreadPriority(self, p != 0 ? p : THREAD_PRIORITY_NORMAL);
}

// A status cell that changed is redrawn with its new value, then flashes.
void flashStatusCell(int slot) {
  paintStatusPanel(ui().mainWindow, nullptr);
  flashLabel(slot);
}

void statusPanelItem(int x, int y) {
  const UiContext& s = uiContext();
  SettingsArea& set = s.settings;
  const bool mp3 = set.mediaMode == kModeMp3;
  if (mp3 && LabelHit(kSlotCrc, x, y)) {
    set.crcCheck = set.crcCheck != 0 ? 0 : 1;
    flashStatusCell(kSlotCrc);
    return;
  }
  if (s.ui.memoryView != 0) return;
  const int mode = set.mediaMode;
  if (LabelHit(kSlotCacheSize, x, y)) {
    set.cacheSetting[mode] = NextCacheSetting(set.cacheSetting[mode]);
    flashStatusCell(kSlotCacheSize);
  } else if (LabelHit(kSlotTi, x, y)) {
    nextRingSeconds();
    flashStatusCell(kSlotTi);
  } else if (LabelHit(kSlotStereoMode, x, y)) {
    set.stereoMode = (set.stereoMode + 1) % kStereoArrangementCount;
    if (MeterModeDrawsMeter(set.vuMode)) s.ui.vuRedraw = 1;
    flashStatusCell(kSlotStereoMode);
  } else if (LabelHit(kSlotPlayOrder, x, y)) {
    int32_t order = (set.playMode + 1) % kPlayOrderCount;
    if (order == kPlayResume && mode == kModeWav) order = 0;
    set.playMode = order;
    flashStatusCell(kSlotPlayOrder);
  }
}

void showPicture() {
  const UiContext& s = uiContext();
  UiArea& u = s.ui;
  if (u.backgroundPicture == nullptr) return;
  flashLabel(kSlotPictureButton);
  if ((u.netPanelCounter & 1) != 0) {
    s.settings.vuMode = kMeterPicture;
    u.netPanelCounter = 0;
  }
  if (s.settings.vuMode == kMeterPicture) placeTrackList(MeterModeOf(kMeterPicture).listTop, MeterModeOf(kMeterPicture).listHeight);
  u.pictureShown = 1;
  ClearAndInvalidate(kPictureTall);
}

void nextMeterMode() {
  const UiContext& s = uiContext();
  UiArea& u = s.ui;
  const int32_t mode = NextMeterMode(s.settings.vuMode, u.backgroundPicture != nullptr);
  if (mode == kMeterNone) updateMeters(u.mainWindow, kMeterReset);
  s.settings.vuMode = mode;
  const MeterMode& row = MeterModeOf(mode);
  if (mode == kMeterNone) {
    KillTimer(u.mainWindow, kTimerMeters);
    u.meterTimer = 0;
  } else {
    if (mode == kMeterPicture) {
      KillTimer(u.mainWindow, kTimerMeters);
      ClearAndInvalidate(RECT{0, 97, 240, 180});
    }
    u.netPanelCounter = 0;
  }
  placeTrackList(row.listTop, row.listHeight);
  if (row.tickMs != 0) {
    u.vuRedraw = 1;
    u.meterTimer = SetTimer(u.mainWindow, kTimerMeters, row.tickMs, nullptr);
  }
  flashLabel(kSlotVuButton);
}

void netButton() {
  const UiContext& s = uiContext();
  UiArea& u = s.ui;
  s.settings.vuMode = kMeterNone;
  KillTimer(u.mainWindow, kTimerMeters);
  u.meterTimer = 0;
  if (u.netPanelPending != 0) {
    u.netPanelPending = 0;
    if ((u.netPanelCounter & 1) != 0) {
      FillArea(nullptr, RECT{1, 98, 237, 164}, kBrushWhite);
      paintNetPanel(nullptr);
    }
    return;
  }
  const int32_t old = u.netPanelCounter++;
  if ((old & 1) == 0) {
    placeTrackList(165, 122);
  } else {
    placeTrackList(97, 190);
  }
  if ((u.netPanelCounter & 1) != 0) u.netPanelPending = 1;
  flashLabel(kSlotNetButton);
}

void idPanelItem(int x, int y) {
  const UiContext& s = uiContext();
  UiArea& u = s.ui;
  if (LabelHit(kSlotPictureButton, x, y)) {
    showPicture();
  } else if (LabelHit(kSlotVuButton, x, y)) {
    nextMeterMode();
  } else if (LabelHit(kSlotMaskButton, x, y)) {
    if (s.control.playing != 0) return;
    flashLabel(kSlotMaskButton);
    PostMessageW(u.mainWindow, WM_PLAYER_EVENT, 16, 1);
  } else if (LabelHit(kSlotOptionsButton, x, y)) {
    flashLabel(kSlotOptionsButton);
    PostMessageW(u.mainWindow, WM_PLAYER_EVENT, 17, 1);
  } else if (LabelHit(kSlotNetButton, x, y)) {
    netButton();
  }
}

void panelItem(int x, int y) {
  const UiArea& u = ui();
  if (u.activePanel == 1) {
    statusPanelItem(x, y);
  } else if (u.activePanel == 3 && u.optionsOpen == 0 && u.pictureShown == 0) {
    idPanelItem(x, y);
  }
}

void netPanelItem(int x, int y) {
  const UiContext& s = uiContext();
  SettingsArea& set = s.settings;
  UiHooks& h = uiHooks();
  const bool idle = s.control.playing == 0;
  bool serverStepped = false;
  if (LabelHit(kSlotServer, x, y)) {
    const int32_t servers = s.net.serverCount;
    serverStepped = servers > 1 && set.networkEnabled == 0;
    if (serverStepped) s.net.serverIndex = (s.net.serverIndex + 1) % servers;
  } else if (LabelHit(kSlotNetMode, x, y)) {
    if (!idle) return;
    set.networkEnabled = set.networkEnabled != 0 ? 0 : 1;
    // The server serves one player at a time: a connection kept after
    // network mode is off would hold every other player (and this one's
    // next connect) off it.
    if (set.networkEnabled == 0) netDisconnect();
    const WCHAR* before = s.ui.screenLabels[kSlotNetMode].text;
    SetLabelText(kSlotNetMode, u"wait");
    drawLabel(nullptr, kSlotNetMode, true);
    if (h.loadTrackList != nullptr) h.loadTrackList(set.networkEnabled & 1);
    Sleep(100);
    SetLabelText(kSlotNetMode, before);
    drawLabel(nullptr, kSlotNetMode);
  } else if (LabelHit(kSlotNetChunk, x, y)) {
    const int32_t v = set.netChunkBytes;
    set.netChunkBytes = (v >= 256 && v <= 4096 && (v & (v - 1)) == 0) ? v * 2 : 256;
  } else if (LabelHit(kSlotNetRemote, x, y)) {
    if (idle && set.networkEnabled == 0) set.remoteEnabled = set.remoteEnabled != 0 ? 0 : 1;
  } else {
    return;
  }
  // The title is built only by a full refresh: the cell must name the
  // server the next connection will use.
  showNetStatus(uiContext().net, uiContext().settings, serverStepped);
}

// ------------------------------------------------------------ tabs

void tabAction(int tab) {
  const UiContext& s = uiContext();
  UiArea& u = s.ui;
  switch (tab) {
    case kSlotTabWindow: {
      RECT r{};
      GetWindowRect(u.mainWindow, &r);
      if (r.top != 0) {
        enterFullScreen(SWP_SHOWWINDOW | SWP_NOACTIVATE);
      } else {
        leaveFullScreen(HWND_NOTOPMOST, 294, SWP_SHOWWINDOW | SWP_NOACTIVATE, SHFS_SHOWTASKBAR);
      }
      break;
    }
    case kSlotTabStatus:
    case kSlotTabEqualizer:
    case kSlotTabId: selectPanel(u.mainWindow, nullptr, tab); break;
    case kSlotTabExit:
      if (uiHooks().stopPlayback != nullptr) uiHooks().stopPlayback();
      if (u.activePanel != 3) {
        selectPanel(u.mainWindow, nullptr, 3);
        Sleep(2500);
      }
      PostMessageW(u.mainWindow, WM_CLOSE, 0, 0);
      break;
    default: break;
  }
}

// True when a tab was hit (which ends the handling).
bool tabs(UINT message, int x, int y) {
  UiArea& u = ui();
  for (int tab = kSlotTabWindow; tab <= kSlotTabExit; ++tab) {
    // In remote mode the equalizer tab is not hit, and the tap goes on to the other checks.
    if (tab == kSlotTabEqualizer && remoteMode()) continue;
    if (!LabelHit(tab, x, y)) continue;
    if (message == WM_LBUTTONDOWN) {
      u.pressedTabs |= 1u << tab;
      drawLabel(nullptr, tab, true);
    } else if (message == WM_LBUTTONUP) {
      tabAction(tab);
      u.pressedTabs &= ~(1u << tab);
      drawLabel(nullptr, tab);
    }
    return true;
  }
  // The stylus has left the pressed tab: it is drawn released, its action does not run, and the
  // message counts as handled.
  if (u.pressedTabs != 0) {
    for (int tab = kSlotTabWindow; tab <= kSlotTabExit; ++tab)
      if ((u.pressedTabs >> tab) & 1) drawLabel(nullptr, tab);
    u.pressedTabs = 0;
    return true;
  }
  return false;
}

// ------------------------------------------------------------ bottom bar

void cornerTap() {
  UiArea& u = ui();
  u.cornerTapCount += 1;
  // The count is raised first, so the times occupy entries 1 to 3.
  u.cornerTapTimes[u.cornerTapCount] = GetTickCount();
  if (u.cornerTapCount < 3) return;
  // Unsigned subtraction gives the right gap even when GetTickCount wraps between two taps.
  const DWORD first = u.cornerTapTimes[2] - u.cornerTapTimes[1];
  const DWORD second = u.cornerTapTimes[3] - u.cornerTapTimes[2];
  if (first > 20 && first < 500 && second > 20 && second < 500) {
    setDisplayPower(kDisplayOff);
  } else {
    setLeds(nullptr, 3, 3, 0);
    Sleep(100);
    setLeds(nullptr, 3, 0, 0);
  }
  u.cornerTapCount = 0;
}

// Fast forward plays quieter: each channel gain that is -5 dB or above is
// lowered by 6 dB while the button is held. The MP3 loop takes its gains
// from the steps, the WAV loop from the dB values; both are moved.
void lowerGainsForScan() {
  const UiContext& s = uiContext();
  UiArea& u = s.ui;
  if (u.savedGainDb[0] != 0) return;
  for (int c = 0; c < 2; ++c) {
    const int32_t db = s.format.channelGainDb[c];
    u.savedGainDb[c] = db == 0 ? kSavedZero : db;
    if (db >= -5) {
      s.format.channelGainDb[c] = db - 6;
      s.settings.gainSteps[c] = (15 - (db - 6)) / 3;
    }
  }
}

void restoreGains() {
  const UiContext& s = uiContext();
  UiArea& u = s.ui;
  if (u.savedGainDb[0] == 0) return;
  for (int c = 0; c < 2; ++c) {
    const int32_t db = u.savedGainDb[c] == kSavedZero ? 0 : u.savedGainDb[c];
    s.format.channelGainDb[c] = db;
    s.settings.gainSteps[c] = (15 - db) / 3;
    u.savedGainDb[c] = 0;
  }
}

void transportButtons(UINT message, int x, int y) {
  const UiContext& s = uiContext();
  UiArea& u = s.ui;
  for (int k = 0; k < kTransportCount; ++k) {
    if (y < 293 || y > 317 || x < 30 * k + 26 || x > 30 * k + 52) continue;
    if (message == WM_MOUSEMOVE) return;
    const uint32_t bit = 1u << k;
    if (message == WM_LBUTTONDOWN) {
      u.pressedButtons |= bit;
      if (k == kFastForwardButton && s.control.playing != 0 && s.control.paused == 0) {
        if (remoteMode()) {
          remoteControl(40148, 0);
        } else {
          lowerGainsForScan();
          s.format.fastForward = 1;
        }
      }
      drawTransportButtons(nullptr, k, 1, u.pressedButtons);
    } else if (message == WM_LBUTTONUP) {
      if (k == kFastForwardButton && s.format.fastForward != 0) {
        s.format.fastForward = 0;
        restoreGains();
      }
      u.pressedButtons &= ~bit;
      if (uiHooks().transportCommand != nullptr) uiHooks().transportCommand(k);
      drawTransportButtons(nullptr, k, 1, 0);
    }
    return;
  }
  if (u.pressedButtons != 0) {
    for (int k = 0; k < kTransportCount; ++k)
      if ((u.pressedButtons >> k) & 1) drawTransportButtons(nullptr, k, 1, 0);
    u.pressedButtons = 0;
  }
}

// Volume keys move the volume slider one step (up is louder).
LRESULT volumeKey(int delta) {
  const SliderRecord& slider = ui().volumeSlider;
  if (slider.window == nullptr) return 0;
  int position = static_cast<int>(SendMessageW(slider.window, TBM_GETPOS, 0, 0));
  // Position 0 is the loudest and 63 the quietest.
  position = std::clamp(position + delta, 0, 63);
  SendMessageW(slider.window, TBM_SETPOS, TRUE, position);
  // TBM_SETPOS does not notify the parent window, so the slider handler is called directly with
  // the message values a drag would have produced.
  onSlider(ui().mainWindow, false, MAKEWPARAM(TB_THUMBPOSITION, position), slider.window);
  return 0;
}

}  // namespace

// The press is sent and therefore handled before the pause, which keeps the button visibly down
// for 100 ms. The release is posted and is handled later, from the message queue.
void tapAt(int x, int y) {
  HWND window = ui().mainWindow;
  SendMessageW(window, WM_LBUTTONDOWN, 0, point(x, y));
  Sleep(100);
  PostMessageW(window, WM_LBUTTONUP, 0, point(x, y));
}

LRESULT onKey(UINT vk) {
  const UiContext& s = uiContext();
  UiArea& u = s.ui;
  if (vk == 201 && u.fifthKey == 201) vk = VK_APP5;
  LRESULT result = kNotHandled;
  switch (vk) {
    case VK_APP1: tapAt(39, kButtonRowY); break;
    case VK_APP2: tapAt(219, kButtonRowY); break;
    case VK_APP3: tapAt(189, kButtonRowY); break;
    case VK_APP4:
      if (u.keyHold == 0) {
        if (s.control.playing == 0 || s.control.paused != 0) {
          tapAt(129, kButtonRowY);
        } else {
          tapAt(159, kButtonRowY);
        }
      } else {
        u.keyHold += 1;
      }
      break;
    case VK_APP5:
      setDisplayPower(kDisplayRead);
      setDisplayPower(u.displayOff != 0 ? kDisplayOn : kDisplayOff);
      break;
    case VK_LEFT: {
      const int32_t held = u.keyHold;
      releaseFastForward();
      if (held == 0) tapAt(69, kButtonRowY);
      u.keyHold = 0;
      return 0;
    }
    case VK_RIGHT:
      onStylus(WM_LBUTTONDOWN, 0, kFastForwardX, kButtonRowY);
      if (remoteMode()) {
        Sleep(100);
        SendMessageW(u.mainWindow, WM_LBUTTONUP, 0, point(kFastForwardX, kButtonRowY));
        u.keyHold = 0;
      } else {
        u.keyHold = 1;
      }
      return 0;
    case VK_UP:
    case VK_DOWN: {
      const int32_t held = u.keyHold;
      releaseFastForward();
      u.keyHold = 0;
      return held == 0 ? volumeKey(vk == VK_UP ? -1 : 1) : kNotHandled;
    }
    case VK_ACTION:
      setDisplayPower(kDisplayOn);
      releaseFastForward();
      u.keyHold = 0;
      return 0;
    default: break;
  }
  if (u.keyHold > 1) {
    SendMessageW(u.mainWindow, WM_LBUTTONUP, 0, point(kFastForwardX, 192));
    u.keyHold = 0;
  }
  return result;
}

LRESULT onStylus(UINT message, WPARAM wParam, int x, int y) {
  const UiContext& s = uiContext();
  UiArea& u = s.ui;
  if (s.cache.loaderBusy != 0) return 0;
  if ((u.maskEditorOpen != 0 || u.optionsOpen != 0) && overlayTap(message, x, y)) return 0;
  if (u.tickCount < 3 && wParam != kStartupTap) return 0;
  if (y > 0 && y < 166) {
    u.cornerTapCount = 0;
    SetFocus(u.mainWindow);
    if (tabs(message, x, y)) return 0;
    if (message == WM_LBUTTONDOWN) {
      panelItem(x, y);
      if ((u.netPanelCounter & 1) != 0) netPanelItem(x, y);
    }
    return 0;
  }
  if (y > 170 && y < 320) {
    if (y >= 293 && x <= 19) {
      if (message == WM_LBUTTONDOWN) cornerTap();
      return 0;
    }
    u.cornerTapCount = 0;
    transportButtons(message, x, y);
  }
  return 0;
}
