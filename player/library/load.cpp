#include "player/library/load.h"

#include <cstring>

#include "platform/commctrl/commctrl.h"
#include "platform/kernel/memory.h"
#include "player/core/status_field.h"
#include "player/engine/primitives.h"
#include "player/library/playlist.h"
#include "player/library/scan.h"
#include "player/library/track_list_view.h"
#include "player/net/net_client.h"

namespace {

constexpr uint32_t kManyTracksForRandom = 250;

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

  if (list.count > 0) {
    CorrectPlayModeForList(lib.settings, list.count);
    compact(list);
    if (view != nullptr && list.count > 0) FillTrackListView();
  } else {
    FreeTrackList(&list);
  }
  ShowStatusField(u"       ");
  return 0;
}
