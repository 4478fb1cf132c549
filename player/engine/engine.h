// The playback engine's context and result. A loop is handed one Engine:
// the areas it owns (track cache, format and position, output ring, MP3
// input, decoder), a snapshot of the settings taken when the track starts,
// and the links to the few fields of its caller it reads or signals
// through. It hands back a LoopResult, which the caller applies to its own
// settings: the engine never writes a setting.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/types.h"
#include "player/decoder/mp3_decoder.h"
#include "player/engine/engine_state.h"
#include "player/engine/track_kinds.h"

constexpr int kEqBandCount = 16;

// What the engine reads of the settings. Taken when a track starts; the
// sub-band effects and the channel arrangement follow the user while it
// plays (EngineLinks::followSettings).
struct EngineSettings {
  int32_t mediaMode = 0;
  int32_t cacheSetting[kMediaModeCount] = {};
  int32_t minCacheKb = 0;
  int32_t bufferSeconds[kMediaModeCount] = {};
  int32_t ringBlockCount[kMediaModeCount] = {};
  int32_t loadDecodeOn[kMediaModeCount] = {};
  int32_t initialLoadKb[kMediaModeCount] = {};
  bool resume = false;  // the track is played in the resume order from resumePos
  int32_t resumePos = 0;
  // Followed while the track plays.
  int32_t stereoMode = 0;
  int32_t crcCheck = 0;
  int32_t eqBands[kEqBandCount] = {};
  int32_t loudnessOn = 0;
  int32_t gainSteps[2] = {};
  int32_t vuMode = 0;
};

struct SettingsArea;

// The caller's fields the engine reads or signals through. They live as
// long as the caller's state: a loader thread keeps them across tracks.
struct EngineLinks {
  const WCHAR* trackPath = nullptr;                   // the track a loop plays
  const std::atomic<int32_t>* trackLocation = nullptr;  // 0 device memory, 1 storage card, 2 desktop
  std::atomic<int32_t>* stopRequest = nullptr;        // set to end the running loop
  std::atomic<int32_t>* volumeRefreshTicks = nullptr; // the volume is set again on this many ticks
  const std::atomic<int32_t>* playPriority = nullptr; // of the thread that runs the loops
  const std::atomic<HWND>* mainWindow = nullptr;      // receives WM_PLAYER_EVENT
  const std::atomic<DWORD>* uiThreadId = nullptr;     // the window thread, for thread events
  const std::atomic<int32_t>* quitLoaders = nullptr;  // nonzero: a woken loader thread ends
  // Refreshes the followed fields of a snapshot from `settings`; null: the
  // snapshot stays as it was taken.
  const SettingsArea* settings = nullptr;
  void (*followSettings)(const SettingsArea& settings, EngineSettings& into) = nullptr;
};

struct Engine {
  TrackCacheArea& cache;
  TrackFormatArea& format;
  AudioOutputArea& output;
  Mp3InputState& mp3;
  Mp3Decoder& decoder;
  EngineSettings settings;
  const EngineLinks& links;
};

// What a loop hands back besides its result code.
struct LoopResult {
  uint32_t code = 0;          // 0 the track ended or was stopped, else the failure
  uint32_t trackError = 0;    // what the loop left in trackError
  int32_t syncLocked = 0;     // MP3: the frame finder had locked on a stream
  bool pastOpen = false;      // the file was open and its audio found (a later error is the device's)
  bool playedAudio = false;   // the loop found audio data to play
  // The file shrank while it played: the loop ended at the bytes that were
  // left (its code stays 0, the data simply ended) but the track was cut.
  bool fileShrank = false;
  int32_t writtenPos = 0;     // how far the loop got, in its position unit
  // The position to resume from in the resume order, -1 when the loop
  // leaves it as it was.
  int32_t resumePos = -1;
  // The order change: a resumed track that failed leaves the resume order
  // for the sequential one.
  bool leaveResumeOrder = false;
  // The ring setting of media mode ringMode as the loop left it: it corrects
  // an unusable value, takes GSM 6.10's own steps and halves the seconds
  // for want of memory. ringMode -1: the loop changed no ring setting.
  int32_t ringMode = -1;
  int32_t bufferSeconds = 0;
  int32_t ringBlockCount = 0;
};

// The followed fields of the snapshot, fresh.
inline void FollowSettings(Engine& e) {
  if (e.links.followSettings != nullptr && e.links.settings != nullptr) e.links.followSettings(*e.links.settings, e.settings);
}
