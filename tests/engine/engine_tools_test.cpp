// qmtarvo-decode and qmtarvo-play as a user runs them: the conformance
// streams against the decoder's own output and the reference, fixtures
// made with sox and lame, WAV input, damaged input, and the command lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "tests/engine/engine_mp3_support.h"
#include "tests/support/support.h"

namespace {

using testsupport::shellQuote;

// Returns the plain path, so callers quote it themselves where it goes into a shell command.
// start() hands it to execl as it stands, where quotes would become part of the file name.
std::string tool(const std::string& name) { return testsupport::binDir() + "/" + name; }

// The arguments reach the shell unchanged. Callers therefore quote their paths, and can add
// redirections such as 2>/dev/null at the end.
int runDecode(const std::string& args) { return testsupport::run(shellQuote(tool("qmtarvo-decode")) + " " + args); }

// One conformance stream. The name serves twice, as the stem of the .bit file and as the suffix of
// the test's name, so it has to keep to letters, digits and underscores, which is all gtest
// accepts there.
struct Stream {
  const char* name;
  int channels;          // of the first frame
  size_t frameSamples;   // per channel
};

class ConformanceDecode : public ::testing::TestWithParam<Stream> {};

// What qmtarvo-decode writes with the equalizer off is the decoder's own
// output, its first frame faded in as the player does. (How close that is
// to the reference decoder's output is the decoder's own test.)
TEST_P(ConformanceDecode, ReproducesTheDecoder) {
  const Stream& s = GetParam();
  const std::string base = testsupport::sharedPath("testdata/mp3-conformance");
  if (base.empty()) GTEST_SKIP() << "the conformance streams (../shared/testdata/mp3-conformance) are not present";
  const std::string bit = base + "/" + s.name + ".bit";
  const std::string dir = testsupport::scratchDir();
  const std::string ours = dir + "/ours.raw";
  const std::string decoder = dir + "/decoder.raw";
  ASSERT_EQ(runDecode("--raw --flat " + shellQuote(bit) + " " + shellQuote(ours)), 0);
  ASSERT_EQ(testsupport::run(shellQuote(tool("qmtarvo-mp3dec")) + " " + shellQuote(bit) + " " + shellQuote(decoder) +
                             " 2>/dev/null"),
            0);
  const std::vector<int16_t> a = mp3test::readRaw16(ours);
  const std::vector<int16_t> b = mp3test::readRaw16(decoder);
  ASSERT_FALSE(a.empty());
  const size_t perFrame = s.frameSamples * static_cast<size_t>(s.channels);
  ASSERT_EQ(a.size() % perFrame, 0u);
  if (std::string(s.name) == "he_mode") {
    // Ten mono frames, then stereo ones, which the channel test refuses:
    // the search passes over them to the eighteen mono frames at the end.
    // The reservoir does not hold the main data of the stereo frames it
    // never saw: the two mono frames after the jump that refer back to it
    // are left out, not decoded from the wrong bytes.
    ASSERT_EQ(a.size(), 26 * perFrame);
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + static_cast<long>(10 * perFrame), b.begin()));
    // The first frame decoded after the jump fades in; once the decoder has
    // left it behind, the end is the decoder's.
    const size_t tail = 14 * perFrame;
    EXPECT_TRUE(std::equal(a.end() - static_cast<long>(tail), a.end(), b.end() - static_cast<long>(tail)));
  } else {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << "sample " << i;
  }
  // The first frame is faded in: its start is near silence.
  for (size_t i = 0; i < 64 * static_cast<size_t>(s.channels); ++i) EXPECT_LE(std::abs(a[i]), 128) << i;
}

// The M2L3 streams are MPEG-2 Layer III, whose frames hold 576 samples per channel against 1152 in
// MPEG-1. For he_mode the channel count is that of its mono start, which is also what the expected
// 28 frames are counted in.
INSTANTIATE_TEST_SUITE_P(Streams, ConformanceDecode,
                         ::testing::Values(Stream{"compl", 1, 1152}, Stream{"he_32khz", 1, 1152},
                                           Stream{"he_44khz", 1, 1152}, Stream{"he_48khz", 1, 1152},
                                           Stream{"he_mode", 1, 1152}, Stream{"hecommon", 2, 1152},
                                           Stream{"si", 1, 1152}, Stream{"si_block", 1, 1152},
                                           Stream{"si_huff", 1, 1152}, Stream{"sin1k0db", 2, 1152},
                                           Stream{"M2L3_compl24", 1, 576}, Stream{"M2L3_noise", 2, 576}),
                         [](const ::testing::TestParamInfo<Stream>& info) { return info.param.name; });

class DecodeTool : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testsupport::scratchDir(); }
  std::string dir_;
};

// Checks the length against the file itself: the frames found by walking the MP3, times the
// samples of a frame. Nothing may be dropped at either end, and the WAV and raw outputs must hold
// the same samples.
TEST_F(DecodeTool, Mp3FixturePlaysWholeIntoAWavFile) {
  TARVO_REQUIRE_PROGRAM("sox");
  TARVO_REQUIRE_PROGRAM("lame");
  for (int channels : {1, 2}) {
    SCOPED_TRACE(channels);
    // The channel count goes into the name, so the two rounds encode separate MP3 files; out.wav
    // and out.raw are written again by the second round.
    const std::string mp3 = mp3test::makeMp3(dir_, "t" + std::to_string(channels), 44100, channels, 3.3, 128);
    ASSERT_FALSE(mp3.empty());
    const std::vector<mp3test::Mp3Frame> frames = mp3test::walkFrames(testsupport::readFile(mp3));
    const std::string out = dir_ + "/out.wav";
    ASSERT_EQ(runDecode(shellQuote(mp3) + " " + shellQuote(out)), 0);
    const mp3test::Pcm pcm = mp3test::readWav16(out);
    EXPECT_EQ(pcm.channels, channels);
    EXPECT_EQ(pcm.rate, 44100);
    // 1152 is right because 44100 Hz is an MPEG-1 rate. With 128 frames in stereo, for example,
    // 128 * 1152 * 2 = 294912 samples are expected.
    EXPECT_EQ(pcm.samples.size(), frames.size() * 1152 * static_cast<size_t>(channels));
    // The same through --raw.
    ASSERT_EQ(runDecode("--raw " + shellQuote(mp3) + " " + shellQuote(dir_ + "/out.raw")), 0);
    EXPECT_EQ(mp3test::readRaw16(dir_ + "/out.raw"), pcm.samples);
  }
}

struct PeerCase {
  const char* name;
  int rate;
  int channels;
  int kbps;
  int frameSamples;  // per channel
};

class DecodeAgainstPeer : public ::testing::TestWithParam<PeerCase> {};

// Material made here, decoded by qmtarvo-decode (equalizer off) and by
// mpg123: the same length, and the same sound after the faded-in first
// frame and the filter banks' start.
TEST_P(DecodeAgainstPeer, MatchesMpg123) {
  TARVO_REQUIRE_PROGRAM("sox");
  TARVO_REQUIRE_PROGRAM("lame");
  TARVO_REQUIRE_PROGRAM("mpg123");
  const PeerCase& c = GetParam();
  const std::string dir = testsupport::scratchDir();
  const std::string mp3 = mp3test::makeMp3(dir, "p", c.rate, c.channels, 2.5, c.kbps);
  ASSERT_FALSE(mp3.empty());
  ASSERT_EQ(runDecode("--raw --flat " + shellQuote(mp3) + " " + shellQuote(dir + "/ours.raw")), 0);
  // With -s, mpg123 writes bare samples to its standard output. --no-gapless keeps the encoder's
  // delay and padding in, without which the peer's output would be shorter than ours and the size
  // check below would fail.
  ASSERT_EQ(testsupport::run("mpg123 -q --no-gapless -s " + shellQuote(mp3) + " > " + shellQuote(dir + "/peer.raw")), 0);
  const std::vector<int16_t> ours = mp3test::readRaw16(dir + "/ours.raw");
  const std::vector<int16_t> peer = mp3test::readRaw16(dir + "/peer.raw");
  ASSERT_EQ(ours.size(), peer.size());
  // Two frames over all channels are left out of the comparison: 2 * 1152 * 2 = 4608 samples for
  // 44.1 kHz stereo. The next check then asks for more than eight frames in all, so that a good
  // stretch remains to be measured.
  const size_t skip = 2 * static_cast<size_t>(c.frameSamples * c.channels);
  ASSERT_GT(ours.size(), 4 * skip);
  int maxDiff = 0;
  // Both pointers move by the same skip and the length shrinks by it, so equal sample positions
  // are compared. The largest single difference comes back through maxDiff for the failure
  // message.
  const double psnr = testsupport::psnr16(ours.data() + skip, peer.data() + skip, ours.size() - skip, &maxDiff);
  EXPECT_GT(psnr, 96.0) << "largest difference " << maxDiff;
}

// The frame length follows from the rate: 32000, 44100 and 48000 Hz are MPEG-1 with 1152 samples,
// while 16000 and 22050 Hz are MPEG-2 with 576. A new row has to keep to this, since the skipped
// start is computed from it.
INSTANTIATE_TEST_SUITE_P(Fixtures, DecodeAgainstPeer,
                         ::testing::Values(PeerCase{"Mpeg1Stereo44k", 44100, 2, 128, 1152},
                                           PeerCase{"Mpeg1Mono48k", 48000, 1, 96, 1152},
                                           PeerCase{"Mpeg1Stereo32k", 32000, 2, 160, 1152},
                                           PeerCase{"Mpeg2Stereo22k", 22050, 2, 64, 576},
                                           PeerCase{"Mpeg2Mono16k", 16000, 1, 32, 576}),
                         [](const ::testing::TestParamInfo<PeerCase>& info) { return info.param.name; });

// The user's saved settings exchange the channels; qmtarvo-decode neither
// uses nor touches them, qmtarvo-play --settings uses them.
TEST_F(DecodeTool, LeavesTheUsersSettingsAlone) {
  TARVO_REQUIRE_PROGRAM("sox");
  TARVO_REQUIRE_PROGRAM("lame");
  const std::string mp3 = mp3test::makeMp3(dir_, "t", 44100, 2, 1.2, 128);
  ASSERT_FALSE(mp3.empty());
  const std::string config = dir_ + "/config";
  ASSERT_EQ(testsupport::run("mkdir -p " + shellQuote(config + "/qmtarvo")), 0);
  const std::string reg = config + "/qmtarvo/registry.reg";
  const std::string text =
      "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Quillmoor\\tarvo\\v1]\n"
      "\"st\"=dword:00000001\n\"loudness\"=dword:00000000\n";
  testsupport::writeFile(reg, std::vector<uint8_t>(text.begin(), text.end()));
  // An inherited QMTARVO_REGISTRY is removed and the configuration folder points into the scratch
  // folder, so both programs meet the registry file written above and not the one of whoever runs
  // the test.
  const std::string env = "env -u QMTARVO_REGISTRY XDG_CONFIG_HOME=" + shellQuote(config) + " ";
  ASSERT_EQ(testsupport::run(env + shellQuote(tool("qmtarvo-decode")) + " --raw --flat " + shellQuote(mp3) + " " +
                             shellQuote(dir_ + "/decoded.raw")),
            0);
  ASSERT_EQ(testsupport::run(env + shellQuote(tool("qmtarvo-play")) + " --settings -a " +
                             shellQuote("wav:" + dir_ + "/played.wav") + " " + shellQuote(mp3) + " </dev/null"),
            0);
  const std::vector<uint8_t> after = testsupport::readFile(reg);
  // Compared byte by byte after both programs have run, so a rewrite by either one would show,
  // even one that kept the values but changed their layout.
  EXPECT_EQ(std::string(after.begin(), after.end()), text);
  std::string listing;
  testsupport::runCapture("ls -A " + shellQuote(config + "/qmtarvo"), listing);
  // ls -A also lists names that start with a dot, so a temporary, lock or backup file left next to
  // the registry fails the test too.
  EXPECT_EQ(listing, "registry.reg\n");
  const std::vector<int16_t> decoded = mp3test::readRaw16(dir_ + "/decoded.raw");
  const std::vector<int16_t> played = mp3test::readWav16(dir_ + "/played.wav").samples;
  ASSERT_EQ(decoded.size(), played.size());
  ASSERT_FALSE(decoded.empty());
  size_t differing = 0;
  // The samples alternate left and right. Each pair has to come out exchanged: played[0] is
  // decoded[1] and played[1] is decoded[0]. The bound i + 1 keeps the second index inside the
  // vector.
  for (size_t i = 0; i + 1 < decoded.size(); i += 2) {
    ASSERT_EQ(played[i], decoded[i + 1]) << i;
    ASSERT_EQ(played[i + 1], decoded[i]) << i;
    if (decoded[i] != decoded[i + 1]) ++differing;
  }
  // There are size / 2 pairs, so size / 4 asks that more than half of them differ. On material
  // with equal channels an exchange could not be told from no exchange.
  EXPECT_GT(differing, decoded.size() / 4);  // the two channels do differ
}

TEST_F(DecodeTool, WavInputComesOutAsItsSamples) {
  TARVO_REQUIRE_PROGRAM("sox");
  const std::string wav = dir_ + "/in.wav";
  ASSERT_EQ(testsupport::run("sox -q -n -r 22050 -c 2 -b 16 " + shellQuote(wav) + " synth 1.37 sine 300 vol 0.4"), 0);
  const mp3test::Pcm in = mp3test::readWav16(wav);
  // Runs without --flat, unlike the MP3 comparisons: WAV samples have to come through unchanged
  // even so.
  ASSERT_EQ(runDecode("--raw " + shellQuote(wav) + " " + shellQuote(dir_ + "/out.raw")), 0);
  const std::vector<int16_t> out = mp3test::readRaw16(dir_ + "/out.raw");
  // The output may be longer than the input but not shorter. This has to hold before std::equal
  // below, which reads as many samples from out as the input has.
  ASSERT_GE(out.size(), in.samples.size());
  EXPECT_TRUE(std::equal(in.samples.begin(), in.samples.end(), out.begin()));
  // The rest of the last block is padding.
  for (size_t i = in.samples.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
}

// Three kinds of damage: rounds 0 to 2 cut the file to a quarter, a half and three quarters;
// rounds 3 to 5 overwrite 900, 1200 and 1500 bytes at scattered places; rounds 6 and 7 hold 50000
// and 100000 bytes of noise with no MP3 in them.
TEST_F(DecodeTool, DamagedAndCutFilesEndCleanly) {
  TARVO_REQUIRE_PROGRAM("sox");
  TARVO_REQUIRE_PROGRAM("lame");
  const std::string mp3 = mp3test::makeMp3(dir_, "t", 44100, 2, 1.5, 128);
  ASSERT_FALSE(mp3.empty());
  const std::vector<uint8_t> good = testsupport::readFile(mp3);
  // A fixed start makes the damage the same on every run. The state carries on from round to
  // round, so a later round's bytes can be had again only by running the earlier ones as well.
  uint32_t x = 99;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    std::vector<uint8_t> bytes;
    if (round < 3) {
      bytes.assign(good.begin(), good.begin() + static_cast<long>(good.size() * static_cast<size_t>(round + 1) / 4));
    } else if (round < 6) {
      bytes = good;
      for (int i = 0; i < 300 * round; ++i) {
        // A linear congruential step. The position is taken from bit 8 upwards because the lowest
        // bits of such a generator repeat after very few steps. The same position may be hit
        // twice, so the counts are upper limits.
        x = x * 1103515245u + 12345u;
        bytes[(x >> 8) % bytes.size()] = static_cast<uint8_t>(x >> 5);
      }
    } else {
      for (int i = 0; i < 50000 * (round - 5); ++i) {
        x = x * 1103515245u + 12345u;
        bytes.push_back(static_cast<uint8_t>(x >> 24));
      }
    }
    const std::string path = dir_ + "/bad.mp3";
    testsupport::writeFile(path, bytes);
    const int rc = runDecode(shellQuote(path) + " " + shellQuote(dir_ + "/bad.wav") + " 2>/dev/null");
    // Either outcome will do, played or given up, as long as the program ends by itself. A crash,
    // or status 2 as for a bad command line, fails.
    EXPECT_TRUE(rc == 0 || rc == 1) << rc;
  }
}

// A command line and its outcome. The status also selects what the output is searched for: the
// usage text for 0, the program's own name for anything else.
struct CommandCase {
  const char* name;
  const char* program;
  const char* args;
  int status;
};

class ToolCommandLine : public ::testing::TestWithParam<CommandCase> {};

TEST_P(ToolCommandLine, ExitStatusAndMessage) {
  const CommandCase& c = GetParam();
  std::string out;
  // Runs in an empty scratch folder, so that absent.mp3 is sure to be missing, "." is a folder,
  // and nothing is written where the tests were started. The tool's path is used after the cd and
  // so has to be absolute. Both output streams are captured together.
  const int rc = testsupport::runCapture(
      "cd " + shellQuote(testsupport::scratchDir()) + " && " + shellQuote(tool(c.program)) + " " + c.args + " 2>&1",
      out);
  EXPECT_EQ(rc, c.status);
  if (c.status == 0) {
    EXPECT_NE(out.find("usage:"), std::string::npos) << out;
  } else {
    EXPECT_NE(out.find(c.program), std::string::npos) << out;  // a message that names the program
  }
}

// Commands refused before any playing give status 2. A file that opens but fails to play gives 1,
// as ReportsAFailedFileWithItsCode expects.
INSTANTIATE_TEST_SUITE_P(
    Commands, ToolCommandLine,
    ::testing::Values(CommandCase{"DecodeHelp", "qmtarvo-decode", "--help", 0},
                      CommandCase{"DecodeNoArguments", "qmtarvo-decode", "", 2},
                      CommandCase{"DecodeOneArgument", "qmtarvo-decode", "in.mp3", 2},
                      CommandCase{"DecodeUnknownOption", "qmtarvo-decode", "--loud a b", 2},
                      CommandCase{"DecodeMissingInput", "qmtarvo-decode", "absent.mp3 out.wav", 2},
                      CommandCase{"DecodeFolderInput", "qmtarvo-decode", ". out.wav", 2},
                      CommandCase{"DecodeUnwritableOutput", "qmtarvo-decode", "/dev/null /nonexistent/x/out.wav", 2},
                      CommandCase{"PlayHelp", "qmtarvo-play", "--help", 0},
                      CommandCase{"PlayNoFile", "qmtarvo-play", "", 2},
                      CommandCase{"PlayUnknownSink", "qmtarvo-play", "-a speaker x.mp3", 2},
                      CommandCase{"PlayMissingFile", "qmtarvo-play", "-a fast absent.mp3", 2}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return info.param.name; });

TEST(PlayTool, PlaysFilesOneAfterAnotherWithoutATerminal) {
  TARVO_REQUIRE_PROGRAM("sox");
  TARVO_REQUIRE_PROGRAM("lame");
  const std::string dir = testsupport::scratchDir();
  const std::string mp3 = mp3test::makeMp3(dir, "a", 32000, 1, 1.2, 64);
  const std::string wav = dir + "/b.wav";
  // The rate, channel count and sample size are chosen to match the MP3 above. A different format
  // here would make the device reopen, and the checks on one joined sink file would no longer
  // hold.
  ASSERT_EQ(testsupport::run("sox -q -n -r 32000 -c 1 -b 16 " + shellQuote(wav) + " synth 0.8 sine 500 vol 0.3"), 0);
  const std::vector<mp3test::Mp3Frame> frames = mp3test::walkFrames(testsupport::readFile(mp3));
  const std::string sink = dir + "/played.wav";
  std::string out;
  const int rc = testsupport::runCapture(shellQuote(tool("qmtarvo-play")) + " -a " + shellQuote("wav:" + sink) + " " +
                                             shellQuote(mp3) + " " + shellQuote(wav) + " </dev/null",
                                         out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("a.mp3"), std::string::npos) << out;
  EXPECT_NE(out.find("b.wav"), std::string::npos) << out;
  // Both tracks have one format, so the device stayed open: one file with
  // the MP3 frames followed by the WAV samples (its last block padded).
  const mp3test::Pcm played = mp3test::readWav16(sink);
  // 32000 Hz is an MPEG-1 rate, hence 1152 samples a frame, and with one channel there is no
  // further factor.
  const size_t mp3Samples = frames.size() * 1152;
  const size_t wavSamples = mp3test::readWav16(wav).samples.size();
  EXPECT_GE(played.samples.size(), mp3Samples + wavSamples);
  // Leaves room for the padding of the WAV's last block: 16000 samples are half a second at 32000
  // Hz mono. The WAV alone holds 0.8 s, or 25600 samples, so playing it twice would be noticed.
  EXPECT_LT(played.samples.size(), mp3Samples + wavSamples + 16000);
}

struct WavCase {
  const char* name;
  const char* soxFormat;  // sox output options for the file played
  int rate;
  int channels;
  bool exact;             // the samples come out unchanged
};

class PlayToolWav : public ::testing::TestWithParam<WavCase> {};

// PCM and GSM 6.10 files through qmtarvo-play on the file sink: all their
// sound, at its level (GSM is lossy: level only).
TEST_P(PlayToolWav, PlaysOnTheFileSink) {
  TARVO_REQUIRE_PROGRAM("sox");
  const WavCase& c = GetParam();
  const std::string dir = testsupport::scratchDir();
  const std::string file = dir + "/in.wav";
  ASSERT_EQ(testsupport::run("sox -q -n -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) + " " +
                             c.soxFormat + " " + shellQuote(file) + " synth 1.7 sine 440 vol 0.5"),
            0);
  // What the file holds, as 16-bit samples.
  ASSERT_EQ(testsupport::run("sox -q " + shellQuote(file) + " -b 16 -e signed " + shellQuote(dir + "/ref.wav")), 0);
  // sox turns whatever the case's format is into 16-bit samples, so the 8-bit, 16-bit and GSM
  // cases share one reference and one way of comparing.
  const std::vector<int16_t> ref = mp3test::readWav16(dir + "/ref.wav").samples;
  const std::string sink = dir + "/out.wav";
  std::string out;
  ASSERT_EQ(testsupport::runCapture(shellQuote(tool("qmtarvo-play")) + " -a " + shellQuote("wav:" + sink) + " " +
                                        shellQuote(file) + " </dev/null",
                                    out),
            0)
      << out;
  const std::vector<int16_t> samples = mp3test::readWav16(sink).samples;
  ASSERT_GE(samples.size(), ref.size());
  EXPECT_LT(samples.size(), ref.size() + 16384);  // at most one padded block more
  // Looks at the first n samples only, so the caller can leave the padded end out. Widening to int
  // before std::abs keeps -32768 from overflowing 16 bits.
  auto peak = [](const std::vector<int16_t>& v, size_t n) {
    int m = 0;
    for (size_t i = 0; i < n; ++i) m = std::max(m, std::abs(static_cast<int>(v[i])));
    return m;
  };
  const int refPeak = peak(ref, ref.size());
  // An eighth of the reference's peak is allowed either way. At volume 0.5 the peak is near 16384,
  // so about 2048: enough for GSM's loss, too little for a wrong gain step or a halved level.
  EXPECT_NEAR(peak(samples, ref.size()), refPeak, refPeak / 8);
  if (c.exact) {
    EXPECT_TRUE(std::equal(ref.begin(), ref.end(), samples.begin()));
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, PlayToolWav,
                         ::testing::Values(WavCase{"Pcm16Stereo", "-b 16", 44100, 2, true},
                                           WavCase{"Pcm8Mono", "-b 8", 11025, 1, true},
                                           WavCase{"Gsm610", "-e gsm-full-rate", 8000, 1, false}),
                         [](const ::testing::TestParamInfo<WavCase>& info) { return info.param.name; });

// qmtarvo-play on a terminal of its own (a pseudo-terminal): keys act, and
// the terminal's mode is back to normal however the program ends.
class PlayOnTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    TARVO_REQUIRE_PROGRAM("sox");
    TARVO_REQUIRE_PROGRAM("lame");
    dir_ = testsupport::scratchDir();
    // Forty seconds leave room for the playing time of the key test and its two steps of 10 s, so
    // the track does not end by itself before the keys or signals are tried.
    mp3_ = mp3test::makeMp3(dir_, "long", 44100, 2, 40.0, 128);
    ASSERT_FALSE(mp3_.empty());
  }

  // forkpty gives the child a new terminal as its standard input and output, while the parent
  // keeps the controlling side in master_. The ASSERT leaves start() but not the test that called
  // it.
  void start() {
    const std::string program = tool("qmtarvo-play");
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      execl(program.c_str(), "qmtarvo-play", "-a", "null", mp3_.c_str(), static_cast<char*>(nullptr));
      // Reached only when execl fails. _exit leaves without running the exit handlers and buffers
      // copied from the test process, and 127 differs from the 0 and 130 that the tests expect.
      _exit(127);
    }
  }

  // Collects the program's output for `ms` milliseconds.
  void pump(int ms) {
    // Reading also keeps the program running: a terminal whose output is not collected fills up
    // and blocks the writer.
    for (int waited = 0; waited < ms; waited += 20) {
      pollfd fd{master_, POLLIN, 0};
      if (poll(&fd, 1, 20) > 0) {
        char buf[4096];
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n > 0) {
          output_.append(buf, static_cast<size_t>(n));
        } else {
          // Once the other side is closed, poll returns at once and read brings nothing. The pause
          // keeps such a round at about 20 ms, so finish() does not use up its rounds in an
          // instant.
          usleep(20000);  // the terminal's other side has closed
        }
      }
    }
  }

  void send(const char* keys) { ASSERT_EQ(write(master_, keys, std::strlen(keys)), static_cast<ssize_t>(std::strlen(keys))); }

  // True when both line editing and echo are on. The mode can be read through the controlling
  // side, even after the program has gone, as long as master_ stays open.
  bool canonical() {
    termios mode{};
    return tcgetattr(master_, &mode) == 0 && (mode.c_lflag & ICANON) != 0 && (mode.c_lflag & ECHO) != 0;
  }

  // The exit status once the program has ended (within 15 s), else -1.
  int finish() {
    // 750 rounds of 20 ms make the 15 s. Output is collected between the checks, so the program
    // cannot hang on a full terminal while it is ending.
    for (int i = 0; i < 750; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // The process has been collected, and its number may be given to another one. Clearing
        // pid_ keeps TearDown from sending SIGKILL there.
        pid_ = -1;
        // A death by signal is moved above 1000, SIGKILL becoming 1009, so it cannot be confused
        // with an exit status, which ends at 255.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
      }
      pump(20);
    }
    return -1;
  }

  void TearDown() override {
    // Still positive when a test left early or finish() gave up. The program is then killed and
    // waited for, so that it does not outlive the test.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }

  std::string dir_, mp3_, output_;
  int master_ = -1;
  pid_t pid_ = -1;
};

TEST_F(PlayOnTerminal, KeysPauseSeekAndStop) {
  start();
  pump(1500);
  EXPECT_FALSE(canonical());  // raw while playing
  send(" ");
  pump(500);
  EXPECT_NE(output_.find("[paused]"), std::string::npos) << output_;
  send(" ");
  pump(300);
  // The escape sequence a terminal sends for the right arrow key.
  send("\x1b[C");
  pump(600);
  send("\x1b[C");
  pump(1200);
  // Two steps of 10 s forward within a few seconds of playing.
  EXPECT_TRUE(output_.find("0:2") != std::string::npos || output_.find("0:19") != std::string::npos) << output_;
  send("q");
  EXPECT_EQ(finish(), 0);
  // Asked after finish(), so this is the mode the program left behind and not one it might still
  // change.
  EXPECT_TRUE(canonical());
}

TEST_F(PlayOnTerminal, SignalsRestoreTheTerminal) {
  for (int how : {0, 1}) {
    SCOPED_TRACE(how);
    start();
    pump(1000);
    EXPECT_FALSE(canonical());
    if (how == 0) {
      send("\x03");  // Ctrl-C
    } else {
      kill(pid_, SIGTERM);
    }
    // The same status is expected for the key and for SIGTERM. It has to be an ordinary exit: if
    // the signal itself ended the program, finish() would return 1015 for SIGTERM, and the
    // terminal would not have been put back.
    EXPECT_EQ(finish(), 130);
    EXPECT_TRUE(canonical());
    // The next round's start() overwrites master_, so this terminal is closed here. The -1 keeps
    // TearDown from closing the same descriptor again.
    close(master_);
    master_ = -1;
  }
}

TEST(PlayTool, ReportsAFailedFileWithItsCode) {
  const std::string dir = testsupport::scratchDir();
  testsupport::writeFile(dir + "/empty.wav", {});
  std::string out;
  const int rc = testsupport::runCapture(
      shellQuote(tool("qmtarvo-play")) + " -a fast " + shellQuote(dir + "/empty.wav") + " </dev/null 2>&1", out);
  EXPECT_EQ(rc, 1);  // 999 does not fit an exit status
  EXPECT_NE(out.find("rc=999 (empty file)"), std::string::npos) << out;
}

}  // namespace
