// The track bar "msctls_trackbar32": a channel and a thumb, moved by
// dragging, by paging taps beside the thumb, by keys and by TBM_SETPOS.
#include <algorithm>

#include "platform/commctrl/control_common.h"

namespace cc {
namespace {

// Keeps an integer position inside a range, draws it as a thumb on a channel and lets the stylus,
// the keys and messages change it. TrackBarProc creates a TrackBar at WM_CREATE and deletes it at
// WM_DESTROY. Pixel layout isn't stored: Measure derives it from the client area, and PixelFor and
// PosFor convert between positions and pixels. User input goes through MoveTo and then Tell, which
// sends a scroll message to the parent; TBM_SETPOS and the range messages tell nobody. The
// parent's handler may destroy the control, so StylusDown and StylusUp look the record up again
// before they go on.
constexpr int kEndMargin = 2;  // between the control's ends and the thumb's travel
constexpr int kChannelThickness = 4;
constexpr int kTickLength = 3;
constexpr UINT_PTR kPageTimer = 1;
constexpr UINT kPageDelay = 400;
constexpr UINT kPagePeriod = 100;

struct TrackBar {
  HWND hwnd = nullptr;
  DWORD style = 0;
  int min = 0;
  int max = 100;
  int pos = 0;
  int page = 20;
  bool pageSet = false;  // TBM_SETPAGESIZE given: ranges no longer change it
  int line = 1;
  int thumbLength = 0;  // across the channel; 0 until TBM_SETTHUMBLENGTH
  bool dragging = false;
  int grab = 0;          // stylus offset from the thumb's start
  bool paging = false;
  int pageTarget = 0;    // where along the bar the stylus holds
  UINT keyCode = 0;      // the key-driven code waiting for its TB_ENDTRACK
};

bool Vertical(const TrackBar* tb) { return (tb->style & TBS_VERT) != 0; }

struct Geometry {
  int along;      // the control's length along the channel
  int across;     // and across it
  int thumbAlong;  // thumb size along the channel
  int thumbAcross;
  int start;  // first pixel of the thumb's travel
  int span;   // pixels the thumb's start can travel
};

// Works out the layout from the current client size. A horizontal bar of 200 by 30 pixels without
// a fixed length gets a thumb 21 across and 11 along, which leaves a span of 200 - 4 - 11 = 185.
Geometry Measure(const TrackBar* tb) {
  RECT client{};
  GetClientRect(tb->hwnd, &client);
  Geometry g{};
  g.along = Vertical(tb) ? client.bottom : client.right;
  g.across = Vertical(tb) ? client.right : client.bottom;
  int length = (tb->style & TBS_FIXEDLENGTH) && tb->thumbLength > 0 ? tb->thumbLength
                                                                     : std::clamp(g.across - 6, 4, 21);
  g.thumbAcross = std::clamp(length, 1, std::max(1, g.across));
  // Setting the lowest bit makes the length odd, so the thumb has a middle pixel for the ticks to
  // line up with.
  g.thumbAlong = std::max(3, (g.thumbAcross / 2) | 1);
  g.start = kEndMargin;
  g.span = std::max(0, g.along - 2 * kEndMargin - g.thumbAlong);
  return g;
}

// Gives the first pixel of the thumb, not its centre. Half the range is added to round to the
// nearest pixel: with start 2, span 185 and range 0 to 100, position 50 gives 2 + 9300 / 100 = 95.
// An empty range returns the start and avoids a division by zero.
int PixelFor(const TrackBar* tb, const Geometry& g, int pos) {
  int range = tb->max - tb->min;
  if (range <= 0) return g.start;
  return g.start + static_cast<int>((static_cast<long long>(pos - tb->min) * g.span + range / 2) / range);
}

// The inverse of PixelFor: pixel 95 in the same layout gives (93 * 100 + 92) / 185 = 50. Pixels
// outside the travel are clamped, so a drag past either end stops at min or max.
int PosFor(const TrackBar* tb, const Geometry& g, int pixel) {
  int range = tb->max - tb->min;
  if (g.span <= 0 || range <= 0) return tb->min;
  long long offset = std::clamp(pixel - g.start, 0, g.span);
  return tb->min + static_cast<int>((offset * range + g.span / 2) / g.span);
}

// The thumb in client coordinates.
RECT ThumbRect(const TrackBar* tb, const Geometry& g) {
  int a = PixelFor(tb, g, tb->pos);
  int c = (g.across - g.thumbAcross) / 2;
  return Vertical(tb) ? RECT{c, a, c + g.thumbAcross, a + g.thumbAlong}
                      : RECT{a, c, a + g.thumbAlong, c + g.thumbAcross};
}

void Redraw(TrackBar* tb) { InvalidateRect(tb->hwnd, nullptr, FALSE); }

void Tell(TrackBar* tb, int code) {
  HWND parent = GetParent(tb->hwnd);
  if (!parent) return;
  // Only the two thumb codes carry a position, and only its low 16 bits: 70000 arrives as 4464.
  // TBM_GETPOS returns the full value.
  WORD position = code == TB_THUMBPOSITION || code == TB_THUMBTRACK ? static_cast<WORD>(tb->pos) : 0;
  SendMessageW(parent, Vertical(tb) ? WM_VSCROLL : WM_HSCROLL,
               MAKEWPARAM(static_cast<WORD>(code), position), reinterpret_cast<LPARAM>(tb->hwnd));
}

// Returns whether the position changed, which lets StylusMove stay silent while the stylus moves
// within one position.
bool MoveTo(TrackBar* tb, int pos) {
  pos = std::clamp(pos, tb->min, std::max(tb->min, tb->max));
  if (pos == tb->pos) return false;
  tb->pos = pos;
  Redraw(tb);
  return true;
}

// ---------------------------------------------------------------- drawing

// A thumb that points to one side: a button face whose far end narrows to
// a point over the last half of its width.
void DrawPointedThumb(HDC dc, const RECT& r, bool vertical, bool towardsStart) {
  int across = vertical ? cc::Width(r) : cc::Height(r);
  int along = vertical ? cc::Height(r) : cc::Width(r);
  // A thumb 21 across and 11 along gets a tip of 6, so the body keeps 15. The rows of the tip are
  // 9, 7, 5, 3 and 1 pixels wide between their edges, and the sixth step finds nothing left and
  // stops.
  int tip = std::min(across / 2, along / 2 + 1);
  RECT body = r;
  if (vertical) {
    (towardsStart ? body.left : body.right) += towardsStart ? tip : -tip;
  } else {
    (towardsStart ? body.top : body.bottom) += towardsStart ? tip : -tip;
  }
  DrawButtonFace(dc, body, false);
  // The point: rows that narrow by one pixel on each side per step.
  for (int k = 0; k < tip; ++k) {
    int lo = k + 1, hi = along - k - 1;
    if (hi <= lo) break;
    if (vertical) {
      int x = towardsStart ? body.left - 1 - k : body.right + k;
      DrawVLine(dc, x, r.top + lo, r.top + hi, kFaceColor);
      DrawVLine(dc, x, r.top + lo - 1, r.top + lo, towardsStart ? kLightColor : kDarkShadowColor);
      DrawVLine(dc, x, r.top + hi, r.top + hi + 1, kDarkShadowColor);
    } else {
      int y = towardsStart ? body.top - 1 - k : body.bottom + k;
      DrawHLine(dc, r.left + lo, r.left + hi, y, kFaceColor);
      DrawHLine(dc, r.left + lo - 1, r.left + lo, y, towardsStart ? kLightColor : kDarkShadowColor);
      DrawHLine(dc, r.left + hi, r.left + hi + 1, y, kDarkShadowColor);
    }
  }
}

void DrawTicks(HDC dc, const TrackBar* tb, const Geometry& g, const RECT& thumb) {
  if (tb->style & TBS_NOTICKS) return;
  bool both = (tb->style & TBS_BOTH) != 0;
  bool before = both || (tb->style & TBS_TOP);  // TBS_TOP == TBS_LEFT
  bool after = both || !(tb->style & TBS_TOP);
  auto tick = [&](int pos) {
    // PixelFor gives the thumb's start, so half its length moves the tick to its centre: 95 + 5 =
    // 100 for position 50 on the 200-pixel bar.
    int a = PixelFor(tb, g, pos) + g.thumbAlong / 2;
    if (Vertical(tb)) {
      if (before) DrawHLine(dc, thumb.left - 1 - kTickLength, thumb.left - 1, a, kTextColor);
      if (after) DrawHLine(dc, thumb.right + 1, thumb.right + 1 + kTickLength, a, kTextColor);
    } else {
      if (before) DrawVLine(dc, a, thumb.top - 1 - kTickLength, thumb.top - 1, kTextColor);
      if (after) DrawVLine(dc, a, thumb.bottom + 1, thumb.bottom + 1 + kTickLength, kTextColor);
    }
  };
  if (tb->style & TBS_AUTOTICKS) {
    for (int p = tb->min; p <= tb->max; ++p) tick(p);
  } else {
    tick(tb->min);
    tick(tb->max);
  }
}

void Paint(TrackBar* tb) {
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(tb->hwnd, &ps);
  if (!dc) return;
  RECT client{};
  GetClientRect(tb->hwnd, &client);
  HBRUSH brush = AskParentBrush(tb->hwnd, WM_CTLCOLORSTATIC, dc);
  if (RecordOf<TrackBar>(tb->hwnd) != tb) {
    EndPaint(tb->hwnd, &ps);
    return;
  }
  if (!brush || !FillRect(dc, &client, brush)) FillSolid(dc, client, kFaceColor);
  Geometry g = Measure(tb);
  // The channel: a sunken groove from the thumb's first to last centre.
  int c = g.across / 2 - kChannelThickness / 2;
  int a0 = g.start + g.thumbAlong / 2 - 1, a1 = g.start + g.span + g.thumbAlong / 2 + 2;
  RECT channel = Vertical(tb) ? RECT{c, a0, c + kChannelThickness, a1} : RECT{a0, c, a1, c + kChannelThickness};
  FillSolid(dc, channel, kWindowColor);
  DrawHLine(dc, channel.left, channel.right, channel.top, kShadowColor);
  DrawVLine(dc, channel.left, channel.top, channel.bottom, kShadowColor);
  DrawHLine(dc, channel.left + 1, channel.right - 1, channel.top + 1, kDarkShadowColor);
  DrawVLine(dc, channel.left + 1, channel.top + 1, channel.bottom - 1, kDarkShadowColor);
  RECT thumb = ThumbRect(tb, g);
  DrawTicks(dc, tb, g, thumb);
  if (tb->style & TBS_BOTH) {
    DrawButtonFace(dc, thumb, false);
  } else {
    DrawPointedThumb(dc, thumb, Vertical(tb), (tb->style & TBS_TOP) != 0);
  }
  EndPaint(tb->hwnd, &ps);
}

// ---------------------------------------------------------------- input

int AlongOf(const TrackBar* tb, LPARAM lp) { return Vertical(tb) ? GET_Y_LPARAM(lp) : GET_X_LPARAM(lp); }

// One page towards the stylus, unless the thumb has reached it.
bool PageTowards(TrackBar* tb) {
  Geometry g = Measure(tb);
  int thumb = PixelFor(tb, g, tb->pos);
  if (tb->pageTarget >= thumb && tb->pageTarget < thumb + g.thumbAlong) return false;
  bool back = tb->pageTarget < thumb;
  MoveTo(tb, tb->pos + (back ? -tb->page : tb->page));
  Tell(tb, back ? TB_PAGEUP : TB_PAGEDOWN);
  return true;
}

void StylusDown(HWND hwnd, TrackBar* tb, LPARAM lp) {
  if (GetFocus() != hwnd) SetFocus(hwnd);
  // Taking the focus can run other code, which may have destroyed the control.
  if (RecordOf<TrackBar>(hwnd) != tb) return;
  Geometry g = Measure(tb);
  int along = AlongOf(tb, lp);
  int thumb = PixelFor(tb, g, tb->pos);
  // The whole thickness of the bar and a pixel either side of the thumb
  // take the stylus: the thumbs are small for a pen.
  if (along >= thumb - 1 && along <= thumb + g.thumbAlong) {
    tb->dragging = true;
    // Remembering where the thumb was caught keeps it from jumping: caught at 98 with its start at
    // 95, grab is 3, and a move to 108 is read as a start of 105, which is position 56.
    tb->grab = along - thumb;
    return;
  }
  tb->paging = true;
  tb->pageTarget = along;
  PageTowards(tb);
  // The parent's handler, called from PageTowards, may have ended the paging or the control, and
  // then no timer may be started.
  if (RecordOf<TrackBar>(hwnd) == tb && tb->paging) SetTimer(hwnd, kPageTimer, kPageDelay, nullptr);
}

void StylusMove(TrackBar* tb, LPARAM lp) {
  if (tb->paging) {
    tb->pageTarget = AlongOf(tb, lp);
    return;
  }
  if (!tb->dragging) return;
  Geometry g = Measure(tb);
  if (MoveTo(tb, PosFor(tb, g, AlongOf(tb, lp) - tb->grab))) Tell(tb, TB_THUMBTRACK);
}

void StylusUp(HWND hwnd, TrackBar* tb) {
  if (tb->dragging) {
    // Cleared before the parent is told, so a WM_CAPTURECHANGED that follows WM_LBUTTONUP, or
    // arrives during Tell, does not send the closing codes twice.
    tb->dragging = false;
    Tell(tb, TB_THUMBPOSITION);
    if (RecordOf<TrackBar>(hwnd) == tb) Tell(tb, TB_ENDTRACK);
  } else if (tb->paging) {
    tb->paging = false;
    KillTimer(hwnd, kPageTimer);
    Tell(tb, TB_ENDTRACK);
  }
}

void KeyDown(TrackBar* tb, UINT vk) {
  int code;
  int target;
  switch (vk) {
    case VK_LEFT:
    case VK_UP: code = TB_LINEUP; target = tb->pos - tb->line; break;
    case VK_RIGHT:
    case VK_DOWN: code = TB_LINEDOWN; target = tb->pos + tb->line; break;
    case VK_PRIOR: code = TB_PAGEUP; target = tb->pos - tb->page; break;
    case VK_NEXT: code = TB_PAGEDOWN; target = tb->pos + tb->page; break;
    case VK_HOME: code = TB_TOP; target = tb->min; break;
    case VK_END: code = TB_BOTTOM; target = tb->max; break;
    default: return;
  }
  // The target may lie outside the range; MoveTo clamps it. The code is sent even if nothing
  // moved, and key repeat sends it again, while TB_ENDTRACK waits for WM_KEYUP.
  MoveTo(tb, target);
  tb->keyCode = vk;
  Tell(tb, code);
}

// A maximum below the minimum is raised to it. Until a page size is set, a page is a fifth of the
// range and at least 1: 0 to 100 gives 20, 0 to 3 gives 1. The position is pulled into the new
// range.
void SetRange(TrackBar* tb, int min, int max, bool redraw) {
  tb->min = min;
  tb->max = std::max(min, max);
  if (!tb->pageSet) tb->page = std::max(1, (tb->max - tb->min) / 5);
  tb->pos = std::clamp(tb->pos, tb->min, tb->max);
  if (redraw) Redraw(tb);
}

LRESULT TrackBarProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_CREATE) {
    auto* tb = new TrackBar;
    tb->hwnd = hwnd;
    tb->style = static_cast<DWORD>(reinterpret_cast<const CREATESTRUCTW*>(lp)->style);
    AttachRecord(hwnd, tb);
    return 0;
  }
  TrackBar* tb = RecordOf<TrackBar>(hwnd);
  if (!tb) return DefWindowProcW(hwnd, msg, wp, lp);
  switch (msg) {
    case WM_DESTROY:
      KillTimer(hwnd, kPageTimer);
      DeleteRecord<TrackBar>(hwnd);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT:
      Paint(tb);
      return 0;
    case WM_SIZE:
      Redraw(tb);
      return 0;
    case WM_LBUTTONDOWN:
      StylusDown(hwnd, tb, lp);
      return 0;
    case WM_MOUSEMOVE:
      StylusMove(tb, lp);
      return 0;
    case WM_LBUTTONUP:
    case WM_CAPTURECHANGED:
      StylusUp(hwnd, tb);
      return 0;
    case WM_TIMER:
      if (wp == kPageTimer && tb->paging) {
        // Setting the timer again with the same id replaces the first delay of 400 ms by 100. It
        // comes before PageTowards because the parent's handler may stop the paging or destroy the
        // control, after which the timer must not be restarted.
        SetTimer(hwnd, kPageTimer, kPagePeriod, nullptr);
        PageTowards(tb);
      }
      return 0;
    case WM_KEYDOWN:
      KeyDown(tb, static_cast<UINT>(wp));
      return 0;
    case WM_KEYUP:
      if (tb->keyCode && tb->keyCode == wp) {
        tb->keyCode = 0;
        Tell(tb, TB_ENDTRACK);
      }
      return 0;
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS;
    case TBM_GETPOS: return tb->pos;
    case TBM_GETRANGEMIN: return tb->min;
    case TBM_GETRANGEMAX: return tb->max;
    case TBM_SETPOS: {
      int pos = std::clamp(static_cast<int>(lp), tb->min, tb->max);
      if (pos != tb->pos) {
        tb->pos = pos;
        if (wp) Redraw(tb);
      }
      return 0;
    }
    case TBM_SETRANGE:
      // Both ends are packed as signed 16-bit words; the casts through short bring back the sign,
      // so 0xFFF6 becomes -10.
      SetRange(tb, static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp)), wp != 0);
      return 0;
    case TBM_SETRANGEMIN:
      SetRange(tb, static_cast<int>(lp), tb->max, wp != 0);
      return 0;
    case TBM_SETRANGEMAX:
      SetRange(tb, tb->min, static_cast<int>(lp), wp != 0);
      return 0;
    case TBM_SETPAGESIZE: {
      int old = tb->page;
      tb->page = std::max(1, static_cast<int>(lp));
      tb->pageSet = true;
      return old;
    }
    case TBM_GETPAGESIZE: return tb->page;
    case TBM_SETLINESIZE: {
      int old = tb->line;
      tb->line = std::max(1, static_cast<int>(lp));
      return old;
    }
    case TBM_GETLINESIZE: return tb->line;
    case TBM_SETTHUMBLENGTH:
      // Measure uses this length only with TBS_FIXEDLENGTH; 0 returns to the length derived from
      // the bar's thickness.
      tb->thumbLength = std::max(0, static_cast<int>(wp));
      Redraw(tb);
      return 0;
    case TBM_GETTHUMBLENGTH: {
      Geometry g = Measure(tb);
      return g.thumbAcross;
    }
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

}  // namespace

void RegisterTrackBar() { RegisterControlClass(TRACKBAR_CLASSW, TrackBarProc); }

}  // namespace cc
