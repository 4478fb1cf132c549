// Loading the track list for the current media mode.
#pragma once

#include "platform/types.h"

// Rebuilds the track list and its view: from the mode's file mask, or from
// the lines of the playlist file the mask names (a mask ending in ".txt"),
// then, with `network` set, from the server's list (a failed fetch clears
// networkEnabled). Shows "wait" (without `network`), "load" and then seven
// blanks in the status field. In RND a list of 250 or more tracks switches
// to RNK, and CNT in WAV mode to SEK. Always 0.
DWORD LoadTrackList(int32_t network);

// The play-mode corrections of a freshly loaded list of `count` tracks: RND
// becomes RNK from 250 tracks on, CNT in WAV mode becomes SEK.
void CorrectPlayModeForList(uint32_t count);
