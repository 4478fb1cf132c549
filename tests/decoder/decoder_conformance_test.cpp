// The standard's Layer III conformance streams through the whole decoder,
// compared with their reference output.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "player/decoder/mp3_backend.h"
#include "player/decoder/mp3_frontend.h"
#include "player/decoder/mp3_stream.h"
#include "platform/byte_order.h"
#include "tests/decoder/test_decoder.h"
#include "tests/support/support.h"

namespace {

// Slots of the synthesis filter's memory: after the faded-in first frame,
// the next 15 x 32 samples of each channel still carry some of its fade.
constexpr int32_t kSettlingSamples = 15 * 32;

struct Stream {
  const char* name;
  double minPsnr;  // dB, over the output after the first frame and its settling
};

// si_huff and sin1k0db drive the sub-bands past full scale (si_huff beyond
// four times); at flat settings they reach the synthesis as they are, and
// only the PCM saturates, as in the reference.
const Stream kStreams[] = {
    {"compl", 96},    {"he_32khz", 96}, {"he_44khz", 96},     {"he_48khz", 96},
    {"he_mode", 96},  {"hecommon", 96}, {"si", 96},           {"si_block", 96},
    {"si_huff", 96},  {"sin1k0db", 96}, {"M2L3_compl24", 96}, {"M2L3_noise", 96},
    {"M2L3_intensity22", 96},
};

std::string streamDir() { return testsupport::sharedPath("testdata/mp3-conformance"); }

struct Comparison {
  double psnr = 0, psnrWholeAfterFirst = 0;
  int maxDiff = 0, maxDiffWholeAfterFirst = 0;
  size_t compared = 0;
};

Comparison compare(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref,
                   const Mp3StreamInfo& info) {
  Comparison c;
  const size_t common = std::min(ours.size(), ref.size());
  const size_t first = static_cast<size_t>(info.firstFrameSamples);
  const size_t settled = first + static_cast<size_t>(kSettlingSamples) * info.firstChannels;
  if (common > settled) {
    c.compared = common - settled;
    c.psnr = testsupport::psnr16(ours.data() + settled, ref.data() + settled, c.compared, &c.maxDiff);
    c.psnrWholeAfterFirst = testsupport::psnr16(ours.data() + first, ref.data() + first,
                                                common - first, &c.maxDiffWholeAfterFirst);
  }
  return c;
}

std::vector<int16_t> readPcm(const std::string& path) {
  const std::vector<uint8_t> bytes = testsupport::readFile(path);
  std::vector<int16_t> pcm(bytes.size() / 2);
  for (size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = static_cast<int16_t>(getLE16(&bytes[2 * i]));
  return pcm;
}

class ConformanceTest : public ::testing::TestWithParam<Stream> {};

TEST_P(ConformanceTest, MatchesReference) {
  const std::string dir = streamDir();
  if (dir.empty()) GTEST_SKIP() << "conformance streams not present (testdata/mp3-conformance)";
  const Stream& s = GetParam();
  const std::vector<uint8_t> bits = testsupport::readFile(dir + "/" + s.name + ".bit");
  const std::vector<int16_t> ref = readPcm(dir + "/" + s.name + ".pcm");
  ASSERT_FALSE(bits.empty());
  ASSERT_FALSE(ref.empty());

  TestDecoder d;
  std::vector<int16_t> ours;
  Mp3StreamInfo info;
  mp3DecodeStream(*d.dec, bits.data(), bits.size(), ours, info);
  ASSERT_GT(info.frames, 0);
  // The references leave out at most the last frame.
  EXPECT_LE(ours.size() - std::min(ours.size(), ref.size()), static_cast<size_t>(2304));
  const Comparison c = compare(ours, ref, info);
  ASSERT_GT(c.compared, 0u);
  std::printf("[ PSNR     ] %-13s %7.2f dB  max diff %5d   (first frame left out only: %7.2f dB, "
              "max diff %5d; %d frames, %d skipped)\n",
              s.name, c.psnr, c.maxDiff, c.psnrWholeAfterFirst, c.maxDiffWholeAfterFirst,
              info.frames, info.badFrames);
  RecordProperty("psnr_db", std::to_string(c.psnr));
  RecordProperty("max_diff", std::to_string(c.maxDiff));
  EXPECT_GE(c.psnr, s.minPsnr) << s.name;
  EXPECT_LE(c.maxDiff, 1) << s.name;
}

INSTANTIATE_TEST_SUITE_P(Streams, ConformanceTest, ::testing::ValuesIn(kStreams),
                         [](const ::testing::TestParamInfo<Stream>& p) { return std::string(p.param.name); });

// The same decode with every stage but the sub-band effects.
std::vector<int16_t> decodeWithoutEffects(const std::vector<uint8_t>& bits) {
  TestDecoder d;
  Mp3Decoder& dec = *d.dec;
  std::vector<int16_t> pcm;
  size_t offset = 0;
  FrameHeader header;
  int32_t frameBytes = 0;
  int32_t frames = 0;
  while (mp3FindFrame(bits.data(), bits.size(), offset, header, frameBytes)) {
    const int32_t channels = headerChannels(header);
    const size_t start = pcm.size();
    bool ok = mp3BeginFrame(dec, header, bits.data() + offset, frameBytes, ++frames) == 0;
    for (int32_t g = 0; ok && g < headerGranules(header); ++g) {
      int32_t spectrum[2][kGranuleLines];
      int32_t scratch[kGranuleLines];
      int32_t* nonZero = dec.nonZero[g];
      for (int32_t c = 0; ok && c < channels; ++c) {
        GranuleInfo& gi = dec.sideInfo.granule[g][c];
        BitCursor& cursor = dec.reservoir.mainDataCursor;
        const BitCursor from = cursor;
        ok = decodeScaleFactors(cursor, dec.scaleFactors[c], gi, dec.sideInfo.scfsi[c], header, g, c) == 0 &&
             decodeSpectrum(cursor, spectrum[c], nonZero[c], gi, header,
                            gi.part2_3_length - bitsBetween(from, cursor)) == 0;
      }
      ok = ok && processGranule(spectrum, nonZero, dec.scaleFactors, dec.sideInfo.granule[g], header,
                                scratch) == 0;
      pcm.resize(start + static_cast<size_t>(g + 1) * kGranuleSamples * channels);
      int16_t* out = pcm.data() + start + static_cast<size_t>(g) * kGranuleSamples * channels;
      for (int32_t c = 0; ok && c < channels; ++c) {
        const GranuleInfo& gi = dec.sideInfo.granule[g][c];
        ok = hybridSynthesis(spectrum[c], dec.subbandSamples[c], dec.overlap[c], nonZero[c],
                             dec.activeSubbands[c], gi.block_type, gi.mixed_block_flag) == 0;
        for (int32_t t = 0; ok && t < 18; ++t)
          ok = synthesize(dec.subbandSamples[c] + 32 * t, out + 32 * channels * t + c, dec.synthV[c],
                          dec.synthPhase[c], channels) == 0;
      }
    }
    if (!ok) pcm.resize(start);
    offset += static_cast<size_t>(frameBytes);
  }
  return pcm;
}

// At flat settings the sub-band effects change nothing after the faded-in
// first frame, also on the streams whose sub-bands pass full scale: the
// whole decode gives the same samples as the stages without the effects.
TEST(ConformanceFlatTest, FlatEffectsAreTransparent) {
  const std::string dir = streamDir();
  if (dir.empty()) GTEST_SKIP() << "conformance streams not present (testdata/mp3-conformance)";
  for (const char* name : {"si_huff", "sin1k0db"}) {
    const std::vector<uint8_t> bits = testsupport::readFile(dir + "/" + name + ".bit");
    TestDecoder d;
    std::vector<int16_t> ours;
    Mp3StreamInfo info;
    mp3DecodeStream(*d.dec, bits.data(), bits.size(), ours, info);
    const std::vector<int16_t> bare = decodeWithoutEffects(bits);
    ASSERT_EQ(ours.size(), bare.size()) << name;
    const size_t settled =
        static_cast<size_t>(info.firstFrameSamples) + static_cast<size_t>(kSettlingSamples) * info.firstChannels;
    ASSERT_GT(ours.size(), settled) << name;
    size_t differing = 0;
    for (size_t i = settled; i < ours.size(); ++i) differing += ours[i] != bare[i];
    EXPECT_EQ(differing, 0u) << name;
  }
}

}  // namespace
