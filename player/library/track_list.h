// The player's track list and the playlist line store: plain records kept
// in PlayerState (TrackListArea). The entries are TrackEntry records
// (common/protocol.h), the same bytes that the desktop server sends.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/protocol.h"

// TrackList::flags bit 1: the list is full, no further entries are taken.
constexpr uint32_t kTrackListFull = 0x2;

// The entry area holds TrackEntry records back to back, each at a multiple
// of 4; offsets[i] is the byte offset of entry i in list order. The areas
// come from LocalAlloc while the list is being built and from PagesAlloc
// once it has been compacted (`compacted`). The window thread builds the
// list; the play control thread reads `count` (0 while a load runs) and the
// entries between tracks.
struct TrackList {
  uint32_t flags = 0;
  std::atomic<uint32_t> count{0};
  uint8_t* names = nullptr;
  uint32_t namesUsed = 0;
  uint32_t* offsets = nullptr;
  uint32_t compacted = 0;  // names is a PagesAlloc block of exactly namesUsed bytes
};

// The entry `i` of the list (i < count).
inline const TrackEntry* TrackListEntry(const TrackList& list, uint32_t i) {
  return reinterpret_cast<const TrackEntry*>(list.names + list.offsets[i]);
}

// The 0..2 location kind of an entry (trackLocation): the number of its two
// location bits that are set.
inline int32_t TrackEntryLocation(const TrackEntry& e) {
  return static_cast<int32_t>((e.sizeWord >> 31) & 1) + static_cast<int32_t>((e.sizeWord >> 30) & 1);
}

constexpr uint32_t kPlaylistMaxLines = 1024;

// The accepted lines of the last playlist file read, back to back, each
// with its zero byte. `bytes` is the memory held (the lines' size rounded up
// to 64 KB, 0 when there are none), shown by the memory view.
struct PlaylistStore {
  char* lines = nullptr;
  uint32_t lineCount = 0;
  uint32_t lineOffsets[kPlaylistMaxLines] = {};
  uint32_t bytes = 0;
  int32_t isPlaylist[2] = {0, 0};  // per media mode: the mask names a playlist file
};
