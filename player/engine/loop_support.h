// Pieces the WAV and MP3 playback loops share: the track's start, the
// ring-length setting, the thread's CPU time, the track's opening, the
// flush around a seek and the track's clean-up.
#pragma once

#include <cstdint>

#include "player/engine/engine.h"

// The start both loops share: a stop asked for before the track is
// cleared, no loader abort or outstanding request is left over from the
// previous track, the block event exists, and the loader of `kind` serves
// the track when `wantLoader` (without its thread and events it would
// never answer: the file is then read directly).
void BeginLocalTrack(Engine& e, uint32_t kind, bool wantLoader);

// Ring length setting of media mode `mode` in the snapshot: 1 s in 8
// blocks, 2 s in 16, 4, 8 or 16 s in 32; any other value becomes 1 s in 8
// blocks.
void NormaliseRingSetting(EngineSettings& s, uint32_t mode);

// The loop's CPU-load reference: take() starts a period, measure() stores
// the wall-clock and user-mode CPU milliseconds since then in wallMs and
// cpuMs and starts the next one.
struct CpuReference {
  uint32_t ticks = 0;
  uint64_t user = 0;  // 100-ns units
  void take();
  void measure(TrackFormatArea& format);
};

// Opens the track file and sizes its cache: 0, the open's error or 999 for
// an empty file (either drops a resume request in `result`), or the
// cache's 8.
uint32_t OpenTrackWithCache(Engine& e, LoopResult& result);

// Short pause of the output around a seek with a ring of 4 s or more, so
// that the queued sound of the old position does not play on.
void FlushLongRing(AudioOutputArea& out);

// The clean-up both loops end a track with: waits up to 50 s in 100-ms
// steps for a busy loader (asked to abort at once for a failed track,
// `code` nonzero, else after `abortStep` steps), drops a failed resume,
// posts the track's end, returns the ring (after a reset for a stop),
// closes the device and its event after a failure or when the flags say
// so, and closes the file and the cache.
void EndLocalTrack(Engine& e, uint32_t code, int abortStep);

// What every loop's result carries at its end: the code, trackError, the
// position reached, the order change of a failed resumed track, and the
// ring setting of media mode `mode` as the loop left it.
void CloseResult(const Engine& e, uint32_t mode, uint32_t code, LoopResult& result);
