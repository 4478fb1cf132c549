// A decoder with a reservoir buffer of its own, for the decoder tests.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "player/decoder/mp3_stream.h"

struct TestDecoder {
  std::unique_ptr<uint8_t[]> reservoir = std::make_unique<uint8_t[]>(kReservoirBufferBytes);
  std::unique_ptr<Mp3Decoder> dec = std::make_unique<Mp3Decoder>();
  TestDecoder() { mp3InitDecoder(*dec, reservoir.get()); }

  // The whole of `bits` from a reset state; the effects settings stay.
  std::vector<int16_t> decode(const std::vector<uint8_t>& bits, Mp3StreamInfo* infoOut = nullptr) {
    mp3ResetDecoder(*dec);
    std::vector<int16_t> pcm;
    Mp3StreamInfo info;
    mp3DecodeStream(*dec, bits.data(), bits.size(), pcm, info);
    if (infoOut) *infoOut = info;
    return pcm;
  }
};
