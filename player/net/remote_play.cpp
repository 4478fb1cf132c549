#include "player/net/remote_play.h"

#include "platform/kernel/threads.h"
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

int pollRemote(Engine& e) {
  NetworkArea& net = NetAttached().net;
  TrackFormatArea& f = e.format;
  if (net.firstPoll) {
    e.output.blocksDone = 0;
    f.playedPos = 0;
    f.writtenPos = 0;
    f.trackError = 0;
    net.firstPoll = 0;
  }
  uint32_t positionMs = 0, lengthSec = 0;
  const uint32_t rc = remoteInfo(&positionMs, &lengthSec);
  if (rc == 0) {
    net.remotePositionSec = static_cast<int32_t>(positionMs / 1000);
    net.remoteLengthSec = static_cast<int32_t>(lengthSec);
    f.trackError = 0;
    return 1;
  }
  if (rc == kNoPosition) {
    net.remotePositionSec = static_cast<int32_t>(lengthSec);
    net.remoteLengthSec = static_cast<int32_t>(lengthSec);
    f.trackError = 0;
    return 0;
  }
  f.trackError = rc;
  PostPlayerEvent(e.links, kEventErrorLight, IndicatorValue(1, kBlink333));
  return 0;
}

LoopResult PlayRemoteTrack(Engine& e) {
  NetworkArea& net = NetAttached().net;
  TrackFormatArea& f = e.format;
  std::atomic<int32_t>& stopRequest = *e.links.stopRequest;
  stopRequest = 0;
  uint32_t size = 0;
  uint32_t result = remotePlay(e.links.trackPath, &size);
  if (result == 0) {
    e.cache.trackFileSize = size;
    if (size == 0) result = kResultEmptyFile;
  }
  if (result == 0) {
    f.seekState = 0;
    f.seekTarget = 0;
    f.seekSkipUpdate = 0;
    f.seekDragging = 0;
    net.firstPoll = 1;
    CpuReference clock;
    clock.take();
    if (pollRemote(e)) {
      for (;;) {
        clock.measure(f);
        if (stopRequest && !e.cache.loaderBusy) break;
        if (!pollRemote(e)) break;
        Sleep(kPollPeriodMs);
      }
    }
  }
  f.wallMs = 0;
  f.cpuMs = 0;
  net.remotePositionSec = 0;
  net.remoteLengthSec = 0;
  return EndRemoteTrack(e, result);
}
