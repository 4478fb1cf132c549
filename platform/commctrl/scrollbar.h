// Internal: a scroll bar a control draws inside its own client area (the
// list view's two; any later control's), with its arrows at both ends, the
// track and a thumb sized by page / range. The owner keeps the record,
// places it, and turns the parts the stylus hits into its own scrolling.
#pragma once

#include <utility>

#include "platform/commctrl/control_common.h"

namespace cc {

// Units are the owner's (rows, pixels); pos runs 0..range - page.
struct ScrollBar {
  bool shown = false;
  bool vertical = true;
  RECT rc{};  // in the owner's client coordinates
  int pos = 0;
  int page = 1;
  int range = 0;
};

enum class ScrollPart { None, LineBack, LineForward, PageBack, PageForward, Thumb };

// Start and length of the thumb along the bar.
std::pair<int, int> ScrollThumbSpan(const ScrollBar& b);
// The part at a client point; None outside the bar or when it is hidden.
ScrollPart HitScrollBar(const ScrollBar& b, int x, int y);
// The position a thumb dragged to `along` stands for, `grab` being where
// the stylus took the thumb (from its start).
int ScrollPosForThumb(const ScrollBar& b, int along, int grab);
// Paints the bar (nothing when hidden).
void DrawScrollBar(HDC dc, const ScrollBar& b);

}  // namespace cc
