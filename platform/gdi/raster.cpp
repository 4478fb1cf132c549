// Pixel spans, the DC's colours and modes, and the shapes: rectangles,
// round rectangles, ellipses and lines, with GDI's pixel rules.
#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/gdi/gdi_internal.h"

namespace gdi_internal {

void FillSpan(DeviceContext& dc, int y, int x0, int x1, uint32_t pixel, int rop) {
  Surface* s = Target(dc);
  if (!s || x0 >= x1) return;
  RECT span = ToSurface(dc, x0, y, x1, int64_t{y} + 1);
  for (const RECT& e : dc.effective) {
    RECT c = Intersect(span, e);
    if (Empty(c)) continue;
    uint32_t* row = s->Row(c.top);
    if (rop == R2_COPYPEN) {
      std::fill(row + c.left, row + c.right, pixel);
    } else {
      for (LONG x = c.left; x < c.right; ++x) row[x] = ApplyRop(row[x], pixel, rop);
    }
    if (s->isScreen) DamageScreen(c);
  }
}

void FillBox(DeviceContext& dc, const RECT& r, uint32_t pixel, int rop) {
  Surface* s = Target(dc);
  if (!s || Empty(r)) return;
  RECT box = ToSurface(dc, r.left, r.top, r.right, r.bottom);
  for (const RECT& e : dc.effective) {
    RECT c = Intersect(box, e);
    if (Empty(c)) continue;
    for (LONG y = c.top; y < c.bottom; ++y) {
      uint32_t* row = s->Row(y);
      if (rop == R2_COPYPEN) {
        std::fill(row + c.left, row + c.right, pixel);
      } else {
        for (LONG x = c.left; x < c.right; ++x) row[x] = ApplyRop(row[x], pixel, rop);
      }
    }
    if (s->isScreen) DamageScreen(c);
  }
}

void PutPixel(DeviceContext& dc, int x, int y, uint32_t pixel, int rop) { FillSpan(dc, y, x, x + 1, pixel, rop); }

}  // namespace gdi_internal

using namespace gdi_internal;

namespace {

template <typename T, typename F>
T WithDc(HDC hdc, T failure, F&& f) {
  Guard g(Lock());
  DeviceContext* dc = FindDc(hdc);
  if (!dc) return failure;
  return f(*dc);
}

// One row of a shape: the pixels left..right inclusive.
struct Row {
  int64_t left;
  int64_t right;
};

// Left inset of row k (0-based from the top) of the ellipse inscribed in a
// width x height box: the first pixel whose centre lies inside it.
int64_t EllipseInset(int64_t width, int64_t height, int64_t k) {
  double a = width / 2.0, b = height / 2.0;
  double dy = (k + 0.5 - b) / b;
  double t = 1.0 - dy * dy;
  double hw = t > 0 ? a * std::sqrt(t) : 0.0;
  int64_t left = static_cast<int64_t>(std::ceil(a - hw - 0.5 - 1e-9));
  int64_t right = static_cast<int64_t>(std::floor(a + hw - 0.5 + 1e-9));
  if (left > right) left = (width - 1) / 2;  // a row thinner than a pixel keeps its middle
  return std::max<int64_t>(left, 0);
}

// A round rectangle over l..r-1 x t..b-1 with corner ellipses of cw x ch (an
// ellipse when they span the box, a rectangle when they are 0 or 1).
struct ShapeBox {
  int64_t l, t, r, b, cw, ch;

  Row RowAt(int64_t k) const {
    int64_t inset = 0;
    if (cw > 1 && ch > 1) {
      int64_t fromEdge = std::min(k, b - t - 1 - k);
      if (fromEdge < (ch + 1) / 2) inset = EllipseInset(cw, ch, fromEdge);
    }
    return Row{l + inset, r - 1 - inset};
  }
};

// The logical area the DC can draw in; rows and spans outside it are not
// computed, so coordinates far off the surface cost nothing.
RECT DrawableBounds(const DeviceContext& dc) {
  RECT box{0, 0, 0, 0};
  for (const RECT& e : dc.effective) box = Union(box, e);
  return RECT{box.left - dc.origin.x, box.top - dc.origin.y, box.right - dc.origin.x, box.bottom - dc.origin.y};
}

void Span(DeviceContext& dc, const RECT& bounds, int64_t y, int64_t from, int64_t to, uint32_t pixel) {
  from = std::max<int64_t>(from, bounds.left);
  to = std::min<int64_t>(to, bounds.right);
  if (from < to) FillSpan(dc, static_cast<int>(y), static_cast<int>(from), static_cast<int>(to), pixel, dc.rop2);
}

// Draws a shape row by row: the outline (each pixel once) with the pen, the
// inside with the brush, both in the DC's mix mode.
void DrawShape(DeviceContext& dc, const ShapeBox& box, bool outline, bool fill) {
  RECT bounds = DrawableBounds(dc);
  if (Empty(bounds) || box.r <= box.l || box.b <= box.t) return;
  uint32_t penPixel = ToPixel(dc.pen ? dc.pen->color : 0);
  uint32_t brushPixel = ToPixel(dc.brush ? dc.brush->color : 0);
  int64_t h = box.b - box.t;
  int64_t first = std::max<int64_t>(box.t, bounds.top), last = std::min<int64_t>(box.b, bounds.bottom);
  for (int64_t y = first; y < last; ++y) {
    int64_t k = y - box.t;
    Row row = box.RowAt(k);
    if (!outline) {
      if (fill) Span(dc, bounds, y, row.left, row.right + 1, brushPixel);
      continue;
    }
    if (k == 0 || k == h - 1) {
      Span(dc, bounds, y, row.left, row.right + 1, penPixel);
      continue;
    }
    // Inside the neighbours' spans only the brush shows; the outline fills
    // the steps between this row's ends and theirs.
    Row above = box.RowAt(k - 1), below = box.RowAt(k + 1);
    int64_t innerLeft = std::max(above.left, below.left);
    int64_t innerRight = std::min(above.right, below.right);
    int64_t leftEnd = std::max(row.left, innerLeft - 1);
    int64_t rightStart = std::min(row.right, innerRight + 1);
    if (leftEnd + 1 >= rightStart) {
      Span(dc, bounds, y, row.left, row.right + 1, penPixel);
      continue;
    }
    Span(dc, bounds, y, row.left, leftEnd + 1, penPixel);
    if (fill) Span(dc, bounds, y, leftEnd + 1, rightStart, brushPixel);
    Span(dc, bounds, y, rightStart, row.right + 1, penPixel);
  }
}

BOOL Shape(HDC hdc, int left, int top, int right, int bottom, int cornerW, int cornerH) {
  return WithDc(hdc, FALSE, [&](DeviceContext& dc) {
    int64_t l = std::min(left, right), r = std::max(left, right);
    int64_t t = std::min(top, bottom), b = std::max(top, bottom);
    bool outline = dc.pen && !dc.pen->null;
    bool fill = dc.brush && !dc.brush->null;
    // Without an outline GDI fills one pixel less to the right and bottom.
    if (!outline) {
      --r;
      --b;
    }
    int64_t cw = cornerW < 0 ? r - l : std::min<int64_t>(cornerW, r - l);  // negative: an ellipse
    int64_t ch = cornerH < 0 ? b - t : std::min<int64_t>(cornerH, b - t);
    DrawShape(dc, ShapeBox{l, t, r, b, cw, ch}, outline, fill);
    return TRUE;
  });
}

// A line from (x0, y0) to (x1, y1) without its last point: along the major
// axis one pixel per step, the minor coordinate rounded to the nearest
// (halves away from the start). Only the steps inside the drawable area are
// visited.
void DrawLine(DeviceContext& dc, int x0, int y0, int x1, int y1) {
  if (!dc.pen || dc.pen->null) return;
  RECT bounds = DrawableBounds(dc);
  if (Empty(bounds)) return;
  uint32_t pixel = ToPixel(dc.pen->color);
  int64_t dx = int64_t{x1} - x0, dy = int64_t{y1} - y0;
  bool xMajor = std::abs(dx) >= std::abs(dy);
  int64_t n = xMajor ? std::abs(dx) : std::abs(dy);
  if (n == 0) return;
  int64_t major0 = xMajor ? x0 : y0, minor0 = xMajor ? y0 : x0;
  int64_t majorStep = (xMajor ? dx : dy) < 0 ? -1 : 1;
  int64_t minorDelta = xMajor ? dy : dx;
  int64_t lo = xMajor ? bounds.left : bounds.top, hi = xMajor ? bounds.right : bounds.bottom;
  // Steps i in [0, n) whose major coordinate lies in [lo, hi).
  int64_t iFrom, iTo;
  if (majorStep > 0) {
    iFrom = std::max<int64_t>(0, lo - major0);
    iTo = std::min<int64_t>(n, hi - major0);
  } else {
    iFrom = std::max<int64_t>(0, major0 - (hi - 1));
    iTo = std::min<int64_t>(n, major0 - lo + 1);
  }
  for (int64_t i = iFrom; i < iTo; ++i) {
    // 128 bits: lines between extreme points overflow 64-bit products.
    __int128 num = static_cast<__int128>(2 * i) * std::abs(minorDelta) + n;
    int64_t minor = minor0 + (minorDelta < 0 ? -1 : 1) * static_cast<int64_t>(num / (2 * n));
    int64_t major = major0 + majorStep * i;
    int64_t x = xMajor ? major : minor, y = xMajor ? minor : major;
    if (x >= bounds.left && x < bounds.right && y >= bounds.top && y < bounds.bottom)
      PutPixel(dc, static_cast<int>(x), static_cast<int>(y), pixel, dc.rop2);
  }
}

}  // namespace

COLORREF SetTextColor(HDC hdc, COLORREF color) {
  return WithDc(hdc, CLR_INVALID, [&](DeviceContext& dc) { return std::exchange(dc.textColor, color & 0xFFFFFF); });
}
COLORREF GetTextColor(HDC hdc) {
  return WithDc(hdc, CLR_INVALID, [](DeviceContext& dc) { return dc.textColor; });
}
COLORREF SetBkColor(HDC hdc, COLORREF color) {
  return WithDc(hdc, CLR_INVALID, [&](DeviceContext& dc) { return std::exchange(dc.bkColor, color & 0xFFFFFF); });
}
COLORREF GetBkColor(HDC hdc) {
  return WithDc(hdc, CLR_INVALID, [](DeviceContext& dc) { return dc.bkColor; });
}
int SetBkMode(HDC hdc, int mode) {
  if (mode != TRANSPARENT && mode != OPAQUE) return 0;
  return WithDc(hdc, 0, [&](DeviceContext& dc) { return std::exchange(dc.bkMode, mode); });
}
int GetBkMode(HDC hdc) {
  return WithDc(hdc, 0, [](DeviceContext& dc) { return dc.bkMode; });
}
int SetROP2(HDC hdc, int mode) {
  if (mode != R2_COPYPEN && mode != R2_XORPEN && mode != R2_NOT) return 0;
  return WithDc(hdc, 0, [&](DeviceContext& dc) { return std::exchange(dc.rop2, mode); });
}
int GetROP2(HDC hdc) {
  return WithDc(hdc, 0, [](DeviceContext& dc) { return dc.rop2; });
}

int FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
  if (!rect) return 0;
  return WithDc(hdc, 0, [&](DeviceContext& dc) {
    std::shared_ptr<Brush> b = FindAs<Brush>(reinterpret_cast<HGDIOBJ>(brush), Kind::Brush);
    if (!b) return 0;
    if (!b->null) FillBox(dc, *rect, ToPixel(b->color), R2_COPYPEN);
    return 1;
  });
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
  return Shape(hdc, left, top, right, bottom, 0, 0);
}

BOOL RoundRect(HDC hdc, int left, int top, int right, int bottom, int width, int height) {
  return Shape(hdc, left, top, right, bottom, std::max(width, 0), std::max(height, 0));
}

BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom) {
  return Shape(hdc, left, top, right, bottom, -1, -1);
}

BOOL Polyline(HDC hdc, const POINT* points, int count) {
  if (!points || count < 2) return FALSE;
  return WithDc(hdc, FALSE, [&](DeviceContext& dc) {
    for (int i = 1; i < count; ++i) DrawLine(dc, points[i - 1].x, points[i - 1].y, points[i].x, points[i].y);
    return TRUE;
  });
}

BOOL MoveToEx(HDC hdc, int x, int y, POINT* previous) {
  return WithDc(hdc, FALSE, [&](DeviceContext& dc) {
    if (previous) *previous = dc.current;
    dc.current = POINT{x, y};
    return TRUE;
  });
}

BOOL LineTo(HDC hdc, int x, int y) {
  return WithDc(hdc, FALSE, [&](DeviceContext& dc) {
    DrawLine(dc, dc.current.x, dc.current.y, x, y);
    dc.current = POINT{x, y};
    return TRUE;
  });
}
