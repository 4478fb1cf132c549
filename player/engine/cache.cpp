#include "player/engine/cache.h"

#include <algorithm>

#include "platform/win32.h"
#include "player/core/cache_settings.h"
#include "player/engine/player_events.h"
#include "player/engine/primitives.h"

NetworkFileOps g_networkFileOps = {nullptr, nullptr, nullptr};

namespace {

constexpr uint64_t kUnit = 65536;
constexpr uint64_t kSystemReserve = 393216;   // 384 KB left to the system before sizing
constexpr int64_t kKeepFree = 524288;         // 512 KB stay free in percentage mode
constexpr uint64_t kFileSlack = 4096;
constexpr uint64_t kOversize = 131072;
constexpr uint32_t kMinPathStep = 524288;
constexpr uint32_t kMinPathFloor = 1048576;
constexpr uint32_t kLoaderPiece = 131072;
constexpr int32_t kDefaultInitialLoadKb = 128;
constexpr uint32_t kLoadFinished = 0, kLoadRunning = 1, kLoadFailed = 2;
constexpr uint32_t kLoadAborted = 995;  // ERROR_OPERATION_ABORTED

bool isFixedSize(uint32_t s) {
  return s <= static_cast<uint32_t>(kCacheMostKb) && CacheSettingIsSize(static_cast<int32_t>(s));
}

uint64_t roundUp(uint64_t x, uint64_t unit) { return (x + unit - 1) / unit * unit; }

void* allocate(uint64_t size) { return size > 0xFFFFFFFFull ? nullptr : PagesAlloc(0, static_cast<DWORD>(size)); }

// The minimum path: allocates `size`, stepping down by 512 KB while that
// fails and the size is still at least 1 MB.
uint32_t allocateMinimum(TrackCacheArea& c, uint64_t size) {
  uint64_t want = size;
  void* m = allocate(want);
  while (!m) {
    if (want < kMinPathFloor) return kResultNoMemory;
    want -= kMinPathStep;
    m = allocate(want);
  }
  c.cacheBuf = static_cast<uint8_t*>(m);
  c.cacheBufSize = static_cast<uint32_t>(want);
  return 0;
}

bool isNetworkTrack(const EngineLinks& links) { return *links.trackLocation == 2; }

}  // namespace

uint32_t OpenTrackFile(Engine& e) {
  e.cache.fileShrank = 0;
  HANDLE h = INVALID_HANDLE_VALUE;
  uint32_t size = 0;
  uint32_t r;
  if (isNetworkTrack(e.links)) {
    r = g_networkFileOps.open ? g_networkFileOps.open(e.links.trackPath, &h, &size) : ERROR_NOT_SUPPORTED;
  } else {
    DWORD s = 0;
    r = FileOpen(e.links.trackPath, GENERIC_READ, FILE_SHARE_READ, 0, &h, &s);
    size = s;
  }
  if (r != 0) return r;
  e.cache.trackFile = h;
  e.cache.trackFileSize = size;
  return 0;
}

uint32_t ReadTrackBytes(TrackCacheArea& c, const EngineLinks& links, uint32_t offset, uint32_t count,
                        uint8_t* buffer, uint32_t* got) {
  HANDLE h = c.trackFile;
  uint32_t done = 0;
  uint32_t r;
  if (h == INVALID_HANDLE_VALUE) {
    r = ERROR_INVALID_HANDLE;
  } else if (isNetworkTrack(links)) {
    uint32_t at = offset, n = count;
    r = g_networkFileOps.read ? g_networkFileOps.read(h, &at, &n, buffer) : ERROR_NOT_SUPPORTED;
    done = std::min(n, count);
    if (r == 0 && done < count) r = kResultEndOfFile;
  } else {
    DWORD pos = offset;
    r = FileSeek(h, FILE_BEGIN, &pos);
    if (r == 0) {
      DWORD n = count;
      r = FileRead(h, &n, buffer);
      done = n;
    }
  }
  if (r == kResultEndOfFile && uint64_t{offset} + count <= c.trackFileSize) c.fileShrank = 1;
  if (got) *got = done;
  return r;
}

uint32_t AllocateCache(Engine& e) {
  TrackCacheArea& c = e.cache;
  const int32_t mode = e.settings.mediaMode;
  const uint64_t min = static_cast<uint64_t>(std::max(e.settings.minCacheKb, 0)) * 1024;
  const uint64_t want = static_cast<uint64_t>(c.trackFileSize.load()) + kFileSlack;
  uint32_t s = static_cast<uint32_t>(std::max(e.settings.cacheSetting[mode], 0));

  c.cacheBufSize = 0;
  c.wholeFileCached = 0;
  uint32_t r;
  if (isFixedSize(s)) {
    r = allocateMinimum(c, std::min<uint64_t>(static_cast<uint64_t>(s) * 1024, want));
  } else {
    s = std::min<uint32_t>(s, 99);
    const uint64_t a = FreePhysMemory(0);
    if (a <= kSystemReserve) return kResultNoMemory;
    uint64_t f = (a - kSystemReserve) / kUnit * kUnit;
    if (f < min) return kResultNoMemory;
    if (s == 0) {
      r = allocateMinimum(c, min);
    } else {
      // The free figure counts memory in pieces; what matters is the
      // largest block one allocation can get. It is found by trying
      // downwards in 64 KB steps and giving each successful try back at
      // once: the percentage is of that block, and it is kept in
      // largestFreeBlock for the memory panel.
      while (f > min) {
        void* probe = allocate(f);
        if (probe) {
          PagesFree(0, probe);
          break;
        }
        f -= kUnit;
      }
      c.largestFreeBlock = static_cast<uint32_t>(f);
      r = kResultNoMemory;
      bool done = false;
      if (f == 0) {
        r = allocateMinimum(c, min);
        done = true;
      }
      uint64_t w = done ? 0 : f * s / 100;
      if (!done && w > want) {
        s = static_cast<uint32_t>(want * 110 / f);
        w = f * s / 100;
      }
      if (!done && w <= min) {
        r = allocateMinimum(c, min);
        done = true;
      }
      // Each failed allocation lowers the percentage by one point and tries
      // again, down to the minimum: memory taken by others between the probe
      // and this allocation shrinks the cache instead of failing the track.
      // 512 KB of the block stay free for the rest of the player, and a
      // cache much larger than the file is given back for one of the
      // file's size.
      while (!done) {
        int64_t size = static_cast<int64_t>(roundUp(w, kUnit));
        if (static_cast<int64_t>(f) - size < kKeepFree) {
          size = static_cast<int64_t>(f) - kKeepFree;
          if (size <= static_cast<int64_t>(min)) size = static_cast<int64_t>(min);
        }
        void* m = allocate(static_cast<uint64_t>(size));
        if (m && static_cast<uint64_t>(size) > want + kOversize) {
          PagesFree(0, m);
          size = static_cast<int64_t>(roundUp(want, kUnit));
          m = allocate(static_cast<uint64_t>(size));
        }
        if (m) {
          c.cacheBuf = static_cast<uint8_t*>(m);
          c.cacheBufSize = static_cast<uint32_t>(size);
          r = 0;
          break;
        }
        if (s > 0) {
          s -= 1;
          w = f * s / 100;
          if (w > min) continue;
        }
        r = allocateMinimum(c, min);
        done = true;
      }
    }
  }
  if (r != 0) return r;
  c.wholeFileCached = c.cacheBufSize >= want ? 1 : 0;
  c.readOffset = 0;
  c.dataRemaining = static_cast<int32_t>(c.trackFileSize.load());
  return 0;
}

uint32_t CloseTrackFile(TrackCacheArea& c, const EngineLinks& links) {
  HANDLE h = c.trackFile.exchange(INVALID_HANDLE_VALUE);
  if (h == INVALID_HANDLE_VALUE) return 0;
  if (isNetworkTrack(links)) {
    if (g_networkFileOps.close) g_networkFileOps.close(h);
  } else {
    FileClose(h);
  }
  return 0;
}

uint32_t StartLoader(Engine& e, uint32_t kind) {
  LoaderInstance& l = e.cache.loader[kind];
  if (!l.loaderStartEvent.load()) {
    HANDLE start = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!start) return kResultNoMemory;
    HANDLE done = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    if (!done) {
      CloseHandle(start);
      return kResultNoMemory;
    }
    l.loaderDoneEvent = done;
    l.loaderStartEvent = start;
  }
  if (!l.loaderThread) {
    l.cache = &e.cache;
    l.links = &e.links;
    l.loaderThread = CreateThread(nullptr, 0, LoaderThread, &l, 0, &l.loaderThreadId);
    if (!l.loaderThread) return kResultNoMemory;
    SetThreadPriority(l.loaderThread, THREAD_PRIORITY_NORMAL);
  }
  return 0;
}

DWORD LoaderThread(LPVOID param) {
  LoaderInstance& l = *static_cast<LoaderInstance*>(param);
  TrackCacheArea& c = *l.cache;
  const EngineLinks& links = *l.links;
  for (;;) {
    c.loaderBusy = 0;
    while (WaitForSingleObject(l.loaderStartEvent, INFINITE) != WAIT_OBJECT_0) Sleep(10);
    if (links.quitLoaders != nullptr && *links.quitLoaders) return 0;
    PostPlayerEvent(links, kEventActivityLight, IndicatorValue(1, kBlinkSteady));
    const uint32_t n = c.loaderRequest;
    const uint32_t start = c.readOffset;
    c.loaderBusy = 1;
    const uint32_t first = std::min<uint32_t>(c.initialLoadBytes, n);
    // The buffer is taken once: the loop's clean-up never frees it while
    // this request holds it.
    uint8_t* buffer = c.cacheBuf;

    uint32_t r = ReadTrackBytes(c, links, start, first, buffer);
    if (r == 0) {
      c.loaderStored = first;
      // The first chunk releases the consumer, which is waiting in
      // RequestLoad. The pause gives it the processor and the card while it
      // starts on that chunk (its head start over the loader, which must
      // stay ahead of it), and gives a track that fails at once the time to
      // ask for an abort before the long read begins.
      SetEvent(l.loaderDoneEvent);
      Sleep(100);
      if (c.loaderAbort) r = kLoadAborted;
    }
    for (uint32_t done = first; r == 0 && done < n;) {
      uint32_t piece = std::min(n - done, kLoaderPiece);
      r = ReadTrackBytes(c, links, start + done, piece, buffer + done);
      if (r == 0) {
        done += piece;
        c.loaderStored = done;
      }
    }
    if (r == 0) {
      if (c.wholeFileCached) CloseTrackFile(c, links);
      c.loaderPending = kLoadFinished;
      // The done event now means "idle": the consumer's next request waits
      // for it before it hands over. The short pause keeps this signal
      // apart from the first chunk's, which the consumer may not have taken
      // yet for a small request: an auto-reset event set twice with nobody
      // waiting in between holds a single signal.
      Sleep(32);
      SetEvent(l.loaderDoneEvent);
      PostPlayerEvent(links, kEventActivityLight, c.wholeFileCached ? IndicatorValue(1, kBlink333) : IndicatorValue(0, 0));
      continue;
    }
    CloseTrackFile(c, links);
    PostPlayerEvent(links, kEventErrorLight, IndicatorValue(1, kBlink333));
    PostPlayerEvent(links, kEventActivityLight, IndicatorValue(0, 0));
    c.loaderBusy = 0;
    *links.stopRequest = 1;
    c.loaderPending = kLoadFailed;
    // Set twice: the first signal releases a consumer still waiting for the
    // first chunk (a failure before it), the second, after a pause that lets
    // that consumer take the first, leaves the event set for the next
    // request's wait for an idle loader. Set once, the second wait would
    // hang, or the first chunk's wait would pass on the idle signal.
    SetEvent(l.loaderDoneEvent);
    Sleep(32);
    SetEvent(l.loaderDoneEvent);
  }
}

void RequestLoad(Engine& e, uint32_t kind, uint32_t length) {
  TrackCacheArea& c = e.cache;
  LoaderInstance& l = c.loader[kind];
  WaitForSingleObject(l.loaderDoneEvent, INFINITE);
  const int32_t kb = e.settings.initialLoadKb[e.settings.mediaMode];
  c.initialLoadBytes = static_cast<uint32_t>(kb != 0 ? kb : kDefaultInitialLoadKb) * 1024;
  c.loaderRequest = length;
  c.loaderStored = 0;
  c.loaderPending = kLoadRunning;
  SetEvent(l.loaderStartEvent);
  // Lets the loader, at a higher priority than a playing loop, wake and take
  // the request before this thread waits for the first chunk.
  Sleep(1);
  WaitForSingleObject(l.loaderDoneEvent, INFINITE);
}

uint32_t WaitForCacheBytes(const TrackCacheArea& c, uint32_t end) {
  for (;;) {
    uint32_t state = c.loaderPending;
    if (state == kLoadFinished) return end;
    uint32_t stored = c.loaderStored;
    if (stored >= end) return end;
    if (state == kLoadFailed) return stored;
    Sleep(1);
  }
}

void ReleaseCache(TrackCacheArea& c, uint32_t result) {
  uint8_t* buffer = c.cacheBuf.exchange(nullptr);
  if (buffer && !c.loaderBusy) PagesFree(0, buffer);
  if (result != kResultKeepCacheSize) c.cacheBufSize = 0;
  c.fileShrank = 0;
}

uint32_t RefillCache(Engine& e) {
  TrackCacheArea& c = e.cache;
  if (c.trackFile.load() == INVALID_HANDLE_VALUE) return 0;
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
  c.cachePos = 0;
  c.cacheFill = 0;
  uint32_t r = 0;
  if (c.dataRemaining <= 0) {
    CloseTrackFile(e);
    r = kResultNoDataLeft;
  } else if (c.trackFileSize <= c.readOffset) {
    r = kResultEndOfFile;
  } else {
    uint32_t len = std::min<uint32_t>(c.cacheBufSize, static_cast<uint32_t>(c.dataRemaining));
    len = std::min<uint32_t>(len, c.trackFileSize - c.readOffset);
    if (c.useLoader) {
      RequestLoad(e, kLoaderWav, len);
    } else {
      PostPlayerThreadEvent(e.links, kEventActivityLight, IndicatorValue(1, kBlink100));
      r = ReadTrackBytes(e, c.readOffset, len, c.cacheBuf);
      if (c.readOffset == c.dataStartOffset && e.format.seekState == 0)
        PostPlayerEvent(e.links, kEventActivityLight, IndicatorValue(1, c.wholeFileCached ? kBlink333 : kBlink100));
    }
    if (r == 0) {
      if (c.wholeFileCached && !c.useLoader) CloseTrackFile(e);
      c.cacheFill = len;
    }
  }
  SetThreadPriority(GetCurrentThread(), *e.links.playPriority);
  return r;
}
