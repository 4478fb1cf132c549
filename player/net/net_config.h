// The network configuration file "qmtarvon.txt" beside the program: up to
// 16 servers, one a line, as "host:port;label" or "a.b.c.d:port;label"
// (the ";label" may be left out).
#pragma once

#include "player/net/net_state.h"

// Fills the server table of `net` from the file next to the program (the
// folder of GetModuleFileNameW, or the device root). Without the file the
// table stays empty. Called once at start-up.
void readNetConfig(NetworkArea& net);

// Fills the server table of `net` from the host file `hostPath`; the rules of
// readNetConfig. False when the file cannot be opened.
bool readNetConfigFile(NetworkArea& net, const char* hostPath);
