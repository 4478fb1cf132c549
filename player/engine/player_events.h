// WM_PLAYER_EVENT messages of the playback engine: the loops and loaders
// post them to the main window, or to the window thread by its id.
#pragma once

#include <cstdint>

#include "platform/window/window.h"

struct EngineLinks;

constexpr WPARAM kEventActivityLight = 1;
constexpr WPARAM kEventErrorLight = 2;
constexpr WPARAM kEventTrackEnded = 3;

// Indicator blink periods (the high word of lParam).
constexpr uint32_t kBlinkSteady = 99;
constexpr uint32_t kBlink100 = 100;
constexpr uint32_t kBlink333 = 333;

// lParam of an indicator event: low word 1 on or 0 off, high word the period.
inline LPARAM IndicatorValue(uint32_t on, uint32_t period) { return static_cast<LPARAM>(period << 16 | on); }

// PostMessageW to the links' main window.
void PostPlayerEvent(const EngineLinks& links, WPARAM code, LPARAM value);
// PostThreadMessageW to the links' window thread.
void PostPlayerThreadEvent(const EngineLinks& links, WPARAM code, LPARAM value);
