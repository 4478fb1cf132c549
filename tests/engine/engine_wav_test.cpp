// The WAV loop, played to the wav: sink and compared with its input: PCM
// formats, the loader, the header's edge cases, GSM 6.10 against libgsm,
// ring choice, sample processing, seeking, a stop while the loader works,
// and damaged files.
#include <gsm.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/window/window.h"
#include "platform/window/window_testing.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "tests/engine/engine_calls.h"
#include "player/core/player_state.h"
#include "player/core/track_handoff.h"
#include "player/engine/cache.h"
#include "player/engine/output_ring.h"
#include "player/engine/primitives.h"
#include "player/engine/wav_playback.h"
#include "tests/engine/engine_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Ring geometry copied at the last track end, so a test can still check it once PlayWavTrack has
// returned. play() does not reset it: the numbers stay until another track end overwrites them.
struct RingSeen {
  std::atomic<uint32_t> blocks{0}, blockBytes{0}, seconds{0};
};
RingSeen g_ring;

// The loop posts "track ended" before it releases the ring: the ring it
// used is still there to be seen.
void watchTrackEnd(const SpiedMessage& m) {
  // Event 3 is "track ended"; other messages pass by untouched, so g_ring changes at a track end
  // and nowhere else.
  if (m.message != WM_PLAYER_EVENT || m.wParam != 3) return;
  g_ring.blocks = thePlayer().output.ringBlocks.load();
  g_ring.blockBytes = thePlayer().output.ringBlockBytes.load();
  g_ring.seconds = thePlayer().output.ringSeconds.load();
}

// Settings a test varies for one play(). The default cache of 1024 KB is larger than the longest
// track played with it in the PCM cases, 100001 frames of 4 bytes or 400004 bytes; tests that want
// refills lower cacheKb.
struct Options {
  int32_t cacheKb = 1024;
  int32_t loader = 0;
  int32_t initialLoadKb = 128;
  int32_t seconds = 2;
  int32_t blocks = 16;
};

// Outcome of one play(). A refused header shows in trackError while result stays 0, so tests check
// both. file and payload stay empty when output is false.
struct Played {
  uint32_t result = 0;
  uint32_t trackError = 0;
  bool output = false;
  Bytes file;     // the wav: sink's whole file
  Bytes payload;  // its audio data
};

// Plays one track from start to end on the calling thread: it points the sink and the track at a
// scratch directory, fills in the settings for WAV mode, runs PlayWavTrack and collects what the
// sink wrote. Settings it does not assign, such as playMode, can be set by the test beforehand.
Played play(const Bytes& track, const Options& o = Options()) {
  std::string root = engtest::useScratchRoot();
  std::string out = root + "/played.wav";
  engtest::useSink("wav:" + out);
  engtest::placeTrack(root, "track.wav", track);
  PlayerState& p = thePlayer();
  p.settings.mediaMode = kModeWav;
  p.settings.cacheSetting[kModeWav] = o.cacheKb;
  p.settings.minCacheKb = 96;
  p.settings.bufferSeconds[kModeWav] = o.seconds;
  p.settings.ringBlockCount[kModeWav] = o.blocks;
  p.settings.loadDecodeOn[kModeWav] = o.loader;
  p.settings.initialLoadKb[kModeWav] = o.initialLoadKb;
  p.threads.playPriority = THREAD_PRIORITY_ABOVE_NORMAL;
  p.output.outputFlags = kOutCloseAfterTrack;  // the sink's file is complete after each track
  SetOutputVolume(0xFFFFFFFF, 0);
  TakeInitialVolume();  // full scale: what is played is what the file holds
  // The hook is installed just for this one call, so g_ring describes this track, and another
  // test's hook is not left in place afterwards.
  SetMessageSpyHook(watchTrackEnd);
  Played r;
  r.result = PlayWavTrack();
  r.trackError = p.format.trackError;
  SetMessageSpyHook(nullptr);
  // No file from the sink means that the track ended before any output was opened, which is how
  // tests recognise a refused track.
  r.output = std::filesystem::exists(out);
  if (r.output) {
    r.file = testsupport::readFile(out);
    r.payload = engtest::wavPayload(r.file);
  }
  return r;
}

// What the loop plays of PCM data: every byte and nothing after it (the
// last block is queued short).
void expectPcmPlayed(const Played& r, const Bytes& data) {
  // An ASSERT in a helper leaves the helper and not the test that called it, so statements after
  // the call in the test still run.
  ASSERT_EQ(r.result, 0u);
  ASSERT_EQ(r.trackError, 0u);
  ASSERT_TRUE(r.output);
  // This comes from the most recent track end, so call this helper before playing another track.
  const uint32_t block = g_ring.blockBytes;
  ASSERT_GT(block, 0u);
  // The sizes must match before the comparison below: std::mismatch with three iterators reads as
  // many bytes from the payload as data holds and would run past a shorter one.
  ASSERT_EQ(r.payload.size(), data.size()) << "block " << block;
  auto diff = std::mismatch(data.begin(), data.end(), r.payload.begin());
  ASSERT_TRUE(diff.first == data.end()) << "first difference at byte " << (diff.first - data.begin()) << " of "
                                        << data.size() << ", block " << block;
}

// One PCM format to play. The frame counts are odd, so with blocks that hold an even number of
// frames the last block is a short one.
struct PcmCase {
  const char* name;
  uint16_t channels;
  uint32_t rate;
  uint16_t bits;
  uint32_t frames;
  Options options;
};

// Plays each format and compares sink and input byte for byte. The last three cases use a 64 KB
// cache setting for tracks of 400004 and 180002 bytes, so the cache window has to be refilled on
// the way, first by the loop itself and then by the loader.
TEST(WavPlayback, PcmPlaysSampleExact) {
  Options smallCache;
  smallCache.cacheKb = 64;
  Options smallCacheLoader = smallCache;
  smallCacheLoader.loader = 1;
  smallCacheLoader.initialLoadKb = 16;
  const PcmCase cases[] = {
      {"8-bit mono", 1, 8000, 8, 30001, Options()},
      {"8-bit stereo", 2, 22050, 8, 40001, Options()},
      {"16-bit mono", 1, 16000, 16, 50001, Options()},
      {"16-bit stereo", 2, 44100, 16, 100001, Options()},
      {"16-bit stereo, window refills", 2, 44100, 16, 100001, smallCache},
      {"16-bit stereo, window refills by the loader", 2, 44100, 16, 100001, smallCacheLoader},
      {"8-bit stereo, window refills by the loader", 2, 11025, 8, 90001, smallCacheLoader},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The frame count also serves as the noise seed. noise16 counts samples and not bytes: 100001
    // stereo frames are 200002 samples, or 400004 bytes.
    Bytes data = c.bits == 16 ? engtest::noise16(size_t{c.frames} * c.channels, c.frames)
                              : engtest::noiseBytes(size_t{c.frames} * c.channels, c.frames);
    Played r = play(engtest::pcmWav(c.channels, c.rate, c.bits, data), c.options);
    expectPcmPlayed(r, data);
    // The offsets read below lie in the sink's 44-byte header: channels at 22, sample rate at 24,
    // bits per sample at 34. They show that the output was opened with the track's own format.
    ASSERT_GE(r.file.size(), 44u);
    EXPECT_EQ(engtest::getLe(r.file, 22, 2), c.channels);
    EXPECT_EQ(engtest::getLe(r.file, 24, 4), c.rate);
    EXPECT_EQ(engtest::getLe(r.file, 34, 2), c.bits);
  }
}

// The 600000 data bytes are far more than the 96 KB cache, so both runs refill it many times.
// Comparing the runs with each other and then the second with the input ties both to the input.
TEST(WavPlayback, LoaderOnAndOffGiveIdenticalOutput) {
  Bytes data = engtest::noise16(300000, 5);
  Bytes track = engtest::pcmWav(2, 44100, 16, data);
  Options off;
  off.cacheKb = 96;
  Options on = off;
  on.loader = 1;
  on.initialLoadKb = 16;
  Played a = play(track, off);
  Played b = play(track, on);
  ASSERT_EQ(a.result, 0u);
  ASSERT_EQ(b.result, 0u);
  EXPECT_EQ(a.payload, b.payload);
  expectPcmPlayed(b, data);
}

// The header gives a block alignment of 1, while 16-bit stereo needs 2 * 16 / 8 = 4. Playing the
// data exactly shows that the loop does not depend on the header's value.
TEST(WavPlayback, HeaderBlockAlignmentIsIgnored) {
  Bytes data = engtest::noise16(20000, 6);
  Played r = play(engtest::pcmWav(2, 44100, 16, data, /*headerAlign=*/1));
  expectPcmPlayed(r, data);
}

TEST(WavPlayback, ShortFilesAndMissingData) {
  // A file shorter than the 128 header bytes still plays.
  Bytes tiny = engtest::noise16(10, 7);
  expectPcmPlayed(play(engtest::pcmWav(1, 8000, 16, tiny)), tiny);

  // Data size 0: nothing is played and the error light shows 525201.
  TakeSpiedMessages();
  Played none = play(engtest::pcmWav(2, 44100, 16, {}));
  EXPECT_EQ(none.result, 0u);
  EXPECT_EQ(none.trackError, kResultNoDataLeft);
  EXPECT_FALSE(none.output);
  bool errorLight = false;
  for (const auto& m : TakeSpiedMessages()) errorLight |= m.wParam == 2 && m.lParam == ((333 << 16) | 1);
  EXPECT_TRUE(errorLight);

  // A header that claims more data than the file holds plays what is there.
  Bytes part = engtest::noise16(2500, 8);
  Bytes truncated = engtest::pcmWav(1, 8000, 16, part);
  // Bytes 40 to 43 hold the data size, low byte first. The true size is 5000, 0x1388, so byte 43
  // is already 0 and the field becomes 0x000186A0.
  truncated[40] = 0xA0;
  truncated[41] = 0x86;
  truncated[42] = 0x01;  // 100000 bytes
  expectPcmPlayed(play(truncated), part);

  // Data that ends inside a sample frame plays its whole frames.
  Bytes frames = engtest::noise16(2000, 9);
  Bytes odd = frames;
  // The 4000 bytes are 1000 stereo frames of 4 bytes. With two more the data size is 4002, and the
  // half frame at the end must not reach the sink.
  odd.insert(odd.end(), {0x11, 0x22});
  expectPcmPlayed(play(engtest::pcmWav(2, 8000, 16, odd)), frames);
}

// An empty file is reported through the return value, unlike a refused header, and the play mode
// falls back from resume to sequence.
TEST(WavPlayback, EmptyFileEndsResumeMode) {
  thePlayer().settings.playMode = kPlayResume;
  Played r = play({});
  EXPECT_EQ(r.result, kResultEmptyFile);
  EXPECT_EQ(thePlayer().settings.playMode.load(), kPlaySequence);
}

// Each case damages one or two fields of the same good file, so the expected code can be traced to
// that field. A refused header is not a failure of the loop: the result stays 0, the code goes to
// trackError and no output is made.
TEST(WavPlayback, RefusedHeaders) {
  Bytes good = engtest::pcmWav(2, 44100, 16, engtest::noise16(1000, 9));
  Bytes notRiff = good;
  notRiff[0] = 'X';
  Bytes notWave = good;
  notWave[14] = 'X';  // "WAVEfmX"
  Bytes adpcm = good;
  // Offset 20 is the format tag: 1 is PCM, 2 is MS ADPCM and 0x31 is GSM 6.10.
  adpcm[20] = 2;
  Bytes gsmNoData = good;
  gsmNoData[20] = 0x31;
  gsmNoData[36] = 'x';  // no "data" in bytes 40..63 either
  const std::pair<const Bytes*, uint32_t> cases[] = {
      {&notRiff, kWavNotRiff}, {&notWave, kWavNotWaveFmt}, {&adpcm, kWavBadFormatTag}, {&gsmNoData, kWavNoGsmData}};
  for (const auto& [file, code] : cases) {
    SCOPED_TRACE(code);
    Played r = play(*file);
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.trackError, code);
    EXPECT_FALSE(r.output);
  }
}

// RIFF files whose data does not follow a 16-byte "fmt " chunk at byte
// 44, as ffmpeg and other programs write them.
struct Layout {
  uint16_t tag = 1;       // the "fmt " tag; 0xFFFE: extensible with sub-format `subTag`
  uint16_t subTag = 1;
  uint16_t channels = 2;
  uint16_t bits = 16;
  uint32_t fmtBytes = 16;  // 16, 18 (cbSize 0) or 40 (extensible)
  std::vector<std::pair<std::string, Bytes>> before;  // chunks between "fmt " and "data"
  bool unknownSize = false;                           // data size 0xFFFFFFFF
};

// Builds a RIFF file chunk by chunk: "fmt ", the extra chunks in their given order, then "data".
// The size written for "fmt " is the length actually built, so fmtBytes has to be 16, 18 or 40 for
// the two to agree.
Bytes layoutWav(const Layout& l, const Bytes& data) {
  auto chunk = [](Bytes& f, const std::string& id, const Bytes& body) {
    f.insert(f.end(), id.begin(), id.end());
    engtest::putLe(f, static_cast<uint32_t>(body.size()), 4);
    f.insert(f.end(), body.begin(), body.end());
    // The size field above leaves the pad out, as RIFF requires. A reader has to add it by itself:
    // a 3-byte chunk takes 8 + 3 + 1 = 12 bytes.
    if (body.size() % 2) f.push_back(0);  // the pad byte of an odd chunk
  };
  Bytes fmt;
  const uint32_t rate = 22050;
  engtest::putLe(fmt, l.tag, 2);
  engtest::putLe(fmt, l.channels, 2);
  engtest::putLe(fmt, rate, 4);
  // Byte rate and block alignment follow from the other fields: 16-bit stereo gives 22050 * 2 * 16
  // / 8 = 88200 bytes a second and 4 bytes a frame.
  engtest::putLe(fmt, rate * l.channels * l.bits / 8, 4);
  engtest::putLe(fmt, static_cast<uint32_t>(l.channels * l.bits / 8), 2);
  engtest::putLe(fmt, l.bits, 2);
  // This is cbSize, the number of format bytes after it: 0 for an 18-byte chunk and 22 for a
  // 40-byte one.
  if (l.fmtBytes >= 18) engtest::putLe(fmt, l.fmtBytes - 18, 2);
  if (l.fmtBytes == 40) {
    engtest::putLe(fmt, l.bits, 2);  // valid bits
    // The channel mask: 4 is front centre for mono, 3 is front left and right. Any channel count
    // but 1 gets the stereo mask.
    engtest::putLe(fmt, l.channels == 1 ? 4 : 3, 4);
    // subTag and the 14 bytes after it fill the 16-byte sub-format field, which brings the chunk
    // to 16 + 2 + 2 + 4 + 16 = 40 bytes.
    engtest::putLe(fmt, l.subTag, 2);
    fmt.insert(fmt.end(), {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
  }
  Bytes f = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  chunk(f, "fmt ", fmt);
  for (const auto& [id, body] : l.before) chunk(f, id, body);
  f.insert(f.end(), {'d', 'a', 't', 'a'});
  engtest::putLe(f, l.unknownSize ? 0xFFFFFFFFu : static_cast<uint32_t>(data.size()), 4);
  // The data comes last and gets no pad byte, not even when its length is odd, as with the 30001
  // bytes of the 8-bit mono case.
  f.insert(f.end(), data.begin(), data.end());
  // The RIFF size leaves out the first 8 bytes of the file and is known only now, so it is patched
  // over the zeros written at offset 4.
  const uint32_t riff = l.unknownSize ? 0xFFFFFFFFu : static_cast<uint32_t>(f.size() - 8);
  for (int i = 0; i < 4; ++i) f[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
  return f;
}

// Puts the data at other places than byte 44 and checks that neither the chunks before it nor
// their pad bytes are played. With the LIST chunk the data starts at 12 + 24 + 34 + 8 = 78.
TEST(WavPlayback, ChunksAreWalkedToTheData) {
  const Bytes list = {'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 14, 0, 0, 0, 'L', 'a', 'v', 'f',
                      '5', '9', '.', '2', '7', '.', '1', '0', '0', 0};
  const Bytes fact = {0x10, 0x27, 0, 0};
  // Chunk bytes that would be heard as a click or noise if they were played.
  const Bytes odd = {0xFF, 0x7F, 0x80};
  struct Case {
    const char* name;
    Layout layout;
  };
  Layout ffmpeg;
  ffmpeg.before = {{"LIST", list}};
  Layout fmt18;
  fmt18.fmtBytes = 18;
  fmt18.before = {{"fact", fact}};
  Layout oddChunk;
  oddChunk.before = {{"JUNK", odd}, {"LIST", list}};
  Layout extensible16;
  extensible16.tag = 0xFFFE;
  extensible16.fmtBytes = 40;
  Layout extensible8 = extensible16;
  extensible8.bits = 8;
  extensible8.channels = 1;
  Layout piped = ffmpeg;
  piped.unknownSize = true;
  const Case cases[] = {{"ffmpeg's LIST chunk", ffmpeg},   {"18-byte fmt and fact", fmt18},
                        {"odd chunk padded", oddChunk},    {"extensible 16-bit stereo", extensible16},
                        {"extensible 8-bit mono", extensible8}, {"size unknown (piped)", piped}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes data = c.layout.bits == 16 ? engtest::noise16(30001u * c.layout.channels, 11)
                                           : engtest::noiseBytes(30001u * c.layout.channels, 11);
    Played r = play(layoutWav(c.layout, data));
    expectPcmPlayed(r, data);
    // Holds for the extensible files too: their tag 0xFFFE has been replaced by the sub-format 1.
    EXPECT_EQ(thePlayer().format.formatTag.load(), 1u);
    EXPECT_EQ(engtest::getLe(r.file, 34, 2), c.layout.bits);
    // For the piped file the header says 0xFFFFFFFF, so the size must come from the file's real
    // length: 30001 * 2 * 2 = 120004 bytes.
    EXPECT_EQ(thePlayer().cache.wavDataSize.load(), data.size());
  }
}

// All five layouts give the same error code, so refusedFormat is what tells them apart. Its text
// is compared literally: a change of wording in the player has to be made here as well.
TEST(WavPlayback, UnsupportedFormatsSayWhich) {
  Layout pcm24;
  pcm24.bits = 24;
  Layout float32;
  float32.tag = 3;
  float32.bits = 32;
  // Tag 0xFFFE alone does not decide the matter. The sub-format 3 does, so the text must be the
  // same as for a plain float file.
  Layout extensibleFloat;
  extensibleFloat.tag = 0xFFFE;
  extensibleFloat.fmtBytes = 40;
  extensibleFloat.subTag = 3;
  extensibleFloat.bits = 32;
  Layout eight;
  eight.channels = 8;
  Layout adpcm;
  adpcm.tag = 2;
  adpcm.bits = 4;
  const std::pair<Layout, std::string> cases[] = {{pcm24, "24-bit PCM"},
                                                  {float32, "floating point"},
                                                  {extensibleFloat, "floating point"},
                                                  {eight, "8 channels"},
                                                  {adpcm, "MS ADPCM"}};
  for (const auto& [layout, why] : cases) {
    SCOPED_TRACE(why);
    Played r = play(layoutWav(layout, engtest::noiseBytes(48000, 12)));
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.trackError, kWavBadFormatTag);
    EXPECT_FALSE(r.output);
    EXPECT_EQ(std::string(thePlayer().format.refusedFormat), why);
  }
  // A playable file leaves no reason behind.
  Played ok = play(layoutWav(Layout(), engtest::noise16(1000, 13)));
  EXPECT_EQ(ok.trackError, 0u);
  // The last refused file left "MS ADPCM" here; the first character being 0 means the text is
  // empty again.
  EXPECT_EQ(thePlayer().format.refusedFormat[0], 0);
}

// Checks how the ring's depth follows from the cache and the settings. Each play must still be
// exact, so a changed ring may not cost or add a byte.
TEST(WavPlayback, RingChoice) {
  Bytes data = engtest::noise16(50000, 10);
  Bytes track = engtest::pcmWav(2, 44100, 16, data);
  Options deep;
  deep.seconds = 16;
  deep.blocks = 32;
  // A track in memory needs no deep buffer.
  expectPcmPlayed(play(track, deep), data);
  EXPECT_EQ(g_ring.blocks.load(), 8u);
  EXPECT_EQ(g_ring.seconds.load(), 1u);
  // Otherwise the setting holds.
  deep.cacheKb = 64;
  // The track's 100000 data bytes exceed both the 64 KB setting (65536) and the 96 KB minimum
  // (98304), so it cannot lie in memory whole and the requested 16 seconds in 32 blocks are used.
  expectPcmPlayed(play(track, deep), data);
  EXPECT_EQ(g_ring.blocks.load(), 32u);
  EXPECT_EQ(g_ring.seconds.load(), 16u);
  // An unknown seconds value is taken as 1 with 8 blocks.
  deep.seconds = 3;
  expectPcmPlayed(play(track, deep), data);
  EXPECT_EQ(g_ring.blocks.load(), 8u);
  // The corrected value is written back to the setting, so the 3 is gone after the track. The
  // requested 32 blocks gave way to 8 as well.
  EXPECT_EQ(thePlayer().settings.bufferSeconds[kModeWav].load(), 1);
}

// A GSM 6.10 WAV file together with the place of its data, so that libgsm can decode the same
// bytes the loop plays.
struct GsmFixture {
  Bytes file;           // as sox wrote it
  uint32_t dataOffset;  // of the GSM bytes
  uint32_t dataSize;
};

// Has sox write a tone and convert it to GSM 6.10, then walks the chunks to the data. Returns
// false if a sox run fails, the result is not GSM or no "data" chunk is found; the offsets in g
// count only after true.
bool makeSoxGsm(GsmFixture& g) {
  std::string dir = testsupport::scratchDir();
  std::string tone = dir + "/tone.wav", gsmPath = dir + "/gsm.wav";
  // 1.7 seconds at 8000 Hz are 13600 samples, or 42.5 GSM blocks of 320, so the tone does not end
  // on a block boundary.
  if (testsupport::run("sox -q -n -r 8000 -c 1 -b 16 " + testsupport::shellQuote(tone) +
                       " synth 1.7 sine 440 vol 0.5") != 0)
    return false;
  if (testsupport::run("sox -q " + testsupport::shellQuote(tone) + " -e gsm-full-rate " +
                       testsupport::shellQuote(gsmPath)) != 0)
    return false;
  g.file = testsupport::readFile(gsmPath);
  if (g.file.size() < 64 || engtest::getLe(g.file, 20, 2) != 0x31) return false;
  for (uint32_t at = 12; at + 8 <= g.file.size();) {
    uint32_t size = engtest::getLe(g.file, at + 4, 4);
    if (std::memcmp(&g.file[at], "data", 4) == 0) {
      g.dataOffset = at + 8;
      // Limits the size to what the file holds, so that gsmDecode does not read past its end.
      g.dataSize = std::min<uint32_t>(size, static_cast<uint32_t>(g.file.size()) - g.dataOffset);
      return true;
    }
    // Steps over the 8-byte chunk header, the body and the pad byte of an odd size: a chunk of 3
    // bytes at 36 puts the next one at 48.
    at += 8 + size + (size & 1);
  }
  return false;
}

// libgsm's own decoding of WAV-flavour data: two frames (33 + 32 bytes) per
// 65-byte block.
std::vector<int16_t> gsmDecode(const uint8_t* data, uint32_t bytes) {
  std::vector<int16_t> pcm;
  // One decoder serves the whole track because GSM decoding carries filter state from frame to
  // frame. A new one for each block would give other samples.
  gsm g = gsm_create();
  int one = 1;
  // With this option libgsm expects frames of 33 and 32 bytes in turn. The second starts in the
  // middle of a byte and takes its first four bits from the state the first one left, so the two
  // calls below must stay in pairs and in this order.
  gsm_option(g, GSM_OPT_WAV49, &one);
  Bytes block(65);
  // An incomplete block at the end is dropped: 140 bytes give two blocks, or 640 samples.
  for (uint32_t at = 0; at + 65 <= bytes; at += 65) {
    std::memcpy(block.data(), data + at, 65);
    int16_t out[320];
    gsm_decode(g, block.data(), out);
    gsm_decode(g, block.data() + 33, out + 160);
    pcm.insert(pcm.end(), out, out + 320);
  }
  gsm_destroy(g);
  return pcm;
}

// Takes the bytes in the machine's own order, which on a little-endian machine is that of the WAV
// data. A single byte left at the end is ignored.
std::vector<int16_t> samples16(const Bytes& payload) {
  std::vector<int16_t> s(payload.size() / 2);
  std::memcpy(s.data(), payload.data(), s.size() * 2);
  return s;
}

TEST(WavPlayback, GsmFromSoxPlaysAsLibgsmDecodes) {
  TARVO_REQUIRE_PROGRAM("sox");
  GsmFixture g;
  ASSERT_TRUE(makeSoxGsm(g)) << "sox did not make a GSM 6.10 WAV file";
  std::vector<int16_t> expect = gsmDecode(g.file.data() + g.dataOffset, g.dataSize);
  Options o;
  o.seconds = 1;
  o.blocks = 8;
  Played r = play(g.file, o);
  ASSERT_EQ(r.result, 0u);
  ASSERT_EQ(r.trackError, 0u);
  // The sink gets decoded samples and not GSM bytes, so its header must say 16-bit mono.
  EXPECT_EQ(engtest::getLe(r.file, 22, 2), 1u);
  EXPECT_EQ(engtest::getLe(r.file, 34, 2), 16u);
  EXPECT_EQ(samples16(r.payload), expect);
  // The GSM ring: seconds rounded up to 2 with as many blocks, and the
  // rounded value kept in the setting.
  EXPECT_EQ(g_ring.blocks.load(), 2u);
  // The ring is measured in GSM bytes: 1625 / 65 = 25 blocks, and 25 * 320 = 8000 samples are one
  // second at 8000 Hz. Decoded, the same second takes 16000 bytes.
  EXPECT_EQ(g_ring.blockBytes.load(), 1625u);
  EXPECT_EQ(thePlayer().settings.bufferSeconds[kModeWav].load(), 2);
  // 16 seconds need no rounding, and the number of blocks again follows the seconds and not the 8
  // in o.blocks.
  o.seconds = 16;
  ASSERT_EQ(play(g.file, o).result, 0u);
  EXPECT_EQ(g_ring.blocks.load(), 16u);
}

TEST(WavPlayback, GsmDataTagAt48StartsTheDataAt56) {
  TARVO_REQUIRE_PROGRAM("sox");
  GsmFixture g;
  ASSERT_TRUE(makeSoxGsm(g)) << "sox did not make a GSM 6.10 WAV file";
  // RIFF header, a 20-byte fmt chunk, an empty 8-byte chunk, then data.
  Bytes f(g.file.begin(), g.file.begin() + 40);
  f[16] = 20;
  f.insert(f.end(), {'p', 'a', 'd', ' ', 0, 0, 0, 0});
  f.insert(f.end(), {'d', 'a', 't', 'a'});
  engtest::putLe(f, g.dataSize, 4);
  ASSERT_EQ(f.size(), 56u);
  f.insert(f.end(), g.file.begin() + g.dataOffset, g.file.begin() + g.dataOffset + g.dataSize);
  Played r = play(f);
  ASSERT_EQ(r.result, 0u);
  EXPECT_EQ(thePlayer().cache.dataStartOffset, 56u);
  EXPECT_EQ(samples16(r.payload), gsmDecode(f.data() + 56, g.dataSize));
}

// One call of ProcessWavBlock: the samples before and after it, first channel first, and the
// packed peaks it must return.
struct ProcessCase {
  const char* name;
  uint32_t channels, bits, stereoMode, vuMode;
  // Gains in dB for the first and the second input channel. They act on 16-bit samples; the 8-bit
  // case with +12 dB leaves 0x40 in the right channel as it is.
  int32_t gain0, gain1;
  std::vector<int32_t> in, out;
  // First channel in the low 16 bits, second in the high 16, and 0 when vuMode is 0. Mono puts its
  // peak in both halves.
  uint32_t peaks;
};

// Runs ProcessWavBlock on hand-made blocks. Gains cut toward zero: -14 at -15 dB is -14 / 5 =
// -2.8, so -2. Results are limited to 32767 either way, which turns -32768 into -32767 even at 0
// dB. Inverting an 8-bit sample is 256 minus the value, so 0x40 becomes 0xC0 and 0x80 stays.
TEST(WavPlayback, ProcessWavBlockArrangesGainsAndMeters) {
  // Peaks are twice the highest positive sample; negative ones do not count. For 1000, -2000, 300,
  // 7 the left gives 1000 * 2 = 2000 and the right 7 * 2 = 14. In 8 bits a step above the midpoint
  // 128 counts 512: 200 gives 72 * 512 = 36864.
  const ProcessCase cases[] = {
      {"LR", 2, 16, 0, 0, 0, 0, {1000, -2000}, {1000, -2000}, 0},
      {"RL swaps", 2, 16, 1, 0, 0, 0, {1000, -2000}, {-2000, 1000}, 0},
      {">< inverts the left", 2, 16, 2, 0, 0, 0, {1000, -2000}, {-1000, -2000}, 0},
      {"<> inverts the right and swaps", 2, 16, 3, 0, 0, 0, {1000, -2000}, {2000, 1000}, 0},
      {"+12 dB clamps", 2, 16, 0, 0, 12, 12, {10000, -10000}, {32767, -32767}, 0},
      {"-32768 is limited at 0 dB", 1, 16, 0, 0, 0, 0, {-32768}, {-32767}, 0},
      {"+3 and -6 dB truncate", 2, 16, 0, 0, 3, -6, {3, -3}, {4, -1}, 0},
      {"-15 dB divides by 5", 2, 16, 0, 0, -15, 24, {-14, 1000}, {-2, 16000}, 0},
      {"unknown step leaves it", 2, 16, 0, 0, 4, -1, {123, -456}, {123, -456}, 0},
      {"stereo peaks", 2, 16, 0, 1, 0, 0, {1000, -2000, 300, 7}, {1000, -2000, 300, 7}, 2000 | 14 << 16},
      {"mono peak twice", 1, 16, 0, 1, 0, 0, {3000, -5000}, {3000, -5000}, 6000 | 6000 << 16},
      {"8-bit >< inverts around the midpoint", 2, 8, 2, 0, 12, 12, {0x40, 0x40, 0x80, 0x00}, {0xC0, 0x40, 0x80, 0x00}, 0},
      {"8-bit peaks from the midpoint", 2, 8, 0, 1, 0, 0, {200, 0x80, 0x20, 0x81}, {200, 0x80, 0x20, 0x81},
       72 * 512 | 512 << 16},
      {"8-bit <> ", 2, 8, 3, 0, 0, 0, {0x10, 0x30}, {0xD0, 0x10}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlayerState& p = thePlayer();
    p.format.channelCount = c.channels;
    p.format.bitsPerSample = c.bits;
    p.format.blockAlign = c.bits / 8 * c.channels;
    p.format.channelGainDb[0] = c.gain0;
    p.format.channelGainDb[1] = c.gain1;
    p.settings.vuMode = static_cast<int32_t>(c.vuMode);
    Bytes buffer(c.in.size() * c.bits / 8);
    for (size_t i = 0; i < c.in.size(); ++i) {
      if (c.bits == 16) {
        int16_t s = static_cast<int16_t>(c.in[i]);
        std::memcpy(&buffer[2 * i], &s, 2);
      } else {
        buffer[i] = static_cast<uint8_t>(c.in[i]);
      }
    }
    // The samples are changed in place, in the buffer of a ring slot. Any slot will do as long as
    // the index passed to ProcessWavBlock is the same.
    OutputBlock& b = p.output.blockTable[5];
    b.header.lpData = reinterpret_cast<LPSTR>(buffer.data());
    b.header.dwBufferLength = static_cast<DWORD>(buffer.size());
    EXPECT_EQ(ProcessWavBlock(5, c.stereoMode), c.peaks);
    for (size_t i = 0; i < c.out.size(); ++i) {
      // Puts the sample together from its low and high byte; the cast restores the sign.
      int32_t got = c.bits == 16 ? static_cast<int16_t>(buffer[2 * i] | buffer[2 * i + 1] << 8) : buffer[i];
      EXPECT_EQ(got, c.out[i]) << i;
    }
    // The buffer dies with this pass of the loop, so the slot must not keep pointing to it. The
    // checks above are EXPECTs, which do not return early, so this line is reached after a
    // mismatch too.
    b.header.lpData = nullptr;
  }
}

std::atomic<int> g_refills{0};
std::atomic<int32_t> g_seekTo{0};
// Asks for a seek while the track plays, at a point that does not depend on timing: the third
// thread message with wParam 1. Testing for exactly 3 makes the request once, though the counter
// goes on.
void seekOnThirdRefill(const SpiedMessage& m) {
  if (m.kind == SpyKind::PostThread && m.wParam == 1 && ++g_refills == 3) {
    // The target is stored before the state that marks the request as pending, so a pending
    // request has its target in place.
    thePlayer().format.seekTarget = g_seekTo.load();
    thePlayer().format.seekState = 2;
  }
  // A single hook can be set, so the track end is passed on from here; the test needs the block
  // size in g_ring.
  watchTrackEnd(m);
}

// Seeks in the middle of a track of 400000 bytes and checks that the output is the start of the
// data followed by everything from the target on. It sets up the track itself because play()
// installs its own message hook.
TEST(WavPlayback, SeekRestartsAtTheDataAndSkipsToTheTarget) {
  Bytes data = engtest::noise16(200000, 11);
  Options o;
  o.cacheKb = 64;
  // Backwards, to a point already played, and forwards.
  for (int32_t target : {40000, 380000}) {
    SCOPED_TRACE(target);
    g_refills = 0;
    g_seekTo = target;
    std::string root = engtest::useScratchRoot();
    std::string out = root + "/played.wav";
    engtest::useSink("wav:" + out);
    engtest::placeTrack(root, "track.wav", engtest::pcmWav(2, 44100, 16, data));
    PlayerState& p = thePlayer();
    p.settings.mediaMode = kModeWav;
    p.settings.cacheSetting[kModeWav] = o.cacheKb;
    p.settings.minCacheKb = 96;
    p.settings.bufferSeconds[kModeWav] = 2;
    p.settings.ringBlockCount[kModeWav] = 16;
    p.output.outputFlags = kOutCloseAfterTrack;
    SetOutputVolume(0xFFFFFFFF, 0);
    TakeInitialVolume();
    SetMessageSpyHook(seekOnThirdRefill);
    ASSERT_EQ(PlayWavTrack(), 0u);
    SetMessageSpyHook(nullptr);
    EXPECT_EQ(p.format.seekState.load(), 0u);
    Bytes payload = engtest::wavPayload(testsupport::readFile(out));
    const size_t block = g_ring.blockBytes;
    const size_t tail = data.size() - target;
    // Something must have been played before the seek. The check also keeps the unsigned
    // subtraction below from wrapping.
    ASSERT_GT(payload.size(), tail);
    const size_t head = payload.size() - tail;
    // What was heard before the seek consists of whole blocks. For target 40000 the tail is 360000
    // bytes, and the rest of the payload must divide by the block size.
    ASSERT_EQ(head % block, 0u);
    EXPECT_TRUE(std::equal(payload.begin(), payload.begin() + head, data.begin()));
    EXPECT_TRUE(std::equal(data.begin() + target, data.end(), payload.begin() + head));
  }
}

std::atomic<int> g_loaderReads{0};
// Called for each file read. It requests the stop at the second one, the loader's first chunk, and
// the pause keeps the loader busy while the loop deals with the stop.
void slowReadAndStop(DWORD) {
  if (++g_loaderReads == 2) thePlayer().control.stopRequest = 1;
  Sleep(10);
}

// A stop during loading does not cut the loader short: PlayWavTrack returns after the whole file
// has been read and the loader is idle. A failed track behaves differently, as the last test
// shows.
TEST(WavPlayback, StopWaitsUntilTheLoaderIsIdle) {
  Bytes data = engtest::noise16(1000000, 12);
  Options o;
  o.cacheKb = 4096;
  o.loader = 1;
  o.initialLoadKb = 16;
  g_loaderReads = 0;
  TestSetReadFileObserver(slowReadAndStop);
  Played r = play(engtest::pcmWav(2, 44100, 16, data), o);
  TestSetReadFileObserver(nullptr);
  EXPECT_EQ(r.result, 0u);
  // Header, first chunk, and every 128 KB piece of the rest were read.
  const int rest = static_cast<int>((data.size() - 16384 + 131071) / 131072);
  EXPECT_EQ(g_loaderReads.load(), 1 + 1 + rest);
  EXPECT_EQ(thePlayer().cache.loaderBusy.load(), 0u);
  EXPECT_EQ(thePlayer().control.stopRequest.load(), 0);
  ASSERT_TRUE(r.output);
  ASSERT_LE(r.payload.size(), data.size() + g_ring.blockBytes);
  // The stop may come at any point, so just the part that was played is compared with the start of
  // the data.
  size_t common = std::min(r.payload.size(), data.size());
  EXPECT_TRUE(std::equal(r.payload.begin(), r.payload.begin() + common, data.begin()));
}

// Feeds the loop three kinds of bad files: pure noise, a good file with random header fields, and
// a good file cut short. Each must return with one of the known results. The seeds are fixed, so a
// failing index can be played again.
TEST(WavPlayback, DamagedFilesEndCleanly) {
  Bytes good = engtest::pcmWav(2, 22050, 16, engtest::noise16(30000, 13));
  std::vector<Bytes> files;
  for (uint32_t seed = 1; seed <= 20; ++seed) files.push_back(engtest::noiseBytes(seed * 37, seed));
  for (uint32_t seed = 1; seed <= 30; ++seed) {
    // A plausible header with random fields.
    Bytes f = good;
    Bytes junk = engtest::noiseBytes(24, seed + 100);
    // Overwrites bytes 20 to 43: the format fields, the "data" tag and the data size. "RIFF" and
    // "fmt " stay, so the damage gets past the first checks.
    std::copy(junk.begin(), junk.end(), f.begin() + 20);
    // A random tag would mostly be refused at once. Odd seeds therefore get a supported one: 1, 5,
    // 9 and so on become GSM; 3, 7, 11 and so on become PCM.
    if (seed % 2) {
      f[20] = seed % 4 == 1 ? 0x31 : 1;
      f[21] = 0;
    }
    files.push_back(f);
  }
  // Cuts on both sides of field boundaries: 12 ends the RIFF header, 44 ends the whole header, and
  // 43 and 45 lie one byte to either side. Length 0 is the empty file.
  for (size_t cut : {0, 3, 11, 12, 20, 36, 43, 44, 45, 1000}) files.emplace_back(good.begin(), good.begin() + cut);
  int played = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(i);
    Played r = play(files[i]);
    EXPECT_TRUE(r.result == 0 || r.result == kResultEmptyFile || r.result == kResultNoMemory || r.result == 97 ||
                r.result == WAVERR_BADFORMAT)
        << r.result;
    if (r.output) {
      ++played;
      ASSERT_GE(r.file.size(), 44u);
      // However the track ended, the sink's header must give the data size that was really
      // written.
      EXPECT_EQ(engtest::getLe(r.file, 40, 4), r.file.size() - 44);
    }
  }
  // Without this the test would also pass if each file were refused before playing.
  EXPECT_GT(played, 0);
}

}  // namespace

namespace {

// The file that the three functions below serve in place of a network share. The test fills it
// before it installs them.
Bytes g_desktopFile;
std::atomic<int> g_desktopCloses{0};

// Knows a single path and returns a made-up handle, which desktopRead checks, so a read with
// another handle fails.
uint32_t desktopOpen(const WCHAR* path, HANDLE* file, uint32_t* size) {
  if (std::u16string(path) != u"\\\\desk\\song.wav") return ERROR_FILE_NOT_FOUND;
  *file = reinterpret_cast<HANDLE>(static_cast<intptr_t>(42));
  *size = static_cast<uint32_t>(g_desktopFile.size());
  return 0;
}

uint32_t desktopRead(HANDLE file, uint32_t* offset, uint32_t* count, uint8_t* buffer) {
  if (file != reinterpret_cast<HANDLE>(static_cast<intptr_t>(42))) return ERROR_INVALID_HANDLE;
  // Cuts the request at the end of the file: with 1000 bytes, offset 900 and count 200 give 100.
  // At the end the count is 0 and the call still succeeds. Offset and count are updated for the
  // caller.
  uint32_t n = *offset >= g_desktopFile.size() ? 0 : std::min<uint32_t>(*count, g_desktopFile.size() - *offset);
  std::memcpy(buffer, g_desktopFile.data() + *offset, n);
  *offset += n;
  *count = n;
  return 0;
}

uint32_t desktopClose(HANDLE) {
  g_desktopCloses++;
  return 0;
}

// Plays a track that exists nowhere on disk, so its bytes can come only from the installed
// operations. The 300000 data bytes do not fit the 64 KB cache setting, so reading goes on while
// the track plays.
TEST(WavPlayback, DesktopTrackPlaysThroughTheNetworkOperations) {
  Bytes data = engtest::noise16(150000, 14);
  g_desktopFile = engtest::pcmWav(2, 44100, 16, data);
  g_networkFileOps = {desktopOpen, desktopRead, desktopClose};
  std::string root = engtest::useScratchRoot();
  std::string out = root + "/played.wav";
  engtest::useSink("wav:" + out);
  PlayerState& p = thePlayer();
  std::u16string path = u"\\\\desk\\song.wav";
  ASSERT_TRUE(HandTrackToLoop(p.control, path, 2));
  p.settings.mediaMode = kModeWav;
  p.settings.cacheSetting[kModeWav] = 64;
  p.settings.minCacheKb = 96;
  p.settings.bufferSeconds[kModeWav] = 2;
  p.settings.ringBlockCount[kModeWav] = 16;
  p.output.outputFlags = kOutCloseAfterTrack;
  TakeInitialVolume();
  ASSERT_EQ(PlayWavTrack(), 0u);
  // The handle is closed exactly once, by the loop itself.
  EXPECT_EQ(g_desktopCloses.load(), 1);
  Bytes payload = engtest::wavPayload(testsupport::readFile(out));
  ASSERT_GE(payload.size(), data.size());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), payload.begin()));
  // The operations are global; clearing them keeps later tests from reading through these
  // functions.
  g_networkFileOps = {nullptr, nullptr, nullptr};
}

// Sets up by hand what a remote track would leave at its end, then calls EndRemoteTrack alone. It
// must free the cache and reset the track's state, but keep the device, the ring and the file
// handle.
TEST(WavPlayback, RemoteCleanUpLeavesDeviceRingAndFile) {
  PlayerState& p = thePlayer();
  engtest::useSink("fast");
  p.format.formatTag = WAVE_FORMAT_PCM;
  p.format.channelCount = 2;
  p.format.bitsPerSample = 16;
  p.format.blockAlign = 4;
  p.format.wavBytesPerSecond = 176400;
  p.settings.mediaMode = kModeWav;
  ASSERT_EQ(OpenOutput(2, 44100, 0), 0u);
  ASSERT_EQ(PrepareRing(2, 16, 2, 44100), 0u);
  p.cache.cacheBuf = static_cast<uint8_t*>(PagesAlloc(0, 65536));
  p.cache.cacheBufSize = 65536;
  // A made-up handle that is compared and not used for reading.
  HANDLE file = reinterpret_cast<HANDLE>(static_cast<intptr_t>(99));
  p.cache.trackFile = file;
  // These fields get values other than the expected ones, so the checks below can see that they
  // were reset.
  p.control.stopRequest = 1;
  p.format.writtenPos = 500;
  p.format.playedPos = 400;
  p.settings.playMode = kPlayResume;
  // Empties the record, so that the one message counted below is the one EndRemoteTrack posts.
  TakeSpiedMessages();
  EXPECT_EQ(EndRemoteTrack(1024), 1024u);
  EXPECT_EQ(p.cache.cacheBuf.load(), nullptr);
  EXPECT_EQ(p.cache.cacheBufSize.load(), 65536u);  // kept for result 1024
  EXPECT_EQ(p.control.stopRequest.load(), 0);
  EXPECT_EQ(p.format.writtenPos.load(), 0);
  EXPECT_EQ(p.format.playedPos.load(), 0u);
  EXPECT_EQ(p.settings.playMode.load(), kPlaySequence);
  EXPECT_EQ(IsOutputOpen(), 1u);
  EXPECT_NE(p.output.ringMemory.load(), nullptr);
  EXPECT_EQ(p.cache.trackFile.load(), file);
  auto posted = TakeSpiedMessages();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].wParam, 3u);
  EXPECT_EQ(posted[0].lParam, 0);
  // The made-up handle is taken out before anything could try to close it. Ring and device, which
  // EndRemoteTrack leaves alone, are released here, the ring first because its blocks belong to
  // the open device.
  p.cache.trackFile = INVALID_HANDLE_VALUE;
  ReleaseRing(1);
  CloseOutput();
}

}  // namespace

namespace {

// Sets up a local track of 16-bit stereo noise for a loop started by the
// test itself; the sink's file is returned.
std::string prepareTrack(const Bytes& data, const std::string& sink, int32_t cacheKb) {
  std::string root = engtest::useScratchRoot();
  std::string out = root + "/played.wav";
  // "wav" stands for the file in the scratch root. Other sink names are passed on as they are, and
  // the returned path is then not written.
  engtest::useSink(sink == "wav" ? "wav:" + out : sink);
  engtest::placeTrack(root, "track.wav", engtest::pcmWav(2, 44100, 16, data));
  PlayerState& p = thePlayer();
  p.settings.mediaMode = kModeWav;
  p.settings.cacheSetting[kModeWav] = cacheKb;
  p.settings.minCacheKb = 96;
  p.settings.bufferSeconds[kModeWav] = 2;
  p.settings.ringBlockCount[kModeWav] = 16;
  p.output.outputFlags = kOutCloseAfterTrack;
  SetOutputVolume(0xFFFFFFFF, 0);
  TakeInitialVolume();
  return out;
}

// Runs the loop on its own thread, as in the player, and stops it from this one. The 882000 bytes
// last five seconds at 176400 bytes a second, which leaves time to stop in the middle.
TEST(WavPlayback, StopFromTheWindowThreadEndsTheTrack) {
  Bytes data = engtest::noise16(44100 * 2 * 5, 15);  // five seconds
  prepareTrack(data, "null", 4096);
  // A start value that PlayWavTrack is not expected to return, so the 0 checked below must come
  // from the loop.
  std::atomic<uint32_t> result{12345};
  std::thread play([&] { result = PlayWavTrack(); });
  while (thePlayer().output.blocksDone < 2) Sleep(5);
  // What the stop command does: ask the loop to stop and free its blocks.
  thePlayer().control.stopRequest = 1;
  // Comes after the stop request: when the loop gets its blocks back it already finds the request
  // and does not fill them again.
  ResetOutput();
  play.join();
  EXPECT_EQ(result.load(), 0u);
  EXPECT_EQ(thePlayer().output.ringMemory.load(), nullptr);
  EXPECT_EQ(thePlayer().control.stopRequest.load(), 0);
  EXPECT_EQ(IsOutputOpen(), 0u);
}

// The times are cleared when the track ends, so they have to be read while it plays, from this
// thread.
TEST(WavPlayback, LoopReportsItsCpuLoadWhilePlaying) {
  Bytes data = engtest::noise16(44100 * 2 * 2, 16);  // two seconds
  prepareTrack(data, "null", 4096);
  std::atomic<bool> done{false};
  std::thread play([&] {
    PlayWavTrack();
    done = true;
  });
  uint32_t wall = 0, cpu = 0;
  while (!done) {
    uint32_t w = thePlayer().format.wallMs, c = thePlayer().format.cpuMs;
    // Keeps the highest wall time and the CPU time read next to it. The two are separate reads and
    // may come from different updates, which the 20 ms allowed below make room for.
    if (w > wall) {
      wall = w;
      cpu = c;
    }
    Sleep(2);
  }
  play.join();
  EXPECT_GT(wall, 0u);
  EXPECT_LE(cpu, wall + 20);
  EXPECT_EQ(thePlayer().format.wallMs.load(), 0u);  // cleared at the end
}

std::atomic<int> g_reads{0};
// Counts the file reads and slows each one down, so the loader is still near the start of the file
// when the test ends the track.
void countRead(DWORD) {
  g_reads++;
  Sleep(5);
}

// Performs the first steps of a track one by one instead of calling PlayWavTrack, so that it can
// fail right after the first chunk. The loader must then give up the rest of the 1000000 data
// bytes.
TEST(WavPlayback, FailedTrackTellsTheLoaderToStopAfterItsFirstChunk) {
  Bytes data = engtest::noise16(500000, 17);
  prepareTrack(data, "fast", 4096);
  PlayerState& p = thePlayer();
  p.settings.loadDecodeOn[kModeWav] = 1;
  p.settings.initialLoadKb[kModeWav] = 16;
  p.cache.useLoader = 1;
  ASSERT_EQ(StartLoader(kLoaderWav), 0u);
  ASSERT_EQ(OpenTrackFile(), 0u);
  ASSERT_EQ(AllocateCache(), 0u);
  // No header has been read in this test, so loading starts at the beginning of the file.
  p.cache.dataStartOffset = 0;
  g_reads = 0;
  TestSetReadFileObserver(countRead);
  ASSERT_EQ(RefillCache(), 0u);  // returns with the first chunk in
  // The error passes through unchanged, while the clean-up waits for the loader before the cache
  // it writes to is freed.
  EXPECT_EQ(EndWavTrack(87), 87u);
  TestSetReadFileObserver(nullptr);
  EXPECT_EQ(g_reads.load(), 1);
  EXPECT_EQ(p.cache.loaderBusy.load(), 0u);
  EXPECT_EQ(p.cache.cacheBuf.load(), nullptr);
  // Cleared along with the buffer here, whereas the remote clean-up with result 1024 keeps the
  // size.
  EXPECT_EQ(p.cache.cacheBufSize.load(), 0u);
  EXPECT_EQ(p.cache.trackFile.load(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(p.control.stopRequest.load(), 0);
}

}  // namespace
