// Transport requests from outside the screen: the keyboard's media keys and
// the desktop's media-player interface. Each is carried out on the window
// thread as the transport buttons would be tapped, so that it does what the
// button does (and is refused where the button is, while a message box is
// up or before the player takes taps).
#pragma once

#include <cstdint>

#include "platform/types.h"
#include "platform/window/window.h"

enum class TransportRequest : uint32_t {
  Previous,
  Next,
  Play,       // the play button unless a track plays (a paused one plays on)
  Pause,      // the pause button while a track plays and is not paused
  PlayPause,  // play, or pause while a track plays: the play/pause key
  Stop,
};

// From any thread: hands the request to the main window. False when there is
// no main window (yet) to take it.
bool PostTransportRequest(TransportRequest request);

// The main window's message that carries a request (wParam: the request); it
// lies beside WM_PLAYER_EVENT and the window's own requests (WM_APP + 1001).
constexpr UINT kTransportRequestMessage = WM_APP + 1002;

// On the window thread: the request as taps on the transport buttons.
void RunTransportRequest(TransportRequest request);
// WM_APPCOMMAND: the media keys' commands as transport requests; false for
// other commands.
bool RunAppCommand(LPARAM lParam);
