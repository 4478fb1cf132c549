#include "player/net/remote_play.h"

#include "platform/kernel/threads.h"
#include "player/core/player_state.h"
#include "player/engine/cache.h"
#include "player/engine/loop_support.h"
#include "player/engine/player_events.h"
#include "player/engine/wav_playback.h"
#include "player/net/net_client.h"

namespace {

// REM INFO's answer when the desktop player has no position: it stopped.
constexpr uint32_t kNoPosition = kResultEndOfFile;
constexpr DWORD kPollPeriodMs = 1000;

}  // namespace

int pollRemote() {
  PlayerState& p = thePlayer();
  if (p.net.firstPoll) {
    p.output.blocksDone = 0;
    p.format.playedPos = 0;
    p.format.writtenPos = 0;
    p.format.trackError = 0;
    p.net.firstPoll = 0;
  }
  uint32_t positionMs = 0, lengthSec = 0;
  const uint32_t rc = remoteInfo(&positionMs, &lengthSec);
  if (rc == 0) {
    p.net.remotePositionSec = static_cast<int32_t>(positionMs / 1000);
    p.net.remoteLengthSec = static_cast<int32_t>(lengthSec);
    p.format.trackError = 0;
    return 1;
  }
  if (rc == kNoPosition) {
    p.net.remotePositionSec = static_cast<int32_t>(lengthSec);
    p.net.remoteLengthSec = static_cast<int32_t>(lengthSec);
    p.format.trackError = 0;
    return 0;
  }
  p.format.trackError = rc;
  PostPlayerEvent(thePlayer().engineLinks, kEventErrorLight, IndicatorValue(1, kBlink333));
  return 0;
}

LoopResult PlayRemoteTrack(Engine& e) {
  PlayerState& p = thePlayer();
  p.control.stopRequest = 0;
  uint32_t size = 0;
  uint32_t result = remotePlay(p.control.trackPath, &size);
  if (result == 0) {
    p.cache.trackFileSize = size;
    if (size == 0) result = kResultEmptyFile;
  }
  if (result == 0) {
    p.format.seekState = 0;
    p.format.seekTarget = 0;
    p.format.seekSkipUpdate = 0;
    p.format.seekDragging = 0;
    p.net.firstPoll = 1;
    CpuReference clock;
    clock.take();
    if (pollRemote()) {
      for (;;) {
        clock.measure(p.format);
        if (p.control.stopRequest && !p.cache.loaderBusy) break;
        if (!pollRemote()) break;
        Sleep(kPollPeriodMs);
      }
    }
  }
  p.format.wallMs = 0;
  p.format.cpuMs = 0;
  p.net.remotePositionSec = 0;
  p.net.remoteLengthSec = 0;
  return EndRemoteTrack(e, result);
}
