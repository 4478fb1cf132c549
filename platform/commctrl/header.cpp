// The header "SysHeader32": a row of column titles drawn as buttons; a tap
// released on the title it went down on is HDN_ITEMCLICKW to the parent.
#include <algorithm>
#include <vector>

#include "platform/commctrl/control_common.h"

namespace cc {
namespace {

// Keeps an ordered list of titles with widths and paints them side by side, shifted left by an
// origin that the owning control sends. HeaderProc handles each message against the Header record
// hung on the window: the HDM messages edit the list and ask for a repaint, and the stylus
// messages track one pressed title. A press stores the title's index, moves only change whether it
// looks held down, and the release decides whether the parent hears of a click. Title positions
// are not stored but summed from the widths on each use.
constexpr int kTitleMargin = 6;

struct HeaderItem {
  std::u16string text;
  int width = 0;
  int fmt = HDF_LEFT;
  LPARAM param = 0;
};

struct Header {
  HWND hwnd = nullptr;
  HFONT font = nullptr;
  std::vector<HeaderItem> items;
  int origin = 0;      // pixels scrolled left, with the list below
  int pressed = -1;    // the title the stylus went down on
  bool inside = false;  // the stylus is still on it
};

int ItemCount(const Header* h) { return static_cast<int>(h->items.size()); }

// The caller must pass an existing index. With widths 50 and 80 and an origin of 20, title 1
// starts at -20 + 50 = 30 and ends at 110.
RECT ItemRect(const Header* h, int i, int height) {
  int x = -h->origin;
  for (int k = 0; k < i; ++k) x += h->items[static_cast<size_t>(k)].width;
  return RECT{x, 0, x + h->items[static_cast<size_t>(i)].width, height};
}

// The right edge belongs to the next title, so a shared border hits one title only, and a title of
// width 0 can't be hit. Right of the last title the answer is -1.
int ItemAt(const Header* h, int x) {
  int left = -h->origin;
  for (int i = 0; i < ItemCount(h); ++i) {
    int w = h->items[static_cast<size_t>(i)].width;
    if (x >= left && x < left + w) return i;
    left += w;
  }
  return -1;
}

// Fields whose mask bit is clear keep their value, which lets one function serve both insertion
// and later changes. A negative width becomes 0, and only the two low format bits, the alignment,
// are kept.
void Apply(HeaderItem& item, const HDITEMW* rec) {
  if (rec->mask & HDI_TEXT) item.text = TextOf(rec->pszText);
  if (rec->mask & HDI_WIDTH) item.width = std::max(0, rec->cxy);
  if (rec->mask & HDI_FORMAT) item.fmt = rec->fmt & 3;
  if (rec->mask & HDI_LPARAM) item.param = rec->lParam;
}

void Paint(Header* h) {
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(h->hwnd, &ps);
  if (!dc) return;
  RECT client{};
  GetClientRect(h->hwnd, &client);
  HGDIOBJ oldFont = SelectObject(dc, h->font);
  SetTextColor(dc, kTextColor);
  int x = -h->origin;
  for (int i = 0; i < ItemCount(h); ++i) {
    const HeaderItem& item = h->items[static_cast<size_t>(i)];
    RECT r{x, 0, x + item.width, client.bottom};
    // x moves on before the skip below, so hidden and zero-width titles still push the later ones
    // to their place.
    x += item.width;
    if (r.right <= 0 || r.left >= client.right || item.width == 0) continue;
    bool down = h->pressed == i && h->inside;
    DrawButtonFace(dc, r, down);
    RECT text = r;
    // A pressed title shifts its text one pixel right and down, so it looks pushed in.
    text.left += kTitleMargin + (down ? 1 : 0);
    text.right -= kTitleMargin / 2;
    if (down) {
      ++text.top;
      ++text.bottom;
    }
    UINT align = item.fmt == HDF_RIGHT ? DT_RIGHT : item.fmt == HDF_CENTER ? DT_CENTER : DT_LEFT;
    DrawCellText(dc, item.text, text, align);
  }
  // The strip right of the last title gets a blank button face. As WM_ERASEBKGND erases nothing,
  // it would otherwise keep old pixels.
  if (x < client.right) DrawButtonFace(dc, RECT{std::max(x, 0), 0, client.right, client.bottom}, false);
  SelectObject(dc, oldFont);
  EndPaint(h->hwnd, &ps);
}

void Click(HWND hwnd, int item) {
  NMHEADERW nm{};
  nm.iItem = item;
  nm.iButton = 0;
  Notify(hwnd, HDN_ITEMCLICKW, &nm.hdr);
}

LRESULT HeaderProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_CREATE) {
    auto* h = new Header;
    h->hwnd = hwnd;
    h->font = DefaultFont();
    AttachRecord(hwnd, h);
    return 0;
  }
  Header* h = RecordOf<Header>(hwnd);
  // Messages that arrive before WM_CREATE or after WM_DESTROY find no record and get the default
  // handling.
  if (!h) return DefWindowProcW(hwnd, msg, wp, lp);
  int i = static_cast<int>(wp);
  switch (msg) {
    case WM_DESTROY:
      DeleteRecord<Header>(hwnd);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT:
      Paint(h);
      return 0;
    case WM_SETFONT:
      h->font = wp ? reinterpret_cast<HFONT>(wp) : DefaultFont();
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(h->font);
    case WM_LBUTTONDOWN:
      h->pressed = ItemAt(h, GET_X_LPARAM(lp));
      h->inside = h->pressed >= 0;
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_MOUSEMOVE:
      if (h->pressed >= 0) {
        RECT client{};
        GetClientRect(hwnd, &client);
        bool inside = Contains(ItemRect(h, h->pressed, client.bottom), GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
        if (inside != h->inside) {
          h->inside = inside;
          InvalidateRect(hwnd, nullptr, FALSE);
        }
      }
      return 0;
    case WM_LBUTTONUP: {
      // The index is copied and the press cleared before Click, because the parent may send
      // messages back to this window, or destroy it, while handling the notification.
      int clicked = h->pressed;
      RECT client{};
      GetClientRect(hwnd, &client);
      // The range is tested again because titles can be deleted between press and release.
      bool inside = clicked >= 0 && clicked < ItemCount(h) &&
                    Contains(ItemRect(h, clicked, client.bottom), GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
      h->pressed = -1;
      h->inside = false;
      InvalidateRect(hwnd, nullptr, FALSE);
      if (inside) Click(hwnd, clicked);
      return 0;
    }
    // Losing the capture cancels the press without a click.
    case WM_CAPTURECHANGED:
      if (h->pressed >= 0) {
        h->pressed = -1;
        InvalidateRect(hwnd, nullptr, FALSE);
      }
      return 0;
    case HDM_GETITEMCOUNT:
      return ItemCount(h);
    case HDM_INSERTITEMW: {
      auto* rec = reinterpret_cast<const HDITEMW*>(lp);
      if (!rec || i < 0) return -1;
      // An index past the end appends: with 3 titles, index 10 becomes 3, and 3 is returned.
      i = std::min(i, ItemCount(h));
      HeaderItem item;
      Apply(item, rec);
      h->items.insert(h->items.begin() + i, std::move(item));
      InvalidateRect(hwnd, nullptr, FALSE);
      return i;
    }
    case HDM_DELETEITEM:
      if (i < 0 || i >= ItemCount(h)) return FALSE;
      h->items.erase(h->items.begin() + i);
      InvalidateRect(hwnd, nullptr, FALSE);
      return TRUE;
    case HDM_SETITEMW: {
      auto* rec = reinterpret_cast<const HDITEMW*>(lp);
      if (!rec || i < 0 || i >= ItemCount(h)) return FALSE;
      Apply(h->items[static_cast<size_t>(i)], rec);
      InvalidateRect(hwnd, nullptr, FALSE);
      return TRUE;
    }
    case HDM_GETITEMW: {
      auto* rec = reinterpret_cast<HDITEMW*>(lp);
      if (!rec || i < 0 || i >= ItemCount(h)) return FALSE;
      const HeaderItem& item = h->items[static_cast<size_t>(i)];
      if (rec->mask & HDI_TEXT) CopyText(item.text, rec->pszText, rec->cchTextMax);
      if (rec->mask & HDI_WIDTH) rec->cxy = item.width;
      if (rec->mask & HDI_FORMAT) rec->fmt = item.fmt;
      if (rec->mask & HDI_LPARAM) rec->lParam = item.param;
      return TRUE;
    }
    case CC_HDM_SETORIGIN:
      if (h->origin != static_cast<int>(wp)) {
        h->origin = static_cast<int>(wp);
        InvalidateRect(hwnd, nullptr, FALSE);
      }
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

}  // namespace

void RegisterHeader() { RegisterControlClass(WC_HEADERW, HeaderProc); }

}  // namespace cc
