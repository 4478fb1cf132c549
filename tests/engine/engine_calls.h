// The engine's calls on the process's PlayerState, made as play control
// makes them: each builds an Engine on thePlayer() with a snapshot of the
// settings as they are at the call, and what a loop hands back (or what
// the ring's sizing corrected) is applied to the settings afterwards, so
// that a test sees the settings as the player would.
#pragma once

#include <cstdint>

#include "player/core/player_state.h"
#include "player/engine/cache.h"
#include "player/engine/frame_finder.h"
#include "player/engine/mp3_playback.h"
#include "player/engine/output_ring.h"
#include "player/engine/wav_playback.h"

namespace engine_calls {

// Runs `step` on an Engine of thePlayer() and applies the corrections the
// step made to the snapshot's ring setting.
template <class Step>
auto onPlayer(Step step) {
  PlayerState& p = thePlayer();
  Engine e = EngineOf(p);
  const EngineSettings given = e.settings;
  auto result = step(e);
  LoopResult ring;
  ring.ringMode = given.mediaMode;
  ring.bufferSeconds = e.settings.bufferSeconds[given.mediaMode];
  ring.ringBlockCount = e.settings.ringBlockCount[given.mediaMode];
  ApplyLoopResult(p, given, ring);
  return result;
}

inline uint32_t runLoop(LoopResult (*loop)(Engine&)) {
  PlayerState& p = thePlayer();
  Engine e = EngineOf(p);
  const EngineSettings given = e.settings;
  const LoopResult r = loop(e);
  ApplyLoopResult(p, given, r);
  return r.code;
}

}  // namespace engine_calls

inline uint32_t PlayMp3Track() { return engine_calls::runLoop(PlayMp3Track); }
inline uint32_t PlayWavTrack() { return engine_calls::runLoop(PlayWavTrack); }
inline uint32_t findNextFrame() { return engine_calls::onPlayer([](Engine& e) { return findNextFrame(e); }); }
inline uint32_t NextWavData() { return engine_calls::onPlayer([](Engine& e) { return NextWavData(e); }); }
inline uint32_t ProcessWavBlock(uint32_t index, uint32_t stereoMode) {
  return engine_calls::onPlayer([=](Engine& e) { return ProcessWavBlock(e, index, stereoMode); });
}
inline uint32_t EndWavTrack(uint32_t result) {
  return engine_calls::onPlayer([=](Engine& e) { return EndWavTrack(e, result); });
}
inline uint32_t EndRemoteTrack(uint32_t result) {
  PlayerState& p = thePlayer();
  Engine e = EngineOf(p);
  const EngineSettings given = e.settings;
  const LoopResult r = EndRemoteTrack(e, result);
  ApplyLoopResult(p, given, r);
  return r.code;
}
inline uint32_t OpenTrackFile() { return engine_calls::onPlayer([](Engine& e) { return OpenTrackFile(e); }); }
inline uint32_t AllocateCache() { return engine_calls::onPlayer([](Engine& e) { return AllocateCache(e); }); }
inline uint32_t CloseTrackFile() { return engine_calls::onPlayer([](Engine& e) { return CloseTrackFile(e); }); }
inline uint32_t StartLoader(uint32_t kind) {
  return engine_calls::onPlayer([=](Engine& e) { return StartLoader(e, kind); });
}
inline uint32_t RefillCache() { return engine_calls::onPlayer([](Engine& e) { return RefillCache(e); }); }
inline uint32_t WaitForCacheBytes(uint32_t end) { return WaitForCacheBytes(thePlayer().cache, end); }
inline uint32_t Mp3AudioBytes() { return Mp3AudioBytes(thePlayer().mp3, thePlayer().cache); }
inline uint32_t Mp3LengthSeconds() { return Mp3LengthSeconds(thePlayer().mp3, thePlayer().format, thePlayer().cache); }

inline uint32_t IsOutputOpen() { return IsOutputOpen(thePlayer().output); }
inline uint32_t OpenOutput(uint32_t channels, uint32_t rate, uint32_t noDirect) {
  return engine_calls::onPlayer([=](Engine& e) { return OpenOutput(e, channels, rate, noDirect); });
}
inline uint32_t PrepareRing(uint32_t seconds, uint32_t blocks, uint32_t channels, uint32_t rate) {
  return engine_calls::onPlayer([=](Engine& e) { return PrepareRing(e, seconds, blocks, channels, rate); });
}
inline uint32_t WriteBlock(uint32_t index, uint32_t length, uint32_t posStamp, uint32_t peaks) {
  return WriteBlock(thePlayer().output, index, length, posStamp, peaks);
}
inline uint32_t ResetOutput() { return ResetOutput(thePlayer().output); }
inline uint32_t PauseOutput() { return PauseOutput(thePlayer().output); }
inline uint32_t RestartOutput() { return RestartOutput(thePlayer().output); }
inline uint32_t ReleaseRing(uint32_t mode, uint32_t* writes = nullptr, uint32_t* completions = nullptr) {
  return ReleaseRing(thePlayer().output, mode, writes, completions);
}
inline uint32_t CloseOutput() { return CloseOutput(thePlayer().output); }
inline void TakeInitialVolume() { TakeInitialVolume(thePlayer().output); }
