// libFuzzer target over the MP3 decoder: the raw header and side-information
// parsers, a front-end frame walk with its invariants, and the whole
// decoder's one-frame step over whatever bytes come in.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/decoder_frame_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  decoderfuzz::parseRaw(data, size);
  decoderfuzz::walkFrames(data, size);
  decoderfuzz::decodeWhole(data, size, size > 0 && (data[size - 1] & 1));
  return 0;
}
