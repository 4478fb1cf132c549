/*
 * Looks up the playback loop and starting settings of a track by media mode or by the path's
 * ending.
 */
#include "player/engine/track_kinds.h"

#include "platform/kernel/wstr.h"
#include "player/engine/mp3_playback.h"
#include "player/engine/wav_playback.h"

// Rows must stay in mode order, since TrackKindOf indexes without checking mediaMode.
const TrackKind kTrackKinds[kMediaModeCount] = {
    {kModeMp3, "MP3", u".mp3", u"*.mp3", 1, 8, 128, PlayMp3Track},
    {kModeWav, "WAV", u".wav", u"*.wav", 2, 8, 128, PlayWavTrack},
};

const TrackKind& TrackKindOf(int32_t mode) {
  return mode >= 0 && mode < kMediaModeCount ? kTrackKinds[mode] : kTrackKinds[kModeMp3];
}

const TrackKind* TrackKindOfPath(const WCHAR* path) {
  const size_t length = wcslen(path);
  for (const TrackKind& kind : kTrackKinds) {
    const size_t n = wcslen(kind.extension);
    // The length test keeps the pointer inside short paths; "a.MP3" compares from index 5 - 4 = 1.
    if (length >= n && _wcsicmp(path + length - n, kind.extension) == 0) return &kind;
  }
  return nullptr;
}

LoopResult PlayTrackOfKind(Engine& e, int32_t mode) { return TrackKindOf(mode).loop(e); }
