// The read-ahead cache of the current track: sizing, the track file's
// close, the two loader threads (one per loop kind) that fill the cache in
// the background, and the WAV loop's window refill.
#pragma once

#include <cstdint>

#include "platform/types.h"
#include "player/engine/engine.h"

// The network client's file operations for desktop tracks (trackLocation
// 2). The network client installs them; until it does, desktop tracks
// cannot be opened (ERROR_NOT_SUPPORTED).
struct NetworkFileOps {
  // Opens `path` on the server: the server's file number and its size.
  uint32_t (*open)(const WCHAR* path, HANDLE* file, uint32_t* size);
  // Reads *count bytes at *offset; both are updated with what was read.
  uint32_t (*read)(HANDLE file, uint32_t* offset, uint32_t* count, uint8_t* buffer);
  uint32_t (*close)(HANDLE file);
};
extern NetworkFileOps g_networkFileOps;

// Opens the links' track (local or desktop) for reading into trackFile and
// trackFileSize; 0 or the open's error.
uint32_t OpenTrackFile(Engine& e);

// Reads `count` bytes of the track at `offset` into `buffer`: seek and read
// for a local file, the network read for a desktop file. 0, 38 (the file
// ended first), or the error. *got receives the bytes read when given. A
// short read of bytes that lay within the size seen at open marks the
// cache's fileShrank.
uint32_t ReadTrackBytes(TrackCacheArea& c, const EngineLinks& links, uint32_t offset, uint32_t count,
                        uint8_t* buffer, uint32_t* got = nullptr);
inline uint32_t ReadTrackBytes(Engine& e, uint32_t offset, uint32_t count, uint8_t* buffer,
                               uint32_t* got = nullptr) {
  return ReadTrackBytes(e.cache, e.links, offset, count, buffer, got);
}

// Sizes and allocates cacheBuf for the current track by the snapshot's
// cache settings of its media mode; 0 or 8.
uint32_t AllocateCache(Engine& e);

// Closes trackFile once (the loop and a loader may both try); always 0.
uint32_t CloseTrackFile(TrackCacheArea& c, const EngineLinks& links);
inline uint32_t CloseTrackFile(Engine& e) { return CloseTrackFile(e.cache, e.links); }

// Creates the loader events of `kind` (kLoaderMp3, kLoaderWav) and starts
// its thread, once per process. 0, or 8 when an event or the thread cannot
// be made.
uint32_t StartLoader(Engine& e, uint32_t kind);

// The loader thread procedure; the parameter is its LoaderInstance.
DWORD LoaderThread(LPVOID instance);

// Hands the loader its next request: `length` bytes of the track from
// readOffset into the start of cacheBuf, the first chunk as large as the
// snapshot's initialLoadKb (128 KB for 0). Returns once the first chunk is
// in (or the request has failed).
void RequestLoad(Engine& e, uint32_t kind, uint32_t length);

// The consumer's guard: waits until the first `end` bytes of cacheBuf hold
// what the loader was asked to store, or the request has ended. Returns how
// many of those `end` bytes may be read (all of them when no load is
// outstanding; fewer only when the loader failed or gave up). Every read of
// cacheBuf behind an outstanding load goes through this.
uint32_t WaitForCacheBytes(const TrackCacheArea& c, uint32_t end);

// Frees cacheBuf after a track, unless a loader that would not stop still
// holds it: that buffer is left allocated rather than freed under the
// loader. cacheBufSize is kept only for kResultKeepCacheSize.
void ReleaseCache(TrackCacheArea& c, uint32_t result);

// Refills the WAV window from readOffset: 0, 38 (nothing left in the file),
// 525201 (no audio data left), or the read error.
uint32_t RefillCache(Engine& e);

// Result codes of the cache and the playback loops.
constexpr uint32_t kResultNoMemory = 8;
constexpr uint32_t kResultEndOfFile = 38;
constexpr uint32_t kResultNoDataLeft = 525201;
constexpr uint32_t kResultEmptyFile = 999;
// A loop's result that keeps cacheBufSize for the next track.
constexpr uint32_t kResultKeepCacheSize = 1024;
