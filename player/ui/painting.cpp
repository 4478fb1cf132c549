// WM_PAINT, the label cells, the ID panel, the transport buttons, the LEDs
// and panel switching.

#include "player/ui/painting.h"

#include "player/core/meter_modes.h"
#include "player/ui/main_window.h"
#include "player/ui/meters.h"
#include "player/net/net_status.h"
#include "player/ui/sliders.h"
#include "player/ui/ui_internal.h"
#include "player/ui/ui_requests.h"

using namespace ui_detail;

namespace {

// Paints the main window, either whole in onPaint or piece by piece when a label, button, LED or
// panel changes. The painters share the state in UiArea and mostly accept a null device context,
// which dcOr replaces. drawLabels serves every text cell and asks labelTextNow for the text, so
// state such as activePanel must be updated before a tab is drawn. Later drawing covers earlier
// drawing, so backgrounds come first, then cells and controls, then overlays. drawTransportButtons
// and setLeds can be called from any thread, because they post themselves to the window.
const WCHAR kTextStatus[] = u" STATUS ";
const WCHAR kTextMemory[] = u" MEMORY ";
const WCHAR kTextEqualizer[] = u" EQUALIZER ";
const WCHAR kTextFlat[] = u" FLAT ";
const WCHAR kTextEq[] = u" EQ ";

constexpr COLORREF kPressedText = 0xFFFFFF;
constexpr COLORREF kCaptionText = 0x808080;

// The text a tab shows names what tapping it again will do.
const WCHAR* labelTextNow(int slot, const ScreenLabel& l) {
  const UiContext& p = uiContext();
  if (slot == kSlotTabStatus) return p.ui.activePanel == 1 && p.ui.memoryView == 0 ? kTextMemory : kTextStatus;
  if (slot == kSlotTabEqualizer) {
    if (p.ui.activePanel != 2) return kTextEqualizer;
    return p.settings.loudnessOn != 0 ? kTextFlat : kTextEq;
  }
  return l.text;
}

// Extra pixels to the left of the text in a few cells; the cell and its fill stay where they are.
int textIndent(int slot) {
  switch (slot) {
    case kSlotTabExit:
    case kSlotPictureButton:
    case kSlotMaskButton: return 1;
    case kSlotOptionsButton:
    case kSlotNetButton: return 2;
    default: return 0;
  }
}

void polyline(HDC dc, std::initializer_list<POINT> points) {
  Polyline(dc, points.begin(), static_cast<int>(points.size()));
}

// The glyph of transport button k, drawn with the selected pen.
void drawGlyph(HDC dc, int k) {
  switch (k) {
    case 0:
      polyline(dc, {{34, 296}, {34, 310}});
      polyline(dc, {{46, 296}, {34, 303}, {46, 310}});
      polyline(dc, {{46, 298}, {38, 303}, {46, 308}});
      break;
    case 1:
      polyline(dc, {{75, 296}, {63, 303}, {75, 310}});
      polyline(dc, {{75, 298}, {67, 303}, {75, 308}});
      break;
    case 2:
      polyline(dc, {{95, 296}, {107, 303}, {95, 310}});
      polyline(dc, {{95, 298}, {103, 303}, {95, 308}});
      break;
    case 3:
      polyline(dc, {{125, 296}, {125, 310}});
      polyline(dc, {{125, 296}, {138, 303}, {125, 310}});
      break;
    case 4:
      Rectangle(dc, 155, 296, 159, 310);
      Rectangle(dc, 163, 296, 167, 310);
      break;
    case 5: Rectangle(dc, 185, 296, 197, 310); break;
    case 6:
      polyline(dc, {{227, 296}, {227, 310}});
      polyline(dc, {{215, 296}, {227, 303}, {215, 310}});
      polyline(dc, {{215, 298}, {223, 303}, {215, 308}});
      break;
    default: break;
  }
}

// brush and pen are indexes for brush() and pen(), not handles. timer tells setLeds to start the
// blink timer with the code as its period.
struct LedLook {
  int brush;
  int pen;
  bool timer;
};

// A display of two levels (1 bit per pixel) reduces the bar's gradient and
// every grey to black or white: the bar is drawn black, a lit LED white and
// an unlit one as a white frame, a lit button inverted.
bool twoLevelDisplay(HDC dc) { return GetDeviceCaps(dc, BITSPIXEL) == 1; }

// An unlit LED, code 0 and, for LED 1, code 99 give a steady look. 99 must be tested before the
// range up to 332 that contains it. For LED 1, code 200 gives blinking dark blue and 500 blinking
// green; for LED 2 the same codes give yellow and red.
LedLook ledLook(int led, bool on, uint32_t code) {
  if (!on) return led == 1 ? LedLook{kBrushWhite, kPenSilver, false} : LedLook{kBrushWhite, kPenGrey, false};
  if (led == 1) {
    if (code == 99) return {kBrushBlue, kPenDarkBlue, false};
    if (code <= 332) return {kBrushDarkBlue, kPenDarkBlue, code > 0};
    if (code == 666 || code == 2001) return {kBrushRed, kPenRed, true};
    if (code == 999) return {kBrushPink, kPenRed, true};
    return {kBrushGreen, kPenGreen, true};
  }
  if (code <= 332) return {kBrushYellow, kPenGrey, code > 0};
  return {kBrushRed, kPenRed, true};
}

// Hides only what belongs to the old panel alone. The volume slider is left as it is, because the
// status and equalizer panels both use it.
void leaveOldPanel(int panel) {
  if (panel == 1) showSeekSlider(false);
  if (panel == 2) {
    showEqSliders(false);
    showGainSliders(false);
  }
}

}  // namespace

void FillArea(HDC dc, const RECT& area, int brushIndex) { FillRect(dcOr(dc), &area, brush(brushIndex)); }

// Whitens the area at once and leaves the real content to the next WM_PAINT. FALSE avoids a second
// erase.
void ClearAndInvalidate(const RECT& area) {
  FillArea(nullptr, area, kBrushWhite);
  InvalidateRect(ui().mainWindow, &area, FALSE);
}

// Cells with a null text are skipped completely, without even a fill. The device context gets its
// original font, pen, brush and background mode back at the end, so it isn't left holding the
// player's objects.
int drawLabels(HDC dc, int first, int count, uint64_t pressedBits) {
  if (first < 0 || count < 0 || first + count > kLabelCount) return 1;
  UiArea& u = ui();
  dc = dcOr(dc);
  PaintPriority raised;
  HGDIOBJ oldFont = nullptr;
  HGDIOBJ oldPen = nullptr;
  HGDIOBJ oldBrush = nullptr;
  const int oldMode = SetBkMode(dc, TRANSPARENT);
  // Depends on the first slot, not on each one: a run starting at kSlotVuCaption is drawn in the
  // grey caption look throughout, and the same slot inside a longer run is not.
  const bool caption = first == kSlotVuCaption;
  for (int slot = first; slot < first + count; ++slot) {
    ScreenLabel& l = u.screenLabels[slot];
    if (l.text == nullptr) continue;
    // For a single slot the bits act as a plain yes or no, which is why drawLabel can pass 1 for
    // any slot.
    const bool pressed = count == 1 ? pressedBits != 0 : ((pressedBits >> slot) & 1) != 0;
    RECT cell{l.x, l.y, l.x + l.width, l.y + l.height};
    HBRUSH fill = pressed ? brush(kBrushBlack) : l.brush;
    HPEN outline = pressed ? pen(kPenWhite) : pen(caption ? kPenSilver : kPenBlack);
    COLORREF text = pressed ? kPressedText : (caption ? kCaptionText : l.textColor);
    HGDIOBJ b = SelectObject(dc, fill);
    HGDIOBJ p = SelectObject(dc, outline);
    // Only the first SelectObject returns the object the context came with; later ones return
    // those selected by this loop, so they aren't kept.
    if (oldBrush == nullptr) oldBrush = b;
    if (oldPen == nullptr) oldPen = p;
    SetTextColor(dc, text);
    if ((l.flags & kLabelButton) != 0) {
      // A button's frame reaches 4 pixels to each side and 2 above and below the cell, so
      // neighbouring cells need that much room. The outline pen shows only here, since FillRect
      // doesn't use it.
      RoundRect(dc, cell.left - 4, cell.top - 2, cell.right + 4, cell.bottom + 2, 2, 2);
    } else {
      FillRect(dc, &cell, fill);
    }
    HGDIOBJ f = SelectObject(dc, l.font);
    if (oldFont == nullptr) oldFont = f;
    RECT textRect = cell;
    textRect.left += textIndent(slot);
    DrawTextW(dc, labelTextNow(slot, l), l.length, &textRect, l.format);
  }
  if (oldFont != nullptr) SelectObject(dc, oldFont);
  if (oldPen != nullptr) SelectObject(dc, oldPen);
  if (oldBrush != nullptr) SelectObject(dc, oldBrush);
  if (oldMode != TRANSPARENT && oldMode != 0) SetBkMode(dc, oldMode);
  return 0;
}

// Blocks the calling thread for the 100 ms. Callers set a new label text beforehand, so that it
// already appears in the pressed state.
void flashLabel(int slot) {
  drawLabel(nullptr, slot, true);
  Sleep(100);
  drawLabel(nullptr, slot, false);
}

int drawTransportButtons(HDC dc, int first, int count, uint32_t pressedBits) {
  if (first < 0 || count < 0 || first + count > 7) return 1;
  if (!OnWindowThread()) {
    // Packed as first in bits 0 to 7, count in bits 8 to 15 and the pressed bits from 16: first 3,
    // count 2 and pressed 0x08 give 0x80203. The device context isn't passed on.
    PostUiRequest(kRequestTransport, first | count << 8 | static_cast<LPARAM>(pressedBits & 0x7F) << 16);
    return 0;
  }
  const UiContext& s = uiContext();
  dc = dcOr(dc);
  PaintPriority raised;
  HGDIOBJ oldBrush = nullptr;
  HGDIOBJ oldPen = nullptr;
  for (int k = first; k < first + count; ++k) {
    int b = kBrushWhite;
    int p = kPenBlack;
    // Pressed wins over the look of a running (3) or paused (4) state.
    if (((pressedBits >> k) & 1) != 0) {
      b = kBrushBlack;
      p = kPenWhite;
    } else if ((k == 3 && s.control.playing != 0) || (k == 4 && s.control.paused != 0)) {
      // Grey could turn out white on a two-level display and hide the white glyph.
      b = twoLevelDisplay(dc) ? kBrushBlack : kBrushGrey;
      p = kPenWhite;
    }
    HGDIOBJ ob = SelectObject(dc, brush(b));
    HGDIOBJ op = SelectObject(dc, pen(p));
    if (oldBrush == nullptr) oldBrush = ob;
    if (oldPen == nullptr) oldPen = op;
    RoundRect(dc, 28 + 30 * k, 291, 54 + 30 * k, 315, 4, 4);
    drawGlyph(dc, k);
  }
  if (oldBrush != nullptr) SelectObject(dc, oldBrush);
  if (oldPen != nullptr) SelectObject(dc, oldPen);
  return 0;
}

int setLeds(HDC dc, uint32_t which, uint32_t onBits, uint32_t code) {
  if (!OnWindowThread()) {
    // Two bits for the LEDs, two for their on state, then the code from bit 4: which 3, onBits 1
    // and code 500 give 3 + 4 + 8000 = 8007.
    PostUiRequest(kRequestLeds, static_cast<LPARAM>((which & 3) | (onBits & 3) << 2 | code << 4));
    return 0;
  }
  UiArea& u = ui();
  dc = dcOr(dc);
  PaintPriority raised;
  for (int led = 1; led <= 2; ++led) {
    const uint32_t bit = 1u << (led - 1);
    if ((which & bit) == 0) continue;
    const UINT_PTR timer = led == 1 ? kTimerLed1 : kTimerLed2;
    // Stops the earlier blinking first, so an LED that is switched off or made steady isn't
    // changed again by an old timer.
    KillTimer(u.mainWindow, timer);
    const bool on = (onBits & bit) != 0;
    const LedLook look = ledLook(led, on, code);
    const bool twoLevels = twoLevelDisplay(dc);
    HGDIOBJ ob = SelectObject(dc, brush(!twoLevels ? look.brush : on ? kBrushWhite : kBrushBlack));
    HGDIOBJ op = SelectObject(dc, pen(twoLevels ? kPenWhite : look.pen));
    if (led == 1) {
      RoundRect(dc, 4, 294, 21, 302, 4, 8);
    } else {
      RoundRect(dc, 4, 306, 21, 314, 4, 8);
    }
    SelectObject(dc, ob);
    SelectObject(dc, op);
    // Started anew at each lit call, with the code as the period in milliseconds. Code 0 never
    // gets here, as ledLook gives it no timer.
    if (look.timer) SetTimer(u.mainWindow, timer, code, nullptr);
  }
  return 0;
}

// Clears pictureShown, so the next onPaint draws the panel and not the picture. The fill has to
// come before the icon and cells, which it would erase.
int paintIdPanel(HDC dc) {
  UiArea& u = ui();
  dc = dcOr(dc);
  PaintPriority raised;
  u.pictureShown = 0;
  FillArea(dc, kPanelArea, kBrushWhite);
  // Zero sizes without DI_DEFAULTSIZE draw the icon in its own size.
  if (u.appIcon != nullptr) DrawIconEx(dc, 10, 36, u.appIcon, 0, 0, 0, nullptr, DI_NORMAL);
  drawLabel(dc, kSlotIdTitle);
  drawLabel(dc, kSlotIdEdition);
  drawLabels(dc, kSlotPictureButton, 5, 0);
  return 0;
}

// Choosing another panel hides the old one's sliders and draws the new panel. Choosing the current
// one again switches its view instead: status and memory for panel 1, flat and set bands for panel
// 2; panel 3 has no second view. In either case a shown picture is removed first and both LEDs are
// switched off at the end.
int selectPanel(HWND window, HDC dc, int panel) {
  (void)window;
  const UiContext& s = uiContext();
  UiArea& u = s.ui;
  if (u.pictureShown != 0) {
    // The cleared area has to match the height onPaint gives the picture, which is greater for
    // vuMode 4.
    ClearAndInvalidate(s.settings.vuMode == 4 ? kPictureTall : kPictureShort);
    u.pictureShown = 0;
  }
  if (panel == u.activePanel) {
    if (panel == 1) {
      u.memoryView ^= 1;
      // dcOr matters here: a null context would ask paintStatusPanel for an incremental update,
      // but the changed view needs a full one.
      paintStatusPanel(u.mainWindow, dcOr(dc));
      // Drawn after memoryView has changed, because the tab names the view that the next tap
      // brings.
      drawLabel(dc, kSlotTabStatus);
    } else if (panel == 2) {
      // A non-zero loudnessOn means the band settings are in effect, so this tap puts each band at
      // step 5 and clears it. With zero, the steps held in eqBands are applied and it becomes 1.
      const bool flatten = s.settings.loudnessOn != 0;
      for (int i = 0; i < kEqBandCount; ++i) {
        const int step = flatten ? 5 : s.settings.eqBands[i].load();
        setSliderPosition(u.eqSliders[i], step);
        applyEqBand(i, step, false);
      }
      s.settings.loudnessOn = flatten ? 0 : 1;
    }
  } else {
    u.memoryView = 0;
    const int old = u.activePanel;
    leaveOldPanel(old);
    u.activePanel = panel;
    // Uses the panel number as the slot number, so slots 1 to 3 must remain the tabs. It comes
    // after activePanel is set, so that the old tab gets the text of an inactive one.
    if (old >= 1 && old <= 3) drawLabel(dc, old);
    FillArea(dc, kPanelArea, kBrushWhite);
    if (panel == 1) {
      showSeekSlider(true);
      paintStatusPanel(u.mainWindow, dcOr(dc));
      showVolumeSlider(true);
    } else if (panel == 2) {
      showEqSliders(true);
      showGainSliders(true);
      showVolumeSlider(true);
    } else if (panel == 3) {
      paintIdPanel(dc);
    }
  }
  setLeds(dc, 3, 0, 0);
  return 0;
}

// Draws from back to front: bars or picture, then labels, LEDs and buttons, the active panel with
// its overlay, and last the meter band.
int onPaint(HWND window) {
  const UiContext& s = uiContext();
  UiArea& u = s.ui;
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(window, &ps);
  if (dc == nullptr) return 0;
  HDC memory = CreateCompatibleDC(dc);
  if (memory != nullptr) {
    // Keeps the bitmap the memory context was created with, to be selected back before DeleteDC.
    HGDIOBJ old = SelectObject(memory, u.bottomBitmap);
    if (twoLevelDisplay(dc))
      FillArea(dc, kBottomBar, kBrushBlack);
    else if (u.bottomBitmap != nullptr)
      BitBlt(dc, 0, 286, 240, 34, memory, 0, 0, SRCCOPY);
    // The picture takes the place of the top bar, which it would cover anyway.
    if (u.pictureShown != 0 && u.backgroundPicture != nullptr) {
      SelectObject(memory, u.backgroundPicture);
      BitBlt(dc, 0, 0, 240, s.settings.vuMode == 4 ? 180 : 97, memory, 0, 0, SRCCOPY);
    } else if (u.topBitmap != nullptr) {
      SelectObject(memory, u.topBitmap);
      BitBlt(dc, 0, 0, 240, 22, memory, 0, 0, SRCCOPY);
    }
    if (old != nullptr && old != HGDI_ERROR) SelectObject(memory, old);
    DeleteDC(memory);
  }
  drawLabels(dc, 0, 5, 0);
  setLeds(dc, 3, 0, 0);
  drawTransportButtons(dc, 0, 7, 0);
  if (u.activePanel == 1) {
    showSeekSlider(true);
    paintStatusPanel(window, dc);
  } else if (u.activePanel == 3) {
    if (u.pictureShown != 0) {
      showVolumeSlider(false);
    } else {
      paintIdPanel(dc);
      if (u.maskEditorOpen != 0) {
        // paintIdPanel has just wiped the overlay area, so the open overlay is requested again.
        // Sending runs the handler before this paint goes on; posting would leave it until later.
        SendMessageW(window, WM_PLAYER_EVENT, 16, 129);
      } else if (u.optionsOpen != 0) {
        SendMessageW(window, WM_PLAYER_EVENT, 17, 129);
      } else {
        showVolumeSlider(true);
      }
    }
  }
  if (MeterModeDrawsMeter(s.settings.vuMode)) {
    drawMeterBackground(window);
    // Forced, because the background just drawn has erased the needles or bars and an ordinary
    // update might leave parts out.
    updateMeters(window, kMeterForced);
  }
  // After the meters, since both use the same band and the network panel has to end up on top.
  if ((u.netPanelCounter & 1) != 0) paintNetPanel(dc);
  EndPaint(window, &ps);
  return 0;
}

void paintNetPanel(HDC dc) {
  drawLabels(dc, kSlotNetCaption, 3, 0);
  showNetStatus(uiContext().net, uiContext().settings, true);
}

void ShowNetCell(int slot, const WCHAR* text) {
  // A null text redraws the cell as it stands (its caption or header).
  if (text != nullptr) SetLabelText(slot, text);
  // On another thread only the text is set; nothing is posted, so it appears when the cell is next
  // drawn.
  if (ui().windowDC != nullptr && OnWindowThread()) drawLabel(nullptr, slot);
}

void PaintStatusField(const WCHAR* text) {
  UiArea& u = ui();
  SetLabelText(kSlotNetMode, text);
  // As in ShowNetCell, a call from another thread or without a windowDC changes the text but draws
  // nothing.
  if (u.windowDC == nullptr || !OnWindowThread()) return;
  // The cell lies in the meter band: it can be seen over the network panel
  // and the needle meters (which are redrawn after a load), not where the
  // track list covers the band.
  if ((u.netPanelCounter & 1) != 0 || (uiContext().settings.vuMode & 1) != 0) drawLabel(nullptr, kSlotNetMode);
}
