// Playlist files and list loading.
//
// A playlist is 8-bit text, one entry per line: a file with its folder, or
// a folder with a mask ("\Music\*.mp3"). Lines that start with "#", a blank
// or a control character are skipped; trailing blanks and control
// characters are dropped. At most 1024 lines and 256 KB of them are taken.
#pragma once

#include <cstdint>

#include "platform/types.h"
#include "player/library/track_list.h"

// Reads the playlist file at the device path `path` into `store` (the
// previous lines are freed first). Always 0; the store is
// empty when the file cannot be opened or memory is short.
DWORD ReadPlaylist(PlaylistStore& store, const WCHAR* path);

// Frees the line store.
void FreePlaylist(PlaylistStore& store);

// The mask names a playlist: its last four characters are ".txt" in any case.
bool IsPlaylistMask(const WCHAR* mask);
