// Scroll bars that a control draws inside its own client area: their
// geometry, hit-testing, thumb dragging and painting.
#include "platform/commctrl/scrollbar.h"

#include <algorithm>

namespace cc {

namespace {

// Lays out a scroll bar along one axis, chosen by the vertical flag: a square arrow button at each
// end, as long as the bar is thick, and the track between them. Hit-testing, dragging and painting
// all take the thumb from ScrollThumbSpan, so what is drawn and what can be grabbed agree.
// Positions are in the same coordinates as the bar's rectangle.
int Thickness(const ScrollBar& b) { return b.vertical ? cc::Width(b.rc) : cc::Height(b.rc); }
int TrackStart(const ScrollBar& b) { return (b.vertical ? b.rc.top : b.rc.left) + Thickness(b); }
int Length(const ScrollBar& b) { return b.vertical ? cc::Height(b.rc) : cc::Width(b.rc); }
// Zero when the bar is too short for anything between its two arrows.
int TrackLength(const ScrollBar& b) { return std::max(0, Length(b) - 2 * Thickness(b)); }

void DrawArrow(HDC dc, const RECT& r, bool vertical, bool forward) {
  DrawButtonFace(dc, r, false);
  int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  for (int k = 0; k < 4; ++k) {
    // Rows of a small triangle from its tip (k = 0) to its base.
    int half = k;
    if (vertical) {
      // Both directions cover rows cy - 2 to cy + 1; only the end holding the tip changes.
      int y = forward ? cy + 1 - k : cy - 2 + k;
      DrawHLine(dc, cx - half, cx + half + 1, y, kTextColor);
    } else {
      int x = forward ? cx + 1 - k : cx - 2 + k;
      DrawVLine(dc, x, cy - half, cy + half + 1, kTextColor);
    }
  }
}

}  // namespace

std::pair<int, int> ScrollThumbSpan(const ScrollBar& b) {
  int track = TrackLength(b);
  // The thumb takes the page's share of the track: track 100, page 10, range 50 gives 20. The
  // product is 64-bit so large ranges don't overflow.
  int len = b.range > 0 ? static_cast<int>(static_cast<long long>(track) * b.page / b.range) : track;
  // At least 8 pixels to grab, or the whole track if that is shorter, which also keeps the clamp's
  // lower bound from exceeding its upper one.
  len = std::clamp(len, std::min(track, 8), track);
  int travel = b.range - b.page;
  // Position runs from 0 to range - page, so the last one puts the thumb flush with the track's
  // end. In the example, position 20 of 40 gives 80 * 20 / 40 = 40.
  int at = travel > 0 ? static_cast<int>(static_cast<long long>(track - len) * b.pos / travel) : 0;
  return {TrackStart(b) + at, len};
}

ScrollPart HitScrollBar(const ScrollBar& b, int x, int y) {
  if (!b.shown || !Contains(b.rc, x, y)) return ScrollPart::None;
  int along = b.vertical ? y : x;
  int start = b.vertical ? b.rc.top : b.rc.left;
  int t = Thickness(b);
  if (along < start + t) return ScrollPart::LineBack;
  if (along >= start + Length(b) - t) return ScrollPart::LineForward;
  auto [thumb, len] = ScrollThumbSpan(b);
  if (along < thumb) return ScrollPart::PageBack;
  if (along >= thumb + len) return ScrollPart::PageForward;
  return ScrollPart::Thumb;
}

// Inverse of ScrollThumbSpan; grab is the distance from the thumb's start to the held point.
// Offset 40 with room 80 and travel 40 gives (1600 + 40) / 80 = 20. The result is not clamped:
// dragging past an end can give a value below 0 or above travel.
int ScrollPosForThumb(const ScrollBar& b, int along, int grab) {
  auto [thumb, len] = ScrollThumbSpan(b);
  int room = TrackLength(b) - len;
  int travel = b.range - b.page;
  if (room <= 0 || travel <= 0) return 0;
  int offset = along - grab - TrackStart(b);
  return static_cast<int>((static_cast<long long>(offset) * travel + room / 2) / room);
}

void DrawScrollBar(HDC dc, const ScrollBar& b) {
  if (!b.shown) return;
  int t = Thickness(b);
  RECT back = b.rc, fwd = b.rc;
  if (b.vertical) {
    back.bottom = b.rc.top + t;
    fwd.top = b.rc.bottom - t;
  } else {
    back.right = b.rc.left + t;
    fwd.left = b.rc.right - t;
  }
  RECT track = b.rc;
  if (b.vertical) {
    track.top = back.bottom;
    track.bottom = fwd.top;
  } else {
    track.left = back.right;
    track.right = fwd.left;
  }
  FillSolid(dc, track, kTrackColor);
  DrawArrow(dc, back, b.vertical, false);
  DrawArrow(dc, fwd, b.vertical, true);
  auto [thumb, len] = ScrollThumbSpan(b);
  // When everything fits on one page the track stays empty.
  if (len > 0 && b.range > b.page) {
    RECT th = b.vertical ? RECT{b.rc.left, thumb, b.rc.right, thumb + len}
                         : RECT{thumb, b.rc.top, thumb + len, b.rc.bottom};
    DrawButtonFace(dc, th, false);
  }
}

}  // namespace cc
