/*
 * Puts a track's path and location where the playback loops read them, a host file's path being
 * mapped to a device path first.
 */
#include "player/core/track_handoff.h"

#include <climits>
#include <cstdlib>

#include <algorithm>

#include "platform/kernel/files.h"

bool HandTrackToLoop(PlayControlArea& c, std::u16string_view path, int32_t location) {
  if (path.size() >= static_cast<size_t>(kPathChars) || path.find(u'\0') != std::u16string_view::npos) return false;
  WCHAR* out = c.trackPath;
  // Zeroing the whole array terminates the path, at most 259 units long, and clears a longer
  // predecessor's tail.
  std::fill(out, out + kPathChars, 0);
  std::copy(path.begin(), path.end(), out);
  c.trackLocation = location;
  return true;
}

bool HandHostFileToLoop(PlayControlArea& c, const std::string& hostPath) {
  std::u16string device;
  char resolved[PATH_MAX];
  // When realpath fails, as for a missing file, the path is tried as given.
  const char* absolute = realpath(hostPath.c_str(), resolved) != nullptr ? resolved : hostPath.c_str();
  return HostPathToDevice(absolute, device) && HandTrackToLoop(c, device, 0);
}
