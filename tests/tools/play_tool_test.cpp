// qmtarvo-play as a user runs it, on play control: the chosen order over
// several files, a missing file skipped while the rest play, a file without
// audio, the file sink across a change of format, and the usage text.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/net/fake_server.h"
#include "tests/support/support.h"

using testsupport::shellQuote;

namespace {

// Already quoted, so it goes into a command line as it is.
std::string tool() { return shellQuote(testsupport::binDir() + "/qmtarvo-play"); }

class PlayToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TARVO_REQUIRE_PROGRAM("sox");
    TARVO_REQUIRE_PROGRAM("lame");
    dir_ = testsupport::scratchDir();
    ASSERT_EQ(testsupport::run("sox -q -n -r 44100 -c 2 -b 16 " + shellQuote(dir_ + "/src.wav") + " synth 0.4 sine 440"), 0);
    for (const char* name : {"one", "two", "three"})
      ASSERT_EQ(testsupport::run("lame --quiet -b 64 " + shellQuote(dir_ + "/src.wav") + " " +
                                 shellQuote(dir_ + "/" + name + ".mp3")),
                0);
  }
  // Runs the tool without a terminal; its output and error output.
  // `wrapper` is a command put in front of the tool (such as a time limit).
  int Run(const std::string& arguments, std::string& out, const std::string& env = "",
          const std::string& wrapper = "") {
    return testsupport::runCapture("cd " + shellQuote(dir_) + " && env " + env + " " + wrapper + " " + tool() + " " +
                                       arguments + " </dev/null 2>&1",
                                   out);
  }
  std::string dir_;
};

}  // namespace

TEST_F(PlayToolTest, PlaysTheFilesInTheChosenOrder) {
  std::string out;
  ASSERT_EQ(Run("-a fast one.mp3 two.mp3 three.mp3", out), 0) << out;
  const size_t a = out.find("[1/3] one.mp3"), b = out.find("[2/3] two.mp3"), c = out.find("[3/3] three.mp3");
  ASSERT_NE(a, std::string::npos) << out;
  ASSERT_NE(b, std::string::npos) << out;
  ASSERT_NE(c, std::string::npos) << out;
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  // Random, each once.
  ASSERT_EQ(Run("-a fast --order rnd one.mp3 two.mp3 three.mp3", out), 0) << out;
  for (const char* name : {"one.mp3", "two.mp3", "three.mp3"}) {
    const size_t at = out.find(name);
    ASSERT_NE(at, std::string::npos) << out;
    // Random order cannot be checked by position, so each name must be found once and not again
    // after that.
    EXPECT_EQ(out.find(name, at + 1), std::string::npos) << out;
  }
  EXPECT_EQ(Run("-a fast -o sideways one.mp3", out), 2);
}

TEST_F(PlayToolTest, AMissingFileIsSkippedAndTheRestPlay) {
  std::string out;
  // The status is 2 although both present files play. The numbering leaves the missing one out:
  // three arguments, yet [1/2] and [2/2].
  EXPECT_EQ(Run("-a fast one.mp3 absent.mp3 two.mp3", out), 2) << out;
  EXPECT_NE(out.find("absent.mp3: No such file or directory (skipped)"), std::string::npos) << out;
  EXPECT_NE(out.find("[1/2] one.mp3"), std::string::npos) << out;
  EXPECT_NE(out.find("[2/2] two.mp3"), std::string::npos) << out;
  EXPECT_EQ(Run("-a fast absent.mp3", out), 2) << out;
  EXPECT_NE(out.find("nothing to play"), std::string::npos) << out;
}

// A named pipe where a track is expected is skipped at once, named or
// found in a folder, and the files after it play.
TEST_F(PlayToolTest, ANamedPipeAmongTheFilesIsSkipped) {
  std::filesystem::create_directories(dir_ + "/album");
  ASSERT_EQ(mkfifo((dir_ + "/album/a.mp3").c_str(), 0600), 0);
  for (const char* name : {"b.mp3", "c.mp3"})
    std::filesystem::copy_file(dir_ + "/one.mp3", dir_ + "/album/" + name);
  std::string out;
  EXPECT_EQ(Run("-a fast album", out, "", "timeout -s KILL 60"), 0) << out;
  EXPECT_NE(out.find("[1/2] b.mp3"), std::string::npos) << out;
  EXPECT_NE(out.find("[2/2] c.mp3"), std::string::npos) << out;
  EXPECT_EQ(Run("-a fast album/a.mp3 album/b.mp3", out, "", "timeout -s KILL 60"), 2) << out;
  EXPECT_NE(out.find("album/a.mp3: not a regular file (skipped)"), std::string::npos) << out;
  EXPECT_NE(out.find("[1/1] b.mp3"), std::string::npos) << out;
}

// A WAV format the player does not play is named as it is, 32-bit integer
// PCM among them.
TEST_F(PlayToolTest, ARefusedWavFormatIsNamed) {
  struct Case {
    const char* sox;
    const char* name;
  };
  for (const Case& c : {Case{"-b 32 -e signed-integer", "32-bit PCM"}, Case{"-b 24 -e signed-integer", "24-bit PCM"},
                        Case{"-b 32 -e floating-point", "floating point"}}) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(testsupport::run("sox -q -n -r 44100 -c 2 " + std::string(c.sox) + " " + shellQuote(dir_ + "/odd.wav") +
                               " synth 0.3 sine 440"),
              0);
    std::string out;
    EXPECT_EQ(Run("-a fast odd.wav", out), 1) << out;
    EXPECT_NE(out.find("odd.wav: rc=5003 (" + std::string(c.name) + " is not played"), std::string::npos) << out;
  }
}

// Each track ends with its own line: a WAV at the length it played to
// (not 0:00), whether written to a file or played at once, also on a
// terminal; a file refused before its format was known shows no line
// (no "0 Hz", nor the rate of the track before it), only its reason.
TEST_F(PlayToolTest, EachTrackEndsWithItsOwnPositionAndFormat) {
  ASSERT_EQ(testsupport::run("cd " + shellQuote(dir_) +
                             " && sox -q -n -r 22050 -c 1 -b 16 low.wav synth 2.5 sine 300"
                             " && sox -q -n -r 48000 -c 1 -b 24 odd.wav synth 0.3 sine 440"
                             " && : > empty.wav"),
            0);
  testsupport::writeFile(dir_ + "/notes.mp3", std::vector<uint8_t>(2000, 'x'));
  const std::string files = " one.mp3 odd.wav low.wav notes.mp3 empty.wav";
  struct Case {
    std::string sink;
    bool terminal;
  };
  for (const Case& c : {Case{"fast", false}, Case{"wav:" + shellQuote(dir_ + "/rec.wav"), false}, Case{"fast", true}}) {
    SCOPED_TRACE(c.sink + (c.terminal ? " on a terminal" : ""));
    std::string out;
    if (c.terminal) {
      const std::string line = tool() + " -a " + c.sink + files + " </dev/null";
      EXPECT_EQ(testsupport::runCapture("cd " + shellQuote(dir_) + " && script -qec " + shellQuote(line) + " /dev/null", out),
                1)
          << out;
    } else {
      EXPECT_EQ(Run("-a " + c.sink + files, out), 1) << out;
    }
    EXPECT_NE(out.find("[1/5] one.mp3  0:00 / 0:00  MP3 24000 Hz stereo"), std::string::npos) << out;
    EXPECT_NE(out.find("[3/5] low.wav  0:02 / 0:02  WAV-PCM 22050 Hz mono"), std::string::npos) << out;
    EXPECT_EQ(out.find(" 0 Hz"), std::string::npos) << out;
    for (const char* refused : {"[2/5] odd.wav", "[4/5] notes.mp3", "[5/5] empty.wav"})
      EXPECT_EQ(out.find(refused), std::string::npos) << refused << "\n" << out;
    EXPECT_NE(out.find("odd.wav: rc=5003 (24-bit PCM is not played"), std::string::npos) << out;
    EXPECT_NE(out.find("notes.mp3: no audio found"), std::string::npos) << out;
    EXPECT_NE(out.find("empty.wav: rc=999"), std::string::npos) << out;
  }
}

// A folder reached again through a link ("up -> ..") is read once: each
// file is listed once.
TEST_F(PlayToolTest, AFolderReachedAgainThroughALinkIsReadOnce) {
  std::filesystem::create_directories(dir_ + "/album/disc");
  std::filesystem::copy_file(dir_ + "/one.mp3", dir_ + "/album/disc/a.mp3");
  std::filesystem::copy_file(dir_ + "/two.mp3", dir_ + "/album/b.mp3");
  ASSERT_EQ(symlink("..", (dir_ + "/album/disc/up").c_str()), 0);
  ASSERT_EQ(symlink("disc", (dir_ + "/album/same").c_str()), 0);
  std::string out;
  EXPECT_EQ(Run("-a fast album", out, "", "timeout -s KILL 120"), 0) << out;
  EXPECT_NE(out.find("[1/2] b.mp3"), std::string::npos) << out;
  EXPECT_NE(out.find("[2/2] a.mp3"), std::string::npos) << out;
}

TEST_F(PlayToolTest, AFileWithoutAudioFails) {
  // The file exists, so it is not skipped beforehand; it fails when its content is read, with
  // status 1 instead of 2.
  testsupport::writeFile(dir_ + "/notes.mp3", std::vector<uint8_t>(2000, 'x'));
  std::string out;
  EXPECT_EQ(Run("-a fast one.mp3 notes.mp3", out), 1) << out;
  EXPECT_NE(out.find("notes.mp3: no audio found"), std::string::npos) << out;
}

TEST_F(PlayToolTest, FileSinkKeepsOneFilePerFormat) {
  // Half the rate and mono, so the sink meets a change of format before and after this file.
  ASSERT_EQ(testsupport::run("sox -q -n -r 22050 -c 1 -b 16 " + shellQuote(dir_ + "/low.wav") + " synth 0.3 sine 300"), 0);
  std::string out;
  ASSERT_EQ(Run("-a wav:" + shellQuote(dir_ + "/rec.wav") + " one.mp3 two.mp3 low.wav three.mp3", out), 0) << out;
  const auto size = [&](const std::string& name) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(dir_ + "/" + name, ec);
    // A missing file counts as 0 bytes, so the last check below means that no fourth file was
    // made.
    return ec ? 0 : static_cast<size_t>(n);
  };
  // one and two in rec.wav, the 22.05 kHz file in rec-2.wav, three in rec-3.wav.
  const size_t track = size("rec-3.wav");
  // A plain WAV header takes 44 bytes; anything beyond it is sound.
  ASSERT_GT(track, 44u) << out;
  // Two tracks share one header, less 32768 bytes of slack. Without encoder padding a track is
  // 44100 * 0.4 * 4 + 44 = 70604 bytes, so the bound is 108396, well above a single track.
  EXPECT_GT(size("rec.wav"), 2 * track - 44 - 32768);
  EXPECT_GT(size("rec-2.wav"), 44u);
  // 0.3 s at 22050 Hz mono is about 13 KB, against some 70 KB for a full track.
  EXPECT_LT(size("rec-2.wav"), track);
  EXPECT_EQ(size("rec-4.wav"), 0u);
}

TEST_F(PlayToolTest, UsageTellsTheSinkSpeedAndTheSettings) {
  std::string out;
  ASSERT_EQ(Run("--help", out), 0);
  EXPECT_NE(out.find("not in real time"), std::string::npos) << out;
  EXPECT_NE(out.find("never saved"), std::string::npos) << out;
  EXPECT_NE(out.find("n next, p previous"), std::string::npos) << out;
}

TEST_F(PlayToolTest, WithoutASoundDeviceItSaysHowToChooseAnotherSink) {
  std::string out;
  // SDL is told to use a driver that does not exist, so the test fails alike on machines with and
  // without sound.
  EXPECT_EQ(Run("-a sdl one.mp3", out, "SDL_AUDIODRIVER=none-such"), 6) << out;
  EXPECT_NE(out.find("rc=6 (no audio device or driver)"), std::string::npos) << out;
  EXPECT_NE(out.find("no sound device"), std::string::npos) << out;
  EXPECT_NE(out.find("-a null"), std::string::npos) << out;
}

// A VBR file's length is exact when its information frame counts the
// frames, and marked as an estimate (~) when there is none (lame -t).
TEST_F(PlayToolTest, AVbrLengthIsExactFromTheInformationFrame) {
  // One second of loud noise before five quiet ones makes the bit rate at the start unlike the
  // rest, so a length judged from the first frames would be off. The true total is 6 s, shown as
  // 0:06.
  ASSERT_EQ(testsupport::run("cd " + shellQuote(dir_) +
                             " && sox -q -n -r 44100 -c 2 -b 16 loud.wav synth 1 whitenoise vol 0.5"
                             " && sox -q -n -r 44100 -c 2 -b 16 quiet.wav synth 5 sine 440 vol 0.01"
                             " && sox loud.wav quiet.wav vbr.wav"
                             " && lame --quiet -V 0 vbr.wav tagged.mp3 && lame --quiet -t -V 0 vbr.wav bare.mp3"),
            0);
  std::string out;
  ASSERT_EQ(Run("-a fast tagged.mp3", out), 0) << out;
  EXPECT_NE(out.find("tagged.mp3  0:06 / 0:06  MP3 44100 Hz stereo"), std::string::npos) << out;
  ASSERT_EQ(Run("-a fast bare.mp3", out), 0) << out;
  // Only the mark is checked, because the estimate itself depends on the encoder.
  EXPECT_NE(out.find(" / ~0:"), std::string::npos) << out;
}


// A file cut short while it plays (a small cache, so that the loop goes
// back to the file): the track ends at what is left and is reported with
// 38, MP3 and WAV, read by the loop itself or by the loader.
TEST_F(PlayToolTest, AFileThatShrinksWhileItPlaysIsReported) {
  ASSERT_EQ(testsupport::run("cd " + shellQuote(dir_) +
                             " && sox -q -n -r 44100 -c 2 -b 16 long.wav synth 12 sine 440 vol 0.5"
                             " && lame --quiet -b 128 long.wav song.mp3"
                             " && sox -q -n -r 22050 -c 1 -b 16 speech.wav synth 12 sine 300 vol 0.5"),
            0);
  const std::string settings = dir_ + "/small-cache.reg";
  std::ofstream(settings) << "Windows Registry Editor Version 5.00\n\n"
                             "[HKEY_CURRENT_USER\\Software\\Quillmoor\\tarvo\\v1]\n"
                             "\"cache\"=dword:00000020\n\"cachewav\"=dword:00000040\n";
  struct Case {
    const char* name;
    const char* loader;
  };
  for (const Case& c : {Case{"song.mp3", ""}, Case{"song.mp3", "--loader"}, Case{"speech.wav", ""},
                        Case{"speech.wav", "--loader"}}) {
    SCOPED_TRACE(std::string(c.name) + " " + c.loader);
    const std::string original = dir_ + "/" + c.name;
    const std::string track = dir_ + "/playing-" + c.name;
    std::filesystem::copy_file(original, track, std::filesystem::copy_options::overwrite_existing);
    const auto size = static_cast<long long>(std::filesystem::file_size(track));
    std::vector<std::string> argv = {testsupport::binDir() + "/qmtarvo-play", "--settings", "-a", "null"};
    if (*c.loader) argv.push_back(c.loader);
    argv.push_back(track);
    faketest::Program play(argv, {"QMTARVO_REGISTRY=" + settings});
    // Once the loop has read on beyond its first window (the tags at the
    // file's end are read before any audio, so a position in the second
    // half is not yet the loop's), the file loses everything after it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    long long read = -1;
    while (std::chrono::steady_clock::now() < until) {
      read = testsupport::readPosition(play.pid(), track);
      if (read > 40000 && read < size / 2) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GT(read, 40000) << "the tool never read its file in pieces\n" << play.output();
    ASSERT_LT(read, size / 2) << "the file was read too far before it could be cut\n" << play.output();
    ASSERT_EQ(0, truncate(track.c_str(), read));
    ASSERT_TRUE(play.wait(60000)) << play.output();
    ASSERT_TRUE(play.exited()) << play.output();
    EXPECT_EQ(38, play.exitCode()) << play.output();
    EXPECT_NE(std::string::npos,
              play.output().find(std::string("playing-") + c.name +
                                 ": rc=38 (the file ended before it could be read (it shrank while playing))"))
        << play.output();
  }
  // The same file played whole ends as it should.
  std::string out;
  EXPECT_EQ(Run("--settings -a fast song.mp3 speech.wav", out, "QMTARVO_REGISTRY=" + shellQuote(settings)), 0) << out;
}
