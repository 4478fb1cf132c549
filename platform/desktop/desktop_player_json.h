// Raw requests to the desktop media player's JSON IPC socket (see
// desktop_player.h), for the server's tests and tools that need a property
// the window messages do not carry.
#pragma once

#include <nlohmann/json.hpp>

#include "platform/desktop/desktop_player.h"

namespace desk {

// One raw mpv IPC request (e.g. {"get_property","volume"}): true when mpv
// answered "success", with the answer's "data" in *data when given.
bool desktopPlayerRequest(const nlohmann::json& command, nlohmann::json* data);

}  // namespace desk
