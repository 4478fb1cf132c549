// Pins the decoder's exact output: a hash of the PCM of each conformance
// stream (when the shared data is present) and of two small MP3 files of our
// own (tests/decoder/data, made with sox in repeatable mode and lame: music
// with transients, so long and short blocks). A speed-up must not change a
// single sample; an intended change of the output updates the table below,
// with the reason in the commit message.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "player/decoder/mp3_kernels.h"
#include "tests/decoder/test_decoder.h"
#include "tests/support/support.h"

namespace {

struct Pinned {
  const char* file;  // below the shared data or the source tree
  bool shared;
  size_t samples;
  uint64_t hash;
};

// FNV-1a over the samples as little-endian bytes.
uint64_t pcmHash(const std::vector<int16_t>& pcm) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (int16_t s : pcm)
    for (int shift : {0, 8}) {
      h ^= static_cast<uint8_t>(static_cast<uint16_t>(s) >> shift);
      h *= 0x100000001b3ull;
    }
  return h;
}

std::vector<int16_t> decodeFile(const std::string& path) {
  return TestDecoder().decode(testsupport::readFile(path));
}

const Pinned kPinned[] = {
    {"testdata/mp3-conformance/compl.bit", true, 248832, 0x6d5fa1c5cb92f6e0ull},
    {"testdata/mp3-conformance/he_32khz.bit", true, 172800, 0xdc050162f1e5e035ull},
    {"testdata/mp3-conformance/he_44khz.bit", true, 472320, 0x548001105f653c75ull},
    {"testdata/mp3-conformance/he_48khz.bit", true, 172800, 0xdc050162f1e5e035ull},
    {"testdata/mp3-conformance/he_mode.bit", true, 262656, 0x95a065da6f7adad7ull},
    {"testdata/mp3-conformance/hecommon.bit", true, 69120, 0x7791d185cf9c68c2ull},
    {"testdata/mp3-conformance/si.bit", true, 135936, 0xed40dabcf3b6c9aeull},
    {"testdata/mp3-conformance/si_block.bit", true, 73728, 0xec3191bc0854e009ull},
    {"testdata/mp3-conformance/si_huff.bit", true, 86400, 0x6d158298fa8318c8ull},
    {"testdata/mp3-conformance/sin1k0db.bit", true, 725760, 0x63770ba8874225bbull},
    {"testdata/mp3-conformance/M2L3_compl24.bit", true, 122112, 0x846fc03044dc8c00ull},
    {"testdata/mp3-conformance/M2L3_noise.bit", true, 444672, 0x2fb35213b4cfde0ull},
    {"testdata/mp3-conformance/M2L3_intensity22.bit", true, 946944, 0xa078d2e5ecc9754full},
    {"tests/decoder/data/decoder_mpeg1_joint_transients.mp3", false, 131328, 0xe119b11db5ccdd2aull},
    {"tests/decoder/data/decoder_mpeg2_mono_transients.mp3", false, 33408, 0x7a7b0bb4b18fbfc8ull},
};

// Every kernel form this processor runs gives the pinned output.
TEST(DecoderOutputHashTest, OutputIsUnchanged) {
  const Mp3Kernel before = mp3ActiveKernel();
  for (const Mp3Kernel form : kMp3Kernels) {
  if (!mp3UseKernel(form)) continue;
  SCOPED_TRACE(mp3KernelName(form));
  int32_t checked = 0, skipped = 0;
  for (const Pinned& p : kPinned) {
    const std::string path =
        p.shared ? testsupport::sharedPath(p.file) : std::string(TARVO_SOURCE_DIR) + "/" + p.file;
    if (path.empty()) {
      ++skipped;
      continue;
    }
    const std::vector<int16_t> pcm = decodeFile(path);
    const uint64_t hash = pcmHash(pcm);
    EXPECT_EQ(pcm.size(), p.samples) << p.file;
    EXPECT_EQ(hash, p.hash) << p.file << ": now {\"" << p.file << "\", " << (p.shared ? "true" : "false") << ", "
                            << pcm.size() << ", 0x" << std::hex << hash << "ull},";
    ++checked;
  }
  std::printf("%s: %d outputs compared, %d skipped (shared data absent)\n", mp3KernelName(form), checked,
              skipped);
  EXPECT_GE(checked, 2);
  }
  mp3UseKernel(before);
}

}  // namespace
