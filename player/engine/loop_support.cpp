/*
 * Sets up and winds down the playing of one local track around the shared Engine state. Flags and
 * loader are prepared first, then the file is opened and its cache allocated; at the end the
 * loader is waited for before output, file and cache are released. A code of 0 lets the output and
 * its event stay open for the next track, while any other code closes both.
 */
#include "player/engine/loop_support.h"

#include "platform/win32.h"
#include "player/engine/cache.h"
#include "player/engine/output_ring.h"
#include "player/engine/player_events.h"

void BeginLocalTrack(Engine& e, uint32_t kind, bool wantLoader) {
  TrackCacheArea& c = e.cache;
  *e.links.stopRequest = 0;
  c.loaderAbort = 0;
  // A request the loader failed or gave up on would otherwise still limit
  // what this track may read of its window.
  c.loaderPending = 0;
  // Until this track's header is read, no earlier track's format is shown.
  e.format.sampleRate = 0;
  e.format.channelCount = 0;
  if (e.output.blockDoneEvent == nullptr) e.output.blockDoneEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  c.useLoader = wantLoader ? 1 : 0;
  // A loader that fails to start is no error: with useLoader back at 0, refillMp3Window reads the
  // file itself.
  if (c.useLoader && StartLoader(e, kind) != 0) c.useLoader = 0;
}

// From 4 seconds up the block count stays at 32; an unlisted value such as 3 becomes 1 second with
// 8 blocks.
void NormaliseRingSetting(EngineSettings& s, uint32_t mode) {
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

void CpuReference::measure(TrackFormatArea& f) {
  const uint32_t nowTicks = GetTickCount();
  const uint64_t nowUser = threadUserTime();
  // Unsigned subtraction survives the tick count's wrap: 0xFFFFFFF0 to 0x10 gives 32 ms.
  f.wallMs = nowTicks - ticks;
  // Thread times are in 100 ns units, so a difference of 250000 is 25 ms.
  f.cpuMs = static_cast<uint32_t>((nowUser - user) / 10000);
  ticks = nowTicks;
  user = nowUser;
}

uint32_t OpenTrackWithCache(Engine& e, LoopResult& result) {
  uint32_t r = OpenTrackFile(e);
  if (r == 0 && e.cache.trackFileSize == 0) r = kResultEmptyFile;
  if (r != 0) {
    if (e.settings.resume) result.leaveResumeOrder = true;
    return r;
  }
  return AllocateCache(e);
}

void FlushLongRing(AudioOutputArea& out) {
  if (out.ringSeconds < 4) return;
  Sleep(10);
  ResetOutput(out);
  Sleep(10);
  RestartOutput(out);
}

void EndLocalTrack(Engine& e, uint32_t code, int abortStep) {
  TrackCacheArea& c = e.cache;
  AudioOutputArea& out = e.output;
  if (c.loaderBusy) {
    if (code != 0) c.loaderAbort = 1;
    // Waits about 50 seconds at most. After code 0 the loader may finish by itself until
    // abortStep: 20 stops it after about 2 seconds, 0 never does.
    for (int step = 1; step <= 500 && c.loaderBusy; ++step) {
      Sleep(100);
      if (step == abortStep) c.loaderAbort = 1;
    }
  }
  PostPlayerEvent(e.links, kEventTrackEnded, 0);
  // The stop request must be tested before it is cleared below.
  if (*e.links.stopRequest) ResetOutput(out);
  ReleaseRing(out, code);
  *e.links.stopRequest = 0;
  if (code != 0 || (out.outputFlags & kOutCloseAfterTrack) != 0) {
    if (IsOutputOpen(out)) CloseOutput(out);
    // The exchange empties the field, so the next BeginLocalTrack creates a new event.
    if (HANDLE h = out.blockDoneEvent.exchange(nullptr)) CloseHandle(h);
  }
  CloseTrackFile(e);
  ReleaseCache(e.cache, code);
}

void CloseResult(const Engine& e, uint32_t mode, uint32_t code, LoopResult& result) {
  result.code = code;
  result.trackError = e.format.trackError;
  result.fileShrank = e.cache.fileShrank != 0;
  result.writtenPos = e.format.writtenPos;
  if (e.settings.resume && code != 0) result.leaveResumeOrder = true;
  result.ringMode = static_cast<int32_t>(mode);
  result.bufferSeconds = e.settings.bufferSeconds[mode];
  result.ringBlockCount = e.settings.ringBlockCount[mode];
}
