// Where the audio frames of an MP3 stream are. One scanner serves the
// player's frame finder, the stream walker of the tools and tests, and
// qmtarvo-mp3dec: it knows the tags around the audio (ID3v2 at the start,
// one or several; ID3v1, APE and Lyrics3v2 at the end), the information
// frame that encoders put in front of the audio (a Xing or "Info" tag, often
// with a LAME extension, or a VBRI tag; it has a valid header but carries no
// audio), streams of another MPEG audio layer (I or II, whose look-alike
// headers are noise to a Layer III decoder), the header tests, the length
// of a frame including free-format frames (bit-rate index 0, whose length is
// the distance between two headers), and the search for a frame whose
// following header agrees with it.
//
// The scanner reads the data through Mp3Bytes, "the bytes at this offset",
// and never outside what that gives it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "player/decoder/mp3_types.h"

// ---- The data --------------------------------------------------------------

// The bytes of a stream, by offset. `at` returns a pointer to the bytes
// from `offset` and sets `available` to how many of the `count` asked for
// it holds there (fewer where the data, or what the reader can give at the
// moment, ends; 0 past it or after a failed read). The pointer is valid
// until the next call.
struct Mp3Bytes {
  void* context = nullptr;
  const uint8_t* (*at)(void* context, uint64_t offset, size_t count, size_t& available) = nullptr;
};

// A reader over bytes in memory.
struct Mp3MemoryBytes {
  const uint8_t* data = nullptr;
  size_t size = 0;
  Mp3Bytes bytes();
};

// ---- Tags around the audio -------------------------------------------------

// Bytes of the ID3v2 tag that starts at `data` (header, body and, in
// version 4, the footer), or 0 when no tag starts there. Only the 10 header
// bytes are read: `available` must be at least 10 for a tag to be seen; the
// tag itself may run past `available`. The size field is synchsafe (seven
// bits per byte) in every version; a size byte with its top bit set means
// the bytes are not a tag.
size_t id3v2TagBytes(const uint8_t* data, size_t available);

// The offset of the first byte after the ID3v2 tags that follow one another
// from `start`, each passed by its own size; a size that runs to or past
// `audioEnd` cannot be a tag's and ends the run.
uint64_t mp3LeadingTagsEnd(const Mp3Bytes& bytes, uint64_t start, uint64_t audioEnd);

// Where the audio of data of `size` bytes ends: before the tags at its end
// (an ID3v1 tag, the last 128 bytes; an APE tag, footer "APETAGEX" and its
// header when the footer says so; a Lyrics3 version 2 tag, "LYRICSBEGIN" up
// to a six-digit size and "LYRICS200"), in any order in front of the
// ID3v1 tag. Never before 0.
uint64_t mp3AudioEnd(const Mp3Bytes& bytes, uint64_t size);

// ---- Other layers ------------------------------------------------------------

// Frames of a stream of another layer that must follow one another, hop by
// hop, for the bytes to count as that stream.
constexpr int kOtherLayerRun = 3;
// Bytes that hold such a run at any rate (Layer II at 384 kbit/s and 32 kHz
// has the longest frames, 1729 bytes).
constexpr size_t kOtherLayerRunBytes = kOtherLayerRun * 1729 + 4;

// 1 or 2 when `data` starts a Layer I or Layer II stream (MPEG-1, 2 or
// 2.5): kOtherLayerRun headers of that layer with the same version and
// sampling frequency, each where the one before it ends, within
// `available` bytes; otherwise 0.
int otherLayerStreamAt(const uint8_t* data, size_t available);

// ---- Headers and frame lengths ------------------------------------------------

// The part of a header word (b0 + 256 b1 + 65536 b2 + 16777216 b3) that
// stays the same along one stream: sync, version, layer, sampling frequency.
constexpr uint32_t kSyncMask = 0x000CFEFF;

// True when the four bytes at `p` can be a Layer III header this decoder
// plays: the sync word (MPEG-1, MPEG-2, or MPEG-2.5 with its last sync bit
// 0), Layer III, a sampling frequency other than the reserved one, and a
// bit-rate index 0..14 (0 is free format).
bool mp3HeaderUsable(const uint8_t* p);

// True when the headers at `a` and `b` belong to one stream: the same masked
// word, both mono or both not, both free format or both not.
bool mp3HeadersAgree(const uint8_t* a, const uint8_t* b);

// Free-format frames are at most this long: 640 kbit/s at the lowest
// sampling frequency of each version.
constexpr int32_t kMaxFreeFormatBytes = 2881;

// The bytes of the frame at `at`, whose header passed mp3HeaderUsable, in
// data that ends at `end`. From the header for a bit-rate index 1..14. For
// free format from `freeFormatBytes` (the stream's frame length without
// padding) when it is known, else measured: the distance to the next header
// that agrees with this one, confirmed by a third header (or by the end of
// the data) one such length later; the measured length is stored in
// `freeFormatBytes`. 0 when no length can be found.
int32_t mp3FrameBytesAt(const Mp3Bytes& bytes, uint64_t at, uint64_t end, int32_t& freeFormatBytes);

// ---- The information frame -----------------------------------------------

struct Mp3InfoFrame {
  bool present = false;    // the frame is an information frame, not audio
  uint32_t frames = 0;     // audio frames after it, 0 = not given
  uint32_t bytes = 0;      // bytes of the stream as the encoder counted them, 0 = not given
  bool gapless = false;    // a LAME extension gave the delay and padding
  uint32_t encoderDelay = 0;    // samples the encoder added at the start
  uint32_t encoderPadding = 0;  // samples the encoder added at the end
};

// Reads the information tag of the frame at `frame` (its header already
// parsed into `header`, `frameBytes` bytes long). `present` stays false for
// an audio frame. A protected frame may carry the tag right after the side
// information as if the check word were not there (lame does so) or after
// the check word: both are looked at.
Mp3InfoFrame mp3ReadInfoFrame(const FrameHeader& header, const uint8_t* frame, int32_t frameBytes);

// Samples a decoder's output lags behind the encoder's input (the hybrid
// filter bank's overlap and the polyphase synthesis): the LAME delay is
// counted on the encoder's side, so a gapless start drops delay + this.
constexpr uint32_t kDecoderDelaySamples = 529;

// The span of decoded samples (per channel, counted from the first sample
// of the first audio frame) that a gapless player plays: [begin, end).
struct GaplessSpan {
  uint64_t begin = 0;
  uint64_t end = UINT64_MAX;  // no end trim
};

// The span for an information frame with a LAME extension and a frame
// count, audio frames of `frameSamples` samples each; everything when the
// tag gives no delay and padding or no frame count.
GaplessSpan mp3GaplessSpan(const Mp3InfoFrame& info, uint32_t frameSamples);

// ---- Walking a stream -----------------------------------------------------------

// A walk over the audio frames of a stream, from its first to its last:
// tags are passed, information frames are passed (the first one's content is
// kept), a frame is taken where the previous one ended when its header
// agrees with the stream's, and otherwise found by a search that takes a
// header only when the next header, one frame length later, agrees with it
// or the frame ends exactly at the end of the audio. A stream that changes
// its rate or channels (files joined one after another) is followed.
struct Mp3Scan {
  Mp3Bytes bytes;
  uint64_t audioStart = 0;   // after the leading tags
  uint64_t audioEnd = 0;     // before the trailing tags
  uint64_t next = 0;         // where the next frame is looked for
  uint8_t reference[4] = {}; // header of the last frame taken
  bool locked = false;       // a frame was taken and `reference` holds it
  int32_t freeFormatBytes = 0;
  int otherLayer = 0;        // 1 or 2: the data is a stream of that layer, no frame is given
  Mp3InfoFrame info;         // the first information frame
  uint32_t infoFrames = 0;   // information frames passed
  uint32_t frames = 0;       // audio frames given
  uint32_t searches = 0;     // frames found elsewhere than where the previous one ended
};

// Sets up a walk over data of `size` bytes (UINT64_MAX when the size is not
// known: then no tags at the end are looked for).
void mp3ScanBegin(Mp3Scan& scan, const Mp3Bytes& bytes, uint64_t size);

// One frame the walk gives.
struct Mp3ScanFrame {
  uint64_t offset = 0;
  int32_t bytes = 0;
  FrameHeader header{};
  // No header follows the frame where it ends (and the audio does not end
  // there): the stream is damaged from inside this frame on, and its data
  // is not to be trusted.
  bool damaged = false;
};

// True when the frame at `at` of `bytes` bytes is followed by a usable
// header where it ends, or ends exactly at `end`.
bool mp3HeaderFollows(const Mp3Bytes& bytes, uint64_t at, int32_t frameBytes, uint64_t end);

// The next audio frame; false at the end of the audio (or for another
// layer's stream).
bool mp3ScanNext(Mp3Scan& scan, Mp3ScanFrame& frame);
