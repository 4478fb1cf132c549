// The network panel's cell contents: the chosen server's title and the NET,
// RSIZE, RC, KBps and STATUS values. Window thread only.
#pragma once

#include "player/net/net_state.h"

// Screen slots of the network panel's cells.
enum : int {
  kNetSlotCaption = 40,
  kNetSlotServer = 41,
  kNetSlotHeader = 42,
  kNetSlotMode = 43,
  kNetSlotChunk = 44,
  kNetSlotKBps = 45,
  kNetSlotStatus = 46,
  kNetSlotRemote = 47,
};

// Writes every cell whose value changed since it was last shown (all of
// them, and the server title, with `fullRefresh`) and has each redrawn
// through the window's label drawing (NetworkArea::showCell). The texts:
// NET "ON " / "OFF", RSIZE the chunk size, RC "WA" / "--", KBps the rate,
// STATUS "OK" or "code:reason" ("10049:no network", "10054:conn lost",
// "10061:no server", a bare "code:" otherwise).
void showNetStatus(NetworkArea& net, const SettingsArea& settings, bool fullRefresh);
