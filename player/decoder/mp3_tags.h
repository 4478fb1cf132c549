// What an MP3 file holds besides its audio frames, and how much of it to
// leave out: an ID3v2 tag at the start, ID3v1 and APE tags at the end, and
// the information frame that encoders put before the first audio frame (a
// Xing or "Info" tag, often with a LAME extension, or a VBRI tag). The
// information frame has a valid header but carries no audio; its counts
// give the exact length of a variable-bit-rate file, and the LAME extension
// gives the encoder's delay and padding, which a gapless player trims.
// Also: recognising a file of another MPEG audio layer (I or II), which
// holds no Layer III frame however many of its bytes look like headers.
//
// Every reader here only looks inside the bytes it is given.
#pragma once

#include <cstddef>
#include <cstdint>

#include "player/decoder/mp3_types.h"

// Bytes of the ID3v2 tag that starts at `data` (header, body and, in
// version 4, the footer), or 0 when no tag starts there. Only the 10 header
// bytes are read: `available` must be at least 10 for a tag to be seen; the
// tag itself may run past `available`. The size field is synchsafe (seven
// bits per byte) in every version; a size byte with its top bit set means
// the bytes are not a tag.
size_t id3v2TagBytes(const uint8_t* data, size_t available);

// Minimum bytes of a file's end that trailingTagBytes needs to see both an
// ID3v1 tag and the APE footer in front of it.
constexpr size_t kTrailingTagWindow = 160;

// Bytes at the end of a file that are tags, not audio: an ID3v1 tag ("TAG",
// the last 128 bytes) and an APE tag (footer "APETAGEX", with its header
// when the footer says so) just before it or at the very end. `tail` holds
// the last `tailBytes` bytes of a file of `fileBytes` bytes. Never more than
// the file.
size_t trailingTagBytes(const uint8_t* tail, size_t tailBytes, size_t fileBytes);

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
// an audio frame.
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

// Frames of a stream of another layer that must follow one another, hop by
// hop, for the bytes to count as that stream.
constexpr int kOtherLayerRun = 3;
// Bytes that hold such a run at any rate (Layer II at 384 kbit/s and 32 kHz
// has the longest frames, 1729 bytes).
constexpr size_t kOtherLayerRunBytes = kOtherLayerRun * 1729 + 4;

// 1 or 2 when `data` starts a Layer I or Layer II stream (MPEG-1, 2 or
// 2.5): kOtherLayerRun headers of that layer with the same version and
// sampling frequency, each where the one before it ends, within
// `available` bytes; otherwise 0. Such data holds no Layer III frame, and
// the look-alike headers in it are noise.
int otherLayerStreamAt(const uint8_t* data, size_t available);
