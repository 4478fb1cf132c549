// The user interface's area of PlayerState: the main window and its device
// context, the drawing objects, the label table, the panel and overlay
// state, the status panel's caches, the meters, the track bars and the
// input state.
//
// Everything here belongs to the window thread, except the few fields that
// the play control thread or a loader also touches; those are atomics and
// say so. Painting requests from other threads reach the window thread as
// posted messages (see ui_requests.h), so the drawing state itself never
// crosses threads.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/gui_types.h"
#include "platform/types.h"

constexpr int kLabelCount = 65;
constexpr int kBrushCount = 13;
constexpr int kPenCount = 8;
constexpr int kFontCount = 5;
constexpr int kStatusCacheCount = 26;

// ScreenLabel.flags: drawn as a rounded frame around the cell.
constexpr uint32_t kLabelButton = 0x1;

// One text cell or drawn button of the screen; the slot index in
// screenLabels is how the rest of the program names it (screen_labels.h).
struct ScreenLabel {
  const WCHAR* text;  // null: empty slot, never drawn
  int32_t length;     // characters to draw, -1 for the whole string
  HFONT font;
  uint32_t id;        // 5301 + slot
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
  uint32_t format;    // DrawTextW flags
  COLORREF textColor;
  COLORREF backColor;  // informational: drawing uses the brush
  HBRUSH brush;
  uint32_t flags;
};

// A track bar: its window (null when it could not be made), id and x.
struct SliderRecord {
  HWND window;
  int32_t id;
  int32_t x;
};

// The status panel's caches, one per shown value; -1 = draw on the next
// update.
enum StatusCache : int {
  kCachePlayedPos,
  kCacheElapsedMs,
  kCacheElapsedMin,
  kCacheRemainingMs,
  kCacheRemainingMin,
  kCacheCpuLoad,
  kCachePowerLine,
  kCacheBatteryPercent,
  kCachePowerThird,
  kCacheCacheSetting,
  kCacheTi,
  kCacheStereoMode,
  kCachePlayMode,
  kCacheSampleRate,
  kCacheChannelMode,
  kCacheStereoCoding,
  kCacheBitrate,
  kCacheVbrMark,
  kCacheProtection,
  kCacheCrcSwitch,
  kCacheMemAvail,
  kCacheMemFile,
  kCacheMemCache,
  kCacheMemWave,
  kCacheMemNames,
  kCacheSampleBits,
};
static_assert(kCacheSampleBits + 1 == kStatusCacheCount);

// The optional shell and imaging entry points found at run time.
typedef BOOL (*SHFullScreenProc)(HWND window, DWORD state);
typedef BOOL (*UnregisterFunc1Proc)(UINT modifiers, UINT virtualKey);

struct UiArea {
  // Window and drawing resources (Part of the window's creation).
  std::atomic<HWND> mainWindow{nullptr};
  HINSTANCE instance = nullptr;
  HDC windowDC = nullptr;
  int32_t colorDisplay = 0;  // the screen shows more than 255 colours
  HBRUSH brushes[kBrushCount] = {};
  HPEN pens[kPenCount] = {};
  HFONT fonts[kFontCount] = {};
  int32_t fontPoints[kFontCount] = {};
  ScreenLabel screenLabels[kLabelCount] = {};
  HICON appIcon = nullptr;
  HBITMAP topBitmap = nullptr;
  HBITMAP bottomBitmap = nullptr;
  HBITMAP backgroundPicture = nullptr;

  // Optional services (start-up looks them up).
  HMODULE coreDll = nullptr;
  HMODULE shellDll = nullptr;
  int32_t shellDllLoaded = 0;  // start-up loaded it and frees it at exit
  SHFullScreenProc shFullScreen = nullptr;
  UnregisterFunc1Proc unregisterFunc = nullptr;

  // Panels and placement.
  int32_t activePanel = 0;  // 1 status, 2 equalizer, 3 ID
  int32_t memoryView = 0;
  int32_t maskEditorOpen = 0;
  int32_t optionsOpen = 0;
  int32_t pictureShown = 0;
  int32_t netPanelCounter = 0;  // bit 0: the network panel fills the meter band
  int32_t netPanelPending = 0;
  int32_t fullScreen = 0;
  int32_t windowActive = 0;
  int32_t tickCount = 0;

  // Status panel.
  std::atomic<int32_t> statusRepaintAll{0};  // also set by the play control thread
  int32_t shownView = -1;
  int32_t statusCache[kStatusCacheCount] = {};
  int32_t batteryAnimStep = 0;

  // Input.
  uint32_t pressedTabs = 0;
  uint32_t pressedButtons = 0;
  int32_t cornerTapCount = 0;
  DWORD cornerTapTimes[4] = {};  // entries 1..3
  int32_t keyHold = 0;
  int32_t savedGainDb[2] = {0, 0};  // -99 = a saved 0; 0 = nothing saved
  int32_t vuTimerPaused = 0;
  UINT_PTR meterTimer = 0;
  DWORD sleepLastSecond = 0;
  // The sleep timer's switch-off action: the device is switched off when the
  // window goes, and the loaders end instead of taking another request.
  std::atomic<int32_t> powerOffOnExit{0};
  std::atomic<int32_t> displayOff{0};
  int32_t fifthKey = 197;

  // Meters.
  std::atomic<int32_t> vuRedraw{0};  // also set by the play control thread
  int32_t needleTip[2] = {8, 128};
  int32_t needleRest[2] = {8, 128};
  int32_t lampCount[2] = {0, 0};
  int32_t barLevel[2] = {0, 0};
  int32_t barHeld[2] = {-1, -1};
  int32_t barHoldTicks[2] = {0, 0};
  int32_t barShown[2] = {-1, -1};

  // Track bars and the mask editor's edit box.
  SliderRecord eqSliders[16] = {};
  SliderRecord gainSliders[2] = {};
  SliderRecord volumeSlider = {};
  SliderRecord seekSlider = {};
  uint32_t initialVolume = 0;  // the device volume found at start-up, both halves
  std::atomic<int32_t> seekPreview{0};
  std::atomic<uint32_t> seekPreviewBytes{0};
  HWND maskEdit = nullptr;
};
