/*
 * Frames are located in memory and decoded granule by granule into 16-bit samples. A caller can
 * step by hand, finding a frame and then decoding it, or hand over a whole stream, where the
 * scanner's walk supplies the frames instead. Both ways share the one-frame decode, and decoder
 * state carries over between calls, so frames must go in stream order.
 */
#include "player/decoder/mp3_stream.h"

#include "player/decoder/mp3_frontend.h"
#include "player/decoder/mp3_scan.h"


bool mp3FindFrame(const uint8_t* data, size_t size, size_t& offset, FrameHeader& header,
                  int32_t& frameBytes) {
  Mp3MemoryBytes memory{data, size};
  const Mp3Bytes bytes = memory.bytes();
  for (size_t at = offset; at + 4 <= size; ++at) {
    if (data[at] != 0xFF || !mp3HeaderUsable(data + at)) continue;
    // A clear low bit means a two-byte check word follows the header, so six bytes must be present
    // before parsing.
    if (at + 6 > size && (data[at + 1] & 1) == 0) return false;
    int32_t freeBytes = 0;
    const int32_t length = mp3FrameBytesAt(bytes, at, size, freeBytes);
    if (length <= 0 || at + static_cast<size_t>(length) > size) continue;
    const uint8_t* cursor = data + at;
    header = FrameHeader{};
    parseFrameHeader(cursor, header);
    offset = at;
    frameBytes = length;
    return true;
  }
  return false;
}

int32_t mp3FrameSamples(const FrameHeader& header) {
  return kGranuleSamples * headerChannels(header) * headerGranules(header);
}

int32_t mp3DecodeFrame(Mp3Decoder& dec, const FrameHeader& header, const uint8_t* frame, int32_t frameBytes,
                       int32_t frameNumber, int16_t* out) {
  const int32_t channels = headerChannels(header);
  int32_t rc = mp3BeginFrame(dec, header, frame, frameBytes, frameNumber);
  // The first nonzero code ends the loop, leaving earlier granules already written to `out`.
  for (int32_t g = 0; rc == 0 && g < headerGranules(header); ++g)
    rc = mp3DecodeGranule(dec, g, out + static_cast<size_t>(g) * kGranuleSamples * channels, channels);
  return rc;
}

void mp3DecodeStream(Mp3Decoder& dec, const uint8_t* data, size_t size, std::vector<int16_t>& pcm,
                     Mp3StreamInfo& info) {
  Mp3MemoryBytes memory{data, size};
  Mp3Scan scan;
  mp3ScanBegin(scan, memory.bytes(), size);
  Mp3ScanFrame frame;
  uint32_t searches = 0;
  while (mp3ScanNext(scan, frame)) {
    // A search means the frames are not contiguous, so the decoder is told before it gets this
    // frame.
    if (scan.searches != searches || frame.damaged) mp3StreamBroken(dec);
    searches = scan.searches;
    const int32_t channels = headerChannels(frame.header);
    const size_t samples = static_cast<size_t>(mp3FrameSamples(frame.header));
    const size_t start = pcm.size();
    pcm.resize(start + samples);
    ++info.frames;
    if (frame.damaged ||
        mp3DecodeFrame(dec, frame.header, data + frame.offset, frame.bytes, info.frames, pcm.data() + start) != 0) {
      ++info.badFrames;
      // Shrinking back to `start` keeps it 0 until a frame decodes, if `pcm` came in empty.
      pcm.resize(start);
    } else if (start == 0) {
      info.sampleRate = headerSampleRate(frame.header);
      info.firstChannels = channels;
      info.firstFrameSamples = static_cast<int32_t>(samples);
    }
  }
}
