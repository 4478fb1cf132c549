// The peer decoders of the speed benchmark, each decoding a whole MP3 file
// held in memory to 16-bit PCM in a buffer the caller sized.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// libmad (fixed point): rounds and clips its samples to 16 bits. `mp3`
// must end with 8 zero bytes (libmad's guard). Returns the samples written.
size_t decodeWithLibmad(const std::vector<uint8_t>& mp3, std::vector<int16_t>& pcm);

// libmpg123 with its default (fastest) decoder, 16-bit output.
size_t decodeWithMpg123(const std::vector<uint8_t>& mp3, std::vector<int16_t>& pcm);

// minimp3 (floating point, its own SSE code), 16-bit output; built only when
// its header is found beside the source tree (TARVO_HAVE_MINIMP3).
size_t decodeWithMinimp3(const std::vector<uint8_t>& mp3, std::vector<int16_t>& pcm);
