// The window thread's side of the media-player interface: a hidden child
// of the main window that takes the bus thread's requests and answers its
// questions on the window thread, where the screen, the track list and
// the play-control commands live.
#pragma once

#include <cstdint>
#include <string>

#include "platform/types.h"
#include "platform/window/window.h"
#include "player/mpris/mpris.h"

// What the bus thread asks for besides the transport buttons (those go
// through PostTransportRequest, as the media keys do).
enum class LinkRequest : uint32_t {
  SeekTo,        // value: the position in microseconds in the playing track
  SetOrder,      // value: the play order 0..3 (SEQ, SEK, RND, RNK)
  SetVolume,     // value: 0..63, the volume slider's scale
  Quit,          // the window's close button
};

// The current track as the window thread sees it.
struct TrackSnapshot {
  int32_t entry = -1;       // entry index in the track list, -1 for none
  int32_t location = 0;     // 0 device memory, 1 storage card, 2 desktop
  std::u16string path;      // device path, or the server's name of a desktop file
  uint32_t trackCount = 0;  // tracks in the list
};

// Makes the link window on the areas of `player` (kept in its user data);
// false when it cannot be made.
bool CreatePlayerLink(HWND mainWindow, const MprisContext& player);
// Destroys it: a bus thread waiting for an answer gets false at once.
void DestroyPlayerLink();
// From the bus thread: has the window thread carry out a request and
// waits for it; false when the window is gone.
bool SendLinkRequest(LinkRequest request, int64_t value = 0);
// From the bus thread: the current track, asked of the window thread;
// false when the window is gone.
bool QueryTrack(TrackSnapshot& out);
// From the bus thread: asks the window thread to play the track of the
// list whose device path is `devicePath`, as a double tap on it would.
// false when the list holds no such track (or the window is gone).
bool RequestTrack(const std::u16string& devicePath);
