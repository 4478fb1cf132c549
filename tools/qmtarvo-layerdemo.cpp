// qmtarvo-layerdemo: a small program on the platform layer alone — one
// window with text and shapes, a list view with check boxes, sliders, an
// edit box and two buttons, to try the layer by hand or by script.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/commctrl/commctrl.h"
#include "platform/gdi/gdi.h"
#include "platform/kernel/program.h"
#include "platform/window/window.h"
#include "platform/kernel/wstr.h"

namespace {

// Builds a 240x320 window whose controls are child windows, while its two buttons, shapes and
// status line are painted by hand. Messages enter through DemoProc, which passes notifications to
// OnNotify and slider movement to OnSlider; most user actions end in SetStatus, which stores a
// text and invalidates its line so that Paint shows it. All handlers share the one global demo.
// Its fonts and brush must be ready before the window is created, because creation already runs
// CreateControls.
constexpr int kListId = 100;
constexpr int kEditId = 101;
constexpr int kBandId = 200;  // bands 200..202
constexpr int kVolumeId = 210;
constexpr int kSeekId = 220;
constexpr int kBands = 3;

// The buttons are no windows of their own: Paint draws these rectangles and the mouse handlers
// test against them, so moving one here moves both its picture and its hit area.
const RECT kShowButton{8, 294, 112, 316};
const RECT kSortButton{128, 294, 232, 316};
const RECT kStatusLine{4, 138, 236, 154};

// A track's index here is stored as its row's lParam, which CompareNames uses to find the name
// again once rows have moved.
const char16_t* const kTracks[] = {
    u"Intro",       u"Morning Tide", u"[Live] Harbour", u"Quiet Field", u"Northern Road",
    u"Glass River", u"Ember",        u"Low Clouds",     u"Paper Boats", u"Salt and Iron",
    u"Lantern",     u"Outro"};
constexpr int kTrackCount = static_cast<int>(sizeof kTracks / sizeof kTracks[0]);

// The window procedure's whole state, in a single instance. The window handles stay null until
// CreateControls runs; the pressed flags hold only between a button press and its release.
struct Demo {
  HWND window = nullptr;
  HWND list = nullptr;
  HWND header = nullptr;
  HWND edit = nullptr;
  HWND bands[kBands] = {};
  HWND volume = nullptr;
  HWND seek = nullptr;
  HFONT font = nullptr;
  HFONT bold = nullptr;
  HBRUSH white = nullptr;
  bool sorted = false;
  bool descending = false;
  std::u16string status = u"Tap, drag or type";
  bool pressedShow = false;
  bool pressedSort = false;
} demo;

HFONT MakeFont(int height, int weight) {
  LOGFONTW lf{};
  // A negative height asks GDI for the character height without internal leading, so -11 means 11
  // pixel characters rather than an 11 pixel line.
  lf.lfHeight = height;
  lf.lfWeight = weight;
  const char16_t face[] = u"Tahoma";
  // sizeof face covers the terminating zero as well: 7 units of 2 bytes, 14 bytes in all.
  std::memcpy(lf.lfFaceName, face, sizeof face);
  return CreateFontIndirectW(&lf);
}

std::u16string Num(long v) { return Utf8ToUtf16(std::to_string(v)); }

void SetStatus(const std::u16string& text) {
  demo.status = text;
  // Only the status strip is invalidated; the text appears with the next WM_PAINT, not during this
  // call.
  InvalidateRect(demo.window, &kStatusLine, TRUE);
}

int TickedCount() {
  int n = 0;
  int count = static_cast<int>(SendMessageW(demo.list, LVM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) n += ListView_GetCheckState(demo.list, i) ? 1 : 0;
  return n;
}

int Pos(HWND slider) { return static_cast<int>(SendMessageW(slider, TBM_GETPOS, 0, 0)); }

// Takes a row position, not a track index: after a sort the two differ, so the name is read from
// the list, where column 1 holds it.
std::u16string ItemName(int i) {
  WCHAR buf[64];
  ListView_GetItemText(demo.list, i, 1, buf, 64);
  return buf;
}

// Everything the user can change, for the message box (and so for scripts
// that read it through the automation channel).
std::u16string Summary() {
  std::u16string s = u"Ticked:";
  auto add = [&s](std::u16string_view a, const std::u16string& b) {
    s += a;
    s += b;
  };
  int count = static_cast<int>(SendMessageW(demo.list, LVM_GETITEMCOUNT, 0, 0));
  // Walks the rows as displayed, so the order of the ticked names follows the current sort.
  for (int i = 0; i < count; ++i) {
    if (ListView_GetCheckState(demo.list, i)) add(u" ", ItemName(i));
  }
  s += u"\nBands:";
  for (HWND b : demo.bands) add(u" ", Num(Pos(b)));
  add(u"\nVolume: ", Num(Pos(demo.volume)));
  add(u"\nPosition: ", Num(Pos(demo.seek)));
  WCHAR text[260];
  GetWindowTextW(demo.edit, text, 260);
  add(u"\nText: ", text);
  // Starting from -1 makes the search include row 0; the result is -1 when no row is selected.
  int sel = static_cast<int>(SendMessageW(demo.list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
  add(u"\nSelected: ", sel >= 0 ? ItemName(sel) : std::u16string(u"none"));
  add(u"\nLast: ", demo.status);
  return s;
}

// The list passes the lParam values of two rows, which are indexes into kTracks, and the wParam of
// LVM_SORTITEMS as the third argument. Names compare without regard to case, and negating the
// result reverses the order.
int CompareNames(LPARAM a, LPARAM b, LPARAM descending) {
  int r = _wcsicmp(kTracks[a], kTracks[b]);
  return descending ? -r : r;
}

// The first sort goes A to Z, each further one turns the order round.
void SortList() {
  // Must read sorted before the next line sets it. Starting from false and false, successive calls
  // give descending = false, true, false.
  demo.descending = demo.sorted && !demo.descending;
  demo.sorted = true;
  SendMessageW(demo.list, LVM_SORTITEMS, demo.descending, reinterpret_cast<LPARAM>(CompareNames));
  SetStatus(demo.descending ? u"Sorted Z to A" : u"Sorted A to Z");
}

// Creates a trackbar as a child of demo.window, which must therefore be set already. The range
// goes in before the position, since a trackbar keeps its position within its current range.
HWND Slider(int id, DWORD style, int x, int y, int w, int h, int thumb, int min, int max, int pos) {
  HWND s = CreateWindowExW(0, TRACKBAR_CLASSW, u"", WS_CHILD | WS_VISIBLE | TBS_NOTICKS | TBS_FIXEDLENGTH | style,
                           x, y, w, h, demo.window, reinterpret_cast<HMENU>(static_cast<intptr_t>(id)),
                           nullptr, nullptr);
  SendMessageW(s, TBM_SETTHUMBLENGTH, static_cast<WPARAM>(thumb), 0);
  SendMessageW(s, TBM_SETRANGE, FALSE, MAKELONG(min, max));
  SendMessageW(s, TBM_SETPOS, TRUE, pos);
  return s;
}

void CreateControls(HWND w) {
  // Stored here because this runs inside CreateWindowExW, before main has the handle, and Slider
  // needs it as the parent.
  demo.window = w;
  for (int i = 0; i < kBands; ++i) {
    // The bands stand 16 pixels apart at x = 150, 166 and 182, with ids 200 to 202, and start at
    // 5, the middle of 1 to 9.
    demo.bands[i] = Slider(kBandId + i, TBS_VERT | TBS_BOTH, 150 + 16 * i, 24, 12, 75, 9, 1, 9, 5);
  }
  demo.volume = Slider(kVolumeId, TBS_VERT | TBS_BOTH, 214, 24, 12, 75, 10, 0, 63, 20);
  SendMessageW(demo.volume, TBM_SETPAGESIZE, 0, 4);
  demo.seek = Slider(kSeekId, 0, 40, 102, 150, 14, 12, 0, 99, 0);
  demo.edit = CreateWindowExW(0, u"EDIT", u"*.mp3", WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL,
                              2, 118, 236, 18, w, reinterpret_cast<HMENU>(static_cast<intptr_t>(kEditId)),
                              nullptr, nullptr);
  // The limit of 250 characters keeps the text within the 260 unit buffer that Summary reads it
  // into.
  SendMessageW(demo.edit, EM_LIMITTEXT, 250, 0);
  demo.list = CreateWindowExW(0, WC_LISTVIEWW, u"", WS_CHILD | WS_VISIBLE | WS_BORDER | LVS_REPORT, 1, 158, 236,
                              132, w, reinterpret_cast<HMENU>(static_cast<intptr_t>(kListId)), nullptr, nullptr);
  // A mask of 0 in wParam means that every extended style is set from lParam, not just selected
  // ones.
  SendMessageW(demo.list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
  const char16_t* titles[] = {u"#", u" Track", u" Min"};
  int widths[] = {36, 150, 50};
  for (int c = 0; c < 3; ++c) {
    LVCOLUMNW col{};
    col.mask = LVCF_TEXT | LVCF_WIDTH;
    col.pszText = const_cast<LPWSTR>(titles[c]);
    col.cx = widths[c];
    SendMessageW(demo.list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&col));
  }
  // Only announces how many rows will come; the rows themselves are made by the inserts below.
  SendMessageW(demo.list, LVM_SETITEMCOUNT, kTrackCount, 0);
  for (int i = 0; i < kTrackCount; ++i) {
    LVITEMW it{};
    it.mask = LVIF_TEXT | LVIF_PARAM;
    it.iItem = i;
    std::u16string number = u" ";
    number += Num(i + 1);
    it.pszText = number.data();
    it.lParam = i;
    SendMessageW(demo.list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it));
    ListView_SetItemText(demo.list, i, 1, kTracks[i]);
    // Made-up but repeatable lengths: minutes run from 2 to 6 and seconds from 10 to 59, so no
    // zero padding is needed. Row 3 gives 2 + 21 % 5 = 3 and 10 + 39 % 50 = 49, shown as "3:49".
    std::u16string minutes = Num(2 + (i * 7) % 5) + u":" + Num(10 + (i * 13) % 50);
    ListView_SetItemText(demo.list, i, 2, minutes.c_str());
  }
  // Kept so that OnNotify can tell header clicks from the list's own notifications.
  demo.header = reinterpret_cast<HWND>(SendMessageW(demo.list, LVM_GETHEADER, 0, 0));
}

void DrawButton(HDC dc, const RECT& r, const char16_t* text, bool pressed) {
  HBRUSH face = CreateSolidBrush(pressed ? RGB(0, 0, 128) : RGB(224, 224, 224));
  HGDIOBJ oldBrush = SelectObject(dc, face);
  HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
  RoundRect(dc, r.left, r.top, r.right, r.bottom, 8, 8);
  // The old pen and brush go back first, because a brush must not be deleted while it is selected
  // into a device context.
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
  DeleteObject(face);
  SetTextColor(dc, pressed ? RGB(255, 255, 255) : RGB(0, 0, 0));
  SetBkMode(dc, TRANSPARENT);
  RECT t = r;
  DrawTextW(dc, text, -1, &t, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
}

// Redraws everything on each WM_PAINT, while BeginPaint clips the output to the invalid area. The
// white fill is the only background, since DemoProc answers WM_ERASEBKGND without erasing.
void Paint(HWND w) {
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(w, &ps);
  RECT all{0, 0, 240, 320};
  FillRect(dc, &all, demo.white);
  // Title band.
  RECT band{0, 0, 240, 20};
  HBRUSH blue = CreateSolidBrush(RGB(0, 64, 160));
  FillRect(dc, &band, blue);
  DeleteObject(blue);
  // Remembers the font the context came with; the later switch to demo.font drops its return
  // value, so this is the one to restore at the end.
  HGDIOBJ oldFont = SelectObject(dc, demo.bold);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(255, 255, 255));
  RECT title = band;
  DrawTextW(dc, u"Tarvo layer demo", -1, &title, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);

  // Shapes.
  SelectObject(dc, demo.font);
  SetTextColor(dc, RGB(0, 0, 0));
  HPEN red = CreatePen(PS_SOLID, 1, RGB(200, 0, 0));
  HBRUSH yellow = CreateSolidBrush(RGB(255, 224, 64));
  HBRUSH green = CreateSolidBrush(RGB(64, 176, 96));
  HGDIOBJ oldPen = SelectObject(dc, red);
  HGDIOBJ oldBrush = SelectObject(dc, yellow);
  Rectangle(dc, 6, 26, 46, 56);
  SelectObject(dc, green);
  RoundRect(dc, 52, 26, 96, 56, 12, 12);
  SelectObject(dc, yellow);
  Ellipse(dc, 102, 26, 142, 56);
  SelectObject(dc, GetStockObject(BLACK_PEN));
  POINT zig[] = {{6, 90}, {24, 64}, {42, 90}, {60, 64}, {78, 90}, {96, 64}, {114, 90}, {132, 64}};
  Polyline(dc, zig, 8);
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
  DeleteObject(red);
  DeleteObject(yellow);
  DeleteObject(green);
  RECT label{4, 102, 40, 116};
  DrawTextW(dc, u"Pos", -1, &label, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
  // OnSlider invalidates the same rectangle when the position slider moves; change both together,
  // or old digits stay on screen.
  RECT value{194, 102, 238, 116};
  std::u16string pos = Num(Pos(demo.seek)) + u" %";
  DrawTextW(dc, pos.c_str(), -1, &value, DT_RIGHT | DT_VCENTER | DT_SINGLELINE);

  RECT status = kStatusLine;
  SetTextColor(dc, RGB(0, 64, 160));
  DrawTextW(dc, demo.status.c_str(), -1, &status, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);

  DrawButton(dc, kShowButton, u"Show state", demo.pressedShow);
  DrawButton(dc, kSortButton, u"Sort", demo.pressedSort);
  SelectObject(dc, oldFont);
  EndPaint(w, &ps);
}

// The right and bottom edges lie outside, as in GDI rectangles: for kShowButton x = 111 hits and x
// = 112 misses. The coordinates are signed, so a point left of or above the window is negative and
// misses too.
bool In(const RECT& r, LPARAM lp) {
  int x = GET_X_LPARAM(lp), y = GET_Y_LPARAM(lp);
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// The return value goes back to the control that sent the notification, which matters for
// NM_CUSTOMDRAW. Header clicks are tested first by window handle, since the id test below lets
// only the list through.
LRESULT OnNotify(const NMHDR* hdr) {
  if (hdr->hwndFrom == demo.header && hdr->code == HDN_ITEMCLICKW) {
    int column = reinterpret_cast<const NMHEADERW*>(hdr)->iItem;
    if (column == 1) {
      SortList();
    } else if (column == 0) {
      bool none = TickedCount() == 0;
      // Index -1 addresses all rows. With none ticked they all become ticked; with even one ticked
      // they are all cleared.
      ListView_SetCheckState(demo.list, -1, none);
      // Comes after the change, so it replaces any status text set by item notifications sent
      // while the boxes changed.
      SetStatus(none ? u"Ticked all" : u"Unticked all");
    }
    return 0;
  }
  if (hdr->idFrom != kListId) return 0;
  switch (hdr->code) {
    case LVN_ITEMCHANGED: {
      auto* nm = reinterpret_cast<const NMLISTVIEW*>(hdr);
      // Reacts only when the check box image changed; selection and focus changes arrive with the
      // same code and leave the status alone. Image 1 is the empty box and image 2 the ticked one.
      if ((nm->uOldState ^ nm->uNewState) & LVIS_STATEIMAGEMASK) {
        bool ticked = (nm->uNewState & LVIS_STATEIMAGEMASK) == INDEXTOSTATEIMAGEMASK(2);
        SetStatus((ticked ? u"Ticked " : u"Unticked ") + ItemName(nm->iItem) + u" (" + Num(TickedCount()) +
                  u" of " + Num(kTrackCount) + u")");
      }
      return 0;
    }
    case LVN_ITEMACTIVATE:
      SetStatus(u"Playing " + ItemName(reinterpret_cast<const NMITEMACTIVATE*>(hdr)->iItem));
      return 0;
    case NM_CUSTOMDRAW: {
      // Every other row on a pale background.
      auto* cd = reinterpret_cast<const NMLVCUSTOMDRAW*>(hdr);
      // Without this answer the list would not send the per-item stage that colours the rows.
      if (cd->nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
      // dwItemSpec is the row position, so rows 1, 3, 5 and so on are tinted whatever track they
      // hold, and the stripes stay regular after a sort.
      if (cd->nmcd.dwDrawStage == CDDS_ITEMPREPAINT && (cd->nmcd.dwItemSpec & 1)) {
        // The colour is written into the sender's own structure, where the list reads it back;
        // CDRF_NEWFONT tells it to do so.
        const_cast<NMLVCUSTOMDRAW*>(cd)->clrTextBk = RGB(236, 242, 255);
        return CDRF_NEWFONT;
      }
      return CDRF_DODEFAULT;
    }
    default:
      return 0;
  }
}

void OnSlider(UINT code, WPARAM wp, HWND slider) {
  // The high word carries a position only for the two thumb codes; for other codes, such as page
  // or line steps, the slider itself is asked.
  int pos = code == TB_THUMBTRACK || code == TB_THUMBPOSITION ? HIWORD(wp) : Pos(slider);
  if (LOWORD(wp) == TB_ENDTRACK) return;
  int id = GetDlgCtrlID(slider);
  if (id == kSeekId) {
    SetStatus(u"Position " + Num(pos) + u" %");
    RECT value{194, 102, 238, 116};
    InvalidateRect(demo.window, &value, TRUE);
  } else if (id == kVolumeId) {
    // A vertical trackbar has its minimum at the top, so the value is turned round to grow
    // upwards: the starting position 20 reads as volume 43.
    SetStatus(u"Volume " + Num(63 - pos));
  } else {
    SetStatus(u"Band " + Num(id - kBandId + 1) + u" = " + Num(pos));
  }
}

LRESULT DemoProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CREATE:
      CreateControls(w);
      return 0;
    case WM_PAINT:
      Paint(w);
      return 0;
    case WM_ERASEBKGND:
      // Claims the background as erased, which avoids a flash before Paint fills the window
      // itself.
      return 1;
    case WM_NOTIFY:
      return OnNotify(reinterpret_cast<const NMHDR*>(lp));
    case WM_VSCROLL:
    case WM_HSCROLL:
      OnSlider(LOWORD(wp), wp, reinterpret_cast<HWND>(lp));
      return 0;
    case WM_CTLCOLORSTATIC:
      // Trackbars ask their parent for a background through this message; the white brush makes
      // them blend with the window.
      return reinterpret_cast<LRESULT>(demo.white);
    case WM_LBUTTONDOWN:
      SetFocus(w);
      demo.pressedShow = In(kShowButton, lp);
      demo.pressedSort = In(kSortButton, lp);
      InvalidateRect(w, &kShowButton, FALSE);
      InvalidateRect(w, &kSortButton, FALSE);
      return 0;
    case WM_LBUTTONUP: {
      // A button acts only when press and release both fall inside it, so sliding off before
      // letting go cancels the click.
      bool show = demo.pressedShow && In(kShowButton, lp);
      bool sort = demo.pressedSort && In(kSortButton, lp);
      demo.pressedShow = demo.pressedSort = false;
      InvalidateRect(w, &kShowButton, FALSE);
      InvalidateRect(w, &kSortButton, FALSE);
      // Paints the released buttons at once; otherwise a sort or the message box, which holds this
      // handler until it is closed, would start before they are redrawn.
      UpdateWindow(w);
      if (sort) SortList();
      if (show) MessageBoxW(w, Summary().c_str(), u"Layer demo", MB_OK);
      return 0;
    }
    case WM_CLOSE:
      DestroyWindow(w);
      return 0;
    case WM_DESTROY:
      // Ends the loop in main: GetMessageW returns 0 for the quit message, and its wParam, 0 here,
      // becomes the exit status.
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(w, msg, wp, lp);
  }
}

void Usage() {
  std::puts(
      "usage: qmtarvo-layerdemo\n"
      "Shows one 240x320 window of the platform layer: text, shapes, a list view with\n"
      "check boxes (tap a box to tick it, tap twice to play, tap a header to sort or\n"
      "tick all), four sliders, an edit box and two buttons (\"Show state\" opens a\n"
      "message box with everything you changed). QMTARVO_VIDEO=sdl|offscreen picks the\n"
      "presentation, QMTARVO_AUTOMATION=PATH opens the automation socket (see README).");
}

}  // namespace

int main(int argc, char** argv) {
  if (AnswerVersion("qmtarvo-layerdemo", argc, argv)) return 0;
  // The first argument already decides: it either asks for help or is refused, so the loop never
  // reaches a second one.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      Usage();
      return 0;
    }
    std::fprintf(stderr, "qmtarvo-layerdemo: unknown argument %s (try --help)\n", argv[i]);
    return 2;
  }
  if (!CheckEnvironment("qmtarvo-layerdemo")) return 2;
  INITCOMMONCONTROLSEX icc{sizeof(INITCOMMONCONTROLSEX), ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES};
  // Registers the list view and trackbar classes, which must exist before CreateControls creates
  // windows of them.
  InitCommonControlsEx(&icc);
  demo.font = MakeFont(-11, FW_NORMAL);
  demo.bold = MakeFont(-12, FW_BOLD);
  demo.white = reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  WNDCLASSW wc{};
  wc.lpfnWndProc = DemoProc;
  wc.lpszClassName = u"QmtarvoLayerDemo";
  if (!RegisterClassW(&wc)) {
    std::fprintf(stderr, "qmtarvo-layerdemo: cannot register the window class\n");
    return 1;
  }
  // Full screen above the shell's task bar, as the player is.
  HWND w = CreateWindowExW(WS_EX_TOPMOST, u"QmtarvoLayerDemo", u"Layer demo", WS_VISIBLE, 0, 0, 240, 320, nullptr,
                           nullptr, nullptr, nullptr);
  if (!w) {
    std::fprintf(stderr, "qmtarvo-layerdemo: cannot create the window\n");
    return 1;
  }
  MSG msg{};
  // Testing for > 0 also ends the loop on -1, the error result, which a plain truth test would
  // take for a message.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}
