#include "player/engine/wav_playback.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/byte_order.h"
#include "platform/win32.h"
#include "player/decoder/stereo_arrangement.h"
#include "player/engine/cache.h"
#include "player/engine/loop_support.h"
#include "player/engine/output_ring.h"
#include "player/engine/player_events.h"
#include "player/engine/primitives.h"

namespace {

constexpr uint32_t kHeaderBytes = 128;
constexpr uint32_t kPcmDataOffset = 44;
constexpr uint32_t kGsmSearchFirst = 40;
constexpr uint32_t kGsmSearchLast = 63;
// The "fmt " fields the player reads, up to WAVE_FORMAT_EXTENSIBLE's
// sub-format code.
constexpr uint32_t kFmtBytes = 26;

// The ring for the WAV mode's seconds setting: PCM rings follow the MP3
// table; GSM 6.10 rounds the seconds up to 2, 4, 8 or 16 with as many
// blocks.
void setWavRingSettings(EngineSettings& s, bool gsm) {
  if (!gsm) {
    NormaliseRingSetting(s, kModeWav);
    return;
  }
  int32_t sec = s.bufferSeconds[kModeWav];
  sec = sec <= 2 ? 2 : sec <= 4 ? 4 : sec <= 8 ? 8 : 16;
  s.bufferSeconds[kModeWav] = sec;
  s.ringBlockCount[kModeWav] = sec;
}

// The file's RIFF chunks, read from the header bytes already in memory
// where they reach, else from the file.
struct HeaderReader {
  Engine& e;
  const uint8_t* head;  // the first bytes of the file
  uint32_t headBytes;
  uint32_t fileBytes;
  bool read(uint32_t at, uint32_t n, uint8_t* out) const {
    if (uint64_t{at} + n > fileBytes) return false;
    if (at + n <= headBytes) {
      std::memcpy(out, head + at, n);
      return true;
    }
    return ReadTrackBytes(e, at, n, out) == 0;
  }
};

struct Chunks {
  uint32_t fmtAt = 0, fmtSize = 0;  // offset and size of the "fmt " body, 0 = none
  uint32_t dataAt = 0, dataSize = 0;
  bool data = false;
};

// Walks the chunks after "WAVE" up to the first "data" chunk; chunks of odd
// size are followed by a pad byte. A bounded number of chunks is looked at.
Chunks walkChunks(const HeaderReader& r) {
  constexpr int kMostChunks = 64;
  Chunks c;
  uint64_t at = 12;
  for (int n = 0; n < kMostChunks && at + 8 <= r.fileBytes; ++n) {
    uint8_t id[8];
    if (!r.read(static_cast<uint32_t>(at), 8, id)) break;
    const uint32_t size = getLE32(id + 4);
    const auto body = static_cast<uint32_t>(at + 8);
    if (std::memcmp(id, "fmt ", 4) == 0 && c.fmtSize == 0) {
      c.fmtAt = body;
      c.fmtSize = size;
    } else if (std::memcmp(id, "data", 4) == 0) {
      c.data = true;
      c.dataAt = body;
      c.dataSize = size;
      break;
    }
    at = uint64_t{body} + size + (size & 1);
  }
  return c;
}

// WAVE_FORMAT_EXTENSIBLE names the real format in the first two bytes of
// its sub-format GUID.
constexpr uint32_t kFormatFloat = 3;
constexpr uint32_t kFormatExtensible = 0xFFFE;

// The format of the "fmt " body as the player sees it: PCM or GSM 6.10
// (WAVE_FORMAT_EXTENSIBLE names its format in the first two bytes of its
// sub-format GUID), else 0 with the reason in `why`.
uint32_t knownTag(const uint8_t* fmt, uint32_t fmtBytes, char* why, size_t whySize) {
  uint32_t tag = getLE16(fmt);
  if (tag == kFormatExtensible && fmtBytes >= 26) tag = getLE16(fmt + 24);
  if (tag == WAVE_FORMAT_PCM || tag == WAVE_FORMAT_GSM610) return tag;
  const char* name = tag == kFormatFloat ? "floating point" : tag == 2 ? "MS ADPCM" : tag == 6 ? "A-law" : tag == 7 ? "mu-law" : tag == 0x11 ? "IMA ADPCM" : tag == 0x55 ? "MP3 in a WAV file" : nullptr;
  if (name != nullptr)
    std::snprintf(why, whySize, "%s", name);
  else
    std::snprintf(why, whySize, "format 0x%04X", tag);
  return 0;
}

// The channels and sample width the device plays; false with the reason
// in `why`.
bool layoutPlayable(const uint8_t* fmt, uint32_t tag, char* why, size_t whySize) {
  const uint32_t channels = getLE16(fmt + 2);
  const uint32_t bits = getLE16(fmt + 14);
  if (channels < 1 || channels > 2 || (tag == WAVE_FORMAT_GSM610 && channels != 1)) {
    std::snprintf(why, whySize, "%u channels%s", channels, tag == WAVE_FORMAT_GSM610 ? " of GSM 6.10" : "");
    return false;
  }
  if (tag == WAVE_FORMAT_PCM && bits != 8 && bits != 16) {
    std::snprintf(why, whySize, "%u-bit PCM", bits);
    return false;
  }
  return true;
}

// Reads and checks the file header and sets the track's format fields:
// 0 or the failure code. The chunks are walked to find "fmt " and "data";
// the canonical 44-byte header, whose chunk id at 36 is not examined,
// keeps its data at 44.
uint32_t readWavHeader(Engine& p) {
  TrackCacheArea& c = p.cache;
  TrackFormatArea& f = p.format;
  uint8_t* h = c.cacheBuf;
  std::memset(h, 0, kHeaderBytes);
  f.refusedFormat[0] = 0;
  // A file shorter than the header's 128 bytes is still judged by what it
  // holds; the bytes it lacks read as zeros.
  const uint32_t headBytes = std::min<uint32_t>(kHeaderBytes, c.cacheBufSize);
  uint32_t r = ReadTrackBytes(p, 0, headBytes, h);
  if (r != 0 && r != kResultEndOfFile) return r;
  if (std::memcmp(h, "RIFF", 4) != 0) return kWavNotRiff;
  if (std::memcmp(h + 8, "WAVE", 4) != 0) return kWavNotWaveFmt;
  const uint32_t fileBytes = c.trackFileSize;
  const HeaderReader reader{p, h, std::min(headBytes, fileBytes), fileBytes};
  const Chunks chunks = walkChunks(reader);
  if (chunks.fmtSize < 16) {
    // Without a "fmt " chunk the canonical layout is the only guess left.
    if (std::memcmp(h + 8, "WAVEfmt", 7) != 0) return kWavNotWaveFmt;
  }
  const uint32_t fmtAt = chunks.fmtSize >= 16 ? chunks.fmtAt : 20;
  uint8_t fmt[kFmtBytes] = {};
  const uint32_t fmtBytes = std::min<uint32_t>(chunks.fmtSize >= 16 ? chunks.fmtSize : 16, kFmtBytes);
  if (!reader.read(fmtAt, fmtBytes, fmt)) return kWavNotWaveFmt;
  const uint32_t tag = knownTag(fmt, fmtBytes, f.refusedFormat, sizeof f.refusedFormat);
  if (tag == 0) return kWavBadFormatTag;
  c.durationSec = 0;
  uint32_t dataOffset, dataSize;
  if (chunks.data) {
    dataOffset = chunks.dataAt;
    dataSize = chunks.dataSize;
  } else if (tag == WAVE_FORMAT_PCM) {
    dataOffset = kPcmDataOffset;
    dataSize = getLE32(h + 40);
  } else {
    uint32_t at = kGsmSearchFirst;
    while (at <= kGsmSearchLast && std::memcmp(h + at, "data", 4) != 0) ++at;
    if (at > kGsmSearchLast) return kWavNoGsmData;
    dataSize = getLE32(h + at + 4);
    dataOffset = at + 8;
  }
  if (!layoutPlayable(fmt, tag, f.refusedFormat, sizeof f.refusedFormat)) return kWavBadFormatTag;
  // A WAV file written to a pipe cannot go back to fill in its size: it
  // says 0xFFFFFFFF, or more than there is. It plays to the end of the file.
  const uint32_t present = fileBytes > dataOffset ? fileBytes - dataOffset : 0;
  if (dataSize > present) dataSize = present;
  f.formatTag = tag;
  f.channelCount = getLE16(fmt + 2);
  f.sampleRate = getLE32(fmt + 4);
  f.wavBytesPerSecond = getLE32(fmt + 8);
  if (tag == WAVE_FORMAT_PCM) {
    f.bitsPerSample = getLE16(fmt + 14);
    f.blockAlign = f.bitsPerSample / 8 * f.channelCount;
  } else {
    f.bitsPerSample = 2;
    f.blockAlign = getLE16(fmt + 12);
  }
  c.wavDataSize = dataSize;
  c.dataRemaining = static_cast<int32_t>(c.wavDataSize.load());
  c.readOffset = dataOffset;
  c.dataStartOffset = dataOffset;
  c.durationSec = f.wavBytesPerSecond ? c.wavDataSize / f.wavBytesPerSecond : 0;
  setWavRingSettings(p.settings, tag == WAVE_FORMAT_GSM610);
  return 0;
}

uint32_t failData(Engine& e, uint32_t code) {
  e.format.trackError = code;
  PostPlayerEvent(e.links, kEventErrorLight, IndicatorValue(1, kBlink333));
  return 0;
}

int32_t applyGain(int32_t x, int32_t db) {
  switch (db) {
    case 3: x = x + x / 2; break;
    case 6: x = 2 * x; break;
    case 9: x = 3 * x; break;
    case 12: x = 4 * x; break;
    case 15: x = 6 * x; break;
    case 18: x = 8 * x; break;
    case 21: x = 12 * x; break;
    case 24: x = 16 * x; break;
    case -3: x = x - x / 4; break;
    case -6: x = x / 2; break;
    case -9: x = x / 3; break;
    case -12: x = x / 4; break;
    case -15: x = x / 5; break;
    case -18: x = x / 8; break;
    case -21: x = x / 12; break;
    case -24: x = x / 16; break;
    default: break;
  }
  return x;
}

// Copies the next audio data into block `b` and returns the bytes placed
// (0: none left). A block larger than the window is filled across window
// refills, so that only the last block of the data is ever short; a short
// last block is queued short, so that the track plays exactly its samples
// (PCM in whole sample frames of `align` bytes).
uint32_t fillWavBlock(Engine& e, OutputBlock& b, uint32_t align, bool gsm) {
  TrackCacheArea& c = e.cache;
  b.header.dwBufferLength = b.capacity;
  auto* dst = reinterpret_cast<uint8_t*>(b.header.lpData);
  uint32_t filled = 0;
  bool last = false;
  while (filled < b.capacity && !last) {
    int32_t k = std::min<int32_t>(static_cast<int32_t>(b.capacity - filled),
                                  static_cast<int32_t>(c.cacheFill) - static_cast<int32_t>(c.cachePos));
    c.dataRemaining -= k;
    if (c.dataRemaining <= 0) {
      k += c.dataRemaining;
      last = true;
    }
    if (k > 0) {
      // Behind a loader only what it has stored may be read.
      uint32_t ready = WaitForCacheBytes(c, c.cachePos + static_cast<uint32_t>(k));
      k = std::min<int32_t>(k, static_cast<int32_t>(ready) - static_cast<int32_t>(c.cachePos));
    }
    if (k <= 0) {
      c.dataRemaining = 0;
      c.cachePos = c.cacheFill;
      break;
    }
    const auto len = static_cast<uint32_t>(k);
    std::memcpy(dst + filled, c.cacheBuf.load() + c.cachePos, len);
    filled += len;
    if (last) {
      c.dataRemaining = 0;
      c.cachePos = c.cacheFill;
    } else {
      c.cachePos += len;
      c.readOffset += len;
    }
    if (filled < b.capacity && !last) {
      if (c.wholeFileCached) break;
      uint32_t r = RefillCache(e);
      if (r != 0) {
        failData(e, r);
        c.dataRemaining = 0;
        break;
      }
    }
  }
  if (!gsm && align != 0) filled -= filled % align;
  if (filled < b.capacity) b.header.dwBufferLength = filled;
  b.fill = b.capacity;
  return filled;
}

// The ended track's position.
void clearTrackPosition(TrackFormatArea& f) {
  f.writtenPos = 0;
  f.playedPos = 0;
}

}  // namespace

uint32_t ProcessWavBlock(Engine& p, uint32_t index, uint32_t stereoMode) {
  OutputBlock& b = p.output.blockTable[index % kMaxRingBlocks];
  const uint32_t align = p.format.blockAlign;
  const uint32_t channels = p.format.channelCount;
  const bool sixteen = p.format.bitsPerSample == 16;
  const uint32_t sampleBytes = sixteen ? 2 : 1;
  if (align == 0 || channels == 0 || align < channels * sampleBytes) return 0;
  const bool metering = p.settings.vuMode != 0;
  const int32_t gain[2] = {p.format.channelGainDb[0], p.format.channelGainDb[1]};
  const StereoArrangement& arrangement = StereoArrangementOf(static_cast<int32_t>(stereoMode));
  const bool swap = arrangement.exchange;
  uint32_t peak[2] = {0, 0};
  auto* data = reinterpret_cast<uint8_t*>(b.header.lpData);
  const uint32_t frames = b.header.dwBufferLength / align;
  for (uint32_t fr = 0; fr < frames; ++fr) {
    uint8_t* frame = data + static_cast<size_t>(fr) * align;
    int32_t value[2] = {0, 0};
    for (uint32_t ch = 0; ch < channels; ++ch) {
      uint8_t* at = frame + ch * sampleBytes;
      int32_t v;
      if (sixteen) {
        int16_t s;
        std::memcpy(&s, at, 2);
        v = s;
        if (ch < 2) {
          bool negative = v < 0;
          v = applyGain(v, gain[ch]);
          v = negative ? std::max(v, -32767) : std::min(v, 32767);
        }
      } else {
        v = *at;
      }
      if (ch < 2 && arrangement.invert[ch]) v = sixteen ? -v : (256 - v) % 256;
      if (sixteen) {
        int16_t s = static_cast<int16_t>(v);
        std::memcpy(at, &s, 2);
      } else {
        *at = static_cast<uint8_t>(v);
      }
      if (ch < 2) {
        // 8-bit samples are measured from their midpoint, on the 16-bit scale.
        int32_t level = sixteen ? v : v - 128;
        if (metering && level > 0) peak[ch] = std::max<uint32_t>(peak[ch], sixteen ? 2 * level : level * 512);
        value[ch] = v;
      }
      if (ch == 1 && swap) {
        if (sixteen) {
          int16_t a = static_cast<int16_t>(value[1]), c0 = static_cast<int16_t>(value[0]);
          std::memcpy(frame, &a, 2);
          std::memcpy(frame + 2, &c0, 2);
        } else {
          frame[0] = static_cast<uint8_t>(value[1]);
          frame[1] = static_cast<uint8_t>(value[0]);
        }
      }
    }
  }
  if (channels == 1) peak[1] = peak[0];
  return peak[0] | peak[1] << 16;
}

uint32_t NextWavData(Engine& p) {
  TrackCacheArea& c = p.cache;
  TrackFormatArea& f = p.format;
  if (c.needHeader) {
    uint32_t r = 0;
    if (f.seekState == 0) {
      r = readWavHeader(p);
      if (r == 0) r = RefillCache(p);
    } else if (!c.wholeFileCached) {
      r = RefillCache(p);
    }
    if (r != 0) return failData(p, r);
    p.output.blocksDone = 0;
    f.playedPos = 0;
    f.writtenPos = 0;
    f.trackError = 0;
    c.needHeader = 0;
  } else if (!c.wholeFileCached && p.output.ringBlockBytes + c.cachePos > c.cacheBufSize && c.dataRemaining > 0) {
    uint32_t r = RefillCache(p);
    if (r != 0) return failData(p, r);
  }
  if (c.dataRemaining > 0) return 1;
  if (!c.useLoader) CloseTrackFile(p);
  return 0;
}

LoopResult PlayWavTrack(Engine& p) {
  TrackCacheArea& c = p.cache;
  TrackFormatArea& f = p.format;
  AudioOutputArea& out = p.output;
  EngineSettings& s = p.settings;

  uint32_t n = 0, consumed = 0;
  uint32_t fastForwardBlocks = 0;  // blocks read since fast forward began
  uint32_t result = 0;
  LoopResult done;
  bool headerPassed = false;
  BeginLocalTrack(p, kLoaderWav, s.loadDecodeOn[kModeWav] != 0);

  CpuReference cpu;
  auto finish = [&](uint32_t r) {
    f.wallMs = 0;
    f.cpuMs = 0;
    CloseResult(p, kModeWav, r, done);
    done.pastOpen = headerPassed && f.trackError == 0;
    done.playedAudio = r == 0 && f.trackError == 0;
    EndWavTrack(p, r);
    return done;
  };

  result = OpenTrackWithCache(p, done);
  if (result != 0) return finish(result);
  f.seekState = 0;
  f.seekTarget = 0;
  f.fastForward = 0;
  f.seekDragging = 0;
  c.needHeader = 1;
  if (!NextWavData(p)) return finish(0);
  headerPassed = true;

  if (IsOutputOpen(out) && ((out.outputFlags & kOutCloseBeforeTrack) || out.openChannels != f.channelCount ||
                         out.openRate != f.sampleRate || out.openBits != f.bitsPerSample))
    CloseOutput(out);
  if (!IsOutputOpen(out)) {
    result = OpenOutput(p, f.channelCount, f.sampleRate, out.outputFlags & kOutNoDirect);
    if (result != 0) return finish(result);
  }
  uint32_t seconds = static_cast<uint32_t>(s.bufferSeconds[kModeWav]);
  uint32_t blocks = static_cast<uint32_t>(s.ringBlockCount[kModeWav]);
  const bool gsm = f.formatTag == WAVE_FORMAT_GSM610;
  if (!gsm && c.wholeFileCached) {
    seconds = 1;
    blocks = 8;
  }
  result = PrepareRing(p, seconds, blocks, f.channelCount, f.sampleRate);
  if (result != 0) {
    out.openBits = 0;
    return finish(result);
  }
  out.openChannels = f.channelCount;
  out.openRate = f.sampleRate;
  out.openBits = f.bitsPerSample;

  f.wallMs = 0;
  f.cpuMs = 0;
  cpu.take();

  for (;;) {
    result = 0;
    if (consumed >= f.cpuMeasureBytes) {
      consumed = 0;
      cpu.measure(f);
    }

    bool pass = true;  // false: this pass writes no block
    if (f.seekState != 0) {
      if (f.seekState == kSeekRequested) {
        consumed = 0;
        c.needHeader = 1;
        f.seekState = kSeekRunning;
        f.writtenPos = -1;
        c.dataRemaining = static_cast<int32_t>(c.wavDataSize.load());
        c.cachePos = 0;
        c.readOffset = c.dataStartOffset;
        FlushLongRing(out);
      }
      if (f.writtenPos >= f.seekTarget) {
        f.playedPos = static_cast<uint32_t>(f.seekTarget.load());
        f.seekSkipUpdate = 1;
        f.seekState = 0;
        f.seekTarget = 0;
        f.seekDragging = 0;
        FlushLongRing(out);
      } else {
        if (f.writtenPos == -1) f.writtenPos = 0;
        if (!c.needHeader) {
          const uint32_t align = f.blockAlign;
          c.dataRemaining -= static_cast<int32_t>(align);
          f.writtenPos += static_cast<int32_t>(align);
          consumed += align;
          c.cachePos += align;
          c.readOffset += align;
        }
        f.playedPos = static_cast<uint32_t>(f.writtenPos.load());
        pass = false;
      }
    }
    if (pass) {
      const uint32_t i = n % out.ringBlocks;
      OutputBlock& b = out.blockTable[i];
      while (b.state == kBlockQueued) {
        DWORD w = WaitForSingleObject(out.blockDoneEvent, INFINITE);
        if (w != WAIT_OBJECT_0) return finish(w);
      }
      b.state = kBlockFilling;
      const uint32_t len = fillWavBlock(p, b, f.blockAlign, gsm);
      // Fast forward plays one block in four: the other three are read and
      // passed over unheard, as the MP3 loop skips three frames in four.
      const bool scanning = f.fastForward != 0;
      fastForwardBlocks = scanning && len != 0 ? fastForwardBlocks + 1 : 0;
      if (len == 0 || (scanning && fastForwardBlocks % 4 != 1)) b.state = kBlockFree;
      if (len != 0) {
        consumed += len;
        f.writtenPos += static_cast<int32_t>(len);
      }
      if (b.state != kBlockFree) {
        FollowSettings(p);
        uint32_t peaks = gsm ? 0 : ProcessWavBlock(p, i, static_cast<uint32_t>(s.stereoMode));
        result = WriteBlock(out, i, b.capacity, static_cast<uint32_t>(f.writtenPos.load()), peaks);
        if (n < out.ringBlocks && PrimingPauseWanted(out)) Sleep(32);
        n += 1;
      }
    }
    if (result != 0) return finish(result);
    if (*p.links.stopRequest && !c.loaderBusy) return finish(0);
    if (!NextWavData(p)) return finish(0);
  }
}

uint32_t EndWavTrack(Engine& e, uint32_t result) {
  EndLocalTrack(e, result, 11);
  clearTrackPosition(e.format);
  return result;
}

LoopResult EndRemoteTrack(Engine& e, uint32_t result) {
  LoopResult done;
  CloseResult(e, static_cast<uint32_t>(e.settings.mediaMode), result, done);
  done.ringMode = -1;
  done.pastOpen = result == 0;
  done.playedAudio = result == 0;
  PostPlayerEvent(e.links, kEventTrackEnded, 0);
  *e.links.stopRequest = 0;
  ReleaseCache(e.cache, result);
  clearTrackPosition(e.format);
  return done;
}
