// Runs the decoder's front end over arbitrary bytes the way a player would:
// finds frames by their sync word, parses header and side information,
// checks protected frames, fills a reservoir and decodes every granule's
// scale factors and spectrum. Any broken invariant aborts, so the fuzzer
// and the regression test see it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace decoderfuzz {

// Returns the number of frames whose granules all decoded.
int32_t walkFrames(const uint8_t* data, size_t size);

// Runs the header and side-information parsers straight on the bytes,
// whatever their fields say.
void parseRaw(const uint8_t* data, size_t size);

// Decodes the bytes as a stream with the whole decoder (one-frame step,
// sequential walker), the frame check on or off, and checks the output
// length against the frames decoded.
void decodeWhole(const uint8_t* data, size_t size, bool crcCheck);

}  // namespace decoderfuzz
