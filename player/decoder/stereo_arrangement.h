// The stereo arrangements (the `st` setting): how the two decoded channels
// reach the two output slots. One row per arrangement, in the order of the
// stored value, which is also the order the status panel cycles through.
#pragma once

#include <cstdint>

struct StereoArrangement {
  int32_t value;
  const char16_t* panelText;  // the status panel's cell
  bool exchange;              // channel 1 plays in the first slot, channel 0 in the second
  bool invert[2];             // per decoded channel: its polarity is turned over
};

inline constexpr StereoArrangement kStereoArrangements[] = {
    {0, u"LR", false, {false, false}},
    {1, u"RL", true, {false, false}},
    {2, u"><", false, {true, false}},
    {3, u"<>", true, {false, true}},
};
constexpr int32_t kStereoArrangementCount =
    static_cast<int32_t>(sizeof kStereoArrangements / sizeof kStereoArrangements[0]);

// The row of `value`; the first (as decoded) for a value outside the table.
constexpr const StereoArrangement& StereoArrangementOf(int32_t value) {
  return value >= 0 && value < kStereoArrangementCount ? kStereoArrangements[value] : kStereoArrangements[0];
}
