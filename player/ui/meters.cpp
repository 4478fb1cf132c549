// Needle meters and the bar meter.

#include "player/ui/meters.h"

#include <algorithm>
#include <utility>

#include "player/decoder/stereo_arrangement.h"
#include "player/ui/painting.h"
#include "player/ui/ui_internal.h"
#include "player/ui/ui_requests.h"

using namespace ui_detail;

namespace {

// Turns the output's peak word, two 16-bit peaks, into either a pair of needles with lamps or a
// bar of 17 cells. updateMeters is the entry for each tick: off the window's thread it posts a
// request, otherwise it draws straight into the stored window DC. Step tables map a peak to a
// needle offset or bar level, and small fall and hold rules make the display sink slowly after a
// peak. A nonzero vuRedraw makes the next update start from a fresh background. The needles are
// drawn in XOR mode, so the stored tip positions must match what is on the screen.
struct Step {
  uint32_t from;  // lowest peak of the step
  int32_t value;
};

// Steps in rising order: the value of the last step whose `from` is at most
// the peak.
template <size_t N>
int32_t stepValue(const Step (&steps)[N], uint32_t peak) {
  int32_t v = steps[0].value;
  for (const Step& s : steps) {
    // The first step must start at 0 and the rest must rise, since the search ends at the first
    // step above the peak. For the needles, 5000 passes 3750 and stops at 5500, giving 7.
    if (peak < s.from) break;
    v = s.value;
  }
  return v;
}

constexpr Step kNeedleSteps[] = {{0, 0},        {1, 1},        {1966, 3},     {3750, 7},     {5500, 10},
                                 {8000, 15},    {11000, 20},   {18000, 34},   {25000, 45},   {31000, 52},
                                 {37000, 64},   {46000, 72},   {47000, 80},   {53000, 88},   {60000, 96},
                                 {65535, 104}};
constexpr Step kBarMonoSteps[] = {{0, 0},      {1, 1},      {450, 2},    {900, 3},    {1800, 4},   {3750, 5},
                                  {5500, 6},   {8000, 7},   {11000, 8},  {18000, 9},  {25000, 10}, {31000, 11},
                                  {37000, 12}, {46000, 13}, {47000, 14}, {53000, 15}, {60000, 16}, {65535, 17}};
constexpr Step kBarStereoSteps[] = {{0, 0},      {1, 1},      {5500, 2},   {11000, 3}, {21000, 4},
                                    {26000, 5},  {31000, 6},  {40000, 7},  {47000, 8}, {65535, 9}};

// Must equal the last value in kNeedleSteps, because nextLampCount tests for equality to light the
// red lamp.
constexpr int32_t kFullScale = 104;
constexpr int32_t kNeedleTipY = 108;
constexpr POINT kPivot[2] = {{60, 160}, {180, 160}};
constexpr RECT kLampRect[2] = {{52, 159, 68, 172}, {172, 159, 188, 172}};

bool channelsSwapped() { return StereoArrangementOf(uiContext().settings.stereoMode).exchange; }

void drawNeedle(HDC dc, int n, int32_t tipX) {
  POINT line[2] = {kPivot[n], {tipX, kNeedleTipY}};
  Polyline(dc, line, 2);
}

void drawLamp(HDC dc, int n, int32_t count) {
  const int b = count == 0 ? kBrushWhite : (count == 1 ? kBrushGreen : kBrushRed);
  // The clip ends above row 163 while the ellipse runs from 159 to 172, so only its top shows. A
  // clip set by the caller is lost, which is why drawNeedleBackground draws the lamps last.
  SelectClipRgn(dc, nullptr);
  IntersectClipRect(dc, 1, 98, 237, 163);
  HGDIOBJ ob = SelectObject(dc, brush(b));
  HGDIOBJ op = SelectObject(dc, pen(kPenGrey));
  const RECT& r = kLampRect[n];
  Ellipse(dc, r.left, r.top, r.right, r.bottom);
  SelectObject(dc, ob);
  SelectObject(dc, op);
  SelectClipRgn(dc, nullptr);
}

void drawNeedleBackground(HDC dc) {
  UiArea& u = ui();
  FillArea(dc, kMeterBand, kBrushWhite);
  IntersectClipRect(dc, 1, 98, 237, 164);
  HGDIOBJ ob = SelectObject(dc, brush(kBrushWhite));
  HGDIOBJ op = SelectObject(dc, pen(kPenGrey));
  Rectangle(dc, 1, 98, 118, 164);
  Rectangle(dc, 121, 98, 237, 164);
  if (u.bottomBitmap != nullptr) {
    HDC memory = CreateCompatibleDC(dc);
    if (memory != nullptr) {
      HGDIOBJ old = SelectObject(memory, u.bottomBitmap);
      BitBlt(dc, 2, 139, 115, 24, memory, 0, 0, SRCCOPY);
      BitBlt(dc, 122, 139, 114, 24, memory, 0, 0, SRCCOPY);
      // The bitmap has to leave the memory DC before that DC is deleted, so that it can be
      // selected elsewhere later.
      if (old != nullptr && old != HGDI_ERROR) SelectObject(memory, old);
      DeleteDC(memory);
    }
  }
  const POINT left[2] = {{10, 112}, {110, 112}};
  const POINT right[2] = {{130, 112}, {230, 112}};
  Polyline(dc, left, 2);
  Polyline(dc, right, 2);
  // One label serves both panels: it is moved and drawn twice, and keeps x 172 afterwards.
  ScreenLabel& caption = u.screenLabels[kSlotVuCaption];
  caption.x = 52;
  drawLabels(dc, kSlotVuCaption, 1, 0);
  caption.x = 172;
  drawLabels(dc, kSlotVuCaption, 1, 0);
  SelectObject(dc, pen(kPenGrey));
  // In XOR mode a second identical line erases the first. The first update can therefore remove
  // these resting needles, provided needleTip equals needleRest by then.
  const int oldRop = SetROP2(dc, R2_XORPEN);
  drawNeedle(dc, 0, u.needleRest[0]);
  drawNeedle(dc, 1, u.needleRest[1]);
  SetROP2(dc, oldRop != 0 ? oldRop : R2_COPYPEN);
  SelectObject(dc, ob);
  SelectObject(dc, op);
  drawLamp(dc, 0, 0);
  drawLamp(dc, 1, 0);
  SelectClipRgn(dc, nullptr);
}

void drawBarBackground(HDC dc) {
  FillArea(dc, RECT{0, 98, 240, 114}, kBrushWhite);
  HGDIOBJ ob = SelectObject(dc, brush(kBrushLight));
  HGDIOBJ op = SelectObject(dc, pen(kPenLight));
  for (int i = 0; i < 17; ++i) {
    const int left = 1 + 14 * i;
    // Cells are 14 pixels apart. The last starts at 1 + 14 * 16 = 225 and is one pixel narrower,
    // so that it ends at 237 like the last barCell.
    Rectangle(dc, left, 98, left + (i == 16 ? 12 : 13), 110);
  }
  SelectObject(dc, ob);
  SelectObject(dc, op);
}

void needlesToRest() {
  UiArea& u = ui();
  u.needleTip[0] = u.needleRest[0];
  u.needleTip[1] = u.needleRest[1];
}

void updateNeedles(HDC dc, uint32_t flags) {
  const UiContext& s = uiContext();
  UiArea& u = s.ui;
  // A reset only moves the stored tips and draws nothing; it belongs after a background that
  // already shows the resting needles.
  if ((flags & kMeterReset) != 0) {
    needlesToRest();
    return;
  }
  bool forced = (flags & kMeterForced) != 0;
  if (u.vuRedraw != 0) {
    drawNeedleBackground(dc);
    u.lampCount[0] = u.lampCount[1] = 0;
    needlesToRest();
    u.vuRedraw = 0;
    forced = true;
  }
  uint32_t level[2] = {0, 0};
  if (forced) {
    // Clears the stored peak, so that an old one isn't shown on the next tick; this pass works
    // with level 0.
    s.output.peakWord = 0;
  } else {
    const uint32_t word = s.output.peakWord;
    level[0] = word & 0xFFFF;
    level[1] = word >> 16;
    if (s.format.channelCount > 1 && channelsSwapped()) std::swap(level[0], level[1]);
  }
  int32_t offset[2];
  bool idle[2];
  for (int n = 0; n < 2; ++n) {
    offset[n] = needleOffset(level[n]);
    // A needle at rest without signal is left alone unless the pass is forced.
    idle[n] = offset[n] == 0 && u.needleTip[n] == u.needleRest[n];
  }
  if (!(idle[0] && idle[1]) || forced) {
    HGDIOBJ op = SelectObject(dc, pen(kPenGrey));
    const int oldRop = SetROP2(dc, R2_XORPEN);
    for (int n = 0; n < 2; ++n) {
      if (idle[n] && !forced) continue;
      drawNeedle(dc, n, u.needleTip[n]);
      const int32_t x = u.needleTip[n];
      // The needle rises at once but falls in steps. From 50 above rest with a new offset of 20,
      // it falls by 3 to 47. The maximum also stops it at rest: from 1 above, a fall of 2 would
      // overshoot.
      u.needleTip[n] = std::max(u.needleRest[n] + offset[n], x - needleFall(x - u.needleRest[n]));
      drawNeedle(dc, n, u.needleTip[n]);
    }
    SetROP2(dc, oldRop != 0 ? oldRop : R2_COPYPEN);
    SelectObject(dc, op);
  }
  for (int n = 0; n < 2; ++n) {
    const int32_t count = nextLampCount(u.lampCount[n], offset[n]);
    // Counts above 1 all look red, so going from 10 to 9 needs no drawing; going from 2 to 1 turns
    // the lamp green.
    const bool changed = count != u.lampCount[n] && !(count > 1 && u.lampCount[n] > 1);
    if (forced || changed) drawLamp(dc, n, count);
    u.lampCount[n] = count;
  }
}

// Segment i of the 17 bar cells.
RECT barCell(int cell) {
  const int left = 1 + 14 * cell;
  return RECT{left, 98, cell == 16 ? 237 : left + 13, 110};
}

int segmentBrush(int i, int top, int32_t level, int32_t held) {
  // Lights the segments below the level and the single held one. Level 3 with held 6 lights 0, 1,
  // 2 and 5. A held value of 1 or less adds no mark.
  if (i < level || (held > 1 && i == held - 1)) return i == top ? kBrushMeterPeak : kBrushMeterOk;
  return kBrushLight;
}

void updateBar(HDC dc, uint32_t flags) {
  const UiContext& s = uiContext();
  UiArea& u = s.ui;
  if ((flags & (kMeterForced | kMeterReset)) != 0 || u.vuRedraw != 0) {
    u.vuRedraw = 0;
    s.output.peakWord = 0;
    // No level is -1, so the next update finds a difference and paints the cells, and barPeakHold
    // takes over the new level at once.
    u.barShown[0] = u.barShown[1] = -1;
    u.barHeld[0] = u.barHeld[1] = -1;
    u.barHoldTicks[0] = u.barHoldTicks[1] = 0;
    drawBarBackground(dc);
    return;
  }
  const uint32_t word = s.output.peakWord;
  const uint32_t lo = word & 0xFFFF;
  const uint32_t hi = word >> 16;
  const bool mono = s.format.channelCount <= 1;
  int32_t level[2];
  if (mono) {
    level[0] = barLevelMono(lo);
    level[1] = 0;
  } else {
    // The left half-bar shows the high half, unless the channels are
    // exchanged.
    const bool swap = channelsSwapped();
    level[0] = barLevelStereo(swap ? lo : hi);
    level[1] = barLevelStereo(swap ? hi : lo);
  }
  const int channels = mono ? 1 : 2;
  bool changed = false;
  for (int c = 0; c < channels; ++c) {
    const int32_t heldBefore = u.barHeld[c];
    barPeakHold(level[c], u.barHeld[c], u.barHoldTicks[c]);
    if (level[c] != u.barShown[c] || heldBefore != u.barHeld[c] || u.barHoldTicks[c] <= 1) changed = true;
  }
  if (!changed) return;
  if (mono) {
    for (int i = 16; i >= 0; --i) {
      const RECT r = barCell(i);
      FillRect(dc, &r, brush(segmentBrush(i, 16, level[0], u.barHeld[0])));
    }
  } else {
    // Both halves grow outwards from cell 8. At i = 0 they share that cell, and the right channel,
    // painted second, decides its colour.
    for (int i = 8; i >= 0; --i) {
      const RECT left = barCell(8 - i);
      FillRect(dc, &left, brush(segmentBrush(i, 8, level[0], u.barHeld[0])));
      const RECT right = barCell(8 + i);
      FillRect(dc, &right, brush(segmentBrush(i, 8, level[1], u.barHeld[1])));
    }
  }
  u.barShown[0] = level[0];
  u.barShown[1] = level[1];
}

}  // namespace

int32_t needleOffset(uint32_t peak) { return stepValue(kNeedleSteps, peak); }

// A full deflection of 104 sinks by 4 for 13 calls to 52, by 3 for 7 calls to 31, then by 2, and
// reaches rest after 36 calls if no new peak comes.
int32_t needleFall(int32_t distance) {
  if (distance > 52) return 4;
  if (distance > 32) return 3;
  return 2;
}

int32_t nextLampCount(int32_t previous, int32_t offset) {
  if (offset == 0) return 0;
  if (offset == kFullScale) return 10;
  // After full scale the count runs 10, 9 and on down to 1 while some signal remains; silence puts
  // the lamp out at once.
  return std::max(previous - 1, 1);
}

int32_t barLevelMono(uint32_t peak) { return stepValue(kBarMonoSteps, peak); }
int32_t barLevelStereo(uint32_t peak) { return stepValue(kBarStereoSteps, peak); }

// A new peak is held, then sinks. With held 6, countdown 5 and a steady level of 3, three calls
// only count down; the next three give 5, 4 and 0. The 0 ends the hold, and the call after that
// takes the level as the new peak.
void barPeakHold(int32_t level, int32_t& held, int32_t& countdown) {
  if (level >= held) {
    held = level;
    countdown = 5;
    return;
  }
  if (countdown > 1) countdown -= 1;
  if (countdown > 1) return;
  countdown = 1;
  held -= 1;
  if (held <= level) {
    held = 0;
    countdown = 0;
  }
}

int drawMeterBackground(HWND window) {
  (void)window;
  const UiContext& s = uiContext();
  HDC dc = s.ui.windowDC;
  if (dc == nullptr) return 0;
  PaintPriority raised;
  if (s.settings.vuMode == kMeterNeedles) {
    drawNeedleBackground(dc);
    // Brings the stored tips in line with the resting needles just drawn. With vuRedraw set this
    // can wait, as the next update draws the background and resets the tips itself.
    if (s.ui.vuRedraw == 0) updateNeedles(dc, kMeterReset);
  } else if (s.settings.vuMode == kMeterBar) {
    drawBarBackground(dc);
  }
  return 0;
}

void updateMeters(HWND window, uint32_t flags) {
  (void)window;
  // The caller doesn't wait for the drawing, and the flags travel in the message.
  if (!OnWindowThread()) {
    PostUiRequest(kRequestMeters, static_cast<LPARAM>(flags));
    return;
  }
  const UiContext& s = uiContext();
  HDC dc = s.ui.windowDC;
  if (dc == nullptr) return;
  const int32_t mode = s.settings.vuMode;
  if (!MeterModeDrawsMeter(mode)) return;
  PaintPriority raised;
  if (mode == kMeterNeedles) {
    updateNeedles(dc, flags);
  } else {
    updateBar(dc, flags);
  }
}

void startMeterTimer() {
  // SetTimer needs a window owned by the calling thread, so other threads hand the call over.
  if (!OnWindowThread()) {
    PostUiRequest(kRequestMeterTimer, 0);
    return;
  }
  const UiContext& s = uiContext();
  const int32_t mode = s.settings.vuMode;
  if (!MeterModeDrawsMeter(mode)) return;
  s.ui.vuRedraw = 1;
  // A timer with the same window and id is replaced, so a change of meter mode only changes the
  // interval. The vuRedraw set above makes the first tick paint the new meter in full.
  s.ui.meterTimer = SetTimer(s.ui.mainWindow, kTimerMeters, MeterModeOf(mode).tickMs, nullptr);
}
