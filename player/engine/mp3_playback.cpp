#include "player/engine/mp3_playback.h"

#include <algorithm>
#include <cstring>

#include "platform/kernel/errors.h"
#include "platform/kernel/files.h"
#include "platform/kernel/threads.h"
#include "player/decoder/mp3_decoder.h"
#include "player/decoder/mp3_frontend.h"
#include "player/engine/cache.h"
#include "player/engine/frame_finder.h"
#include "player/engine/loop_support.h"
#include "player/engine/output_ring.h"
#include "player/engine/player_events.h"
#include "player/engine/primitives.h"

namespace {

// CPU load is measured once every this many frames.
constexpr uint32_t kCpuFrames = 38;
constexpr int32_t kCrcStreakWrap = 512;

void postIndicator(const Engine& s, WPARAM code, uint32_t period) { PostPlayerEvent(s.links, code, IndicatorValue(1, period)); }

// The fail streak of the frame check: a frame that failed it counts one
// more, every other frame ends the streak.
void countFrameCheck(Engine& s) {
  Mp3InputState& in = s.mp3;
  if (s.decoder.crcRegister != -1) {
    in.crcFailStreak = 0;
    return;
  }
  in.crcFailStreak += 1;
  if (in.crcFailStreak > kCrcStreakWrap) in.crcFailStreak = 1;
}

// The sub-band effects follow the settings, which the window thread may
// change while the track plays.
void takeEffects(Engine& s) {
  FollowSettings(s);
  Mp3Decoder& dec = s.decoder;
  mp3SetEqualizer(dec.effects, s.settings.eqBands, s.settings.loudnessOn);
  const int32_t gains[2] = {s.settings.gainSteps[0], s.settings.gainSteps[1]};
  mp3SetGain(dec.effects, gains);
  s.format.channelGainDb[0] = dec.effects.channelGainDb[0];
  s.format.channelGainDb[1] = dec.effects.channelGainDb[1];
  dec.effects.stereoMode = s.settings.stereoMode;
  dec.effects.vuMode = s.settings.vuMode;
  dec.crcCheck = s.settings.crcCheck != 0 ? 1 : 0;
}

// Where the loop is in the output ring.
struct RingCursor {
  uint32_t queued = 0;  // blocks queued so far
};

// Waits until block i is free; 0, or the failed wait's error.
uint32_t waitForBlock(Engine& s, OutputBlock& block) {
  while (block.state == kBlockQueued) {
    if (WaitForSingleObject(s.output.blockDoneEvent, INFINITE) != WAIT_OBJECT_0) {
      const DWORD err = GetLastError();
      return err != 0 ? err : WAIT_FAILED;
    }
  }
  return 0;
}

// Queues the block that holds `length` bytes; during the first fill of the
// ring the loop gives the processor away after each block.
uint32_t queueBlock(Engine& s, RingCursor& ring, uint32_t index, uint32_t length) {
  OutputBlock& block = s.output.blockTable[index];
  block.header.dwBufferLength = length;
  const uint32_t rc = WriteBlock(s.output, index, length, static_cast<uint32_t>(s.format.writtenPos.load()), s.decoder.peaks);
  s.decoder.peaks = 0;
  if (ring.queued < s.output.ringBlocks && PrimingPauseWanted(s.output)) Sleep(32);
  ring.queued += 1;
  return rc;
}

// The samples of a granule that are played, [from, to) of its 576: all of
// them, unless the information frame's gapless span cuts the encoder's
// delay off the track's start or its padding off the end. `first` is the
// granule's first sample counted from the track's first audio frame.
struct Kept {
  uint32_t from = 0;
  uint32_t to = kGranuleSamples;
};

Kept keptSamples(const Mp3InputState& in, uint64_t first) {
  Kept k;
  if (in.gaplessBegin > first) k.from = static_cast<uint32_t>(std::min<uint64_t>(in.gaplessBegin - first, kGranuleSamples));
  if (in.gaplessEnd != 0) k.to = static_cast<uint32_t>(std::min<uint64_t>(in.gaplessEnd > first ? in.gaplessEnd - first : 0, kGranuleSamples));
  if (k.to < k.from) k.to = k.from;
  return k;
}

// Waits for the ring's next block and marks it as being filled.
int32_t takeBlock(Engine& s, RingCursor& ring, OutputBlock*& block, uint32_t& index) {
  AudioOutputArea& out = s.output;
  index = ring.queued % out.ringBlocks;
  block = &out.blockTable[index];
  const uint32_t waited = waitForBlock(s, *block);
  if (waited != 0) return static_cast<int32_t>(waited);
  block->state = kBlockFilling;
  return 0;
}

// Decodes the granules of the current frame into the ring.
int32_t decodeGranules(Engine& s, RingCursor& ring) {
  Mp3Decoder& dec = s.decoder;
  const uint32_t channels = s.format.channelCount;
  const uint32_t granuleBytes = 2 * kGranuleSamples * channels;
  const uint64_t frameFirst =
      static_cast<uint64_t>(std::max(s.format.writtenPos.load() - 1, 0)) * s.mp3.granulesPerFrame * kGranuleSamples;
  for (int32_t g = 0; g < s.mp3.granulesPerFrame; ++g) {
    OutputBlock* block = nullptr;
    uint32_t index = 0;
    int32_t rc = takeBlock(s, ring, block, index);
    if (rc != 0) return rc;
    if (block->fill + granuleBytes > block->capacity) {
      // Blocks hold whole frames; only a trimmed granule leaves a block
      // short of room for the next one: it is queued as it is.
      const uint32_t written = queueBlock(s, ring, index, block->fill);
      if (written != 0) return static_cast<int32_t>(written);
      rc = takeBlock(s, ring, block, index);
      if (rc != 0) return rc;
    }
    auto* at = reinterpret_cast<uint8_t*>(block->header.lpData + block->fill);
    rc = mp3DecodeGranule(dec, g, reinterpret_cast<int16_t*>(at), static_cast<int32_t>(channels));
    s.format.trackError = 0;
    if (rc != 0) return rc;
    const Kept kept = keptSamples(s.mp3, frameFirst + static_cast<uint64_t>(g) * kGranuleSamples);
    const uint32_t sampleBytes = 2 * channels;
    if (kept.from != 0) std::memmove(at, at + kept.from * sampleBytes, (kept.to - kept.from) * sampleBytes);
    block->fill += (kept.to - kept.from) * sampleBytes;
    if (block->fill == block->capacity) {
      const uint32_t written = queueBlock(s, ring, index, block->capacity);
      if (written != 0) return static_cast<int32_t>(written);
    }
  }
  return 0;
}

// The block being filled when the data ends holds the track's last sound:
// queue it with what it holds.
uint32_t queuePartialBlock(Engine& s, RingCursor& ring) {
  if (s.output.ringBlocks == 0) return 0;
  const uint32_t index = ring.queued % s.output.ringBlocks;
  OutputBlock& block = s.output.blockTable[index];
  if (block.state != kBlockFilling || block.fill == 0) return 0;
  return queueBlock(s, ring, index, block.fill);
}

// One frame: side information, frame check, reservoir, the seek and
// fast-forward tests, then the granules. 0, kBadFrame or an error.
int32_t playFrame(Engine& s, RingCursor& ring) {
  TrackFormatArea& fmt = s.format;
  Mp3Decoder& dec = s.decoder;
  takeEffects(s);
  dec.crcRegister = 0;
  const uint8_t* frame = s.cache.cacheBuf + s.mp3.frameOffset;
  const int32_t rc = s.mp3.frameDamaged ? kBadFrame : mp3BeginFrame(dec, dec.header, frame, s.mp3.frameLength, fmt.writtenPos);
  countFrameCheck(s);
  if (rc != 0) return rc;

  if (fmt.seekState > 1) {
    s.cache.needHeader = 1;
    fmt.seekState = 1;
    fmt.writtenPos = -1;
    if (s.output.ringSeconds > 3) {
      FlushLongRing(s.output);
      *s.links.volumeRefreshTicks = 2;
    }
  }
  if (fmt.seekState != 0) {
    const int32_t pos = fmt.writtenPos;
    if (pos < fmt.seekTarget) {
      fmt.playedPos = static_cast<uint32_t>(pos < 0 ? 0 : pos);
      return 0;
    }
    fmt.playedPos = static_cast<uint32_t>(fmt.seekTarget.load());
    fmt.seekSkipUpdate = 1;
    fmt.seekState = 0;
    fmt.seekTarget = 0;
    fmt.seekDragging = 0;
    s.mp3.seekMarker = 0;
    FlushLongRing(s.output);
  }
  if (fmt.fastForward && fmt.writtenPos % 4 != 0) {
    Sleep(1);
    return 0;
  }
  s.mp3.resumeAt = static_cast<int32_t>(fmt.playedPos.load());
  return decodeGranules(s, ring);
}

// The output device for the stream's format, and the ring.
uint32_t openDeviceAndRing(Engine& s, uint32_t mode, uint32_t noDirect) {
  AudioOutputArea& out = s.output;
  TrackFormatArea& fmt = s.format;
  // The sample width counts too: a device left open by an 8-bit WAV track
  // with the same rate and channels would take these 16-bit samples as bytes.
  if (IsOutputOpen(out) && ((out.outputFlags & kOutCloseBeforeTrack) != 0 || out.openChannels != fmt.channelCount ||
                         out.openRate != fmt.sampleRate || fmt.formatTag != WAVE_FORMAT_PCM || out.openBits != 16)) {
    CloseOutput(out);
  }
  if (!IsOutputOpen(out)) {
    fmt.formatTag = WAVE_FORMAT_PCM;
    fmt.bitsPerSample = 16;
    fmt.blockAlign = 2 * fmt.channelCount;
    const uint32_t rc = OpenOutput(s, fmt.channelCount, fmt.sampleRate, noDirect);
    if (rc != 0) {
      fmt.cpuMs = 0;
      fmt.wallMs = 0;
      return rc;
    }
  }
  uint32_t seconds = static_cast<uint32_t>(s.settings.bufferSeconds[mode]);
  uint32_t blocks = static_cast<uint32_t>(s.settings.ringBlockCount[mode]);
  if (s.cache.wholeFileCached) {
    seconds = 1;
    blocks = 8;
  }
  const uint32_t rc = PrepareRing(s, seconds, blocks, fmt.channelCount, fmt.sampleRate);
  if (rc != 0) return rc;
  out.openChannels = fmt.channelCount;
  out.openRate = fmt.sampleRate;
  out.openBits = 16;
  fmt.cpuMs = 0;
  fmt.wallMs = 0;
  return 0;
}

}  // namespace

LoopResult PlayMp3Track(Engine& s) {
  Mp3InputState& in = s.mp3;
  TrackFormatArea& fmt = s.format;
  TrackCacheArea& cache = s.cache;
  AudioOutputArea& out = s.output;
  Mp3Decoder& dec = s.decoder;
  LoopResult done;
  const uint32_t mode = static_cast<uint32_t>(s.settings.mediaMode);
  auto end = [&](uint32_t code) {
    CloseResult(s, mode, code, done);
    done.syncLocked = in.syncLocked;
    done.pastOpen = in.syncLocked == 1;
    done.playedAudio = in.syncLocked == 1 && fmt.writtenPos > 0;
    done.resumePos = in.resumeAt;
    EndMp3Track(s, code);
    return done;
  };

  in.crcFailStreak = 0;
  in.syncLocked = 0;
  in.resumeAt = s.settings.resumePos;
  BeginLocalTrack(s, kLoaderMp3, s.settings.loadDecodeOn[mode] != 0);
  const uint32_t noDirect = (out.outputFlags & kOutNoDirect) != 0 ? 1 : 0;
  NormaliseRingSetting(s.settings, mode);

  uint8_t* reservoir = static_cast<uint8_t*>(PagesAlloc(0, kReservoirBufferBytes));
  if (reservoir == nullptr) return end(kResultNoMemory);
  mp3InitDecoder(dec, reservoir);

  uint32_t rc = OpenTrackWithCache(s, done);
  if (rc != 0) return end(rc);

  fmt.seekSkipUpdate = 0;
  fmt.seekState = 0;
  fmt.seekTarget = 0;
  fmt.fastForward = 0;
  in.seekMarker = 0;
  cache.needHeader = 1;
  if (s.settings.resume && s.settings.resumePos != 0) {
    fmt.seekTarget = s.settings.resumePos;
    fmt.seekState = kResumeRequest;
  }

  uint32_t result = 0;
  if (findNextFrame(s)) {
    const FrameHeader& header = dec.header;
    in.granulesPerFrame = headerGranules(header);
    in.assumedKbps = header.id == 1 ? 140 : 64;
    in.assumedFrameBytes = 0;
    fmt.channelCount = static_cast<uint32_t>(headerChannels(header));
    rc = openDeviceAndRing(s, mode, noDirect);
    if (rc != 0) return end(rc);

    CpuReference cpu;
    cpu.take();
    RingCursor ring;
    bool more = true;
    while (more) {
      if ((static_cast<uint32_t>(fmt.writtenPos.load()) - 1) % kCpuFrames == 0) cpu.measure(fmt);
      int32_t frameResult = playFrame(s, ring);
      bool bad = false;
      if (frameResult == kBadFrame) {
        frameResult = 0;
        in.badFrames += 1;
        bad = true;
      }
      if (frameResult != 0) {
        result = static_cast<uint32_t>(frameResult);
        break;
      }
      if (*s.links.stopRequest && !cache.loaderBusy) break;
      more = findNextFrame(s) != 0;
      if (bad && in.crcFailStreak < 2) {
        postIndicator(s, kEventErrorLight, 333);
        if (dec.crcRegister == -1) {
          dec.crcRegister = 0;
          postIndicator(s, kEventActivityLight, 999);
        }
      }
      if (!more) result = queuePartialBlock(s, ring);
    }
  }
  if (fmt.seekTarget != 0 && s.settings.resume) in.resumeAt = 0;
  fmt.cpuMs = 0;
  fmt.wallMs = 0;
  return end(result);
}

uint32_t EndMp3Track(Engine& e, uint32_t result) {
  Mp3Decoder& dec = e.decoder;
  EndLocalTrack(e, result, 10);
  if (dec.reservoir.reservoir != nullptr) PagesFree(0, dec.reservoir.reservoir);
  dec.reservoir.reservoir = nullptr;
  dec.reservoir.reservoirFill = 0;
  return result;
}
