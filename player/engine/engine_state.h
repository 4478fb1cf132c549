// The playback engine's areas of PlayerState: the track file and its
// read-ahead cache with the loaders, the track's format and position, and
// the audio output ring. Fields that more than one thread touches (the play
// control thread, a loader, the wave-out callback, the window thread) are
// atomics; the rest belong to the playback loop alone.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/audio/waveout.h"
#include "platform/types.h"
#include "player/engine/track_kinds.h"

struct EngineLinks;
struct TrackCacheArea;

// One instance per loop kind; index 0 is the MP3 loader, 1 the WAV loader
// (the same index as mediaMode). Created on first use and kept for the
// life of the process, with the cache it fills and the links it signals
// through, which live as long.
struct LoaderInstance {
  TrackCacheArea* cache = nullptr;
  const EngineLinks* links = nullptr;
  HANDLE loaderThread = nullptr;
  DWORD loaderThreadId = 0;
  std::atomic<HANDLE> loaderStartEvent{nullptr};  // auto-reset, initially clear
  std::atomic<HANDLE> loaderDoneEvent{nullptr};   // auto-reset, initially set
};

enum : uint32_t { kLoaderMp3 = kModeMp3, kLoaderWav = kModeWav };

// Track file and read-ahead cache. The window in the cache holds the file
// bytes [readOffset, readOffset + cacheFill); cachePos of them are consumed.
struct TrackCacheArea {
  // Open track (local file handle, or the server's file number for a
  // desktop file); INVALID_HANDLE_VALUE = none. Closed by the loop and by a
  // loader, so it is taken with an exchange and closed at most once.
  std::atomic<HANDLE> trackFile{INVALID_HANDLE_VALUE};
  std::atomic<uint32_t> trackFileSize{0};
  std::atomic<uint8_t*> cacheBuf{nullptr};
  std::atomic<uint32_t> cacheBufSize{0};
  uint32_t cacheFill = 0;
  uint32_t cachePos = 0;
  std::atomic<uint32_t> readOffset{0};
  int32_t dataRemaining = 0;
  std::atomic<uint32_t> wholeFileCached{0};
  uint32_t needHeader = 0;
  uint32_t dataStartOffset = 0;
  std::atomic<uint32_t> wavDataSize{0};
  std::atomic<uint32_t> durationSec{0};
  uint32_t largestFreeBlock = 0;
  std::atomic<uint32_t> useLoader{0};

  LoaderInstance loader[kMediaModeCount];
  std::atomic<uint32_t> loaderBusy{0};
  std::atomic<uint32_t> loaderAbort{0};
  std::atomic<uint32_t> loaderRequest{0};
  std::atomic<uint32_t> initialLoadBytes{0};
  // Bytes of the current request that the loader has stored at the start
  // of cacheBuf; the consumer never reads past it (see WaitForCacheBytes).
  std::atomic<uint32_t> loaderStored{0};
  // State of the last loader request: 1 outstanding (set by the consumer
  // before it starts the loader), 0 finished or none, 2 failed or given up
  // (then only loaderStored bytes are valid). While it is 0, loaderStored
  // does not limit the consumer.
  std::atomic<uint32_t> loaderPending{0};
  // Set when a read of bytes the file held at its open came back short: the
  // file shrank while it played (the loop, or a loader). Cleared at open.
  std::atomic<uint32_t> fileShrank{0};
};

// Track format and position.
struct TrackFormatArea {
  std::atomic<uint32_t> formatTag{0};
  std::atomic<uint32_t> channelCount{0};
  std::atomic<uint32_t> sampleRate{0};
  std::atomic<uint32_t> bitsPerSample{0};
  std::atomic<uint32_t> blockAlign{0};
  std::atomic<uint32_t> wavBytesPerSecond{0};
  std::atomic<int32_t> writtenPos{0};
  std::atomic<uint32_t> playedPos{0};
  std::atomic<uint32_t> seekState{0};
  std::atomic<int32_t> seekTarget{0};
  std::atomic<uint32_t> seekSkipUpdate{0};
  // Set by the window thread while the seek slider is dragged; the loops
  // clear it when a seek is done.
  std::atomic<uint32_t> seekDragging{0};
  std::atomic<uint32_t> fastForward{0};
  std::atomic<uint32_t> trackError{0};
  std::atomic<uint32_t> cpuMs{0};
  std::atomic<uint32_t> wallMs{0};
  uint32_t cpuMeasureBytes = 0;
  std::atomic<int32_t> channelGainDb[2] = {0, 0};
  // Why the WAV header check refused the track's format ("24-bit PCM",
  // "floating point", "8 channels"); empty otherwise. Written by the loop
  // before it ends the track, read after the track has ended.
  char refusedFormat[32] = {};
};

// seekState values besides 0: a seek under way, a seek asked for, and a
// resume asked for at track start.
constexpr uint32_t kSeekRunning = 1;
constexpr uint32_t kSeekRequested = 2;
constexpr uint32_t kResumeRequest = 258;

// One block of the output ring: the device's header first, so that the
// header's dwUser and the block's address are interchangeable.
struct OutputBlock {
  WAVEHDR header;
  uint32_t capacity;
  uint32_t fill;
  uint32_t posStamp;
  std::atomic<uint32_t> state;  // low byte: 0 free, 1 being filled, 0xFF queued
  uint32_t peaks;               // channel 0 + channel 1 * 65536
};

constexpr uint32_t kBlockFree = 0;
constexpr uint32_t kBlockFilling = 1;
constexpr uint32_t kBlockQueued = 0xFF;
constexpr uint32_t kMaxRingBlocks = 32;

// Audio output.
struct AudioOutputArea {
  std::atomic<HWAVEOUT> waveOut{nullptr};
  uint32_t openChannels = 0;
  uint32_t openRate = 0;
  uint32_t openBits = 0;
  std::atomic<uint8_t*> ringMemory{nullptr};
  std::atomic<uint32_t> ringBytes{0};
  std::atomic<uint32_t> ringSeconds{0};
  std::atomic<uint32_t> ringBlocks{0};
  std::atomic<uint32_t> ringBlockBytes{0};
  OutputBlock blockTable[kMaxRingBlocks] = {};
  std::atomic<uint32_t> completedCount{0};
  std::atomic<uint32_t> writeCount{0};
  std::atomic<uint32_t> blocksDone{0};
  std::atomic<uint32_t> volume{0};
  std::atomic<uint32_t> volumeReapply{0};
  std::atomic<uint32_t> outputFlags{0};
  std::atomic<uint32_t> peakWord{0};
  std::atomic<HANDLE> blockDoneEvent{nullptr};
  // Whose played position the device's callback stamps: the format area of
  // the loop that opened the device.
  std::atomic<TrackFormatArea*> stampedFormat{nullptr};
};

// outputFlags bits.
constexpr uint32_t kOutCloseAfterTrack = 0x01;
constexpr uint32_t kOutNoDirect = 0x02;
constexpr uint32_t kOutCloseBeforeTrack = 0x80;

// ---------------------------------------------------------------------------
// MP3 input: the frame finder's search state and the MP3 loop's per-track
// bookkeeping. The counters are read by the status display on the window
// thread, so they are atomics; the search state belongs to the play control
// thread alone.
struct Mp3InputState {
  int32_t frameOffset = 0;         // window offset of the current frame's header
  int32_t frameLength = 0;         // bytes from this header to the next
  int32_t syncLocked = 0;          // 1 once the finder follows a verified stream
  int32_t syncVerify = 0;          // 1 while headers are counted by hopping
  uint32_t syncReference = 0;      // masked header word of the stream, 0 = none
  std::atomic<uint32_t> headerUpdating{0};  // 1 while frameHeader is rewritten
  std::atomic<uint32_t> streamBytes{0};     // bytes walked since the last lock
  std::atomic<int32_t> firstKbps{0};
  std::atomic<int32_t> frameKbps{0};
  std::atomic<uint32_t> kbpsSum{0};
  std::atomic<uint32_t> variableBitrate{0};
  std::atomic<uint32_t> framesAtExpected{0};
  std::atomic<uint32_t> framesByScan{0};
  std::atomic<uint32_t> refillCount{0};

  int32_t granulesPerFrame = 0;
  std::atomic<int32_t> assumedKbps{0};
  std::atomic<int32_t> assumedFrameBytes{0};
  int32_t crcFailStreak = 0;
  std::atomic<uint32_t> badFrames{0};
  std::atomic<uint32_t> seekMarker{0};
  // The resume position the running MP3 loop has reached (the played
  // position of its last decoded frame), -1 while no loop keeps one. The
  // loop hands it back in its result; an exit while the track plays takes
  // it from here.
  std::atomic<int32_t> resumeAt{-1};

  // Where the audio frames lie in the file: after an ID3v2 tag and an
  // information frame at the start, before ID3v1 and APE tags at the end
  // (file offsets; audioEnd is found at track start, audioStart once the
  // first frame is known). A seek restarts the search at audioStart, so
  // that neither the tag nor the information frame is counted as a frame.
  std::atomic<uint32_t> audioStart{0};
  std::atomic<uint32_t> audioEnd{0};
  // Audio frames of the track as its information frame counts them; 0 when
  // it has none (the length is then estimated from the bytes).
  std::atomic<uint32_t> infoFrames{0};
  // The decoded samples (per channel, from the first audio frame) that are
  // played: the encoder's delay and padding are left out when the
  // information frame gives them. gaplessEnd 0 = no end trim.
  uint64_t gaplessBegin = 0;
  uint64_t gaplessEnd = 0;
  // Window offset where the current restart's search began (after a
  // leading tag); a lock restarts the search there.
  int32_t searchOrigin = 0;
  // A free-format stream's frame length without padding, measured between
  // its first headers; 0 until then or for other streams.
  int32_t freeFormatBytes = 0;
  // No header follows the current frame where it ends: the stream is
  // damaged from inside it, and the frame is not decoded.
  bool frameDamaged = false;

  // The current frame as the window thread's status panel reads it: the
  // header fields it shows, packed (see PackShownHeader), and the frame's
  // length; written with the header itself.
  std::atomic<uint32_t> shownHeader{0};
  std::atomic<int32_t> shownFrameLength{0};
};

// shownHeader: id (bit 0), mode (bits 2-3), mode_extension (bits 4-5),
// protection_bit (bit 6).
constexpr uint32_t PackShownHeader(int32_t id, int32_t mode, int32_t modeExtension, int32_t protectionBit) {
  return static_cast<uint32_t>((id & 1) | (mode & 3) << 2 | (modeExtension & 3) << 4 | (protectionBit & 1) << 6);
}
