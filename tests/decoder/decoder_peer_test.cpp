// Our decoder against the mpg123 program on files made here with sox and
// lame: every MPEG-1, MPEG-2 and MPEG-2.5 rate (lame writes MPEG-2.5 for
// 8000, 11025 and 12000 Hz), stereo, joint stereo and mono, VBR files and
// ones of mostly short blocks. The first frame and the granule after it are
// left out (the player fades the first frame in).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "player/decoder/mp3_frontend.h"
#include "player/decoder/mp3_stream.h"
#include "tests/decoder/test_decoder.h"
#include "tests/support/support.h"

using testsupport::shellQuote;

namespace {

struct Fixture {
  const char* name;
  int32_t rate;
  int32_t channels;
  const char* signal;  // sox synth effects after the length
  const char* lame;    // encoder options
};

// Tones and modulated noise; clicks every 22 ms for the short blocks.
const char* const kMusic = "synth 4 pinknoise pinknoise synth 4 sine amod 0.5-3 sine amod 0.7-2 gain -6";
const char* const kMusicMono = "synth 4 pinknoise synth 4 sine amod 0.5-3 gain -6";
const char* const kClicks = "synth 0.002 square 3000 gain -3 pad 0 0.020 repeat 180";

const Fixture kFixtures[] = {
    {"mpeg1_44k_stereo", 44100, 2, kMusic, "-m s -b 128"},
    {"mpeg1_44k_joint", 44100, 2, kMusic, "-m j -b 192"},
    {"mpeg1_44k_mono", 44100, 1, kMusicMono, "-m m -b 96"},
    {"mpeg1_48k_stereo", 48000, 2, kMusic, "-m s -b 160"},
    {"mpeg1_48k_joint", 48000, 2, kMusic, "-m j -b 128"},
    {"mpeg1_48k_mono", 48000, 1, kMusicMono, "-m m -b 64"},
    {"mpeg1_32k_stereo", 32000, 2, kMusic, "-m s -b 112"},
    {"mpeg1_32k_joint", 32000, 2, kMusic, "-m j -b 96"},
    {"mpeg1_32k_mono", 32000, 1, kMusicMono, "-m m -b 48"},
    {"mpeg2_22k_joint", 22050, 2, kMusic, "-m j -b 64"},
    {"mpeg2_24k_stereo", 24000, 2, kMusic, "-m s -b 96"},
    {"mpeg2_16k_mono", 16000, 1, kMusicMono, "-m m -b 32"},
    {"mpeg1_44k_vbr", 44100, 2, kMusic, "-V 2"},
    {"mpeg2_22k_vbr", 22050, 1, kMusicMono, "-V 5"},
    {"mpeg1_44k_short_blocks", 44100, 2, kClicks, "-m j -b 128"},
    {"mpeg2_24k_short_blocks", 24000, 1, kClicks, "-m m -b 48"},
    {"mpeg25_8k_mono", 8000, 1, kMusicMono, "-m m -b 16"},
    {"mpeg25_8k_joint", 8000, 2, kMusic, "-m j -b 32"},
    {"mpeg25_11k_stereo", 11025, 2, kMusic, "-m s -b 48"},
    {"mpeg25_11k_mono", 11025, 1, kMusicMono, "-m m -b 24"},
    {"mpeg25_12k_joint", 12000, 2, kMusic, "-m j -b 40"},
    {"mpeg25_12k_mono", 12000, 1, kMusicMono, "-m m -b 32"},
    {"mpeg25_8k_vbr", 8000, 1, kMusicMono, "-V 6"},
    // The bands at 8000 Hz are twice as wide: region 0 of a short block
    // holds 72 lines there.
    {"mpeg25_8k_short_blocks", 8000, 1, kClicks, "-m m -b 24"},
    {"mpeg25_11k_short_blocks", 11025, 2, kClicks, "-m j -b 32"},
};

// What the fixture's frames carry: the share of granule channels coded with
// short blocks, the modes used and how many bit rates.
struct FrameCensus {
  double shortShare = 0;
  int32_t modes[4] = {0, 0, 0, 0};
  int32_t bitrates = 0;
};

FrameCensus census(const std::vector<uint8_t>& mp3) {
  FrameCensus c;
  int32_t total = 0, shortBlocks = 0;
  bool seen[16] = {};
  size_t o = 0;
  while (o + 6 + 32 <= mp3.size()) {
    FrameHeader h;
    const uint8_t* p = mp3.data() + o;
    parseFrameHeader(p, h);
    const int32_t length = frameLengthBytes(h);
    if (mp3[o] != 0xFF || length == 0) {
      ++o;
      continue;
    }
    ++c.modes[h.mode];
    if (!seen[h.bitrate_index]) ++c.bitrates;
    seen[h.bitrate_index] = true;
    SideInfo s;
    std::memset(&s, 0, sizeof s);
    if (parseSideInfo(p, s, h) == 0)
      for (int32_t g = 0; g < headerGranules(h); ++g)
        for (int32_t ch = 0; ch < headerChannels(h); ++ch) {
          ++total;
          shortBlocks += s.granule[g][ch].block_type == 2;
        }
    o += static_cast<size_t>(length);
  }
  c.shortShare = total ? static_cast<double>(shortBlocks) / total : 0.0;
  return c;
}

class PeerCheck : public ::testing::TestWithParam<Fixture> {};

TEST_P(PeerCheck, MatchesMpg123) {
  TARVO_REQUIRE_PROGRAM("sox");
  TARVO_REQUIRE_PROGRAM("lame");
  TARVO_REQUIRE_PROGRAM("mpg123");
  const Fixture& f = GetParam();
  const std::string dir = testsupport::scratchDir();
  const std::string wav = dir + "/in.wav", mp3 = dir + "/in.mp3", raw = dir + "/mpg123.raw";
  // -t: no Xing/LAME tag frame, so both decoders start at the same frame.
  const std::string make = "sox -R -n -r " + std::to_string(f.rate) + " -c " + std::to_string(f.channels) +
                           " -b 16 " + shellQuote(wav) + " " + f.signal + " 2>/dev/null && lame --quiet -t " +
                           f.lame + " " + shellQuote(wav) + " " + shellQuote(mp3);
  ASSERT_EQ(testsupport::run(make), 0) << make;
  ASSERT_EQ(testsupport::run("mpg123 -q --no-gapless -s " + shellQuote(mp3) + " > " + shellQuote(raw)), 0);

  const std::vector<uint8_t> file = testsupport::readFile(mp3);
  Mp3StreamInfo info;
  const std::vector<int16_t> ours = TestDecoder().decode(file, &info);
  EXPECT_EQ(info.badFrames, 0);
  EXPECT_EQ(info.sampleRate, f.rate);
  EXPECT_EQ(info.firstChannels, f.channels);
  // The fixture is what its name says.
  const FrameCensus c = census(file);
  const std::string name = f.name;
  if (name.find("short") != std::string::npos) {
    EXPECT_GT(c.shortShare, 0.5) << "the fixture should be coded mostly in short blocks";
  }
  if (name.find("vbr") != std::string::npos) {
    EXPECT_GT(c.bitrates, 2) << "a VBR fixture uses several bit rates";
  }
  const int32_t mode = name.find("mono") != std::string::npos ? 3
                       : name.find("joint") != std::string::npos ? 1
                       : name.find("stereo") != std::string::npos ? 0
                                                                 : -1;
  if (mode >= 0) {
    EXPECT_EQ(c.modes[mode], info.frames) << "every frame in mode " << mode;
  }

  const std::vector<uint8_t> peerBytes = testsupport::readFile(raw);
  std::vector<int16_t> peer(peerBytes.size() / 2);
  std::memcpy(peer.data(), peerBytes.data(), peer.size() * 2);
  // The first frame is faded in; the synthesis history carries the fade
  // into most of the next granule, so that is left out as well.
  const size_t skip = static_cast<size_t>((f.rate >= 32000 ? 1152 : 576) * f.channels) +
                      static_cast<size_t>(576 * f.channels);
  ASSERT_GT(ours.size(), skip * 10);
  // Both decode every frame of the file.
  EXPECT_EQ(ours.size(), peer.size());
  const size_t common = std::min(ours.size(), peer.size());
  int maxDiff = 0;
  const double psnr = testsupport::psnr16(ours.data() + skip, peer.data() + skip, common - skip, &maxDiff);
  std::printf("%-24s PSNR %.1f dB, largest difference %d over %zu values\n", f.name, psnr, maxDiff, common - skip);
  EXPECT_GE(psnr, 96.0) << f.name;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PeerCheck, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<Fixture>& p) { return std::string(p.param.name); });

}  // namespace
