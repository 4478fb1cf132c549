// The folder scan: adds the files that match a mask in one folder, and in
// every folder below it when asked to (the recurseOn setting), to a track list.
#pragma once

#include <cstdint>

#include "platform/types.h"
#include "player/library/track_list.h"

// Adds an entry for every file that `pattern` (a device path whose last
// component is a mask or a file name) matches, then, with `recurse`, scans
// each sub-folder for the same mask: a folder on another volume (a storage
// card) with location 0x80000000, except one named "NETWORK", which is never
// entered. `location` is added to the size word of each entry added here;
// an entry's index is the list count plus `indexBase`, its offset in
// `offsets` its byte position plus `offsetBase`. The list's areas are
// allocated on the first call for an empty list (`namesLimit` + 256 bytes
// and `maxEntries` offsets, zero-filled). Once `maxEntries` entries are
// held, or the entry area has reached `namesLimit` - 256 bytes, the list is
// marked full and scanning stops. Paths of 260 characters or more are
// skipped. Returns 0, 87 (no list or no pattern), 8 (the areas could not be
// allocated) or a search error other than file-not-found and no-more-files.
DWORD ScanFolder(TrackList* list, const WCHAR* pattern, uint32_t location, uint32_t indexBase, uint32_t offsetBase,
                 uint32_t maxEntries, uint32_t namesLimit, bool recurse);

// ScanFolder with the limits every caller uses: location 0, both bases 0,
// 4094 entries, 0x7FF00 bytes.
DWORD ScanFolder(TrackList* list, const WCHAR* pattern, bool recurse);

// Adds one named file (a device path, taken as it is: no mask) with the
// usual limits: 0, 87 (no list or path), 8, the open's error, or 0 with
// nothing added when the list is full or the path too long.
DWORD AddTrackFile(TrackList* list, const WCHAR* path);

// Makes sure the list's areas exist (as the first ScanFolder call makes
// them): 0 or 8.
DWORD AllocateTrackList(TrackList* list, uint32_t maxEntries, uint32_t namesLimit);

// Frees the list's areas and clears every field.
void FreeTrackList(TrackList* list);
