// The list view "SysListView32" in report mode: columns shown by a header
// child, items with sub-item texts, parameters and states, check boxes,
// sorting, searching, scrolling by stylus, scroll bars and keys, custom draw.
#include <algorithm>
#include <memory>
#include <numeric>
#include <unordered_map>
#include <vector>

#include "platform/commctrl/control_common.h"
#include "platform/commctrl/scrollbar.h"
#include "platform/kernel/wstr.h"

namespace cc {
namespace {

// Holds the rows, columns and scroll position of a report list in one ListView record per window,
// with ListViewProc as the entry for messages and input. Changes are made to the record,
// UpdateLayout then derives the row area and both scroll bars, and Paint draws from the result.
// Item state changes that notify the parent go through SetItemState. A notification can run parent
// code that alters the list or destroys it, so code that goes on afterwards checks Alive again,
// and where indexes matter the generation or ValidItem.
constexpr int kBoxSize = 11;         // the check box, drawn inside the state image
constexpr int kStateImageWidth = 16;  // box and its margins at the start of column 0
constexpr int kLabelMargin = 6;       // text inset of a cell
constexpr int kDragThreshold = 4;     // stylus travel before a press becomes a drag
constexpr UINT_PTR kRepeatTimer = 1;  // scroll-bar auto-repeat
constexpr UINT kRepeatDelay = 400;
constexpr UINT kRepeatPeriod = 80;
constexpr int kKeyScroll = 8;  // pixels per left/right key
constexpr WPARAM kMostReserved = 65536;  // LVM_SETITEMCOUNT makes room for at most this many

struct Column {
  std::u16string title;
  int width = 0;
  int fmt = LVCFMT_LEFT;
};

// The texts vector may be shorter than the column list; ItemText answers an empty string for the
// rest. The state holds the LVIS_ bits, with the check box's image number in the
// LVIS_STATEIMAGEMASK bits.
struct Item {
  std::vector<std::u16string> texts;  // index = sub-item
  LPARAM param = 0;
  UINT state = 0;
};

// Pending is a press on the rows that has not yet travelled kDragThreshold; Rows is the content
// following the stylus. The Thumb kinds drag a scroll thumb, and the Repeat kinds keep stepping on
// a timer while an arrow or page area is held.
enum class Drag { None, Pending, Rows, VThumb, HThumb, VRepeat, HRepeat };

// The focused and mark fields are item indexes or -1, so they must be shifted, remapped or reset
// whenever items move. The LVIS_FOCUSED bit of an item mirrors the focused field, which is why
// that bit is changed through SetItemState only.
struct ListView {
  HWND hwnd = nullptr;
  HWND header = nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  HFONT font = nullptr;
  std::vector<Column> columns;
  std::vector<Item> items;
  COLORREF bkColor = kWindowColor;
  COLORREF textColor = kTextColor;
  COLORREF textBkColor = kWindowColor;
  int lineHeight = 13;
  int rowHeight = 16;
  int headerHeight = 0;
  int top = 0;      // first visible row
  int scrollX = 0;  // pixels scrolled left
  int focused = -1;
  int mark = -1;
  bool hasFocus = false;
  // Bumped by every change of the item order or count, so that a loop that
  // notified the parent can tell its indexes still mean the same items.
  unsigned generation = 0;
  std::unordered_map<LPARAM, int> paramIndex;  // parameter -> first item
  bool paramIndexValid = false;
  // Layout of the last UpdateLayout.
  RECT rows{};  // the rows' area
  // Rewritten by each UpdateLayout; hit tests, thumb drags and drawing all read these copies.
  ScrollBar vbar, hbar;
  // Header width at the last MoveWindow; -1 forces the next layout to place the header again.
  int headerPlacedWidth = -1;
  // Stylus.
  Drag drag = Drag::None;
  POINT down{};
  // Scroll position at the press. Drags are measured from here rather than from the previous move.
  int downTop = 0;
  int downScrollX = 0;
  int grab = 0;  // stylus offset inside the scroll thumb
  ScrollPart repeatPart = ScrollPart::None;
};

// Compares the pointer without dereferencing it, so it may be called with an lv whose record has
// already been deleted.
bool Alive(HWND hwnd, const ListView* lv) { return RecordOf<ListView>(hwnd) == lv; }
int Count(const ListView* lv) { return static_cast<int>(lv->items.size()); }
bool ValidItem(const ListView* lv, int i) { return i >= 0 && i < Count(lv); }
bool Checkboxes(const ListView* lv) { return (lv->exStyle & LVS_EX_CHECKBOXES) != 0; }

int TotalWidth(const ListView* lv) {
  int w = 0;
  for (const Column& c : lv->columns) w += c.width;
  return w;
}

// Counts whole rows only: an area 100 high with rows of 16 gives 6. The result is at least 1, so
// paging and scroll limits work in a window too small for a row.
int CountPerPage(const ListView* lv) {
  return std::max(1, cc::Height(lv->rows) / std::max(1, lv->rowHeight));
}

// The last scroll position still shows a full page: 20 items at 6 per page give 14.
int MaxTop(const ListView* lv) { return std::max(0, Count(lv) - CountPerPage(lv)); }
int MaxScrollX(const ListView* lv) { return std::max(0, TotalWidth(lv) - cc::Width(lv->rows)); }

// Places the rows, the scroll bars and the header for the client size and
// the contents; clamps the scroll positions.
void UpdateLayout(ListView* lv) {
  RECT client{};
  GetClientRect(lv->hwnd, &client);
  int sb = GetSystemMetrics(SM_CXVSCROLL);
  int w = client.right, h = client.bottom;
  int rowsTop = lv->headerHeight;
  int total = TotalWidth(lv);
  int n = Count(lv);
  // Only the height below the header counts as room for rows.
  auto fitsRows = [&](int height) { return n * lv->rowHeight <= std::max(0, height - rowsTop); };
  bool needV = !fitsRows(h);
  bool needH = total > w - (needV ? sb : 0);
  // A horizontal bar takes height and can make the vertical one necessary. With a client height of
  // 100, a header of 20 and five rows of 16 the rows just fit; a 13-pixel bar leaves 67 of the 80
  // needed. The opposite influence is already in needH, which subtracts the vertical bar's width.
  if (needH && !needV) needV = !fitsRows(h - sb);
  int right = w - (needV ? sb : 0);
  int bottom = h - (needH ? sb : 0);
  lv->rows = RECT{0, rowsTop, std::max(0, right), std::max(rowsTop, bottom)};
  // Must follow the assignment of rows, since both limits are computed from it.
  lv->top = std::clamp(lv->top, 0, MaxTop(lv));
  lv->scrollX = std::clamp(lv->scrollX, 0, MaxScrollX(lv));

  lv->vbar.shown = needV;
  lv->vbar.vertical = true;
  lv->vbar.rc = RECT{right, 0, w, bottom};
  // The vertical bar counts in rows, the horizontal one in pixels, matching top and scrollX.
  lv->vbar.range = n;
  lv->vbar.page = CountPerPage(lv);
  lv->vbar.pos = lv->top;
  lv->hbar.shown = needH;
  lv->hbar.vertical = false;
  lv->hbar.rc = RECT{0, bottom, right, h};
  lv->hbar.range = total;
  lv->hbar.page = std::max(1, cc::Width(lv->rows));
  lv->hbar.pos = lv->scrollX;

  // Paint calls this function too, so the header is moved only when its width differs. Moving it
  // every time would ask it to repaint on each paint of the list.
  if (lv->header && lv->headerPlacedWidth != right) {
    lv->headerPlacedWidth = right;
    MoveWindow(lv->header, 0, 0, std::max(0, right), lv->headerHeight, TRUE);
  }
}

void InvalidateAll(ListView* lv) { InvalidateRect(lv->hwnd, nullptr, FALSE); }

// Client coordinates, computed for any index without a check, so the result may lie above or below
// the visible area. With rows.top 19, row height 16 and top 3, item 5 starts at 19 + 2 * 16 = 51.
RECT RowRect(const ListView* lv, int i) {
  int y = lv->rows.top + (i - lv->top) * lv->rowHeight;
  return RECT{-lv->scrollX, y, TotalWidth(lv) - lv->scrollX, y + lv->rowHeight};
}

void InvalidateItem(ListView* lv, int i) {
  if (!ValidItem(lv, i)) return;
  RECT r = RowRect(lv, i);
  // Widened from the columns to the whole row area, because DrawRow also fills the space right of
  // the last column.
  r.left = 0;
  r.right = lv->rows.right;
  if (r.bottom <= lv->rows.top || r.top >= lv->rows.bottom) return;
  InvalidateRect(lv->hwnd, &r, FALSE);
}

// Centres the box in the state image and in the row: with a row height of 16 it starts 2 pixels in
// from the left and 2 down, since (16 - 11) / 2 rounds down.
RECT BoxRect(const ListView* lv, int i) {
  RECT row = RowRect(lv, i);
  int x = row.left + (kStateImageWidth - kBoxSize) / 2;
  int y = row.top + (lv->rowHeight - kBoxSize) / 2;
  return RECT{x, y, x + kBoxSize, y + kBoxSize};
}

// The state image's cell at the start of column 0: a tap anywhere in it
// toggles the box (the box itself is small for a pen).
RECT StateImageRect(const ListView* lv, int i) {
  RECT row = RowRect(lv, i);
  // A first column narrower than the image shrinks the tap area, so that it does not reach into
  // column 1.
  int width = lv->columns.empty() ? 0 : std::min(kStateImageWidth, lv->columns[0].width);
  return RECT{row.left, row.top, row.left + width, row.bottom};
}

// Column 0's text part (what a tap must hit without full-row selection).
RECT LabelRect(const ListView* lv, int i) {
  RECT row = RowRect(lv, i);
  int left = row.left + (Checkboxes(lv) ? kStateImageWidth : 0);
  int right = row.left + (lv->columns.empty() ? 0 : lv->columns[0].width);
  return RECT{left, row.top, std::max(left, right), row.bottom};
}

// The index i must be valid; only the sub-item is checked. The returned reference points into the
// item, or to a shared empty string, and must not be kept across a change of the items.
const std::u16string& ItemText(const ListView* lv, int i, int sub) {
  static const std::u16string empty;
  const Item& it = lv->items[static_cast<size_t>(i)];
  return sub >= 0 && static_cast<size_t>(sub) < it.texts.size() ? it.texts[static_cast<size_t>(sub)]
                                                                 : empty;
}

// ---------------------------------------------------------------- states

NMLISTVIEW ChangeRecord(const ListView* lv, int i, UINT oldState, UINT newState, POINT pt) {
  NMLISTVIEW nm{};
  nm.iItem = i;
  nm.iSubItem = 0;
  nm.uOldState = oldState;
  nm.uNewState = newState;
  nm.uChanged = LVIF_STATE;
  nm.ptAction = pt;
  nm.lParam = lv->items[static_cast<size_t>(i)].param;
  return nm;
}

// Applies (state & mask) to item i with the LVN_ITEMCHANGING /
// LVN_ITEMCHANGED pair. false: refused, or the item is gone.
bool SetItemState(HWND hwnd, ListView* lv, int i, UINT state, UINT mask, POINT pt) {
  if (!ValidItem(lv, i)) return false;
  UINT old = lv->items[static_cast<size_t>(i)].state;
  // Bits outside the mask survive. A selected, checked item (0x2002) with state 0x1000 and mask
  // 0xF000 becomes 0x1002: unchecked and still selected.
  UINT wanted = (old & ~mask) | (state & mask);
  // Nothing to change counts as success and sends no notification.
  if (wanted == old) return true;
  // One item holds the focus: it leaves the old item first.
  if ((wanted & LVIS_FOCUSED) && !(old & LVIS_FOCUSED) && ValidItem(lv, lv->focused) &&
      lv->focused != i) {
    unsigned gen = lv->generation;
    // The nested call only clears the focus bit, so it cannot nest further. When the parent
    // refuses it, the new item is left unchanged as well.
    if (!SetItemState(hwnd, lv, lv->focused, 0, LVIS_FOCUSED, pt)) return false;
    // The notifications may have moved items, and then i could name a different one. The state is
    // read afresh for the same reason.
    if (!Alive(hwnd, lv) || gen != lv->generation || !ValidItem(lv, i)) return false;
    old = lv->items[static_cast<size_t>(i)].state;
    wanted = (old & ~mask) | (state & mask);
    if (wanted == old) return true;
  }
  unsigned gen = lv->generation;
  NMLISTVIEW nm = ChangeRecord(lv, i, old, wanted, pt);
  // A non-zero answer from the parent vetoes the change before anything is stored.
  if (Notify(hwnd, LVN_ITEMCHANGING, &nm.hdr) != 0) return false;
  if (!Alive(hwnd, lv) || gen != lv->generation || !ValidItem(lv, i)) return false;
  Item& it = lv->items[static_cast<size_t>(i)];
  old = it.state;  // the parent may have changed it meanwhile
  wanted = (old & ~mask) | (state & mask);
  if (wanted == old) return true;
  it.state = wanted;
  // Keeps the focused field in step with the bit just stored.
  if (wanted & LVIS_FOCUSED) {
    lv->focused = i;
  } else if (lv->focused == i) {
    lv->focused = -1;
  }
  // The first item selected while there is no mark becomes the mark; later ones leave it alone.
  if ((wanted & LVIS_SELECTED) && !(old & LVIS_SELECTED) && lv->mark < 0) lv->mark = i;
  InvalidateItem(lv, i);
  nm = ChangeRecord(lv, i, old, wanted, pt);
  // Nothing touches lv after this call, because the parent may destroy the list in it. A true
  // result therefore does not prove that the list still exists; callers test Alive.
  Notify(hwnd, LVN_ITEMCHANGED, &nm.hdr);
  return true;
}

// Item -1 of LVM_SETITEMSTATE: every item, each notified on its own.
bool SetAllStates(HWND hwnd, ListView* lv, UINT state, UINT mask) {
  if (state & mask & LVIS_FOCUSED) return false;  // one item at most holds the focus
  bool all = true;
  for (int i = 0; i < Count(lv); ++i) {
    // A refusal is remembered, but the loop goes on with the other items. The count is read again
    // on each pass because the parent may delete items.
    if (!SetItemState(hwnd, lv, i, state, mask, POINT{0, 0})) all = false;
    if (!Alive(hwnd, lv)) return false;
  }
  return all;
}

// The image number sits in bits 12 to 15, so 0x2000 gives 2. Image 2 is drawn as ticked, and new
// items start with image 1.
int CheckImage(const ListView* lv, int i) {
  return static_cast<int>((lv->items[static_cast<size_t>(i)].state & LVIS_STATEIMAGEMASK) >> 12);
}

// Any image other than 2 turns into 2. The change goes through SetItemState, so the parent is
// notified and can refuse it.
void ToggleCheck(HWND hwnd, ListView* lv, int i, POINT pt) {
  if (!ValidItem(lv, i)) return;
  int next = CheckImage(lv, i) == 2 ? 1 : 2;
  SetItemState(hwnd, lv, i, INDEXTOSTATEIMAGEMASK(next), LVIS_STATEIMAGEMASK, pt);
}

// Scrolls by the least amount that shows the whole row. With top 0 and 6 rows per page, item 9
// gives top 4, which shows 4 to 9. It relies on the current row area, so the layout must be up to
// date.
void EnsureVisible(ListView* lv, int i) {
  if (!ValidItem(lv, i)) return;
  int per = CountPerPage(lv);
  int top = lv->top;
  if (i < top) top = i;
  if (i >= top + per) top = i - per + 1;
  top = std::clamp(top, 0, MaxTop(lv));
  if (top != lv->top) {
    lv->top = top;
    UpdateLayout(lv);
    InvalidateAll(lv);
  }
}

// A tap or key choosing one item: the others lose the selection, the item
// gets focus and selection and becomes the selection mark.
void SelectOnly(HWND hwnd, ListView* lv, int i, POINT pt) {
  // The old selections go before the new one is made. An item whose change the parent refuses
  // stays selected, and the loop carries on.
  for (int j = 0; j < Count(lv); ++j) {
    if (j != i && (lv->items[static_cast<size_t>(j)].state & LVIS_SELECTED)) {
      SetItemState(hwnd, lv, j, 0, LVIS_SELECTED, pt);
      if (!Alive(hwnd, lv)) return;
    }
  }
  if (!ValidItem(lv, i)) return;
  // Mark and scrolling follow only an accepted change, and only if the list and the item outlived
  // the notifications.
  if (SetItemState(hwnd, lv, i, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED, pt) &&
      Alive(hwnd, lv) && ValidItem(lv, i)) {
    lv->mark = i;
    EnsureVisible(lv, i);
  }
}

// The record is filled before the parent is called, and the list is not touched afterwards, so the
// parent may change or destroy it in response.
void Activate(HWND hwnd, ListView* lv, int i, int sub, POINT pt) {
  if (!ValidItem(lv, i)) return;
  NMITEMACTIVATE nm{};
  nm.iItem = i;
  nm.iSubItem = sub;
  nm.uNewState = lv->items[static_cast<size_t>(i)].state;
  nm.ptAction = pt;
  nm.lParam = lv->items[static_cast<size_t>(i)].param;
  Notify(hwnd, LVN_ITEMACTIVATE, &nm.hdr);
}

// ---------------------------------------------------------------- items

void ItemsChanged(ListView* lv) {
  ++lv->generation;
  lv->paramIndexValid = false;
}

// Returns the index actually used, or -1 for a missing record or one that names a sub-item. A
// position past the end appends: 99 in a list of 3 becomes 3.
int InsertItem(ListView* lv, const LVITEMW* rec) {
  if (!rec || rec->iSubItem != 0) return -1;
  int i = std::clamp(rec->iItem, 0, Count(lv));
  Item it;
  if (rec->mask & LVIF_TEXT) it.texts.push_back(TextOf(rec->pszText));
  if (rec->mask & LVIF_PARAM) it.param = rec->lParam;
  // The focus bit is stripped because no focus change happens here; storing it would contradict
  // the focused field.
  if (rec->mask & LVIF_STATE) it.state = rec->state & rec->stateMask & ~LVIS_FOCUSED;
  // With check boxes on, an item that brings no state image starts unticked.
  if (Checkboxes(lv) && !(it.state & LVIS_STATEIMAGEMASK)) it.state |= INDEXTOSTATEIMAGEMASK(1);
  bool atEnd = i == Count(lv);
  lv->items.insert(lv->items.begin() + i, std::move(it));
  ItemsChanged(lv);
  // Focus and mark stay with their items: those at or after the insertion point have moved down by
  // one.
  if (lv->focused >= i) ++lv->focused;
  if (lv->mark >= i) ++lv->mark;
  if (atEnd && lv->paramIndex.size() + 1 == lv->items.size()) {
    // Appending keeps the parameter index right (the common fill case).
    lv->paramIndex.try_emplace(lv->items.back().param, i);
    lv->paramIndexValid = true;
  }
  int oldTop = lv->top;
  UpdateLayout(lv);
  // Rows from the new one down move; rows above stay.
  RECT r{0, lv->rows.top + (i - lv->top) * lv->rowHeight, lv->rows.right, lv->rows.bottom};
  // The layout may have clamped the scroll position, and then every visible row has moved, not
  // just the ones below.
  if (oldTop != lv->top) r.top = lv->rows.top;
  if (r.top < lv->rows.bottom) InvalidateRect(lv->hwnd, &r, FALSE);
  // The thumb depends on the item count, so the bar changes even when the new row is out of view.
  if (lv->vbar.shown) InvalidateRect(lv->hwnd, &lv->vbar.rc, FALSE);
  return i;
}

// Accepts sub-items 0 to 255, whether or not such a column exists yet. Writing sub-item 3 of an
// item with one text grows the vector to 4, with empty strings between. Indexes keep their
// meaning, so the generation is not bumped.
bool SetText(ListView* lv, int i, int sub, LPCWSTR text) {
  if (!ValidItem(lv, i) || sub < 0 || sub > 255) return false;
  Item& it = lv->items[static_cast<size_t>(i)];
  if (it.texts.size() <= static_cast<size_t>(sub)) it.texts.resize(static_cast<size_t>(sub) + 1);
  it.texts[static_cast<size_t>(sub)] = TextOf(text);
  InvalidateItem(lv, i);
  return true;
}

// Focus and mark are reset along with the items they pointed at. Columns stay, and the horizontal
// position is only clamped by the layout.
void DeleteAll(ListView* lv) {
  lv->items.clear();
  lv->items.shrink_to_fit();
  lv->paramIndex.clear();
  ItemsChanged(lv);
  lv->focused = -1;
  lv->mark = -1;
  lv->top = 0;
  UpdateLayout(lv);
  InvalidateAll(lv);
}

// Compares without regard to case, the whole text or, when partial, only its start: "rep" finds
// "Report". Lengths are compared first, so text[k] stays in range. An empty partial string matches
// any text.
bool TextMatches(const std::u16string& text, LPCWSTR wanted, bool partial) {
  size_t n = wcslen(wanted);
  if (partial ? text.size() < n : text.size() != n) return false;
  for (size_t k = 0; k < n; ++k) {
    if (WcharToLower(text[k]) != WcharToLower(wanted[k])) return false;
  }
  return true;
}

// try_emplace leaves an existing key alone, so with duplicate parameters the lowest index is kept,
// the same item a scan from the top would find.
void BuildParamIndex(ListView* lv) {
  lv->paramIndex.clear();
  lv->paramIndex.reserve(lv->items.size());
  for (int i = 0; i < Count(lv); ++i) lv->paramIndex.try_emplace(lv->items[static_cast<size_t>(i)].param, i);
  lv->paramIndexValid = true;
}

int FindItem(ListView* lv, int start, const LVFINDINFOW* info) {
  int n = Count(lv);
  if (!info || n == 0) return -1;
  bool byParam = (info->flags & LVFI_PARAM) != 0;
  // A parameter search takes precedence over the text flags, and a text search without a string
  // finds nothing.
  bool byText = !byParam && (info->flags & (LVFI_STRING | LVFI_PARTIAL)) && info->psz;
  if (!byParam && !byText) return -1;
  if (start < -1) start = -1;
  // The map knows only the first item for a parameter, so it can answer only a search that begins
  // at the top. Other starts need the next match after start and use the scan below.
  if (byParam && start == -1) {
    if (!lv->paramIndexValid) BuildParamIndex(lv);
    auto found = lv->paramIndex.find(info->lParam);
    return found == lv->paramIndex.end() ? -1 : found->second;
  }
  bool partial = (info->flags & LVFI_PARTIAL) != 0;
  auto matches = [&](int i) {
    return byParam ? lv->items[static_cast<size_t>(i)].param == info->lParam
                   : TextMatches(ItemText(lv, i, 0), info->psz, partial);
  };
  // The start item itself is excluded: start 4 begins at 5.
  int begin = std::min(start + 1, n);
  for (int i = begin; i < n; ++i) {
    if (matches(i)) return i;
  }
  // The wrapped part ends with the start item, so that one is tried last.
  if (info->flags & LVFI_WRAP) {
    for (int i = 0; i < begin; ++i) {
      if (matches(i)) return i;
    }
  }
  return -1;
}

// The comparator sees a stable item list: the order is worked out on an
// index permutation and applied once it is done, and dropped when the
// comparator changed the items meanwhile.
bool SortItems(ListView* lv, LPARAM value, PFNLVCOMPARE compare) {
  if (!compare) return false;
  HWND hwnd = lv->hwnd;
  // Remembered so that items inserted or deleted by the comparator can be detected after the sort.
  unsigned gen = lv->generation;
  std::vector<int> order(lv->items.size());
  std::iota(order.begin(), order.end(), 0);
  // The comparator gets copied parameters. The sort reads nothing from lv, so it can run to its
  // end even if the list goes away meanwhile.
  std::vector<LPARAM> params(lv->items.size());
  for (size_t k = 0; k < params.size(); ++k) params[k] = lv->items[k].param;
  // The stable sort keeps items that compare equal in their previous order, so sorting by one
  // column and then another preserves the first order within ties.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return compare(params[static_cast<size_t>(a)], params[static_cast<size_t>(b)], value) < 0;
  });
  if (!Alive(hwnd, lv) || gen != lv->generation) return false;
  std::vector<Item> sorted;
  sorted.reserve(lv->items.size());
  std::vector<int> newIndex(order.size());
  for (size_t k = 0; k < order.size(); ++k) {
    sorted.push_back(std::move(lv->items[static_cast<size_t>(order[k])]));
    // The inverse of order, for moving focus and mark. With order {2, 0, 1}, old item 2 lands at
    // 0, old 0 at 1 and old 1 at 2.
    newIndex[static_cast<size_t>(order[k])] = static_cast<int>(k);
  }
  lv->items = std::move(sorted);
  if (lv->focused >= 0) lv->focused = newIndex[static_cast<size_t>(lv->focused)];
  if (lv->mark >= 0) lv->mark = newIndex[static_cast<size_t>(lv->mark)];
  ItemsChanged(lv);
  InvalidateAll(lv);
  return true;
}

// ---------------------------------------------------------------- columns

void SyncHeaderItem(ListView* lv, int col, bool insert) {
  if (!lv->header) return;
  Column& c = lv->columns[static_cast<size_t>(col)];
  HDITEMW hd{};
  hd.mask = HDI_TEXT | HDI_WIDTH | HDI_FORMAT;
  hd.cxy = c.width;
  hd.pszText = c.title.data();
  hd.fmt = c.fmt;
  SendMessageW(lv->header, insert ? HDM_INSERTITEMW : HDM_SETITEMW, static_cast<WPARAM>(col),
               reinterpret_cast<LPARAM>(&hd));
}

// A different total width can bring or remove the horizontal bar, and through it the vertical one,
// so the layout is redone before the repaint.
void ColumnsChanged(ListView* lv) {
  UpdateLayout(lv);
  InvalidateAll(lv);
}

// Changes only the fields named in the mask. Negative widths become 0, and column 0 is always
// left-aligned, whatever format the caller asks for. The & 3 keeps just the alignment bits.
void ApplyColumn(Column& c, const LVCOLUMNW* rec, bool first) {
  if (rec->mask & LVCF_TEXT) c.title = TextOf(rec->pszText);
  if (rec->mask & LVCF_WIDTH) c.width = std::max(0, rec->cx);
  if (rec->mask & LVCF_FMT) c.fmt = first ? LVCFMT_LEFT : (rec->fmt & 3);
}

// Returns the column's position, or -1 for a missing record or negative index. Positions past the
// end append.
int InsertColumn(ListView* lv, int col, const LVCOLUMNW* rec) {
  if (!rec || col < 0) return -1;
  col = std::min(col, static_cast<int>(lv->columns.size()));
  Column c;
  ApplyColumn(c, rec, col == 0);
  lv->columns.insert(lv->columns.begin() + col, std::move(c));
  SyncHeaderItem(lv, col, true);
  ColumnsChanged(lv);
  return col;
}

bool ValidColumn(const ListView* lv, int col) {
  return col >= 0 && static_cast<size_t>(col) < lv->columns.size();
}

// Measures all the items of a column with the list's font. The map's keys are views into the
// items' own strings, which holds because nothing here changes items during the loop.
int FitWidth(ListView* lv, int col, bool useHeader) {
  HDC dc = GetDC(lv->hwnd);
  HGDIOBJ old = SelectObject(dc, lv->font);
  // Many items share a text (" ", the sizes): each is measured once.
  std::unordered_map<std::u16string_view, int> measured;
  int widest = 0;
  for (int i = 0; i < Count(lv); ++i) {
    const std::u16string& t = ItemText(lv, i, col);
    auto [slot, isNew] = measured.try_emplace(std::u16string_view(t), 0);
    if (isNew) slot->second = TextWidth(dc, t);
    widest = std::max(widest, slot->second);
  }
  int width = widest + 2 * kLabelMargin;
  // The image takes 16 pixels, but DrawCell then insets the label by 3 rather than 6, so 13 are
  // added. A widest text of 40 gives 52 without boxes and 65 with them.
  if (col == 0 && Checkboxes(lv)) width += kStateImageWidth - kLabelMargin / 2;
  if (useHeader) {
    width = std::max(width, TextWidth(dc, lv->columns[static_cast<size_t>(col)].title) + 2 * kLabelMargin);
    // The last column also fills what the others leave: with 200 pixels of row area and 150 in
    // other columns it gets at least 50.
    if (static_cast<size_t>(col) + 1 == lv->columns.size()) {
      int others = TotalWidth(lv) - lv->columns[static_cast<size_t>(col)].width;
      width = std::max(width, cc::Width(lv->rows) - others);
    }
  }
  SelectObject(dc, old);
  ReleaseDC(lv->hwnd, dc);
  return width;
}

bool SetColumnWidth(ListView* lv, int col, int width) {
  if (!ValidColumn(lv, col)) return false;
  // Both special widths are negative numbers, so they must be recognised before the width is
  // clamped to 0.
  if (width == LVSCW_AUTOSIZE || width == LVSCW_AUTOSIZE_USEHEADER) {
    width = FitWidth(lv, col, width == LVSCW_AUTOSIZE_USEHEADER);
  }
  lv->columns[static_cast<size_t>(col)].width = std::max(0, width);
  SyncHeaderItem(lv, col, false);
  ColumnsChanged(lv);
  return true;
}

// ---------------------------------------------------------------- scrolling

void ScrollTo(ListView* lv, int top, int x) {
  // Callers may pass positions out of range, such as top - 1 at the first row. After clamping, an
  // unchanged position returns without a repaint.
  top = std::clamp(top, 0, MaxTop(lv));
  x = std::clamp(x, 0, MaxScrollX(lv));
  if (top == lv->top && x == lv->scrollX) return;
  bool sideways = x != lv->scrollX;
  lv->top = top;
  lv->scrollX = x;
  // Refreshes the bars' positions, so the thumbs are drawn and hit at the new place.
  UpdateLayout(lv);
  // The header is a separate window, so it has to be told the new origin to keep its captions
  // above their columns.
  if (sideways && lv->header) SendMessageW(lv->header, CC_HDM_SETORIGIN, static_cast<WPARAM>(x), 0);
  InvalidateAll(lv);
}

void StepBar(ListView* lv, bool vertical, ScrollPart part) {
  // Vertical paging keeps one row of the old page in view: 6 rows per page move by 5. Sideways a
  // page is three quarters of the width, so 200 pixels move by 150.
  int page = vertical ? std::max(1, CountPerPage(lv) - 1) : std::max(1, cc::Width(lv->rows) * 3 / 4);
  int line = vertical ? 1 : kKeyScroll;
  int delta = 0;
  switch (part) {
    case ScrollPart::LineBack: delta = -line; break;
    case ScrollPart::LineForward: delta = line; break;
    case ScrollPart::PageBack: delta = -page; break;
    case ScrollPart::PageForward: delta = page; break;
    default: return;
  }
  if (vertical) {
    ScrollTo(lv, lv->top + delta, lv->scrollX);
  } else {
    ScrollTo(lv, lv->top, lv->scrollX + delta);
  }
}

// ---------------------------------------------------------------- painting

void DrawCheckBox(HDC dc, const RECT& box, bool checked) {
  FillSolid(dc, box, kWindowColor);
  FrameSolid(dc, box, kTextColor);
  if (!checked) return;
  // A tick two pixels thick: down-right from the left, then up to the top right.
  int x = box.left + 2, y = box.top + 4;
  for (int k = 0; k < 3; ++k) DrawVLine(dc, x + k, y + k, y + k + 3, kTextColor);
  for (int k = 0; k < 4; ++k) DrawVLine(dc, x + 3 + k, y + 1 - k, y + 4 - k, kTextColor);
}

// The same structure travels through several stages, and the parent may write colours and state
// into it. Callers read those fields back after the call and check Alive before using the list.
LRESULT CustomDraw(HWND hwnd, NMLVCUSTOMDRAW* cd, DWORD stage) {
  cd->nmcd.dwDrawStage = stage;
  return Notify(hwnd, NM_CUSTOMDRAW, &cd->nmcd.hdr);
}

struct Colours {
  COLORREF text, back;
};

// One cell of a row: its background, its check box (column 0) and text.
void DrawCell(HDC dc, ListView* lv, int i, int col, const RECT& cell, Colours colours,
              bool highlighted) {
  bool full = (lv->exStyle & LVS_EX_FULLROWSELECT) != 0;
  // Without full-row selection only column 0 shows the highlight.
  bool lit = highlighted && (full || col == 0);
  RECT textArea = cell;
  if (col == 0 && Checkboxes(lv)) {
    RECT image = cell;
    image.right = std::min(cell.right, cell.left + kStateImageWidth);
    // The area behind the check box keeps the normal background even when the row is highlighted.
    FillSolid(dc, image, colours.back);
    textArea.left = image.right;
    RECT box = BoxRect(lv, i);
    // The box is drawn whole or not at all; in a column too narrow for it, it would spill into the
    // next one.
    if (box.right <= cell.right) DrawCheckBox(dc, box, CheckImage(lv, i) == 2);
  }
  // A selection in a list without the focus is shown in the face colour and keeps its normal text
  // colour.
  COLORREF back = lit ? (lv->hasFocus ? kHighlightColor : kFaceColor) : colours.back;
  COLORREF text = lit && lv->hasFocus ? kHighlightTextColor : colours.text;
  FillSolid(dc, textArea, back);
  SetTextColor(dc, text);
  RECT label = textArea;
  label.left += col == 0 && Checkboxes(lv) ? kLabelMargin / 2 : kLabelMargin;
  label.right -= kLabelMargin / 2;
  int fmt = lv->columns[static_cast<size_t>(col)].fmt;
  UINT align = fmt == LVCFMT_RIGHT ? DT_RIGHT : fmt == LVCFMT_CENTER ? DT_CENTER : DT_LEFT;
  DrawCellText(dc, ItemText(lv, i, col), label, align);
}

void DrawRow(HDC dc, ListView* lv, int i, const RECT& row, bool itemStages) {
  HWND hwnd = lv->hwnd;
  // Read only before the first notification. Afterwards the parent may have changed the items, and
  // the reference could dangle.
  const Item& it = lv->items[static_cast<size_t>(i)];
  bool showSel = lv->hasFocus || (lv->style & LVS_SHOWSELALWAYS);
  NMLVCUSTOMDRAW cd{};
  cd.nmcd.hdc = dc;
  cd.nmcd.rc = row;
  cd.nmcd.dwItemSpec = static_cast<DWORD_PTR>(i);
  cd.nmcd.uItemState = ((it.state & LVIS_SELECTED) && showSel ? CDIS_SELECTED : 0) |
                       ((it.state & LVIS_FOCUSED) && lv->hasFocus ? CDIS_FOCUS : 0);
  cd.nmcd.lItemlParam = it.param;
  cd.clrText = lv->textColor;
  cd.clrTextBk = lv->textBkColor == CLR_NONE ? lv->bkColor : lv->textBkColor;
  LRESULT itemAnswer = CDRF_DODEFAULT;
  if (itemStages) {
    itemAnswer = CustomDraw(hwnd, &cd, CDDS_ITEMPREPAINT);
    if (!Alive(hwnd, lv) || !ValidItem(lv, i)) return;
    // Unless the parent says it selected a font of its own, the list's font is put back in case
    // the last row or cell left another one selected.
    if (!(itemAnswer & CDRF_NEWFONT)) SelectObject(dc, lv->font);
    if (itemAnswer & CDRF_SKIPDEFAULT) return;
  }
  Colours item{cd.clrText, cd.clrTextBk};
  // Taken from the structure rather than the item, so the parent can suppress the highlight by
  // clearing CDIS_SELECTED.
  bool highlighted = (cd.nmcd.uItemState & CDIS_SELECTED) != 0;
  int x = row.left;
  for (int col = 0; col < static_cast<int>(lv->columns.size()); ++col) {
    int w = lv->columns[static_cast<size_t>(col)].width;
    RECT cell{x, row.top, x + w, row.bottom};
    x += w;
    // Columns outside the view are neither drawn nor announced; x has already moved on for the
    // next one.
    if (cell.right <= 0 || cell.left >= lv->rows.right) continue;
    Colours colours = item;
    bool lit = highlighted;
    if (itemAnswer & CDRF_NOTIFYSUBITEMDRAW) {
      cd.nmcd.rc = cell;
      cd.iSubItem = col;
      // Colours and selection start again from the row's values, so what the parent sets for one
      // cell does not carry over to the next.
      cd.clrText = item.text;
      cd.clrTextBk = item.back;
      cd.nmcd.uItemState = highlighted ? (cd.nmcd.uItemState | CDIS_SELECTED)
                                       : (cd.nmcd.uItemState & ~CDIS_SELECTED);
      LRESULT answer = CustomDraw(hwnd, &cd, CDDS_ITEMPREPAINT | CDDS_SUBITEM);
      if (!Alive(hwnd, lv) || !ValidItem(lv, i)) return;
      if (!(answer & CDRF_NEWFONT)) SelectObject(dc, lv->font);
      if (answer & CDRF_SKIPDEFAULT) continue;
      colours = Colours{cd.clrText, cd.clrTextBk};
      lit = (cd.nmcd.uItemState & CDIS_SELECTED) != 0;
      DrawCell(dc, lv, i, col, cell, colours, lit);
      if (answer & CDRF_NOTIFYPOSTPAINT) {
        CustomDraw(hwnd, &cd, CDDS_ITEMPOSTPAINT | CDDS_SUBITEM);
        if (!Alive(hwnd, lv) || !ValidItem(lv, i)) return;
      }
      continue;
    }
    DrawCell(dc, lv, i, col, cell, colours, lit);
  }
  // Fills from the last column to the edge of the row area. Once scrolled past, x can be negative,
  // hence the lower limit of 0.
  if (x < lv->rows.right) FillSolid(dc, RECT{std::max(x, 0), row.top, lv->rows.right, row.bottom}, lv->bkColor);
  if (lv->hasFocus && lv->focused == i) {
    RECT focus = (lv->exStyle & LVS_EX_FULLROWSELECT) ? row : LabelRect(lv, i);
    DrawFocusFrame(dc, focus);
  }
  if (itemAnswer & CDRF_NOTIFYPOSTPAINT) {
    cd.nmcd.rc = row;
    cd.iSubItem = 0;
    CustomDraw(hwnd, &cd, CDDS_ITEMPOSTPAINT);
  }
}

void Paint(ListView* lv) {
  HWND hwnd = lv->hwnd;
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(hwnd, &ps);
  if (!dc) return;
  UpdateLayout(lv);
  HGDIOBJ oldFont = SelectObject(dc, lv->font);
  RECT client{};
  GetClientRect(hwnd, &client);
  NMLVCUSTOMDRAW cd{};
  cd.nmcd.hdc = dc;
  cd.nmcd.rc = client;
  cd.clrText = lv->textColor;
  cd.clrTextBk = lv->textBkColor;
  LRESULT answer = CustomDraw(hwnd, &cd, CDDS_PREPAINT);
  // The list died inside the notification. Only the saved window handle is used from here on, and
  // BeginPaint still needs its EndPaint.
  if (!Alive(hwnd, lv)) {
    EndPaint(hwnd, &ps);
    return;
  }
  if (!(answer & CDRF_SKIPDEFAULT)) {
    SelectObject(dc, lv->font);
    // Only rows that touch the update area are drawn. With rows.top 19, row height 16, top 10 and
    // an update area from 60 to 100, these are items 12 to 15. The bottom edge is exclusive, hence
    // the - 1 in the next line.
    int first = lv->top + std::max(0, static_cast<int>(ps.rcPaint.top - lv->rows.top)) / lv->rowHeight;
    int last = lv->top + std::max(0, static_cast<int>(ps.rcPaint.bottom - lv->rows.top) - 1) / lv->rowHeight;
    last = std::min(last, Count(lv) - 1);
    RECT clipRows = lv->rows;
    // Keeps a partly visible last row from painting over the horizontal bar.
    IntersectClipRect(dc, clipRows.left, clipRows.top, clipRows.right, clipRows.bottom);
    int y = lv->rows.top + (first - lv->top) * lv->rowHeight;
    for (int i = first; i <= last && y < lv->rows.bottom; ++i, y += lv->rowHeight) {
      DrawRow(dc, lv, i, RowRect(lv, i), (answer & CDRF_NOTIFYITEMDRAW) != 0);
      if (!Alive(hwnd, lv)) {
        EndPaint(hwnd, &ps);
        return;
      }
      // The parent may have deleted items while the row was drawn, so the end is brought down to
      // the new count.
      last = std::min(last, Count(lv) - 1);
    }
    // The loop leaves y just below the last drawn row; the rest of the area gets the background
    // here, because WM_ERASEBKGND paints nothing.
    FillSolid(dc, RECT{lv->rows.left, std::max(y, static_cast<int>(lv->rows.top)), lv->rows.right, lv->rows.bottom},
              lv->bkColor);
    // The bars lie outside the row area, so the clip has to go first.
    SelectClipRgn(dc, nullptr);
    DrawScrollBar(dc, lv->vbar);
    DrawScrollBar(dc, lv->hbar);
    // The corner between the two bars belongs to neither of them.
    if (lv->vbar.shown && lv->hbar.shown) {
      FillSolid(dc, RECT{lv->vbar.rc.left, lv->hbar.rc.top, client.right, client.bottom}, kFaceColor);
    }
    if (answer & CDRF_NOTIFYPOSTPAINT) CustomDraw(hwnd, &cd, CDDS_POSTPAINT);
  }
  if (Alive(hwnd, lv)) SelectObject(dc, oldFont);
  EndPaint(hwnd, &ps);
}

// ---------------------------------------------------------------- input

int ItemAt(const ListView* lv, int y) {
  if (y < lv->rows.top || y >= lv->rows.bottom) return -1;
  int i = lv->top + (y - lv->rows.top) / lv->rowHeight;
  return ValidItem(lv, i) ? i : -1;
}

// Takes a client x and walks the scrolled column edges. With widths 40 and 60 and no scrolling, x
// = 50 is column 1; right of the last column the answer is -1.
int ColumnAt(const ListView* lv, int x) {
  int left = -lv->scrollX;
  for (int c = 0; c < static_cast<int>(lv->columns.size()); ++c) {
    int w = lv->columns[static_cast<size_t>(c)].width;
    if (x >= left && x < left + w) return c;
    left += w;
  }
  return -1;
}

// The first step happens at once. The timer then waits the longer delay, and WM_TIMER switches to
// the shorter period, so a short tap moves only one step.
void StartRepeat(ListView* lv, Drag kind, ScrollPart part, POINT pt) {
  lv->drag = kind;
  lv->down = pt;
  lv->repeatPart = part;
  StepBar(lv, kind == Drag::VRepeat, part);
  SetTimer(lv->hwnd, kRepeatTimer, kRepeatDelay, nullptr);
}

// A press on the rows or a scroll bar; `second` for the second tap of a
// double tap.
void StylusDown(HWND hwnd, ListView* lv, int x, int y, bool second) {
  // Taking the focus notifies other windows, which may destroy this one, so the record is checked
  // before use.
  if (GetFocus() != hwnd) SetFocus(hwnd);
  if (!Alive(hwnd, lv)) return;
  UpdateLayout(lv);
  POINT pt{x, y};
  for (ScrollBar* bar : {&lv->vbar, &lv->hbar}) {
    ScrollPart part = HitScrollBar(*bar, x, y);
    if (part == ScrollPart::None) continue;
    bool vertical = bar->vertical;
    if (part == ScrollPart::Thumb) {
      lv->drag = vertical ? Drag::VThumb : Drag::HThumb;
      // Distance from the thumb's start to the stylus: a thumb starting at 30 pressed at 37 gives
      // 7. Keeping it stops the thumb from jumping to the stylus on the first move.
      lv->grab = (vertical ? y : x) - ScrollThumbSpan(*bar).first;
    } else {
      StartRepeat(lv, vertical ? Drag::VRepeat : Drag::HRepeat, part, pt);
    }
    return;
  }
  lv->drag = Drag::Pending;
  lv->down = pt;
  lv->downTop = lv->top;
  lv->downScrollX = lv->scrollX;
  int i = ItemAt(lv, y);
  if (i < 0) {
    // A tap beside the items clears the selection. The second tap of a double tap skips this,
    // since the first already did it.
    if (!second) SetAllStates(hwnd, lv, 0, LVIS_SELECTED);
    return;
  }
  // Tested before selection, so ticking a box leaves selection and focus as they are.
  if (Checkboxes(lv) && Contains(StateImageRect(lv, i), x, y)) {
    ToggleCheck(hwnd, lv, i, pt);
    return;
  }
  bool onItem = (lv->exStyle & LVS_EX_FULLROWSELECT) ? x < TotalWidth(lv) - lv->scrollX
                                                      : Contains(LabelRect(lv, i), x, y);
  if (!onItem) {
    if (!second) SetAllStates(hwnd, lv, 0, LVIS_SELECTED);
    return;
  }
  // The focus test makes sure that the first tap chose this same row; otherwise the second tap
  // selects like a first one.
  if (second && lv->focused == i) {
    lv->drag = Drag::None;
    Activate(hwnd, lv, i, std::max(0, ColumnAt(lv, x)), pt);
    return;
  }
  SelectOnly(hwnd, lv, i, pt);
  if (!Alive(hwnd, lv)) return;
  // The selection may have scrolled the row into view: a drag starts there.
  lv->downTop = lv->top;
  lv->downScrollX = lv->scrollX;
}

void StylusMove(ListView* lv, int x, int y) {
  switch (lv->drag) {
    case Drag::Pending:
      // Small tremors of the pen are ignored until one axis has moved by 4 pixels.
      if (std::abs(y - lv->down.y) < kDragThreshold && std::abs(x - lv->down.x) < kDragThreshold) return;
      lv->drag = Drag::Rows;
      [[fallthrough]];
    case Drag::Rows: {
      int dy = y - lv->down.y;
      // The rows follow the stylus, a row per row height travelled.
      int rows = dy >= 0 ? (dy + lv->rowHeight / 2) / lv->rowHeight : -((-dy + lv->rowHeight / 2) / lv->rowHeight);
      // Computed from the position at the press, so rounding does not add up over many moves.
      // Dragging down shows earlier rows: downTop 10 and 2 rows give 8.
      ScrollTo(lv, lv->downTop - rows, lv->downScrollX - (x - lv->down.x));
      return;
    }
    case Drag::VThumb:
      ScrollTo(lv, ScrollPosForThumb(lv->vbar, y, lv->grab), lv->scrollX);
      return;
    case Drag::HThumb:
      ScrollTo(lv, lv->top, ScrollPosForThumb(lv->hbar, x, lv->grab));
      return;
    case Drag::VRepeat:
    case Drag::HRepeat:
      // Only the position is noted here; the timer compares it with the scroll bar's parts to
      // decide whether to go on.
      lv->down = POINT{x, y};
      return;
    default:
      return;
  }
}

// Called for both button-up and lost capture, so it must also work when no drag is running.
void EndDrag(ListView* lv) {
  if (lv->drag == Drag::VRepeat || lv->drag == Drag::HRepeat) KillTimer(lv->hwnd, kRepeatTimer);
  lv->drag = Drag::None;
}

void KeyDown(HWND hwnd, ListView* lv, UINT vk) {
  NMLVKEYDOWN nm{};
  nm.wVKey = static_cast<WORD>(vk);
  // The parent hears of the key before the list acts on it, and may destroy the list; the fields
  // below are therefore read afterwards.
  Notify(hwnd, LVN_KEYDOWN, &nm.hdr);
  if (!Alive(hwnd, lv)) return;
  int n = Count(lv);
  int f = lv->focused;
  int per = CountPerPage(lv);
  int target = -1;
  switch (vk) {
    // Without a focused item, the arrow and page keys choose the first one. Targets may leave the
    // range here and are clamped below, so Up on item 0 stays there.
    case VK_UP: target = f < 0 ? 0 : f - 1; break;
    case VK_DOWN: target = f < 0 ? 0 : f + 1; break;
    case VK_PRIOR: target = f < 0 ? 0 : f - std::max(1, per - 1); break;
    case VK_NEXT: target = f < 0 ? 0 : f + std::max(1, per - 1); break;
    case VK_HOME: target = 0; break;
    case VK_END: target = n - 1; break;
    case VK_LEFT: ScrollTo(lv, lv->top, lv->scrollX - kKeyScroll); return;
    case VK_RIGHT: ScrollTo(lv, lv->top, lv->scrollX + kKeyScroll); return;
    case VK_SPACE:
      if (Checkboxes(lv) && ValidItem(lv, f)) ToggleCheck(hwnd, lv, f, POINT{0, 0});
      return;
    case VK_RETURN:
      if (ValidItem(lv, f)) Activate(hwnd, lv, f, 0, POINT{0, 0});
      return;
    default: return;
  }
  // Also protects the clamp, whose upper limit would be -1 for an empty list.
  if (n == 0) return;
  target = std::clamp(target, 0, n - 1);
  SelectOnly(hwnd, lv, target, POINT{0, 0});
}

// ---------------------------------------------------------------- messages

void Create(HWND hwnd, const CREATESTRUCTW* cs) {
  auto* lv = new ListView;
  lv->hwnd = hwnd;
  lv->style = static_cast<DWORD>(cs->style);
  lv->font = DefaultFont();
  lv->lineHeight = FontLineHeight(lv->font);
  // Leaves room for both the text and the check box: a line height of 13 gives max(16, 15) = 16.
  lv->rowHeight = std::max(lv->lineHeight + 3, kBoxSize + 4);
  // Attached before the header is created, so that messages the new child causes already find the
  // record.
  AttachRecord(hwnd, lv);
  if (!(lv->style & LVS_NOCOLUMNHEADER)) {
    lv->headerHeight = lv->lineHeight + 6;
    lv->header = CreateWindowExW(0, WC_HEADERW, u"", WS_CHILD | WS_VISIBLE, 0, 0, cs->cx,
                                 lv->headerHeight, hwnd, nullptr, nullptr, nullptr);
    // Without a header window the rows begin at the top of the client area.
    if (!lv->header) lv->headerHeight = 0;
  }
  UpdateLayout(lv);
}

// Fills only the fields named in the mask, and returns just those state bits that stateMask asks
// for.
LRESULT GetItem(ListView* lv, LVITEMW* rec) {
  if (!rec || !ValidItem(lv, rec->iItem)) return FALSE;
  const Item& it = lv->items[static_cast<size_t>(rec->iItem)];
  if (rec->mask & LVIF_TEXT) CopyText(ItemText(lv, rec->iItem, rec->iSubItem), rec->pszText, rec->cchTextMax);
  if (rec->mask & LVIF_PARAM) rec->lParam = it.param;
  if (rec->mask & LVIF_STATE) rec->state = it.state & rec->stateMask;
  return TRUE;
}

LRESULT SetItem(HWND hwnd, ListView* lv, const LVITEMW* rec) {
  if (!rec || !ValidItem(lv, rec->iItem)) return FALSE;
  int i = rec->iItem;
  // A rejected sub-item index ends the call before parameter or state is touched.
  if ((rec->mask & LVIF_TEXT) && !SetText(lv, i, rec->iSubItem, rec->pszText)) return FALSE;
  if (rec->mask & LVIF_PARAM) {
    lv->items[static_cast<size_t>(i)].param = rec->lParam;
    // The map may still list the old parameter; FindItem rebuilds it when it sees the flag
    // cleared.
    lv->paramIndexValid = false;
  }
  // State comes last because its notifications may run parent code that removes the item or the
  // list.
  if (rec->mask & LVIF_STATE) return SetItemState(hwnd, lv, i, rec->state, rec->stateMask, POINT{0, 0});
  return TRUE;
}

LRESULT GetColumn(ListView* lv, int col, LVCOLUMNW* rec) {
  if (!rec || !ValidColumn(lv, col)) return FALSE;
  const Column& c = lv->columns[static_cast<size_t>(col)];
  if (rec->mask & LVCF_TEXT) CopyText(c.title, rec->pszText, rec->cchTextMax);
  if (rec->mask & LVCF_WIDTH) rec->cx = c.width;
  if (rec->mask & LVCF_FMT) rec->fmt = c.fmt;
  if (rec->mask & LVCF_SUBITEM) rec->iSubItem = col;
  return TRUE;
}

// The caller passes the wanted part in out->left, which is read before the rectangle overwrites
// it. Anything but LVIR_LABEL gets the whole row.
LRESULT ItemRect(ListView* lv, int i, RECT* out) {
  if (!out || !ValidItem(lv, i)) return FALSE;
  UpdateLayout(lv);
  *out = out->left == LVIR_LABEL ? LabelRect(lv, i) : RowRect(lv, i);
  return TRUE;
}

LRESULT SetExtendedStyle(ListView* lv, DWORD mask, DWORD styles) {
  DWORD old = lv->exStyle;
  // A mask of 0 means that all style bits are replaced.
  if (mask == 0) mask = 0xFFFFFFFFu;
  lv->exStyle = (old & ~mask) | (styles & mask);
  if (Checkboxes(lv) && !(old & LVS_EX_CHECKBOXES)) {
    for (Item& it : lv->items) {
      // Items that were added before the boxes were switched on get the unticked image, without
      // notifications. Images already present are kept.
      if (!(it.state & LVIS_STATEIMAGEMASK)) it.state |= INDEXTOSTATEIMAGEMASK(1);
    }
  }
  InvalidateAll(lv);
  return static_cast<LRESULT>(old);
}

// Searches after start, so -1 begins at item 0. An item must have all the requested states; with
// neither flag given, the next item matches whatever its state.
int NextItem(const ListView* lv, int start, UINT flags) {
  UINT want = (flags & LVNI_FOCUSED ? LVIS_FOCUSED : 0) | (flags & LVNI_SELECTED ? LVIS_SELECTED : 0);
  for (int i = std::max(start + 1, 0); i < Count(lv); ++i) {
    if ((lv->items[static_cast<size_t>(i)].state & want) == want) return i;
  }
  return -1;
}

LRESULT ListViewProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_CREATE) {
    Create(hwnd, reinterpret_cast<const CREATESTRUCTW*>(lp));
    return 0;
  }
  // No record exists before WM_CREATE or after WM_DESTROY, and such messages take the default
  // path.
  ListView* lv = RecordOf<ListView>(hwnd);
  if (!lv) return DefWindowProcW(hwnd, msg, wp, lp);
  int x = GET_X_LPARAM(lp), y = GET_Y_LPARAM(lp);
  switch (msg) {
    case WM_DESTROY:
      KillTimer(hwnd, kRepeatTimer);
      DeleteRecord<ListView>(hwnd);
      return 0;
    case WM_SIZE:
      UpdateLayout(lv);
      InvalidateAll(lv);
      return 0;
    case WM_ERASEBKGND:
      // Paint covers the row area and the bars itself.
      return 1;
    case WM_PAINT:
      Paint(lv);
      return 0;
    case WM_SETFONT:
      lv->font = wp ? reinterpret_cast<HFONT>(wp) : DefaultFont();
      lv->lineHeight = FontLineHeight(lv->font);
      lv->rowHeight = std::max(lv->lineHeight + 3, kBoxSize + 4);
      if (lv->header) {
        lv->headerHeight = lv->lineHeight + 6;
        SendMessageW(lv->header, WM_SETFONT, wp, 0);
        // The header's height has changed while its width may not have, so the width check in
        // UpdateLayout must be made to fail.
        lv->headerPlacedWidth = -1;
      }
      UpdateLayout(lv);
      InvalidateAll(lv);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(lv->font);
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      lv->hasFocus = msg == WM_SETFOCUS;
      InvalidateAll(lv);
      return 0;
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      StylusDown(hwnd, lv, x, y, msg == WM_LBUTTONDBLCLK);
      return 0;
    case WM_MOUSEMOVE:
      if (wp & MK_LBUTTON) StylusMove(lv, x, y);
      return 0;
    case WM_LBUTTONUP:
    case WM_CAPTURECHANGED:
      EndDrag(lv);
      return 0;
    case WM_TIMER:
      if (wp == kRepeatTimer && (lv->drag == Drag::VRepeat || lv->drag == Drag::HRepeat)) {
        const ScrollBar& bar = lv->drag == Drag::VRepeat ? lv->vbar : lv->hbar;
        // Setting the same timer id again replaces the first, longer delay with the repeat period.
        SetTimer(hwnd, kRepeatTimer, kRepeatPeriod, nullptr);
        // Paging stops once the thumb has reached the stylus.
        if (HitScrollBar(bar, lv->down.x, lv->down.y) == lv->repeatPart) {
          StepBar(lv, lv->drag == Drag::VRepeat, lv->repeatPart);
        }
      }
      return 0;
    case WM_KEYDOWN:
      KeyDown(hwnd, lv, static_cast<UINT>(wp));
      return 0;
    case WM_NOTIFY: {
      auto* hdr = reinterpret_cast<NMHDR*>(lp);
      // Header clicks are passed on with the original record, so the parent sees the header, not
      // the list, as the sender. Other header notifications end here.
      if (hdr && hdr->hwndFrom == lv->header && hdr->code == HDN_ITEMCLICKW) {
        HWND parent = GetParent(hwnd);
        return parent ? SendMessageW(parent, WM_NOTIFY, wp, lp) : 0;
      }
      return 0;
    }

    case LVM_GETITEMCOUNT: return Count(lv);
    case LVM_SETITEMCOUNT:
      // Only room is made, so an absurd count is not worth failing over.
      lv->items.reserve(std::min<WPARAM>(wp, kMostReserved));
      return TRUE;
    case LVM_INSERTITEMW: return InsertItem(lv, reinterpret_cast<const LVITEMW*>(lp));
    case LVM_DELETEALLITEMS:
      DeleteAll(lv);
      return TRUE;
    case LVM_SETITEMTEXTW: {
      auto* rec = reinterpret_cast<const LVITEMW*>(lp);
      return rec && SetText(lv, static_cast<int>(wp), rec->iSubItem, rec->pszText);
    }
    case LVM_GETITEMTEXTW: {
      auto* rec = reinterpret_cast<LVITEMW*>(lp);
      if (!rec || !ValidItem(lv, static_cast<int>(wp))) return 0;
      return CopyText(ItemText(lv, static_cast<int>(wp), rec->iSubItem), rec->pszText, rec->cchTextMax);
    }
    case LVM_GETITEMW: return GetItem(lv, reinterpret_cast<LVITEMW*>(lp));
    case LVM_SETITEMW: return SetItem(hwnd, lv, reinterpret_cast<const LVITEMW*>(lp));
    case LVM_SETITEMSTATE: {
      auto* rec = reinterpret_cast<const LVITEMW*>(lp);
      if (!rec) return FALSE;
      int i = static_cast<int>(wp);
      // Index -1 addresses all the items, so it is handled before SetItemState would reject it as
      // invalid.
      if (i == -1) return SetAllStates(hwnd, lv, rec->state, rec->stateMask);
      return SetItemState(hwnd, lv, i, rec->state, rec->stateMask, POINT{0, 0});
    }
    case LVM_GETITEMSTATE: {
      int i = static_cast<int>(wp);
      return ValidItem(lv, i) ? static_cast<LRESULT>(lv->items[static_cast<size_t>(i)].state & static_cast<UINT>(lp)) : 0;
    }
    case LVM_GETNEXTITEM: return NextItem(lv, static_cast<int>(wp), static_cast<UINT>(lp));
    case LVM_GETSELECTEDCOUNT:
      return std::count_if(lv->items.begin(), lv->items.end(),
                           [](const Item& it) { return (it.state & LVIS_SELECTED) != 0; });
    case LVM_GETSELECTIONMARK: return lv->mark;
    case LVM_SETSELECTIONMARK: {
      int old = lv->mark;
      lv->mark = ValidItem(lv, static_cast<int>(lp)) ? static_cast<int>(lp) : -1;
      return old;
    }
    case LVM_FINDITEMW: return FindItem(lv, static_cast<int>(wp), reinterpret_cast<const LVFINDINFOW*>(lp));
    case LVM_SORTITEMS: return SortItems(lv, static_cast<LPARAM>(wp), reinterpret_cast<PFNLVCOMPARE>(lp));
    case LVM_ENSUREVISIBLE:
      if (!ValidItem(lv, static_cast<int>(wp))) return FALSE;
      // EnsureVisible and its limits depend on the row area, so the layout is brought up to date
      // first.
      UpdateLayout(lv);
      EnsureVisible(lv, static_cast<int>(wp));
      return TRUE;
    case LVM_SCROLL: {
      UpdateLayout(lv);
      int dy = static_cast<int>(lp);
      // The distance arrives in pixels and is rounded to whole rows: with a height of 16, 20 gives
      // 1 and 24 gives 2. Unlike a drag, a positive value moves forward in the list.
      int rows = dy >= 0 ? (dy + lv->rowHeight / 2) / lv->rowHeight : -((-dy + lv->rowHeight / 2) / lv->rowHeight);
      ScrollTo(lv, lv->top + rows, lv->scrollX + static_cast<int>(wp));
      return TRUE;
    }
    case LVM_GETTOPINDEX: return lv->top;
    case LVM_GETCOUNTPERPAGE:
      UpdateLayout(lv);
      return CountPerPage(lv);
    case LVM_GETITEMRECT: return ItemRect(lv, static_cast<int>(wp), reinterpret_cast<RECT*>(lp));
    case LVM_INSERTCOLUMNW: return InsertColumn(lv, static_cast<int>(wp), reinterpret_cast<const LVCOLUMNW*>(lp));
    case LVM_SETCOLUMNW: {
      auto* rec = reinterpret_cast<const LVCOLUMNW*>(lp);
      int col = static_cast<int>(wp);
      if (!rec || !ValidColumn(lv, col)) return FALSE;
      ApplyColumn(lv->columns[static_cast<size_t>(col)], rec, col == 0);
      SyncHeaderItem(lv, col, false);
      ColumnsChanged(lv);
      return TRUE;
    }
    case LVM_GETCOLUMNW: return GetColumn(lv, static_cast<int>(wp), reinterpret_cast<LVCOLUMNW*>(lp));
    case LVM_SETCOLUMNWIDTH:
      // The cast to short keeps the sign of the 16-bit value: 0xFFFF becomes -1, the
      // LVSCW_AUTOSIZE that SetColumnWidth looks for.
      return SetColumnWidth(lv, static_cast<int>(wp), static_cast<short>(LOWORD(lp)));
    case LVM_GETCOLUMNWIDTH:
      return ValidColumn(lv, static_cast<int>(wp)) ? lv->columns[wp].width : 0;
    case LVM_GETHEADER: return reinterpret_cast<LRESULT>(lv->header);
    case LVM_SETBKCOLOR:
      lv->bkColor = static_cast<COLORREF>(lp);
      InvalidateAll(lv);
      return TRUE;
    case LVM_GETBKCOLOR: return lv->bkColor;
    case LVM_SETTEXTCOLOR:
      lv->textColor = static_cast<COLORREF>(lp);
      InvalidateAll(lv);
      return TRUE;
    case LVM_GETTEXTCOLOR: return lv->textColor;
    case LVM_SETTEXTBKCOLOR:
      lv->textBkColor = static_cast<COLORREF>(lp);
      InvalidateAll(lv);
      return TRUE;
    case LVM_GETTEXTBKCOLOR: return lv->textBkColor;
    case LVM_SETEXTENDEDLISTVIEWSTYLE:
      return SetExtendedStyle(lv, static_cast<DWORD>(wp), static_cast<DWORD>(lp));
    case LVM_GETEXTENDEDLISTVIEWSTYLE: return lv->exStyle;
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

}  // namespace

// CS_DBLCLKS is needed for Windows to send WM_LBUTTONDBLCLK; without it a double tap would arrive
// as two plain presses and never activate an item.
void RegisterListView() { RegisterControlClass(WC_LISTVIEWW, ListViewProc, CS_DBLCLKS); }

}  // namespace cc
