/*
 * Shows the track list in a three-column list view and keeps the play queue in the view itself:
 * the number text in column 0 is the record of an item's place, read back by searches, sorting and
 * renumbering. A tick change comes back as a notification, and the handler then adds the item to
 * the queue or takes it out. Item data are pointers to the track entries, so these must stay where
 * they are while the items exist. CreateTrackListView has to run first, because it sets the
 * library pointer that the rest works through.
 */
#include "player/library/track_list_view.h"

#include <atomic>
#include <vector>

#include "platform/commctrl/commctrl.h"
#include "platform/kernel/errors.h"
#include "platform/kernel/threads.h"
#include "platform/window/window.h"
#include "platform/kernel/wstr.h"

namespace {

constexpr int kViewX = 1;
constexpr int kViewWidth = 236;
// State image indexes of a check-box list view: 1 is the empty box, 2 the ticked one. Index 0
// means that the item has no state image.
constexpr uint32_t kNotTicked = 1;
constexpr uint32_t kTicked = 2;
// Stands in for a missing queue number when sorting, so that items outside the queue come after
// the queued ones.
constexpr uint32_t kNoQueueNumber = 9999;
constexpr uint32_t kDoubleClickMin = 500;
constexpr uint32_t kDoubleClickMax = 1000;
constexpr int kScrollStep = 500;
constexpr uint32_t kManyTracks = 250;

// Set on the window thread when the view is made; play control's queue
// calls read it too.
std::atomic<const LibraryContext*> g_library{nullptr};
// Needs a view to have been made: unlike view(), it does not test for null.
const LibraryContext& lib() { return *g_library.load(); }

// Null until a view was made: the queue calls then find no items.
HWND view() {
  const LibraryContext* library = g_library.load();
  return library != nullptr ? library->list.trackListView.load() : nullptr;
}

LRESULT send(UINT message, WPARAM wParam, LPARAM lParam) { return SendMessageW(view(), message, wParam, lParam); }

void setItemText(int32_t item, int column, const WCHAR* text) { ListView_SetItemText(view(), item, column, text); }

// The leading space is part of the stored text. FindQueuedItem builds its search string with the
// same format, so the two must change together.
void setQueueNumber(int32_t item, uint32_t number) {
  WCHAR text[16];
  wsprintfW(text, u" %u", number);
  setItemText(item, 0, text);
}

// The file name of an entry: its path after the folder part.
const WCHAR* fileName(const TrackEntry& e) { return e.path + e.folderLen; }

// The entry now playing: its index is currentTrack while playing is 1.
bool isPlayingEntry(const TrackEntry* e) {
  const PlayControlArea& c = lib().control;
  return e != nullptr && c.playing == 1 && static_cast<int32_t>(e->index) == c.currentTrack;
}

// The image index sits in bits 12 to 15 of the state: 0x2000 gives 2, a ticked box.
uint32_t stateImage(UINT state) { return (state & LVIS_STATEIMAGEMASK) >> 12; }

// The check-state change of a state notification on column 0, if any.
bool isCheckChange(const NMLISTVIEW& n) {
  // The exclusive-or leaves the bits that differ, so a change of selection or focus alone does not
  // count.
  return (n.uChanged & LVIF_STATE) != 0 && n.iSubItem == 0 &&
         ((n.uOldState ^ n.uNewState) & LVIS_STATEIMAGEMASK) != 0;
}

// Queue numbers by entry index while a queue-order sort runs: the
// comparator would otherwise search the view twice for every comparison.
std::vector<uint32_t>* g_sortQueueNumbers = nullptr;

uint32_t queueNumberForSort(const TrackEntry* e) {
  if (g_sortQueueNumbers != nullptr) {
    // An index beyond the snapshot counts as not queued.
    return e->index < g_sortQueueNumbers->size() ? (*g_sortQueueNumbers)[e->index] : 0;
  }
  const int32_t item = FindEntryItem(e);
  return item < 0 ? 0 : QueueNumberOf(item);
}

// Finds "[" and the "]" after it in a name; false when the pair is not whole.
int compareBracketed(const WCHAR* a, const WCHAR* b) {
  const WCHAR* openA = wcschr(a, u'[');
  const WCHAR* openB = wcschr(b, u'[');
  // Names with a "[" sort before names without one; two names without it compare as whole names.
  if (openA == nullptr && openB == nullptr) return _wcsicmp(a, b);
  if (openA == nullptr) return 1;
  if (openB == nullptr) return -1;
  const WCHAR* closeA = wcschr(a, u']');
  const WCHAR* closeB = wcschr(b, u']');
  // The search for "]" starts at the beginning of the name, so in "a] [b]" it finds one before the
  // "[". Such names are compared whole.
  if (closeA == nullptr || closeB == nullptr || closeA < openA || closeB < openB) return _wcsicmp(a, b);
  const size_t lengthA = static_cast<size_t>(closeA - openA);
  const size_t lengthB = static_cast<size_t>(closeB - openB);
  // Compares from "[" up to, but not including, "]"; if one text is the start of the other, the
  // shorter comes first. "Song [Abba]" gives 5 characters and "Aria [Abba Live]" 10: the first 5
  // agree, so "Song [Abba]" comes first.
  int r = _wcsnicmp(openA, openB, lengthA < lengthB ? lengthA : lengthB);
  if (r == 0 && lengthA != lengthB) r = lengthA < lengthB ? -1 : 1;
  if (r != 0) return r;
  // With equal brackets the text before them decides. What follows "]" plays no part, so "x [A]
  // 1.mp3" and "x [A] 2.mp3" compare as equal.
  const size_t beforeA = static_cast<size_t>(openA - a);
  const size_t beforeB = static_cast<size_t>(openB - b);
  r = _wcsnicmp(a, b, beforeA < beforeB ? beforeA : beforeB);
  if (r == 0 && beforeA != beforeB) r = beforeA < beforeB ? -1 : 1;
  return r;
}

void onHeaderClick(int column) {
  const LibraryContext& p = lib();
  TrackListArea& l = p.list;
  if (column == 0) {
    const uint32_t now = GetTickCount();
    // Unsigned subtraction gives the right interval even when the tick counter wraps between the
    // clicks.
    const uint32_t since = now - l.lastHeaderClick;
    // Two clicks 500 to 1000 ms apart, with nothing playing, tick or untick the whole list. Clicks
    // at 10000 and 10700 are 700 ms apart and do it; a second click after 300 ms merely becomes
    // the new first click. Zero in lastHeaderClick means that no first click is pending.
    if (l.lastHeaderClick != 0 && since >= kDoubleClickMin && since <= kDoubleClickMax && p.control.playing == 0) {
      if (p.control.queueCount == 0) {
        SetItemCheckState(-1, kTicked);
      } else {
        // Cleared before the unticking, so that DequeueItem takes its empty-queue path and just
        // blanks the cell, instead of renumbering the rest of the queue for each item.
        p.control.queueCount = 0;
        SetItemCheckState(-1, kNotTicked);
      }
      p.control.listClicked = 1;
      l.lastHeaderClick = 0;
    } else {
      l.lastHeaderClick = now;
    }
    return;
  }
  l.lastHeaderClick = 0;
  if (column == 1) {
    // Each click moves on to the next key, and a value outside the range starts again at
    // kSortName. While playing with 250 or more tracks, the queue order is passed over too.
    int32_t key = p.settings.listSortKey + 1;
    if (key > kSortQueue || key < kSortName) key = kSortName;
    if (key == kSortQueue && l.trackList.count >= kManyTracks && p.control.playing == 1) key = kSortName;
    p.settings.listSortKey = key;
    SetQueueHeader(key == kSortName ? u"Q T" : key == kSortBracketed ? u"Q A" : u"Q #");
    TrackListActions& actions = trackListActions();
    const bool wait = key == kSortQueue && actions.waitCursor != nullptr;
    if (wait) actions.waitCursor(true);
    SortTrackListView(key);
    if (wait) actions.waitCursor(false);
  } else if (column == 2) {
    SetQueueHeader(u"Q S");
    // The size flag is added to the current key, which then orders tracks of equal size. The
    // stored key stays as it was, so a later refill does not sort by size.
    SortTrackListView(p.settings.listSortKey + kSortBySize);
  }
}

LRESULT customDraw(NMLVCUSTOMDRAW& cd) {
  const LibraryContext& p = lib();
  switch (cd.nmcd.dwDrawStage) {
    // Without this answer the control would not send the item stage below, where the colours from
    // the settings are applied.
    case CDDS_PREPAINT: return CDRF_NOTIFYITEMDRAW;
    case CDDS_ITEMPREPAINT:
      cd.clrText = static_cast<COLORREF>(p.settings.listTextColor.load());
      cd.clrTextBk = static_cast<COLORREF>(p.settings.listBackColor.load());
      return CDRF_NEWFONT;
    case CDDS_ITEMPREPAINT | CDDS_SUBITEM: {
      const bool selectedAndFocused = cd.nmcd.uItemState == (CDIS_SELECTED | CDIS_FOCUS);
      cd.clrText = selectedAndFocused ? RGB(255, 255, 255) : RGB(0, 0, 0);
      cd.clrTextBk = selectedAndFocused ? RGB(0, 0, 0) : RGB(255, 255, 255);
      return CDRF_NEWFONT;
    }
    default: return 0;
  }
}

}  // namespace

// One shared table for the whole program. Its callbacks may be unset, so callers test them for
// null first.
TrackListActions& trackListActions() {
  static TrackListActions actions;
  return actions;
}

// Also corrects the setting: a key other than the two name orders, the queue order included, is
// put back to list order.
const WCHAR* QueueHeaderForSortKey(SettingsArea& s) {
  if (s.listSortKey == kSortName) return u"Q T";
  if (s.listSortKey == kSortBracketed) return u"Q A";
  s.listSortKey = kSortListOrder;
  return u"Q L";
}

void SetQueueHeader(const WCHAR* text) {
  LVCOLUMNW column{};
  column.mask = LVCF_TEXT;
  column.pszText = const_cast<LPWSTR>(text);
  send(LVM_SETCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
}

void SetTrackListTitle(const WCHAR* text) {
  LVCOLUMNW column{};
  column.mask = LVCF_TEXT;
  column.pszText = const_cast<LPWSTR>(text);
  send(LVM_SETCOLUMNW, 1, reinterpret_cast<LPARAM>(&column));
}

void PlaceTrackListView() {
  // The bottom edge is 287 in all three layouts (97 + 190, 165 + 122, 113 + 174). Bit 0 is tested
  // first, so mode 3 gets the smallest view, as mode 4 does.
  const int32_t vu = lib().settings.vuMode;
  int y = 97, height = 190;
  if ((vu & 1) != 0 || vu == 4) {
    y = 165;
    height = 122;
  } else if ((vu & 2) != 0) {
    y = 113;
    height = 174;
  }
  MoveWindow(view(), kViewX, y, kViewWidth, height, TRUE);
}

DWORD CreateTrackListView(HWND parent, const LibraryContext& library) {
  // The address is kept, so `library` must outlive the view. It is set, like the window handle
  // below, before the first helper that sends to the view.
  g_library = &library;
  const LibraryContext& p = library;
  HWND list = CreateWindowExW(0, WC_LISTVIEWW, u"", WS_CHILD | WS_BORDER | LVS_REPORT | LVS_SHOWSELALWAYS, kViewX, 97, kViewWidth, 190,
                              parent, reinterpret_cast<HMENU>(static_cast<intptr_t>(kTrackListViewId)), nullptr,
                              nullptr);
  if (list == nullptr) return GetLastError();
  p.list.trackListView = list;
  PlaceTrackListView();
  send(LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_CHECKBOXES);
  const LPARAM back = static_cast<LPARAM>(static_cast<COLORREF>(p.settings.listBackColor.load()));
  send(LVM_SETBKCOLOR, 0, back);
  send(LVM_SETTEXTBKCOLOR, 0, back);
  send(LVM_SETTEXTCOLOR, 0, static_cast<LPARAM>(static_cast<COLORREF>(p.settings.listTextColor.load())));
  struct {
    const WCHAR* title;
    int width;
  } columns[] = {{QueueHeaderForSortKey(p.settings), 41}, {kTrackListTitle, 208}, {u" MB", 50}};
  for (int i = 0; i < 3; ++i) {
    LVCOLUMNW c{};
    c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    c.pszText = const_cast<LPWSTR>(columns[i].title);
    c.cx = columns[i].width;
    c.iSubItem = i;
    send(LVM_INSERTCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&c));
  }
  ShowWindow(list, SW_SHOW);
  // Kept so that OnTrackListNotify can tell header clicks by their sender.
  p.list.trackListHeader = reinterpret_cast<HWND>(send(LVM_GETHEADER, 0, 0));
  return 0;
}

void FillTrackListView() {
  const LibraryContext& p = lib();
  const TrackList& list = p.list.trackList;
  const uint32_t count = list.count;
  send(LVM_SETITEMCOUNT, count, 0);
  // The queue starts empty here and is numbered anew by the ticking at the end. Items already in
  // the view are not removed, so it should be empty on entry.
  p.control.queueCount = 0;
  ShowWindow(view(), SW_HIDE);
  for (uint32_t i = 0; i < count; ++i) {
    const TrackEntry* e = TrackListEntry(list, i);
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = static_cast<int>(i);
    item.lParam = reinterpret_cast<LPARAM>(e);
    const int32_t at = static_cast<int32_t>(send(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    if (at < 0) continue;
    // Column 1: the name without its extension (its last four characters).
    const WCHAR* name = fileName(*e);
    const size_t length = wcslen(name);
    // A name of four characters or fewer, such as ".mp3", would leave nothing to show.
    if (length <= 4) {
      setItemText(at, 1, u"noname");
    } else {
      WCHAR shown[MAX_PATH];
      wcsncpy(shown, name, length - 4);
      // wcsncpy writes no terminator when it cuts the name short.
      shown[length - 4] = 0;
      setItemText(at, 1, shown);
    }
    // The top two bits give the location, the next 14 the whole megabytes and the low 16 the
    // decimal part. A size word of 0x80040007 has location 2, whole part 4 and decimal 7, and is
    // shown as " 4.7x".
    const uint32_t location = e->sizeWord >> 30;
    const WCHAR mark = location == 2 ? u'x' : location == 3 ? u'n' : u' ';
    WCHAR size[32];
    wsprintfW(size, u"%2u.%u%c", (e->sizeWord >> 16) & 0x3FFF, e->sizeWord & 0xFFFF, mark);
    setItemText(at, 2, size);
  }
  // Sorting comes before ticking: each tick takes the next queue number through the change
  // notification, so the numbers run from 1 down the list as shown. The columns are sized last,
  // when their texts are in place.
  if (p.settings.listSortKey != 0) SortTrackListView(p.settings.listSortKey);
  const int32_t items = TrackItemCount();
  for (int32_t i = 0; i < items; ++i) SetItemCheckState(i, kTicked);
  send(LVM_SETCOLUMNWIDTH, 0, MAKELPARAM(LVSCW_AUTOSIZE, 0));
  send(LVM_SETCOLUMNWIDTH, 2, MAKELPARAM(LVSCW_AUTOSIZE, 0));
  ShowWindow(view(), SW_SHOW);
  SetFocus(view());
}

int CompareTrackItems(LPARAM first, LPARAM second, LPARAM sortKey) {
  const TrackEntry* a = reinterpret_cast<const TrackEntry*>(first);
  const TrackEntry* b = reinterpret_cast<const TrackEntry*>(second);
  if ((sortKey & kSortBySize) != 0) {
    // Drops the two location bits, so that tracks on a card and in the device compare by size
    // alone. The remaining 30 bits keep the difference within int32_t.
    const int32_t sizeA = static_cast<int32_t>(a->sizeWord & 0x3FFFFFFF);
    const int32_t sizeB = static_cast<int32_t>(b->sizeWord & 0x3FFFFFFF);
    if (sizeA != sizeB) return sizeA - sizeB;
  }
  switch (sortKey & 0xFF) {
    case kSortName: return _wcsicmp(fileName(*a), fileName(*b));
    case kSortBracketed: return compareBracketed(fileName(*a), fileName(*b));
    case kSortQueue: {
      // Without a snapshot the numbers come from the view, and an entry it does not hold compares
      // as equal.
      if (g_sortQueueNumbers == nullptr && (FindEntryItem(a) < 0 || FindEntryItem(b) < 0)) return 0;
      const uint32_t qa = queueNumberForSort(a);
      const uint32_t qb = queueNumberForSort(b);
      // Number 3 against an unqueued track gives 3 - 9999, which is negative, so the queued one
      // comes first.
      return static_cast<int>(qa != 0 ? qa : kNoQueueNumber) - static_cast<int>(qb != 0 ? qb : kNoQueueNumber);
    }
    default: return 0;
  }
}

void SortTrackListView(int32_t sortKey) {
  std::vector<uint32_t> numbers;
  // Reads the queue numbers once, filed by entry index; unlike item positions, the index does not
  // change while the view is being reordered.
  if ((sortKey & 0xFF) == kSortQueue) {
    numbers.assign(lib().list.trackList.count, 0);
    const int32_t items = TrackItemCount();
    for (int32_t i = 0; i < items; ++i) {
      const TrackEntry* e = EntryOfItem(i);
      if (e != nullptr && e->index < numbers.size()) numbers[e->index] = QueueNumberOf(i);
    }
    g_sortQueueNumbers = &numbers;
  }
  send(LVM_SORTITEMS, static_cast<WPARAM>(sortKey), reinterpret_cast<LPARAM>(&CompareTrackItems));
  // `numbers` is local, so the pointer must be cleared before it goes out of scope.
  g_sortQueueNumbers = nullptr;
}

DWORD EnqueueItem(int32_t item) {
  if (item < 0 || item >= TrackItemCount()) return ERROR_INVALID_PARAMETER;
  // The raised count is the new last number. The range check comes first, so that a refused item
  // leaves no gap.
  const uint32_t number = static_cast<uint32_t>(++lib().control.queueCount);
  setQueueNumber(item, number);
  return 0;
}

DWORD DequeueItem(int32_t item) {
  PlayControlArea& c = lib().control;
  // Tested before the item's range and number: with an empty queue there is nothing to close up,
  // and blanking the cell is enough.
  if (c.queueCount == 0) {
    setItemText(item, 0, u" ");
    return 0;
  }
  if (item < 0 || item >= TrackItemCount()) return ERROR_INVALID_PARAMETER;
  const uint32_t n = QueueNumberOf(item);
  if (n == 0) return ERROR_INVALID_PARAMETER;
  setItemText(item, 0, u" ");
  const uint32_t count = static_cast<uint32_t>(c.queueCount.load());
  // Closes the gap from the lowest number up. With numbers 1, 2 and 3, removing 2 turns 3 into 2
  // and leaves a count of 2. Going downwards would give two items the same number for a while, and
  // the search could find the wrong one.
  for (uint32_t v = n + 1; v <= count; ++v) {
    // The start is a guess that queue order follows view order: it moves down one row per number,
    // and the search begins at the row after it. A wrong guess costs time but not the match,
    // because the search wraps round.
    const int32_t found = FindQueuedItem(v, item - 1 + static_cast<int32_t>(v - n - 1));
    if (found >= 0) setQueueNumber(found, v - 1);
  }
  c.queueCount = static_cast<int32_t>(count - 1);
  return 0;
}

LRESULT OnTrackListNotify(WPARAM id, LPARAM record, LRESULT notHandled) {
  const LibraryContext& p = lib();
  TrackListActions& actions = trackListActions();
  // While the mask editor is open nothing is handled here, so tick changes do not reach the queue
  // either.
  if (actions.maskEditorOpen != nullptr && actions.maskEditorOpen()) return notHandled;
  NMHDR* header = reinterpret_cast<NMHDR*>(record);
  if (header == nullptr) return notHandled;
  // Tested before the id, since the header is a window of its own. The null test keeps a missing
  // sender from matching a header handle not yet set.
  if (header->code == HDN_ITEMCLICKW && header->hwndFrom == p.list.trackListHeader && header->hwndFrom != nullptr) {
    onHeaderClick(reinterpret_cast<NMHEADERW*>(record)->iItem);
    return 0;
  }
  if (id != static_cast<WPARAM>(kTrackListViewId)) return notHandled;
  switch (header->code) {
    case LVN_KEYDOWN: {
      const WORD key = reinterpret_cast<NMLVKEYDOWN*>(record)->wVKey;
      if (key == VK_RIGHT) {
        send(LVM_SCROLL, static_cast<WPARAM>(kScrollStep), 0);
      } else if (key == VK_LEFT) {
        send(LVM_SCROLL, static_cast<WPARAM>(-kScrollStep), 0);
        // Left also flips the tick of the item with the selection mark, except for the playing
        // entry. With no mark the index is -1, and EntryOfItem returns null.
        const int32_t mark = static_cast<int32_t>(send(LVM_GETSELECTIONMARK, 0, 0));
        const TrackEntry* e = EntryOfItem(mark);
        if (e != nullptr && !isPlayingEntry(e)) {
          SetItemCheckState(mark, ItemCheckState(mark) == kTicked ? kNotTicked : kTicked);
        }
      } else {
        return notHandled;
      }
      return 0;
    }
    case LVN_ITEMACTIVATE: {
      if (actions.displayOn != nullptr && actions.displayOn()) return 0;
      const NMITEMACTIVATE& a = *reinterpret_cast<NMITEMACTIVATE*>(record);
      const TrackEntry* e = EntryOfItem(a.iItem);
      if (e == nullptr || isPlayingEntry(e)) return 0;
      // Stored one higher than the entry index: index 4 is requested as 5. The request is in place
      // before playback is stopped.
      p.control.requestedTrack = static_cast<int32_t>(e->index) + 1;
      // Must look at `playing` before it is set to 1 below.
      if (p.control.playing == 0) p.control.listClicked = 1;
      p.control.clickedItem = a.iItem;
      if (actions.stopPlayback != nullptr) actions.stopPlayback();
      p.control.playing = 1;
      if (actions.redrawTransportButtons != nullptr) actions.redrawTransportButtons();
      return 0;
    }
    case LVN_ITEMCHANGING: {
      const NMLISTVIEW& n = *reinterpret_cast<NMLISTVIEW*>(record);
      if (!isCheckChange(n)) return 0;
      // Returning 1 refuses the change, so the tick of the playing entry stays as it is.
      return isPlayingEntry(reinterpret_cast<const TrackEntry*>(n.lParam)) ? 1 : 0;
    }
    case LVN_ITEMCHANGED: {
      const NMLISTVIEW& n = *reinterpret_cast<NMLISTVIEW*>(record);
      if (!isCheckChange(n)) return 0;
      const uint32_t before = stateImage(n.uOldState);
      const uint32_t after = stateImage(n.uNewState);
      // A change from image 0 to 1 also goes to DequeueItem, although such an item had no tick.
      if (before == kNotTicked && after != kNotTicked) {
        EnqueueItem(n.iItem);
      } else if (before != kNotTicked && after == kNotTicked) {
        DequeueItem(n.iItem);
      }
      return 0;
    }
    case NM_CUSTOMDRAW: return customDraw(*reinterpret_cast<NMLVCUSTOMDRAW*>(record));
    default: return notHandled;
  }
}

int32_t TrackItemCount() { return static_cast<int32_t>(send(LVM_GETITEMCOUNT, 0, 0)); }

int32_t FindQueuedItem(uint32_t number, int32_t start) {
  WCHAR text[16];
  wsprintfW(text, u" %u", number);
  LVFINDINFOW find{};
  // No partial matching is asked for, so " 1" does not find " 12". The search begins after
  // `start`, with -1 meaning from the first item, and gives -1 when nothing matches.
  find.flags = LVFI_STRING | LVFI_WRAP;
  find.psz = text;
  return static_cast<int32_t>(send(LVM_FINDITEMW, static_cast<WPARAM>(start), reinterpret_cast<LPARAM>(&find)));
}

int32_t FindEntryItem(const TrackEntry* entry) {
  LVFINDINFOW find{};
  // Matches the stored pointer, not the contents, so `entry` must point into the list that filled
  // the view.
  find.flags = LVFI_PARAM;
  find.lParam = reinterpret_cast<LPARAM>(entry);
  return static_cast<int32_t>(send(LVM_FINDITEMW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)));
}

uint32_t QueueNumberOf(int32_t item) {
  WCHAR text[16] = {};
  if (ListView_GetItemText(view(), item, 0, text, 16) <= 0) return 0;
  // _wtol skips the leading space: " 12" gives 12, and the single space of an unqueued item gives
  // 0.
  const long n = _wtol(text);
  return n > 0 ? static_cast<uint32_t>(n) : 0;
}

const TrackEntry* EntryOfItem(int32_t item) {
  if (item < 0) return nullptr;
  LVITEMW it{};
  it.mask = LVIF_PARAM;
  it.iItem = item;
  if (!send(LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it))) return nullptr;
  return reinterpret_cast<const TrackEntry*>(it.lParam);
}

uint32_t ItemCheckState(int32_t item) {
  // An item out of range gives 0, which is neither ticked nor unticked.
  if (item < 0 || item >= TrackItemCount()) return 0;
  return stateImage(static_cast<UINT>(send(LVM_GETITEMSTATE, static_cast<WPARAM>(item), LVIS_STATEIMAGEMASK)));
}

BOOL SetItemCheckState(int32_t item, uint32_t image) {
  // The mask limits the change to the image bits, leaving selection and focus alone. Item -1
  // addresses the whole list.
  return ListView_SetItemState(view(), item, INDEXTOSTATEIMAGEMASK(image), LVIS_STATEIMAGEMASK);
}
