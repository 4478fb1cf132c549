// The track bars (16 equalizer bands, 2 channel gains, volume, play
// position) and the two settings overlays: the file-mask editor and the
// options.
#pragma once

#include <cstdint>

#include "platform/gui_types.h"
#include "player/ui/ui_state.h"

// Control ids.
constexpr int kEqSliderId = 5401;  // + band
constexpr int kVolumeSliderId = 5501;
constexpr int kGainSliderId = 5601;  // + channel
constexpr int kSeekSliderId = 5701;
constexpr int kMaskEditId = 5101;

// Creates the 16 band sliders, the 2 gain sliders, the seek slider and the
// volume slider, in this order. 0.
int createSliders(HWND window);
void showEqSliders(bool show);
void showGainSliders(bool show);
void showVolumeSlider(bool show);
void showSeekSlider(bool show);

// WM_VSCROLL / WM_HSCROLL (store true); called with store false and the
// position in the high word of wParam it only applies a position.
void onSlider(HWND window, bool store, WPARAM wParam, HWND control);
// TBM_SETPOS(redraw) on a track bar.
void setSliderPosition(const SliderRecord& slider, int position);
// Applies band i at `step` (storing it in eqBands when store).
void applyEqBand(int band, int step, bool store);
// Whether `control` is one of the player's track bars.
bool isPlayerSlider(HWND control);

// The overlays (WM_PLAYER_EVENT 16 and 17; lParam 129 from onPaint redraws
// an open overlay).
void openMaskEditor();
void closeMaskEditor();
void openOptions();
void closeOptions();
// Called first by the stylus handler while an overlay is open; true when the
// overlay consumed the event.
bool overlayTap(UINT message, int x, int y);

// The mask the editor stores for `typed` in media mode `mode` (trailing
// blanks and control characters dropped, the mode's extension added where
// the rules ask for it), into `out` of at least 260 characters.
void normalizeMask(const WCHAR* typed, int mode, WCHAR* out);
// The options' cycles.
int32_t nextInitialLoadKb(int32_t kb);
// Sleep timer: the next value in minutes (-1 off) from sleepSeconds.
int32_t nextSleepMinutes(int32_t sleepSeconds);
