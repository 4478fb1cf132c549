/*
 * Drives the MP3 decoder at three depths and aborts through require when a result breaks a rule.
 * walkFrames looks for sync bytes, parses and checks a header, feeds the main data to a reservoir
 * shared by the frames of one input, and passes the resulting cursor on to decodeGranules.
 * parseRaw tries just the two parsers on a fixed-size copy. decodeWhole runs a complete decoder
 * that lives on between calls and is reset for each input. Rejected input is a normal outcome and
 * does not abort.
 */
#include "tests/fuzz/decoder_frame_walk.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "player/decoder/mp3_frontend.h"
#include "player/decoder/mp3_stream.h"

namespace decoderfuzz {

namespace {

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "broken invariant: %s\n", what);
    std::abort();
  }
}

// Works on a copy of the reservoir's cursor, so r stays as fillReservoir left it. The copy runs on
// through granules and channels: where one ends, the next begins. False means the data was
// rejected.
bool decodeGranules(BitReservoir& r, SideInfo& si, const FrameHeader& h, ScaleFactors* sf, int32_t* spectrum) {
  BitCursor cursor = r.mainDataCursor;
  const uint8_t* lowest = r.reservoir;
  const uint8_t* highest = r.reservoir + kReservoirBufferBytes;
  for (int32_t gr = 0; gr < headerGranules(h); ++gr)
    for (int32_t ch = 0; ch < headerChannels(h); ++ch) {
      GranuleInfo& g = si.granule[gr][ch];
      const BitCursor start = cursor;
      if (decodeScaleFactors(cursor, sf[ch], g, si.scfsi[ch], h, gr, ch) != 0) {
        require(cursor.byte == start.byte && cursor.bit == start.bit, "a rejected granule moved the cursor");
        return false;
      }
      const int32_t part2 = bitsBetween(start, cursor);
      require(part2 >= 0 && part2 <= 40 * 5, "scale factors took an impossible number of bits");
      int32_t nonZero = -1;
      const BitCursor huffStart = cursor;
      // part2_3_length covers scale factors and Huffman data together: of 500 bits with 60 already
      // read, 440 remain for the spectrum.
      const int32_t budget = g.part2_3_length - part2;
      if (decodeSpectrum(cursor, spectrum, nonZero, g, h, budget) != 0) return false;
      require(bitsBetween(huffStart, cursor) == budget, "the cursor did not end at the budget");
      require(nonZero >= 0 && nonZero <= kGranuleLines, "non-zero count out of range");
      for (int32_t i = nonZero; i < kGranuleLines; ++i) require(spectrum[i] == 0, "a value above the non-zero count");
      require(nonZero == 0 || spectrum[nonZero - 1] != 0, "the non-zero count is too high");
      // 8206 is 15 plus the largest 13-bit escape value, 8191.
      for (int32_t i = 0; i < nonZero; ++i)
        require(spectrum[i] >= -8206 && spectrum[i] <= 8206, "a value beyond the largest escape");
      require(cursor.byte >= lowest && cursor.byte < highest && cursor.bit >= 0 && cursor.bit < 8,
              "the cursor left the reservoir");
    }
  return true;
}

}  // namespace

int32_t walkFrames(const uint8_t* data, size_t size) {
  static std::vector<uint8_t> buffer(kReservoirBufferBytes);
  BitReservoir r{buffer.data(), kReservoirSize, 0, 0, {nullptr, 0}};
  // Kept across granules and frames, since scfsi can make a granule reuse scale factors read
  // earlier.
  ScaleFactors sf[2];
  std::memset(sf, 0, sizeof sf);
  static int32_t spectrum[kGranuleLines];
  int32_t decoded = 0;
  size_t offset = 0;
  while (offset + 4 <= size) {
    const uint8_t* p = data + offset;
    if (p[0] != 0xFF || (p[1] & 0xF0) != 0xF0) {
      ++offset;
      continue;
    }
    FrameHeader h;
    std::memset(&h, 0, sizeof h);
    const uint8_t* cursor = p;
    if (size - offset < 6) break;
    parseFrameHeader(cursor, h);
    const int32_t length = frameLengthBytes(h);
    // A false sync or a cut-off frame moves the search on by one byte. A zero length must not
    // reach the jump at the loop's end, which would then never advance.
    if (checkFrameHeader(h) != 0 || length == 0 || static_cast<size_t>(length) > size - offset) {
      ++offset;
      continue;
    }
    SideInfo si;
    std::memset(&si, 0, sizeof si);
    const uint8_t* sideStart = cursor;
    if (parseSideInfo(cursor, si, h) == 0) {
      require(cursor - sideStart == sideInfoLength(h), "side information length");
      if (h.protection_bit == 0) (void)frameCheckValue(h, si);
      const int32_t mainBytes = mainDataLength(h);
      // Has to come before fillReservoir: with the length test above, it keeps the source range
      // inside data.
      require(cursor + mainBytes == p + length, "main data does not end at the frame's end");
      const int32_t result = fillReservoir(r, cursor, mainBytes, si.main_data_begin);
      require(r.reservoirFill >= 0 && r.reservoirFill <= kReservoirSize, "reservoir fill out of range");
      require(result != 0 || r.mainDataCursor.byte >= r.reservoir, "cursor before the reservoir");
      if (result == 0 && decodeGranules(r, si, h, sf, spectrum)) ++decoded;
    }
    offset += static_cast<size_t>(length);
  }
  return decoded;
}

void parseRaw(const uint8_t* data, size_t size) {
  if (size < 6 + 32) return;
  std::vector<uint8_t> frame(data, data + 6 + 32);  // exactly what the parsers may read
  FrameHeader h;
  const uint8_t* cursor = frame.data();
  parseFrameHeader(cursor, h);
  require(cursor == frame.data() + (h.protection_bit ? 4 : 6), "header cursor");
  h.layer = 1;  // let the side information parse whatever the bits
  SideInfo si;
  std::memset(&si, 0, sizeof si);
  const uint8_t* side = cursor;
  if (parseSideInfo(cursor, si, h) == 0) require(cursor - side == sideInfoLength(h), "side information length");
}

void decodeWhole(const uint8_t* data, size_t size, bool crcCheck) {
  static std::vector<uint8_t> buffer(kReservoirBufferBytes);
  // Built on the first call with a pointer into buffer, so buffer must be declared earlier and
  // never resized.
  static Mp3Decoder* dec = [] {
    auto* d = new Mp3Decoder();
    mp3InitDecoder(*d, buffer.data());
    return d;
  }();
  static std::vector<int16_t> pcm;
  pcm.clear();
  mp3ResetDecoder(*dec);
  dec->crcCheck = crcCheck ? 1 : 0;
  Mp3StreamInfo info;
  mp3DecodeStream(*dec, data, size, pcm, info);
  require(info.badFrames >= 0 && info.badFrames <= info.frames, "bad-frame count");
  // A good frame gives at most 1152 samples for each of two channels: 5 frames with 1 bad allow 4
  // * 2304 = 9216 values.
  require(pcm.size() <= static_cast<size_t>(info.frames - info.badFrames) * 2 * 1152, "more samples than frames");
}

}  // namespace decoderfuzz
