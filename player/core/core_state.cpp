/*
 * Carries settings to the engine and a loop's results back. TakeEngineSettings makes the full
 * snapshot and FollowEngineSettings refreshes the part that may change during a track.
 * ApplyLoopResult compares the order and ring settings with that same snapshot before correcting
 * them, so a change made meanwhile by the window thread survives.
 */
#include "player/core/core_state.h"

void FollowEngineSettings(const SettingsArea& s, EngineSettings& into) {
  into.stereoMode = s.stereoMode;
  into.crcCheck = s.crcCheck;
  for (int i = 0; i < kEqBandCount; ++i) into.eqBands[i] = s.eqBands[i];
  into.loudnessOn = s.loudnessOn;
  into.gainSteps[0] = s.gainSteps[0];
  into.gainSteps[1] = s.gainSteps[1];
  into.vuMode = s.vuMode;
}

EngineSettings TakeEngineSettings(const SettingsArea& s) {
  EngineSettings e;
  e.mediaMode = s.mediaMode;
  for (int m = 0; m < kMediaModeCount; ++m) {
    e.cacheSetting[m] = s.cacheSetting[m];
    e.bufferSeconds[m] = s.bufferSeconds[m];
    e.ringBlockCount[m] = s.ringBlockCount[m];
    e.loadDecodeOn[m] = s.loadDecodeOn[m];
    e.initialLoadKb[m] = s.initialLoadKb[m];
  }
  e.minCacheKb = s.minCacheKb;
  e.resume = s.playMode == kPlayResume;
  e.resumePos = s.resumePos;
  FollowEngineSettings(s, e);
  return e;
}

namespace {

// A correction by the loop replaces the value it was given, not one the
// window thread has set since.
void correct(std::atomic<int32_t>& field, int32_t given, int32_t corrected) {
  if (given != corrected) field.compare_exchange_strong(given, corrected);
}

}  // namespace

void ApplyLoopResult(SettingsArea& s, Mp3InputState& mp3, const EngineSettings& given, const LoopResult& r) {
  if (r.resumePos >= 0) s.resumePos = r.resumePos;
  // Back to the "none" value; otherwise a later TakeRunningResume would put this finished loop's
  // position over resumePos.
  mp3.resumeAt = -1;
  if (r.leaveResumeOrder) correct(s.playMode, kPlayResume, kPlaySequence);
  if (r.ringMode >= 0 && r.ringMode < kMediaModeCount) {
    // Seconds and blocks go together: the blocks follow only while the
    // seconds are still the loop's.
    const int32_t m = r.ringMode;
    // A failed exchange overwrites its expected value, hence the local copy. With 4 seconds given
    // and 2 returned, the setting becomes 2 only if it is still 4; had the user chosen 8, both
    // seconds and blocks stay as the user left them.
    int32_t seconds = given.bufferSeconds[m];
    const bool ours = r.bufferSeconds == seconds ? s.bufferSeconds[m] == seconds
                                                 : s.bufferSeconds[m].compare_exchange_strong(seconds, r.bufferSeconds);
    if (ours) correct(s.ringBlockCount[m], given.ringBlockCount[m], r.ringBlockCount);
  }
}

void TakeRunningResume(SettingsArea& s, const Mp3InputState& mp3) {
  const int32_t at = mp3.resumeAt;
  if (at >= 0) s.resumePos = at;
}
