// Track bars as the player's sliders are made, and the mask editor's edit
// box.
#include <string>
#include <vector>

#include "tests/commctrl/cc_fixture.h"

namespace {

using cctest::Note;

class CommctrlTrackBar : public cctest::ControlTest {
 protected:
  HWND Make(DWORD style, int x, int y, int w, int h, int thumb, int min, int max) {
    HWND tb = CreateWindowExW(0, TRACKBAR_CLASSW, u"", WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                              reinterpret_cast<HMENU>(static_cast<intptr_t>(5401)), nullptr, nullptr);
    EXPECT_NE(tb, nullptr);
    SendMessageW(tb, TBM_SETTHUMBLENGTH, static_cast<WPARAM>(thumb), 0);
    SendMessageW(tb, TBM_SETRANGE, TRUE, MAKELONG(min, max));
    return tb;
  }
  static int Pos(HWND tb) { return static_cast<int>(SendMessageW(tb, TBM_GETPOS, 0, 0)); }

  // Where the thumb is: the pixel along the bar at which the thumb's
  // colour starts, found from the screen (the thumb is the only face-grey
  // run on the parent's white brush).
  int ThumbStart(HWND tb, bool vertical, int across) {
    RECT client{};
    GetClientRect(tb, &client);
    int length = vertical ? client.bottom : client.right;
    uint32_t face = gdi::DisplayPixel(RGB(192, 192, 192));
    for (int a = 0; a < length; ++a) {
      if ((vertical ? PixelAt(tb, across, a) : PixelAt(tb, a, across)) == face) return a;
    }
    return -1;
  }
};

// Drags the thumb of a bar from its centre by `steps` moves of `delta`
// pixels along the bar, then releases.
void Drag(HWND tb, bool vertical, int from, int across, int delta, int steps) {
  auto at = [&](int along) { return vertical ? MAKELPARAM(across, along) : MAKELPARAM(along, across); };
  SendMessageW(tb, WM_LBUTTONDOWN, MK_LBUTTON, at(from));
  int a = from;
  for (int k = 0; k < steps; ++k) {
    a += delta;
    SendMessageW(tb, WM_MOUSEMOVE, MK_LBUTTON, at(a));
  }
  SendMessageW(tb, WM_LBUTTONUP, 0, at(a));
}

TEST_F(CommctrlTrackBar, VerticalDragTracksThenReportsTheFinalPosition) {
  // An equalizer band: 12 x 75, range 1..9, minimum at the top.
  ctlColorBrush = reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  HWND tb = Make(TBS_VERT | TBS_BOTH | TBS_NOTICKS | TBS_FIXEDLENGTH, 2, 22, 12, 75, 9, 1, 9);
  SendMessageW(tb, TBM_SETPOS, TRUE, 1);
  UpdateWindow(tb);
  int top = ThumbStart(tb, true, 6);
  SendMessageW(tb, TBM_SETPOS, TRUE, 9);
  UpdateWindow(tb);
  int bottom = ThumbStart(tb, true, 6);
  EXPECT_GE(top, 0);
  EXPECT_LT(top, 6);       // minimum at the top
  EXPECT_GT(bottom, 60);   // maximum at the bottom
  SendMessageW(tb, TBM_SETPOS, TRUE, 5);
  UpdateWindow(tb);
  int thumb = ThumbStart(tb, true, 6);

  notes.clear();
  Drag(tb, true, thumb + 2, 6, -4, 12);  // up, past the top
  auto moves = NotesOf(WM_VSCROLL, TB_THUMBTRACK);
  ASSERT_EQ(moves.size(), 4u);  // 4, 3, 2, 1: one per new position
  for (size_t k = 0; k < moves.size(); ++k) {
    EXPECT_EQ(moves[k].item, 4 - static_cast<int>(k));
    EXPECT_EQ(moves[k].from, tb);
  }
  ASSERT_GE(notes.size(), 2u);
  const Note& last = notes[notes.size() - 1];
  const Note& final = notes[notes.size() - 2];
  EXPECT_EQ(final.code, static_cast<UINT>(TB_THUMBPOSITION));
  EXPECT_EQ(final.item, 1);
  EXPECT_EQ(last.code, static_cast<UINT>(TB_ENDTRACK));
  EXPECT_EQ(Pos(tb), 1);
  EXPECT_TRUE(NotesOf(WM_HSCROLL, TB_THUMBTRACK).empty());

  // And down to the maximum.
  notes.clear();
  Drag(tb, true, top + 2, 6, 5, 20);
  EXPECT_EQ(NotesOf(WM_VSCROLL, TB_THUMBTRACK).back().item, 9);
  EXPECT_EQ(NotesOf(WM_VSCROLL, TB_THUMBPOSITION).at(0).item, 9);
}

TEST_F(CommctrlTrackBar, HorizontalDragReportsPositionsInTheHighWord) {
  // The seek slider: 105 x 14, range 0..99, thumb 12.
  HWND tb = Make(TBS_NOTICKS | TBS_FIXEDLENGTH, 56, 26, 105, 14, 12, 0, 99);
  SendMessageW(tb, TBM_SETPAGESIZE, 0, 1);
  notes.clear();
  Drag(tb, false, 4, 7, 10, 5);  // from the thumb at 0, 50 pixels right
  auto moves = NotesOf(WM_HSCROLL, TB_THUMBTRACK);
  ASSERT_FALSE(moves.empty());
  for (size_t k = 1; k < moves.size(); ++k) EXPECT_GT(moves[k].item, moves[k - 1].item);
  auto finals = NotesOf(WM_HSCROLL, TB_THUMBPOSITION);
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0].item, moves.back().item);
  EXPECT_EQ(finals[0].item, Pos(tb));
  // 50 of the 94 pixels of travel: about half the range.
  EXPECT_NEAR(Pos(tb), 50 * 99 / 94, 2);
  EXPECT_TRUE(NotesOf(WM_VSCROLL, TB_THUMBTRACK).empty());
}

TEST_F(CommctrlTrackBar, TapsBesideTheThumbPage) {
  // The volume slider: page size set before the range, and kept.
  HWND tb = CreateWindowExW(0, TRACKBAR_CLASSW, u"", WS_CHILD | WS_VISIBLE | TBS_VERT | TBS_BOTH | TBS_NOTICKS | TBS_FIXEDLENGTH,
                            220, 22, 12, 75, parent, nullptr, nullptr, nullptr);
  SendMessageW(tb, TBM_SETPAGESIZE, 0, 4);
  SendMessageW(tb, TBM_SETTHUMBLENGTH, 10, 0);
  SendMessageW(tb, TBM_SETRANGE, FALSE, MAKELONG(0, 63));
  SendMessageW(tb, TBM_SETPOS, TRUE, 30);
  EXPECT_EQ(SendMessageW(tb, TBM_GETPAGESIZE, 0, 0), 4);
  notes.clear();
  Tap(tb, 6, 72);  // below the thumb
  EXPECT_EQ(Pos(tb), 34);
  auto pages = NotesOf(WM_VSCROLL, TB_PAGEDOWN);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].item, 0);  // no position with paging codes
  EXPECT_EQ(notes.back().code, static_cast<UINT>(TB_ENDTRACK));
  Tap(tb, 6, 3);  // above
  EXPECT_EQ(Pos(tb), 30);
  EXPECT_EQ(NotesOf(WM_VSCROLL, TB_PAGEUP).size(), 1u);

  // Held down, the paging repeats until the thumb reaches the stylus.
  Down(tb, 6, 60);
  for (int k = 0; k < 20; ++k) {
    cctest::ControlTest::Pump();
    SendMessageW(tb, WM_TIMER, 1, 0);
  }
  Up(tb, 6, 60);
  EXPECT_EQ(Pos(tb), 54);  // 30 + 6 pages: the thumb then covers y 59..63

  // The default page is a fifth of the range; TBM_SETPOS clamps and tells
  // nobody.
  HWND band = Make(TBS_VERT, 2, 22, 12, 75, 9, 1, 9);
  EXPECT_EQ(SendMessageW(band, TBM_GETPAGESIZE, 0, 0), 1);
  SendMessageW(band, TBM_SETRANGE, FALSE, MAKELONG(0, 100));
  EXPECT_EQ(SendMessageW(band, TBM_GETPAGESIZE, 0, 0), 20);
  notes.clear();
  SendMessageW(band, TBM_SETPOS, TRUE, 500);
  EXPECT_EQ(Pos(band), 100);
  SendMessageW(band, TBM_SETPOS, TRUE, -3);
  EXPECT_EQ(Pos(band), 0);
  EXPECT_TRUE(NotesOf(WM_VSCROLL, TB_THUMBTRACK).empty());
  EXPECT_TRUE(NotesOf(WM_VSCROLL, TB_ENDTRACK).empty());
}

TEST_F(CommctrlTrackBar, AsksTheParentForItsBackground) {
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  ctlColorBrush = red;
  HWND tb = Make(TBS_VERT | TBS_BOTH | TBS_NOTICKS | TBS_FIXEDLENGTH, 2, 22, 12, 75, 9, 1, 9);
  notes.clear();
  InvalidateRect(tb, nullptr, FALSE);
  UpdateWindow(tb);
  auto asks = NotesOf(WM_CTLCOLORSTATIC, 0);
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_EQ(asks[0].from, tb);
  EXPECT_NE(asks[0].param, 0);  // the control's DC
  EXPECT_EQ(PixelAt(tb, 0, 74), gdi::DisplayPixel(RGB(255, 0, 0)));
  // No brush: the default grey.
  ctlColorBrush = nullptr;
  InvalidateRect(tb, nullptr, FALSE);
  UpdateWindow(tb);
  EXPECT_EQ(PixelAt(tb, 0, 74), gdi::DisplayPixel(RGB(192, 192, 192)));
  DeleteObject(red);
}

class CommctrlEdit : public cctest::ControlTest {
 protected:
  HWND Make(DWORD style, const char16_t* text, int width = 234) {
    HWND e = CreateWindowExW(0, u"EDIT", text, WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | style, 2, 48,
                             width, 18, parent, reinterpret_cast<HMENU>(static_cast<intptr_t>(5101)),
                             nullptr, nullptr);
    EXPECT_NE(e, nullptr);
    return e;
  }
  static std::u16string Text(HWND e) {
    WCHAR buf[300];
    SendMessageW(e, WM_GETTEXT, 300, reinterpret_cast<LPARAM>(buf));
    return buf;
  }
  static void Type(HWND e, const std::u16string& s) {
    for (char16_t c : s) SendMessageW(e, WM_CHAR, c, 0);
  }
  static void Key(HWND e, UINT vk) { SendMessageW(e, WM_KEYDOWN, vk, 0); }
  static DWORD Caret(HWND e) { return LOWORD(SendMessageW(e, EM_GETSEL, 0, 0)); }
};

TEST_F(CommctrlEdit, TypingEditingKeysAndTheLimit) {
  HWND e = Make(ES_AUTOHSCROLL, u"*.mp3");
  EXPECT_EQ(Text(e), u"*.mp3");
  EXPECT_EQ(SendMessageW(e, WM_GETTEXTLENGTH, 0, 0), 5);
  SetFocus(e);
  Key(e, VK_END);
  Type(e, u"x");
  EXPECT_EQ(Text(e), u"*.mp3x");
  SendMessageW(e, WM_CHAR, 8, 0);  // Backspace
  EXPECT_EQ(Text(e), u"*.mp3");
  Key(e, VK_HOME);
  Type(e, u"zep");
  EXPECT_EQ(Text(e), u"zep*.mp3");
  Key(e, VK_LEFT);
  Key(e, VK_DELETE);
  EXPECT_EQ(Text(e), u"ze*.mp3");
  Key(e, VK_RIGHT);
  EXPECT_EQ(Caret(e), 3u);
  SendMessageW(e, WM_CHAR, 13, 0);  // Enter and other controls type nothing
  SendMessageW(e, WM_CHAR, 9, 0);
  EXPECT_EQ(Text(e), u"ze*.mp3");
  Key(e, VK_HOME);
  SendMessageW(e, WM_CHAR, 8, 0);  // nothing before the caret
  Key(e, VK_END);
  Key(e, VK_DELETE);               // nothing after it
  EXPECT_EQ(Text(e), u"ze*.mp3");

  // The limit stops typing, not WM_SETTEXT.
  SendMessageW(e, EM_LIMITTEXT, 8, 0);
  EXPECT_EQ(SendMessageW(e, EM_GETLIMITTEXT, 0, 0), 8);
  Key(e, VK_END);
  Type(e, u"abc");
  EXPECT_EQ(Text(e), u"ze*.mp3a");
  SendMessageW(e, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"0123456789"));
  EXPECT_EQ(Text(e), u"0123456789");
  EXPECT_EQ(Caret(e), 0u);
  // WM_GETTEXT copies what fits, with its terminator.
  WCHAR small[4];
  EXPECT_EQ(SendMessageW(e, WM_GETTEXT, 4, reinterpret_cast<LPARAM>(small)), 3);
  EXPECT_EQ(std::u16string(small), u"012");
  EXPECT_EQ(GetWindowTextLengthW(e), 10);

  // A surrogate pair goes as one character.
  SendMessageW(e, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"a\U0001F3B5"));
  Key(e, VK_END);
  SendMessageW(e, WM_CHAR, 8, 0);
  EXPECT_EQ(Text(e), u"a");
}

TEST_F(CommctrlEdit, LongTextScrollsOnlyWithAutoHScroll) {
  HWND fixed = Make(0, u"", 60);
  SetFocus(fixed);
  Type(fixed, std::u16string(80, u'w'));
  std::u16string kept = Text(fixed);
  EXPECT_GT(kept.size(), 2u);
  EXPECT_LT(kept.size(), 20u);  // stopped where the box is full

  HWND scrolling = Make(ES_AUTOHSCROLL, u"", 60);
  SetFocus(scrolling);
  Type(scrolling, std::u16string(80, u'w'));
  EXPECT_EQ(Text(scrolling).size(), 80u);
  // The caret end is in view: the last pixels of the box show text.
  UpdateWindow(scrolling);
  bool inked = false;
  for (int x = 30; x < 56 && !inked; ++x) {
    for (int y = 2; y < 15; ++y) inked |= PixelAt(scrolling, x, y) == gdi::DisplayPixel(RGB(0, 0, 0));
  }
  EXPECT_TRUE(inked);
}

TEST_F(CommctrlEdit, TapPlacesTheCaretAndTypedTextArrivesThroughTheQueue) {
  HWND e = Make(ES_AUTOHSCROLL, u"abcdef");
  HDC dc = GetDC(e);
  SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  SIZE three{};
  GetTextExtentPoint32W(dc, u"abc", 3, &three);
  ReleaseDC(e, dc);
  Tap(e, 2 + three.cx, 8);
  EXPECT_EQ(GetFocus(), e);
  EXPECT_EQ(Caret(e), 3u);
  // Characters posted to the queue, as the presentation's text input does.
  PostMessageW(e, WM_CHAR, u'X', 0);
  PostMessageW(e, WM_KEYDOWN, VK_BACK, 0);  // translated into WM_CHAR 8
  PostMessageW(e, WM_CHAR, u'Y', 0);
  Pump();
  EXPECT_EQ(Text(e), u"abcYdef");
}

}  // namespace
