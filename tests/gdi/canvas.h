// Test helpers of the drawing tests: a screen DC on a cleared screen and
// pictures of screen areas as text, one character per pixel, so that a test
// states the pixels it expects as the picture they make.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/gdi/gdi.h"
#include "platform/gdi/screen.h"

namespace gditest {

// The display set to `bpp` and cleared white, with a screen DC.
class Canvas {
 public:
  explicit Canvas(int bpp = 24, int dpi = 96) {
    EXPECT_TRUE(gdi::SetDisplayFormat(bpp, dpi));
    dc = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
    RECT all{0, 0, gdi::kScreenWidth, gdi::kScreenHeight};
    FillRect(dc, &all, reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  }
  ~Canvas() { DeleteDC(dc); }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
  HDC dc;
};

inline uint32_t At(int x, int y) {
  uint32_t p = 0;
  gdi::ReadScreen(RECT{x, y, x + 1, y + 1}, &p, 1);
  return p;
}

// Rows of the area, each pixel as the character `legend` gives its colour
// (0x00RRGGBB), '?' for other colours.
inline std::string Picture(const RECT& area, const std::map<uint32_t, char>& legend) {
  std::string out;
  for (LONG y = area.top; y < area.bottom; ++y) {
    for (LONG x = area.left; x < area.right; ++x) {
      auto it = legend.find(At(x, y));
      out += it == legend.end() ? '?' : it->second;
    }
    out += '\n';
  }
  return out;
}

// Bounds of the pixels in the area that are not `background`; empty when
// there are none.
inline RECT Ink(const RECT& area, uint32_t background = 0xFFFFFF) {
  RECT box{area.right, area.bottom, area.left, area.top};
  for (LONG y = area.top; y < area.bottom; ++y)
    for (LONG x = area.left; x < area.right; ++x)
      if (At(x, y) != background) {
        box.left = std::min(box.left, x);
        box.top = std::min(box.top, y);
        box.right = std::max(box.right, x + 1);
        box.bottom = std::max(box.bottom, y + 1);
      }
  if (box.left >= box.right) box = RECT{0, 0, 0, 0};
  return box;
}

inline HBRUSH Brush(int stock) { return reinterpret_cast<HBRUSH>(GetStockObject(stock)); }

}  // namespace gditest
