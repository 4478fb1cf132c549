// Decoding a whole in-memory MP3 stream, for tools, tests and benchmarks:
// the scanner's walk over its frames (see mp3_scan.h), each frame decoded
// with the one-frame step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "player/decoder/mp3_decoder.h"

struct Mp3StreamInfo {
  int32_t frames = 0;        // frames decoded or skipped
  int32_t badFrames = 0;     // frames the decoder rejected (left out of the output)
  int32_t sampleRate = 0;    // of the first decoded frame
  int32_t firstChannels = 0; // of the first decoded frame
  int32_t firstFrameSamples = 0;  // 16-bit values the first decoded frame produced
};

// Finds the next usable Layer III header at or after `offset` whose frame
// lies wholly inside the data, without verifying the headers after it; on
// success sets `offset` to it, parses `header`, sets `frameBytes` and
// returns true.
bool mp3FindFrame(const uint8_t* data, size_t size, size_t& offset, FrameHeader& header,
                  int32_t& frameBytes);

// 16-bit values one frame of this header decodes to (all channels).
int32_t mp3FrameSamples(const FrameHeader& header);

// Decodes one frame (found by mp3FindFrame) into `out`, which holds
// mp3FrameSamples(header) values: 0, or the decoder's code for a rejected
// frame (then `out` holds no usable samples). `frameNumber` counts the
// frames handed to the decoder, from 1.
int32_t mp3DecodeFrame(Mp3Decoder& dec, const FrameHeader& header, const uint8_t* frame, int32_t frameBytes,
                       int32_t frameNumber, int16_t* out);

// Decodes the whole stream with `dec` (set up by mp3InitDecoder; its effects
// and crcCheck are used as they are) and appends each frame's samples, with
// the frame's own channel count, to `pcm`. A rejected frame is left out, as
// the player leaves it out (a partly written frame is taken back). The
// frame counter handed to the decoder counts every frame found, so only a
// first frame that decodes is faded in. Tags and information frames are
// passed as the scanner passes them; nothing is trimmed.
void mp3DecodeStream(Mp3Decoder& dec, const uint8_t* data, size_t size, std::vector<int16_t>& pcm,
                     Mp3StreamInfo& info);
