// Wave-out: the Win32 functions over one worker thread per open device,
// which takes queued blocks in order and gives them to the device's sink
// (device.h; one file per sink). The rendering every sink shares (volume;
// GSM 6.10 decoding) is here. All of a device's bookkeeping is under its
// mutex; callbacks run with no lock held.
#include "platform/audio/waveout.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <set>
#include <string>

#include "platform/audio/device.h"

namespace waveout {

namespace {

// With WAV49 framing a 65-byte block is two GSM frames of 33 and 32 bytes, each decoding to 160
// samples.
constexpr uint32_t kGsmFirstHalf = 33;
constexpr uint32_t kMinRate = 1000;
constexpr uint32_t kMaxRate = 192000;

// One level for every device: the left channel in the low 16 bits, the right in the high 16. It is
// atomic because renderBlock reads it without a lock while another thread may set it.
std::atomic<uint32_t> g_level{0xFFFFFFFFu};

// The cast keeps the product signed: with a uint32_t level a negative sample would otherwise turn
// into a huge unsigned value. At level 0x8000, -1000 becomes -32768000 / 65535 = -500.
int32_t scaleSample(int32_t s, uint32_t level) {
  if (level >= 0xFFFF) return s;
  return static_cast<int32_t>(static_cast<int64_t>(s) * level / 0xFFFF);
}

// Header flags are read by the owner while the worker hands blocks back,
// so every change of them is one atomic operation.
std::atomic_ref<DWORD> flagsOf(WAVEHDR* h) { return std::atomic_ref<DWORD>(h->dwFlags); }

}  // namespace

uint32_t outBytesPerSecond(const Device& d) { return d.fmt.nSamplesPerSec * d.outChannels * (d.outBits / 8); }

// Counts whole frames only; validFormat has made both divisors nonzero. Two GSM blocks (130 bytes)
// at 8000 Hz are 640 samples, so 80 ms; 17640 bytes of 16-bit stereo at 44100 Hz are 4410 frames,
// so 100 ms.
Clock::duration blockDuration(const Device& d, const WAVEHDR* h) {
  uint64_t frames;
  if (d.gsm610)
    frames = static_cast<uint64_t>(h->dwBufferLength / kGsmBlockBytes) * kGsmBlockSamples;
  else
    frames = h->dwBufferLength / d.fmt.nBlockAlign;
  return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(frames * 1000000000ull /
                                                                               d.fmt.nSamplesPerSec));
}

// Runs without the lock, yet uses the device's decoder and `rendered` buffer, so only the thread
// that set `busy` may call it.
Rendered renderBlock(Device& d, const WAVEHDR* h) {
  const auto* src = reinterpret_cast<const uint8_t*>(h->lpData);
  uint32_t len = h->dwBufferLength;
  const uint32_t levels = g_level.load();
  const uint32_t left = levels & 0xFFFF, right = levels >> 16;
  const uint32_t ch = d.outChannels;
  if (!d.gsm610 && left == 0xFFFF && (ch == 1 || right == 0xFFFF)) return {src, len};
  d.rendered.clear();
  if (d.gsm610) {
    uint32_t blocks = len / kGsmBlockBytes;  // a partial trailing block cannot be decoded
    d.rendered.resize(static_cast<size_t>(blocks) * kGsmBlockSamples * 2);
    auto* out = reinterpret_cast<int16_t*>(d.rendered.data());
    gsm_byte* frame = d.gsmFrame;
    for (uint32_t b = 0; b < blocks; ++b) {
      std::memcpy(frame, src + b * kGsmBlockBytes, kGsmBlockBytes);
      int16_t* o = out + b * kGsmBlockSamples;
      // The order matters: in WAV49 mode the decoder alternates between the two frame sizes and
      // carries half a byte from the first to the second.
      gsm_decode(d.decoder, frame, o);
      gsm_decode(d.decoder, frame + kGsmFirstHalf, o + kGsmBlockSamples / 2);
      for (uint32_t i = 0; i < kGsmBlockSamples; ++i) o[i] = static_cast<int16_t>(scaleSample(o[i], left));
    }
    return {d.rendered.data(), d.rendered.size()};
  }
  d.rendered.assign(src, src + len);
  if (d.outBits == 16) {
    size_t n = len / 2;
    for (size_t i = 0; i < n; ++i) {
      int16_t s;
      std::memcpy(&s, &d.rendered[i * 2], 2);
      s = static_cast<int16_t>(scaleSample(s, (ch == 2 && i % 2) ? right : left));
      std::memcpy(&d.rendered[i * 2], &s, 2);
    }
  } else {
    for (size_t i = 0; i < len; ++i) {
      // 8-bit PCM is unsigned with silence at 128, so it is centred on zero before scaling: 228 at
      // level 0x8000 gives 100, then 50, then 178.
      int32_t s = static_cast<int32_t>(d.rendered[i]) - 128;
      d.rendered[i] = static_cast<uint8_t>(scaleSample(s, (ch == 2 && i % 2) ? right : left) + 128);
    }
  }
  return {d.rendered.data(), d.rendered.size()};
}

// Done is set before the queue flag is cleared, and waveOutWrite likewise sets its flag before
// clearing the other, so an owner polling a written header finds at least one of them set.
void markDone(WAVEHDR* h) {
  flagsOf(h).fetch_or(WHDR_DONE);
  flagsOf(h).fetch_and(~static_cast<DWORD>(WHDR_INQUEUE));
}

void deliver(Device& d, const std::vector<WAVEHDR*>& done) {
  for (WAVEHDR* h : done)
    if (d.callback)
      d.callback(reinterpret_cast<HWAVEOUT>(&d), WOM_DONE, d.instance, reinterpret_cast<DWORD_PTR>(h), 0);
}

// The queue must not be empty. `busy` is set under the same lock as the removal, so waveOutClose
// cannot find the queue empty and take the device for idle while the block is still in use.
WAVEHDR* takeFront(Device& d) {
  WAVEHDR* h = d.queue.front();
  d.queue.pop_front();
  d.busy = true;
  d.handing.assign(1, h);
  return h;
}

// Only a reset waits for the block to be let go, and the worker for blocks
// queued while a writer held one: nobody else is woken.
void releaseTaken(Device& d, std::unique_lock<std::mutex>& lock) {
  lock.lock();
  d.busy = false;
  d.handing.clear();
  if (d.resetting || !d.queue.empty()) d.cv.notify_all();
}

void handBackFront(Device& d, std::unique_lock<std::mutex>& lock, void (*consume)(Device&, const WAVEHDR*)) {
  WAVEHDR* h = takeFront(d);
  lock.unlock();
  // The data must be consumed before markDone: from then on an owner that polls the flags may
  // refill the buffer.
  if (consume != nullptr) consume(d, h);
  markDone(h);
  deliver(d, {h});
  releaseTaken(d, lock);
}

void runAtOnce(Device& d, std::unique_lock<std::mutex>& lock) { handBackFront(d, lock, d.sink->consume); }

namespace {

std::mutex g_problemLock;
std::string g_problem;

}  // namespace

void setSinkProblem(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_problemLock);
  g_problem = text;
}

namespace {

// The open devices. The table lives for the whole process: the player's
// play control thread may still write a block while exit runs the static
// destructors, and must find its device closed rather than freed memory.
struct OpenDevices {
  std::mutex lock;
  std::set<Device*> devices;
};
OpenDevices& openDevices() {
  static auto* table = new OpenDevices;
  return *table;
}

// The handle is looked up as an address and not dereferenced, so a closed or invented one gives
// null. The table's lock is released on return: the pointer holds only until waveOutClose deletes
// the device.
Device* findDevice(HWAVEOUT h) {
  OpenDevices& open = openDevices();
  std::lock_guard<std::mutex> lock(open.lock);
  auto* d = reinterpret_cast<Device*>(h);
  return open.devices.count(d) ? d : nullptr;
}

bool validFormat(const WAVEFORMATEX* f) {
  if (f->nSamplesPerSec < kMinRate || f->nSamplesPerSec > kMaxRate) return false;
  if (f->wFormatTag == WAVE_FORMAT_PCM) {
    if (f->nChannels < 1 || f->nChannels > 2) return false;
    if (f->wBitsPerSample != 8 && f->wBitsPerSample != 16) return false;
    return f->nBlockAlign == f->nChannels * f->wBitsPerSample / 8;
  }
  if (f->wFormatTag == WAVE_FORMAT_GSM610) {
    // cbSize must be tested before the copy below: it tells that the samples-per-block word really
    // follows the base structure.
    if (f->nChannels != 1 || f->nBlockAlign != kGsmBlockBytes || f->cbSize < 2) return false;
    WORD samplesPerBlock;
    std::memcpy(&samplesPerBlock, reinterpret_cast<const uint8_t*>(f) + sizeof(WAVEFORMATEX), 2);
    return samplesPerBlock == kGsmBlockSamples;
  }
  return false;
}

bool mayTake(const Device& d) { return !d.paused && !d.resetting && !d.closing; }

// A block that waveOutWrite has just queued is taken by the writer itself:
// a synchronous device whose queue holds only it, with nobody holding a
// block.
bool writerTakes(const Device& d) { return d.takesOnWrite && mayTake(d) && !d.busy && d.queue.size() == 1; }


void workerMain(Device* dp) {
  Device& d = *dp;
  std::unique_lock<std::mutex> lock(d.m);
  while (!d.closing) {
    // `busy` counts here because waveOutWrite or waveOutReset may hold blocks on another thread;
    // taking one meanwhile would overlap their callbacks.
    if (!mayTake(d) || d.busy || d.queue.empty()) {
      d.cv.wait(lock);
      continue;
    }
    d.sink->run(d, lock);
  }
}

// In the order of kAudioSinks (platform/audio/sinks.h).
const Sink* const kSinks[] = {&kSdlSink, &kNullSink, &kFastSink, &kWavSink, &kRecordSink};
// Only the number is checked, yet chooseSink indexes by id: a new sink must stand at its id's
// position.
static_assert(std::size(kSinks) == kAudioSinkCount);

// The sink QMTARVO_AUDIO names (the sound device when unset), with the
// text after its colon; null for an unknown name.
const Sink* chooseSink(std::string& argument) {
  const char* env = std::getenv("QMTARVO_AUDIO");
  const AudioSinkName* s = FindAudioSink(env != nullptr && *env != 0 ? env : kAudioSinks[kAudioSinkSdl].name, &argument);
  return s != nullptr ? kSinks[s->id] : nullptr;
}

// Also used for a half-opened device. The worker must have been joined or not yet started, since
// destroying a joinable std::thread ends the process.
void releaseDevice(Device* d) {
  if (d->decoder) gsm_destroy(d->decoder);
  if (d->priv != nullptr) d->sink->deletePriv(d->priv);
  delete d;
}

}  // namespace

}  // namespace waveout

using waveout::Device;

MMRESULT waveOutOpen(LPHWAVEOUT phwo, UINT uDeviceID, LPCWAVEFORMATEX pwfx, DWORD_PTR dwCallback,
                     DWORD_PTR dwInstance, DWORD fdwOpen) {
  if (uDeviceID != 0 && uDeviceID != WAVE_MAPPER) return MMSYSERR_BADDEVICEID;
  if (!pwfx) return MMSYSERR_INVALPARAM;
  DWORD callbackType = fdwOpen & CALLBACK_TYPEMASK;
  if (callbackType != CALLBACK_FUNCTION && callbackType != CALLBACK_NULL) return MMSYSERR_INVALFLAG;
  if (!waveout::validFormat(pwfx)) return WAVERR_BADFORMAT;
  // A query is answered from the format alone: no sink is chosen or opened, and phwo may be null.
  if (fdwOpen & WAVE_FORMAT_QUERY) return MMSYSERR_NOERROR;
  if (!phwo) return MMSYSERR_INVALPARAM;
  *phwo = nullptr;

  std::string argument;
  const waveout::Sink* sink = waveout::chooseSink(argument);
  if (sink == nullptr) {
    waveout::setSinkProblem("unknown audio sink in QMTARVO_AUDIO (" + AudioSinkChoices() + ")");
    return MMSYSERR_NODRIVER;
  }

  auto* d = new Device;
  d->sink = sink;
  if (sink->newPriv != nullptr) d->priv = sink->newPriv();
  d->fmt = *pwfx;
  d->gsm610 = pwfx->wFormatTag == WAVE_FORMAT_GSM610;
  d->outChannels = d->gsm610 ? 1 : pwfx->nChannels;
  d->outBits = d->gsm610 ? 16 : pwfx->wBitsPerSample;
  d->callback = callbackType == CALLBACK_FUNCTION ? reinterpret_cast<LPWAVECALLBACK>(dwCallback) : nullptr;
  d->instance = dwInstance;
  d->takesOnWrite = (fdwOpen & WAVE_ALLOWSYNC) != 0 && !kAudioSinks[sink->id].realTime;
  if (d->gsm610) {
    d->decoder = gsm_create();
    int one = 1;
    if (!d->decoder || gsm_option(d->decoder, GSM_OPT_WAV49, &one) < 0) {
      waveout::releaseDevice(d);
      return MMSYSERR_NOMEM;
    }
  }
  waveout::setSinkProblem("");
  if (sink->open != nullptr) {
    const MMRESULT r = sink->open(*d, argument);
    if (r != MMSYSERR_NOERROR) {
      // The sink's close is not called after a failed open, so open itself must undo what it had
      // acquired.
      waveout::releaseDevice(d);
      return r;
    }
  }
  {
    waveout::OpenDevices& open = waveout::openDevices();
    std::lock_guard<std::mutex> lock(open.lock);
    open.devices.insert(d);
  }
  d->worker = std::thread(waveout::workerMain, d);
  *phwo = reinterpret_cast<HWAVEOUT>(d);
  if (d->callback) d->callback(*phwo, WOM_OPEN, d->instance, 0, 0);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT hwo) {
  Device* d = waveout::findDevice(hwo);
  if (!d) return MMSYSERR_INVALHANDLE;
  {
    std::lock_guard<std::mutex> lock(d->m);
    // A paused device with queued blocks is refused too; waveOutReset empties it first. Inside a
    // WOM_DONE callback `busy` is set, so a close there is refused instead of the worker joining
    // itself.
    if (!d->queue.empty() || d->busy) return WAVERR_STILLPLAYING;
    d->closing = true;
    d->cv.notify_all();
  }
  // Joined without the lock, which the worker needs to wake up and see `closing`.
  d->worker.join();
  {
    waveout::OpenDevices& open = waveout::openDevices();
    std::lock_guard<std::mutex> lock(open.lock);
    open.devices.erase(d);
  }
  if (d->sink->close != nullptr) d->sink->close(*d);
  if (d->callback) d->callback(hwo, WOM_CLOSE, d->instance, 0, 0);
  waveout::releaseDevice(d);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) {
  if (!waveout::findDevice(hwo)) return MMSYSERR_INVALHANDLE;
  if (!pwh || cbwh < sizeof(WAVEHDR) || !pwh->lpData) return MMSYSERR_INVALPARAM;
  if (waveout::flagsOf(pwh).load() & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  waveout::flagsOf(pwh).fetch_or(WHDR_PREPARED);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) {
  Device* d = waveout::findDevice(hwo);
  if (!d) return MMSYSERR_INVALHANDLE;
  if (!pwh || cbwh < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  std::lock_guard<std::mutex> lock(d->m);
  if (waveout::flagsOf(pwh).load() & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  if (std::find(d->handing.begin(), d->handing.end(), pwh) != d->handing.end()) return WAVERR_STILLPLAYING;
  waveout::flagsOf(pwh).fetch_and(~static_cast<DWORD>(WHDR_PREPARED));
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutWrite(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) {
  Device* d = waveout::findDevice(hwo);
  if (!d) return MMSYSERR_INVALHANDLE;
  if (!pwh || cbwh < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  std::unique_lock<std::mutex> lock(d->m);
  DWORD flags = waveout::flagsOf(pwh).load();
  if (!(flags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
  if (flags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  waveout::flagsOf(pwh).fetch_or(WHDR_INQUEUE);
  waveout::flagsOf(pwh).fetch_and(~static_cast<DWORD>(WHDR_DONE));
  d->queue.push_back(pwh);
  // Tested after the push, so a size of 1 means this block alone. The WOM_DONE callback then runs
  // inside this call; a further write from it finds `busy` set and is left to the worker, so
  // writes do not nest.
  if (waveout::writerTakes(*d))
    waveout::runAtOnce(*d, lock);  // as the worker would, on this thread
  else
    d->cv.notify_all();
  return MMSYSERR_NOERROR;
}

namespace {

MMRESULT setPaused(HWAVEOUT hwo, bool paused) {
  Device* d = waveout::findDevice(hwo);
  if (!d) return MMSYSERR_INVALHANDLE;
  std::lock_guard<std::mutex> lock(d->m);
  // Repeats must not reach the sink: pausePacing would recompute the time left from the old
  // deadline. With 60 ms left, a second pause 50 ms later would keep only 10.
  if (d->paused == paused) return MMSYSERR_NOERROR;
  d->paused = paused;
  if (d->sink->pause != nullptr) d->sink->pause(*d, paused);
  d->cv.notify_all();
  return MMSYSERR_NOERROR;
}

}  // namespace

MMRESULT waveOutPause(HWAVEOUT hwo) { return setPaused(hwo, true); }

MMRESULT waveOutRestart(HWAVEOUT hwo) { return setPaused(hwo, false); }

// Must not be called from a WOM_DONE callback: `busy` stays set until the callback returns, and
// the wait below would not end. `resetting` keeps new blocks from being taken and cuts short
// frontPlayed's wait.
MMRESULT waveOutReset(HWAVEOUT hwo) {
  Device* d = waveout::findDevice(hwo);
  if (!d) return MMSYSERR_INVALHANDLE;
  std::vector<WAVEHDR*> done;
  {
    std::unique_lock<std::mutex> lock(d->m);
    d->resetting = true;
    d->cv.notify_all();
    d->cv.wait(lock, [&] { return !d->busy; });
    if (d->sink->reset != nullptr) d->sink->reset(*d);
    done.assign(d->queue.begin(), d->queue.end());
    d->queue.clear();
    for (WAVEHDR* h : done) waveout::markDone(h);
    d->busy = true;  // keep a close from overtaking the deliveries below
    d->handing = done;
  }
  waveout::deliver(*d, done);
  std::lock_guard<std::mutex> lock(d->m);
  d->busy = false;
  d->handing.clear();
  // Cleared only after the deliveries: blocks written from those callbacks stay queued until then,
  // and the wake-up below lets the worker start on them.
  d->resetting = false;
  d->cv.notify_all();
  return MMSYSERR_NOERROR;
}

// A null handle is accepted, and a valid one does not narrow the effect: the level applies to
// blocks rendered from now on, on every device; sound already in SDL's queue keeps the old one.
MMRESULT waveOutSetVolume(HWAVEOUT hwo, DWORD dwVolume) {
  if (hwo && !waveout::findDevice(hwo)) return MMSYSERR_INVALHANDLE;
  waveout::g_level.store(dwVolume);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutGetVolume(HWAVEOUT hwo, LPDWORD pdwVolume) {
  if (hwo && !waveout::findDevice(hwo)) return MMSYSERR_INVALHANDLE;
  if (!pdwVolume) return MMSYSERR_INVALPARAM;
  *pdwVolume = waveout::g_level.load();
  return MMSYSERR_NOERROR;
}

bool waveOutPlaysInRealTime(HWAVEOUT hwo) {
  const Device* d = waveout::findDevice(hwo);
  return d != nullptr && kAudioSinks[d->sink->id].realTime;
}

// Returns a copy, since another thread's open may replace the text once the lock is gone.
std::string waveOutSinkProblem() {
  std::lock_guard<std::mutex> lock(waveout::g_problemLock);
  return waveout::g_problem;
}
