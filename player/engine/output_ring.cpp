/*
 * Plays PCM or GSM 6.10 sound by cycling equal blocks of one allocation through the wave-out
 * device. OpenOutput comes first, since PrepareRing prepares its headers against the open handle;
 * ReleaseRing takes them back while that handle is still valid, so it precedes CloseOutput. In
 * between, WriteBlock marks a block queued and WaveOutCallback marks it free, so the block's state
 * tells who may touch it. The two also share volumeReapply: the first completion, like
 * RestartOutput, asks for the volume to be set again, and the next writes do it.
 */
#include "player/engine/output_ring.h"

#include <atomic>
#include <cstring>

#include "platform/win32.h"
#include "player/engine/primitives.h"

namespace {

constexpr uint32_t kRingUnit = 65536;
constexpr uint32_t kMp3FrameBytes = 4608;  // one 1152-sample stereo 16-bit frame
// Two stereo frames: a multiple of 4608, so the lower limit keeps blocks at whole frames too.
constexpr uint32_t kMp3MinBlock = 9216;
constexpr uint32_t kPcmMinBlock = 8192;
constexpr uint32_t kGsmBlock = 65;
constexpr uint32_t kGsmSamplesPerBlock = 320;
constexpr uint32_t kMaxSeconds = 16;
constexpr uint32_t kUnprepareWaitMs = 33;

uint32_t roundUp(uint64_t x, uint32_t unit) {
  uint64_t r = (x + unit - 1) / unit * unit;
  // A size beyond 32 bits becomes 0, which PrepareRing treats like a failed allocation. 147456
  // bytes in units of 65536 take 3 units, 196608.
  return r > 0xFFFFFFFFull ? 0 : static_cast<uint32_t>(r);
}

// The header flags are updated by the device's thread while a block is
// queued, so they are read as one atomic word.
bool headerPrepared(WAVEHDR& h) { return std::atomic_ref<DWORD>(h.dwFlags).load() & WHDR_PREPARED; }

void clearHeader(OutputBlock& b) {
  b.header.lpData = nullptr;
  b.header.dwBufferLength = 0;
  b.header.dwUser = 0;
  std::atomic_ref<DWORD>(b.header.dwFlags).store(0);
}

// Unprepares one block, resetting the output whenever the device still
// holds it.
void unprepareNow(AudioOutputArea& out, OutputBlock& b) {
  // Only WAVERR_STILLPLAYING repeats the loop; any other error ends it just as success does.
  while (waveOutUnprepareHeader(out.waveOut, &b.header, sizeof(WAVEHDR)) == WAVERR_STILLPLAYING) {
    ResetOutput(out);
    Sleep(10);
  }
}

// Block size for the current track: 0 when the format cannot be played.
uint32_t blockBytesFor(const Engine& e, uint64_t raw) {
  const TrackFormatArea& f = e.format;
  if (e.settings.mediaMode == kModeMp3) {
    // Rounding down to whole frames lets decoded granules fill a block exactly: 44100 Hz stereo, 1
    // s in 8 blocks, is 22050 raw bytes, so 4 frames or 18432 bytes.
    uint64_t b = raw / kMp3FrameBytes * kMp3FrameBytes;
    return static_cast<uint32_t>(b < kMp3MinBlock ? kMp3MinBlock : b);
  }
  if (f.formatTag == WAVE_FORMAT_PCM) {
    // A block must not split a sample frame: at 4 bytes per frame, 22050 becomes 22048. Fewer than
    // 8 bits per sample give a unit of 0 and are rejected.
    uint32_t unit = f.bitsPerSample / 8 * f.channelCount;
    if (unit == 0) return 0;
    uint64_t b = raw / unit * unit;
    return b > 0xFFFFFFFFull ? 0 : static_cast<uint32_t>(b < kPcmMinBlock ? kPcmMinBlock : b);
  }
  if (f.formatTag == WAVE_FORMAT_GSM610) {
    // Fewer than 65 raw bytes hold no whole GSM block and leave 0, which PrepareRing turns into
    // 97.
    uint64_t b = raw / kGsmBlock * kGsmBlock;
    return b > 0xFFFFFFFFull ? 0 : static_cast<uint32_t>(b);
  }
  return 0;
}

// Makes the blocks of a ring whose memory is about to be reused or freed
// free for new headers.
void unprepareRing(AudioOutputArea& out) {
  for (OutputBlock& b : out.blockTable) {
    if (headerPrepared(b.header)) unprepareNow(out, b);
    clearHeader(b);
  }
}

uint32_t prepareBlocks(AudioOutputArea& out, uint32_t blocks, uint32_t blockBytes) {
  // The whole table is cleared, not just the first `blocks` entries, because unprepareRing and
  // ReleaseRing walk all of it and go by the prepared flag.
  for (OutputBlock& b : out.blockTable) {
    clearHeader(b);
    b.header.dwBytesRecorded = 0;
    b.header.dwLoops = 0;
    b.header.lpNext = nullptr;
    b.header.reserved = 0;
    b.capacity = 0;
    b.fill = 0;
    b.posStamp = 0;
    b.state = kBlockFree;
    b.peaks = 0;
  }
  uint8_t* memory = out.ringMemory;
  for (uint32_t i = 0; i < blocks; ++i) {
    OutputBlock& b = out.blockTable[i];
    b.header.lpData = reinterpret_cast<LPSTR>(memory + static_cast<size_t>(i) * blockBytes);
    b.header.dwBufferLength = blockBytes;
    // The callback receives only the header and finds its block through this pointer.
    b.header.dwUser = reinterpret_cast<DWORD_PTR>(&b);
    MMRESULT r = waveOutPrepareHeader(out.waveOut, &b.header, sizeof(WAVEHDR));
    // All or nothing: the headers prepared so far are taken back before their memory is freed.
    if (r != MMSYSERR_NOERROR) {
      for (uint32_t j = 0; j < i; ++j) waveOutUnprepareHeader(out.waveOut, &out.blockTable[j].header, sizeof(WAVEHDR));
      for (OutputBlock& c : out.blockTable) clearHeader(c);
      if (PagesFree(0, memory) == 0) out.ringMemory = nullptr;
      return r;
    }
    b.capacity = blockBytes;
  }
  return 0;
}

}  // namespace

// Volume 63 is set apart because 1024 * 64 is 65536, one more than a 16-bit level can hold; 0
// gives 1024 and 62 gives 64512.
uint32_t VolumeLevel(uint32_t volume) { return volume >= 63 ? 0xFFFF : 1024 * (volume + 1); }

uint32_t IsOutputOpen(const AudioOutputArea& out) { return out.waveOut.load() != nullptr ? 1 : 0; }

uint32_t PrimingPauseWanted(const AudioOutputArea& out) { return waveOutPlaysInRealTime(out.waveOut) ? 1 : 0; }

uint32_t OpenOutput(Engine& e, uint32_t channels, uint32_t rate, uint32_t noDirect) {
  const TrackFormatArea& format = e.format;
  GSM610WAVEFORMAT f{};
  UINT device = 0;
  if (format.formatTag == WAVE_FORMAT_PCM) {
    f.wfx.wFormatTag = WAVE_FORMAT_PCM;
    f.wfx.nChannels = static_cast<WORD>(channels);
    f.wfx.nSamplesPerSec = rate;
    f.wfx.nAvgBytesPerSec = format.blockAlign * rate;
    f.wfx.nBlockAlign = static_cast<WORD>(format.blockAlign);
    f.wfx.wBitsPerSample = static_cast<WORD>(format.bitsPerSample);
    f.wfx.cbSize = 0;
  } else if (format.formatTag == WAVE_FORMAT_GSM610) {
    f.wfx.wFormatTag = WAVE_FORMAT_GSM610;
    f.wfx.nChannels = static_cast<WORD>(channels);
    f.wfx.nSamplesPerSec = rate;
    // Counts whole blocks per second: 8000 Hz gives 25 blocks, 1625 bytes.
    f.wfx.nAvgBytesPerSec = rate / kGsmSamplesPerBlock * kGsmBlock;
    f.wfx.nBlockAlign = kGsmBlock;
    f.wfx.wBitsPerSample = 0;
    f.wfx.cbSize = 2;
    f.wSamplesPerBlock = kGsmSamplesPerBlock;
    // PCM goes to device 0, the one the volume calls address; for GSM the mapper picks a device
    // that accepts the format.
    device = WAVE_MAPPER;
  } else {
    return 97;
  }
  DWORD flags = CALLBACK_FUNCTION | WAVE_ALLOWSYNC | (noDirect ? 0 : WAVE_FORMAT_DIRECT);
  HWAVEOUT h = nullptr;
  // Has to be set before the device can finish a block, because the callback dereferences it
  // without a test.
  e.output.stampedFormat = &e.format;
  MMRESULT r = waveOutOpen(&h, device, &f.wfx, reinterpret_cast<DWORD_PTR>(&WaveOutCallback),
                           reinterpret_cast<DWORD_PTR>(&e.output), flags);
  if (r == MMSYSERR_NOERROR) e.output.waveOut = h;
  return r;
}

uint32_t PrepareRing(Engine& e, uint32_t seconds, uint32_t blocks, uint32_t channels, uint32_t rate) {
  AudioOutputArea& out = e.output;
  TrackFormatArea& format = e.format;
  if (blocks > kMaxRingBlocks || blocks == 0 || seconds < 1 || seconds > kMaxSeconds) return 87;
  out.ringSeconds = seconds;
  const uint32_t requested = seconds;
  const bool mp3 = e.settings.mediaMode == kModeMp3;
  // Each pass sizes the blocks anew for the current seconds. A failed allocation halves them, so a
  // request for 16 tries 8 and then 4 before the function returns 8.
  for (;;) {
    uint64_t perSecond = mp3 ? static_cast<uint64_t>(rate) * channels * 2 : format.wavBytesPerSecond.load();
    uint64_t raw = perSecond * seconds / blocks;
    uint32_t blockBytes = blockBytesFor(e, raw);
    if (blockBytes == 0) return 97;
    if (!mp3 && format.formatTag == WAVE_FORMAT_GSM610 && format.blockAlign == 0) return 97;
    uint32_t ringSize = roundUp(static_cast<uint64_t>(blocks) * blockBytes, kRingUnit);

    uint8_t* memory = out.ringMemory;
    // A ring with the same block count and size is used again, headers included. Otherwise the
    // headers are taken back, as they hold addresses and lengths of the old layout, but memory
    // that is large enough stays.
    if (memory && (out.ringBytes < ringSize || ringSize == 0 || out.ringBlocks != blocks ||
                   out.ringBlockBytes != blockBytes)) {
      // Blocks of another size or number need new headers.
      unprepareRing(out);
      if (out.ringBytes < ringSize || ringSize == 0) {
        uint32_t r = PagesFree(0, memory);
        if (r != 0) return r;
        out.ringMemory = nullptr;
        out.ringBytes = 0;
      }
    }
    if (!out.ringMemory) {
      void* m = ringSize ? PagesAlloc(0, ringSize) : nullptr;
      if (!m) {
        if (seconds > 4) {
          seconds /= 2;
          continue;
        }
        return 8;
      }
      out.ringMemory = static_cast<uint8_t*>(m);
      out.ringBytes = ringSize;
    }
    out.ringBlockBytes = blockBytes;
    out.blocksDone = 0;
    out.ringBlocks = blocks;
    if (!mp3) {
      // About one second in units of blockAlign: 176400 bytes per second with 22048-byte blocks of
      // 4-byte frames gives f = 5512, then 32 * 5512 / 4 = 44096. Without a blockAlign the plain
      // byte rate is taken.
      uint32_t align = format.blockAlign;
      uint32_t f = align ? blockBytes / align : 0;
      uint32_t bps = format.wavBytesPerSecond;
      format.cpuMeasureBytes = f ? (bps / f * f) / align : bps;
    }
    if (seconds != requested) e.settings.bufferSeconds[e.settings.mediaMode] = static_cast<int32_t>(seconds);
    // Block 0 answers for the whole ring, since blocks are prepared and unprepared together.
    if (!headerPrepared(out.blockTable[0].header)) return prepareBlocks(out, blocks, blockBytes);
    return 0;
  }
}

uint32_t WriteBlock(AudioOutputArea& out, uint32_t index, uint32_t length, uint32_t posStamp, uint32_t peaks) {
  // The caller sets the header's dwBufferLength beforehand, as queueBlock does; `length` only
  // decides whether anything is written. The stamp and peaks are stored first because the callback
  // reads them when the block finishes.
  OutputBlock& b = out.blockTable[index % kMaxRingBlocks];
  b.fill = 0;
  b.posStamp = posStamp;
  b.peaks = peaks;
  uint32_t result = 0;
  if (length == 0) {
    b.state = kBlockFree;
  } else {
    // Set before waveOutWrite: the callback may free the block during that call, and a later store
    // would overwrite kBlockFree and leave waitForBlock waiting for a completion that has already
    // come.
    b.state = kBlockQueued;
    result = waveOutWrite(out.waveOut, &b.header, sizeof(WAVEHDR));
    if (result == MMSYSERR_NOERROR) {
      out.writeCount++;
    } else {
      b.state = kBlockFree;  // the device did not take it, so no callback will free it
    }
  }
  // A request of 2 sets the volume after this write and again after the next.
  if (out.volumeReapply != 0) {
    out.volumeReapply--;
    SetOutputVolume(out.volume, 1);
  }
  return result;
}

void WaveOutCallback(HWAVEOUT, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
  if (message != WOM_DONE) return;
  AudioOutputArea& out = *reinterpret_cast<AudioOutputArea*>(instance);
  TrackFormatArea& format = *out.stampedFormat;
  auto* header = reinterpret_cast<WAVEHDR*>(param1);
  auto* block = reinterpret_cast<OutputBlock*>(header->dwUser);
  if (!block) return;
  // After a seek playFrame has already put the target into playedPos. The first block to finish
  // then keeps its stamp to itself, so an old position does not replace the target.
  if (format.seekSkipUpdate == 0)
    format.playedPos = block->posStamp;
  else
    format.seekSkipUpdate = 0;
  out.blocksDone++;
  out.peakWord = block->peaks;
  // Freed only after the stamp and peaks are read, because the loop may refill the block from here
  // on, and before the event, so that the woken loop finds it free.
  block->state = kBlockFree;
  // The volume request and the count come before the wake-up, so that the
  // loop's next write after the first completion always sees the request,
  // and whoever sees the count sees the request. The device hands blocks
  // back one at a time, so the count has no second writer here.
  if (out.completedCount.load() == 0) out.volumeReapply = 2;
  out.completedCount.fetch_add(1);
  if (HANDLE e = out.blockDoneEvent.load()) SetEvent(e);
}

uint32_t ResetOutput(AudioOutputArea& out) {
  if (!out.ringMemory.load()) return 1;
  waveOutReset(out.waveOut);
  Sleep(10);
  // Marks even a block that is still being filled as free, so queuePartialBlock then passes over
  // it.
  for (OutputBlock& b : out.blockTable) b.state = kBlockFree;
  out.peakWord = 0;
  return 0;
}

uint32_t PauseOutput(AudioOutputArea& out) {
  if (!out.ringMemory.load()) return 1;
  waveOutPause(out.waveOut);
  // No block finishes while the device is paused, so the last peaks would otherwise stand.
  out.peakWord = 0;
  return 0;
}

uint32_t RestartOutput(AudioOutputArea& out) {
  if (!out.ringMemory.load()) return 1;
  out.volumeReapply = 2;
  waveOutRestart(out.waveOut);
  return 0;
}

uint32_t ReleaseRing(AudioOutputArea& out, uint32_t mode, uint32_t* writes, uint32_t* completions) {
  uint32_t result = 0;
  if (!out.ringMemory.load()) {
    result = 1;
  } else {
    // Silent waits allowed per block: a 1 s ring gives 3000 / 33 = 90, about 3 s. Waits ended by
    // the event do not count; beyond the limit the output is reset, so a stalled device cannot
    // hold up the release for good.
    const uint32_t limit = ((out.ringSeconds + 2) * 1000) / kUnprepareWaitMs;
    for (OutputBlock& b : out.blockTable) {
      if (headerPrepared(b.header)) {
        uint32_t answers = 0;
        while (waveOutUnprepareHeader(out.waveOut, &b.header, sizeof(WAVEHDR)) == WAVERR_STILLPLAYING) {
          if (mode == 1) {
            ResetOutput(out);
            Sleep(10);
          } else {
            // A finished block sets the event: the wait ends as soon as the
            // device hands the block back.
            const HANDLE done = out.blockDoneEvent;
            const bool handedBack = done != nullptr && WaitForSingleObject(done, kUnprepareWaitMs) == WAIT_OBJECT_0;
            if (!handedBack) {
              if (done == nullptr) Sleep(kUnprepareWaitMs);
              if (++answers > limit) ResetOutput(out);
            }
          }
        }
      }
      clearHeader(b);
      b.state = kBlockFree;
    }
    if (PagesFree(0, out.ringMemory) == 0) {
      out.ringMemory = nullptr;
      out.ringBytes = 0;
      out.ringBlocks = 0;
      out.ringBlockBytes = 0;
    } else {
      // The memory stays recorded in ringMemory, so a later PrepareRing can use it again with
      // fresh headers.
      ResetOutput(out);
      result = 9;
    }
  }
  // Collected even when there was no ring. Zeroing completedCount also makes the next track's
  // first completion request the volume again.
  uint32_t w = out.writeCount.exchange(0), c = out.completedCount.exchange(0);
  if (writes) *writes = w;
  if (completions) *completions = c;
  return result;
}

uint32_t CloseOutput(AudioOutputArea& out) {
  HWAVEOUT h = out.waveOut;
  if (!h) return 0;
  MMRESULT r = waveOutClose(h);
  // The handle is kept when closing fails, for instance with blocks still queued, so IsOutputOpen
  // goes on reporting the device as open.
  if (r == MMSYSERR_NOERROR) out.waveOut = nullptr;
  return r;
}

uint32_t SetOutputVolume(uint32_t value, uint32_t useTable) {
  uint32_t level = value;
  if (useTable) {
    uint32_t one = VolumeLevel(value);
    // The low word is the left channel and the high word the right: volume 31 gives 0x8000 each,
    // so 0x80008000.
    level = one | one << 16;
  }
  return waveOutSetVolume(nullptr, level);
}

uint32_t GetOutputVolume() {
  DWORD level = 0;
  if (waveOutGetVolume(nullptr, &level) != MMSYSERR_NOERROR) return 0;
  return level;
}

void TakeInitialVolume(AudioOutputArea& out) {
  uint32_t level = GetOutputVolume();
  if (level == 0) {
    out.outputFlags |= kOutCloseAfterTrack;
    level = 0x9FFF;
  }
  // Only the left channel sets the volume; the assumed 0x9FFF is 40959 and gives 39.
  uint32_t left = level & 0xFFFF;
  out.volume = left == 0xFFFF ? 63 : left / 1024;
}
