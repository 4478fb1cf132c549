// The top area's modes (the `vu` setting): nothing, needle meters, a bar
// meter or the background picture. One row per mode, in the order the
// meter button steps through them.
#pragma once

#include <cstdint>

enum : int32_t { kMeterNone = 0, kMeterNeedles = 1, kMeterBar = 2, kMeterPicture = 4 };

struct MeterMode {
  int32_t value;
  uint32_t tickMs;     // the meter timer's period; 0 = no meter is drawn
  bool needsPicture;   // offered only when a background picture was loaded
  int32_t listTop;     // where the track list sits below the top area
  int32_t listHeight;
};

inline constexpr MeterMode kMeterModes[] = {
    {kMeterNone, 0, false, 97, 190},
    {kMeterNeedles, 31, false, 165, 122},
    {kMeterBar, 80, false, 113, 174},
    {kMeterPicture, 0, true, 179, 106},
};
constexpr int32_t kMeterModeCount = static_cast<int32_t>(sizeof kMeterModes / sizeof kMeterModes[0]);

// The row of a vuMode value; the first row (no meter) for any other value.
constexpr const MeterMode& MeterModeOf(int32_t value) {
  for (const MeterMode& m : kMeterModes) {
    if (m.value == value) return m;
  }
  return kMeterModes[0];
}

// Whether vuMode draws a level meter (and runs the meter timer).
constexpr bool MeterModeDrawsMeter(int32_t value) { return MeterModeOf(value).tickMs != 0; }

// The mode a stored `vu` value stands for: 3 was the picture's old value;
// anything outside the table is no meter.
constexpr int32_t MeterModeFromStored(uint32_t stored) {
  if (stored == 3) return kMeterPicture;
  return stored <= static_cast<uint32_t>(kMeterPicture) ? MeterModeOf(static_cast<int32_t>(stored)).value : kMeterNone;
}

// The mode after `value` for the meter button: the next row, passing over
// the picture when there is none, and back to no meter after the last.
constexpr int32_t NextMeterMode(int32_t value, bool havePicture) {
  for (int32_t i = 0; i + 1 < kMeterModeCount; ++i) {
    if (kMeterModes[i].value != value) continue;
    const MeterMode& next = kMeterModes[i + 1];
    return next.needsPicture && !havePicture ? kMeterNone : next.value;
  }
  return kMeterNone;
}
