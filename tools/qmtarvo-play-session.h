// What qmtarvo-play and qmtarvo-decode share: the player's state prepared
// for command-line use, host files handed to the playback loops, and the
// play thread that runs the loops one track after another as the player's
// play control thread would.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// The media mode whose loop plays the file: by content first (RIFF/WAVE,
// an MPEG sync word or an ID3 tag at the start), then by the extension;
// anything else is offered to the MP3 loop, whose frame finder searches
// for a stream.
int32_t trackKindOf(const std::string& hostPath);

// A short text for a loop's result code. `fromDevice`: the loop had found
// its audio data, so a code is one of the audio device's (wave-out codes
// share their numbers with file errors).
std::string resultMeaning(uint32_t code, bool fromDevice);
// The text for a WAV format the loop refused (5003), which it names in
// `refused` ("32-bit PCM", "floating point"); resultMeaning's when it named
// none.
std::string refusedWavMeaning(const std::string& refused);

// Makes every host path reachable as a device path (the device root
// becomes the host's root) and selects the audio sink; the settings are
// the first-run defaults unless `loadUserSettings` (then they are read,
// never written). Call once, before any other thread exists.
void prepareSession(const std::string& audioSink, bool loadUserSettings);

// The device path of a host file (after prepareSession), when it has one
// the player can take (fewer than 260 characters).
bool devicePathOf(const std::string& hostPath, std::u16string& device);

// Checks that the file can be read and handed to the player (after
// prepareSession); false with a message otherwise.
bool checkReadable(const std::string& hostPath, std::string& message);

struct TrackOutcome {
  std::string path;
  int32_t mediaMode = 0;   // the kind of track, as trackKindOf tells
  uint32_t result = 0;      // the loop's result
  uint32_t trackError = 0;  // what the loop left in trackError
  bool playedAudio = false; // the loop found audio data to play
  bool pastOpen = false;    // the file was open and its audio found (a later error is the device's)
};

// Runs the playback loops for `paths` on a play thread. `onTrack` (may be
// null) is called on the play thread before each track starts. Returns at
// once; finished() tells when the thread is done.
struct PlaySession {
  std::vector<std::string> paths;
  std::vector<TrackOutcome> outcomes;
  void (*onTrack)(size_t index, const std::string& path, int32_t mediaMode) = nullptr;
  void* thread = nullptr;
  std::atomic<uint32_t> currentIndex{0};
  std::atomic<uint32_t> quit{0};
};

bool startPlaySession(PlaySession& session, std::string& message);
// Waits up to `milliseconds` for the play thread; true once it has ended.
bool waitPlaySession(PlaySession& session, uint32_t milliseconds);
// Index of the track that is playing (valid while the session runs).
size_t currentTrack(const PlaySession& session);
