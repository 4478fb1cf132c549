#include "player/engine/frame_finder.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"
#include "platform/kernel/threads.h"
#include "player/decoder/mp3_decoder.h"
#include "player/decoder/mp3_frontend.h"
#include "player/decoder/mp3_scan.h"
#include "player/engine/cache.h"
#include "player/engine/player_events.h"

namespace {

// Every header test may look this far ahead; the window keeps this many
// zero bytes after the data so that tests near the end read zeros.
constexpr int32_t kLookahead = 48;
// The window is reloaded when less than this is left after a frame.
constexpr uint32_t kRefillMargin = 4096;
// Frames counted before the verification may lock or be replaced.
constexpr int32_t kVerifyFrames = 6;
constexpr int32_t kMaxHop = 4096;
// The scanner reads the tags at the file's ends in pieces of at most this.
constexpr size_t kTrailingTagReadBytes = 32;

bool wordIsMono(uint32_t word) { return (word >> 30) == 3; }
uint32_t wordBitrateIndex(uint32_t word) { return (word >> 20) & 0xF; }
uint32_t wordSamplingBits(uint32_t word) { return (word >> 18) & 3; }
bool wordIsMpeg1Layer3(uint32_t word) { return ((word >> 8) & 0x0E) == 0x0A; }

// The scanner's header test and the channel test; the bit rate is judged
// separately because a bad one also restarts the verification.
bool headerFrameTests(uint32_t word, uint32_t channelCount) {
  uint8_t p[4];
  putLE32(p, word);
  if (!mp3HeaderUsable(p)) return false;
  const bool mono = wordIsMono(word);
  if (channelCount == 1 && !mono) return false;
  if (channelCount == 2 && mono) return false;
  return true;
}

bool bitrateUsable(uint32_t word) {
  const uint32_t index = wordBitrateIndex(word);
  return index >= 1 && index <= 14;
}

// Makes sure the window's bytes [0, end) are stored before they are read.
// While the loader is still filling the window this waits for it; false
// when the loader gave up before storing them.
bool windowBytesStored(Engine& s, uint32_t end) {
  if (end > s.cache.cacheFill) end = s.cache.cacheFill;
  return WaitForCacheBytes(s.cache, end) >= end;
}

// The window's stored bytes, by window offset, for the scanner.
const uint8_t* windowAt(void* context, uint64_t offset, size_t count, size_t& available) {
  Engine& s = *static_cast<Engine*>(context);
  const TrackCacheArea& cache = s.cache;
  available = 0;
  if (offset >= cache.cacheFill) return nullptr;
  const auto end = static_cast<uint32_t>(std::min<uint64_t>(offset + count, cache.cacheFill));
  if (!windowBytesStored(s, end)) return nullptr;
  available = end - static_cast<size_t>(offset);
  return cache.cacheBuf + offset;
}

// Bytes from the header at window offset `offset` to the next one; 0 when
// the header has no length. A free-format stream's length is measured once,
// between its first headers.
int32_t hopLength(Engine& s, int32_t offset) {
  const TrackCacheArea& cache = s.cache;
  const uint64_t dataEnd = uint64_t{s.mp3.audioEnd} > cache.readOffset ? s.mp3.audioEnd - cache.readOffset : 0;
  return mp3FrameBytesAt(Mp3Bytes{&s, windowAt}, static_cast<uint64_t>(offset),
                         std::min<uint64_t>(dataEnd, cache.cacheFill), s.mp3.freeFormatBytes);
}

// The bit rate of a header: an index 1..14, or free format with a length.
bool bitrateUsableAt(Engine& s, uint32_t word, int32_t offset) {
  return bitrateUsable(word) || (wordBitrateIndex(word) == 0 && hopLength(s, offset) > 0);
}

// The track's bytes read straight from the file (or the server), a few at
// a time: for the tags at its two ends, before the window is loaded.
struct TrackBytes {
  Engine& s;
  uint8_t buffer[kTrailingTagReadBytes];
  static const uint8_t* at(void* context, uint64_t offset, size_t count, size_t& available) {
    auto& t = *static_cast<TrackBytes*>(context);
    Engine& s = t.s;
    const uint32_t size = s.cache.trackFileSize;
    available = 0;
    if (offset >= size) return nullptr;
    const auto n = static_cast<uint32_t>(std::min<uint64_t>({count, sizeof t.buffer, size - offset}));
    uint32_t got = 0;
    ReadTrackBytes(s, static_cast<uint32_t>(offset), n, t.buffer, &got);
    available = got;
    return t.buffer;
  }
};

void postIndicator(const Engine& s, WPARAM code, uint32_t period) { PostPlayerEvent(s.links, code, IndicatorValue(1, period)); }


enum class Search { Found, NotFound };

// The outcome of one findNextFrame call, reported at its end.
struct CallResult {
  uint32_t refillResult = 0;
  bool lostSync = false;
};

void moveSearch(Engine& s, int32_t& offset, int32_t bytes) {
  offset += bytes;
  s.cache.cachePos = static_cast<uint32_t>(offset);
  s.mp3.streamBytes += static_cast<uint32_t>(bytes);
}

// Takes the frame at `offset`: its header, length and bit-rate figures.
void takeFrame(Engine& s, int32_t offset) {
  Mp3InputState& in = s.mp3;
  Mp3Decoder& dec = s.decoder;
  in.syncVerify = 0;
  in.frameOffset = offset;
  const uint8_t* p = s.cache.cacheBuf + offset;
  in.headerUpdating = 1;
  parseFrameHeader(p, dec.header);
  in.headerUpdating = 0;
  if (s.format.sampleRate == 0) s.format.sampleRate = static_cast<uint32_t>(headerSampleRate(dec.header));
  in.frameLength = hopLength(s, offset);
  // A free-format frame's rate follows from its length.
  const int32_t samples = headerGranules(dec.header) * kGranuleSamples;
  const int32_t kbps = dec.header.bitrate_index != 0
                           ? headerKbps(dec.header)
                           : static_cast<int32_t>(int64_t{in.frameLength} * 8 * headerSampleRate(dec.header) / samples / 1000);
  in.frameKbps = kbps;
  in.kbpsSum += static_cast<uint32_t>(kbps);
  if (in.firstKbps != 0 && s.format.writtenPos > 5) {
    if (kbps != in.firstKbps) in.variableBitrate = 1;
  } else {
    in.firstKbps = kbps;
  }
  // No header where the frame ends: the stream is damaged from inside it;
  // neither the frame nor the reservoir's bytes are to be trusted.
  const TrackCacheArea& cache = s.cache;
  const uint64_t dataEnd = uint64_t{in.audioEnd} > cache.readOffset ? in.audioEnd - cache.readOffset : 0;
  in.frameDamaged = !mp3HeaderFollows(Mp3Bytes{&s, windowAt}, static_cast<uint64_t>(offset), in.frameLength,
                                      std::min<uint64_t>(dataEnd, cache.cacheFill));
  if (in.frameDamaged) mp3StreamBroken(dec);
  in.shownFrameLength = in.frameLength;
  in.shownHeader = PackShownHeader(dec.header.id, dec.header.mode, dec.header.mode_extension, dec.header.protection_bit);
}

// Makes sure the frame at `offset` lies wholly in the stored window,
// moving the window to start at the frame when the frame runs past its end
// and the file goes on. False when the frame is cut off by the end of the
// data (its missing bytes would be read from outside the stored data) or a
// refill failed.
bool placeFrame(Engine& s, int32_t& offset, CallResult& result) {
  TrackCacheArea& cache = s.cache;
  const uint32_t length = static_cast<uint32_t>(hopLength(s, offset));
  if (offset + length <= cache.cacheFill) return windowBytesStored(s, offset + length);
  const bool moreInFile = cache.readOffset + cache.cacheFill < s.mp3.audioEnd;
  if (cache.wholeFileCached || !moreInFile) return false;
  cache.cachePos = static_cast<uint32_t>(offset);
  result.refillResult = refillMp3Window(s);
  if (result.refillResult != 0) return false;
  offset = 0;
  return length <= cache.cacheFill && windowBytesStored(s, length);
}

bool seekInProgress(const Engine& s) { return s.format.seekState != 0; }

// True when a hop of `hop` bytes from window offset `offset` lands exactly
// on the end of the track's audio data.
bool hopEndsTheData(Engine& s, int32_t offset, int32_t hop) {
  if (hop <= 0) return false;
  const uint64_t end = uint64_t{s.cache.readOffset} + static_cast<uint64_t>(offset) + static_cast<uint64_t>(hop);
  return static_cast<uint32_t>(offset + hop) == s.cache.cacheFill && end == s.mp3.audioEnd;
}

// Where the track's audio ends: before the tags at the end of the file,
// which are read once at track start. The file's size when its end cannot
// be read.
uint32_t findAudioEnd(Engine& s) {
  TrackBytes file{s, {}};
  return static_cast<uint32_t>(mp3AudioEnd(Mp3Bytes{&file, TrackBytes::at}, s.cache.trackFileSize));
}

// The byte search with the verification and locking rules, from `offset`.
Search searchFrom(Engine& s, int32_t offset, int32_t& foundAt) {
  Mp3InputState& in = s.mp3;
  TrackFormatArea& fmt = s.format;
  const uint8_t* buf = s.cache.cacheBuf;
  while (static_cast<uint32_t>(offset + kLookahead) <= s.cache.cacheFill) {
    if (!windowBytesStored(s, static_cast<uint32_t>(offset + kLookahead))) return Search::NotFound;
    const uint32_t word = getLE32(buf + offset);
    bool accepted = false;
    if (headerFrameTests(word, fmt.channelCount)) {
      const int32_t verifyBefore = in.syncVerify;
      if (wordIsMpeg1Layer3(word) && wordSamplingBits(word) == 0 && !wordIsMono(word)) in.syncVerify = 0;
      if (!bitrateUsableAt(s, word, offset)) {
        if (!in.syncLocked && fmt.writtenPos < kVerifyFrames) in.syncVerify = 1;
      } else {
        const uint32_t masked = word & kSyncMask;
        if (in.syncReference == 0) {
          in.syncReference = masked;
          accepted = true;
        } else if (masked == in.syncReference) {
          accepted = true;
        } else if (fmt.writtenPos < kVerifyFrames && verifyBefore == 1) {
          in.syncReference = masked;
          accepted = true;
        }
      }
    }
    if (!accepted) {
      moveSearch(s, offset, 1);
      continue;
    }
    in.framesByScan += 1;
    fmt.writtenPos += 1;
    if (fmt.writtenPos <= kVerifyFrames && in.syncVerify == 1) {
      int32_t hop = hopLength(s, offset);
      // A stream too short for the count to be reached is verified by its
      // hops ending exactly where the audio data ends.
      if (!hopEndsTheData(s, offset, hop)) {
        if (hop < kLookahead || hop > kMaxHop) hop = kLookahead;
        moveSearch(s, offset, hop);
        continue;
      }
    }
    if (in.syncLocked == 0) {
      in.syncLocked = 1;
      in.syncVerify = 0;
      fmt.writtenPos = 0;
      offset = in.searchOrigin;
      s.cache.cachePos = static_cast<uint32_t>(offset);
      in.streamBytes = 0;
      if (fmt.channelCount == 0) fmt.channelCount = wordIsMono(word) ? 1 : 2;
      continue;
    }
    s.cache.cachePos = static_cast<uint32_t>(offset);
    foundAt = offset;
    return Search::Found;
  }
  return Search::NotFound;
}

// Clears the per-track search and decoder state for a restart.
void restartState(Engine& s) {
  Mp3InputState& in = s.mp3;
  TrackFormatArea& fmt = s.format;
  const uint32_t seek = fmt.seekState;
  in.syncLocked = seek != 0 ? 1 : 0;
  // A resume starts a new track: the channel count of the previous track
  // must not filter this one's headers.
  if (seek == 0 || seek == kResumeRequest) {
    fmt.channelCount = 0;
    in.audioStart = 0;
    in.audioEnd = findAudioEnd(s);
    in.infoFrames = 0;
    in.gaplessBegin = 0;
    in.gaplessEnd = 0;
  }
  in.searchOrigin = 0;
  in.freeFormatBytes = 0;
  in.syncVerify = 1;
  in.syncReference = 0;
  in.frameOffset = 0;
  in.frameLength = 0;
  fmt.sampleRate = 0;
  in.firstKbps = 0;
  in.frameKbps = 0;
  in.kbpsSum = 0;
  in.variableBitrate = 0;
  s.output.blocksDone = 0;
  fmt.playedPos = 0;
  fmt.writtenPos = 0;
  s.cache.cachePos = 0;
  in.badFrames = 0;
  fmt.trackError = 0;
  in.framesAtExpected = 0;
  in.framesByScan = 0;
  s.cache.readOffset = 0;
  in.streamBytes = 0;
  s.cache.dataRemaining = static_cast<int32_t>(in.audioEnd.load());
  mp3ResetDecoder(s.decoder);
}

// Loads the window for a restart and sets where its search begins: at the
// first audio frame known from the track's start (a seek), or, at the
// track's start, after the ID3v2 tags at the file's start. A tag larger
// than the window moves the window past it. False when a refill failed.
bool windowAtAudioStart(Engine& s, bool seeking, CallResult& result) {
  TrackCacheArea& cache = s.cache;
  Mp3InputState& in = s.mp3;
  auto refill = [&](uint32_t skip) {
    cache.cachePos = skip;
    result.refillResult = refillMp3Window(s);
    return result.refillResult == 0;
  };
  if (seeking) {
    if (!cache.wholeFileCached) return refill(in.audioStart);
    in.searchOrigin = static_cast<int32_t>(in.audioStart.load());
    return true;
  }
  // The tags at the file's start are passed by their own sizes, read from
  // the file: a tag may be larger than the window.
  TrackBytes file{s, {}};
  const auto start = static_cast<uint32_t>(mp3LeadingTagsEnd(Mp3Bytes{&file, TrackBytes::at}, 0, in.audioEnd));
  if (!refill(0)) return false;
  in.audioStart = start;
  if (start + kLookahead > cache.cacheFill && !cache.wholeFileCached) return refill(start);
  in.searchOrigin = static_cast<int32_t>(start);
  return true;
}

// Whether a Layer I or II stream starts where the search would begin.
bool otherLayerAtSearchOrigin(Engine& s) {
  const uint32_t origin = static_cast<uint32_t>(s.mp3.searchOrigin);
  if (origin >= s.cache.cacheFill) return false;
  const uint32_t end = std::min<uint32_t>(s.cache.cacheFill, origin + static_cast<uint32_t>(kOtherLayerRunBytes));
  return windowBytesStored(s, end) && otherLayerStreamAt(s.cache.cacheBuf + origin, end - origin) != 0;
}

// Bytes an information frame's byte count may fall short of the audio's
// end and still count the whole track (lame counts neither the tags nor,
// in some versions, the last frame).
constexpr uint64_t kInfoBytesSlack = 4096;

// Whether the stream that the information frame at file offset `at`
// describes runs to the end of the track's audio. Files joined one after
// another (mixes, podcasts, audio books) hold more audio after it, and its
// counts then say nothing about the track. A tag without a byte count is
// taken at its word.
bool infoCountsToTheEnd(const Engine& s, const Mp3InfoFrame& info, uint64_t at) {
  return info.bytes == 0 || at + info.bytes + kInfoBytesSlack >= s.mp3.audioEnd;
}

uint32_t frameSamples(const FrameHeader& header) {
  return static_cast<uint32_t>(headerGranules(header) * kGranuleSamples);
}

// The current frame's information tag, and the frame's file offset.
Mp3InfoFrame currentInfo(const Engine& s, uint64_t& at) {
  at = uint64_t{s.cache.readOffset} + static_cast<uint64_t>(s.mp3.frameOffset);
  return mp3ReadInfoFrame(s.decoder.header, s.cache.cacheBuf + s.mp3.frameOffset, s.mp3.frameLength);
}

// An information frame is not audio: it leaves the frame count and the
// bit-rate figures as they were.
void uncountFrame(Engine& s) {
  s.mp3.kbpsSum -= static_cast<uint32_t>(s.mp3.frameKbps.load());
  s.format.writtenPos -= 1;
}

// The first frame of a track may be an information frame: it is taken
// apart (frame count, gapless span) and passed over, and the next frame is
// returned as the track's first. Either way the first audio frame's file
// offset becomes audioStart, where seeks begin. The frame count and the
// end trim hold only when the tag's stream is the whole track.
uint32_t passInfoFrame(Engine& s, uint32_t (*next)(Engine&)) {
  Mp3InputState& in = s.mp3;
  const Mp3Decoder& dec = s.decoder;
  uint64_t at = 0;
  const Mp3InfoFrame info = currentInfo(s, at);
  if (!info.present) {
    in.audioStart = static_cast<uint32_t>(at);
    return 1;
  }
  const bool whole = infoCountsToTheEnd(s, info, at);
  in.infoFrames = whole ? info.frames : 0;
  const GaplessSpan span = mp3GaplessSpan(info, frameSamples(dec.header));
  in.gaplessBegin = span.begin;
  in.gaplessEnd = span.end == UINT64_MAX || !whole ? 0 : span.end;
  // Its bit rate is the tag's, not the stream's.
  in.kbpsSum -= static_cast<uint32_t>(in.frameKbps.load());
  in.firstKbps = 0;
  s.format.writtenPos = 0;
  const uint32_t found = next(s);
  if (found) in.audioStart = s.cache.readOffset + static_cast<uint32_t>(in.frameOffset);
  return found;
}

// Later information frames (where joined files meet) are passed over. The
// last joined file's tag gives the track's end trim: its padding comes off
// once its frames have played.
uint32_t passLaterInfoFrames(Engine& s, uint32_t found, uint32_t (*next)(Engine&)) {
  Mp3InputState& in = s.mp3;
  while (found) {
    uint64_t at = 0;
    const Mp3InfoFrame info = currentInfo(s, at);
    if (!info.present) return 1;
    uncountFrame(s);
    if (info.gapless && info.frames != 0 && info.bytes != 0 && infoCountsToTheEnd(s, info, at)) {
      const uint64_t samples = frameSamples(s.decoder.header);
      const uint64_t before = static_cast<uint64_t>(std::max(s.format.writtenPos.load(), 0)) * samples;
      const uint64_t total = uint64_t{info.frames} * samples;
      if (info.encoderPadding < total) in.gaplessEnd = before + total - info.encoderPadding + kDecoderDelaySamples;
    }
    found = next(s);
  }
  return 0;
}

// True when a header of the locked stream at window offset `expected`
// starts a frame that ends within the track's data, in a window that holds
// the data's end.
bool lastFrameAt(Engine& s, int32_t expected) {
  const TrackCacheArea& cache = s.cache;
  const Mp3InputState& in = s.mp3;
  if (in.syncReference == 0 || uint64_t{cache.readOffset} + cache.cacheFill < in.audioEnd) return false;
  const auto at = static_cast<uint32_t>(expected);
  if (at + 4 > cache.cacheFill || !windowBytesStored(s, at + 4)) return false;
  const uint32_t word = getLE32(cache.cacheBuf + at);
  if (!headerFrameTests(word, s.format.channelCount) || !bitrateUsableAt(s, word, expected) ||
      (word & kSyncMask) != in.syncReference)
    return false;
  const int32_t length = hopLength(s, expected);
  return length > 0 && at + static_cast<uint32_t>(length) <= cache.cacheFill;
}

uint32_t findFrame(Engine& s);

}  // namespace

uint32_t findNextFrame(Engine& s) {
  const uint32_t seek = s.format.seekState;
  const bool trackStart = s.cache.needHeader && (seek == 0 || seek == kResumeRequest);
  const uint32_t found = findFrame(s);
  return found && trackStart ? passInfoFrame(s, findFrame) : passLaterInfoFrames(s, found, findFrame);
}

namespace {

uint32_t findFrame(Engine& s) {
  Mp3InputState& in = s.mp3;
  TrackFormatArea& fmt = s.format;
  TrackCacheArea& cache = s.cache;
  CallResult result;
  bool found = false;

  // Runs the search from `offset`, and when it finds a frame makes sure
  // the whole frame is in the stored window.
  auto takeIfPlaced = [&](int32_t at) {
    if (!placeFrame(s, at, result)) return false;
    takeFrame(s, at);
    return true;
  };
  auto searchAndTake = [&](int32_t offset) {
    int32_t at = 0;
    return searchFrom(s, offset, at) == Search::Found && takeIfPlaced(at);
  };

  if (cache.needHeader) {
    restartState(s);
    // A resume reads the file like a track start; a seek within the track
    // finds the whole file still in memory.
    const uint32_t seek = fmt.seekState;
    const bool seeking = seek == kSeekRunning || seek == kSeekRequested;
    if (seek == kResumeRequest) fmt.seekState = kSeekRequested;
    const bool haveWindow = windowAtAudioStart(s, seeking, result);
    if (haveWindow) {
      cache.needHeader = 0;
      cache.cachePos = static_cast<uint32_t>(in.searchOrigin);
      // A Layer I or II file holds no Layer III frame, and its bytes hold
      // enough look-alike headers to pass the search now and then: the
      // track has no audio.
      if (seeking || !otherLayerAtSearchOrigin(s)) found = searchAndTake(in.searchOrigin);
    }
  } else {
    cache.cachePos += static_cast<uint32_t>(in.frameLength);
    in.streamBytes += static_cast<uint32_t>(in.frameLength);
    bool haveWindow = true;
    if (!cache.wholeFileCached && cache.cachePos + kRefillMargin > cache.cacheBufSize) {
      result.refillResult = refillMp3Window(s);
      haveWindow = result.refillResult == 0;
    }
    if (haveWindow) {
      const int32_t expected = in.frameOffset + in.frameLength;
      if (static_cast<uint32_t>(expected + kLookahead) > cache.cacheFill) {
        // Close to the end of the data a frame is still whole when it ends
        // within the data (short MPEG-2 frames are under the look-ahead).
        if (lastFrameAt(s, expected)) {
          in.framesAtExpected += 1;
          fmt.writtenPos += 1;
          found = takeIfPlaced(expected);
        } else if (!cache.useLoader) {
          CloseTrackFile(s);
        }
      } else if ((!in.syncLocked && fmt.writtenPos < kVerifyFrames && !seekInProgress(s)) ||
                 in.syncReference == 0) {
        // Continue the search where the previous header's bytes end for
        // certain; the consumed count follows the search position.
        cache.cachePos = static_cast<uint32_t>(in.frameOffset + kLookahead);
        found = searchAndTake(in.frameOffset + kLookahead);
      } else {
        bool atExpected = false;
        if (windowBytesStored(s, static_cast<uint32_t>(expected + kLookahead))) {
          const uint32_t word = getLE32(cache.cacheBuf + expected);
          atExpected = headerFrameTests(word, fmt.channelCount) && bitrateUsableAt(s, word, expected) &&
                       (word & kSyncMask) == in.syncReference;
        }
        if (atExpected) {
          in.framesAtExpected += 1;
          fmt.writtenPos += 1;
          found = takeIfPlaced(expected);
        } else {
          result.lostSync = true;
          mp3StreamBroken(s.decoder);
          const int32_t from = in.frameOffset + kLookahead;
          in.streamBytes += static_cast<uint32_t>(kLookahead) - static_cast<uint32_t>(in.frameLength);
          cache.cachePos = static_cast<uint32_t>(from);
          found = searchAndTake(from);
        }
      }
    }
  }

  fmt.trackError = result.refillResult;
  if (result.refillResult != 0) {
    postIndicator(s, kEventErrorLight, 333);
  } else if (result.lostSync) {
    postIndicator(s, kEventErrorLight, 200);
  }
  if (s.settings.resume && !found) s.mp3.resumeAt = 0;
  return found ? 1 : 0;
}

}  // namespace

uint32_t refillMp3Window(Engine& s) {
  TrackCacheArea& cache = s.cache;
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
  cache.dataRemaining -= static_cast<int32_t>(cache.cachePos);
  cache.readOffset += cache.cachePos;
  cache.cachePos = 0;
  cache.cacheFill = 0;
  uint32_t result = 0;
  uint32_t len = 0;
  if (cache.dataRemaining <= 0) {
    CloseTrackFile(s);
    result = kResultNoDataLeft;
  } else {
    len = cache.cacheBufSize;
    if (static_cast<uint32_t>(cache.dataRemaining) < len) len = static_cast<uint32_t>(cache.dataRemaining);
    const int64_t left = static_cast<int64_t>(s.mp3.audioEnd) - cache.readOffset;
    if (left <= 0) {
      result = kResultEndOfFile;
    } else {
      if (static_cast<uint64_t>(left) < len) len = static_cast<uint32_t>(left);
      if (cache.useLoader) {
        RequestLoad(s, kLoaderMp3, len);
      } else {
        PostPlayerThreadEvent(s.links, kEventActivityLight, IndicatorValue(1, 100));
        result = ReadTrackBytes(s, cache.readOffset, len, cache.cacheBuf);
        if (cache.readOffset == 0 && s.format.seekState == 0) postIndicator(s, kEventActivityLight, cache.wholeFileCached ? 333 : 100);
      }
    }
  }
  if (result == 0) {
    if (cache.wholeFileCached && !cache.useLoader) CloseTrackFile(s);
    cache.cacheFill = len;
    s.mp3.frameOffset = 0;
    s.mp3.frameLength = 0;
    if (len + kLookahead < cache.cacheBufSize) std::memset(cache.cacheBuf + len, 0, kLookahead);
    s.mp3.refillCount += 1;
    s.mp3.searchOrigin = 0;
  }
  SetThreadPriority(GetCurrentThread(), *s.links.playPriority);
  return result;
}

uint32_t Mp3AudioBytes(const Mp3InputState& mp3, const TrackCacheArea& cache) {
  const uint32_t end = mp3.audioEnd != 0 ? mp3.audioEnd.load() : cache.trackFileSize.load();
  const uint32_t start = mp3.audioStart;
  return end > start ? end - start : 0;
}

uint32_t Mp3LengthSeconds(const Mp3InputState& mp3, const TrackFormatArea& format, const TrackCacheArea& cache) {
  const uint32_t rate = format.sampleRate;
  if (rate == 0) return 0;
  // MPEG-1 rates are 32 kHz and above, the others' below.
  const uint64_t frameSamples = rate >= 32000 ? 1152 : 576;
  if (mp3.infoFrames != 0) return static_cast<uint32_t>(uint64_t{mp3.infoFrames} * frameSamples / rate);
  const int32_t frames = format.writtenPos;
  uint64_t kbps = static_cast<uint64_t>(std::max(mp3.firstKbps.load(), 0));
  if (mp3.variableBitrate != 0 && frames > 0) kbps = mp3.kbpsSum / static_cast<uint32_t>(frames);
  return kbps != 0 ? static_cast<uint32_t>(uint64_t{Mp3AudioBytes(mp3, cache)} * 8 / (kbps * 1000)) : 0;
}
