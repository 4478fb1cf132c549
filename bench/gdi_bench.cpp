// A full repaint of the player's 240 x 320 screen through the drawing
// service: the two gradient bitmaps, 65 text cells (buttons framed), the
// transport buttons with their glyphs, the LEDs, the needle-meter band with
// its clipped lamps and XOR needles, and the list area's fill. Printed as
// the best and median time per repaint against the 1 ms goal, and against a
// peer measured in the same run: one full-screen fill plus one full-screen
// blit, the least a repaint can cost.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/gdi/screen.h"

namespace {

// Draws a fixed imitation of the player's screen many times and compares the time with a minimal
// fill and blit. main creates the device contexts, bitmaps, fonts, brushes and pens once, measures
// the label texts, and keeps it all in a Scene that Repaint and Peer only use, so object creation
// stays out of the figures. Time runs either one and returns its best and median. Drawing state
// set on the screen context outlasts a repaint, so Repaint has to put back the drawing mode and
// clipping it changes.
struct Label {
  std::u16string text;
  int font;
  int x, y;
  UINT format;
  bool button;
};

// Converts points to pixels at 96 per inch, dropping the fraction: 9 points give 12 pixels, 8 give
// 10. The negative sign asks for character height instead of line cell height.
HFONT MakeFont(int points, int weight, int pitch) {
  LOGFONTW lf{};
  lf.lfHeight = -(points * 96) / 72;
  lf.lfWeight = weight;
  lf.lfPitchAndFamily = static_cast<BYTE>(pitch);
  return CreateFontIndirectW(&lf);
}

// Cycles through the texts until there are 65 labels, starting over when they run out. Positions
// come from the slot number alone, so the layout is the same in each run: slot 8 lands at x = 4 +
// 296 % 200 = 100 and y = 4 + 184 % 270 = 188.
std::vector<Label> Labels() {
  const char16_t* texts[] = {
      u" W ", u" STATUS ", u" EQUALIZER ", u" ID ", u"EX", u"00:", u"00", u"00:", u"00",
      u"CPU    BATT   CACHE TI   ST   PLAY", u"100", u"100/100", u" 128 K ", u" 6 ", u" LR ", u" RND ",
      u"48000 Hz", u"Stereo", u"-IMS ", u"320", u"kbps", u"V", u" +", u"99.99", u"0.06",
      u"Quillmoor - Tarvo", u"Brio Net Full", u"BM", u" VU ", u" FS ", u"OPT", u"NET", u"Server",
      u"no qmtarvon.txt file", u"NET   RSIZE  RC  KBps        STATUS", u" OFF ", u" 8192", u" 999",
      u" OK ", u" WA", u"File mask              (example: *zep*.mp3)", u"APPLY", u"CANCEL",
      u"RECURSE IS OFF", u"Load'n'Decode    Initial load", u" OFF ", u" 128 KB ", u" Sleep   Then ",
      u" OFF ", u" X-OFF ", u" Play ", u" MP3 ", u" OK ", u" 16-bit ", u"VU"};
  std::vector<Label> labels;
  int i = 0;
  while (labels.size() < 65) {
    const char16_t* t = texts[i % (sizeof texts / sizeof texts[0])];
    int slot = static_cast<int>(labels.size());
    labels.push_back(Label{t, slot % 5, 4 + (slot * 37) % 200, 4 + (slot * 23) % 270,
                           slot % 3 ? 0x925u : 0x824u, slot % 4 == 0});
    ++i;
  }
  return labels;
}

// The extents run parallel to the labels: entry i is the size of label i in its own font, and
// Repaint indexes both together.
struct Scene {
  HDC screen;
  HDC mem;
  HBITMAP top, bottom;
  HFONT fonts[5];
  HBRUSH white, lit;
  HPEN pen, light;
  std::vector<Label> labels;
  std::vector<SIZE> extents;
};

void Repaint(Scene& s) {
  HDC dc = s.screen;
  // Keeps the bitmap the memory context held at first. The swap to the top bitmap below ignores
  // its return value, because only this first one has to be put back.
  HGDIOBJ old = SelectObject(s.mem, s.bottom);
  BitBlt(dc, 0, 286, 240, 34, s.mem, 0, 0, SRCCOPY);
  SelectObject(s.mem, s.top);
  BitBlt(dc, 0, 0, 240, 22, s.mem, 0, 0, SRCCOPY);
  SelectObject(s.mem, old);
  RECT panel{0, 21, 220, 98};
  FillRect(dc, &panel, s.white);
  RECT list{1, 165, 237, 287};
  FillRect(dc, &list, s.white);
  SetBkMode(dc, TRANSPARENT);
  // RoundRect and Polyline use the selected pen and RoundRect fills with the selected brush, while
  // FillRect takes its brush as an argument.
  SelectObject(dc, s.pen);
  SelectObject(dc, s.white);
  for (size_t i = 0; i < s.labels.size(); ++i) {
    const Label& l = s.labels[i];
    // The cell is exactly the measured text size. A button's frame extends 4 pixels beyond it at
    // the sides and 2 above and below.
    RECT cell{l.x, l.y, l.x + s.extents[i].cx, l.y + s.extents[i].cy};
    if (l.button)
      RoundRect(dc, cell.left - 4, cell.top - 2, cell.right + 4, cell.bottom + 2, 2, 2);
    else
      FillRect(dc, &cell, s.white);
    SelectObject(dc, s.fonts[l.font]);
    DrawTextW(dc, l.text.c_str(), -1, &cell, l.format);
  }
  // Seven buttons at a pitch of 30 pixels. The fourth, k = 3, spans x from 118 to 144 and is
  // filled with the lit brush.
  for (int k = 0; k < 7; ++k) {
    SelectObject(dc, k == 3 ? s.lit : s.white);
    RoundRect(dc, 28 + 30 * k, 291, 54 + 30 * k, 315, 4, 4);
    POINT tri[] = {{46 + 30 * k, 296}, {34 + 30 * k, 303}, {46 + 30 * k, 310}};
    Polyline(dc, tri, 3);
    POINT inner[] = {{46 + 30 * k, 298}, {38 + 30 * k, 303}, {46 + 30 * k, 308}};
    Polyline(dc, inner, 3);
  }
  SelectObject(dc, s.lit);
  RoundRect(dc, 4, 294, 21, 302, 4, 8);
  RoundRect(dc, 4, 306, 21, 314, 4, 8);
  // Needle band.
  RECT band{0, 98, 240, 164};
  FillRect(dc, &band, s.white);
  // IntersectClipRect can only shrink the current region, so the clip is removed before the next
  // one is set and again at the end. A clip left behind would cut off most of the following
  // repaint.
  IntersectClipRect(dc, 1, 98, 237, 164);
  SelectObject(dc, s.light);
  // The lit brush is still selected from the LEDs; without this the two meter boxes would be
  // filled grey.
  SelectObject(dc, s.white);
  Rectangle(dc, 1, 98, 118, 164);
  Rectangle(dc, 121, 98, 237, 164);
  old = SelectObject(s.mem, s.bottom);
  BitBlt(dc, 2, 139, 115, 24, s.mem, 0, 0, SRCCOPY);
  BitBlt(dc, 122, 139, 114, 24, s.mem, 0, 0, SRCCOPY);
  SelectObject(s.mem, old);
  POINT scale1[] = {{10, 112}, {110, 112}}, scale2[] = {{130, 112}, {230, 112}};
  Polyline(dc, scale1, 2);
  Polyline(dc, scale2, 2);
  // In this mode the needle's colour is combined with the pixels beneath it, so the scales and
  // blitted strips must already be drawn.
  SetROP2(dc, R2_XORPEN);
  MoveToEx(dc, 60, 160, nullptr);
  LineTo(dc, 8, 108);
  MoveToEx(dc, 180, 160, nullptr);
  LineTo(dc, 128, 108);
  // The mode stays with the context, so leaving it on XOR would affect the ellipses below and the
  // outlines of the next repaint.
  SetROP2(dc, R2_COPYPEN);
  SelectClipRgn(dc, nullptr);
  // This clip ends at y = 163, so only the top 4 rows of the ellipses, which start at 159, can
  // show.
  IntersectClipRect(dc, 1, 98, 237, 163);
  Ellipse(dc, 52, 159, 68, 172);
  Ellipse(dc, 172, 159, 188, 172);
  SelectClipRgn(dc, nullptr);
}

// Blits the screen onto itself, which needs no second bitmap and still moves every pixel of the
// area.
void Peer(Scene& s) {
  RECT all{0, 0, 240, 320};
  FillRect(s.screen, &all, s.white);
  BitBlt(s.screen, 0, 0, 240, 320, s.screen, 0, 0, SRCCOPY);
}

// Needs at least one run, since it reads the front of the sorted times. For an even count the
// median is the upper of the two middle values: index 1000 of 2000.
template <typename F>
std::pair<double, double> Time(int runs, F&& f) {
  std::vector<double> us;
  us.reserve(runs);
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    auto t1 = std::chrono::steady_clock::now();
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    // Called after the end time is taken, so its cost is not part of the sample.
    gdi::TakeScreenDamage();
  }
  std::sort(us.begin(), us.end());
  return {us.front(), us[us.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number reads as 0 and is raised to 10 runs.
  int runs = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
  Scene s;
  s.screen = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
  s.mem = CreateCompatibleDC(s.screen);
  s.top = CreateCompatibleBitmap(s.screen, 240, 22);
  s.bottom = CreateCompatibleBitmap(s.screen, 240, 34);
  // The order matters: a label's font number, its slot modulo 5, is an index into this array.
  s.fonts[0] = MakeFont(9, FW_NORMAL, FF_ROMAN | VARIABLE_PITCH);
  s.fonts[1] = MakeFont(9, FW_SEMIBOLD, FF_ROMAN | VARIABLE_PITCH);
  s.fonts[2] = MakeFont(8, FW_NORMAL, FF_ROMAN | VARIABLE_PITCH);
  s.fonts[3] = MakeFont(8, FW_SEMIBOLD, FF_ROMAN | VARIABLE_PITCH);
  s.fonts[4] = MakeFont(12, FW_NORMAL, FF_MODERN | FIXED_PITCH);
  for (HFONT f : s.fonts)
    if (!f) {
      std::fprintf(stderr, "bench_gdi: no font faces (install fonts-wine or fonts-dejavu-core)\n");
      return 1;
    }
  s.white = CreateSolidBrush(RGB(255, 255, 255));
  s.lit = CreateSolidBrush(RGB(0x80, 0x80, 0x80));
  s.pen = CreatePen(PS_SOLID, 1, 0);
  s.light = CreatePen(PS_SOLID, 1, RGB(0x80, 0x80, 0x80));
  s.labels = Labels();
  for (const Label& l : s.labels) {
    // The font has to be selected before measuring, since the extent depends on the one in the
    // context.
    SelectObject(s.screen, s.fonts[l.font]);
    SIZE e{};
    GetTextExtentPoint32W(s.screen, l.text.c_str(), static_cast<int>(l.text.size()), &e);
    s.extents.push_back(e);
  }
  Repaint(s);  // warm the glyph caches, as the player's first paint does
  auto [best, median] = Time(runs, [&] { Repaint(s); });
  auto [peerBest, peerMedian] = Time(runs, [&] { Peer(s); });
  std::printf("display: %d bits per pixel, %d runs\n", gdi::DisplayBitsPerPixel(), runs);
  std::printf("full repaint (65 text cells, lines, fills, blits): best %.1f us, median %.1f us (goal at most 1000 us)\n",
              best, median);
  std::printf("peer (one full-screen fill and blit): best %.1f us, median %.1f us\n", peerBest, peerMedian);
  std::printf("repaint / peer (medians): %.2f\n", median / peerMedian);
  // The exit code follows the median, not the best time: 0 within the goal, 2 above it. A missing
  // font has already returned 1.
  return median <= 1000.0 ? 0 : 2;
}
