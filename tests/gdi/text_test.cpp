// Fonts and text: the faces chosen, metrics and extents, and DrawTextW's
// placement for every format the player's labels use.
#include <cstdio>
#include <string>

#include "platform/kernel/errors.h"
#include "platform/gdi/fonts.h"
#include "tests/gdi/canvas.h"

namespace {

using gditest::At;
using gditest::Canvas;
using gditest::Ink;

const char* const kTahoma = "/usr/share/wine/fonts/tahoma.ttf";
const char* const kTahomaBold = "/usr/share/wine/fonts/tahomabd.ttf";

// Opening for reading is the test, so a file that exists but can't be read counts as missing too.
bool Exists(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

// Pins Tahoma (fonts-wine) so that the pixels repeat on every machine that
// has it; the tests skip where it is missing.
class GdiText : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from SetUp at once, so after a skip neither role is pinned and the test
  // body does not run.
  void SetUp() override {
    if (!Exists(kTahoma) || !Exists(kTahomaBold)) GTEST_SKIP() << "fonts-wine's Tahoma is not installed";
    gdi::PinFaceFile(gdi::FaceRole::Regular, kTahoma);
    gdi::PinFaceFile(gdi::FaceRole::Bold, kTahomaBold);
  }
  // GoogleTest calls this after a skip and after a failed test as well. It also ends the pin that
  // AMissingFaceFailsWithAnError sets for itself, so later tests are not left with a path that
  // does not exist.
  void TearDown() override {
    gdi::PinFaceFile(gdi::FaceRole::Regular, "");
    gdi::PinFaceFile(gdi::FaceRole::Bold, "");
  }
};

// The player's fonts: height -(points x LOGPIXELSY / 72), the pitch and
// family of its font table.
HFONT MakeFont(int points, int weight, int pitchAndFamily, int dpi = 96) {
  LOGFONTW lf{};
  // The product comes before the division, since 9 / 72 would be 0 in integers. 9 points at 96 dpi
  // give -12, 12 points give -16, and 9 points at 192 dpi give -24. The minus sign asks for an em
  // height; a positive value would be taken as the cell height.
  lf.lfHeight = -(points * dpi) / 72;
  lf.lfWeight = weight;
  lf.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
  const char16_t name[] = u"Tahoma";
  // Copies up to the terminator but not the terminator itself; the zeroed structure supplies it.
  for (size_t i = 0; name[i]; ++i) lf.lfFaceName[i] = name[i];
  return CreateFontIndirectW(&lf);
}

// Measures with the font selected in the DC at the time of the call, so the caller selects first.
// A failure is recorded and the test goes on with the zero size, because the ASSERT macros can't
// be used in a function that returns a value.
SIZE Extent(HDC dc, const std::u16string& s) {
  SIZE size{};
  EXPECT_TRUE(GetTextExtentPoint32W(dc, s.c_str(), static_cast<int>(s.size()), &size));
  return size;
}

TEST_F(GdiText, FacesFollowWeightAndPitch) {
  EXPECT_EQ(gdi::FaceFile(gdi::FaceRole::Regular), kTahoma);
  Canvas c;
  HFONT normal = MakeFont(9, FW_NORMAL, FF_ROMAN | VARIABLE_PITCH);
  HFONT semibold = MakeFont(9, FW_SEMIBOLD, FF_ROMAN | VARIABLE_PITCH);
  // The pitch and family have to decide here: the face name is Tahoma as for the other two, yet
  // the font must come out with equal advances.
  HFONT fixed = MakeFont(12, FW_NORMAL, FF_MODERN | FIXED_PITCH);
  ASSERT_NE(normal, nullptr);
  ASSERT_NE(semibold, nullptr);
  ASSERT_NE(fixed, nullptr);
  SelectObject(c.dc, normal);
  SIZE n = Extent(c.dc, u"Quillmoor - Tarvo");
  TEXTMETRICW tm{};
  ASSERT_TRUE(GetTextMetricsW(c.dc, &tm));
  // Tahoma at a 12-pixel em: ascent 12 and descent 2 from its Windows metrics.
  EXPECT_EQ(tm.tmAscent, 12);
  EXPECT_EQ(tm.tmDescent, 2);
  // The extent's height is the line height, ascent 12 + descent 2, not the height of these
  // particular letters.
  EXPECT_EQ(n.cy, 14);
  SelectObject(c.dc, semibold);
  EXPECT_GT(Extent(c.dc, u"Quillmoor - Tarvo").cx, n.cx);  // the bold face is wider
  SelectObject(c.dc, fixed);
  EXPECT_EQ(Extent(c.dc, u"iiii").cx, Extent(c.dc, u"WWWW").cx);
  SelectObject(c.dc, normal);
  // The counterpart of the check above: the same strings must differ in a proportional font.
  EXPECT_LT(Extent(c.dc, u"iiii").cx, Extent(c.dc, u"WWWW").cx);
  // A positive height is the cell height.
  LOGFONTW cell{};
  // 14 is the line height that the em of -12 gave above, here asked for directly.
  cell.lfHeight = 14;
  HFONT byCell = CreateFontIndirectW(&cell);
  SelectObject(c.dc, byCell);
  EXPECT_EQ(Extent(c.dc, u"x").cy, 14);
  // Takes the last font out of the DC before the handles are deleted.
  SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
  for (HFONT f : {normal, semibold, fixed, byCell}) EXPECT_TRUE(DeleteObject(f));
}

TEST_F(GdiText, AMissingFaceFailsWithAnError) {
  gdi::PinFaceFile(gdi::FaceRole::Regular, "/nonexistent/tahoma.ttf");
  LOGFONTW lf{};
  lf.lfHeight = -12;
  // Clears the error first, so that the 2 below can only come from the failed call.
  SetLastError(0);
  EXPECT_EQ(CreateFontIndirectW(&lf), nullptr);
  // 2 is ERROR_FILE_NOT_FOUND, and the 87 below, for the null pointer, is ERROR_INVALID_PARAMETER.
  // As the two differ, the second check needs no reset in between.
  EXPECT_EQ(GetLastError(), 2u);
  EXPECT_EQ(CreateFontIndirectW(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), 87u);
}

TEST_F(GdiText, LargerDotsPerInchMakeLargerFonts) {
  Canvas c(16, 192);
  int dpi = GetDeviceCaps(c.dc, LOGPIXELSY);
  ASSERT_EQ(dpi, 192);
  HFONT big = MakeFont(9, FW_NORMAL, VARIABLE_PITCH, dpi);
  SelectObject(c.dc, big);
  // The em is 9 * 192 / 72 = 24 pixels, twice the 12 that gave a line of 14. That makes about 28,
  // and 27 leaves a pixel for rounding.
  EXPECT_GE(Extent(c.dc, u"STATUS").cy, 27);
  SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
  DeleteObject(big);
}

TEST_F(GdiText, ExtentsAddUpAndFitCountsWholeCharacters) {
  Canvas c;
  HFONT f = MakeFont(9, FW_NORMAL, VARIABLE_PITCH);
  SelectObject(c.dc, f);
  const std::u16string s = u"CPU    BATT";
  int sum = 0;
  for (char16_t ch : s) sum += Extent(c.dc, std::u16string(1, ch)).cx;
  EXPECT_EQ(Extent(c.dc, s).cx, sum);  // no kerning
  int dx[16] = {};
  int fit = -1;
  SIZE size{};
  // With a null fit pointer the limit of 0 does not matter, and dx receives the running width
  // after each of the 11 characters. Its 16 entries must not be fewer than the characters passed.
  ASSERT_TRUE(GetTextExtentExPointW(c.dc, s.c_str(), static_cast<int>(s.size()), 0, nullptr, dx, &size));
  EXPECT_EQ(dx[s.size() - 1], size.cx);
  for (size_t i = 1; i < s.size(); ++i) EXPECT_GE(dx[i], dx[i - 1]);
  // The width of "CPU" exactly. As a limit it must still admit the third character; one pixel less
  // must drop that character whole, leaving 2.
  int three = dx[2];
  ASSERT_TRUE(GetTextExtentExPointW(c.dc, s.c_str(), static_cast<int>(s.size()), three, &fit, nullptr, &size));
  EXPECT_EQ(fit, 3);
  GetTextExtentExPointW(c.dc, s.c_str(), static_cast<int>(s.size()), three - 1, &fit, nullptr, &size);
  EXPECT_EQ(fit, 2);
  EXPECT_EQ(size.cx, sum);  // the size is always the whole text's
  SIZE empty{};
  EXPECT_TRUE(GetTextExtentPoint32W(c.dc, u"", 0, &empty));
  EXPECT_EQ(empty.cx, 0);
  // Empty text has no width but still the height of a line.
  EXPECT_EQ(empty.cy, 14);
  EXPECT_FALSE(GetTextExtentPoint32W(c.dc, nullptr, 3, &empty));
  SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
  DeleteObject(f);
}

struct Placement {
  UINT format;
  const char* name;
};

// Every format of the label table, each in a cell wider and taller than its
// text: the ink must be where the reference drawing at the computed origin
// puts it.
TEST_F(GdiText, LabelFormatsPlaceTheTextAsGdiDoes) {
  // The first two "clipped" values are the centre and left ones without the 0x100 bit, DT_NOCLIP.
  // In a cell this roomy that bit must not move the text.
  const Placement formats[] = {
      {0x925, "centre"},
      {0x926, "right"},
      {0x924, "left"},
      {0x824, "left clipped"},
      {0x825, "centre clipped"},
      {DT_RIGHT | DT_SINGLELINE | DT_BOTTOM, "right bottom"},
      {DT_LEFT, "top left, several lines allowed"},
  };
  // The spaces at both ends count in the extent but leave no ink, so centring or right-aligning by
  // the visible glyphs would land elsewhere.
  const std::u16string text = u" 128 K ";
  Canvas ref;
  HFONT f = MakeFont(9, FW_NORMAL, FF_ROMAN | VARIABLE_PITCH);
  SelectObject(ref.dc, f);
  SIZE ext = Extent(ref.dc, text);
  RECT at{0, 0, 200, 100};
  SetBkMode(ref.dc, TRANSPARENT);
  DrawTextW(ref.dc, text.c_str(), -1, &at, DT_LEFT | DT_SINGLELINE | DT_NOCLIP);
  // Drawn at (0, 0), the ink's bounds are offsets from the text's origin. Ink reads the screen and
  // not a DC, so this is taken before the loop draws there.
  RECT refInk = Ink({0, 0, 200, 100});
  ASSERT_GT(refInk.right, refInk.left);

  for (const Placement& p : formats) {
    SCOPED_TRACE(p.name);
    Canvas c;
    SelectObject(c.dc, f);
    SetBkMode(c.dc, TRANSPARENT);
    // Half of the spare room rounds down: 31 / 2 = 15 and 9 / 2 = 4, the offsets expected below.
    RECT cell{20, 50, 20 + ext.cx + 31, 50 + ext.cy + 9};  // 31 and 9 spare: odd, so rounding shows
    int height = DrawTextW(c.dc, text.c_str(), -1, &cell, p.format);
    int x = cell.left, y = cell.top;
    if (p.format & DT_CENTER) x = cell.left + 15;
    if (p.format & DT_RIGHT) x = cell.right - ext.cx;
    // DT_VCENTER and DT_BOTTOM act only together with DT_SINGLELINE; otherwise the text starts at
    // the top.
    if ((p.format & DT_SINGLELINE) && (p.format & DT_VCENTER)) y = cell.top + 4;
    if ((p.format & DT_SINGLELINE) && (p.format & DT_BOTTOM)) y = cell.bottom - ext.cy;
    // The result runs from the cell's top to the text's bottom, not just over the text. For a line
    // of 14 it is 14 at the top, 4 + 14 = 18 centred and 9 + 14 = 23 at the bottom.
    EXPECT_EQ(height, y - cell.top + ext.cy);
    RECT ink = Ink({0, 0, 240, 150});
    EXPECT_EQ(ink.left, x + refInk.left);
    EXPECT_EQ(ink.top, y + refInk.top);
    EXPECT_EQ(ink.right, x + refInk.right);
    EXPECT_EQ(ink.bottom, y + refInk.bottom);
  }
  SelectObject(ref.dc, GetStockObject(SYSTEM_FONT));
  DeleteObject(f);
}

// The clipped formats keep the text inside its cell; DT_NOCLIP lets it run
// over (the label cells are measured from their first text and later texts
// may be longer).
TEST_F(GdiText, ClippedFormatsStayInTheirCell) {
  HFONT f = MakeFont(9, FW_NORMAL, VARIABLE_PITCH);
  const std::u16string text = u"no qmtarvon.txt file";
  for (UINT format : {0x824u, 0x825u, 0x924u, 0x925u}) {
    SCOPED_TRACE(format);
    Canvas c;
    SelectObject(c.dc, f);
    RECT cell{40, 40, 80, 48};  // narrower and lower than the text
    DrawTextW(c.dc, text.c_str(), -1, &cell, format);
    RECT ink = Ink({0, 0, 240, 100});
    bool clipped = (format & DT_NOCLIP) == 0;
    // Checks both directions: clipped ink must lie wholly inside the cell, and with DT_NOCLIP it
    // must leave the cell on at least one side.
    EXPECT_EQ(ink.left >= 40 && ink.right <= 80 && ink.top >= 40 && ink.bottom <= 48, clipped);
    EXPECT_GT(ink.right, ink.left);
  }
  // No DC holds the font any more, as each pass's canvas ended with the pass.
  DeleteObject(f);
}

TEST_F(GdiText, TextIsOneColourWithoutSmoothingAndOpaqueFillsItsCell) {
  Canvas c(16);
  HFONT f = MakeFont(9, FW_SEMIBOLD, VARIABLE_PITCH);
  SelectObject(c.dc, f);
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 0xC0));
  RECT band{0, 0, 240, 40};
  FillRect(c.dc, &band, blue);
  SetTextColor(c.dc, RGB(0xFF, 0xFF, 0xFF));
  SetBkMode(c.dc, TRANSPARENT);
  RECT r{5, 5, 200, 30};
  DrawTextW(c.dc, u"APPLY", -1, &r, 0x925);
  int ink = 0;
  // The background is compared as the display shows it: in 5-6-5 a blue of 0xC0 is widened back to
  // 0xC6.
  uint32_t bg = gdi::DisplayPixel(RGB(0, 0, 0xC0));
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 240; ++x) {
      uint32_t p = At(x, y);
      // A smoothed edge would show as a blend of the two colours and fail here.
      EXPECT_TRUE(p == bg || p == 0xFFFFFF) << x << "," << y;
      ink += p == 0xFFFFFF;
    }
  EXPECT_GT(ink, 20);
  // OPAQUE paints the text's cell (extent x line height) in the background
  // colour, and no more.
  SetBkMode(c.dc, OPAQUE);
  SetBkColor(c.dc, RGB(0, 0xFF, 0));
  SIZE ext = Extent(c.dc, u"OK");
  RECT cell{10, 50, 100, 80};
  DrawTextW(c.dc, u"OK", -1, &cell, DT_LEFT | DT_SINGLELINE);
  // The search starts at row 45, below the blue band that ends at 40. The cell passed is 90 x 30,
  // larger than the text, so filling all of it would show in these bounds.
  RECT green = Ink({0, 45, 240, 90});
  EXPECT_EQ(green.left, 10);
  EXPECT_EQ(green.top, 50);
  EXPECT_EQ(green.right, 10 + ext.cx);
  EXPECT_EQ(green.bottom, 50 + ext.cy);
  EXPECT_EQ(At(10, 50), 0x00FF00u);
  SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
  DeleteObject(f);
  DeleteObject(blue);
}

TEST_F(GdiText, GreyDisplayDrawsTextInItsGreyLevel) {
  Canvas c(4);
  SetTextColor(c.dc, RGB(0xFF, 0, 0));
  RECT r{0, 0, 100, 20};
  DrawTextW(c.dc, u"MMMM", -1, &r, DT_LEFT | DT_SINGLELINE);
  bool sawGrey = false;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 100; ++x) {
      uint32_t p = At(x, y);
      // Red has luma 76, level 4 of 15, shown as 0x444444. The default OPAQUE background is white,
      // so no third value may appear.
      EXPECT_TRUE(p == 0xFFFFFF || p == 0x444444) << std::hex << p;
      sawGrey |= p == 0x444444;
    }
  EXPECT_TRUE(sawGrey);
}

TEST_F(GdiText, PrefixesUnderlineUnlessNoPrefix) {
  Canvas a;
  RECT r{0, 0, 200, 30};
  DrawTextW(a.dc, u"&Play && go", -1, &r, DT_LEFT | DT_SINGLELINE);
  std::vector<uint32_t> prefixed(200 * 30);
  // Must be read before the next canvas draws its own version on the same screen.
  gdi::ReadScreen(r, prefixed.data(), 200);
  Canvas b;
  DrawTextW(b.dc, u"Play & go", -1, &r, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
  SIZE p = Extent(b.dc, u"P");
  TEXTMETRICW tm{};
  GetTextMetricsW(b.dc, &tm);
  std::vector<uint32_t> plain(200 * 30);
  gdi::ReadScreen(r, plain.data(), 200);
  // The same text, plus one underline row under "P" only.
  int differing = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 200; ++x)
      if (prefixed[y * 200 + x] != plain[y * 200 + x]) {
        ++differing;
        EXPECT_LT(x, p.cx);
        // The first row allowed is tmAscent itself, just below the baseline.
        EXPECT_GT(y, tm.tmAscent - 1);
      }
  EXPECT_GT(differing, 2);
  // One row under "P" has at most p.cx pixels, so a thicker full-width underline would exceed
  // this.
  EXPECT_LE(differing, p.cx);
}

TEST_F(GdiText, LinesWordBreakEllipsisAndCalcRect) {
  Canvas c;
  SIZE line = Extent(c.dc, u"x");
  RECT calc{10, 10, 10, 10};
  // "\r\n" counts as one break, hence two lines. The rectangle starts empty and grows from its
  // left and top corner, as wide as the longer line.
  EXPECT_EQ(DrawTextW(c.dc, u"one\r\ntwo words", -1, &calc, DT_CALCRECT), 2 * line.cy);
  EXPECT_EQ(calc.bottom, 10 + 2 * line.cy);
  EXPECT_EQ(calc.right, 10 + Extent(c.dc, u"two words").cx);
  EXPECT_EQ(Ink({0, 0, 240, 320}).right, 0);  // DT_CALCRECT draws nothing

  int wide = Extent(c.dc, u"Cannot create").cx;
  // Two pixels more than "Cannot create" needs, too few for another word, so "the window" has to
  // go to the second line.
  RECT wrap{0, 0, wide + 2, 0};
  DrawTextW(c.dc, u"Cannot create the window", -1, &wrap, DT_CALCRECT | DT_WORDBREAK);
  EXPECT_EQ(wrap.bottom, 2 * line.cy);
  EXPECT_LE(wrap.right, wide + 2);
  RECT box{0, 0, wide + 2, 100};
  EXPECT_EQ(DrawTextW(c.dc, u"Cannot create the window", -1, &box, DT_WORDBREAK), 2 * line.cy);
  RECT ink = Ink({0, 0, 240, 100});
  EXPECT_LE(ink.right, wide + 2);
  // Ink below the first line shows that the second was really drawn and not just counted.
  EXPECT_GT(ink.bottom, line.cy);

  // Too long for its cell: as much as fits, then "...".
  int room = Extent(c.dc, u"Track list...").cx;
  // Exactly the width of the expected result. Keeping the space after "list" as well would make
  // the text too wide, so the cut must fall right after "list" and the pixels must match the plain
  // drawing.
  RECT narrow{0, 0, room, 20};
  std::vector<uint32_t> cut(240 * 20), expect(240 * 20);
  Canvas e;
  DrawTextW(e.dc, u"Track list...", -1, &narrow, DT_LEFT | DT_SINGLELINE | DT_NOCLIP);
  gdi::ReadScreen(RECT{0, 0, 240, 20}, expect.data(), 240);
  Canvas f;
  DrawTextW(f.dc, u"Track list of the desktop server", -1, &narrow, DT_LEFT | DT_SINGLELINE | DT_END_ELLIPSIS);
  gdi::ReadScreen(RECT{0, 0, 240, 20}, cut.data(), 240);
  EXPECT_EQ(cut, expect);
}

}  // namespace
