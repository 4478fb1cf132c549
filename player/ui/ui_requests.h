// Requests that reach the window thread from the play control thread (and
// any other worker): the window draws the transport buttons, the meters and
// the LEDs and starts the meter timer itself, in the order asked, so that
// the drawing state stays with one thread.
#pragma once

#include <cstdint>

#include "platform/types.h"

// The private message that carries a request: wParam the kind, lParam its
// value. It lies beside WM_PLAYER_EVENT and carries no player event.
constexpr UINT kUiRequestMessage = 0x8000 + 1001;

enum UiRequestKind : WPARAM {
  kRequestTransport = 1,   // lParam: first | count << 8 | pressed bits << 16
  kRequestMeters = 2,      // lParam: the updateMeters flags
  kRequestMeterTimer = 3,  // start timer 78 for vuMode
  kRequestLeds = 4,        // lParam: which | onBits << 2 | code << 4
  kRequestStatus = 5,      // incremental status panel update
};

// True on the window thread (or before it is known: start-up).
bool OnWindowThread();
// Posts a request to the main window; false when there is none.
bool PostUiRequest(WPARAM kind, LPARAM value);
// The window procedure's handling of kUiRequestMessage.
void HandleUiRequest(WPARAM kind, LPARAM value);
