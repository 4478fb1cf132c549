// What the desktop is shown of a track: its tags read with TagLib and its
// embedded cover picture, saved once under the user's cache folder.
#pragma once

#include <cstdint>
#include <string>

struct TrackTags {
  std::string title;   // the tag's title, else the file name without its extension
  std::string artist;
  std::string album;
  uint32_t trackNumber = 0;  // 0: none
  int64_t lengthMicros = 0;  // 0: unknown
  std::string artUrl;        // file:// URL of the saved cover picture, or empty
};

// Tags of the host file `hostPath`; a file TagLib cannot read gives only
// its name as title.
TrackTags ReadTrackTags(const std::string& hostPath);

// The folder cover pictures are saved in: $XDG_CACHE_HOME/qmtarvo/art
// (~/.cache/qmtarvo/art without it); empty when neither is known.
std::string CoverArtFolder();

// A file:// URL of an absolute host path, every byte outside the unreserved
// set and "/" percent-encoded.
std::string FileUrl(const std::string& hostPath);
// The host path of a file:// URL (with an empty or "localhost" host), its
// percent-escapes decoded; false for any other URL or a bad escape.
bool PathOfFileUrl(const std::string& url, std::string& hostPath);
