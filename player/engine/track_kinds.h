// The kinds of local track the playback engine plays, one row each: the
// media mode that selects it, the file extension and mask that find its
// files, the loop that plays it, and the settings it starts with. Every
// per-media-mode pair of settings is indexed by the row's mediaMode.
#pragma once

#include <cstdint>

#include "platform/types.h"

struct Engine;
struct LoopResult;

// Media modes: the index of every per-mode pair of settings.
enum : int32_t { kModeMp3 = 0, kModeWav = 1 };
constexpr int32_t kMediaModeCount = 2;

struct TrackKind {
  int32_t mediaMode;
  const char* name;            // as tools and messages name the kind
  const WCHAR* extension;      // of its files, with the dot
  const WCHAR* defaultMask;    // the file mask of a first run
  int32_t defaultBufferSeconds;
  int32_t defaultRingBlocks;
  int32_t defaultInitialLoadKb;
  LoopResult (*loop)(Engine& e);  // plays the links' track to its end
};

// Indexed by mediaMode.
extern const TrackKind kTrackKinds[kMediaModeCount];

// The row of media mode `mode`; the MP3 row for a value outside the table.
const TrackKind& TrackKindOf(int32_t mode);

// The row whose extension ends `path` (case-insensitive), null for none.
const TrackKind* TrackKindOfPath(const WCHAR* path);

// Runs the loop of media mode `mode`; its result.
LoopResult PlayTrackOfKind(Engine& e, int32_t mode);
