// Files as other programs write them, through qmtarvo-decode and
// qmtarvo-mp3dec: lame's and ffmpeg's information frames and gapless
// trimming, cover art, very short files, every kind of file the two
// encoders write, damaged and joined files; and the tools' handling of bad
// command lines: an output that is the input, a folder, a file whose every
// frame is rejected, standard output, and what a failed run leaves behind.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/engine/engine_mp3_support.h"
#include "tests/support/support.h"

namespace {

using testsupport::shellQuote;

// The whole path is quoted as one shell word, so a build folder with spaces in its name works.
// Callers append the rest of the line and quote their own file names.
std::string tool(const std::string& name) { return shellQuote(testsupport::binDir() + "/" + name); }

int run(const std::string& line) { return testsupport::run(line); }

// A tone of about `frames` sample frames (the source's own length is what
// the tests compare with).
std::string makeTone(const std::string& dir, const std::string& name, int rate, int channels, int frames) {
  const std::string wav = dir + "/" + name + ".wav";
  // The s after the length makes sox count in samples, not seconds: 2400s at 48000 Hz is 50 ms. In
  // stereo the two sines go to one channel each, so swapped or merged channels would change the
  // result. If sox fails the path comes back empty, which the tests assert on before using it.
  const std::string line = "sox -q -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 " +
                           shellQuote(wav) + " synth " + std::to_string(frames) + "s sine 440 sine 660 vol 0.5";
  return run(line) == 0 ? wav : "";
}

// Samples are interleaved, so 88200 stereo samples are 44100 sample frames. Zero channels gives 0
// instead of a division by zero.
size_t sampleFrames(const mp3test::Pcm& pcm) {
  return pcm.channels == 0 ? 0 : pcm.samples.size() / static_cast<size_t>(pcm.channels);
}

class RealFiles : public ::testing::Test {
 protected:
  // These two programs make nearly all the inputs. ffmpeg is asked for in the tests that need it,
  // and mpg123 is optional.
  void SetUp() override {
    TARVO_REQUIRE_PROGRAM("sox");
    TARVO_REQUIRE_PROGRAM("lame");
    dir_ = testsupport::scratchDir();
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // The options go into the line unquoted, so one string can carry several switches and even a
  // redirection such as "--flat 2> err.txt". The tests read the result as 0 for success, 1 for an
  // input that cannot be played and 2 for a refused output.
  int decode(const std::string& in, const std::string& out, const std::string& options = "--flat") {
    return run(tool("qmtarvo-decode") + " " + options + " " + shellQuote(in) + " " + shellQuote(out));
  }
  // Nothing but the named files is left in the scratch folder.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    std::string listing;
    // The -A switch lists names that start with a dot too, so a hidden temporary file would be
    // seen.
    testsupport::runCapture("ls -A " + shellQuote(dir_), listing);
    size_t at = 0;
    while (at < listing.size()) {
      const size_t end = listing.find('\n', at);
      // On a last line without a newline, end is npos and the length is huge; substr cuts it to
      // what is left, and the loop breaks below.
      const std::string name = listing.substr(at, end - at);
      // Just names with one of these two parts are collected, so the sources and outputs a test
      // makes on purpose do not count.
      if (name.find("partial") != std::string::npos || name.find("qmtarvo-decode") != std::string::npos)
        names.push_back(name);
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return names;
  }
  std::string dir_;
};

// lame and ffmpeg write an information frame with the encoder's delay and
// padding: the player plays exactly the samples that were encoded, aligned
// with them, as mpg123 does.
struct GaplessCase {
  // The name becomes part of the test's name, so it may hold letters, digits and underscores but
  // no spaces.
  const char* name;
  int rate;
  int channels;
  int frames;
  bool ffmpeg;
};

class Gapless : public RealFiles, public ::testing::WithParamInterface<GaplessCase> {};

TEST_P(Gapless, PlaysTheEncodedSamplesExactly) {
  const GaplessCase& c = GetParam();
  const std::string wav = makeTone(dir_, "src", c.rate, c.channels, c.frames);
  ASSERT_FALSE(wav.empty());
  const std::string mp3 = path("t.mp3");
  if (c.ffmpeg) {
    TARVO_REQUIRE_PROGRAM("ffmpeg");
    ASSERT_EQ(run("ffmpeg -loglevel error -y -i " + shellQuote(wav) + " -c:a libmp3lame -b:a 128k " + shellQuote(mp3)),
              0);
  } else {
    ASSERT_EQ(run("lame --quiet -b 128 " + shellQuote(wav) + " " + shellQuote(mp3)), 0);
  }
  ASSERT_EQ(decode(mp3, path("out.wav")), 0);
  const mp3test::Pcm ours = mp3test::readWav16(path("out.wav"));
  // This fails if the trimming is left out. 30001 samples need at least 27 frames of 1152, which
  // is 31104 samples, so untrimmed output is longer than the source.
  EXPECT_EQ(sampleFrames(ours), sampleFrames(mp3test::readWav16(wav)));
  EXPECT_EQ(ours.channels, c.channels);
  // Without mpg123 the length and channel checks above still count; the comparison of sample
  // values is left out.
  if (!testsupport::haveProgram("mpg123")) return;
  ASSERT_EQ(run("mpg123 -q -w " + shellQuote(path("ref.wav")) + " " + shellQuote(mp3)), 0);
  const mp3test::Pcm ref = mp3test::readWav16(path("ref.wav"));
  // The sizes must agree before the comparison below, which reads both buffers with the length of
  // ours.
  ASSERT_EQ(ref.samples.size(), ours.samples.size());
  // The decoder fades its first frame in; from the second frame on the
  // samples are the reference decoder's.
  const size_t skip = static_cast<size_t>(c.channels) * 1152;
  // The skip counts interleaved samples, 2304 for stereo. At 22050 Hz a frame holds 576 samples
  // per channel, so there it covers two frames. This check keeps the subtraction below from
  // wrapping round.
  ASSERT_GT(ours.samples.size(), skip);
  int maxDiff = 0;
  // Just the largest difference is used, and the returned ratio is dropped. One step of 16 bits is
  // allowed for different rounding in the two decoders.
  testsupport::psnr16(ours.samples.data() + skip, ref.samples.data() + skip, ours.samples.size() - skip, &maxDiff);
  EXPECT_LE(maxDiff, 1);
}

// None of these lengths is a whole number of frames, so the padding at the end has to be cut in
// each case: 12345 / 576 leaves 249 samples in the last frame.
INSTANTIATE_TEST_SUITE_P(Encoders, Gapless,
                         ::testing::Values(GaplessCase{"LameStereo44k", 44100, 2, 44100, false},
                                           GaplessCase{"LameMono48k", 48000, 1, 30001, false},
                                           GaplessCase{"LameStereo22k", 22050, 2, 12345, false},
                                           GaplessCase{"FfmpegStereo44k", 44100, 2, 40000, true}),
                         [](const ::testing::TestParamInfo<GaplessCase>& info) { return info.param.name; });

TEST_F(RealFiles, WalkerSkipsTheInformationFrameAndKeepsEveryAudioFrame) {
  const std::string wav = makeTone(dir_, "src", 44100, 2, 44100);
  ASSERT_FALSE(wav.empty());
  ASSERT_EQ(run("lame --quiet -b 128 " + shellQuote(wav) + " " + shellQuote(path("t.mp3"))), 0);
  // The -t switch makes lame leave out the information frame; the audio is encoded the same way in
  // both files.
  ASSERT_EQ(run("lame --quiet -t -b 128 " + shellQuote(wav) + " " + shellQuote(path("plain.mp3"))), 0);
  ASSERT_EQ(run(tool("qmtarvo-mp3dec") + " " + shellQuote(path("t.mp3")) + " " + shellQuote(path("t.raw"))), 0);
  ASSERT_EQ(run(tool("qmtarvo-mp3dec") + " " + shellQuote(path("plain.mp3")) + " " + shellQuote(path("p.raw"))), 0);
  // Without the tag frame the two files hold the same audio frames.
  EXPECT_EQ(testsupport::readFile(path("t.raw")), testsupport::readFile(path("p.raw")));
  // The expected size comes from the headers of the file without the information frame. Each frame
  // gives 1152 sample frames of two 16-bit channels, 4608 bytes, so this tool does not trim the
  // encoder's delay as the player does.
  const size_t frames = mp3test::walkFrames(testsupport::readFile(path("plain.mp3"))).size();
  EXPECT_EQ(testsupport::readFile(path("t.raw")).size(), frames * 1152u * 4u);
}

TEST_F(RealFiles, CoverArtAndTagsInFrontOfItAreSkippedByTheirSizes) {
  TARVO_REQUIRE_PROGRAM("ffmpeg");
  const std::string wav = makeTone(dir_, "src", 44100, 2, 88200);
  ASSERT_FALSE(wav.empty());
  ASSERT_EQ(run("lame --quiet -b 128 " + shellQuote(wav) + " " + shellQuote(path("t.mp3"))), 0);
  // A picture of noise compresses badly: the tag is larger than the
  // smallest read-ahead window (96 KB).
  ASSERT_EQ(run("ffmpeg -loglevel error -y -f rawvideo -pix_fmt gray -s 400x400 -i /dev/urandom -frames:v 1 " +
                shellQuote(path("cover.png"))),
            0);
  // A tagger that puts a new tag in front of the old one: a small tag of
  // ffmpeg's, then the version 4 file with its cover art.
  ASSERT_EQ(run("ffmpeg -loglevel error -y -i " + shellQuote(path("t.mp3")) +
                " -c copy -metadata title=Retitled -id3v2_version 3 " + shellQuote(path("titled.mp3"))),
            0);
  const std::vector<uint8_t> titled = testsupport::readFile(path("titled.mp3"));
  ASSERT_GT(titled.size(), 10u);
  ASSERT_EQ(std::string(titled.begin(), titled.begin() + 3), "ID3");
  // An ID3v2 size is four bytes of seven bits each, highest first, and leaves out the ten header
  // bytes. Size bytes 0, 0, 2, 1 give 2 * 128 + 1 = 257, so the tag ends at offset 267.
  size_t newTag = 10;
  for (size_t i = 6; i < 10; ++i) newTag += size_t{titled[i]} << (7 * (9 - i));
  // The order matters: the last round puts its extra tag in front of art4.mp3, which the round for
  // version 4 has written.
  for (const char* version : {"3", "4", "two tags"}) {
    SCOPED_TRACE(version);
    const std::string art = path(std::string("art") + version + ".mp3");
    if (std::string(version) == "two tags") {
      // Just the tag is taken from titled.mp3, without its audio. The result has two tags in a
      // row, and a reader that skips one of them lands on the second, not on a frame.
      std::vector<uint8_t> bytes(titled.begin(), titled.begin() + static_cast<long>(newTag));
      const std::vector<uint8_t> old = testsupport::readFile(path("art4.mp3"));
      bytes.insert(bytes.end(), old.begin(), old.end());
      testsupport::writeFile(art, bytes);
    } else {
      ASSERT_EQ(run("ffmpeg -loglevel error -y -i " + shellQuote(path("t.mp3")) + " -i " + shellQuote(path("cover.png")) +
                    " -map 0 -map 1 -c copy -id3v2_version " + version + " " + shellQuote(art)),
                0);
    }
    // Two seconds at 128 kbit/s are about 32000 bytes, while the picture starts from 160000 bytes
    // of noise. Passing 150000 therefore shows that the picture is really in the file.
    ASSERT_GT(testsupport::readFile(art).size(), 150000u);
    ASSERT_EQ(decode(art, path("art.wav"), "--flat --raw"), 0);
    ASSERT_EQ(decode(path("t.mp3"), path("plain.wav"), "--flat --raw"), 0);
    EXPECT_EQ(testsupport::readFile(path("art.wav")), testsupport::readFile(path("plain.wav")));
    // Raw output has no header, so 88200 stereo sample frames must give exactly 352800 bytes. This
    // also proves that trimming still works behind the tag.
    EXPECT_EQ(testsupport::readFile(path("art.wav")).size(), sampleFrames(mp3test::readWav16(wav)) * 4u);
    ASSERT_EQ(run(tool("qmtarvo-mp3dec") + " " + shellQuote(art) + " " + shellQuote(path("art.raw"))), 0);
    ASSERT_EQ(run(tool("qmtarvo-mp3dec") + " " + shellQuote(path("t.mp3")) + " " + shellQuote(path("t.raw"))), 0);
    EXPECT_EQ(testsupport::readFile(path("art.raw")), testsupport::readFile(path("t.raw")));
  }
}

TEST_F(RealFiles, FilesOfAFewFramesPlay) {
  for (int rate : {48000, 32000, 22050, 16000}) {
    for (int channels : {1, 2}) {
      SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(channels) + " channels");
      // A twentieth of a second is 2400 samples at 48000 Hz and 800 at 16000 Hz, so just a few
      // frames come out.
      const std::string wav = makeTone(dir_, "src", rate, channels, rate / 20);
      ASSERT_FALSE(wav.empty());
      ASSERT_EQ(run("lame --quiet -t " + shellQuote(wav) + " " + shellQuote(path("s.mp3"))), 0);
      const std::vector<mp3test::Mp3Frame> frames = mp3test::walkFrames(testsupport::readFile(path("s.mp3")));
      ASSERT_LE(frames.size(), 6u);
      ASSERT_EQ(decode(path("s.mp3"), path("s.wav")), 0);
      // The file has no information frame because of -t, so nothing is trimmed and every frame
      // counts in full: 1152 samples at the two higher rates, 576 at the two lower ones.
      EXPECT_EQ(sampleFrames(mp3test::readWav16(path("s.wav"))), frames.size() * static_cast<size_t>(frames[0].samples));
    }
  }
}

// WAV files as ffmpeg and sox write them play as their samples; formats
// the player cannot play are named.
TEST_F(RealFiles, WavFilesFromOtherPrograms) {
  TARVO_REQUIRE_PROGRAM("ffmpeg");
  const std::string wav = makeTone(dir_, "src", 44100, 2, 30000);
  ASSERT_FALSE(wav.empty());
  // The reference and the later outputs are all made without --flat, so the same processing
  // applies to both sides of the comparison.
  ASSERT_EQ(decode(wav, path("plain.raw"), "--raw"), 0);
  const std::vector<uint8_t> plain = testsupport::readFile(path("plain.raw"));
  ASSERT_FALSE(plain.empty());
  ASSERT_EQ(run("ffmpeg -loglevel error -y -i " + shellQuote(wav) + " " + shellQuote(path("ff.wav"))), 0);
  // On a pipe ffmpeg cannot go back to fill in the sizes in the header, so the player has to cope
  // with sizes that do not match the file. The exit status is that of cat; a failed ffmpeg shows
  // up in the comparison below.
  ASSERT_EQ(run("ffmpeg -loglevel error -y -i " + shellQuote(wav) + " -f wav - | cat > " + shellQuote(path("pipe.wav"))), 0);
  for (const char* name : {"ff.wav", "pipe.wav"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(decode(path(name), path("out.raw"), "--raw"), 0);
    EXPECT_EQ(testsupport::readFile(path("out.raw")), plain);
  }
  // Each pair holds the sox options that make the file and the words the error message must
  // contain.
  const std::pair<const char*, const char*> refused[] = {
      {"-b 24", "24-bit PCM"}, {"-e floating-point -b 32", "floating point"}, {"-c 8", "8 channels"}};
  for (const auto& [options, why] : refused) {
    SCOPED_TRACE(why);
    ASSERT_EQ(run("sox -q " + shellQuote(wav) + " " + options + " " + shellQuote(path("x.wav"))), 0);
    EXPECT_EQ(decode(path("x.wav"), path("x.out"), "--flat 2> " + shellQuote(path("err.txt"))), 1);
    const std::vector<uint8_t> err = testsupport::readFile(path("err.txt"));
    EXPECT_NE(std::string(err.begin(), err.end()).find(why), std::string::npos) << std::string(err.begin(), err.end());
  }
}

// ---- The tools' command lines ----------------------------------------------

TEST_F(RealFiles, AnOutputThatIsTheInputIsRefused) {
  const std::string wav = makeTone(dir_, "src", 44100, 2, 20000);
  ASSERT_FALSE(wav.empty());
  const std::string mp3 = path("t.mp3");
  ASSERT_EQ(run("lame --quiet " + shellQuote(wav) + " " + shellQuote(mp3)), 0);
  const std::vector<uint8_t> before = testsupport::readFile(mp3);
  // The link's target is relative and is resolved inside the scratch folder. The hard link has no
  // target at all: it is a second name for the same file.
  ASSERT_EQ(symlink("t.mp3", path("link.mp3").c_str()), 0);
  ASSERT_EQ(link(mp3.c_str(), path("hard.mp3").c_str()), 0);
  // All four names reach one file, but three of them differ from the input as text, so comparing
  // path strings would not be enough.
  for (const std::string& out : {mp3, path("link.mp3"), path("hard.mp3"), dir_ + "/./t.mp3"}) {
    SCOPED_TRACE(out);
    EXPECT_EQ(decode(mp3, out), 2);
    EXPECT_EQ(decode(mp3, out, "--raw"), 2);
    EXPECT_EQ(run(tool("qmtarvo-mp3dec") + " " + shellQuote(mp3) + " " + shellQuote(out)), 2);
    // The input is read again after each attempt, since opening it for writing would already have
    // emptied it.
    EXPECT_EQ(testsupport::readFile(mp3), before);
  }
  // The same check holds for a WAV input.
  const std::vector<uint8_t> wavBefore = testsupport::readFile(wav);
  EXPECT_EQ(decode(wav, wav), 2);
  EXPECT_EQ(testsupport::readFile(wav), wavBefore);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(RealFiles, Mp3decOnAFolderOrRejectedFramesSaysSoAndWritesNothing) {
  ASSERT_EQ(mkdir(path("folder").c_str(), 0700), 0);
  EXPECT_EQ(run(tool("qmtarvo-mp3dec") + " " + shellQuote(path("folder")) + " " + shellQuote(path("o.raw")) +
                " 2>" + shellQuote(path("err.txt"))),
            1);
  const std::vector<uint8_t> err = testsupport::readFile(path("err.txt"));
  EXPECT_NE(std::string(err.begin(), err.end()).find("folder"), std::string::npos);
  // Valid headers whose side information switches windows with block type
  // 0: the decoder rejects every frame.
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 30; ++i) {
    const size_t at = bytes.size();
    // The header says MPEG-1 Layer III without CRC, 128 kbit/s, 44.1 kHz, stereo. Its frame length
    // is 144 * 128000 / 44100 = 417 bytes, rounded down, so each header stands where the one
    // before it points.
    bytes.insert(bytes.end(), {0xFF, 0xFB, 0x90, 0x00});
    bytes.resize(at + 417, 0);
    // Side information starts after the four header bytes. In stereo, 20 shared bits and then
    // fields of 12, 9, 8 and 4 bits come before the window switching flag, which is bit 53: byte
    // 6, mask 0x04. The block type after it stays 0, a reserved value.
    bytes[at + 4 + 6] = 0x04;
  }
  testsupport::writeFile(path("bad.mp3"), bytes);
  EXPECT_EQ(run(tool("qmtarvo-mp3dec") + " " + shellQuote(path("bad.mp3")) + " " + shellQuote(path("o.raw"))), 1);
  // A folder as the output is refused before anything is decoded.
  EXPECT_EQ(decode(path("bad.mp3"), path("folder")), 2);
  struct stat st {};
  // Both failed runs above named o.raw as their output, so it must not exist.
  EXPECT_NE(stat(path("o.raw").c_str(), &st), 0);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(RealFiles, DashIsStandardOutput) {
  const std::string wav = makeTone(dir_, "src", 44100, 2, 30000);
  ASSERT_FALSE(wav.empty());
  const std::string mp3 = path("t.mp3");
  ASSERT_EQ(run("lame --quiet " + shellQuote(wav) + " " + shellQuote(mp3)), 0);
  ASSERT_EQ(decode(mp3, path("file.wav")), 0);
  // The file it is compared with includes the WAV header, so the header must be just as complete
  // when the output goes to standard output.
  ASSERT_EQ(run(tool("qmtarvo-decode") + " --flat " + shellQuote(mp3) + " - > " + shellQuote(path("piped.wav"))), 0);
  EXPECT_EQ(testsupport::readFile(path("piped.wav")), testsupport::readFile(path("file.wav")));
  ASSERT_EQ(run(tool("qmtarvo-mp3dec") + " " + shellQuote(mp3) + " " + shellQuote(path("file.raw"))), 0);
  // Here standard output is a real pipe, which cannot be rewound. The status is that of cat, which
  // is why the check for a non-empty file follows: two empty outputs would compare equal.
  ASSERT_EQ(run(tool("qmtarvo-mp3dec") + " " + shellQuote(mp3) + " - | cat > " + shellQuote(path("piped.raw"))), 0);
  EXPECT_EQ(testsupport::readFile(path("piped.raw")), testsupport::readFile(path("file.raw")));
  EXPECT_FALSE(testsupport::readFile(path("piped.raw")).empty());
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(RealFiles, AFailedDecodeLeavesAnEarlierOutputAlone) {
  // A run of the letter a holds no 0xFF byte, so no frame header can be found in it.
  testsupport::writeFile(path("text.mp3"), std::vector<uint8_t>(5000, 'a'));
  const std::vector<uint8_t> earlier = {1, 2, 3, 4};
  testsupport::writeFile(path("out.wav"), earlier);
  EXPECT_EQ(decode(path("text.mp3"), path("out.wav")), 1);
  EXPECT_EQ(testsupport::readFile(path("out.wav")), earlier);
  // The same failure with a new name must not create the file either.
  EXPECT_EQ(decode(path("text.mp3"), path("new.wav")), 1);
  struct stat st {};
  EXPECT_NE(stat(path("new.wav").c_str(), &st), 0);
  // Layer II holds no Layer III frame: no audio, and a failure.
  if (testsupport::haveProgram("ffmpeg")) {
    const std::string wav = makeTone(dir_, "src", 44100, 2, 20000);
    // The -f switch forces the Layer II format, which ffmpeg would otherwise not choose for a name
    // ending in .mp3.
    ASSERT_EQ(run("ffmpeg -loglevel error -y -i " + shellQuote(wav) + " -c:a mp2 -f mp2 " + shellQuote(path("l2.mp3"))), 0);
    EXPECT_EQ(decode(path("l2.mp3"), path("l2.wav")), 1);
    EXPECT_NE(stat(path("l2.wav").c_str(), &st), 0);
    std::string said;
    EXPECT_EQ(testsupport::runCapture(tool("qmtarvo-mp3dec") + " " + shellQuote(path("l2.mp3")) + " " +
                                          shellQuote(path("l2.raw")) + " 2>&1",
                                      said),
              1);
    EXPECT_NE(said.find("is MPEG audio Layer II, which is not decoded"), std::string::npos) << said;
    EXPECT_NE(stat(path("l2.raw").c_str(), &st), 0);
  }
  EXPECT_TRUE(leftovers().empty());
}

}  // namespace

// ---- Files that end where their encoders say ----------------------------------

struct LengthCase {
  const char* name;
  int rate;
  int channels;
  double seconds;
  const char* lame;  // lame's options; empty for a WAV file played as it is
  const char* sox;   // sox's options for the source
  bool gapless;      // lame wrote its delay and padding (it has no room for them in 36-byte frames)
};

class ExactLength : public RealFiles, public ::testing::WithParamInterface<LengthCase> {};

// The tracks play exactly the source's samples, as mpg123 decodes them: a
// protected stream trims as an unprotected one, an MPEG-2 stream whose last
// frame is shorter than the header tests look ahead keeps that frame, a
// free-format stream plays, and a WAV file ends with its last sample, not
// with a block of silence.
TEST_P(ExactLength, PlaysTheSourcesSamples) {
  const LengthCase& c = GetParam();
  const std::string wav = path("src.wav");
  ASSERT_EQ(run("sox -q -n -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) + " " + c.sox + " " +
                shellQuote(wav) + " synth " + std::to_string(c.seconds) + " sine 440 sine 660 vol 0.5"),
            0);
  std::string input = wav;
  if (c.lame[0] != 0) {
    input = path("t.mp3");
    ASSERT_EQ(run(std::string("lame --quiet ") + c.lame + " " + shellQuote(wav) + " " + shellQuote(input)), 0);
  }
  ASSERT_EQ(decode(input, path("out.wav")), 0);
  const mp3test::Pcm ours = mp3test::readWav16(path("out.wav"));
  const size_t played = sampleFrames(ours);
  if (c.gapless) {
    EXPECT_EQ(played, sampleFrames(mp3test::readWav16(wav)));
  }
  if (c.lame[0] == 0) return;
  if (!c.gapless) TARVO_REQUIRE_PROGRAM("mpg123");
  if (!testsupport::haveProgram("mpg123")) return;
  ASSERT_EQ(run("mpg123 -q -w " + shellQuote(path("ref.wav")) + " " + shellQuote(input)), 0);
  const mp3test::Pcm ref = mp3test::readWav16(path("ref.wav"));
  ASSERT_EQ(played, sampleFrames(ref));
  // The decoder fades its first frame in; after it the samples are mpg123's.
  const size_t skip = static_cast<size_t>(c.channels) * 1152;
  ASSERT_GT(ours.samples.size(), skip);
  int maxDiff = 0;
  EXPECT_GE(testsupport::psnr16(ours.samples.data() + skip, ref.samples.data() + skip, ours.samples.size() - skip, &maxDiff),
            96.0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ExactLength,
    ::testing::Values(LengthCase{"ProtectedVbr", 44100, 2, 4.0, "-p -V 2", "-b 16", true},
                      LengthCase{"ProtectedCbrMono", 32000, 1, 3.0, "-p -b 96", "-b 16", true},
                      LengthCase{"Mpeg2V9At16k", 16000, 1, 3.1, "-V 9 --resample 16", "-b 16", true},
                      LengthCase{"Mpeg2V9At22k", 22050, 1, 3.1, "-V 9 --resample 22.05", "-b 16", true},
                      LengthCase{"Mpeg2V4At24k", 24000, 2, 3.1, "-V 4 --resample 24", "-b 16", true},
                      LengthCase{"Mpeg2Cbr8At16k", 16000, 1, 3.1, "-b 8 --resample 16", "-b 16", false},
                      LengthCase{"FreeFormat160", 44100, 2, 3.0, "--freeformat -b 160", "-b 16", true},
                      LengthCase{"FreeFormat400", 44100, 2, 3.0, "--freeformat -b 400", "-b 16", true},
                      LengthCase{"FreeFormatMono48k", 48000, 1, 2.0, "--freeformat -b 200", "-b 16", true},
                      LengthCase{"Wav8BitMono11k", 11025, 1, 12.0, "", "-b 8", true},
                      LengthCase{"Wav16BitStereo44k", 44100, 2, 3.7, "", "-b 16", true}),
    [](const ::testing::TestParamInfo<LengthCase>& info) { return info.param.name; });

// The bare samples of a WAV file are the source's, sample for sample, from
// a named file and from standard input alike: the track ends with its last
// sample, with no block of silence after it (1 s of 44.1 kHz stereo is
// 176400 bytes), and 8-bit samples come out widened to 16 bits.
TEST_F(RealFiles, RawSamplesOfAWavFileAreTheSources) {
  struct Case {
    const char* name;
    int rate, channels, bits;
    const char* length;  // sox's synth length
  };
  const Case cases[] = {
      {"one second, 44.1 kHz stereo", 44100, 2, 16, "1"},
      {"3.7 s, 44.1 kHz stereo (no whole number of blocks)", 44100, 2, 16, "3.7"},
      {"12 s, 8-bit mono 11.025 kHz", 11025, 1, 8, "12"},
      {"22051 samples, 22.05 kHz mono", 22050, 1, 16, "22051s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string wav = path("src.wav");
    ASSERT_EQ(run("sox -q -n -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) + " -b " +
                  std::to_string(c.bits) + " " + shellQuote(wav) + " synth " + c.length + " sine 440 sine 660 vol 0.5"),
              0);
    const mp3test::Pcm source = mp3test::readWav16(wav);
    ASSERT_FALSE(source.samples.empty());
    for (const bool fromStandardInput : {false, true}) {
      SCOPED_TRACE(fromStandardInput ? "standard input" : "named file");
      const std::string raw = path("out.raw");
      const std::string in = fromStandardInput ? "- < " + shellQuote(wav) : shellQuote(wav);
      ASSERT_EQ(run(tool("qmtarvo-decode") + " --raw " + in + " " + shellQuote(raw)), 0);
      const std::vector<int16_t> played = mp3test::readRaw16(raw);
      EXPECT_EQ(testsupport::readFile(raw).size(), sampleFrames(source) * static_cast<size_t>(c.channels) * 2);
      EXPECT_EQ(played, source.samples);
    }
  }
}

// Files joined one after another play whole, with no silence where they
// meet: the first file's information frame does not end the track, the
// later ones are passed over, the first file's delay comes off its start
// and the last file's padding off its end. lame's delay is the same in
// every file, so the earlier files play every sample of their frames and
// the last one ends with its source.
TEST_F(RealFiles, JoinedFilesPlayWhole) {
  std::vector<uint8_t> joined;
  size_t earlierFrames = 0, lastSource = 0;
  const std::pair<const char*, int> parts[] = {{"a", 130000}, {"b", 44100}, {"c", 50000}};
  for (const auto& [part, frames] : parts) {
    const std::string wav = makeTone(dir_, part, 44100, 2, frames);
    ASSERT_FALSE(wav.empty());
    const std::string mp3 = path(std::string(part) + ".mp3");
    ASSERT_EQ(run("lame --quiet -V 2 " + shellQuote(wav) + " " + shellQuote(mp3)), 0);
    const std::vector<uint8_t> bytes = testsupport::readFile(mp3);
    joined.insert(joined.end(), bytes.begin(), bytes.end());
    lastSource = sampleFrames(mp3test::readWav16(wav));
    if (part[0] == 'c') break;
    ASSERT_EQ(run(tool("qmtarvo-mp3dec") + " " + shellQuote(mp3) + " " + shellQuote(path("part.raw")) + " 2>/dev/null"), 0);
    earlierFrames += testsupport::readFile(path("part.raw")).size() / 4;
  }
  testsupport::writeFile(path("j.mp3"), joined);
  ASSERT_EQ(decode(path("j.mp3"), path("out.wav")), 0);
  const mp3test::Pcm ours = mp3test::readWav16(path("out.wav"));
  EXPECT_EQ(sampleFrames(ours), earlierFrames + lastSource);
  // Up to where the files meet the samples are mpg123's.
  if (!testsupport::haveProgram("mpg123")) return;
  ASSERT_EQ(run("mpg123 -q -w " + shellQuote(path("ref.wav")) + " " + shellQuote(path("a.mp3"))), 0);
  const mp3test::Pcm ref = mp3test::readWav16(path("ref.wav"));
  ASSERT_LT(ref.samples.size(), ours.samples.size());
  const size_t skip = 2 * 1152;
  const size_t n = ref.samples.size() - 4 * 1152;
  int maxDiff = 0;
  EXPECT_GE(testsupport::psnr16(ours.samples.data() + skip, ref.samples.data() + skip, n - skip, &maxDiff), 96.0);
}

// Stretches of random bytes inside a file: the frames and granules they
// touch are left out or concealed, the reservoir is not read across them,
// and the sound on either side of a gap is faded, so nothing plays louder
// than the clean file (before, it peaked at more than three times its
// clean level, and then still at 1.15 times where the sound jumped over
// the gap). One or three kilobyte-long stretches, at places each seed
// chooses.
TEST_F(RealFiles, DamagedStretchesPlayNoLouderThanTheCleanFile) {
  const std::string wav = makeTone(dir_, "src", 44100, 2, 441000);
  ASSERT_FALSE(wav.empty());
  ASSERT_EQ(run("lame --quiet -b 128 " + shellQuote(wav) + " " + shellQuote(path("t.mp3"))), 0);
  const std::vector<uint8_t> clean = testsupport::readFile(path("t.mp3"));
  auto peak = [](const std::vector<int16_t>& v) {
    int p = 0;
    for (int16_t x : v) p = std::max(p, std::abs(static_cast<int>(x)));
    return p;
  };
  ASSERT_EQ(decode(path("t.mp3"), path("clean.raw"), "--flat --raw"), 0);
  const size_t cleanSamples = mp3test::readRaw16(path("clean.raw")).size();
  const int cleanPeak = peak(mp3test::readRaw16(path("clean.raw")));
  ASSERT_GT(cleanPeak, 1000);
  struct Damage {
    uint32_t seed;
    int stretches;
  };
  for (const Damage& dmg : {Damage{5, 3}, Damage{17, 3}, Damage{99, 3}, Damage{1, 1}, Damage{2, 1}, Damage{3, 1},
                            Damage{4, 1}, Damage{6, 3}, Damage{7, 3}, Damage{8, 1}}) {
    SCOPED_TRACE(dmg.seed);
    std::vector<uint8_t> damaged = clean;
    uint32_t x = dmg.seed;
    auto next = [&x] { return x = x * 1664525u + 1013904223u; };
    for (int k = 0; k < dmg.stretches; ++k) {
      const size_t at = 2000 + next() % (clean.size() - 5000);
      for (size_t i = 0; i < 1024; ++i) damaged[at + i] = static_cast<uint8_t>(next() >> 24);
    }
    testsupport::writeFile(path("d.mp3"), damaged);
    ASSERT_EQ(decode(path("d.mp3"), path("d.raw"), "--flat --raw"), 0);
    ASSERT_EQ(run(tool("qmtarvo-mp3dec") + " " + shellQuote(path("d.mp3")) + " " + shellQuote(path("m.raw")) + " 2>/dev/null"),
              0);
    for (const char* out : {"d.raw", "m.raw"}) {
      SCOPED_TRACE(out);
      const std::vector<int16_t> pcm = mp3test::readRaw16(path(out));
      EXPECT_LE(peak(pcm), cleanPeak);
      // Only the frames around the stretches are missing.
      EXPECT_GE(pcm.size(), cleanSamples - static_cast<size_t>(dmg.stretches) * 1152 * 2 * 8);
    }
  }
}

// MP3 data in a WAV file (ffmpeg's format 0x55) is refused by every tool in
// the same words, and nothing is written.
TEST_F(RealFiles, Mp3InAWavFileIsNamedAlikeByEveryTool) {
  TARVO_REQUIRE_PROGRAM("ffmpeg");
  const std::string wav = makeTone(dir_, "src", 44100, 2, 44100);
  ASSERT_FALSE(wav.empty());
  const std::string in = path("mp3.wav");
  ASSERT_EQ(run("ffmpeg -loglevel error -y -i " + shellQuote(wav) + " -c:a libmp3lame -f wav " + shellQuote(in)), 0);
  const std::string out = path("out.raw");
  const std::string lines[] = {
      tool("qmtarvo-decode") + " " + shellQuote(in) + " " + shellQuote(out),
      tool("qmtarvo-mp3dec") + " " + shellQuote(in) + " " + shellQuote(out),
      tool("qmtarvo-play") + " -a fast " + shellQuote(in) + " </dev/null",
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    std::string said;
    EXPECT_EQ(testsupport::runCapture(line + " 2>&1", said), 1);
    EXPECT_NE(said.find("MP3 in a WAV file is not played"), std::string::npos) << said;
    struct stat st {};
    EXPECT_NE(stat(out.c_str(), &st), 0);
  }
}

// ---- Every kind of file the encoders write ---------------------------------------

namespace {

// The bytes of an APE tag (version 2, footer only) with one item.
std::vector<uint8_t> apeTag() {
  auto le32 = [](std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
  };
  const std::string key = "Title", value = "Joined";
  std::vector<uint8_t> item;
  le32(item, static_cast<uint32_t>(value.size()));
  le32(item, 0);
  item.insert(item.end(), key.begin(), key.end());
  item.push_back(0);
  item.insert(item.end(), value.begin(), value.end());
  std::vector<uint8_t> tag = item;
  const std::string id = "APETAGEX";
  tag.insert(tag.end(), id.begin(), id.end());
  le32(tag, 2000);
  le32(tag, static_cast<uint32_t>(item.size() + 32));
  le32(tag, 1);
  le32(tag, 0);
  tag.insert(tag.end(), 8, 0);
  return tag;
}

// A Lyrics3 version 2 block with one field, followed by the ID3v1 tag it
// must stand in front of.
std::vector<uint8_t> lyrics3WithId3v1() {
  const std::string field = "LYR00011Hello there";
  const std::string body = "LYRICSBEGIN" + field;
  char size[8];
  std::snprintf(size, sizeof size, "%06zu", body.size());
  const std::string block = body + size + "LYRICS200";
  std::vector<uint8_t> bytes(block.begin(), block.end());
  std::vector<uint8_t> id3v1(128, 0);
  id3v1[0] = 'T', id3v1[1] = 'A', id3v1[2] = 'G';
  bytes.insert(bytes.end(), id3v1.begin(), id3v1.end());
  return bytes;
}

}  // namespace

struct KindCase {
  const char* name;
  int rate;
  int channels;
  const char* encode;  // "lame ..." or "ffmpeg ...": the encoder and its options
  const char* change;  // what is done to the file after: "", "cut", "ape", "lyrics3"
  bool exact;          // the encoder wrote its delay and padding: the source's samples play
};

class EncoderKinds : public RealFiles, public ::testing::WithParamInterface<KindCase> {};

// Files of every kind lame and ffmpeg write (constant, variable and average
// bit rates, every channel mode, every rate of MPEG-1, MPEG-2 and MPEG-2.5,
// without the reservoir, strictly ISO, tags of every kind, cut off inside
// a frame) play as many samples as the source when the encoder wrote its
// delay and padding, as many as mpg123 plays in every case, and the same
// samples as mpg123 after the first, faded-in frame.
TEST_P(EncoderKinds, PlayAsMpg123PlaysThem) {
  TARVO_REQUIRE_PROGRAM("mpg123");
  const KindCase& c = GetParam();
  const std::string wav = path("src.wav");
  // Noise on the first channel, a tone on the second: both ends of what the
  // encoders do.
  ASSERT_EQ(run("sox -q -n -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) + " -b 16 " +
                shellQuote(wav) + " synth 2.3 pinknoise sine 660 vol 0.4"),
            0);
  const std::string mp3 = path("t.mp3");
  const std::string encode = c.encode;
  if (encode.rfind("ffmpeg", 0) == 0) {
    TARVO_REQUIRE_PROGRAM("ffmpeg");
    ASSERT_EQ(run("ffmpeg -loglevel error -y -i " + shellQuote(wav) + encode.substr(6) + " " + shellQuote(mp3)), 0);
  } else {
    ASSERT_EQ(run("cd " + shellQuote(dir_) + " && lame --quiet" + encode.substr(4) + " src.wav t.mp3"), 0);
  }
  const std::string change = c.change;
  if (!change.empty()) {
    std::vector<uint8_t> bytes = testsupport::readFile(mp3);
    if (change == "cut") bytes.resize(bytes.size() * 3 / 5 + 7);
    const std::vector<uint8_t> tag = change == "ape" ? apeTag() : change == "lyrics3" ? lyrics3WithId3v1()
                                                                                     : std::vector<uint8_t>{};
    bytes.insert(bytes.end(), tag.begin(), tag.end());
    testsupport::writeFile(mp3, bytes);
  }
  ASSERT_EQ(decode(mp3, path("out.wav")), 0);
  const mp3test::Pcm ours = mp3test::readWav16(path("out.wav"));
  if (c.exact) {
    EXPECT_EQ(sampleFrames(ours), sampleFrames(mp3test::readWav16(wav)));
  }
  ASSERT_EQ(run("mpg123 -q -w " + shellQuote(path("ref.wav")) + " " + shellQuote(mp3) + " 2>/dev/null"), 0);
  const mp3test::Pcm ref = mp3test::readWav16(path("ref.wav"));
  ASSERT_EQ(ours.channels, ref.channels);
  ASSERT_EQ(ours.rate, ref.rate);
  ASSERT_EQ(sampleFrames(ours), sampleFrames(ref));
  // The decoder fades its first frame in, and the synthesis carries that
  // into the start of the next one.
  const size_t skip = static_cast<size_t>(ours.channels) * 2 * 1152;
  ASSERT_GT(ours.samples.size(), skip);
  int maxDiff = 0;
  EXPECT_GE(testsupport::psnr16(ours.samples.data() + skip, ref.samples.data() + skip, ours.samples.size() - skip, &maxDiff),
            96.0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, EncoderKinds,
    ::testing::Values(
        // Constant bit rates of MPEG-1 (the sources at the rates lame would
        // choose, so that it keeps them). Up to 56 kbit/s at 44.1 kHz a frame
        // has no room for lame's information frame, and nothing is trimmed.
        KindCase{"Cbr32", 44100, 2, "lame -b 32 --resample 44.1", "", false},
        KindCase{"Cbr40", 44100, 2, "lame -b 40 --resample 44.1", "", false},
        KindCase{"Cbr48", 44100, 2, "lame -b 48 --resample 44.1", "", false},
        KindCase{"Cbr56", 44100, 2, "lame -b 56 --resample 44.1", "", false},
        KindCase{"Cbr64", 44100, 2, "lame -b 64 --resample 44.1", "", true},
        KindCase{"Cbr80", 32000, 2, "lame -b 80", "", true},
        KindCase{"Cbr96", 32000, 2, "lame -b 96", "", true},
        KindCase{"Cbr112", 44100, 2, "lame -b 112", "", true},
        KindCase{"Cbr128", 44100, 2, "lame -b 128", "", true},
        KindCase{"Cbr160", 44100, 2, "lame -b 160", "", true},
        KindCase{"Cbr192", 44100, 2, "lame -b 192", "", true},
        KindCase{"Cbr224", 44100, 2, "lame -b 224", "", true},
        KindCase{"Cbr256", 44100, 2, "lame -b 256", "", true},
        KindCase{"Cbr320", 44100, 2, "lame -b 320", "", true},
        // Variable and average bit rates.
        KindCase{"V0", 44100, 2, "lame -V 0", "", true}, KindCase{"V1", 44100, 2, "lame -V 1", "", true},
        KindCase{"V2", 44100, 2, "lame -V 2", "", true}, KindCase{"V3", 44100, 2, "lame -V 3", "", true},
        KindCase{"V4", 44100, 2, "lame -V 4", "", true}, KindCase{"V5", 44100, 2, "lame -V 5", "", true},
        KindCase{"V6", 44100, 2, "lame -V 6", "", true}, KindCase{"V7", 32000, 2, "lame -V 7", "", true},
        KindCase{"V8", 24000, 2, "lame -V 8", "", true}, KindCase{"V9", 22050, 2, "lame -V 9", "", true},
        KindCase{"Abr64", 24000, 2, "lame --abr 64", "", true}, KindCase{"Abr160", 44100, 2, "lame --abr 160", "", true},
        KindCase{"Abr256", 44100, 1, "lame --abr 256", "", true},
        // Channel modes.
        KindCase{"Stereo", 44100, 2, "lame -m s -b 160", "", true},
        KindCase{"JointStereo", 44100, 2, "lame -m j -b 128", "", true},
        KindCase{"ForcedMidSide", 44100, 2, "lame -m f -b 128", "", true},
        KindCase{"DualChannel", 44100, 2, "lame -m d -b 192", "", true},
        KindCase{"MonoFromStereo", 44100, 2, "lame -m m -b 96", "", true},
        KindCase{"Mono", 44100, 1, "lame -b 64", "", true},
        // Every sampling rate: MPEG-1, MPEG-2, MPEG-2.5.
        KindCase{"Rate48k", 48000, 2, "lame -b 128", "", true},
        KindCase{"Rate32k", 32000, 2, "lame -b 96", "", true},
        KindCase{"Rate24k", 24000, 2, "lame -b 64", "", true},
        KindCase{"Rate22kVbr", 22050, 2, "lame -V 5", "", true},
        KindCase{"Rate16kMono", 16000, 1, "lame -b 48", "", true},
        KindCase{"Rate16kMonoSmallFrames", 16000, 1, "lame -b 32", "", false},
        KindCase{"Rate12k", 12000, 1, "lame -b 32", "", true},
        KindCase{"Rate11kVbr", 11025, 2, "lame -V 6", "", true},
        KindCase{"Rate8k", 8000, 1, "lame -b 24", "", true},
        KindCase{"Rate8kSmallFrames", 8000, 1, "lame -b 16", "", false},
        KindCase{"Rate48kVbr", 48000, 2, "lame -V 0", "", true},
        KindCase{"Rate32kMonoVbr", 32000, 1, "lame -V 2", "", true},
        KindCase{"Rate24kVbr", 24000, 2, "lame -V 3", "", true},
        KindCase{"Rate16kVbr", 16000, 2, "lame -V 4", "", true},
        KindCase{"Rate22kAbr", 22050, 2, "lame --abr 96", "", true},
        KindCase{"Rate11kMono", 11025, 1, "lame -b 32", "", true},
        KindCase{"DualChannel48k", 48000, 2, "lame -m d -b 256", "", true},
        // Encoder settings that change the stream's structure.
        KindCase{"NoReservoir", 44100, 2, "lame --nores -b 128", "", true},
        KindCase{"StrictIso", 44100, 2, "lame --strictly-enforce-ISO -b 128", "", true},
        KindCase{"StrictIsoVbr", 44100, 2, "lame --strictly-enforce-ISO -V 2", "", true},
        KindCase{"BestQuality", 44100, 2, "lame -q 0 -b 192", "", true},
        KindCase{"FastestQuality", 44100, 2, "lame -q 9 -b 128", "", true},
        KindCase{"NoInformationFrame", 44100, 2, "lame -t -b 128", "", false},
        // Tags of every kind.
        KindCase{"Id3v1", 44100, 2, "lame -b 128 --id3v1-only --tt Title --ta Artist", "", true},
        KindCase{"Id3v2", 44100, 2, "lame -b 128 --id3v2-only --tt Title --ta Artist", "", true},
        KindCase{"Id3v2Padded", 44100, 2, "lame -b 128 --id3v2-only --pad-id3v2-size 9000 --tt Title", "", true},
        KindCase{"BothId3", 44100, 2, "lame -V 3 --add-id3v2 --tt Title --tc Comment", "", true},
        KindCase{"Ape", 44100, 2, "lame -b 128", "ape", true},
        KindCase{"Lyrics3", 44100, 2, "lame -b 128", "lyrics3", true},
        // ffmpeg's kinds (its encoder is libmp3lame; its tags and
        // information frame are its own).
        KindCase{"FfmpegCbr128", 44100, 2, "ffmpeg -c:a libmp3lame -b:a 128k", "", true},
        KindCase{"FfmpegCbr320", 48000, 2, "ffmpeg -c:a libmp3lame -b:a 320k", "", true},
        KindCase{"FfmpegVbr", 44100, 2, "ffmpeg -c:a libmp3lame -q:a 2", "", true},
        // ffmpeg's padding at 22.05 kHz leaves 20 samples more than its
        // source; mpg123 plays them too.
        KindCase{"FfmpegMono22k", 22050, 1, "ffmpeg -c:a libmp3lame -b:a 48k", "", false},
        KindCase{"FfmpegRate8k", 8000, 1, "ffmpeg -c:a libmp3lame -b:a 16k", "", true},
        KindCase{"FfmpegVbrMono", 44100, 1, "ffmpeg -c:a libmp3lame -q:a 6", "", true},
        KindCase{"FfmpegRate12k", 12000, 2, "ffmpeg -c:a libmp3lame -b:a 32k", "", true},
        KindCase{"FfmpegTagged", 44100, 2,
                 "ffmpeg -c:a libmp3lame -b:a 128k -metadata title=Title -id3v2_version 3 -write_id3v1 1", "", true},
        KindCase{"FfmpegNoInformationFrame", 44100, 2, "ffmpeg -c:a libmp3lame -b:a 128k -write_xing 0", "", false},
        // Cut off inside a frame.
        KindCase{"CutCbr", 44100, 2, "lame -b 128", "cut", false},
        KindCase{"CutVbr", 44100, 2, "lame -V 2", "cut", false},
        KindCase{"CutMpeg2", 22050, 1, "lame -b 32", "cut", false},
        KindCase{"CutMpeg25", 8000, 1, "lame -b 24", "cut", false},
        KindCase{"CutFfmpeg", 44100, 2, "ffmpeg -c:a libmp3lame -b:a 192k", "cut", false}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return info.param.name; });
