// Pixel rules of the shapes: exclusive right and bottom edges, outlines
// inside the box, fills, lines without their last point, XOR drawing undone
// by drawing again.
#include "tests/gdi/canvas.h"

namespace {

using gditest::Brush;
using gditest::Canvas;
using gditest::Picture;

const std::map<uint32_t, char> kLegend = {{0xFFFFFF, '.'}, {0x000000, '#'}, {0xFF0000, 'o'}, {0x00FF00, 'g'}};

struct Tools {
  explicit Tools(HDC dc) : dc(dc) {
    brush = CreateSolidBrush(RGB(255, 0, 0));
    SelectObject(dc, brush);
  }
  ~Tools() {
    SelectObject(dc, GetStockObject(WHITE_BRUSH));
    DeleteObject(brush);
  }
  HDC dc;
  HBRUSH brush;
};

TEST(GdiShapes, RectangleOutlineInsideTheBoxAndFilledWithinIt) {
  Canvas c;
  Tools t(c.dc);
  ASSERT_TRUE(Rectangle(c.dc, 2, 1, 7, 5));
  EXPECT_EQ(Picture({0, 0, 9, 6}, kLegend),
            ".........\n"
            "..#####..\n"
            "..#ooo#..\n"
            "..#ooo#..\n"
            "..#####..\n"
            ".........\n");
}

TEST(GdiShapes, RectangleWithoutPenFillsOnePixelLessRightAndBelow) {
  Canvas c;
  Tools t(c.dc);
  SelectObject(c.dc, GetStockObject(NULL_PEN));
  Rectangle(c.dc, 1, 1, 5, 4);
  EXPECT_EQ(Picture({0, 0, 6, 5}, kLegend),
            "......\n"
            ".ooo..\n"
            ".ooo..\n"
            "......\n"
            "......\n");
}

TEST(GdiShapes, FillRectCoversLeftTopButNotRightBottom) {
  Canvas c;
  RECT r{1, 1, 4, 3};
  ASSERT_EQ(1, FillRect(c.dc, &r, Brush(BLACK_BRUSH)));
  RECT empty{3, 3, 3, 5};
  FillRect(c.dc, &empty, Brush(BLACK_BRUSH));
  EXPECT_EQ(Picture({0, 0, 5, 5}, kLegend),
            ".....\n"
            ".###.\n"
            ".###.\n"
            ".....\n"
            ".....\n");
}

TEST(GdiShapes, RoundRectCutsItsCorners) {
  Canvas c;
  Tools t(c.dc);
  RoundRect(c.dc, 1, 1, 9, 7, 4, 4);
  EXPECT_EQ(Picture({0, 0, 10, 8}, kLegend),
            "..........\n"
            "..######..\n"
            ".#oooooo#.\n"
            ".#oooooo#.\n"
            ".#oooooo#.\n"
            ".#oooooo#.\n"
            "..######..\n"
            "..........\n");
  // Corners of 0 or 1 pixel are square, as a Rectangle.
  Canvas c2;
  Tools t2(c2.dc);
  RoundRect(c2.dc, 1, 1, 5, 4, 1, 1);
  EXPECT_EQ(Picture({0, 0, 6, 5}, kLegend),
            "......\n"
            ".####.\n"
            ".#oo#.\n"
            ".####.\n"
            "......\n");
}

TEST(GdiShapes, SmallEllipse) {
  Canvas c;
  Tools t(c.dc);
  Ellipse(c.dc, 0, 0, 6, 6);
  EXPECT_EQ(Picture({0, 0, 7, 7}, kLegend),
            ".####..\n"
            "#oooo#.\n"
            "#oooo#.\n"
            "#oooo#.\n"
            "#oooo#.\n"
            ".####..\n"
            ".......\n");
}

// The meter lamp's ellipse: it touches all four sides of its box and no
// more, is symmetric both ways, and its outline closes around the fill.
TEST(GdiShapes, EllipseFitsItsBoxSymmetricallyWithAClosedOutline) {
  Canvas c;
  Tools t(c.dc);
  Ellipse(c.dc, 52, 159, 68, 172);
  EXPECT_EQ(gditest::Ink({40, 150, 80, 180}).left, 52);
  RECT ink = gditest::Ink({40, 150, 80, 180});
  EXPECT_EQ(ink.top, 159);
  EXPECT_EQ(ink.right, 68);
  EXPECT_EQ(ink.bottom, 172);
  int outline = 0;
  for (int y = 159; y < 172; ++y)
    for (int x = 52; x < 68; ++x) {
      uint32_t p = gditest::At(x, y);
      EXPECT_EQ(p, gditest::At(52 + 67 - x, y)) << x << "," << y;
      EXPECT_EQ(p, gditest::At(x, 159 + 171 - y)) << x << "," << y;
      if (p == 0xFF0000) {
        // A fill pixel has shape on its four sides.
        for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}})
          EXPECT_NE(gditest::At(x + dx, y + dy), 0xFFFFFFu) << x << "," << y;
      }
      if (p == 0) ++outline;
    }
  EXPECT_GT(outline, 30);
}

TEST(GdiShapes, LinesLeaveOutTheirLastPoint) {
  Canvas c;
  MoveToEx(c.dc, 1, 1, nullptr);
  LineTo(c.dc, 5, 1);
  LineTo(c.dc, 5, 4);
  POINT previous{};
  MoveToEx(c.dc, 0, 5, &previous);
  EXPECT_EQ(previous.x, 5);
  EXPECT_EQ(previous.y, 4);
  LineTo(c.dc, 3, 8);  // 45 degrees
  EXPECT_EQ(Picture({0, 0, 7, 9}, kLegend),
            ".......\n"
            ".#####.\n"
            ".....#.\n"
            ".....#.\n"
            ".......\n"
            "#......\n"
            ".#.....\n"
            "..#....\n"
            ".......\n");
}

TEST(GdiShapes, PolylineLeavesOutOnlyTheFinalPoint) {
  Canvas c;
  POINT pts[] = {{1, 1}, {4, 1}, {4, 3}, {1, 3}};
  ASSERT_TRUE(Polyline(c.dc, pts, 4));
  EXPECT_FALSE(Polyline(c.dc, pts, 1));
  EXPECT_EQ(Picture({0, 0, 6, 5}, kLegend),
            "......\n"
            ".####.\n"
            "....#.\n"
            "..###.\n"
            "......\n");
}

// The needle meters draw with R2_XORPEN and erase by drawing the same line
// again; the vertices of a polyline are drawn once, so XOR leaves them set.
TEST(GdiShapes, XorDrawingIsUndoneByDrawingAgain) {
  Canvas c(16);
  RECT band{0, 98, 240, 164};
  HBRUSH grey = CreateSolidBrush(RGB(0xE0, 0xE0, 0xE0));
  FillRect(c.dc, &band, grey);
  std::vector<uint32_t> before(240 * 66), after(240 * 66);
  gdi::ReadScreen(band, before.data(), 240);
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(0x80, 0x80, 0x80));
  SelectObject(c.dc, pen);
  ASSERT_EQ(R2_COPYPEN, SetROP2(c.dc, R2_XORPEN));
  EXPECT_EQ(R2_XORPEN, GetROP2(c.dc));
  POINT triangle[] = {{46, 100}, {34, 107}, {46, 114}};
  for (int pass = 0; pass < 2; ++pass) {
    MoveToEx(c.dc, 60, 160, nullptr);
    LineTo(c.dc, 8, 108);
    Polyline(c.dc, triangle, 3);
    Rectangle(c.dc, 100, 100, 120, 110);
    if (pass == 0) {
      uint32_t xored = gdi::DisplayPixel(RGB(0xE0, 0xE0, 0xE0)) ^ gdi::DisplayPixel(RGB(0x80, 0x80, 0x80));
      EXPECT_EQ(xored, gditest::At(34, 107));  // a vertex, drawn once
      EXPECT_EQ(xored, gditest::At(59, 159));
      EXPECT_EQ(gditest::At(8, 108), gditest::At(0, 99));  // the end point is left out
    }
  }
  gdi::ReadScreen(band, after.data(), 240);
  EXPECT_EQ(before, after);
  SetROP2(c.dc, R2_COPYPEN);
  SelectObject(c.dc, GetStockObject(BLACK_PEN));
  DeleteObject(pen);
  DeleteObject(grey);
}

TEST(GdiShapes, EmptyAndReversedBoxes) {
  Canvas c;
  Tools t(c.dc);
  Rectangle(c.dc, 5, 5, 5, 9);
  Ellipse(c.dc, 3, 3, 3, 3);
  EXPECT_EQ(gditest::Ink({0, 0, 20, 20}).right, 0);
  Rectangle(c.dc, 7, 4, 2, 1);  // corners swapped: the same as (2, 1, 7, 4)
  EXPECT_EQ(Picture({1, 0, 8, 5}, kLegend),
            ".......\n"
            ".#####.\n"
            ".#ooo#.\n"
            ".#####.\n"
            ".......\n");
}

}  // namespace
