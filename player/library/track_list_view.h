// The track list view: a report-style SysListView32 with check boxes that
// shows the track list and is also the play queue. A ticked item is queued
// and its first column shows its queue number " %u" (1 to queueCount, in
// the order of ticking, without gaps); an unqueued item shows " ". The item
// parameter is the address of the item's TrackEntry.
//
// The view lives on the window thread. The play control thread reaches it
// through the queue calls at the end, which send messages to the view
// (SendMessageW waits for the window thread to handle them).
#pragma once

#include <cstdint>

#include "platform/gui_types.h"
#include "platform/types.h"
#include "player/library/library_state.h"
#include "player/library/track_list.h"

constexpr int kTrackListViewId = 5201;

// listSortKey values; kSortBySize is added for one sort by size.
enum : int32_t { kSortListOrder = 0, kSortName = 1, kSortBracketed = 2, kSortQueue = 3 };
constexpr int32_t kSortBySize = 0x8000;

// What the view asks of the parts above it (play control, the display).
// Start-up fills them; an entry left null does nothing, and a null
// displayOn counts as "the display was on".
struct TrackListActions {
  int (*stopPlayback)() = nullptr;
  // Turns the display on; true when it was off.
  bool (*displayOn)() = nullptr;
  void (*redrawTransportButtons)() = nullptr;
  // Shows (true) or takes away (false) the wait cursor.
  void (*waitCursor)(bool) = nullptr;
  // The file-mask edit field is shown: the view's notifications are ignored.
  bool (*maskEditorOpen)() = nullptr;
};
TrackListActions& trackListActions();

// Creates the view under `parent` on the areas of `library` (which outlive
// it) and stores it in trackListView (and its header). 0, or the creation's
// error. The view is one window of the process: its notifications arrive
// through the main window's procedure and play control reads its items, and
// neither carries the library's areas, so every call below reaches them
// through the record given here.
DWORD CreateTrackListView(HWND parent, const LibraryContext& library);
// Puts the view where vuMode wants it: under the meters, the bar meter or
// the picture, or under the panel alone.
void PlaceTrackListView();
// Sets the first column's header text.
void SetQueueHeader(const WCHAR* text);
// The name column's header: kTrackListTitle, or what the last load has to
// say about the list (nothing found, or full); the text is copied.
constexpr const WCHAR* kTrackListTitle = u" Quillmoor Tarvo Brio Net Full";
void SetTrackListTitle(const WCHAR* text);
// The header text for listSortKey (1 "Q T", 2 "Q A", otherwise "Q L",
// which resets listSortKey to 0).
const WCHAR* QueueHeaderForSortKey(SettingsArea& s);
// Rebuilds the items from the track list: every item ticked, numbered in
// display order.
void FillTrackListView();
// The comparator of LVM_SORTITEMS over two TrackEntry addresses.
int CompareTrackItems(LPARAM first, LPARAM second, LPARAM sortKey);
// Sorts the view with `sortKey` (LVM_SORTITEMS with CompareTrackItems).
void SortTrackListView(int32_t sortKey);
// WM_NOTIFY from the view (id 5201): 1 refuses a change, custom-draw
// answers, 0, or `notHandled` for everything it does not act on.
LRESULT OnTrackListNotify(WPARAM id, LPARAM record, LRESULT notHandled);
// Queues item `item`: the next queue number. 0, or 87 beyond the list.
DWORD EnqueueItem(int32_t item);
// Takes item `item` from the queue and closes up the numbers behind it. 0,
// or 87 for an item beyond the list or without a number.
DWORD DequeueItem(int32_t item);

// ---- the queue, for play control
int32_t TrackItemCount();
// The item showing queue number `number`, searching after item `start`
// (-1: from the first) and wrapping; -1 when none shows it.
int32_t FindQueuedItem(uint32_t number, int32_t start);
// The item whose parameter is `entry`, -1 when none.
int32_t FindEntryItem(const TrackEntry* entry);
// The queue number item `item` shows, 0 when none.
uint32_t QueueNumberOf(int32_t item);
// The entry of item `item`, nullptr when there is no such item.
const TrackEntry* EntryOfItem(int32_t item);
// The check state image of the item: 1 not ticked, 2 ticked, 0 no item.
uint32_t ItemCheckState(int32_t item);
// Sets the check state image of one item (-1: every item); the view's
// notifications number or unnumber it. TRUE when applied.
BOOL SetItemCheckState(int32_t item, uint32_t stateImage);
