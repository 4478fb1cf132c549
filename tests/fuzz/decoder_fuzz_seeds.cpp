// Writes the seed inputs of the front-end fuzzer: runs of frames cut from
// the conformance streams when they are present, and generated frames of
// every version, channel count and block kind.
//
//   decoder_fuzz_seeds OUTDIR [CONFORMANCE_DIR]
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "player/decoder/mp3_frontend.h"
#include "tests/decoder/decoder_support.h"

namespace fs = std::filesystem;

namespace {

int written = 0;

void writeSeed(const fs::path& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ++written;
}

// Offsets of the frames of a stream, walked by their lengths.
std::vector<size_t> frameOffsets(const std::vector<uint8_t>& data) {
  std::vector<size_t> offsets;
  size_t o = 0;
  while (o + 4 <= data.size()) {
    FrameHeader h;
    const uint8_t* c = data.data() + o;
    // Stops at the first byte that cannot start a sync instead of searching on. The parser may
    // read 6 bytes, checksum included.
    if (data[o] != 0xFF || data.size() - o < 6) break;
    parseFrameHeader(c, h);
    const int32_t length = frameLengthBytes(h);
    // A zero length would leave o in place and loop forever.
    if (length == 0) break;
    offsets.push_back(o);
    o += static_cast<size_t>(length);
  }
  return offsets;
}

void cutConformance(const fs::path& out, const fs::path& dir) {
  std::error_code ec;
  // With ec, a directory that cannot be opened gives an empty loop, not an exception.
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.path().extension() != ".bit") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<size_t> offsets = frameOffsets(data);
    const std::string stem = entry.path().stem().string();
    // Runs of 1, 3 and 6 frames at a few places, so the reservoir fills.
    for (size_t first : {size_t{0}, offsets.size() / 3, offsets.size() / 2, offsets.size() * 5 / 6})
      for (size_t count : {size_t{1}, size_t{3}, size_t{6}}) {
        if (first >= offsets.size()) continue;
        const size_t last = std::min(first + count, offsets.size());
        // With 12 frames the starts are 0, 4, 6 and 10. The run named 10x6 then holds just frames
        // 10 and 11 and takes the rest of the file, since no later offset marks its end.
        const size_t end = last < offsets.size() ? offsets[last] : data.size();
        std::vector<uint8_t> cut(data.begin() + static_cast<std::ptrdiff_t>(offsets[first]),
                                 data.begin() + static_cast<std::ptrdiff_t>(end));
        writeSeed(out, stem + "-" + std::to_string(first) + "x" + std::to_string(count), cut);
      }
  }
}

// One frame with a valid header, plausible side information and random main data.
// version: 0 MPEG-2, 1 MPEG-1, 2 MPEG-2.5.
std::vector<uint8_t> generatedFrame(std::mt19937& rng, int32_t version, int32_t mode, int32_t blockType,
                                    bool crc) {
  const int32_t id = version == 1 ? 1 : 0;
  const int32_t mpeg25 = version == 2 ? 1 : 0;
  // Bitrate index 1 to 14 and sampling index 0 to 2 leave out the free-format and reserved codes,
  // so the length can be computed. Braces evaluate left to right, which fixes the order of the
  // random draws.
  FrameHeader h{id, 1, crc ? 0 : 1, 1 + static_cast<int32_t>(rng() % 14), static_cast<int32_t>(rng() % 3),
                0, 0, mode, static_cast<int32_t>(rng() & 3), 0, 0, 0, 0, mpeg25};
  const int32_t length = frameLengthBytes(h);
  const int32_t mainBytes = mainDataLength(h);
  decodertest::BitWriter w;
  // MPEG-2.5 clears the last of the 12 sync bits. The bits written from here on must agree with h,
  // because the frame length and main data size come from h.
  w.put(mpeg25 ? 0xFFE : 0xFFF, 12);
  w.put(static_cast<uint32_t>(id), 1);
  w.put(1, 2);
  w.put(crc ? 0 : 1, 1);
  w.put(static_cast<uint32_t>(h.bitrate_index), 4);
  w.put(static_cast<uint32_t>(h.sampling_frequency), 2);
  w.put(0, 2);
  w.put(static_cast<uint32_t>(mode), 2);
  w.put(static_cast<uint32_t>(h.mode_extension), 2);
  w.put(0, 4);
  if (crc) w.put(0, 16);  // wrong on purpose most of the time; the walk only computes it
  const bool mpeg1 = id == 1;
  const int32_t channels = headerChannels(h);
  const int32_t granules = headerGranules(h);
  w.put(0, mpeg1 ? 9 : 8);  // main_data_begin 0: the frame stands alone
  w.put(0, mpeg1 ? (channels == 1 ? 5 : 3) : (channels == 1 ? 1 : 2));
  if (mpeg1) w.put(rng() & 0xFF, 4 * channels);
  // Rounding down keeps the sum of the granules within the main data: 381 bytes in MPEG-1 stereo
  // give 3048 / 4 = 762 bits each. Large mono frames can outgrow the 12-bit field, as 1419 bytes
  // give 5676, hence the cap at 4095 below.
  const int32_t perGranule = mainBytes * 8 / (granules * channels);
  for (int32_t gr = 0; gr < granules; ++gr)
    for (int32_t ch = 0; ch < channels; ++ch) {
      w.put(static_cast<uint32_t>(std::min(perGranule, 4095)), 12);
      // This field counts pairs of lines, so 288 reaches all 576.
      w.put(rng() % 289, 9);
      w.put(100 + rng() % 100, 8);
      w.put(rng(), mpeg1 ? 4 : 9);
      // Both branches write 23 bits, so the side information keeps its size whatever the block
      // type.
      if (blockType == 0) {
        w.put(0, 1);
        for (int32_t t = 0; t < 3; ++t) w.put(rng() % 32, 5);
        w.put(rng() % 16, 4);
        w.put(rng() % 8, 3);
      } else {
        w.put(1, 1);
        w.put(static_cast<uint32_t>(blockType), 2);
        w.put(rng() & 1, 1);
        for (int32_t t = 0; t < 2; ++t) w.put(rng() % 32, 5);
        w.put(rng(), 9);
      }
      w.put(rng() & 7, mpeg1 ? 3 : 2);
    }
  // What follows the side information is random filler up to the frame length, so the next frame's
  // sync lies exactly where a walk by lengths lands.
  std::vector<uint8_t> frame = w.bytes(0);
  while (static_cast<int32_t>(frame.size()) < length) frame.push_back(static_cast<uint8_t>(rng()));
  frame.resize(static_cast<size_t>(length));
  return frame;
}

void generate(const fs::path& out) {
  // The fixed seed makes each run generate the same bytes; an added draw or case changes the seeds
  // generated after it.
  std::mt19937 rng(2024);
  // Gives 3 * 3 * 4 * 2 = 72 seeds of three frames each, with bitrate and sampling rate drawn anew
  // per frame.
  for (int32_t id : {0, 1, 2})
    for (int32_t mode : {0, 1, 3})
      for (int32_t blockType : {0, 1, 2, 3})
        for (bool crc : {false, true}) {
          std::vector<uint8_t> run;
          for (int32_t i = 0; i < 3; ++i) {
            const std::vector<uint8_t> f = generatedFrame(rng, id, mode, blockType, crc);
            run.insert(run.end(), f.begin(), f.end());
          }
          writeSeed(out,
                    "gen-" + std::to_string(id) + std::to_string(mode) + std::to_string(blockType) + (crc ? "c" : ""),
                    run);
        }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: decoder_fuzz_seeds OUTDIR [CONFORMANCE_DIR]\n");
    return 2;
  }
  const fs::path out = argv[1];
  std::error_code ec;
  fs::create_directories(out, ec);
  generate(out);
  // A missing path makes is_directory return false through ec, so the generated seeds still stand
  // alone.
  if (argc > 2 && fs::is_directory(argv[2], ec)) cutConformance(out, argv[2]);
  std::printf("%d seeds in %s\n", written, out.c_str());
  return 0;
}
