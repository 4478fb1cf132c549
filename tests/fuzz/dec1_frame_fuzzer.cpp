// libFuzzer target over the decoder's front end: raw parsers and a frame
// walk over whatever bytes come in.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/dec1_frame_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dec1fuzz::parseRaw(data, size);
  dec1fuzz::walkFrames(data, size);
  return 0;
}
