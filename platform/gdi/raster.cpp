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
  int sy = y + dc.origin.y;
  for (const RECT& e : dc.effective) {
    if (sy < e.top || sy >= e.bottom) continue;
    int a = std::max<int>(x0 + dc.origin.x, e.left);
    int b = std::min<int>(x1 + dc.origin.x, e.right);
    if (a >= b) continue;
    uint32_t* row = s->Row(sy);
    if (rop == R2_COPYPEN) {
      std::fill(row + a, row + b, pixel);
    } else {
      for (int x = a; x < b; ++x) row[x] = ApplyRop(row[x], pixel, rop);
    }
    if (s->isScreen) DamageScreen(RECT{a, sy, b, sy + 1});
  }
}

void FillBox(DeviceContext& dc, const RECT& r, uint32_t pixel, int rop) {
  Surface* s = Target(dc);
  if (!s || Empty(r)) return;
  RECT box{r.left + dc.origin.x, r.top + dc.origin.y, r.right + dc.origin.x, r.bottom + dc.origin.y};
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

// One row of a shape: the pixels left..right inclusive (right < left when
// the row is empty).
struct Row {
  int left;
  int right;
};

// Left inset of row k (0-based from the top) of the ellipse inscribed in a
// width x height box: the first pixel whose centre lies inside it.
int EllipseInset(int width, int height, int k) {
  double a = width / 2.0, b = height / 2.0;
  double dy = (k + 0.5 - b) / b;
  double t = 1.0 - dy * dy;
  double hw = t > 0 ? a * std::sqrt(t) : 0.0;
  int left = static_cast<int>(std::ceil(a - hw - 0.5 - 1e-9));
  int right = static_cast<int>(std::floor(a + hw - 0.5 + 1e-9));
  if (left > right) left = (width - 1) / 2;  // a row thinner than a pixel keeps its middle
  return std::max(left, 0);
}

// The rows of a round rectangle over l..r-1 x t..b-1 with corner ellipses of
// cw x ch (an ellipse when they span the box, a rectangle when they are 0).
std::vector<Row> ShapeRows(int l, int t, int r, int b, int cw, int ch) {
  std::vector<Row> rows;
  int w = r - l, h = b - t;
  if (w <= 0 || h <= 0) return rows;
  cw = std::min(std::max(cw, 0), w);
  ch = std::min(std::max(ch, 0), h);
  rows.resize(h);
  for (int k = 0; k < h; ++k) {
    int inset = 0;
    if (cw > 1 && ch > 1) {
      int fromEdge = std::min(k, h - 1 - k);
      if (fromEdge < (ch + 1) / 2) inset = EllipseInset(cw, ch, fromEdge);
    }
    rows[k] = Row{l + inset, r - 1 - inset};
  }
  return rows;
}

// Draws a shape given by its rows: the outline (each pixel once) with the
// pen, the inside with the brush, both in the DC's mix mode.
void DrawShape(DeviceContext& dc, int top, const std::vector<Row>& rows, bool outline, bool fill) {
  uint32_t penPixel = ToPixel(dc.pen ? dc.pen->color : 0);
  uint32_t brushPixel = ToPixel(dc.brush ? dc.brush->color : 0);
  int n = static_cast<int>(rows.size());
  for (int k = 0; k < n; ++k) {
    const Row& row = rows[k];
    int y = top + k;
    if (!outline) {
      if (fill) FillSpan(dc, y, row.left, row.right + 1, brushPixel, dc.rop2);
      continue;
    }
    if (k == 0 || k == n - 1) {
      FillSpan(dc, y, row.left, row.right + 1, penPixel, dc.rop2);
      continue;
    }
    // Inside the neighbours' spans only the brush shows; the outline fills
    // the steps between this row's ends and theirs.
    int innerLeft = std::max(rows[k - 1].left, rows[k + 1].left);
    int innerRight = std::min(rows[k - 1].right, rows[k + 1].right);
    int leftEnd = std::max(row.left, innerLeft - 1);
    int rightStart = std::min(row.right, innerRight + 1);
    if (leftEnd + 1 >= rightStart) {
      FillSpan(dc, y, row.left, row.right + 1, penPixel, dc.rop2);
      continue;
    }
    FillSpan(dc, y, row.left, leftEnd + 1, penPixel, dc.rop2);
    if (fill) FillSpan(dc, y, leftEnd + 1, rightStart, brushPixel, dc.rop2);
    FillSpan(dc, y, rightStart, row.right + 1, penPixel, dc.rop2);
  }
}

BOOL Shape(HDC hdc, int l, int t, int r, int b, int cw, int ch) {
  return WithDc(hdc, FALSE, [&](DeviceContext& dc) {
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    bool outline = dc.pen && !dc.pen->null;
    bool fill = dc.brush && !dc.brush->null;
    // Without an outline GDI fills one pixel less to the right and bottom.
    if (!outline) {
      --r;
      --b;
    }
    if (cw < 0) cw = r - l;  // the whole box: an ellipse
    if (ch < 0) ch = b - t;
    DrawShape(dc, t, ShapeRows(l, t, r, b, cw, ch), outline, fill);
    return TRUE;
  });
}

// A line from (x0, y0) to (x1, y1) without its last point (Bresenham).
void DrawLine(DeviceContext& dc, int x0, int y0, int x1, int y1) {
  if (!dc.pen || dc.pen->null) return;
  uint32_t pixel = ToPixel(dc.pen->color);
  int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int err = dx + dy;
  while (x0 != x1 || y0 != y1) {
    PutPixel(dc, x0, y0, pixel, dc.rop2);
    int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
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
