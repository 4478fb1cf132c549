// Wave-out service: queueing and hand-back, pause, reset, volume, formats,
// the sinks and their failures.
#include <fcntl.h>
#include <gsm.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/sinks.h"
#include "platform/audio/waveout.h"
#include "tests/support/support.h"

namespace {

// Exercises the wave-out calls end to end: a test names a sink in the QMTARVO_AUDIO environment
// variable, opens a device, queues headers and checks what is handed back, when and in which
// order. The fixture passes its record of callbacks as the instance value, so opens, closes and
// finished headers collect there. That record is locked because callbacks may run on the device's
// own thread while the test polls the count. The order is fixed: choose the sink, open, prepare,
// write, wait for the returns, unprepare, close. Tests on file-writing sinks then read the file
// back and compare it with the blocks.
struct Returned {
  std::mutex lock;
  std::vector<WAVEHDR*> headers;
  std::atomic<int> opens{0}, closes{0};
  size_t count() {
    std::lock_guard<std::mutex> g(lock);
    return headers.size();
  }
};

// The instance value carries the address of a Returned, which must outlive the device. Opens and
// closes are bare atomics, so the lock is taken only for WOM_DONE, where p1 is the header handed
// back.
void recordCallback(HWAVEOUT, UINT msg, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR) {
  auto* r = reinterpret_cast<Returned*>(instance);
  if (msg == WOM_OPEN) r->opens++;
  if (msg == WOM_CLOSE) r->closes++;
  if (msg != WOM_DONE) return;
  std::lock_guard<std::mutex> g(r->lock);
  r->headers.push_back(reinterpret_cast<WAVEHDR*>(p1));
}

// Derives the dependent fields so that they agree: 2 channels of 16 bits give a block alignment of
// 4, and at 44100 Hz 176400 bytes a second. Nothing is checked here, which lets the format test
// build refused formats such as 24-bit or rate 0.
WAVEFORMATEX pcmFormat(WORD channels, DWORD rate, WORD bits) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  f.wBitsPerSample = bits;
  return f;
}

// A block of 65 bytes holds 320 samples, so 8000 Hz gives 8000 / 320 * 65 = 1625 bytes a second.
// The division comes first and drops any remainder. cbSize is 2 for the one WORD,
// wSamplesPerBlock, that follows the wfx part.
GSM610WAVEFORMAT gsmFormat(DWORD rate) {
  GSM610WAVEFORMAT g{};
  g.wfx.wFormatTag = WAVE_FORMAT_GSM610;
  g.wfx.nChannels = 1;
  g.wfx.nSamplesPerSec = rate;
  g.wfx.nAvgBytesPerSec = rate / 320 * 65;
  g.wfx.nBlockAlign = 65;
  g.wfx.cbSize = 2;
  g.wSamplesPerBlock = 320;
  return g;
}

// The variable belongs to the whole process and keeps its value after a test ends, so a test sets
// its own sink before it opens a device.
void useSink(const std::string& sink) { setenv("QMTARVO_AUDIO", sink.c_str(), 1); }

// The condition is tested before the clock, so one that already holds succeeds whatever the limit.
// On a timeout the result is false and the caller's assertion reports it.
bool waitFor(const std::function<bool()>& cond, int ms = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Both vectors get their full size in the constructor and must not grow afterwards: the device
// keeps pointers to the headers, the headers point into data, and tests compare header addresses.
// A copy would still point into the buffers of the original.
struct Blocks {
  std::vector<std::vector<uint8_t>> data;
  std::vector<WAVEHDR> headers;
  Blocks(size_t n, size_t bytes) : data(n, std::vector<uint8_t>(bytes)), headers(n) {
    for (size_t i = 0; i < n; ++i) {
      headers[i] = WAVEHDR{};
      headers[i].lpData = reinterpret_cast<LPSTR>(data[i].data());
      headers[i].dwBufferLength = static_cast<DWORD>(bytes);
    }
  }
};

class WaveOut : public ::testing::Test {
 protected:
  // The volume is shared by the device and outlasts a handle, so a level left by an earlier test
  // would scale the samples that the file tests compare.
  void SetUp() override { waveOutSetVolume(nullptr, 0xFFFFFFFF); }
  MMRESULT open(const WAVEFORMATEX* f, DWORD flags = CALLBACK_FUNCTION | WAVE_FORMAT_DIRECT) {
    return waveOutOpen(&h, 0, f, reinterpret_cast<DWORD_PTR>(&recordCallback),
                       reinterpret_cast<DWORD_PTR>(&r), flags);
  }
  void prepareAll(Blocks& b) {
    for (auto& hd : b.headers) ASSERT_EQ(waveOutPrepareHeader(h, &hd, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  void writeAll(Blocks& b) {
    for (auto& hd : b.headers) ASSERT_EQ(waveOutWrite(h, &hd, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  // A header counts as returned inside its WOM_DONE callback, and stays
  // prepared until that callback has returned: give it that moment.
  void closeAll(Blocks& b) {
    for (auto& hd : b.headers)
      ASSERT_TRUE(waitFor([&] { return waveOutUnprepareHeader(h, &hd, sizeof(WAVEHDR)) == MMSYSERR_NOERROR; }));
    // Close is refused with WAVERR_STILLPLAYING while blocks are queued, so it comes after every
    // header has been unprepared.
    ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
  }
  HWAVEOUT h = nullptr;
  Returned r;
};

// Skips the 44-byte header of the files written here. A shorter file records a failure and gives
// an empty vector, so the iterator never starts beyond the end.
std::vector<uint8_t> wavData(const std::vector<uint8_t>& file) {
  EXPECT_GE(file.size(), 44u);
  if (file.size() < 44) return {};
  return std::vector<uint8_t>(file.begin() + 44, file.end());
}

// The top byte is widened to unsigned before its shift, because a set high bit would not fit in an
// int; the lower three bytes do fit. Bytes 44 AC 00 00 give 0xAC44 = 44100. There is no range
// check, so callers assert the file size first.
uint32_t le32(const std::vector<uint8_t>& v, size_t at) {
  return v[at] | v[at + 1] << 8 | v[at + 2] << 16 | static_cast<uint32_t>(v[at + 3]) << 24;
}
uint16_t le16(const std::vector<uint8_t>& v, size_t at) { return static_cast<uint16_t>(v[at] | v[at + 1] << 8); }

TEST_F(WaveOut, FastSinkReturnsEveryBlockInOrderMarkedDone) {
  useSink("fast");
  WAVEFORMATEX f = pcmFormat(2, 44100, 16);
  ASSERT_EQ(open(&f), MMSYSERR_NOERROR);
  // Read without waiting: the WOM_OPEN callback has to have run by the time waveOutOpen returns.
  EXPECT_EQ(r.opens.load(), 1);
  Blocks b(8, 4096);
  prepareAll(b);
  for (auto& hd : b.headers) EXPECT_TRUE(hd.dwFlags & WHDR_PREPARED);
  writeAll(b);
  ASSERT_TRUE(waitFor([&] { return r.count() == 8; }));
  // The vector can be read without the lock here, since all eight headers have come back and
  // nothing else is queued.
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(r.headers[i], &b.headers[i]);
    EXPECT_TRUE(b.headers[i].dwFlags & WHDR_DONE);
    EXPECT_FALSE(b.headers[i].dwFlags & WHDR_INQUEUE);
  }
  closeAll(b);
  EXPECT_EQ(r.closes.load(), 1);
}

TEST_F(WaveOut, WriteNeedsPreparedHeaderAndValidHandle) {
  useSink("fast");
  WAVEFORMATEX f = pcmFormat(1, 8000, 8);
  ASSERT_EQ(open(&f), MMSYSERR_NOERROR);
  Blocks b(1, 100);
  EXPECT_EQ(waveOutWrite(h, &b.headers[0], sizeof(WAVEHDR)), static_cast<MMRESULT>(WAVERR_UNPREPARED));
  // A size of 8 is smaller than a WAVEHDR, so the call is refused for its parameter and not for
  // the unprepared header.
  EXPECT_EQ(waveOutWrite(h, &b.headers[0], 8), static_cast<MMRESULT>(MMSYSERR_INVALPARAM));
  // The address of a local is readable memory but was never returned by an open, so the handle
  // must be recognised by more than being non-null.
  int notADevice;
  EXPECT_EQ(waveOutWrite(reinterpret_cast<HWAVEOUT>(&notADevice), &b.headers[0], sizeof(WAVEHDR)),
            static_cast<MMRESULT>(MMSYSERR_INVALHANDLE));
  ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(h), static_cast<MMRESULT>(MMSYSERR_INVALHANDLE));
}

struct FormatCase {
  const char* name;
  WAVEFORMATEX f;
  MMRESULT expect;
};

TEST_F(WaveOut, AcceptsOnlyTheSupportedFormats) {
  useSink("fast");
  WAVEFORMATEX badAlign = pcmFormat(2, 44100, 16);
  // A 16-bit stereo frame takes 2 * 16 / 8 = 4 bytes, so an alignment of 2 contradicts the other
  // fields.
  badAlign.nBlockAlign = 2;
  WAVEFORMATEX adpcm = pcmFormat(1, 8000, 16);
  adpcm.wFormatTag = 2;
  GSM610WAVEFORMAT gsmStereo = gsmFormat(8000);
  gsmStereo.wfx.nChannels = 2;
  const FormatCase cases[] = {
      {"8-bit mono", pcmFormat(1, 8000, 8), MMSYSERR_NOERROR},
      {"8-bit stereo", pcmFormat(2, 22050, 8), MMSYSERR_NOERROR},
      {"16-bit mono", pcmFormat(1, 16000, 16), MMSYSERR_NOERROR},
      {"16-bit stereo 48k", pcmFormat(2, 48000, 16), MMSYSERR_NOERROR},
      {"24-bit", pcmFormat(2, 44100, 24), WAVERR_BADFORMAT},
      {"3 channels", pcmFormat(3, 44100, 16), WAVERR_BADFORMAT},
      {"rate 0", pcmFormat(2, 0, 16), WAVERR_BADFORMAT},
      {"block alignment disagrees", badAlign, WAVERR_BADFORMAT},
      {"ADPCM tag", adpcm, WAVERR_BADFORMAT},
      {"GSM stereo", gsmStereo.wfx, WAVERR_BADFORMAT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HWAVEOUT dev = nullptr;
    const WAVEFORMATEX* fp = &c.f;
    GSM610WAVEFORMAT g;
    // A case keeps only the WAVEFORMATEX part, while cbSize announces two more bytes behind it.
    // The complete GSM structure is passed instead, so that those bytes really are there.
    if (c.f.wFormatTag == WAVE_FORMAT_GSM610) {
      g = gsmStereo;
      fp = &g.wfx;
    }
    // A query only asks whether the format would be accepted and leaves nothing to close. The real
    // open after it must reach the same verdict.
    EXPECT_EQ(waveOutOpen(&dev, WAVE_MAPPER, fp, 0, 0, CALLBACK_NULL | WAVE_FORMAT_QUERY), c.expect);
    EXPECT_EQ(waveOutOpen(&dev, 0, fp, 0, 0, CALLBACK_NULL), c.expect);
    if (c.expect == MMSYSERR_NOERROR) {
      EXPECT_EQ(waveOutClose(dev), MMSYSERR_NOERROR);
    }
  }
  GSM610WAVEFORMAT gsm = gsmFormat(8000);
  HWAVEOUT dev = nullptr;
  ASSERT_EQ(waveOutOpen(&dev, WAVE_MAPPER, &gsm.wfx, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(dev), MMSYSERR_NOERROR);
  WAVEFORMATEX f = pcmFormat(1, 8000, 8);
  EXPECT_EQ(waveOutOpen(&dev, 3, &f, 0, 0, CALLBACK_NULL), static_cast<MMRESULT>(MMSYSERR_BADDEVICEID));
  EXPECT_EQ(waveOutOpen(&dev, 0, &f, 0, 0, 0x00010000 /* window callback */),
            static_cast<MMRESULT>(MMSYSERR_INVALFLAG));
}

// At 8000 bytes a second 800 bytes last 100 ms, so the two blocks need 200 ms in all; the limit of
// 195 leaves a little room for timer rounding. The clock starts before the first write, so the
// measured span cannot miss part of the playing time.
TEST_F(WaveOut, NullSinkHoldsBlocksForTheirPlayingTime) {
  useSink("null");
  WAVEFORMATEX f = pcmFormat(1, 8000, 8);
  ASSERT_EQ(open(&f), MMSYSERR_NOERROR);
  Blocks b(2, 800);  // 100 ms each
  prepareAll(b);
  auto start = std::chrono::steady_clock::now();
  writeAll(b);
  // The second block waits behind the first and cannot be finished yet, so both its unprepare and
  // the close have to be refused without disturbing the queue.
  EXPECT_EQ(waveOutUnprepareHeader(h, &b.headers[1], sizeof(WAVEHDR)),
            static_cast<MMRESULT>(WAVERR_STILLPLAYING));
  EXPECT_EQ(waveOutClose(h), static_cast<MMRESULT>(WAVERR_STILLPLAYING));
  ASSERT_TRUE(waitFor([&] { return r.count() == 2; }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(195));
  closeAll(b);
}

TEST_F(WaveOut, ResetHandsBackEveryQueuedBlockBeforeReturning) {
  useSink("null");
  WAVEFORMATEX f = pcmFormat(2, 44100, 16);
  ASSERT_EQ(open(&f), MMSYSERR_NOERROR);
  Blocks b(4, 176400);  // one second each
  prepareAll(b);
  writeAll(b);
  EXPECT_EQ(r.count(), 0u);
  ASSERT_EQ(waveOutReset(h), MMSYSERR_NOERROR);
  // Asserted without a wait: the four callbacks must have run before waveOutReset returned. The
  // blocks hold four seconds of sound, so they cannot have come back by playing out.
  ASSERT_EQ(r.count(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(r.headers[i], &b.headers[i]);
  closeAll(b);
}

// A WOM_DONE callback that stays inside until it is let go.
struct HeldCallback {
  std::atomic<int> inside{0};
  std::atomic<int> release{0};
};

// Raises inside to tell the test that the hand-back has begun, then keeps the calling thread here
// until release is set. Other messages return at once, so open and close are not held up.
void holdingCallback(HWAVEOUT, UINT msg, DWORD_PTR instance, DWORD_PTR, DWORD_PTR) {
  if (msg != WOM_DONE) return;
  auto* held = reinterpret_cast<HeldCallback*>(instance);
  held->inside = 1;
  while (!held->release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The owner reads the header in its WOM_DONE callback (the ring finds its
// block through dwUser), so a header marked done stays prepared until the
// callback has returned; a reset's hand-back counts as well.
TEST(WaveOutHandBack, HeaderStaysPreparedWhileItsCallbackRuns) {
  struct Case {
    const char* sink;
    bool byReset;
  };
  for (const Case& c : {Case{"fast", false}, Case{"null", false}, Case{"null", true}}) {
    SCOPED_TRACE(std::string(c.sink) + (c.byReset ? " reset" : ""));
    useSink(c.sink);
    // Declared inside the loop so that both flags start at 0 for each case.
    HeldCallback held;
    WAVEFORMATEX f = pcmFormat(1, 8000, 16);
    HWAVEOUT h = nullptr;
    ASSERT_EQ(waveOutOpen(&h, 0, &f, reinterpret_cast<DWORD_PTR>(&holdingCallback),
                          reinterpret_cast<DWORD_PTR>(&held), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    Blocks b(1, c.byReset ? 16000 : 160);  // 1 s to be reset, or 10 ms
    WAVEHDR& hd = b.headers[0];
    ASSERT_EQ(waveOutPrepareHeader(h, &hd, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(h, &hd, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    std::thread resetter;
    // The reset needs a thread of its own: its hand-back waits in the callback until release is
    // set further down, so calling it here would block the test for good.
    if (c.byReset) resetter = std::thread([&] { waveOutReset(h); });
    ASSERT_TRUE(waitFor([&] { return held.inside.load() == 1; }));
    // The device's thread may be changing dwFlags at this moment, so the flags are read
    // atomically.
    EXPECT_TRUE(std::atomic_ref<DWORD>(hd.dwFlags).load() & WHDR_DONE);
    EXPECT_EQ(waveOutUnprepareHeader(h, &hd, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_TRUE(std::atomic_ref<DWORD>(hd.dwFlags).load() & WHDR_PREPARED);
    // The release has to come before the join, because the resetter cannot finish while its
    // callback is held.
    held.release = 1;
    if (resetter.joinable()) resetter.join();
    EXPECT_TRUE(waitFor([&] { return waveOutUnprepareHeader(h, &hd, sizeof(WAVEHDR)) == MMSYSERR_NOERROR; }));
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
  }
}

TEST_F(WaveOut, PauseHoldsAndRestartResumes) {
  useSink("fast");
  WAVEFORMATEX f = pcmFormat(1, 8000, 16);
  ASSERT_EQ(open(&f), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutPause(h), MMSYSERR_NOERROR);
  Blocks b(3, 64);
  prepareAll(b);
  writeAll(b);
  // The fast sink would return these blocks almost at once, so 50 ms without a return shows that
  // the pause holds them. Writes are still accepted while paused.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(r.count(), 0u);
  ASSERT_EQ(waveOutRestart(h), MMSYSERR_NOERROR);
  ASSERT_TRUE(waitFor([&] { return r.count() == 3; }));
  closeAll(b);
}

TEST_F(WaveOut, VolumeStartsFullAndIsSharedByTheDevice) {
  DWORD v = 0;
  ASSERT_EQ(waveOutGetVolume(nullptr, &v), MMSYSERR_NOERROR);
  EXPECT_EQ(v, 0xFFFFFFFFu);
  useSink("fast");
  WAVEFORMATEX f = pcmFormat(2, 8000, 16);
  ASSERT_EQ(open(&f), MMSYSERR_NOERROR);
  // Set without a handle and read back through one, which shows that both reach the same value.
  // The low word is the left channel (0x5678) and the high word the right (0x1234).
  ASSERT_EQ(waveOutSetVolume(nullptr, 0x12345678), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutGetVolume(h, &v), MMSYSERR_NOERROR);
  EXPECT_EQ(v, 0x12345678u);
  ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

TEST_F(WaveOut, WavSinkWritesWhatIsPlayedAfterTheVolume) {
  std::string path = testsupport::scratchDir() + "/out.wav";
  useSink("wav:" + path);
  WAVEFORMATEX f = pcmFormat(2, 22050, 16);
  ASSERT_EQ(open(&f), MMSYSERR_NOERROR);
  Blocks b(2, 400);
  std::vector<int16_t> in(400);
  // Steps of 977 modulo 65536 spread the samples over the 16-bit range: i = 0 gives -32768, 67
  // gives 32691, and 68 wraps to -31868. The subtraction is unsigned and may wrap; the cast brings
  // back the signed value.
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>((i * 977) % 65536 - 32768);
  std::memcpy(b.data[0].data(), in.data(), 400);
  // The offset counts samples, so 200 of them are the 400 bytes already placed in the first block.
  std::memcpy(b.data[1].data(), in.data() + 200, 400);
  prepareAll(b);
  ASSERT_EQ(waveOutWrite(h, &b.headers[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  // The first block must be back before the volume changes, as the level applies when a block is
  // played and not when the file is finished.
  ASSERT_TRUE(waitFor([&] { return r.count() == 1; }));
  ASSERT_EQ(waveOutSetVolume(nullptr, 0x4000u << 16 | 0x8000u), MMSYSERR_NOERROR);  // left half, right quarter
  ASSERT_EQ(waveOutWrite(h, &b.headers[1], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_TRUE(waitFor([&] { return r.count() == 2; }));
  closeAll(b);

  std::vector<uint8_t> file = testsupport::readFile(path);
  ASSERT_EQ(file.size(), 44u + 800u);
  // The RIFF size leaves out its own first 8 bytes, hence 44 - 8 = 36 plus the data. The offsets
  // below are format tag 20, channels 22, rate 24, bits per sample 34 and data length 40.
  EXPECT_EQ(le32(file, 4), 36u + 800u);
  EXPECT_EQ(le16(file, 20), 1);
  EXPECT_EQ(le16(file, 22), 2);
  EXPECT_EQ(le32(file, 24), 22050u);
  EXPECT_EQ(le16(file, 34), 16);
  EXPECT_EQ(le32(file, 40), 800u);
  std::vector<uint8_t> data = wavData(file);
  std::vector<int16_t> out(400);
  std::memcpy(out.data(), data.data(), 800);
  for (size_t i = 0; i < 200; ++i) ASSERT_EQ(out[i], in[i]) << i;
  for (size_t i = 200; i < 400; ++i) {
    // Even indexes are left samples and odd ones right. Dividing by 0xFFFF makes full volume an
    // exact copy, and the quotient is cut towards zero: in[200] is 31560, and 31560 * 32768 /
    // 65535 gives 15780.
    int32_t level = (i % 2) ? 0x4000 : 0x8000;
    ASSERT_EQ(out[i], static_cast<int16_t>(static_cast<int64_t>(in[i]) * level / 0xFFFF)) << i;
  }
}

// A second open on the same path (the next track has another format) goes
// on in a numbered file beside it: what was played first is kept.
TEST_F(WaveOut, WavSinkOpenedAgainKeepsWhatWasPlayedBefore) {
  const std::string dir = testsupport::scratchDir();
  useSink("wav:" + dir + "/rec.wav");
  struct Run {
    WAVEFORMATEX format;
    uint8_t fill;
    std::string file;
  } runs[] = {{pcmFormat(2, 22050, 16), 0x11, "rec.wav"},
              {pcmFormat(1, 8000, 8), 0x22, "rec-2.wav"},
              {pcmFormat(1, 8000, 8), 0x33, "rec-3.wav"}};
  for (Run& run : runs) {
    ASSERT_EQ(open(&run.format), MMSYSERR_NOERROR);
    Blocks b(1, 64);
    std::fill(b.data[0].begin(), b.data[0].end(), run.fill);
    prepareAll(b);
    // The record keeps growing over all three opens, so each run waits for one more than the count
    // it started with.
    const size_t before = r.count();
    writeAll(b);
    ASSERT_TRUE(waitFor([&] { return r.count() == before + 1; }));
    closeAll(b);
  }
  // The files are read only after the last run, so a later open that overwrote an earlier file
  // would show here.
  for (const Run& run : runs) {
    const std::vector<uint8_t> file = testsupport::readFile(dir + "/" + run.file);
    ASSERT_EQ(file.size(), 44u + 64u) << run.file;
    EXPECT_EQ(le16(file, 22), run.format.nChannels) << run.file;
    EXPECT_EQ(le32(file, 24), run.format.nSamplesPerSec) << run.file;
    const std::vector<uint8_t> data = wavData(file);
    EXPECT_EQ(data, std::vector<uint8_t>(64, run.fill)) << run.file;
  }
}

// 8-bit PCM is unsigned with silence at 128, so volume 0 must turn every input value into 0x80.
// Scaling the raw byte would give 0 instead, which is the negative extreme.
TEST_F(WaveOut, EightBitVolumeScalesAroundTheMidpoint) {
  std::string path = testsupport::scratchDir() + "/out8.wav";
  useSink("wav:" + path);
  waveOutSetVolume(nullptr, 0);
  WAVEFORMATEX f = pcmFormat(1, 8000, 8);
  ASSERT_EQ(open(&f), MMSYSERR_NOERROR);
  Blocks b(1, 256);
  for (int i = 0; i < 256; ++i) b.data[0][i] = static_cast<uint8_t>(i);
  prepareAll(b);
  writeAll(b);
  ASSERT_TRUE(waitFor([&] { return r.count() == 1; }));
  closeAll(b);
  std::vector<uint8_t> data = wavData(testsupport::readFile(path));
  ASSERT_EQ(data.size(), 256u);
  for (uint8_t x : data) ASSERT_EQ(x, 0x80);
}

TEST_F(WaveOut, GsmBlocksAreDecodedAsTwoWav49Frames) {
  // Encode a tone with libgsm's WAV49 flavour, play it, and compare with a
  // separate decoding of the same bytes.
  const int blocks = 10;
  std::vector<int16_t> pcm(blocks * 320);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(8000 * std::sin(i * 0.07));
  std::vector<uint8_t> coded(blocks * 65);
  gsm enc = gsm_create();
  int one = 1;
  gsm_option(enc, GSM_OPT_WAV49, &one);
  // A GSM frame is 260 bits, or 32.5 bytes, so two share 65. The encoder writes 32 bytes, carries
  // the odd half byte in its state and writes 33 from offset 32; the decoder takes 33 bytes first
  // and then 32 from offset 33. One codec object must therefore handle both halves in order.
  for (int bl = 0; bl < blocks; ++bl) {
    gsm_encode(enc, pcm.data() + bl * 320, coded.data() + bl * 65);
    gsm_encode(enc, pcm.data() + bl * 320 + 160, coded.data() + bl * 65 + 32);
  }
  gsm_destroy(enc);
  std::vector<int16_t> expect(pcm.size());
  gsm dec = gsm_create();
  gsm_option(dec, GSM_OPT_WAV49, &one);
  for (int bl = 0; bl < blocks; ++bl) {
    ASSERT_EQ(gsm_decode(dec, coded.data() + bl * 65, expect.data() + bl * 320), 0);
    ASSERT_EQ(gsm_decode(dec, coded.data() + bl * 65 + 33, expect.data() + bl * 320 + 160), 0);
  }
  gsm_destroy(dec);

  std::string path = testsupport::scratchDir() + "/gsm.wav";
  useSink("wav:" + path);
  GSM610WAVEFORMAT g = gsmFormat(8000);
  ASSERT_EQ(open(&g.wfx, CALLBACK_FUNCTION), MMSYSERR_NOERROR);
  // 5 * 65 + 10 = 335 bytes hold five whole blocks, and the 10 left over must add no samples to
  // the file.
  Blocks b(2, 5 * 65 + 10);  // a partial trailing block is not played
  std::memcpy(b.data[0].data(), coded.data(), 5 * 65);
  std::memcpy(b.data[1].data(), coded.data() + 5 * 65, 5 * 65);
  prepareAll(b);
  writeAll(b);
  ASSERT_TRUE(waitFor([&] { return r.count() == 2; }));
  closeAll(b);
  std::vector<uint8_t> file = testsupport::readFile(path);
  // Ten blocks of 320 samples decode to 3200, or 6400 bytes of data. The header describes 16-bit
  // PCM because the sink receives the decoded sound.
  ASSERT_EQ(file.size(), 44u + pcm.size() * 2);
  EXPECT_EQ(le16(file, 20), 1);
  EXPECT_EQ(le16(file, 22), 1);
  EXPECT_EQ(le16(file, 34), 16);
  std::vector<int16_t> out(pcm.size());
  std::memcpy(out.data(), file.data() + 44, pcm.size() * 2);
  // The reference came from a single decoder run over all ten blocks, so equality also requires
  // the device to carry its decoder state from one header to the next.
  EXPECT_EQ(out, expect);
  int maxDiff = 0;
  // The exact match only shows that two decodings agree. This loose comparison with the source
  // shows that the codec carried the tone; GSM is lossy, so the limit is low.
  EXPECT_GT(testsupport::psnr16(out.data(), pcm.data(), pcm.size(), &maxDiff), 10.0);  // it is the tone
}

TEST_F(WaveOut, SinkFailuresAreClearErrors) {
  WAVEFORMATEX f = pcmFormat(2, 44100, 16);
  useSink("loudspeaker");
  EXPECT_EQ(open(&f), static_cast<MMRESULT>(MMSYSERR_NODRIVER));
  EXPECT_EQ(h, nullptr);
  EXPECT_NE(waveOutSinkProblem().find("QMTARVO_AUDIO"), std::string::npos);
  // The sink name is known here but its file cannot be created, which gives a different error from
  // an unknown sink or a missing driver.
  useSink("wav:/nonexistent-folder/x.wav");
  EXPECT_EQ(open(&f), static_cast<MMRESULT>(MMSYSERR_ERROR));
  useSink("sdl");
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  EXPECT_EQ(open(&f), static_cast<MMRESULT>(MMSYSERR_NODRIVER));
  // None of the failed opens may have sent WOM_OPEN to the callback.
  EXPECT_EQ(r.opens.load(), 0);
  // No sound device: the reason says how to choose another sink.
  const std::string problem = waveOutSinkProblem();
  EXPECT_NE(problem.find("no sound device"), std::string::npos) << problem;
  EXPECT_NE(problem.find("QMTARVO_AUDIO=null"), std::string::npos) << problem;
  useSink("fast");
  ASSERT_EQ(open(&f), MMSYSERR_NOERROR);
  // A successful open clears the reason left by the failure before it.
  EXPECT_EQ(waveOutSinkProblem(), "");
  EXPECT_EQ(waveOutClose(h), static_cast<MMRESULT>(MMSYSERR_NOERROR));
  h = nullptr;
}

// The names QMTARVO_AUDIO takes, as the open, the environment check and the
// messages read them.
TEST(AudioSinkNames, ValuesChooseTheirSinkOrNone) {
  struct Case {
    const char* value;
    const char* sink;  // null: none
    const char* argument;
  };
  // Names match whole and in exact case. A sink that takes an argument needs a non-empty one after
  // the colon, and one that takes none refuses the colon form. The path is kept as written, spaces
  // included.
  const Case cases[] = {
      {"sdl", "sdl", ""},           {"null", "null", ""},        {"fast", "fast", ""},
      {"wav:/tmp/a b.wav", "wav", "/tmp/a b.wav"},               {"wav:x", "wav", "x"},
      {"wav:", nullptr, ""},        {"wav", nullptr, ""},        {"fast:x", nullptr, ""},
      {"nul", nullptr, ""},         {"nullx", nullptr, ""},      {"", nullptr, ""},
      {"SDL", nullptr, ""},         {"wavx:y", nullptr, ""},     {"rec:/tmp/r.wav", "rec", "/tmp/r.wav"},
      {"rec:", nullptr, ""},
  };
  for (const Case& c : cases) {
    std::string argument;
    const AudioSinkName* s = FindAudioSink(c.value, &argument);
    if (c.sink == nullptr) {
      EXPECT_EQ(s, nullptr) << c.value;
      continue;
    }
    ASSERT_NE(s, nullptr) << c.value;
    EXPECT_STREQ(s->name, c.sink);
    EXPECT_EQ(argument, c.argument) << c.value;
  }
  EXPECT_EQ(AudioSinkChoices(), "sdl, null, fast, wav:PATH or rec:PATH");
  // Given a sink id, the list starts at that entry, so sdl drops out.
  EXPECT_EQ(AudioSinkChoices(kAudioSinkNull), "null, fast, wav:PATH or rec:PATH");
}

// Every listed sink opens under its own name and behaves as itself: the fast
// one hands a block back at once, the null one after its playing time, the
// WAV one writes its file, and the recording one writes its own (the next
// name, in the same process) after the block's playing time.
TEST_F(WaveOut, EveryListedSinkOpensAsItself) {
  WAVEFORMATEX f = pcmFormat(1, 8000, 16);
  const std::string dir = testsupport::scratchDir();
  const std::string wav = dir + "/listed.wav";
  for (const AudioSinkName& s : kAudioSinks) {
    if (s.id == kAudioSinkSdl) continue;  // SdlSinkPlaysAndReturnsBlocks
    // The WAV and recording sinks are given the same path on purpose: the second of them to open
    // has to move on to listed-2.wav.
    useSink(s.argument != nullptr ? std::string(s.name) + ":" + wav : s.name);
    ASSERT_EQ(open(&f), MMSYSERR_NOERROR) << s.name;
    Blocks b(1, 8000);  // half a second
    prepareAll(b);
    const size_t before = r.count();
    const auto start = std::chrono::steady_clock::now();
    writeAll(b);
    ASSERT_TRUE(waitFor([&] { return r.count() == before + 1; })) << s.name;
    if (s.id == kAudioSinkNull || s.id == kAudioSinkRecord) {
      EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(495)) << s.name;
    }
    closeAll(b);
    h = nullptr;
  }
  EXPECT_EQ(testsupport::readFile(wav).size(), 44u + 8000u);
  EXPECT_EQ(testsupport::readFile(dir + "/listed-2.wav").size(), 44u + 8000u);
}

// WOM_DONE calls with the thread each came from.
struct ThreadsOfReturns {
  std::mutex lock;
  std::vector<std::pair<WAVEHDR*, std::thread::id>> calls;
  size_t count() {
    std::lock_guard<std::mutex> g(lock);
    return calls.size();
  }
};

// Runs on whichever thread hands the block back, so the stored id tells a return inside
// waveOutWrite from one made by the device's thread.
void threadRecordingCallback(HWAVEOUT, UINT msg, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR) {
  if (msg != WOM_DONE) return;
  auto* r = reinterpret_cast<ThreadsOfReturns*>(instance);
  std::lock_guard<std::mutex> g(r->lock);
  r->calls.emplace_back(reinterpret_cast<WAVEHDR*>(p1), std::this_thread::get_id());
}

// Opened with WAVE_ALLOWSYNC, a sink that takes blocks at once hands a
// block back inside waveOutWrite, on the writer's thread, while nothing is
// queued ahead of it; blocks written while it is paused wait and come back
// from the device's thread, in order; the real-time sinks keep their pace
// and their thread.
TEST(WaveOutSync, SinksThatTakeBlocksAtOnceHandThemBackInsideTheWrite) {
  const std::string dir = testsupport::scratchDir();
  const std::thread::id writer = std::this_thread::get_id();
  waveOutSetVolume(nullptr, 0xFFFFFFFF);  // the files hold the blocks as written
  for (const AudioSinkName& s : kAudioSinks) {
    if (s.id == kAudioSinkSdl) continue;
    SCOPED_TRACE(s.name);
    // The sink's name is part of the file name, so no sink finds a file already there and moves to
    // a numbered one.
    const std::string wav = dir + "/sync-" + s.name + ".wav";
    useSink(s.argument != nullptr ? std::string(s.name) + ":" + wav : s.name);
    ThreadsOfReturns r;
    WAVEFORMATEX f = pcmFormat(1, 8000, 16);
    HWAVEOUT h = nullptr;
    ASSERT_EQ(waveOutOpen(&h, 0, &f, reinterpret_cast<DWORD_PTR>(&threadRecordingCallback),
                          reinterpret_cast<DWORD_PTR>(&r), CALLBACK_FUNCTION | WAVE_ALLOWSYNC),
              MMSYSERR_NOERROR);
    Blocks b(4, 160);  // 10 ms each
    // Each block has its own fill value, 1 to 4, so a swapped, lost or repeated block shows in the
    // file.
    for (size_t i = 0; i < b.data.size(); ++i) std::fill(b.data[i].begin(), b.data[i].end(), static_cast<uint8_t>(i + 1));
    for (auto& hd : b.headers) ASSERT_EQ(waveOutPrepareHeader(h, &hd, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    auto write = [&](size_t i) { ASSERT_EQ(waveOutWrite(h, &b.headers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR); };

    write(0);
    if (!s.realTime) {
      // No wait before this check: the count has to be 1 already when the write returns.
      ASSERT_EQ(r.count(), 1u);
      EXPECT_EQ(r.calls[0].second, writer);
      EXPECT_TRUE(std::atomic_ref<DWORD>(b.headers[0].dwFlags).load() & WHDR_DONE);
    }
    ASSERT_TRUE(waitFor([&] { return r.count() == 1; }));
    if (s.realTime) {
      EXPECT_NE(r.calls[0].second, writer);
    }

    ASSERT_EQ(waveOutPause(h), MMSYSERR_NOERROR);
    write(1);
    write(2);
    EXPECT_EQ(r.count(), 1u);
    ASSERT_EQ(waveOutRestart(h), MMSYSERR_NOERROR);
    // Once the device's thread has let go of the last of them (it stays
    // unpreparable until then), the device is idle again.
    ASSERT_TRUE(waitFor([&] { return waveOutUnprepareHeader(h, &b.headers[2], sizeof(WAVEHDR)) == MMSYSERR_NOERROR; }));
    // Header 2 could be unprepared, so its callback has returned, and header 1 came back before
    // it; the count needs no further wait.
    ASSERT_EQ(r.count(), 3u);
    write(3);
    ASSERT_TRUE(waitFor([&] { return r.count() == 4; }));
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(r.calls[i].first, &b.headers[i]) << i;
    EXPECT_NE(r.calls[1].second, writer);
    EXPECT_NE(r.calls[2].second, writer);
    // Covers both kinds of sink: with the queue empty again, one that takes blocks at once returns
    // this block on the writer's thread, a real-time one on another.
    EXPECT_EQ(r.calls[3].second == writer, !s.realTime);

    // Header 2 was already unprepared above; doing it again is expected to succeed.
    for (auto& hd : b.headers)
      ASSERT_TRUE(waitFor([&] { return waveOutUnprepareHeader(h, &hd, sizeof(WAVEHDR)) == MMSYSERR_NOERROR; }));
    ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    if (s.argument != nullptr) {
      std::vector<uint8_t> want;
      for (const auto& d : b.data) want.insert(want.end(), d.begin(), d.end());
      EXPECT_EQ(wavData(testsupport::readFile(wav)), want);
    }
  }
}

// On a machine without a sound card ALSA reports every device it tries on
// standard error; none of that reaches the terminal.
TEST_F(WaveOut, AlsaWithoutACardStaysQuiet) {
  useSink("sdl");
  setenv("SDL_AUDIODRIVER", "alsa", 1);
  WAVEFORMATEX f = pcmFormat(2, 44100, 16);
  const std::string log = testsupport::scratchDir() + "/stderr.txt";
  // Flushed before the switch so that earlier text does not end up in the log, and again before
  // switching back so that buffered text does.
  fflush(stderr);
  const int saved = dup(2);
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // Replaces descriptor 2 itself, so output that the sound libraries write on their own is caught
  // as well.
  dup2(fd, 2);
  const MMRESULT rc = open(&f);
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(fd);
  // With a working sound device there is no failure to observe, so the device is closed and the
  // test skipped.
  if (rc == MMSYSERR_NOERROR) {
    EXPECT_EQ(waveOutClose(h), static_cast<MMRESULT>(MMSYSERR_NOERROR));
    h = nullptr;
    GTEST_SKIP() << "this machine has a sound device";
  }
  const std::vector<uint8_t> text = testsupport::readFile(log);
  EXPECT_EQ(std::string(text.begin(), text.end()).find("ALSA lib"), std::string::npos)
      << std::string(text.begin(), text.end());
}

TEST_F(WaveOut, SdlSinkPlaysAndReturnsBlocks) {
  useSink("sdl");
  // SDL's dummy driver needs no hardware, so the path through SDL can run on any machine.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  WAVEFORMATEX f = pcmFormat(2, 44100, 16);
  ASSERT_EQ(open(&f), MMSYSERR_NOERROR);
  Blocks b(4, 8820);  // 50 ms each
  prepareAll(b);
  writeAll(b);
  ASSERT_TRUE(waitFor([&] { return r.count() == 4; }));
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(r.headers[i], &b.headers[i]);
  closeAll(b);
}

// Several threads pause, restart, reset and write at once; every block
// comes back exactly once per write.
TEST_F(WaveOut, ConcurrentControlIsSafe) {
  useSink("null");
  WAVEFORMATEX f = pcmFormat(2, 48000, 16);
  ASSERT_EQ(open(&f), MMSYSERR_NOERROR);
  Blocks b(8, 1920);  // 10 ms each
  prepareAll(b);
  std::atomic<bool> stop{false};
  std::thread control([&] {
    while (!stop) {
      waveOutPause(h);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      waveOutRestart(h);
      waveOutSetVolume(nullptr, 0x80008000);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      waveOutReset(h);
    }
  });
  int writes = 0;
  for (int round = 0; round < 40; ++round) {
    for (auto& hd : b.headers) {
      // A header still in the queue cannot be written again, so it is left for a later round. The
      // flags are read atomically because other threads change them.
      if (std::atomic_ref<DWORD>(hd.dwFlags).load() & WHDR_INQUEUE) continue;
      // Only accepted writes count, since a refused one brings no callback.
      if (waveOutWrite(h, &hd, sizeof(WAVEHDR)) == MMSYSERR_NOERROR) writes++;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
  stop = true;
  control.join();
  // The control thread is joined first, so no late pause can hold blocks back. This last reset
  // returns whatever is still queued, after which the returns must equal the accepted writes.
  waveOutReset(h);
  EXPECT_EQ(r.count(), static_cast<size_t>(writes));
  closeAll(b);
}

}  // namespace
