/*
 * Carries out transport requests by tapping the on-screen buttons. A request from another thread
 * is posted to the main window; on the window thread it is checked against the play state and
 * becomes one tap or none.
 */
#include "player/ui/transport.h"

#include "platform/window/window.h"
#include "player/ui/ui_context.h"
#include "player/ui/input.h"

namespace {

// The centres of the transport buttons on the bottom row, 0..6.
constexpr int kButtonRowY = 300;
// Centres lie 30 pixels apart: play (3) is at x = 129.
int buttonX(int button) { return 30 * button + 39; }
constexpr int kPrevious = 0, kPlay = 3, kPause = 4, kStop = 5, kNext = 6;

bool trackPlaying() {
  const PlayControlArea& c = uiContext().control;
  return c.playing != 0 && c.paused == 0;
}

}  // namespace

bool PostTransportRequest(TransportRequest request) {
  // One read of the atomic handle serves both the test and the post; with a null window
  // PostMessageW would post to the calling thread's own queue.
  HWND window = uiContext().ui.mainWindow;
  return window != nullptr && PostMessageW(window, kTransportRequestMessage, static_cast<WPARAM>(request), 0) != FALSE;
}

void RunTransportRequest(TransportRequest request) {
  // Stays -1, so nothing is tapped, when Play finds a track running or Pause finds none.
  int button = -1;
  switch (request) {
    case TransportRequest::Previous: button = kPrevious; break;
    case TransportRequest::Next: button = kNext; break;
    case TransportRequest::Stop: button = kStop; break;
    case TransportRequest::Play:
      if (!trackPlaying()) button = kPlay;
      break;
    case TransportRequest::Pause:
      if (trackPlaying()) button = kPause;
      break;
    case TransportRequest::PlayPause: button = trackPlaying() ? kPause : kPlay; break;
  }
  if (button >= 0) tapAt(buttonX(button), kButtonRowY);
}

bool RunAppCommand(LPARAM lParam) {
  switch (GET_APPCOMMAND_LPARAM(lParam)) {
    case APPCOMMAND_MEDIA_PREVIOUSTRACK: RunTransportRequest(TransportRequest::Previous); return true;
    case APPCOMMAND_MEDIA_NEXTTRACK: RunTransportRequest(TransportRequest::Next); return true;
    case APPCOMMAND_MEDIA_STOP: RunTransportRequest(TransportRequest::Stop); return true;
    case APPCOMMAND_MEDIA_PLAY_PAUSE: RunTransportRequest(TransportRequest::PlayPause); return true;
    default: return false;
  }
}
