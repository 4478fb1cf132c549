#include "player/engine/loop_support.h"

#include "platform/win32.h"
#include "player/core/player_state.h"
#include "player/engine/cache.h"
#include "player/engine/output_ring.h"
#include "player/engine/player_events.h"

void BeginLocalTrack(uint32_t kind, bool wantLoader) {
  PlayerState& p = thePlayer();
  TrackCacheArea& c = p.cache;
  p.control.stopRequest = 0;
  c.loaderAbort = 0;
  // A request the loader failed or gave up on would otherwise still limit
  // what this track may read of its window.
  c.loaderPending = 0;
  if (p.output.blockDoneEvent == nullptr) p.output.blockDoneEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  c.useLoader = wantLoader ? 1 : 0;
  if (c.useLoader && StartLoader(kind) != 0) c.useLoader = 0;
}

void NormaliseRingSetting(uint32_t mode) {
  SettingsArea& s = thePlayer().settings;
  switch (s.bufferSeconds[mode]) {
    case 1: s.ringBlockCount[mode] = 8; break;
    case 2: s.ringBlockCount[mode] = 16; break;
    case 4:
    case 8:
    case 16: s.ringBlockCount[mode] = 32; break;
    default:
      s.bufferSeconds[mode] = 1;
      s.ringBlockCount[mode] = 8;
  }
}

namespace {

// 0 when the system cannot tell.
uint64_t threadUserTime() {
  FILETIME creation{}, exit{}, kernel{}, user{};
  if (!GetThreadTimes(GetCurrentThread(), &creation, &exit, &kernel, &user)) return 0;
  return static_cast<uint64_t>(user.dwHighDateTime) << 32 | user.dwLowDateTime;
}

}  // namespace

void CpuReference::take() {
  ticks = GetTickCount();
  user = threadUserTime();
}

void CpuReference::measure() {
  TrackFormatArea& f = thePlayer().format;
  const uint32_t nowTicks = GetTickCount();
  const uint64_t nowUser = threadUserTime();
  f.wallMs = nowTicks - ticks;
  f.cpuMs = static_cast<uint32_t>((nowUser - user) / 10000);
  ticks = nowTicks;
  user = nowUser;
}

uint32_t OpenTrackWithCache() {
  PlayerState& p = thePlayer();
  uint32_t r = OpenTrackFile();
  if (r == 0 && p.cache.trackFileSize == 0) r = kResultEmptyFile;
  if (r != 0) {
    if (p.settings.playMode == kPlayResume) p.settings.playMode = kPlaySequence;
    return r;
  }
  return AllocateCache();
}

void FlushLongRing() {
  if (thePlayer().output.ringSeconds < 4) return;
  Sleep(10);
  ResetOutput();
  Sleep(10);
  RestartOutput();
}

void EndLocalTrack(uint32_t result, int abortStep) {
  PlayerState& p = thePlayer();
  TrackCacheArea& c = p.cache;
  AudioOutputArea& out = p.output;
  if (c.loaderBusy) {
    if (result != 0) c.loaderAbort = 1;
    for (int step = 1; step <= 500 && c.loaderBusy; ++step) {
      Sleep(100);
      if (step == abortStep) c.loaderAbort = 1;
    }
  }
  if (p.settings.playMode == kPlayResume && result != 0) p.settings.playMode = kPlaySequence;
  PostPlayerEvent(kEventTrackEnded, 0);
  if (p.control.stopRequest) ResetOutput();
  ReleaseRing(result);
  p.control.stopRequest = 0;
  if (result != 0 || (out.outputFlags & kOutCloseAfterTrack) != 0) {
    if (IsOutputOpen()) CloseOutput();
    if (HANDLE e = out.blockDoneEvent.exchange(nullptr)) CloseHandle(e);
  }
  CloseTrackFile();
  ReleaseCache(result);
}
