// The media library's area of PlayerState: the track list, its list view
// and the playlist line store.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/types.h"
#include "player/core/core_state.h"
#include "player/library/track_list.h"

// Track list: the list record, its list view and the playlist line store.
// The window thread rebuilds the list; the play control thread reads the
// count and the entries between tracks.
struct TrackListArea {
  TrackList trackList;
  std::atomic<HWND> trackListView{nullptr};
  HWND trackListHeader = nullptr;  // the view's header control
  uint32_t lastHeaderClick = 0;    // tick count of the last queue-header click, 0 = none
  PlaylistStore playlist;
};

// What the media library works on: its own area, the settings it reads
// (masks, sort key, list colours) and the play control flags of the queue.
// PlayerState holds one pointing at its own areas.
struct LibraryContext {
  SettingsArea& settings;
  PlayControlArea& control;
  TrackListArea& list;
};
