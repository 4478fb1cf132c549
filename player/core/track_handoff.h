// Handing a track to the playback loops: every loop takes its file from
// trackPath and trackLocation. The play control thread, the tools, the
// benchmarks and the tests all set them through this one call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "player/core/core_state.h"

// trackPath = `path` (a device path, or a server's name for a desktop file),
// trackLocation = `location` (0 device memory, 1 storage card, 2 desktop).
// false, and nothing changed, when the path has 260 characters or more (or
// holds a zero unit).
bool HandTrackToLoop(PlayControlArea& c, std::u16string_view path, int32_t location);

// The same for a host file inside the device root (a tool's or a test's
// file): trackPath becomes its device path ("\dir\file"), trackLocation 0.
// false when the file lies outside the root or its device path is too long.
bool HandHostFileToLoop(PlayControlArea& c, const std::string& hostPath);
