// The minimp3 peer of the speed benchmark, built from the single header kept
// beside the source tree (never part of it); see decoder_peers.h.
#include <cstring>

#include "bench/decoder_peers.h"

#define MINIMP3_IMPLEMENTATION
#include "minimp3/minimp3.h"

size_t decodeWithMinimp3(const std::vector<uint8_t>& mp3, std::vector<int16_t>& pcm) {
  mp3dec_t dec;
  mp3dec_init(&dec);
  mp3d_sample_t frame[MINIMP3_MAX_SAMPLES_PER_FRAME];
  size_t offset = 0, n = 0;
  while (offset < mp3.size()) {
    mp3dec_frame_info_t info;
    const int samples = mp3dec_decode_frame(&dec, mp3.data() + offset, static_cast<int>(mp3.size() - offset),
                                            frame, &info);
    if (info.frame_bytes == 0) break;
    offset += static_cast<size_t>(info.frame_bytes);
    const size_t values = static_cast<size_t>(samples) * static_cast<size_t>(info.channels);
    if (n + values > pcm.size()) break;
    std::memcpy(pcm.data() + n, frame, values * sizeof(int16_t));
    n += values;
  }
  return n;
}
