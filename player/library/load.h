// Loading the track list for the current media mode.
#pragma once

#include "platform/types.h"
#include "player/library/library_state.h"

// Rebuilds the track list of `lib` and its view: from the mode's file mask, or from
// the lines of the playlist file the mask names (a mask ending in ".txt"),
// then, with `network` set, from the server's list (a failed fetch clears
// networkEnabled). Shows "wait" (without `network`), "load" and then seven
// blanks in the status field. In RND a list of 250 or more tracks switches
// to RNK, and CNT in WAV mode to SEK. Always 0.
DWORD LoadTrackList(const LibraryContext& lib, int32_t network);

// The play-mode corrections of a freshly loaded list of `count` tracks: RND
// becomes RNK from 250 tracks on, CNT in WAV mode becomes SEK.
void CorrectPlayModeForList(SettingsArea& s, uint32_t count);
