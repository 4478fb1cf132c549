// Helpers of the front-end tests: a bit writer to build bitstreams and a
// reader of the text form of the standard's Layer III tables.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace decodertest {

// Appends bits MSB first; bytes() pads with `tail` zero bytes so that the
// decoders' 8-byte look-ahead stays inside the vector.
struct BitWriter {
  std::vector<uint8_t> data;
  int64_t bits = 0;

  // `width` may pass 32: the bits above the value's are zeros.
  void put(uint32_t value, int32_t width) {
    for (int32_t i = width - 1; i >= 0; --i) putBit(i < 32 ? (value >> i) & 1 : 0);
  }
  void putBit(uint32_t b) {
    if ((bits & 7) == 0) data.push_back(0);
    if (b) data.back() |= static_cast<uint8_t>(0x80 >> (bits & 7));
    ++bits;
  }
  void putCode(const std::string& code) {
    for (char c : code) putBit(c == '1');
  }
  std::vector<uint8_t> bytes(size_t tail = 8) const {
    std::vector<uint8_t> out = data;
    out.resize(out.size() + tail, 0);
    return out;
  }
};

struct CodeTable {
  int32_t tree = -1;  // code table the numbers uses, -1 for none
  int32_t linbits = 0;
  std::map<std::pair<int32_t, int32_t>, std::string> codes;  // (x, y) -> code
};

struct ReferenceTables {
  CodeTable huffman[32];
  std::map<std::vector<int32_t>, std::string> count1[2];  // A, B
  std::map<int32_t, std::vector<int32_t>> longBands, shortBands;  // by rate
  std::vector<int32_t> window;  // D[i] * 65536
};

// Reads layer3-tables.txt; false when it cannot be read.
bool loadReferenceTables(const std::string& path, ReferenceTables& out);

}  // namespace decodertest
