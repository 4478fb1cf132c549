// Clipping, window DCs, blits between surfaces, the object tables, display
// formats and the screen's damage.
#include <limits>

#include "tests/gdi/canvas.h"

namespace {

using gditest::At;
using gditest::Brush;
using gditest::Canvas;
using gditest::Ink;
using gditest::Picture;

const std::map<uint32_t, char> kLegend = {{0xFFFFFF, '.'}, {0x000000, '#'}, {0xFF0000, 'r'}, {0x0000FF, 'b'}};

void Fill(HDC dc, RECT r, int stock = BLACK_BRUSH) { FillRect(dc, &r, Brush(stock)); }

TEST(GdiClip, IntersectClipRectNarrowsAndSelectClipRgnReplacesOrRemoves) {
  Canvas c;
  EXPECT_EQ(SIMPLEREGION, IntersectClipRect(c.dc, 2, 1, 8, 5));
  EXPECT_EQ(SIMPLEREGION, IntersectClipRect(c.dc, 0, 2, 6, 9));  // intersects with the first
  Fill(c.dc, {0, 0, 10, 10});
  EXPECT_EQ(Ink({0, 0, 12, 12}).left, 2);
  EXPECT_EQ(Ink({0, 0, 12, 12}).top, 2);
  EXPECT_EQ(Ink({0, 0, 12, 12}).right, 6);
  EXPECT_EQ(Ink({0, 0, 12, 12}).bottom, 5);
  RECT box{};
  EXPECT_EQ(SIMPLEREGION, GetClipBox(c.dc, &box));
  EXPECT_EQ(box.left, 2);
  EXPECT_EQ(box.right, 6);

  // A region replaces the clip; null removes it.
  HRGN region = CreateRectRgn(30, 30, 20, 20);  // corners put in order
  EXPECT_EQ(SIMPLEREGION, SelectClipRgn(c.dc, region));
  DeleteObject(region);  // the DC keeps its copy
  Fill(c.dc, {0, 0, 100, 100}, GRAY_BRUSH);
  EXPECT_EQ(At(20, 20), 0x808080u);
  EXPECT_EQ(At(30, 30), 0xFFFFFFu);
  EXPECT_EQ(At(5, 4), 0u);
  EXPECT_EQ(NULLREGION, IntersectClipRect(c.dc, 50, 50, 60, 60));
  Fill(c.dc, {0, 0, 240, 320});
  EXPECT_EQ(At(55, 55), 0xFFFFFFu);
  EXPECT_EQ(SIMPLEREGION, SelectClipRgn(c.dc, nullptr));
  Fill(c.dc, {55, 55, 56, 56});
  EXPECT_EQ(At(55, 55), 0u);
}

TEST(GdiClip, ClipAppliesToShapesTextAndBlits) {
  Canvas c;
  IntersectClipRect(c.dc, 10, 10, 20, 20);
  Rectangle(c.dc, 0, 0, 30, 30);
  Ellipse(c.dc, 0, 0, 30, 30);
  MoveToEx(c.dc, 0, 15, nullptr);
  LineTo(c.dc, 40, 15);
  RECT r{0, 0, 100, 40};
  DrawTextW(c.dc, u"WWWWWWWWWW", -1, &r, DT_LEFT | DT_NOCLIP);
  HDC mem = CreateCompatibleDC(c.dc);
  HBITMAP bm = CreateCompatibleBitmap(c.dc, 50, 50);  // black
  HGDIOBJ old = SelectObject(mem, bm);
  BitBlt(c.dc, 0, 0, 50, 50, mem, 0, 0, SRCCOPY);
  RECT ink = Ink({0, 0, 60, 60});
  EXPECT_EQ(ink.left, 10);
  EXPECT_EQ(ink.top, 10);
  EXPECT_EQ(ink.right, 20);
  EXPECT_EQ(ink.bottom, 20);
  SelectObject(mem, old);
  DeleteObject(bm);
  DeleteDC(mem);
}

// A window DC draws relative to the client origin and only where the
// window can be seen; its own clip is in client coordinates and follows
// the window when it moves.
TEST(GdiClip, WindowDcOriginVisibleRectanglesAndMove) {
  Canvas c;
  RECT visible[] = {{10, 100, 50, 120}, {10, 120, 30, 140}};  // an L: a window above covers the rest
  HDC w = gdi::CreateWindowDC(POINT{10, 100}, visible, 2);
  ASSERT_NE(w, nullptr);
  Fill(w, {0, 0, 100, 100});
  EXPECT_EQ(At(10, 100), 0u);
  EXPECT_EQ(At(49, 119), 0u);
  EXPECT_EQ(At(50, 119), 0xFFFFFFu);
  EXPECT_EQ(At(29, 139), 0u);
  EXPECT_EQ(At(30, 125), 0xFFFFFFu);
  EXPECT_EQ(At(10, 140), 0xFFFFFFu);
  EXPECT_EQ(At(9, 100), 0xFFFFFFu);

  Canvas again;
  IntersectClipRect(w, 0, 0, 5, 5);
  RECT moved[] = {{100, 200, 200, 300}};
  ASSERT_TRUE(gdi::UpdateWindowDC(w, POINT{100, 200}, moved, 1));
  Fill(w, {0, 0, 100, 100});
  RECT ink = Ink({0, 0, 240, 320});
  EXPECT_EQ(ink.left, 100);
  EXPECT_EQ(ink.top, 200);
  EXPECT_EQ(ink.right, 105);
  EXPECT_EQ(ink.bottom, 205);
  EXPECT_FALSE(DeleteDC(w));  // window DCs go back through the window service
  EXPECT_FALSE(gdi::UpdateWindowDC(again.dc, POINT{0, 0}, moved, 1));
  EXPECT_TRUE(gdi::DeleteWindowDC(w));
  EXPECT_FALSE(gdi::DeleteWindowDC(w));
  EXPECT_FALSE(Rectangle(w, 0, 0, 5, 5));
}

TEST(GdiBlit, BitBltCopiesFromAMemoryBitmapWithOffsetsAndItsEdges) {
  Canvas c;
  HDC mem = CreateCompatibleDC(c.dc);
  HBITMAP bm = CreateCompatibleBitmap(c.dc, 4, 3);
  SelectObject(mem, bm);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  RECT all{0, 0, 4, 3}, one{3, 2, 4, 3};
  FillRect(mem, &all, red);
  FillRect(mem, &one, Brush(BLACK_BRUSH));
  FillRect(mem, &one, Brush(BLACK_BRUSH));
  RECT outside{10, 10, 20, 20};
  FillRect(mem, &outside, Brush(BLACK_BRUSH));  // beyond the bitmap: nothing
  // Source from (1, 1): 3 x 2 pixels exist, the rest of the 5 x 5 box is
  // outside the bitmap and is not copied.
  ASSERT_TRUE(BitBlt(c.dc, 2, 1, 5, 5, mem, 1, 1, SRCCOPY));
  EXPECT_EQ(Picture({0, 0, 8, 5}, kLegend),
            "........\n"
            "..rrr...\n"
            "..rr#...\n"
            "........\n"
            "........\n");
  // SRCINVERT twice restores.
  BitBlt(c.dc, 0, 0, 4, 3, mem, 0, 0, SRCINVERT);
  BitBlt(c.dc, 0, 0, 4, 3, mem, 0, 0, SRCINVERT);
  EXPECT_EQ(At(0, 0), 0xFFFFFFu);
  // Sources the raster operation does not need may be absent.
  EXPECT_TRUE(BitBlt(c.dc, 0, 4, 2, 1, nullptr, 0, 0, BLACKNESS));
  EXPECT_EQ(At(1, 4), 0u);
  EXPECT_FALSE(BitBlt(c.dc, 0, 0, 2, 2, nullptr, 0, 0, SRCCOPY));
  DeleteDC(mem);
  DeleteObject(bm);
  DeleteObject(red);
}

TEST(GdiBlit, OverlappingCopyOnTheScreenMovesTheAreaWhole) {
  Canvas c;
  for (int x = 0; x < 6; ++x) Fill(c.dc, {x, 0, x + 1, 1}, x % 2 ? BLACK_BRUSH : GRAY_BRUSH);
  BitBlt(c.dc, 2, 0, 6, 1, c.dc, 0, 0, SRCCOPY);
  const std::map<uint32_t, char> legend = {{0xFFFFFF, '.'}, {0, '#'}, {0x808080, 'g'}};
  EXPECT_EQ(Picture({0, 0, 9, 1}, legend), "g#g#g#g#.\n");
}

TEST(GdiBlit, StretchBltSamplesTheSourcePixelUnderEachCentre) {
  Canvas c;
  HDC mem = CreateCompatibleDC(c.dc);
  HBITMAP bm = CreateCompatibleBitmap(c.dc, 3, 2);
  SelectObject(mem, bm);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0)), blue = CreateSolidBrush(RGB(0, 0, 255));
  RECT a{0, 0, 1, 2}, b{2, 0, 3, 1};
  FillRect(mem, &a, red);   // column 0 red, (2, 0) blue, the rest black
  FillRect(mem, &b, blue);
  ASSERT_TRUE(StretchBlt(c.dc, 0, 0, 6, 4, mem, 0, 0, 3, 2, SRCCOPY));
  EXPECT_EQ(Picture({0, 0, 7, 5}, kLegend),
            "rr##bb.\n"
            "rr##bb.\n"
            "rr####.\n"
            "rr####.\n"
            ".......\n");
  // Shrinking to 2 x 2 takes the pixels under the centres (0.75, 0.5) and
  // (2.25, 0.5), then (0.75, 1.5) and (2.25, 1.5).
  StretchBlt(c.dc, 10, 0, 2, 2, mem, 0, 0, 3, 2, SRCCOPY);
  EXPECT_EQ(Picture({10, 0, 12, 2}, kLegend), "rb\nr#\n");
  // Opposite signs mirror.
  StretchBlt(c.dc, 20, 0, 3, 1, mem, 3, 0, -3, 1, SRCCOPY);
  EXPECT_EQ(Picture({20, 0, 23, 1}, kLegend), "b#r\n");
  DeleteDC(mem);
  DeleteObject(bm);
  DeleteObject(red);
  DeleteObject(blue);
}

TEST(GdiObjects, HandlesAreCheckedAndSelectionAnswersThePrevious) {
  Canvas c;
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
  HGDIOBJ old = SelectObject(c.dc, pen);
  EXPECT_EQ(old, GetStockObject(BLACK_PEN));
  EXPECT_EQ(SelectObject(c.dc, old), reinterpret_cast<HGDIOBJ>(pen));
  // Deleted while selected: the handle is gone, the DC still draws with it.
  SelectObject(c.dc, pen);
  EXPECT_TRUE(DeleteObject(pen));
  EXPECT_FALSE(DeleteObject(pen));
  EXPECT_EQ(SelectObject(c.dc, pen), nullptr);
  MoveToEx(c.dc, 0, 0, nullptr);
  LineTo(c.dc, 2, 0);
  EXPECT_EQ(At(1, 0), 0xFF0000u);
  // A DC is not an object, an object not a DC, made-up handles are nothing.
  EXPECT_FALSE(DeleteObject(reinterpret_cast<HGDIOBJ>(c.dc)));
  EXPECT_FALSE(Rectangle(reinterpret_cast<HDC>(GetStockObject(WHITE_BRUSH)), 0, 0, 2, 2));
  EXPECT_EQ(SelectObject(c.dc, reinterpret_cast<HGDIOBJ>(uintptr_t{12345})), nullptr);
  EXPECT_EQ(FillRect(c.dc, nullptr, Brush(BLACK_BRUSH)), 0);
  RECT r{0, 0, 1, 1};
  EXPECT_EQ(FillRect(c.dc, &r, reinterpret_cast<HBRUSH>(c.dc)), 0);
  // Stock objects survive DeleteObject.
  EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_BRUSH)));
  EXPECT_EQ(FillRect(c.dc, &r, Brush(BLACK_BRUSH)), 1);
  EXPECT_EQ(GetStockObject(99), nullptr);
  EXPECT_EQ(CreatePen(PS_SOLID, -1, 0), nullptr);
  // A bitmap goes into one memory DC at a time, and never into a screen DC.
  HDC m1 = CreateCompatibleDC(nullptr), m2 = CreateCompatibleDC(nullptr);
  HBITMAP bm = CreateCompatibleBitmap(m1, 8, 8);
  EXPECT_NE(SelectObject(m1, bm), HGDI_ERROR);
  EXPECT_EQ(SelectObject(m2, bm), HGDI_ERROR);
  EXPECT_EQ(SelectObject(c.dc, bm), HGDI_ERROR);
  BITMAP info{};
  EXPECT_EQ(GetObjectW(bm, sizeof info, &info), static_cast<int>(sizeof info));
  EXPECT_EQ(info.bmWidth, 8);
  EXPECT_EQ(info.bmBitsPixel, 24);
  DeleteDC(m1);
  EXPECT_NE(SelectObject(m2, bm), HGDI_ERROR);  // released with its DC
  DeleteDC(m2);
  DeleteObject(bm);
  EXPECT_EQ(CreateCompatibleBitmap(nullptr, 5000, 5), nullptr);
  HDC stale = CreateCompatibleDC(nullptr);
  DeleteDC(stale);
  EXPECT_EQ(CreateCompatibleDC(stale), nullptr);
  EXPECT_EQ(CreateCompatibleBitmap(stale, 4, 4), nullptr);
  EXPECT_EQ(CreateDCW(u"PRINTER", nullptr, nullptr, nullptr), nullptr);
}

TEST(GdiObjects, DcStateDefaultsAndSetters) {
  Canvas c;
  EXPECT_EQ(GetTextColor(c.dc), 0u);
  EXPECT_EQ(GetBkColor(c.dc), 0xFFFFFFu);
  EXPECT_EQ(GetBkMode(c.dc), OPAQUE);
  EXPECT_EQ(SetBkMode(c.dc, TRANSPARENT), OPAQUE);
  EXPECT_EQ(SetBkMode(c.dc, 7), 0);
  EXPECT_EQ(SetTextColor(c.dc, RGB(1, 2, 3)), 0u);
  EXPECT_EQ(GetTextColor(c.dc), RGB(1, 2, 3));
  EXPECT_EQ(SetBkColor(c.dc, 0x123456), 0xFFFFFFu);
  EXPECT_EQ(SetROP2(c.dc, 99), 0);
  EXPECT_EQ(GetTextColor(nullptr), CLR_INVALID);
}

struct FormatCase {
  int bpp;
  int numColors;
  COLORREF color;
  uint32_t shown;
};

// What the display shows of a colour, and the facts the player reads to
// choose its colour or grey palette.
TEST(GdiDisplay, FormatsReduceColoursAndAnswerDeviceCaps) {
  const FormatCase cases[] = {
      {16, -1, RGB(0x80, 0x80, 0x80), 0x848284},  // 5-6-5, widened back to 8 bits
      {16, -1, RGB(0xFF, 0x00, 0xFF), 0xFF00FF},
      {24, -1, RGB(0x12, 0x34, 0x56), 0x123456},
      {8, 256, RGB(0xFF, 0x80, 0x00), 0xFF9200},
      {4, 16, RGB(0xFF, 0x00, 0x00), 0x444444},     // luma 76 -> level 4 of 15
      {4, 16, RGB(0xC0, 0xC0, 0xC0), 0xBBBBBB},
      {2, 4, RGB(0xA0, 0xA0, 0xA0), 0xAAAAAA},
      {1, 2, RGB(0x90, 0x90, 0x90), 0xFFFFFF},
  };
  for (const FormatCase& fc : cases) {
    SCOPED_TRACE(fc.bpp);
    Canvas c(fc.bpp, 120);
    EXPECT_EQ(GetDeviceCaps(c.dc, BITSPIXEL), fc.bpp);
    EXPECT_EQ(GetDeviceCaps(c.dc, NUMCOLORS), fc.numColors);
    EXPECT_EQ(GetDeviceCaps(c.dc, LOGPIXELSY), 120);
    EXPECT_EQ(GetDeviceCaps(c.dc, HORZRES), 240);
    EXPECT_EQ(gdi::DisplayPixel(fc.color), fc.shown);
    HBRUSH b = CreateSolidBrush(fc.color);
    RECT r{0, 0, 1, 1};
    FillRect(c.dc, &r, b);
    EXPECT_EQ(At(0, 0), fc.shown);
    DeleteObject(b);
  }
  EXPECT_FALSE(gdi::SetDisplayFormat(12, 96));
  EXPECT_FALSE(gdi::SetDisplayFormat(16, 10));
}

int g_wakeups = 0;

TEST(GdiDisplay, DamageCollectsWhatWasDrawnOnTheScreenOnly) {
  Canvas c;
  gdi::TakeScreenDamage();
  gdi::SetScreenDamageListener([](void*) { ++g_wakeups; }, nullptr);
  RECT none = gdi::TakeScreenDamage();
  EXPECT_TRUE(none.left >= none.right);
  Fill(c.dc, {10, 20, 30, 40});
  Rectangle(c.dc, 100, 5, 110, 8);
  HDC mem = CreateCompatibleDC(c.dc);
  HBITMAP bm = CreateCompatibleBitmap(c.dc, 50, 50);
  SelectObject(mem, bm);
  Fill(mem, {0, 0, 50, 50});  // not the screen
  EXPECT_EQ(g_wakeups, 1);
  RECT d = gdi::TakeScreenDamage();
  EXPECT_EQ(d.left, 10);
  EXPECT_EQ(d.top, 5);
  EXPECT_EQ(d.right, 110);
  EXPECT_EQ(d.bottom, 40);
  BitBlt(c.dc, 200, 300, 50, 50, mem, 0, 0, SRCCOPY);  // clipped to the screen
  d = gdi::TakeScreenDamage();
  EXPECT_EQ(d.left, 200);
  EXPECT_EQ(d.right, 240);
  EXPECT_EQ(d.bottom, 320);
  EXPECT_EQ(g_wakeups, 2);
  gdi::SetScreenDamageListener(nullptr, nullptr);
  DeleteDC(mem);
  DeleteObject(bm);
}

}  // namespace

namespace {

// Coordinates far off the surface clip (shapes, lines, fills) or fail
// (blits, icons, text) at once, without overflow or long loops.
TEST(GdiClip, ExtremeCoordinatesClipOrFail) {
  gditest::Canvas c;
  const int kMax = std::numeric_limits<int>::max(), kMin = std::numeric_limits<int>::min();
  EXPECT_TRUE(Rectangle(c.dc, kMin, kMin, kMax, kMax));
  EXPECT_TRUE(Ellipse(c.dc, kMin, kMin, kMax, kMax));
  EXPECT_TRUE(RoundRect(c.dc, kMin, 10, kMax, 20, kMax, kMax));
  MoveToEx(c.dc, kMin, kMin, nullptr);
  EXPECT_TRUE(LineTo(c.dc, kMax, kMax));
  POINT far[] = {{kMax, 5}, {kMin, 5}};
  EXPECT_TRUE(Polyline(c.dc, far, 2));
  RECT huge{kMin, kMin, kMax, kMax};
  EXPECT_EQ(1, FillRect(c.dc, &huge, gditest::Brush(GRAY_BRUSH)));
  EXPECT_EQ(gditest::At(239, 319), 0x808080u);
  EXPECT_FALSE(BitBlt(c.dc, kMax, 0, kMax, 10, c.dc, kMin, 0, SRCCOPY));
  EXPECT_FALSE(StretchBlt(c.dc, 0, 0, kMax, kMax, c.dc, 0, 0, 1, kMin, SRCCOPY));
  EXPECT_EQ(0, DrawTextW(c.dc, u"x", 1, &huge, DT_LEFT));
  LOGFONTW lf{};
  lf.lfHeight = kMin;
  HFONT f = CreateFontIndirectW(&lf);
  if (f) DeleteObject(f);
}

}  // namespace
