/*
 * Walks an MP3 held in memory from front to back and turns it into 16-bit PCM. mp3DecodeStream
 * first narrows the range by skipping leading tags and cutting trailing ones, then alternates
 * between mp3FindFrame, which moves the offset to the next whole frame, and mp3DecodeFrame, which
 * runs that frame's granules through the decoder. The same Mp3Decoder serves every frame and
 * carries bit reservoir data between them, so frames must go in stream order.
 */
#include "player/decoder/mp3_stream.h"

#include "player/decoder/mp3_frontend.h"
#include "player/decoder/mp3_tags.h"


bool mp3FindFrame(const uint8_t* data, size_t size, size_t& offset, FrameHeader& header,
                  int32_t& frameBytes) {
  for (size_t at = offset; at + 4 <= size; ++at) {
    if (data[at] != 0xFF || (data[at + 1] & 0xE0) != 0xE0) continue;
    // A clear low bit means a 16-bit CRC follows the 4-byte header, so 6 bytes must remain.
    if (at + 6 > size && (data[at + 1] & 1) == 0) return false;
    const uint8_t* cursor = data + at;
    FrameHeader h{};
    parseFrameHeader(cursor, h);
    if (checkFrameHeader(h) != 0) continue;
    const int32_t length = frameLengthBytes(h);
    // A false sync can claim a length past the end while a real frame starts later, so the search
    // moves on one byte instead of stopping.
    if (length <= 0 || at + static_cast<size_t>(length) > size) continue;
    offset = at;
    header = h;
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
  for (int32_t g = 0; rc == 0 && g < headerGranules(header); ++g)
    rc = mp3DecodeGranule(dec, g, out + static_cast<size_t>(g) * kGranuleSamples * channels, channels);
  return rc;
}

void mp3DecodeStream(Mp3Decoder& dec, const uint8_t* data, size_t size, std::vector<int16_t>& pcm,
                     Mp3StreamInfo& info) {
  // Tags at the start, one after another; a size field that runs past the
  // data cannot be right and ends the run.
  size_t offset = 0;
  for (size_t tag; (tag = id3v2TagBytes(data + offset, size - offset)) != 0 && offset + tag < size;) offset += tag;
  // Tags at the end are not searched for frames.
  const size_t tail = size < kTrailingTagWindow ? size : kTrailingTagWindow;
  size -= trailingTagBytes(data + size - tail, tail, size);
  FrameHeader header;
  int32_t frameBytes = 0;
  bool first = true;
  while (mp3FindFrame(data, size, offset, header, frameBytes)) {
    // The information frame before the first audio frame carries no audio.
    const bool info0 = first && mp3ReadInfoFrame(header, data + offset, frameBytes).present;
    first = false;
    if (!info0) {
      const int32_t channels = headerChannels(header);
      const size_t samples = static_cast<size_t>(mp3FrameSamples(header));
      const size_t start = pcm.size();
      pcm.resize(start + samples);
      ++info.frames;
      if (mp3DecodeFrame(dec, header, data + offset, frameBytes, info.frames, pcm.data() + start) != 0) {
        ++info.badFrames;
        pcm.resize(start);
      } else if (start == 0) {
        // Reached only if `pcm` was empty before this frame, so a vector that already holds
        // samples leaves these fields unset. A rejected first frame is shrunk away, and the next
        // one can still fill them.
        info.sampleRate = headerSampleRate(header);
        info.firstChannels = channels;
        info.firstFrameSamples = static_cast<int32_t>(samples);
      }
    }
    offset += static_cast<size_t>(frameBytes);
  }
}
