// A region as a list of non-overlapping rectangles (screen coordinates):
// the window system's visible and invalid areas. Small by design: the
// device's screens hold a few dozen windows at most.
#pragma once

#include <vector>

#include "platform/gui_types.h"

namespace wm {

// Keeps an area as rectangles that do not overlap and updates it by cutting, adding, clipping and
// moving. Right and bottom edges are exclusive, and empty rectangles are left out of the list.
// Adding relies on subtracting first, which is what keeps the pieces apart.
inline bool RectEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }
// Rectangles that merely touch share nothing: 0..10 and 10..20 give left = right = 10, which is
// turned into the all-zero rectangle.
inline RECT RectIntersect(const RECT& a, const RECT& b) {
  RECT r{a.left > b.left ? a.left : b.left, a.top > b.top ? a.top : b.top,
         a.right < b.right ? a.right : b.right, a.bottom < b.bottom ? a.bottom : b.bottom};
  if (RectEmpty(r)) r = RECT{0, 0, 0, 0};
  return r;
}
inline RECT RectOffset(RECT r, LONG dx, LONG dy) { return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }

class Region {
 public:
  Region() = default;
  explicit Region(const RECT& r) {
    if (!RectEmpty(r)) rects_.push_back(r);
  }
  bool empty() const { return rects_.empty(); }
  const std::vector<RECT>& rects() const { return rects_; }
  void clear() { rects_.clear(); }

  void subtract(const RECT& cut) {
    if (RectEmpty(cut)) return;
    std::vector<RECT> out;
    out.reserve(rects_.size() + 4);
    for (const RECT& r : rects_) {
      RECT i = RectIntersect(r, cut);
      if (RectEmpty(i)) {
        out.push_back(r);
        continue;
      }
      // Up to four pieces around the cut: the bands above and below, then
      // the parts left and right of it.
      if (r.top < i.top) out.push_back(RECT{r.left, r.top, r.right, i.top});
      if (i.bottom < r.bottom) out.push_back(RECT{r.left, i.bottom, r.right, r.bottom});
      if (r.left < i.left) out.push_back(RECT{r.left, i.top, i.left, i.bottom});
      if (i.right < r.right) out.push_back(RECT{i.right, i.top, r.right, i.bottom});
    }
    rects_.swap(out);
  }
  void subtract(const Region& cut) {
    for (const RECT& r : cut.rects_) subtract(r);
  }
  // Cuts r out of the existing pieces before appending it whole, so shared area is not listed
  // twice.
  void add(const RECT& r) {
    if (RectEmpty(r)) return;
    subtract(r);
    rects_.push_back(r);
  }
  void add(const Region& other) {
    for (const RECT& r : other.rects_) add(r);
  }
  void intersect(const RECT& clip) {
    std::vector<RECT> out;
    for (const RECT& r : rects_) {
      RECT i = RectIntersect(r, clip);
      if (!RectEmpty(i)) out.push_back(i);
    }
    rects_.swap(out);
  }
  // Pairwise intersections cannot overlap one another, because neither input list has overlaps. If
  // either region is empty, so is the result.
  void intersect(const Region& other) {
    std::vector<RECT> out;
    for (const RECT& a : rects_)
      for (const RECT& b : other.rects_) {
        RECT i = RectIntersect(a, b);
        if (!RectEmpty(i)) out.push_back(i);
      }
    rects_.swap(out);
  }
  void offset(LONG dx, LONG dy) {
    for (RECT& r : rects_) r = RectOffset(r, dx, dy);
  }
  // The smallest rectangle around the pieces; it may cover gaps that are not in the region.
  RECT bounds() const {
    if (rects_.empty()) return RECT{0, 0, 0, 0};
    RECT b = rects_[0];
    for (const RECT& r : rects_) {
      if (r.left < b.left) b.left = r.left;
      if (r.top < b.top) b.top = r.top;
      if (r.right > b.right) b.right = r.right;
      if (r.bottom > b.bottom) b.bottom = r.bottom;
    }
    return b;
  }

 private:
  std::vector<RECT> rects_;
};

}  // namespace wm
