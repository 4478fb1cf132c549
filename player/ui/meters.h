// The level meters in the band y = 98..164: two needle meters with clip
// lamps (vuMode 1) or a segmented bar meter (vuMode 2), driven by the peak
// word of the buffer that has just finished playing.
#pragma once

#include <cstdint>

#include "platform/gui_types.h"

// updateMeters flags.
constexpr uint32_t kMeterForced = 0x1;    // levels 0, peakWord cleared, all redrawn
constexpr uint32_t kMeterReset = 0x8000;  // needles back to rest without drawing

// Draws the empty meters of vuMode (and resets the needles). 0.
int drawMeterBackground(HWND window);
// One update of the meters of vuMode; nothing for modes 0 and 4. From
// another thread the update is handed to the window thread.
void updateMeters(HWND window, uint32_t flags);
// Starts timer 78 for vuMode (31 ms needles, 80 ms bar) and asks for a
// background redraw; from any thread.
void startMeterTimer();

// The meters' arithmetic.
// Needle offset in pixels for a peak 0..65535 (0..104).
int32_t needleOffset(uint32_t peak);
// Pixels a needle falls per update at `distance` pixels from rest.
int32_t needleFall(int32_t distance);
// The next clip-lamp count: 0 no signal, 10 after full scale, then down to 1.
int32_t nextLampCount(int32_t previous, int32_t offset);
// Bar levels: one channel 0..17, each of two channels 0..9.
int32_t barLevelMono(uint32_t peak);
int32_t barLevelStereo(uint32_t peak);
// Peak hold of one channel: updates held and its countdown for `level`.
void barPeakHold(int32_t level, int32_t& held, int32_t& countdown);
