// The areas of PlayerState that play control keeps and the layers above the
// engine share: the persistent settings, the two threads, play control's
// flags and track, and the exception capture. The window thread changes the
// settings while play control and the loops read them; every number more
// than one thread touches is a std::atomic 32-bit value, and the wide
// character arrays are handed over by those flags (written by one thread
// while the other waits), so they stay plain.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/kernel/seh.h"
#include "platform/types.h"
#include "player/core/meter_modes.h"
#include "player/core/play_order.h"
#include "player/engine/engine.h"
#include "player/engine/engine_state.h"
#include "player/engine/track_kinds.h"

constexpr int kPathChars = MAX_PATH;

// The persistent settings (LoadSettings / SaveSettings). The window thread
// changes them at run time while the play control thread and the loops read
// them, so every number is atomic. Fields that a command-line switch can set
// start at -1 and are read from the registry only while still -1.
struct SettingsArea {
  std::atomic<int32_t> mediaMode{0};
  std::atomic<int32_t> cacheSetting[kMediaModeCount] = {};
  std::atomic<int32_t> minCacheKb{0};  // 0 = not given on the command line
  std::atomic<int32_t> bufferSeconds[kMediaModeCount] = {};
  std::atomic<int32_t> ringBlockCount[kMediaModeCount] = {};
  std::atomic<int32_t> stereoMode{0};
  std::atomic<int32_t> playMode{0};
  std::atomic<int32_t> crcCheck{0};
  std::atomic<int32_t> eqBands[kEqBandCount] = {};
  std::atomic<int32_t> loudnessOn{0};
  std::atomic<int32_t> gainSteps[2] = {0, 0};
  // Written by the play control thread as a track starts, read by the
  // window thread's settings checkpoints: under resumeNameLock.
  WCHAR resumeName[kPathChars] = {};
  std::mutex resumeNameLock;
  std::atomic<int32_t> resumePos{0};
  std::atomic<int32_t> resumeLocation{0};
  std::atomic<int32_t> vuMode{0};
  std::atomic<int32_t> vuOkColor{-1};
  std::atomic<int32_t> vuPeakColor{-1};
  WCHAR fileMask[kMediaModeCount][kPathChars] = {};
  std::atomic<int32_t> recurseOn{0};
  std::atomic<int32_t> loadDecodeOn[kMediaModeCount] = {};
  std::atomic<int32_t> initialLoadKb[kMediaModeCount] = {};
  std::atomic<int32_t> sleepAction{0};
  std::atomic<int32_t> optbl{0};
  std::atomic<int32_t> listSortKey{0};
  std::atomic<int32_t> hybridv{-1};
  std::atomic<int32_t> remoteEnabled{0};
  std::atomic<int32_t> networkEnabled{0};
  std::atomic<int32_t> netChunkBytes{0};
  std::atomic<int32_t> listTextColor{-1};
  std::atomic<int32_t> listBackColor{-1};
  // The list colours that a grey display replaced by black on white for
  // drawing: these are saved, so a later run on a colour display keeps them.
  // Both -1 when nothing was replaced. Set by LoadSettings only.
  int32_t listTextColorKept = -1;
  int32_t listBackColorKept = -1;
  std::atomic<int32_t> noIcon{-1};
  std::atomic<int32_t> hwButtons{-1};
};

// The window thread and the play control thread.
struct ThreadsArea {
  std::atomic<HANDLE> playThread{nullptr};
  std::atomic<DWORD> playThreadId{0};
  HANDLE uiThread = nullptr;  // the window thread's pseudo-handle, for painters
  std::atomic<DWORD> uiThreadId{0};
  std::atomic<int32_t> playPriority{0};  // 2 (above normal) once started
  std::atomic<int32_t> uiPriority{0};    // 3 (normal) once started
};

// Play control: the flags by which the window thread steers the play
// control thread, and the track handed to a playback loop.
struct PlayControlArea {
  std::atomic<int32_t> playing{0};
  std::atomic<int32_t> paused{0};
  std::atomic<int32_t> stopRequest{0};
  std::atomic<int32_t> stopInProgress{0};
  std::atomic<int32_t> direction{0};
  std::atomic<int32_t> currentTrack{0};
  std::atomic<int32_t> currentQueueNo{0};
  std::atomic<int32_t> lastItem{0};
  std::atomic<int32_t> queueCount{0};
  std::atomic<int32_t> requestedTrack{0};
  std::atomic<int32_t> clickedItem{0};
  std::atomic<int32_t> fromList{0};
  std::atomic<int32_t> listClicked{0};
  std::atomic<int32_t> stopPressed{0};
  WCHAR trackPath[kPathChars] = {};
  std::atomic<int32_t> trackLocation{0};  // 0 device memory, 1 storage card, 2 network
  std::atomic<uint32_t> savedIdleTimeout{0};
  std::atomic<int32_t> idleTimeoutChanged{0};
  std::atomic<int32_t> firstRunDone{0};
  std::atomic<int32_t> sleepSeconds{0};
  std::atomic<int32_t> volumeRefreshTicks{0};
  // The window thread's per-track tick counter; the play control thread
  // clears it when it starts a track.
  std::atomic<int32_t> trackTicks{0};
};

// Exception capture: what the exception filter of the window thread and of
// the play control thread stores for the log. Written and read by the
// faulting thread. The address is the faulting instruction's, at the
// host's pointer width.
struct ExceptionArea {
  uint32_t exceptionCode = 0;
  uint32_t exceptionFlags = 0;
  uintptr_t exceptionAddress = 0;
  uint32_t context[kContextWords] = {};  // the CONTEXT slots of platform/kernel/seh.h
  uint32_t windowExceptions = 0;
  uint32_t playExceptions = 0;
};

// The settings the engine reads, as they are now; and the fields of them
// that follow the user while a track plays.
EngineSettings TakeEngineSettings(const SettingsArea& s);
void FollowEngineSettings(const SettingsArea& s, EngineSettings& into);

// What play control does with a loop's result, on the thread that ran the
// loop: the position to resume from into resumePos (and the MP3 input's
// running position cleared), the order change, and a ring setting the loop
// corrected, each only where the window thread has not changed the setting
// since `given` was taken.
void ApplyLoopResult(SettingsArea& s, Mp3InputState& mp3, const EngineSettings& given, const LoopResult& r);

// For an exit while a track plays: the running loop's resume position into
// resumePos, so that the settings saved hold it.
void TakeRunningResume(SettingsArea& s, const Mp3InputState& mp3);
