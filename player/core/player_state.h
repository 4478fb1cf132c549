// The player's process-wide state: one PlayerState record, made of one
// sub-record per area, that every thread (window, play control, loaders,
// the audio callback) reads and writes directly, without locks.
//
// The process has exactly one PlayerState, reached through thePlayer().
// The sub-records are ordinary types, so a test or a tool can make its own
// instance of an area (or of a whole PlayerState) and run a loop or the
// decoder on it.
//
// Hand-offs between threads are single 32-bit fields: every number that
// more than one thread touches is a std::atomic 32-bit value. The wide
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
#include "player/decoder/mp3_decoder.h"
#include "player/engine/engine.h"
#include "player/engine/engine_state.h"
#include "player/engine/track_kinds.h"
#include "player/library/track_list.h"
#include "player/ui/ui_state.h"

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

// Track list: the list record, its list view and the playlist line store.
// The window thread rebuilds the list; the play control thread reads the
// count and the entries between tracks.
struct TrackListArea {
  TrackList trackList;
  std::atomic<HWND> trackListView{nullptr};
  HWND trackListHeader = nullptr;  // the view's header control
  uint32_t lastHeaderClick = 0;    // tick count of the last queue-header click, 0 = none
  PlaylistStore playlist;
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

// One server of the network configuration file: a host name, or (with an
// empty name) an IPv4 address in network order, a port and a label.
constexpr int kMaxServers = 16;
struct ServerEntry {
  char hostName[32];
  uint32_t address;
  uint32_t port;
  char label[20];
};

// The network panel's cells, in the order the status display fills them.
enum : int { kNetCellMode = 0, kNetCellChunk, kNetCellKBps, kNetCellStatus, kNetCellRemote, kNetCellCount };

// Network client.
struct NetworkArea {
  std::atomic<UINT_PTR> netSocket{~static_cast<UINT_PTR>(0)};  // none
  std::atomic<int32_t> netError{0};
  std::atomic<int32_t> netKBps{0};
  std::atomic<int32_t> serverIndex{0};
  // The desktop player's position and length while remote control plays.
  std::atomic<int32_t> remotePositionSec{0};
  std::atomic<int32_t> remoteLengthSec{0};
  // The desktop player's state from the last REM INFO: 1 playing, 3
  // paused, 0 stopped.
  std::atomic<int32_t> remotePlayStatus{0};
  // Set when a remote track starts: its first poll resets the counters.
  std::atomic<int32_t> firstPoll{0};
  // The server table, filled once at start-up before other threads run.
  ServerEntry servers[kMaxServers] = {};
  int32_t serverCount = 0;
  // The network panel's texts and the values they show (window thread
  // only); a cached value of kNetCellStale is redrawn on the next update.
  WCHAR serverTitle[64] = {};
  WCHAR cellText[kNetCellCount][24] = {};
  int64_t cellShown[kNetCellCount] = {};
  // The window's label drawing, installed by the window code: points cell
  // `slot` at `text` and redraws it. Null: the texts are only kept here.
  void (*showCell)(int slot, const WCHAR* text) = nullptr;
};
constexpr int64_t kNetCellStale = INT64_MIN;

// The settings the engine reads, as they are now; and the fields of them
// that follow the user while a track plays.
EngineSettings TakeEngineSettings(const SettingsArea& s);
void FollowEngineSettings(const SettingsArea& s, EngineSettings& into);

struct PlayerState {
  SettingsArea settings;
  ThreadsArea threads;
  PlayControlArea control;
  TrackCacheArea cache;
  TrackFormatArea format;
  AudioOutputArea output;
  Mp3InputState mp3;
  Mp3Decoder decoder;
  TrackListArea list;
  ExceptionArea exceptions;
  NetworkArea net;
  UiArea ui;
  // What the engine reaches of the areas outside its own.
  EngineLinks engineLinks{control.trackPath,      &control.trackLocation, &control.stopRequest,
                          &control.volumeRefreshTicks, &threads.playPriority, &ui.mainWindow,
                          &threads.uiThreadId,    &ui.powerOffOnExit,     &settings,
                          FollowEngineSettings};
};

// An Engine on the areas of `p`, with a snapshot of its settings taken now.
inline Engine EngineOf(PlayerState& p) {
  return Engine{p.cache, p.format, p.output, p.mp3, p.decoder, TakeEngineSettings(p.settings), p.engineLinks};
}

// What play control does with a loop's result, on the thread that ran the
// loop: the position to resume from into resumePos, the order change, and
// a ring setting the loop corrected, each only where the window thread has
// not changed the setting since `given` was taken.
void ApplyLoopResult(PlayerState& p, const EngineSettings& given, const LoopResult& r);

// For an exit while a track plays: the running loop's resume position into
// resumePos, so that the settings saved hold it.
void TakeRunningResume(PlayerState& p);

// The process's one PlayerState, made on first use (the start-up code's
// first call, before any other thread exists).
PlayerState& thePlayer();

// The registry key of the settings, under HKEY_CURRENT_USER.
extern const WCHAR kSettingsKey[];

// Moves the persistent settings from the registry into `p` (see
// settings.cpp). Called once by start-up after the command line was applied
// and `ui.colorDisplay` was set.
void LoadSettings(PlayerState& p);
inline void LoadSettings() { LoadSettings(thePlayer()); }

// Writes the settings of `p` to the registry. Returns 0 or the registry
// error: that of creating the key, else of the last write, else of closing
// the key (the close writes the file).
LONG SaveSettings(PlayerState& p);
inline LONG SaveSettings() { return SaveSettings(thePlayer()); }

// Settings saved while the player runs, so that a crash or a kill loses at
// most the last seconds of changes. MarkSettingsSaved takes the settings as
// they are as saved (after start-up: the registry needs no write for them).
// CheckpointSettings, called on the main tick at `now` (milliseconds),
// writes the values SaveSettings would write (the resume position and list
// order as it would correct them, `p` left unchanged) once they have
// differed from those last saved for `delayMs`; true when it wrote them.
// Both on the window thread.
void MarkSettingsSaved(PlayerState& p);
bool CheckpointSettings(PlayerState& p, DWORD now, DWORD delayMs);
