// The label table: the 65 text cells and drawn buttons of the screen that
// drive both painting and stylus hit-testing. Other code names a cell by
// its slot number, through the constants below.
#pragma once

#include <cstdint>

#include "player/ui/ui_state.h"

enum LabelSlot : int {
  kSlotTabWindow = 0,  // " W "
  kSlotTabStatus = 1,  // " STATUS " / " MEMORY "
  kSlotTabEqualizer = 2,
  kSlotTabId = 3,
  kSlotTabExit = 4,  // "EX"
  kSlotElapsedMin = 7,
  kSlotElapsedSec = 8,
  kSlotRemainMin = 9,
  kSlotRemainSec = 10,
  kSlotStatusHeader = 11,
  kSlotCpuLoad = 12,
  kSlotBattery = 13,
  kSlotCacheSize = 14,
  kSlotTi = 15,
  kSlotStereoMode = 16,
  kSlotPlayOrder = 17,
  kSlotSampleRate = 18,
  kSlotChannelMode = 19,
  kSlotCoding = 20,
  kSlotBitrate = 21,
  kSlotKbps = 22,
  kSlotVbrMark = 23,
  kSlotCrc = 24,
  kSlotMemoryHeader = 25,
  kSlotMemAvail = 26,
  kSlotMemFile = 27,
  kSlotMemCache = 28,
  kSlotMemWave = 29,
  kSlotMemNames = 30,
  kSlotIdTitle = 31,
  kSlotIdEdition = 34,
  kSlotPictureButton = 35,  // "BM"
  kSlotVuButton = 36,
  kSlotMaskButton = 37,  // " FS "
  kSlotOptionsButton = 38,
  kSlotNetButton = 39,
  kSlotNetCaption = 40,
  kSlotServer = 41,
  kSlotNetHeader = 42,
  kSlotNetMode = 43,  // also the status field of list loading
  kSlotNetChunk = 44,
  kSlotNetKBps = 45,
  kSlotNetStatus = 46,
  kSlotNetRemote = 47,
  kSlotMaskTitle = 48,
  kSlotApply = 49,
  kSlotCancel = 50,
  kSlotRecurse = 51,
  kSlotOptionsHeader = 52,
  kSlotLoadOnOff = 53,
  kSlotLoadSize = 54,
  kSlotSleepHeader = 55,
  kSlotSleepMinutes = 56,
  kSlotSleepAction = 57,
  kSlotPlayHeader = 58,
  kSlotFileType = 59,
  kSlotOptionsOk = 62,
  kSlotSampleBits = 63,
  kSlotVuCaption = 64,
};

constexpr uint32_t kLabelIdBase = 5301;

// DrawTextW formats of the table.
constexpr uint32_t kFormatCentre = 0x925;
constexpr uint32_t kFormatRight = 0x926;
constexpr uint32_t kFormatLeft = 0x924;
constexpr uint32_t kFormatLeftClipped = 0x824;
constexpr uint32_t kFormatCentreClipped = 0x825;

// Brush and pen numbers (brushes B0..B12, pens P0..P7).
enum BrushIndex : int {
  kBrushBlack = 0,
  kBrushWhite = 1,
  kBrushRed = 2,
  kBrushGreen = 3,
  kBrushDarkBlue = 4,
  kBrushGrey = 5,
  kBrushSilver = 6,
  kBrushLight = 7,
  kBrushYellow = 8,
  kBrushPink = 9,
  kBrushBlue = 10,
  kBrushMeterOk = 11,
  kBrushMeterPeak = 12,
};
enum PenIndex : int {
  kPenBlack = 0,
  kPenWhite = 1,
  kPenRed = 2,
  kPenGreen = 3,
  kPenDarkBlue = 4,
  kPenGrey = 5,
  kPenSilver = 6,
  kPenLight = 7,
};

// Fonts F0..F4.
enum FontIndex : int { kFont9 = 0, kFont9Bold = 1, kFont8 = 2, kFont8Bold = 3, kFont12Fixed = 4 };

// Fills screenLabels from the table and measures each cell with its font on
// windowDC (the fonts must exist). Returns 0.
int SetUpLabels();

// Points slot `slot` at `text` (kept by the caller) for drawing.
void SetLabelText(int slot, const WCHAR* text);

// Whether (x, y) lies on the slot's cell, bounds inclusive (the stylus
// test).
bool LabelHit(int slot, int x, int y);
