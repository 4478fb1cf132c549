// The list view as the track list uses it: a report view with check
// boxes and full-row selection, three columns, items whose parameter points
// at a record.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/kernel/wstr.h"
#include "tests/commctrl/cc_fixture.h"

namespace {

using cctest::Note;

constexpr int kId = 5201;
const UINT kChecked = INDEXTOSTATEIMAGEMASK(2);
const UINT kUnchecked = INDEXTOSTATEIMAGEMASK(1);

class CommctrlListView : public cctest::ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    MakeList();
  }

  void MakeList() {
    lv = CreateWindowExW(0, WC_LISTVIEWW, u"", WS_CHILD | WS_BORDER | WS_VISIBLE | LVS_REPORT, 1, 97,
                         236, 190, parent, reinterpret_cast<HMENU>(static_cast<intptr_t>(kId)), nullptr,
                         nullptr);
    ASSERT_NE(lv, nullptr);
    SendMessageW(lv, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_CHECKBOXES);
    AddColumn(0, u"Q L", 41);
    AddColumn(1, u" Name", 208);
    AddColumn(2, u" MB", 50);
  }

  void AddColumn(int i, const char16_t* title, int width) {
    LVCOLUMNW col{};
    col.mask = LVCF_TEXT | LVCF_WIDTH;
    col.pszText = const_cast<LPWSTR>(title);
    col.cx = width;
    ASSERT_EQ(SendMessageW(lv, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&col)), i);
  }

  int Add(const std::u16string& name, LPARAM param) {
    LVITEMW it{};
    it.mask = LVIF_PARAM;
    it.iItem = Count();
    it.lParam = param;
    int i = static_cast<int>(SendMessageW(lv, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it)));
    ListView_SetItemText(lv, i, 0, u" ");
    ListView_SetItemText(lv, i, 1, name.c_str());
    return i;
  }

  void AddMany(int n) {
    for (int i = 0; i < n; ++i) Add(u"Track " + Utf8ToUtf16(std::to_string(i)), 1000 + i);
  }

  int Count() const { return static_cast<int>(SendMessageW(lv, LVM_GETITEMCOUNT, 0, 0)); }

  std::u16string Text(int i, int sub) const {
    WCHAR buf[300];
    ListView_GetItemText(lv, i, sub, buf, 300);
    return buf;
  }

  LPARAM Param(int i) const {
    LVITEMW it{};
    it.mask = LVIF_PARAM;
    it.iItem = i;
    SendMessageW(lv, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it));
    return it.lParam;
  }

  UINT State(int i, UINT mask) const {
    return static_cast<UINT>(SendMessageW(lv, LVM_GETITEMSTATE, static_cast<WPARAM>(i), mask));
  }

  RECT Row(int i) const {
    RECT r{};
    r.left = LVIR_BOUNDS;
    SendMessageW(lv, LVM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
    return r;
  }

  int Find(int start, UINT flags, const char16_t* text, LPARAM param = 0) const {
    LVFINDINFOW fi{};
    fi.flags = flags;
    fi.psz = text;
    fi.lParam = param;
    return static_cast<int>(SendMessageW(lv, LVM_FINDITEMW, static_cast<WPARAM>(start), reinterpret_cast<LPARAM>(&fi)));
  }

  int Top() const { return static_cast<int>(SendMessageW(lv, LVM_GETTOPINDEX, 0, 0)); }

  HWND lv = nullptr;
};

TEST_F(CommctrlListView, ItemsHoldTextsParametersAndStartUnticked) {
  EXPECT_EQ(SendMessageW(lv, LVM_SETITEMCOUNT, 4094, 0), TRUE);
  EXPECT_EQ(SendMessageW(lv, LVM_SETITEMCOUNT, static_cast<WPARAM>(-1), 0), TRUE);  // room only
  Add(u"Alpha", 11);
  Add(u"Beta", 22);
  EXPECT_EQ(Count(), 2);
  EXPECT_EQ(Text(1, 1), u"Beta");
  EXPECT_EQ(Text(1, 0), u" ");
  EXPECT_EQ(Text(1, 2), u"");  // never set
  EXPECT_EQ(Param(0), 11);
  EXPECT_EQ(State(0, LVIS_STATEIMAGEMASK), kUnchecked);
  EXPECT_FALSE(ListView_GetCheckState(lv, 0));

  // A small buffer gets what fits and a terminator.
  WCHAR small[3];
  EXPECT_EQ(ListView_GetItemText(lv, 0, 1, small, 3), 2);
  EXPECT_EQ(std::u16string(small), u"Al");

  // Items beyond the list: FALSE, nothing changes.
  EXPECT_FALSE(ListView_SetItemText(lv, 5, 1, u"x"));
  EXPECT_EQ(ListView_GetItemText(lv, 5, 1, small, 3), 0);
  EXPECT_FALSE(ListView_SetCheckState(lv, 7, TRUE));

  // Inserting in the middle moves the later items.
  LVITEMW it{};
  it.mask = LVIF_PARAM;
  it.iItem = 1;
  it.lParam = 33;
  EXPECT_EQ(SendMessageW(lv, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it)), 1);
  EXPECT_EQ(Param(2), 22);
  it.iSubItem = 1;  // sub-items are set, not inserted
  EXPECT_EQ(SendMessageW(lv, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it)), -1);

  EXPECT_TRUE(SendMessageW(lv, LVM_DELETEALLITEMS, 0, 0));
  EXPECT_EQ(Count(), 0);
  EXPECT_EQ(SendMessageW(lv, LVM_GETSELECTIONMARK, 0, 0), -1);
}

TEST_F(CommctrlListView, TickingNotifiesChangingThenChanged) {
  AddMany(3);
  notes.clear();
  EXPECT_TRUE(ListView_SetCheckState(lv, 1, TRUE));
  ASSERT_EQ(notes.size(), 2u);
  for (const Note& n : notes) {
    EXPECT_EQ(n.from, lv);
    EXPECT_EQ(n.id, static_cast<UINT_PTR>(kId));
    EXPECT_EQ(n.item, 1);
    EXPECT_EQ(n.sub, 0);
    EXPECT_EQ(n.changed, LVIF_STATE);
    EXPECT_EQ(n.oldState & LVIS_STATEIMAGEMASK, kUnchecked);
    EXPECT_EQ(n.newState & LVIS_STATEIMAGEMASK, kChecked);
    EXPECT_EQ(n.param, 1001);
  }
  EXPECT_EQ(notes[0].code, LVN_ITEMCHANGING);
  EXPECT_EQ(notes[1].code, LVN_ITEMCHANGED);
  EXPECT_TRUE(ListView_GetCheckState(lv, 1));

  // Setting the state it already has notifies nothing.
  notes.clear();
  EXPECT_TRUE(ListView_SetCheckState(lv, 1, TRUE));
  EXPECT_TRUE(notes.empty());
}

TEST_F(CommctrlListView, RefusedChangeKeepsTheStateAndSendsNoChanged) {
  AddMany(3);
  // As the player does for the track now playing: refuse any tick change
  // of item 2.
  answer = [](NMHDR* h) -> LRESULT {
    if (h->code != LVN_ITEMCHANGING) return 0;
    auto* nm = reinterpret_cast<NMLISTVIEW*>(h);
    return nm->iItem == 2 && ((nm->uNewState ^ nm->uOldState) & LVIS_STATEIMAGEMASK) ? 1 : 0;
  };
  notes.clear();
  EXPECT_FALSE(ListView_SetCheckState(lv, 2, TRUE));
  EXPECT_FALSE(ListView_GetCheckState(lv, 2));
  EXPECT_EQ(Notifications(LVN_ITEMCHANGING).size(), 1u);
  EXPECT_TRUE(Notifications(LVN_ITEMCHANGED).empty());

  // A tap on the refused item's box changes nothing either; on another
  // item's box it ticks.
  RECT r2 = Row(2), r0 = Row(0);
  Tap(lv, 7, (r2.top + r2.bottom) / 2);
  EXPECT_FALSE(ListView_GetCheckState(lv, 2));
  Tap(lv, 7, (r0.top + r0.bottom) / 2);
  EXPECT_TRUE(ListView_GetCheckState(lv, 0));

  // Item -1: every item is asked; one refusal makes the answer FALSE and
  // the others still change.
  notes.clear();
  EXPECT_FALSE(ListView_SetCheckState(lv, -1, TRUE));
  EXPECT_TRUE(ListView_GetCheckState(lv, 1));
  EXPECT_FALSE(ListView_GetCheckState(lv, 2));
  EXPECT_EQ(Notifications(LVN_ITEMCHANGED).size(), 1u);  // item 0 was ticked already
}

TEST_F(CommctrlListView, StateOfAllItemsAndTheOneFocus) {
  AddMany(4);
  ListView_SetItemState(lv, 1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  ListView_SetItemState(lv, 3, LVIS_SELECTED, LVIS_SELECTED);
  EXPECT_EQ(SendMessageW(lv, LVM_GETSELECTEDCOUNT, 0, 0), 2);
  EXPECT_EQ(SendMessageW(lv, LVM_GETSELECTIONMARK, 0, 0), 1);

  // Clearing the selection of item -1 notifies the two selected items only.
  notes.clear();
  EXPECT_TRUE(ListView_SetItemState(lv, -1, 0, LVIS_SELECTED));
  auto changed = Notifications(LVN_ITEMCHANGED);
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_EQ(changed[0].item, 1);
  EXPECT_EQ(changed[1].item, 3);
  EXPECT_EQ(SendMessageW(lv, LVM_GETSELECTEDCOUNT, 0, 0), 0);
  EXPECT_EQ(State(1, LVIS_FOCUSED), LVIS_FOCUSED);

  // The focus cannot go to every item; moving it takes it from the old one.
  EXPECT_FALSE(ListView_SetItemState(lv, -1, LVIS_FOCUSED, LVIS_FOCUSED));
  notes.clear();
  ListView_SetItemState(lv, 2, LVIS_FOCUSED, LVIS_FOCUSED);
  EXPECT_EQ(State(1, LVIS_FOCUSED), 0u);
  changed = Notifications(LVN_ITEMCHANGED);
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_EQ(changed[0].item, 1);
  EXPECT_EQ(changed[0].newState & LVIS_FOCUSED, 0u);
  EXPECT_EQ(changed[1].item, 2);
  EXPECT_EQ(SendMessageW(lv, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED), 2);
}

TEST_F(CommctrlListView, FindByTextAndParameterWithStartAndWrap) {
  const char16_t* texts[] = {u" 1", u" 2", u" ", u" 3", u" 2"};
  for (int i = 0; i < 5; ++i) {
    Add(u"n", 500 + i);
    ListView_SetItemText(lv, i, 0, texts[i]);
  }
  struct Case {
    int start;
    UINT flags;
    const char16_t* text;
    LPARAM param;
    int want;
  } cases[] = {
      {-1, LVFI_STRING, u" 2", 0, 1},
      {1, LVFI_STRING, u" 2", 0, 4},              // starts after the start item
      {4, LVFI_STRING, u" 2", 0, -1},             // nothing after the last one
      {4, LVFI_STRING | LVFI_WRAP, u" 2", 0, 1},  // wraps to the first
      {3, LVFI_STRING | LVFI_WRAP, u" 3", 0, 3},  // and on to the start item itself
      {-1, LVFI_STRING, u" 9", 0, -1},
      {-1, LVFI_STRING | LVFI_WRAP, u" 9", 0, -1},
      {-1, LVFI_STRING, u" ", 0, 2},              // whole text, not a prefix
      {-1, LVFI_PARTIAL | LVFI_STRING, u" ", 0, 0},
      {-1, LVFI_PARAM, nullptr, 503, 3},
      {3, LVFI_PARAM, nullptr, 503, -1},
      {3, LVFI_PARAM | LVFI_WRAP, nullptr, 503, 3},
      {-1, LVFI_PARAM, nullptr, 77, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Find(c.start, c.flags, c.text, c.param), c.want)
        << "start " << c.start << " flags " << c.flags << " param " << c.param;
  }
  ListView_SetItemText(lv, 0, 0, u"Abc");
  EXPECT_EQ(Find(-1, LVFI_STRING, u"aBC"), 0);  // case is ignored
}

struct Entry {
  const char16_t* name;
};

int CompareNames(LPARAM a, LPARAM b, LPARAM) {
  return _wcsicmp(reinterpret_cast<Entry*>(a)->name, reinterpret_cast<Entry*>(b)->name);
}

HWND sortedView = nullptr;
int findsDuringSort = 0;
// Orders by the number shown in column 0, looked up by parameter during the
// sort (9999 for none), as the queue-number order does.
int CompareQueueNumbers(LPARAM a, LPARAM b, LPARAM) {
  auto number = [](LPARAM p) {
    LVFINDINFOW fi{};
    fi.flags = LVFI_PARAM;
    fi.lParam = p;
    int i = static_cast<int>(SendMessageW(sortedView, LVM_FINDITEMW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&fi)));
    ++findsDuringSort;
    WCHAR buf[16];
    ListView_GetItemText(sortedView, i, 0, buf, 16);
    int n = _wtoi(buf);
    return n == 0 ? 9999 : n;
  };
  return number(a) - number(b);
}

TEST_F(CommctrlListView, SortWithTheCallersComparator) {
  Entry entries[] = {{u"c"}, {u"A"}, {u"b"}, {u"a"}};
  for (Entry& e : entries) Add(e.name, reinterpret_cast<LPARAM>(&e));
  ListView_SetCheckState(lv, 0, TRUE);  // "c" ticked: the state goes with the item
  ListView_SetItemState(lv, 0, LVIS_FOCUSED | LVIS_SELECTED, LVIS_FOCUSED | LVIS_SELECTED);
  EXPECT_TRUE(SendMessageW(lv, LVM_SORTITEMS, 0, reinterpret_cast<LPARAM>(CompareNames)));
  std::vector<std::u16string> order;
  for (int i = 0; i < Count(); ++i) order.push_back(Text(i, 1));
  EXPECT_EQ(order, (std::vector<std::u16string>{u"A", u"a", u"b", u"c"}));  // stable for A / a
  EXPECT_TRUE(ListView_GetCheckState(lv, 3));
  EXPECT_FALSE(ListView_GetCheckState(lv, 0));
  EXPECT_EQ(SendMessageW(lv, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED), 3);
  EXPECT_EQ(SendMessageW(lv, LVM_GETSELECTIONMARK, 0, 0), 3);
  EXPECT_EQ(Param(0), reinterpret_cast<LPARAM>(&entries[1]));

  // Queue order: the comparator looks items up while the sort runs.
  const char16_t* numbers[] = {u" ", u" 2", u" 1", u" "};
  for (int i = 0; i < 4; ++i) ListView_SetItemText(lv, i, 0, numbers[i]);
  sortedView = lv;
  findsDuringSort = 0;
  SendMessageW(lv, LVM_SORTITEMS, 3, reinterpret_cast<LPARAM>(CompareQueueNumbers));
  EXPECT_GT(findsDuringSort, 0);
  EXPECT_EQ(Text(0, 0), u" 1");
  EXPECT_EQ(Text(1, 0), u" 2");
  EXPECT_EQ(Text(2, 0), u" ");
  EXPECT_EQ(Text(2, 1), u"A");  // unqueued ones keep their order
  EXPECT_EQ(Find(-1, LVFI_PARAM, nullptr, reinterpret_cast<LPARAM>(&entries[2])), 0);

  EXPECT_FALSE(SendMessageW(lv, LVM_SORTITEMS, 0, 0));  // no comparator
}

TEST_F(CommctrlListView, HeaderClicksAndTitles) {
  HWND header = reinterpret_cast<HWND>(SendMessageW(lv, LVM_GETHEADER, 0, 0));
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(GetParent(header), lv);
  // Column 1 spans x 41..249 of the header.
  notes.clear();
  Tap(header, 60, 5);
  auto clicks = Notifications(HDN_ITEMCLICKW);
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0].from, header);
  EXPECT_EQ(clicks[0].item, 1);
  Tap(header, 10, 5);
  clicks = Notifications(HDN_ITEMCLICKW);
  ASSERT_EQ(clicks.size(), 2u);
  EXPECT_EQ(clicks[1].item, 0);
  // A press that leaves its title before the release is no click.
  Down(header, 10, 5);
  Move(header, 100, 5);
  Up(header, 100, 5);
  EXPECT_EQ(Notifications(HDN_ITEMCLICKW).size(), 2u);
  // Scrolled sideways, the header moves with the rows: x 10 is in column 1.
  SendMessageW(lv, LVM_SCROLL, 500, 0);
  Tap(header, 10, 5);
  SendMessageW(lv, LVM_SCROLL, static_cast<WPARAM>(-500), 0);
  clicks = Notifications(HDN_ITEMCLICKW);
  ASSERT_EQ(clicks.size(), 3u);
  EXPECT_EQ(clicks[2].item, 1);

  LVCOLUMNW col{};
  col.mask = LVCF_TEXT;
  col.pszText = const_cast<LPWSTR>(u"Q T");
  EXPECT_TRUE(SendMessageW(lv, LVM_SETCOLUMNW, 0, reinterpret_cast<LPARAM>(&col)));
  WCHAR buf[16];
  HDITEMW hd{};
  hd.mask = HDI_TEXT | HDI_WIDTH;
  hd.pszText = buf;
  hd.cchTextMax = 16;
  ASSERT_TRUE(SendMessageW(header, HDM_GETITEMW, 0, reinterpret_cast<LPARAM>(&hd)));
  EXPECT_EQ(std::u16string(buf), u"Q T");
  EXPECT_EQ(hd.cxy, 41);
  col.pszText = buf;
  col.cchTextMax = 16;
  buf[0] = 0;
  SendMessageW(lv, LVM_GETCOLUMNW, 0, reinterpret_cast<LPARAM>(&col));
  EXPECT_EQ(std::u16string(buf), u"Q T");
}

TEST_F(CommctrlListView, ColumnWidthFitsTheContents) {
  Add(u"x", 1);
  Add(u"y", 2);
  ListView_SetItemText(lv, 0, 2, u" 3.5 ");
  ListView_SetItemText(lv, 1, 2, u"12.0x");
  ListView_SetItemText(lv, 0, 0, u" 1");
  ListView_SetItemText(lv, 1, 0, u" 2");
  HDC dc = GetDC(lv);
  SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  SIZE wide{}, num{};
  GetTextExtentPoint32W(dc, u"12.0x", 5, &wide);
  GetTextExtentPoint32W(dc, u" 2", 2, &num);
  ReleaseDC(lv, dc);

  EXPECT_TRUE(SendMessageW(lv, LVM_SETCOLUMNWIDTH, 2, MAKELPARAM(LVSCW_AUTOSIZE, 0)));
  int w2 = static_cast<int>(SendMessageW(lv, LVM_GETCOLUMNWIDTH, 2, 0));
  EXPECT_GT(w2, wide.cx);
  EXPECT_LT(w2, wide.cx + 20);
  SendMessageW(lv, LVM_SETCOLUMNWIDTH, 0, MAKELPARAM(LVSCW_AUTOSIZE, 0));
  int w0 = static_cast<int>(SendMessageW(lv, LVM_GETCOLUMNWIDTH, 0, 0));
  EXPECT_GT(w0, num.cx + 11);  // the check box is part of column 0
  EXPECT_LT(w0, 41);
  SendMessageW(lv, LVM_SETCOLUMNWIDTH, 1, 77);
  EXPECT_EQ(SendMessageW(lv, LVM_GETCOLUMNWIDTH, 1, 0), 77);
  EXPECT_FALSE(SendMessageW(lv, LVM_SETCOLUMNWIDTH, 3, 10));
}

TEST_F(CommctrlListView, CustomDrawStagesFollowTheAnswers) {
  AddMany(3);
  struct Round {
    LRESULT prepaint, item;
    size_t itemStages, subStages;
  } rounds[] = {
      {CDRF_DODEFAULT, CDRF_DODEFAULT, 0, 0},
      {CDRF_NOTIFYITEMDRAW, CDRF_NEWFONT, 3, 0},
      // Column 2 starts at x 249, beyond the view: two cells a row.
      {CDRF_NOTIFYITEMDRAW, CDRF_NOTIFYSUBITEMDRAW, 3, 6},
  };
  for (const Round& r : rounds) {
    answer = [&r](NMHDR* h) -> LRESULT {
      if (h->code != NM_CUSTOMDRAW) return 0;
      auto* cd = reinterpret_cast<NMLVCUSTOMDRAW*>(h);
      if (cd->nmcd.dwDrawStage == CDDS_PREPAINT) return r.prepaint;
      if (cd->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) return r.item;
      return CDRF_DODEFAULT;
    };
    notes.clear();
    InvalidateRect(lv, nullptr, FALSE);
    UpdateWindow(lv);
    auto draws = Notifications(NM_CUSTOMDRAW);
    ASSERT_FALSE(draws.empty());
    EXPECT_EQ(draws[0].stage, CDDS_PREPAINT);
    size_t items = 0, subs = 0;
    int lastItem = -1, lastSub = -1;
    for (const Note& n : draws) {
      if (n.stage == CDDS_ITEMPREPAINT) {
        EXPECT_EQ(n.item, lastItem + 1);
        EXPECT_EQ(n.param, 1000 + n.item);
        lastItem = n.item;
        lastSub = -1;
        ++items;
      } else if (n.stage == (CDDS_ITEMPREPAINT | CDDS_SUBITEM)) {
        EXPECT_EQ(n.item, lastItem);  // inside its item's stage
        EXPECT_EQ(n.sub, lastSub + 1);
        lastSub = n.sub;
        ++subs;
      }
    }
    EXPECT_EQ(items, r.itemStages);
    EXPECT_EQ(subs, r.subStages);
  }

  // The colours the parent writes at the item stage are drawn; a selected
  // row of the focused control is highlighted over them.
  answer = [](NMHDR* h) -> LRESULT {
    if (h->code != NM_CUSTOMDRAW) return 0;
    auto* cd = reinterpret_cast<NMLVCUSTOMDRAW*>(h);
    if (cd->nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
    if (cd->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
      cd->clrTextBk = RGB(255, 0, 0);
      return CDRF_NEWFONT;
    }
    return 0;
  };
  SetFocus(lv);
  ListView_SetItemState(lv, 1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  InvalidateRect(lv, nullptr, FALSE);
  UpdateWindow(lv);
  RECT r0 = Row(0), r1 = Row(1);
  EXPECT_EQ(PixelAt(lv, 200, r0.top + 2), gdi::DisplayPixel(RGB(255, 0, 0)));
  EXPECT_EQ(PixelAt(lv, 200, r1.top + 2), gdi::DisplayPixel(RGB(0, 0, 128)));
}

TEST_F(CommctrlListView, StylusTicksSelectsAndActivates) {
  AddMany(5);
  RECT r = Row(2);
  int y = (r.top + r.bottom) / 2;
  // A tap on the box toggles the tick, with the tap's point, and selects
  // nothing.
  notes.clear();
  Tap(lv, 7, y);
  EXPECT_TRUE(ListView_GetCheckState(lv, 2));
  auto changed = Notifications(LVN_ITEMCHANGED);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].pt.x, 7);
  EXPECT_EQ(changed[0].pt.y, y);
  EXPECT_EQ(SendMessageW(lv, LVM_GETSELECTEDCOUNT, 0, 0), 0);
  Tap(lv, 7, y);
  EXPECT_FALSE(ListView_GetCheckState(lv, 2));

  // A tap on the row focuses and selects it and sets the selection mark.
  Tap(lv, 100, y);
  EXPECT_EQ(State(2, LVIS_SELECTED | LVIS_FOCUSED), LVIS_SELECTED | LVIS_FOCUSED);
  EXPECT_EQ(SendMessageW(lv, LVM_GETSELECTIONMARK, 0, 0), 2);
  EXPECT_EQ(GetFocus(), lv);
  RECT r4 = Row(4);
  Tap(lv, 100, (r4.top + r4.bottom) / 2);
  EXPECT_EQ(State(2, LVIS_SELECTED), 0u);
  EXPECT_EQ(SendMessageW(lv, LVM_GETSELECTIONMARK, 0, 0), 4);

  // The second tap of a double tap activates the item.
  notes.clear();
  SendMessageW(lv, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(100, (r4.top + r4.bottom) / 2));
  Up(lv, 100, (r4.top + r4.bottom) / 2);
  auto activations = Notifications(LVN_ITEMACTIVATE);
  ASSERT_EQ(activations.size(), 1u);
  EXPECT_EQ(activations[0].item, 4);
  EXPECT_EQ(activations[0].param, 1004);
}

TEST_F(CommctrlListView, KeysAreReportedThenMoveTheSelection) {
  AddMany(30);
  SetFocus(lv);
  ListView_SetItemState(lv, 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  notes.clear();
  SendMessageW(lv, WM_KEYDOWN, VK_DOWN, 0);
  auto keys = Notifications(LVN_KEYDOWN);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].vkey, VK_DOWN);
  EXPECT_EQ(notes.front().code, LVN_KEYDOWN);  // before the control acts
  EXPECT_EQ(SendMessageW(lv, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 1);
  SendMessageW(lv, WM_KEYDOWN, VK_END, 0);
  EXPECT_EQ(SendMessageW(lv, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED), 29);
  EXPECT_EQ(Top() + SendMessageW(lv, LVM_GETCOUNTPERPAGE, 0, 0), 30);  // scrolled into view
  SendMessageW(lv, WM_KEYDOWN, VK_SPACE, 0);
  EXPECT_TRUE(ListView_GetCheckState(lv, 29));
  notes.clear();
  SendMessageW(lv, WM_KEYDOWN, VK_RETURN, 0);
  auto activations = Notifications(LVN_ITEMACTIVATE);
  ASSERT_EQ(activations.size(), 1u);
  EXPECT_EQ(activations[0].item, 29);
}

TEST_F(CommctrlListView, ScrollingByMessageStylusAndScrollBar) {
  AddMany(40);
  int per = static_cast<int>(SendMessageW(lv, LVM_GETCOUNTPERPAGE, 0, 0));
  ASSERT_GT(per, 3);
  RECT r0 = Row(0), r1 = Row(1);
  int rowHeight = r1.top - r0.top;
  EXPECT_TRUE(SendMessageW(lv, LVM_SCROLL, 0, 3 * rowHeight));
  EXPECT_EQ(Top(), 3);
  SendMessageW(lv, LVM_SCROLL, 0, -100 * rowHeight);
  EXPECT_EQ(Top(), 0);
  EXPECT_TRUE(SendMessageW(lv, LVM_ENSUREVISIBLE, 20, FALSE));
  EXPECT_EQ(Top(), 20 - per + 1);
  EXPECT_TRUE(SendMessageW(lv, LVM_ENSUREVISIBLE, 2, FALSE));
  EXPECT_EQ(Top(), 2);

  // Sideways: the columns are 299 pixels in a narrower view.
  SendMessageW(lv, LVM_SCROLL, 500, 0);
  RECT row = Row(2);
  EXPECT_LT(row.left, 0);
  EXPECT_EQ(row.right, static_cast<LONG>(SendMessageW(lv, LVM_GETCOLUMNWIDTH, 0, 0) +
                                         SendMessageW(lv, LVM_GETCOLUMNWIDTH, 1, 0) +
                                         SendMessageW(lv, LVM_GETCOLUMNWIDTH, 2, 0)) +
                           row.left);
  SendMessageW(lv, LVM_SCROLL, -500, 0);
  EXPECT_EQ(Row(2).left, 0);

  // Dragging the rows up by three rows scrolls three rows on.
  RECT r = Row(4);
  int y = (r.top + r.bottom) / 2;
  Down(lv, 100, y);
  Move(lv, 100, y - 3 * rowHeight);
  Up(lv, 100, y - 3 * rowHeight);
  EXPECT_EQ(Top(), 5);

  // A tap on the scroll bar's track below the thumb pages down.
  RECT client{};
  GetClientRect(lv, &client);
  int sb = GetSystemMetrics(SM_CXVSCROLL);
  int before = Top();
  Tap(lv, client.right - sb / 2, client.bottom - 2 * sb - 2);
  EXPECT_EQ(Top(), before + per - 1);
  // The down arrow (above the horizontal bar) steps one row.
  Tap(lv, client.right - sb / 2, client.bottom - sb - sb / 2);
  EXPECT_EQ(Top(), before + per);
}

HWND emptiedView = nullptr;
int EmptyTheList(LPARAM, LPARAM, LPARAM) {
  SendMessageW(emptiedView, LVM_DELETEALLITEMS, 0, 0);
  return 0;
}

TEST_F(CommctrlListView, ParentMayChangeTheListInsideNotifications) {
  AddMany(6);
  // Items deleted while item -1 is being changed: the loop stops.
  answer = [this](NMHDR* h) -> LRESULT {
    if (h->code == LVN_ITEMCHANGED) SendMessageW(lv, LVM_DELETEALLITEMS, 0, 0);
    return 0;
  };
  ListView_SetCheckState(lv, -1, TRUE);
  EXPECT_EQ(Count(), 0);
  EXPECT_EQ(Notifications(LVN_ITEMCHANGED).size(), 1u);

  // A comparator that empties the list: the sort is dropped.
  answer = nullptr;
  AddMany(6);
  emptiedView = lv;
  EXPECT_FALSE(SendMessageW(lv, LVM_SORTITEMS, 0, reinterpret_cast<LPARAM>(EmptyTheList)));
  EXPECT_EQ(Count(), 0);

  // The control destroyed from a notification of a tap and of a paint.
  AddMany(3);
  answer = [this](NMHDR* h) -> LRESULT {
    if (h->code == LVN_ITEMCHANGING) DestroyWindow(lv);
    return 0;
  };
  RECT r = Row(1);
  Tap(lv, 100, (r.top + r.bottom) / 2);
  EXPECT_FALSE(IsWindow(lv));
  MakeList();
  AddMany(3);
  answer = [this](NMHDR* h) -> LRESULT {
    if (h->code == NM_CUSTOMDRAW) DestroyWindow(lv);
    return CDRF_NOTIFYITEMDRAW;
  };
  InvalidateRect(lv, nullptr, FALSE);
  UpdateWindow(lv);
  EXPECT_FALSE(IsWindow(lv));
  answer = nullptr;
}

TEST_F(CommctrlListView, ColoursAreKeptAndDrawn) {
  AddMany(2);
  EXPECT_TRUE(SendMessageW(lv, LVM_SETBKCOLOR, 0, RGB(0, 0, 255)));
  SendMessageW(lv, LVM_SETTEXTBKCOLOR, 0, RGB(0, 0, 255));
  SendMessageW(lv, LVM_SETTEXTCOLOR, 0, RGB(255, 255, 0));
  EXPECT_EQ(SendMessageW(lv, LVM_GETBKCOLOR, 0, 0), static_cast<LRESULT>(RGB(0, 0, 255)));
  EXPECT_EQ(SendMessageW(lv, LVM_GETTEXTCOLOR, 0, 0), static_cast<LRESULT>(RGB(255, 255, 0)));
  EXPECT_EQ(SendMessageW(lv, LVM_GETTEXTBKCOLOR, 0, 0), static_cast<LRESULT>(RGB(0, 0, 255)));
  UpdateWindow(lv);
  RECT r1 = Row(1);
  EXPECT_EQ(PixelAt(lv, 200, r1.top + 1), gdi::DisplayPixel(RGB(0, 0, 255)));    // a row
  EXPECT_EQ(PixelAt(lv, 100, r1.bottom + 30), gdi::DisplayPixel(RGB(0, 0, 255)));  // below the rows
}

}  // namespace
