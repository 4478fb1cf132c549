/*
 * Parses the text tables line by line into a ReferenceTables. A bracketed header line picks the
 * section, and the data lines after it are read in that section's format until the next header.
 * Band lists sit wholly on their header line, so they leave no section open. Huffman tables may
 * name another table's codes, which are copied in once the whole file is read, so their order in
 * the file doesn't matter.
 */
#include "tests/decoder/decoder_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace decodertest {

bool loadReferenceTables(const std::string& path, ReferenceTables& out) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  enum { kNone, kHuffman, kCount1, kWindow } section = kNone;
  int32_t table = 0;
  int32_t count1 = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    if (line[0] == '[') {
      std::string tag;
      s >> tag;
      if (tag == "[huffman") {
        // [huffman N] tree T linbits L xlen X, T a number or "none"
        char tree[16] = {0};
        int32_t linbits = 0;
        // %15s leaves room for the terminator in tree[16]. The range check must come before table
        // indexes the 32 entries.
        if (std::sscanf(line.c_str(), "[huffman %d] tree %15s linbits %d", &table, tree, &linbits) != 3 ||
            table < 0 || table > 31)
          return false;
        out.huffman[table].linbits = linbits;
        out.huffman[table].tree = std::string(tree) == "none" ? -1 : std::atoi(tree);
        section = kHuffman;
      } else if (tag == "[count1") {
        std::string which;
        s >> which;
        count1 = which[0] == 'A' ? 0 : 1;
        section = kCount1;
      } else if (tag == "[long_bands" || tag == "[short_bands") {
        std::string rate;
        s >> rate;
        // The token still carries the bracket: "44100]" becomes the key 44100.
        rate.pop_back();
        std::vector<int32_t> v;
        int32_t n;
        while (s >> n) v.push_back(n);
        (tag == "[long_bands" ? out.longBands : out.shortBands)[std::stoi(rate)] = v;
        section = kNone;
      } else if (tag == "[window]") {
        section = kWindow;
      }
      continue;
    }
    if (section == kHuffman) {
      int32_t x, y, length;
      std::string code;
      s >> x >> y >> length >> code;
      // The length column is read only to get past it; the string's own size gives the length.
      out.huffman[table].codes[{x, y}] = code;
    } else if (section == kCount1) {
      std::vector<int32_t> v(4);
      int32_t length;
      std::string code;
      s >> v[0] >> v[1] >> v[2] >> v[3] >> length >> code;
      out.count1[count1][v] = code;
    } else if (section == kWindow) {
      int32_t n;
      while (s >> n) out.window.push_back(n);
    }
  }
  // Tables that share a code table get its codes.
  for (CodeTable& t : out.huffman)
    if (t.tree >= 0 && t.codes.empty()) t.codes = out.huffman[t.tree].codes;
  // The window's 512 values are the only completeness check; missing codes or bands go unreported.
  return out.window.size() == 512;
}

}  // namespace decodertest
