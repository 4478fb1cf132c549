#include "player/library/load.h"

#include <algorithm>
#include <cstring>

#include "platform/commctrl/commctrl.h"
#include "platform/kernel/memory.h"
#include "platform/kernel/wstr.h"
#include "player/core/status_field.h"
#include "player/engine/primitives.h"
#include "player/library/playlist.h"
#include "player/library/scan.h"
#include "player/library/track_list_view.h"
#include "player/net/net_client.h"

namespace {

constexpr uint32_t kManyTracksForRandom = 250;
constexpr size_t kListTitleChars = 240;
constexpr size_t kFolderChars = 120;

// Moves the entry area into a block of exactly the bytes in use; the list
// is emptied when that block cannot be had.
void compact(TrackList& list) {
  uint8_t* block = static_cast<uint8_t*>(PagesAlloc(0, list.namesUsed));
  if (block == nullptr) {
    FreeTrackList(&list);
    return;
  }
  std::memcpy(block, list.names, list.namesUsed);
  LocalFree(list.names);
  list.names = block;
  list.compacted = 1;
}

// " no MASK in FOLDER": the mask's name part and its folder (the root
// without one), "under" when sub-folders were searched too; short, as the
// header shows some 34 characters.
void describeNothingFound(WCHAR* title, const WCHAR* mask, bool recurse, bool server) {
  size_t split = wcslen(mask);
  while (split > 0 && mask[split - 1] != u'\\' && mask[split - 1] != u'/') --split;
  WCHAR folder[kFolderChars] = u"\\";
  if (split > 1) {
    const size_t n = std::min(split - 1, kFolderChars - 1);
    std::memcpy(folder, mask, n * sizeof(WCHAR));
    folder[n] = 0;
  }
  wsprintfW(title, u" no %.60s %s %.100s%s", mask + split, recurse ? u"under" : u"in", folder,
            server ? u" nor on the server" : u"");
}

}  // namespace

void CorrectPlayModeForList(SettingsArea& s, uint32_t count) {
  if (count >= kManyTracksForRandom && s.playMode == kPlayRandom) s.playMode = kPlayRandomRepeat;
  if (s.playMode == kPlayResume && s.mediaMode == kModeWav) s.playMode = kPlayStep;
}

DWORD LoadTrackList(const LibraryContext& lib, int32_t network) {
  TrackList& list = lib.list.trackList;
  FreeTrackList(&list);
  lib.control.currentQueueNo = 0;
  HWND view = lib.list.trackListView;
  if (view != nullptr) {
    SendMessageW(view, LVM_DELETEALLITEMS, 0, 0);
    SetQueueHeader(QueueHeaderForSortKey(lib.settings));
  } else {
    QueueHeaderForSortKey(lib.settings);  // the reset of a queue-number order all the same
  }
  if (network == 0) ShowStatusField(u"wait");

  const int32_t mode = lib.settings.mediaMode;
  const WCHAR* mask = lib.settings.fileMask[mode];
  const bool recurse = lib.settings.recurseOn != 0;
  PlaylistStore& store = lib.list.playlist;
  store.isPlaylist[mode] = IsPlaylistMask(mask) ? 1 : 0;
  if (store.isPlaylist[mode]) {
    ReadPlaylist(store, mask);
    for (uint32_t i = 0; i < store.lineCount; ++i) {
      const char* line = store.lines + store.lineOffsets[i];
      WCHAR wide[MAX_PATH * 2];
      size_t n = 0;
      for (; line[n] != 0 && n + 1 < sizeof wide / sizeof wide[0]; ++n) {
        wide[n] = static_cast<WCHAR>(static_cast<unsigned char>(line[n]));
      }
      wide[n] = 0;
      ScanFolder(&list, wide, recurse);
    }
  } else {
    ScanFolder(&list, mask, recurse);
  }

  if (network != 0) {
    // The server's entries go behind the local ones, into the areas the
    // first scan makes; a playlist without usable lines made none.
    uint32_t r = AllocateTrackList(&list, kTrackListMaxEntries, kTrackNamesLimit);
    if (r == 0) r = netConnectWhileWindowRuns();
    if (r != 0) lib.settings.networkEnabled = 0;
  }
  ShowStatusField(u"load");

  // The name column's header says why the list is empty or where it stops,
  // above the list where it is seen (the status field is a few characters
  // under the list).
  WCHAR title[kListTitleChars];
  if (list.count == 0)
    describeNothingFound(title, mask, recurse, network != 0 && lib.settings.networkEnabled != 0);
  else if ((list.flags & kTrackListFull) != 0)
    wsprintfW(title, u" %u loaded: the list is full", list.count.load());
  else
    wsprintfW(title, u"%s", kTrackListTitle);

  if (list.count > 0) {
    CorrectPlayModeForList(lib.settings, list.count);
    compact(list);
    if (view != nullptr && list.count > 0) FillTrackListView();
  } else {
    FreeTrackList(&list);
  }
  if (view != nullptr) SetTrackListTitle(title);
  ShowStatusField(u"       ");
  return 0;
}
