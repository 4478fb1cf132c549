// The file-mask editor and the options overlay, drawn over the overlay area
// (0, 21, 240, 98) of the ID panel.

#include "platform/commctrl/commctrl.h"
#include "platform/shell/shell.h"
#include "platform/kernel/wstr.h"
#include "player/engine/track_kinds.h"
#include "player/ui/meters.h"
#include "player/ui/painting.h"
#include "player/ui/sliders.h"
#include "player/ui/ui_hooks.h"
#include "player/net/net_client.h"
#include "player/ui/ui_internal.h"

using namespace ui_detail;

namespace {

// Opens and closes two overlays and handles the taps on them. Each has its own open flag in
// UiArea, which overlayTap reads to route a tap and onPaint reads to bring the overlay back after
// a repaint. Opening sets the flag, hides the seek and volume sliders, sets the label texts and
// draws the cells; closing clears the flag and lets WM_PAINT restore what lay underneath. A tap on
// a setting changes the value first, then the label text, then redraws the cell. A new mask or
// file type also goes through reloadTrackList, which blocks its caller until the load hook
// returns.
const WCHAR kMaskTitleMp3[] = u"File mask              (example: *zep*.mp3)";
const WCHAR kMaskTitleWav[] = u"File mask              (example: *any*.wav)";
const WCHAR kRecurseOn[] = u"RECURSE IS ON";
const WCHAR kRecurseOff[] = u"RECURSE IS OFF";
const WCHAR kTextOn[] = u" ON ";
const WCHAR kTextOff[] = u" OFF ";
const WCHAR kTextWait[] = u"wait";
const WCHAR kTextMp3[] = u" MP3 ";
const WCHAR kTextWav[] = u" WAV ";
const WCHAR* const kSleepActions[4] = {u" STOP ", u" EXIT ", u" X-OFF ", u" P-OFF "};

// Minutes, in ascending order: nextSleepMinutes takes the first entry above the current value, so
// an entry out of order would be skipped or end the cycle early.
constexpr int32_t kSleepSteps[] = {15, 30, 45, 60, 75, 90, 120, 150, 180, 240};

// Texts the options format (each cell owns its buffer).
WCHAR loadSizeText[16];
WCHAR sleepText[16];

// Counted with the terminator when passed to WM_GETTEXT, so at most 251 characters arrive, one
// more than the 250 that openMaskEditor lets the user type.
constexpr int kEditCapacity = 252;

// Only prepares the cell; the caller draws it. Colours are 0x00BBGGRR, so 0xC00000 is a dark blue
// and 0xFF8040 a lighter one. drawLabels fills with the brush and not with backColor, so the two
// have to be changed together.
void setRecurseLabel() {
  const UiContext& s = uiContext();
  ScreenLabel& l = s.ui.screenLabels[kSlotRecurse];
  l.textColor = 0xFFFFFF;
  if (s.settings.recurseOn == 1) {
    l.text = kRecurseOn;
    l.backColor = 0xC00000;
    l.brush = brush(kBrushDarkBlue);
  } else {
    l.text = kRecurseOff;
    l.backColor = 0xFF8040;
    l.brush = brush(kBrushBlue);
  }
}

// Shows the values of the current mediaMode, so it has to run again after the mode changes.
// sizeFormat needs exactly one unsigned field, and its result must fit the 16 characters of
// loadSizeText: "%3u K" with 96 gives " 96 K".
void setLoadLabels(const WCHAR* sizeFormat) {
  const UiContext& s = uiContext();
  const int mode = s.settings.mediaMode;
  SetLabelText(kSlotLoadOnOff, s.settings.loadDecodeOn[mode] == 1 ? kTextOn : kTextOff);
  wsprintfW(loadSizeText, sizeFormat, static_cast<unsigned>(s.settings.initialLoadKb[mode]));
  SetLabelText(kSlotLoadSize, loadSizeText);
}

// -1 means that no sleep time is set. Other values are cut to whole minutes, so 899 seconds show
// as 14.
void setSleepMinutesLabel() {
  const int32_t seconds = uiContext().control.sleepSeconds;
  if (seconds == -1) {
    SetLabelText(kSlotSleepMinutes, kTextOff);
    return;
  }
  wsprintfW(sleepText, u"%4u ", static_cast<unsigned>(seconds / 60));
  SetLabelText(kSlotSleepMinutes, sleepText);
}

// Leaves the server; network mode stays as it is.
void disconnectKeepingMode() {
  SettingsArea& set = uiContext().settings;
  const int32_t mode = set.networkEnabled;
  netDisconnect();
  set.networkEnabled = mode;
}

// The list is being rebuilt: the status cell shows "wait" pressed while the
// server is left and the list reloaded with the current network mode; the
// meter band is put right afterwards.
void reloadTrackList() {
  const UiContext& s = uiContext();
  UiArea& u = s.ui;
  const WCHAR* before = u.screenLabels[kSlotNetMode].text;
  SetLabelText(kSlotNetMode, kTextWait);
  // The cell lies in the meter band and is drawn only where that band shows the network panel (odd
  // counter) or the needle meters (odd vuMode).
  const bool cellShown = (u.netPanelCounter & 1) != 0 || (s.settings.vuMode & 1) != 0;
  if (cellShown) drawLabel(nullptr, kSlotNetMode, true);
  disconnectKeepingMode();
  // From here overlayTap no longer routes taps to the mask editor, although its edit window stays
  // visible until closeMaskEditor hides it.
  u.maskEditorOpen = 0;
  if (uiHooks().loadTrackList != nullptr) uiHooks().loadTrackList(s.settings.networkEnabled & 1);
  // Keeps "wait" readable even when the load returns at once.
  Sleep(100);
  // The old text goes back in both cases. Over the network panel redrawing the cell is enough;
  // over the needle meters the whole band has to be redrawn, because the cell was painted on top
  // of them.
  if ((u.netPanelCounter & 1) != 0) {
    SetLabelText(kSlotNetMode, before);
    drawLabel(nullptr, kSlotNetMode);
  } else {
    SetLabelText(kSlotNetMode, before);
    if ((s.settings.vuMode & 1) != 0) {
      drawMeterBackground(u.mainWindow);
      updateMeters(u.mainWindow, kMeterForced);
    }
  }
}

// Reads the edit box, stores the normalized mask for the current mode and reloads the list with
// it. The apply cell stays pressed for as long as the reload takes. The zeroed buffer makes a
// missing edit window count as an empty mask, which normalizeMask turns into the default one.
void applyMask() {
  const UiContext& s = uiContext();
  UiArea& u = s.ui;
  drawLabel(nullptr, kSlotApply, true);
  WCHAR typed[kEditCapacity + 1] = {};
  if (u.maskEdit != nullptr)
    SendMessageW(u.maskEdit, WM_GETTEXT, kEditCapacity, reinterpret_cast<LPARAM>(typed));
  const int mode = s.settings.mediaMode;
  normalizeMask(typed, mode, s.settings.fileMask[mode]);
  // Shows the mask as it was stored, for instance with the extension that was added.
  if (u.maskEdit != nullptr)
    SendMessageW(u.maskEdit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(s.settings.fileMask[mode]));
  reloadTrackList();
  drawLabel(nullptr, kSlotApply);
  // Posted, so the message is handled only after this tap has returned.
  PostMessageW(u.mainWindow, WM_PLAYER_EVENT, 16, 0);
}

// Returns true on every path, so a tap is never passed on as unhandled while the editor is open,
// even when it hits no cell.
bool maskEditorTap(UINT message, int x, int y) {
  const UiContext& s = uiContext();
  if ((y <= 23 && x <= 219) || y >= 101 || message != WM_LBUTTONDOWN) return true;
  if (LabelHit(kSlotApply, x, y)) {
    applyMask();
  } else if (LabelHit(kSlotCancel, x, y)) {
    flashLabel(kSlotCancel);
    PostMessageW(s.ui.mainWindow, WM_PLAYER_EVENT, 16, 0);
  } else if (LabelHit(kSlotRecurse, x, y)) {
    s.settings.recurseOn = s.settings.recurseOn != 0 ? 0 : 1;
    setRecurseLabel();
    flashLabel(kSlotRecurse);
  }
  return true;
}

// The result does not tell whether a cell was hit: the on/off and OK cells return true, while the
// size, sleep and file type cells return false after doing their work.
bool optionsTap(UINT message, int x, int y) {
  const UiContext& s = uiContext();
  SettingsArea& set = s.settings;
  if (y < 24 && x <= 219) return true;
  if (message != WM_LBUTTONDOWN) return false;
  const int mode = set.mediaMode;
  if (LabelHit(kSlotLoadOnOff, x, y)) {
    // Flips the lowest bit and drops the rest, so the stored value is always 0 or 1, as the
    // comparison with 1 in setLoadLabels expects.
    const int32_t on = (set.loadDecodeOn[mode] ^ 1) & 1;
    set.loadDecodeOn[mode] = on == 1 ? 1 : 0;
    SetLabelText(kSlotLoadOnOff, on == 1 ? kTextOn : kTextOff);
    flashLabel(kSlotLoadOnOff);
    return true;
  }
  if (LabelHit(kSlotLoadSize, x, y)) {
    set.initialLoadKb[mode] = nextInitialLoadKb(set.initialLoadKb[mode]);
    wsprintfW(loadSizeText, u"%3u KB", static_cast<unsigned>(set.initialLoadKb[mode]));
    SetLabelText(kSlotLoadSize, loadSizeText);
    flashLabel(kSlotLoadSize);
    return false;
  }
  if (LabelHit(kSlotSleepMinutes, x, y)) {
    const int32_t minutes = nextSleepMinutes(s.control.sleepSeconds);
    s.control.sleepSeconds = minutes < 0 ? -1 : 60 * minutes;
    setSleepMinutesLabel();
    flashLabel(kSlotSleepMinutes);
    return false;
  }
  if (LabelHit(kSlotSleepAction, x, y)) {
    set.sleepAction = (set.sleepAction + 1) % 4;
    SetLabelText(kSlotSleepAction, kSleepActions[set.sleepAction]);
    flashLabel(kSlotSleepAction);
    return false;
  }
  if (LabelHit(kSlotFileType, x, y)) {
    // The file type can't be changed during playback; the tap is then ignored.
    if (s.control.playing != 0) return false;
    // Relies on the two modes being 0 and 1. The local variable mode still holds the old one, so
    // setLoadLabels reads the setting again to show the new mode's values.
    set.mediaMode = 1 - set.mediaMode;
    SetLabelText(kSlotFileType, set.mediaMode == kModeWav ? kTextWav : kTextMp3);
    setLoadLabels(u"%3u K");
    drawLabels(nullptr, kSlotLoadOnOff, 2, 0);
    drawLabel(nullptr, kSlotFileType, true);
    reloadTrackList();
    drawLabel(nullptr, kSlotFileType);
    return false;
  }
  if (LabelHit(kSlotOptionsOk, x, y)) {
    flashLabel(kSlotOptionsOk);
    PostMessageW(s.ui.mainWindow, WM_PLAYER_EVENT, 17, 0);
    return true;
  }
  return false;
}

}  // namespace

// Trims trailing blanks and control characters, then adds the mode's extension unless the mask
// already ends in it or in ".txt", ignoring case. With the extension ".mp3", "*zep*" becomes
// "*zep*.mp3". out must hold up to 252 characters plus the extension and the terminator.
void normalizeMask(const WCHAR* typed, int mode, WCHAR* out) {
  size_t n = wcslen(typed);
  if (n > kEditCapacity) n = kEditCapacity;
  while (n > 0 && typed[n - 1] <= 32) --n;
  // Four characters or fewer can't be more than an extension, so the default mask is used. This
  // also keeps tail below from pointing before out.
  if (n <= 4) {
    wcscpy(out, TrackKindOf(mode).defaultMask);
    return;
  }
  for (size_t i = 0; i < n; ++i) out[i] = typed[i];
  out[n] = 0;
  const WCHAR* tail = out + n - 4;
  const WCHAR* extension = TrackKindOf(mode).extension;
  if (_wcsicmp(tail, extension) != 0 && _wcsicmp(tail, u".txt") != 0) wcscat(out, extension);
}

// Cycles 32, 64, 96, 128, 192, 256 and back to 32. 96 takes the default branch, as does any value
// outside the cycle, which so rejoins it at 128.
int32_t nextInitialLoadKb(int32_t kb) {
  switch (kb) {
    case 32: return 64;
    case 64: return 96;
    case 128: return 192;
    case 192: return 256;
    case 256: return 32;
    default: return 128;
  }
}

// Returns the step after the time still left, or -1 (off) after 240 minutes. The 10 seconds make
// up for a countdown that has already begun: 895 seconds left of 15 minutes give 905 / 60 = 15 and
// so 30, where 895 / 60 = 14 would offer 15 again.
int32_t nextSleepMinutes(int32_t sleepSeconds) {
  const int32_t m = sleepSeconds < 1 ? -1 : (sleepSeconds + 10) / 60;
  if (m <= 0) return kSleepSteps[0];
  for (int32_t step : kSleepSteps)
    if (step > m) return step;
  return -1;
}

void openMaskEditor() {
  const UiContext& s = uiContext();
  UiArea& u = s.ui;
  const int mode = s.settings.mediaMode;
  u.maskEditorOpen = 1;
  showSeekSlider(false);
  showVolumeSlider(false);
  FillArea(nullptr, kOverlayArea, kBrushWhite);
  FillArea(nullptr, kBottomStrip, kBrushBlack);
  // The edit window is created once, without WS_VISIBLE, and later only hidden. The mask is
  // therefore set again at each opening, since the mode may have changed in between.
  if (u.maskEdit == nullptr) {
    u.maskEdit = CreateWindowExW(0, u"EDIT", s.settings.fileMask[mode], WS_CHILD | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL,
                                 2, 48, 234, 18, u.mainWindow,
                                 reinterpret_cast<HMENU>(static_cast<intptr_t>(kMaskEditId)), u.instance, nullptr);
    // The cells' font, not the system's: that one grows with the display's
    // density and would be cut by the 18-pixel box.
    if (u.maskEdit != nullptr) SendMessageW(u.maskEdit, WM_SETFONT, reinterpret_cast<WPARAM>(u.fonts[kFont9]), FALSE);
  }
  if (u.maskEdit != nullptr) {
    SendMessageW(u.maskEdit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(s.settings.fileMask[mode]));
    SendMessageW(u.maskEdit, EM_LIMITTEXT, 250, 0);
    ShowWindow(u.maskEdit, SW_SHOW);
    SetFocus(u.maskEdit);
  }
  SetLabelText(kSlotMaskTitle, mode == kModeWav ? kMaskTitleWav : kMaskTitleMp3);
  setRecurseLabel();
  drawLabels(nullptr, kSlotMaskTitle, 4, 0);
  SipShowIM(SIPF_ON);
}

// The flag has to be cleared before UpdateWindow, which runs WM_PAINT at once: onPaint would
// otherwise ask for the editor again.
void closeMaskEditor() {
  UiArea& u = ui();
  u.maskEditorOpen = 0;
  if (u.maskEdit != nullptr) ShowWindow(u.maskEdit, SW_HIDE);
  SipShowIM(SIPF_OFF);
  InvalidateRect(u.mainWindow, &kOverlayArea, FALSE);
  InvalidateRect(u.mainWindow, &kBottomStrip, FALSE);
  UpdateWindow(u.mainWindow);
}

void openOptions() {
  const UiContext& s = uiContext();
  UiArea& u = s.ui;
  u.optionsOpen = 1;
  showSeekSlider(false);
  showVolumeSlider(false);
  FillArea(nullptr, kOverlayArea, kBrushWhite);
  setLoadLabels(u"%3u K");
  drawLabels(nullptr, kSlotOptionsHeader, 3, 0);
  setSleepMinutesLabel();
  // An action above 3 has no text in kSleepActions and falls back to the first.
  if (s.settings.sleepAction > 3) s.settings.sleepAction = 0;
  SetLabelText(kSlotSleepAction, kSleepActions[s.settings.sleepAction]);
  drawLabels(nullptr, kSlotSleepHeader, 3, 0);
  SetLabelText(kSlotFileType, s.settings.mediaMode == kModeWav ? kTextWav : kTextMp3);
  drawLabels(nullptr, kSlotPlayHeader, 2, 0);
  drawLabel(nullptr, kSlotOptionsOk);
}

void closeOptions() {
  UiArea& u = ui();
  u.optionsOpen = 0;
  InvalidateRect(u.mainWindow, &kOverlayArea, FALSE);
  InvalidateRect(u.mainWindow, &kBottomStrip, FALSE);
  UpdateWindow(u.mainWindow);
}

// The mask editor takes precedence if both flags are set; with neither set the tap is left to the
// caller.
bool overlayTap(UINT message, int x, int y) {
  const UiArea& u = ui();
  if (u.maskEditorOpen != 0) return maskEditorTap(message, x, y);
  if (u.optionsOpen != 0) return optionsTap(message, x, y);
  return false;
}
