#include "player/decoder/mp3_stream.h"

#include "player/decoder/mp3_frontend.h"

namespace {

// Bytes of a leading ID3v2 tag (header, synchsafe size, optional footer), or 0.
size_t id3Length(const uint8_t* data, size_t size) {
  if (size < 10 || data[0] != 'I' || data[1] != 'D' || data[2] != '3') return 0;
  for (int i = 6; i < 10; ++i)
    if (data[i] & 0x80) return 0;
  const size_t body = (size_t{data[6]} << 21) | (size_t{data[7]} << 14) | (size_t{data[8]} << 7) |
                      size_t{data[9]};
  const size_t total = 10 + body + ((data[5] & 0x10) ? 10 : 0);
  return total <= size ? total : 0;
}

}  // namespace

bool mp3FindFrame(const uint8_t* data, size_t size, size_t& offset, FrameHeader& header,
                  int32_t& frameBytes) {
  for (size_t at = offset; at + 4 <= size; ++at) {
    if (data[at] != 0xFF || (data[at + 1] & 0xE0) != 0xE0) continue;
    if (at + 6 > size && (data[at + 1] & 1) == 0) return false;
    const uint8_t* cursor = data + at;
    FrameHeader h{};
    parseFrameHeader(cursor, h);
    if (checkFrameHeader(h) != 0) continue;
    const int32_t length = frameLengthBytes(h);
    if (length <= 0 || at + static_cast<size_t>(length) > size) continue;
    offset = at;
    header = h;
    frameBytes = length;
    return true;
  }
  return false;
}

void mp3DecodeStream(Mp3Decoder& dec, const uint8_t* data, size_t size, std::vector<int16_t>& pcm,
                     Mp3StreamInfo& info) {
  size_t offset = id3Length(data, size);
  FrameHeader header;
  int32_t frameBytes = 0;
  while (mp3FindFrame(data, size, offset, header, frameBytes)) {
    const int32_t channels = headerChannels(header);
    const int32_t granules = headerGranules(header);
    const size_t samples = static_cast<size_t>(kGranuleSamples) * channels * granules;
    const size_t start = pcm.size();
    pcm.resize(start + samples);
    ++info.frames;
    int32_t rc = mp3BeginFrame(dec, header, data + offset, frameBytes, info.frames);
    for (int32_t g = 0; rc == 0 && g < granules; ++g)
      rc = mp3DecodeGranule(dec, g, pcm.data() + start + static_cast<size_t>(g) * kGranuleSamples * channels,
                            channels);
    if (rc != 0) {
      ++info.badFrames;
      pcm.resize(start);
    } else if (start == 0) {
      info.sampleRate = headerSampleRate(header);
      info.firstChannels = channels;
      info.firstFrameSamples = static_cast<int32_t>(samples);
    }
    offset += static_cast<size_t>(frameBytes);
  }
}
