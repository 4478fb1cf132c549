// The one-frame decode step, the stream walker and qmtarvo-mp3dec, on
// fixtures made at test time with sox and lame.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "player/decoder/mp3_frontend.h"
#include "player/decoder/mp3_kernels.h"
#include "player/decoder/mp3_stream.h"
#include "tests/decoder/test_decoder.h"
#include "tests/support/support.h"

namespace {

// Frame `index` (counted from 0) of `bits`: where it begins and its header;
// false when the stream has fewer frames.
bool findFrame(const std::vector<uint8_t>& bits, int index, size_t& offset, FrameHeader& h) {
  offset = 0;
  int32_t frameBytes = 0;
  for (int i = 0;; ++i) {
    if (!mp3FindFrame(bits.data(), bits.size(), offset, h, frameBytes)) return false;
    if (i == index) return true;
    offset += static_cast<size_t>(frameBytes);
  }
}

// An MP3 made from a two-tone test signal: different tones left and right.
std::vector<uint8_t> makeMp3(const std::string& name, int rate, int channels, const std::string& lameArgs) {
  // An empty vector stands for every failure here: a missing program, a failing sox or lame run.
  // The tests pass it to REQUIRE_FIXTURE, which turns it into a skip.
  if (!testsupport::haveProgram("sox") || !testsupport::haveProgram("lame")) return {};
  const std::string dir = testsupport::scratchDir();
  const std::string wav = dir + "/" + name + ".wav", mp3 = dir + "/" + name + ".mp3";
  // sox hands one sine to each channel. The unlike tones let StereoArrangements tell an exchanged
  // pair from an untouched one.
  const std::string synth = channels == 2 ? "synth 2 sine 440 sine 1250" : "synth 2 sine 440";
  if (testsupport::run("sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) +
                       " -b 16 " + testsupport::shellQuote(wav) + " " + synth + " vol 0.5") != 0)
    return {};
  if (testsupport::run("lame --quiet " + lameArgs + " " + testsupport::shellQuote(wav) + " " +
                       testsupport::shellQuote(mp3)) != 0)
    return {};
  return testsupport::readFile(mp3);
}

// GTEST_SKIP returns from the function it stands in, so the macro has to be used in the test body
// itself, before the fixture is decoded.
#define REQUIRE_FIXTURE(bits)                                                      \
  do {                                                                             \
    if ((bits).empty()) GTEST_SKIP() << "sox or lame missing: no fixture";         \
  } while (0)

TEST(Mp3DecoderTest, EqualizerAndGainSettings) {
  Mp3Effects fx{};
  const int32_t curve[16] = {4, 5, 5, 6, 6, 6, 6, 6, 6, 5, 5, 4, 4, 1, 9, 0};
  mp3SetEqualizer(fx, curve, 1);
  // Steps 1 to 9 give 15 - 3 * step dB: 1 is 12, 4 is 3, 5 is 0, 9 is -12; step 0 is flat. The
  // first eleven entries set one subband each and later ones set wider groups: the 1 in entry 13
  // fills subbands 16 to 19, the final 0 fills 24 to 31.
  const int32_t want[32] = {3, 0,  0,  -3, -3, -3, -3, -3, -3, 0,   0,   3,   3,   3,   3,   3,
                            12, 12, 12, 12, -12, -12, -12, -12, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(fx.eqSubbandDb[0][i], want[i]) << i;
    EXPECT_EQ(fx.eqSubbandDb[1][i], want[i]) << i;
  }
  mp3SetEqualizer(fx, curve, 0);  // loudness off: flat
  // The OR is zero only when both channels are zero, so one check covers the pair.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(fx.eqSubbandDb[0][i] | fx.eqSubbandDb[1][i], 0);
  const int32_t steps[2] = {1, 9};
  mp3SetGain(fx, steps);
  EXPECT_EQ(fx.channelGainDb[0], 12);
  EXPECT_EQ(fx.channelGainDb[1], -12);
  // 0 and 10 lie just outside the steps 1 to 9. They must give 0 dB, not the 15 and -15 of the
  // formula, and must replace the 12 and -12 set before.
  const int32_t bad[2] = {0, 10};
  mp3SetGain(fx, bad);
  EXPECT_EQ(fx.channelGainDb[0], 0);
  EXPECT_EQ(fx.channelGainDb[1], 0);
}

TEST(Mp3DecoderTest, StereoArrangements) {
  const std::vector<uint8_t> bits = makeMp3("stereo", 44100, 2, "-b 128 -m s");
  REQUIRE_FIXTURE(bits);
  TestDecoder d;
  const std::vector<int16_t> plain = d.decode(bits);
  ASSERT_GT(plain.size(), 44100u);
  // The comparisons need decode() to start the stream afresh while leaving the effects in place;
  // only the mode may differ between the four runs.
  d.dec->effects.stereoMode = 1;
  const std::vector<int16_t> exchanged = d.decode(bits);
  d.dec->effects.stereoMode = 2;
  const std::vector<int16_t> inverted = d.decode(bits);
  d.dec->effects.stereoMode = 3;
  const std::vector<int16_t> both = d.decode(bits);
  ASSERT_EQ(exchanged.size(), plain.size());
  int32_t energy = 0;
  for (size_t i = 0; i + 1 < plain.size(); i += 2) {
    // Mode 1 swaps the slots, mode 2 negates the left one, mode 3 does both. The right slot is
    // never negated, so it is compared exactly from the first sample on.
    ASSERT_EQ(exchanged[i], plain[i + 1]);
    ASSERT_EQ(exchanged[i + 1], plain[i]);
    ASSERT_EQ(inverted[i + 1], plain[i + 1]);
    ASSERT_EQ(both[i + 1], plain[i]);
    // The faded-in first frame is never inverted, and the synthesis
    // carries it into the start of the second.
    if (i < 2 * 2 * 1152) continue;
    // Polarity only, rounding aside: decoded channel 0 in mode 2, decoded
    // channel 1 (the left output slot after the exchange) in mode 3.
    ASSERT_NEAR(inverted[i], -plain[i], 1);
    ASSERT_NEAR(both[i], -plain[i + 1], 1);
    energy = std::max(energy, std::abs(static_cast<int32_t>(plain[i])));
  }
  // Silence would pass every comparison above, since 0 equals -0. The tones peak near half scale,
  // about 16384, well over this limit.
  EXPECT_GT(energy, 8000);  // the fixture is not silent
}

TEST(Mp3DecoderTest, MonoFramesIntoTwoChannels) {
  const std::vector<uint8_t> bits = makeMp3("mono", 22050, 1, "-b 48");
  REQUIRE_FIXTURE(bits);
  TestDecoder mono;
  const std::vector<int16_t> ref = mono.decode(bits);
  ASSERT_GT(ref.size(), 22050u);

  // The same frames through the step with a two-channel destination, the
  // channels as decoded or exchanged: either way both slots carry the one
  // decoded channel (the inversion of modes 2 and 3 is channel 0's and
  // channel 1's respectively, and a mono frame has no channel 1).
  for (int32_t mode : {0, 1, 3}) {
    SCOPED_TRACE("stereo mode " + std::to_string(mode));
    TestDecoder d;
    d.dec->effects.stereoMode = mode;
    size_t offset = 0;
    FrameHeader h;
    int32_t frameBytes = 0, frames = 0;
    std::vector<int16_t> pcm;
    // mp3FindFrame moves offset to the frame it finds but not past it; the loop body has to add
    // frameBytes.
    while (mp3FindFrame(bits.data(), bits.size(), offset, h, frameBytes)) {
      ASSERT_EQ(headerGranules(h), 1);
      // Granules are decoded only after mp3BeginFrame has accepted the frame. The frame number
      // starts at 1 and also counts refused frames.
      if (mp3BeginFrame(*d.dec, h, bits.data() + offset, frameBytes, ++frames) == 0) {
        // Kept as an index because resize() may move the buffer.
        const size_t at = pcm.size();
        pcm.resize(at + 2 * kGranuleSamples);
        ASSERT_EQ(mp3DecodeGranule(*d.dec, 0, pcm.data() + at, 2), 0);
        // The call points at the granule just written, so a refusal that still wrote samples would
        // show up in the comparison with ref.
        EXPECT_EQ(mp3DecodeGranule(*d.dec, 1, pcm.data() + at, 2), kBadFrame);  // MPEG-2: one granule
      }
      // Refused frames are stepped over too, otherwise the search would find the same one again
      // and never end.
      offset += static_cast<size_t>(frameBytes);
    }
    ASSERT_EQ(pcm.size(), 2 * ref.size());
    for (size_t i = 0; i < ref.size(); ++i) {
      ASSERT_EQ(pcm[2 * i], ref[i]) << i;
      ASSERT_EQ(pcm[2 * i + 1], ref[i]) << i;
    }
  }
}

TEST(Mp3DecoderTest, RejectsBadCallsAndShortFrames) {
  const std::vector<uint8_t> bits = makeMp3("short", 44100, 2, "-b 128");
  REQUIRE_FIXTURE(bits);
  TestDecoder d;
  size_t offset = 0;
  FrameHeader h;
  int32_t frameBytes = 0;
  ASSERT_TRUE(mp3FindFrame(bits.data(), bits.size(), offset, h, frameBytes));
  EXPECT_EQ(mp3BeginFrame(*d.dec, h, bits.data() + offset, frameBytes - 1, 1), kBadFrame);
  EXPECT_EQ(mp3BeginFrame(*d.dec, h, nullptr, frameBytes, 1), kBadFrame);
  FrameHeader bad = h;
  // The fixture is Layer III, yet 3 is refused: the field holds the header's two-bit code, where 3
  // means Layer I, not the layer number. Changing a copy keeps h good for the call below.
  bad.layer = 3;
  EXPECT_EQ(mp3BeginFrame(*d.dec, bad, bits.data() + offset, frameBytes, 1), kBadFrame);
  // Refused calls must leave the decoder usable. With a frame begun, the refusals below can come
  // only from their own arguments.
  ASSERT_EQ(mp3BeginFrame(*d.dec, h, bits.data() + offset, frameBytes, 1), 0);
  std::vector<int16_t> pcm(2 * kGranuleSamples, 0x5A5A);
  // A 44100 Hz frame has granules 0 and 1, so 2 is the first index past the end. Three output
  // channels would also overrun pcm, which has room for two.
  EXPECT_EQ(mp3DecodeGranule(*d.dec, 2, pcm.data(), 2), kBadFrame);
  EXPECT_EQ(mp3DecodeGranule(*d.dec, -1, pcm.data(), 2), kBadFrame);
  EXPECT_EQ(mp3DecodeGranule(*d.dec, 0, pcm.data(), 3), kBadFrame);
  EXPECT_EQ(pcm[0], 0x5A5A);
}

TEST(Mp3DecoderTest, FrameCheckRejectsDamagedSideInformation) {
  const std::vector<uint8_t> bits = makeMp3("crc", 44100, 2, "-b 128 -p");
  REQUIRE_FIXTURE(bits);
  TestDecoder d;
  d.dec->crcCheck = 1;
  Mp3StreamInfo clean;
  d.decode(bits, &clean);
  EXPECT_EQ(clean.badFrames, 0);
  EXPECT_NE(d.dec->crcRegister, -1);

  // Flip one bit of the side information of the tenth frame.
  std::vector<uint8_t> damaged = bits;
  size_t offset = 0;
  FrameHeader h;
  ASSERT_TRUE(findFrame(damaged, 9, offset, h));
  ASSERT_EQ(h.protection_bit, 0);
  damaged[offset + 6 + 3] ^= 0x04;
  Mp3StreamInfo checked;
  d.decode(damaged, &checked);
  EXPECT_EQ(checked.badFrames, 1);
  d.dec->crcCheck = 0;
  Mp3StreamInfo unchecked;
  d.decode(damaged, &unchecked);
  EXPECT_EQ(unchecked.frames, checked.frames);
  EXPECT_LT(unchecked.badFrames, 1 + checked.badFrames);
}

// A frame rejected for its side information (here: the check word, or more
// big values than a granule has lines) leaves its main data in the
// reservoir: the frames after it, whose data begins inside it, decode as
// in the clean stream once the fade-in after the gap has passed.
TEST(Mp3DecoderTest, ARejectedFrameKeepsTheMainDataTheNextFramesReferTo) {
  const std::vector<uint8_t> bits = makeMp3("keep", 44100, 2, "-b 128 -p");
  REQUIRE_FIXTURE(bits);
  TestDecoder d;
  d.dec->crcCheck = 1;
  const std::vector<int16_t> clean = d.decode(bits);
  size_t offset = 0;
  FrameHeader h;
  ASSERT_TRUE(findFrame(bits, 9, offset, h));
  struct Damage {
    const char* what;
    bool crcCheck;
    size_t byte;   // of the side information
    uint8_t flip;  // bits turned over there
    uint8_t set;   // bits set there
  };
  // Byte 4 of a stereo frame's side information holds the first granule's
  // big_values but its last bit: all ones there are at least 510 pairs.
  for (const Damage& damage : {Damage{"check word", true, 3, 0x04, 0}, Damage{"big values", false, 4, 0, 0xFF}}) {
    SCOPED_TRACE(damage.what);
    std::vector<uint8_t> damaged = bits;
    uint8_t& byte = damaged[offset + 6 + damage.byte];
    byte = static_cast<uint8_t>((byte ^ damage.flip) | damage.set);
    d.dec->crcCheck = damage.crcCheck ? 1 : 0;
    Mp3StreamInfo info;
    const std::vector<int16_t> pcm = d.decode(damaged, &info);
    EXPECT_EQ(info.badFrames, 1);
    ASSERT_EQ(pcm.size() + 2 * 1152, clean.size());
    // The tenth frame is left out; the eleventh is faded in. From the
    // middle of the twelfth (its own sound alone in the synthesis) on, the
    // samples are the clean stream's.
    const size_t from = (10 * 1152 + 512) * 2;
    EXPECT_TRUE(std::equal(pcm.begin() + static_cast<long>(from), pcm.end(),
                           clean.begin() + static_cast<long>(from + 2 * 1152)));
  }
}

TEST(Mp3DecoderTest, ResetRepeatsTheOutputExactly) {
  const std::vector<uint8_t> bits = makeMp3("repeat", 48000, 2, "-b 160 -m j");
  REQUIRE_FIXTURE(bits);
  TestDecoder d;
  Mp3StreamInfo info;
  const std::vector<int16_t> first = d.decode(bits, &info);
  EXPECT_EQ(info.sampleRate, 48000);
  EXPECT_EQ(info.firstChannels, 2);
  // Nothing of the first run may leak into the second. The other tests that decode repeatedly with
  // one decoder rely on this.
  EXPECT_EQ(d.decode(bits), first);
}

// Damaged streams: random bytes written over real frames never make the
// decoder read or write out of bounds (the sanitizers watch), and every
// frame it accepts yields exactly its samples.
TEST(Mp3DecoderTest, SurvivesDamagedStreams) {
  const std::vector<uint8_t> bits = makeMp3("damage", 32000, 2, "-b 96 -m j");
  REQUIRE_FIXTURE(bits);
  TestDecoder d;
  // A fixed seed makes a failing round repeatable.
  std::mt19937 rng(11);
  for (int round = 0; round < 60; ++round) {
    std::vector<uint8_t> damaged = bits;
    std::uniform_int_distribution<size_t> at(0, damaged.size() - 1);
    // Damage grows from 1 hit in round 0 to 237 in round 59.
    const int hits = 1 + round * 4;
    for (int i = 0; i < hits; ++i) damaged[at(rng)] = static_cast<uint8_t>(rng());
    // The settings repeat every 12 rounds, with gains of -12, 0 and 12 dB, so each combination
    // used meets five levels of damage.
    d.dec->effects.vuMode = round & 1;
    d.dec->effects.stereoMode = round & 3;
    d.dec->effects.channelGainDb[0] = 12 * (round % 3) - 12;
    Mp3StreamInfo info;
    const std::vector<int16_t> pcm = d.decode(damaged, &info);
    EXPECT_GT(info.frames, 0);
    // 1152 samples for two channels is the most a frame can yield; a damaged header may announce
    // fewer.
    EXPECT_LE(pcm.size(), static_cast<size_t>(info.frames - info.badFrames) * 2 * 1152);
  }
}

// ---- qmtarvo-mp3dec -----------------------------------------------------------

std::string tool() { return testsupport::binDir() + "/qmtarvo-mp3dec"; }

TEST(Mp3DecToolTest, HelpAndBadArguments) {
  std::string out;
  EXPECT_EQ(testsupport::runCapture(tool() + " --help", out), 0);
  EXPECT_NE(out.find("usage: qmtarvo-mp3dec [--] INPUT OUTPUT"), std::string::npos);
  EXPECT_NE(testsupport::run(tool() + " only-one-argument 2>/dev/null"), 0);
  EXPECT_NE(testsupport::run(tool() + " 2>/dev/null"), 0);
  const std::string dir = testsupport::scratchDir();
  std::string err;
  EXPECT_NE(testsupport::runCapture(tool() + " " + dir + "/missing.mp3 " + dir + "/out.pcm 2>&1", err), 0);
  EXPECT_NE(err.find("cannot read"), std::string::npos) << err;
  testsupport::writeFile(dir + "/text.mp3", std::vector<uint8_t>(5000, 'x'));
  EXPECT_NE(testsupport::runCapture(tool() + " " + dir + "/text.mp3 " + dir + "/out.pcm 2>&1", err), 0);
  EXPECT_NE(err.find("no MPEG audio Layer III frame"), std::string::npos) << err;
}

// A QMTARVO_SIMD the decoder does not know stops the tool before it reads
// anything, with one line; a form this processor lacks is said and replaced.
TEST(Mp3DecToolTest, ChecksTheDecoderFormSetting) {
  const std::vector<uint8_t> bits = makeMp3("simd", 22050, 1, "-b 32");
  REQUIRE_FIXTURE(bits);
  const std::string dir = testsupport::scratchDir();
  testsupport::writeFile(dir + "/in.mp3", bits);
  const std::string args = " " + dir + "/in.mp3 " + dir + "/out.pcm 2>&1 >/dev/null";
  std::string err;
  EXPECT_EQ(testsupport::runCapture("QMTARVO_SIMD=sse3" + std::string(" ") + tool() + args, err), 2);
  EXPECT_EQ(err, "qmtarvo-mp3dec: unknown QMTARVO_SIMD value 'sse3' (portable, sse2, avx2 or neon)\n");
  EXPECT_FALSE(std::filesystem::exists(dir + "/out.pcm"));
  for (Mp3Kernel k : kMp3Kernels) {
    if (mp3KernelAvailable(k)) continue;
    EXPECT_EQ(testsupport::runCapture("QMTARVO_SIMD=" + std::string(mp3KernelName(k)) + " " + tool() + args, err), 0);
    EXPECT_EQ(err.find("qmtarvo-mp3dec: this processor cannot run the " + std::string(mp3KernelName(k)) +
                       " decoder form of QMTARVO_SIMD; using " + mp3KernelName(mp3BestKernel()) + "\n"),
              0u)
        << err;
  }
}

TEST(Mp3DecToolTest, WritesLittleEndianPcmOfTheWholeStream) {
  const std::vector<uint8_t> bits = makeMp3("tool", 44100, 2, "-b 128");
  REQUIRE_FIXTURE(bits);
  const std::string dir = testsupport::scratchDir();
  testsupport::writeFile(dir + "/in.mp3", bits);
  ASSERT_EQ(testsupport::run(tool() + " " + dir + "/in.mp3 " + dir + "/out.pcm 2>/dev/null"), 0);
  const std::vector<uint8_t> bytes = testsupport::readFile(dir + "/out.pcm");
  TestDecoder d;
  const std::vector<int16_t> want = d.decode(bits);
  ASSERT_EQ(bytes.size(), 2 * want.size());
  // Values are rebuilt low byte first, whatever the host's byte order: 0x34 0x12 is 0x1234, and
  // 0xFF 0xFF becomes -1 through the cast.
  for (size_t i = 0; i < want.size(); ++i)
    ASSERT_EQ(static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)), want[i]) << i;
  EXPECT_NE(testsupport::run(tool() + " " + dir + "/in.mp3 " + dir + "/no/such/dir/out.pcm 2>/dev/null"), 0);
}

}  // namespace
