// The single-line edit box "EDIT": text, caret, typing and the keys that
// move and delete, scrolled sideways with ES_AUTOHSCROLL.
#include <algorithm>
#include <vector>

#include "platform/commctrl/control_common.h"

namespace cc {
namespace {

// Keeps one line of text and a caret index per window and redraws both from scratch on each paint.
// EditProc finds the window's Edit record and hands keys, characters and taps to small functions
// that change text or caret. Those that change something end in KeepCaretVisible, which adjusts
// the sideways scroll and requests a repaint. Positions are UTF-16 indexes, turned into pixels by
// Boundaries, so caret, tap and scroll share one measurement.
constexpr int kInset = 2;  // text inset from the client edge
constexpr size_t kNoLimit = 0x7FFFFFFE;
constexpr size_t kDefaultLimit = 30000;

// The caret is an index from 0 to text.size() and must stay in that range, because it indexes the
// boundary list directly. It lies before the character it names. The style is read once, at
// WM_CREATE.
struct Edit {
  HWND hwnd = nullptr;
  DWORD style = 0;
  HFONT font = nullptr;
  std::u16string text;
  size_t caret = 0;
  int scrollX = 0;  // pixels of text scrolled out on the left
  size_t limit = kDefaultLimit;
  bool hasFocus = false;
};

bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Pixel offsets of every character boundary (0 .. text length).
std::vector<int> Boundaries(const Edit* e, HDC dc) {
  // One entry more than there are characters: entry 0 is the left edge and the last is the full
  // width, so empty text still yields a usable {0}.
  std::vector<int> at(e->text.size() + 1, 0);
  if (e->text.empty()) return at;
  std::vector<int> dx(e->text.size(), 0);
  SIZE size{};
  GetTextExtentExPointW(dc, e->text.data(), static_cast<int>(e->text.size()), 0, nullptr, dx.data(), &size);
  for (size_t k = 0; k < dx.size(); ++k) at[k + 1] = dx[k];
  return at;
}

// Runs f(dc, boundaries) with a measuring DC holding the edit's font.
template <typename F>
auto WithMetrics(const Edit* e, F f) {
  HDC dc = CreateCompatibleDC(nullptr);
  // The old object goes back before DeleteDC, so the font is not selected in a DC that is being
  // destroyed.
  HGDIOBJ old = SelectObject(dc, e->font);
  auto result = f(dc, Boundaries(e, dc));
  SelectObject(dc, old);
  DeleteDC(dc);
  return result;
}

int ViewWidth(const Edit* e) {
  RECT client{};
  GetClientRect(e->hwnd, &client);
  return std::max(1, static_cast<int>(client.right) - 2 * kInset);
}

// Scrolls so that the caret is in view: a caret leaving an edge brings a
// third of the box's width of text with it; text that fits shows whole.
void KeepCaretVisible(Edit* e) {
  WithMetrics(e, [&](HDC, const std::vector<int>& at) {
    int width = ViewWidth(e);
    int caretX = at[e->caret];
    int total = at.back();
    // The caret left on the left side. With a width of 90, a scroll of 150 and the caret at 100,
    // the scroll becomes 70 and the caret shows 30 pixels in.
    if (caretX - e->scrollX < 0) e->scrollX = std::max(0, caretX - width / 3);
    // The caret left on the right side. With width 90, caret at 200 and total 400 the scroll
    // becomes 141; with total 200 it stops at 111, which puts the caret in the last column.
    if (caretX - e->scrollX > width - 1) e->scrollX = std::min(caretX - width + 1 + width / 3, std::max(0, total - width + 1));
    e->scrollX = std::clamp(e->scrollX, 0, std::max(0, total - width + 1));
    if (!(e->style & ES_AUTOHSCROLL)) e->scrollX = 0;
    return 0;
  });
  InvalidateRect(e->hwnd, nullptr, FALSE);
}

void Insert(Edit* e, char16_t c) {
  if (e->text.size() >= e->limit) return;
  // Works on a copy, so a character that does not fit leaves text and caret untouched.
  std::u16string next = e->text;
  next.insert(e->caret, 1, c);
  if (!(e->style & ES_AUTOHSCROLL)) {
    // Without sideways scrolling the text must fit the box.
    int width = WithMetrics(e, [&](HDC dc, const std::vector<int>&) { return TextWidth(dc, next); });
    if (width > ViewWidth(e)) return;
  }
  e->text = std::move(next);
  ++e->caret;
  KeepCaretVisible(e);
}

// Steps back over a whole surrogate pair: in a text of one letter and one pair, 3 goes to 1, not
// to 2 between the halves.
size_t PreviousBoundary(const Edit* e, size_t at) {
  if (at == 0) return 0;
  --at;
  if (at > 0 && IsLowSurrogate(e->text[at])) --at;
  return at;
}

size_t NextBoundary(const Edit* e, size_t at) {
  if (at >= e->text.size()) return e->text.size();
  ++at;
  if (at < e->text.size() && IsLowSurrogate(e->text[at])) ++at;
  return at;
}

void Char(Edit* e, WPARAM c) {
  // Backspace comes before the control-character test below, which would drop it. At caret 0 the
  // erased range is empty.
  if (c == 8) {
    size_t from = PreviousBoundary(e, e->caret);
    e->text.erase(from, e->caret - from);
    e->caret = from;
    KeepCaretVisible(e);
    return;
  }
  if (c < 32 || c == 127 || c > 0xFFFF) return;
  Insert(e, static_cast<char16_t>(c));
}

void KeyDown(Edit* e, WPARAM vk) {
  switch (vk) {
    case VK_LEFT: e->caret = PreviousBoundary(e, e->caret); break;
    case VK_RIGHT: e->caret = NextBoundary(e, e->caret); break;
    case VK_HOME: e->caret = 0; break;
    case VK_END: e->caret = e->text.size(); break;
    // At the end of the text NextBoundary equals the caret, so nothing is erased.
    case VK_DELETE: e->text.erase(e->caret, NextBoundary(e, e->caret) - e->caret); break;
    default: return;
  }
  KeepCaretVisible(e);
}

void TapAt(Edit* e, int x) {
  // From client coordinates to text coordinates, the scale Boundaries uses.
  int target = x - kInset + e->scrollX;
  e->caret = WithMetrics(e, [&](HDC, const std::vector<int>& at) {
    size_t best = 0;
    for (size_t k = 0; k < at.size(); ++k) {
      // The nearest boundary wins, the left one on a tie. With boundaries 0, 7, 14 and target 10
      // the distances are 10, 3 and 4, so the caret goes to 1.
      if (std::abs(at[k] - target) < std::abs(at[best] - target)) best = k;
    }
    if (best > 0 && best < e->text.size() && IsLowSurrogate(e->text[best])) --best;
    return best;
  });
  KeepCaretVisible(e);
}

void Paint(Edit* e) {
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(e->hwnd, &ps);
  if (!dc) return;
  RECT client{};
  GetClientRect(e->hwnd, &client);
  // Colours are set before the parent is asked, so that it can replace them; the caret later takes
  // its colour from the DC.
  SetTextColor(dc, kTextColor);
  SetBkColor(dc, kWindowColor);
  HBRUSH brush = AskParentBrush(e->hwnd, WM_CTLCOLOREDIT, dc);
  // The parent's handler may have destroyed the control. The pointer is only compared here, and
  // EndPaint is still owed.
  if (RecordOf<Edit>(e->hwnd) != e) {
    EndPaint(e->hwnd, &ps);
    return;
  }
  if (!brush || !FillRect(dc, &client, brush)) FillSolid(dc, client, kWindowColor);
  HGDIOBJ oldFont = SelectObject(dc, e->font);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  int lineTop = (client.bottom - tm.tmHeight) / 2;
  IntersectClipRect(dc, kInset, 0, client.right - kInset, client.bottom);
  SetBkMode(dc, TRANSPARENT);
  // The rectangle reaches far to the right so that the clip region, not DrawTextW, cuts the text.
  RECT line{kInset - e->scrollX, lineTop, kInset - e->scrollX + 0x7FFF, lineTop + tm.tmHeight};
  if (!e->text.empty()) {
    DrawTextW(dc, e->text.data(), static_cast<int>(e->text.size()), &line, DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
  }
  if (e->hasFocus) {
    std::vector<int> at = Boundaries(e, dc);
    // Between the characters: the column before the boundary, which is the
    // blank after a glyph (or before the first one), not the next glyph's
    // first column.
    int x = kInset - e->scrollX + at[e->caret] - 1;
    if (x >= client.right - kInset) x = client.right - kInset - 1;
    if (x < kInset - 1) x = kInset - 1;
    // The caret may stand at kInset - 1, one column outside the text clip, so the clip is lifted
    // first.
    SelectClipRgn(dc, nullptr);
    FillSolid(dc, RECT{x, lineTop, x + 1, lineTop + tm.tmHeight}, GetTextColor(dc));
  }
  SelectObject(dc, oldFont);
  EndPaint(e->hwnd, &ps);
}

LRESULT EditProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_CREATE) {
    auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lp);
    auto* e = new Edit;
    e->hwnd = hwnd;
    e->style = static_cast<DWORD>(cs->style);
    e->font = DefaultFont();
    e->text = TextOf(cs->lpszName);
    AttachRecord(hwnd, e);
    return 0;
  }
  // There is no record before WM_CREATE or after WM_DESTROY; such messages get the default
  // handling.
  Edit* e = RecordOf<Edit>(hwnd);
  if (!e) return DefWindowProcW(hwnd, msg, wp, lp);
  switch (msg) {
    case WM_DESTROY:
      DeleteRecord<Edit>(hwnd);
      return 0;
    case WM_ERASEBKGND:
      // Paint fills the whole client area, so erasing first would only flicker.
      return 1;
    case WM_PAINT:
      Paint(e);
      return 0;
    case WM_SIZE:
      KeepCaretVisible(e);
      return 0;
    case WM_SETFONT:
      e->font = wp ? reinterpret_cast<HFONT>(wp) : DefaultFont();
      KeepCaretVisible(e);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(e->font);
    case WM_SETTEXT:
      e->text = TextOf(reinterpret_cast<LPCWSTR>(lp));
      e->caret = 0;
      e->scrollX = 0;
      InvalidateRect(hwnd, nullptr, FALSE);
      return TRUE;
    case WM_GETTEXT:
      return CopyText(e->text, reinterpret_cast<LPWSTR>(lp), static_cast<int>(wp));
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(e->text.size());
    case EM_LIMITTEXT:
      // Zero asks for the largest limit. The limit is tested in Insert only; WM_SETTEXT stores its
      // text whatever the length.
      e->limit = wp == 0 ? kNoLimit : std::min<size_t>(wp, kNoLimit);
      return 0;
    case EM_GETLIMITTEXT:
      return static_cast<LRESULT>(e->limit);
    case EM_GETSEL: {
      // There is no selection range, so start and end are both the caret.
      auto caret = static_cast<DWORD>(e->caret);
      if (wp) *reinterpret_cast<DWORD*>(wp) = caret;
      if (lp) *reinterpret_cast<DWORD*>(lp) = caret;
      return MAKELONG(caret, caret);
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      e->hasFocus = msg == WM_SETFOCUS;
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_LBUTTONDOWN:
      if (GetFocus() != hwnd) SetFocus(hwnd);
      // SetFocus runs other handlers, which may have destroyed the control.
      if (RecordOf<Edit>(hwnd) == e) TapAt(e, GET_X_LPARAM(lp));
      return 0;
    case WM_CHAR:
      Char(e, wp);
      return 0;
    case WM_KEYDOWN:
      KeyDown(e, wp);
      return 0;
    case WM_GETDLGCODE:
      return DLGC_WANTCHARS | DLGC_WANTARROWS;
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

}  // namespace

void RegisterEdit() { RegisterControlClass(WC_EDITW, EditProc); }

}  // namespace cc
