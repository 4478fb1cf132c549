// Wave-out over SDL2, a silent real-time sink, an immediate sink and a WAV
// file writer. Each open device has one worker thread that takes queued
// blocks in order, renders them (volume; GSM 6.10 decoding) and calls the
// owner's callback with WOM_DONE once the sink has taken a block. All of a
// device's bookkeeping is under its mutex; callbacks run with no lock held.
#include "platform/audio/waveout.h"

#include <SDL2/SDL.h>
#include <gsm.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/sdl/sdl.h"

namespace {

using Clock = std::chrono::steady_clock;

enum class SinkKind { Sdl, Null, Fast, Wav };

constexpr uint32_t kGsmBlockBytes = 65;
constexpr uint32_t kGsmBlockSamples = 320;
constexpr uint32_t kGsmFirstHalf = 33;
constexpr uint32_t kMinRate = 1000;
constexpr uint32_t kMaxRate = 192000;
constexpr auto kSdlPoll = std::chrono::milliseconds(5);

struct Device {
  std::mutex m;
  std::condition_variable cv;
  std::deque<WAVEHDR*> queue;  // written and not yet handed back, in order
  bool paused = false;
  bool closing = false;
  bool resetting = false;  // the worker takes no block while a reset runs
  bool busy = false;       // the worker holds a block it took off the queue
  // Blocks marked done whose WOM_DONE callbacks are still running: their
  // owner reads the header in the callback, so it stays prepared until then.
  std::vector<WAVEHDR*> handing;

  SinkKind kind = SinkKind::Fast;
  bool gsm610 = false;
  WAVEFORMATEX fmt{};
  uint32_t outChannels = 0, outBits = 0;  // what the sink receives
  LPWAVECALLBACK callback = nullptr;
  DWORD_PTR instance = 0;
  std::thread worker;

  gsm decoder = nullptr;
  gsm_byte gsmFrame[kGsmBlockBytes];
  std::vector<uint8_t> rendered;

  // null sink: the front block plays until frontDeadline; while paused the
  // rest of its time is kept in frontLeft.
  bool frontStarted = false;
  Clock::time_point frontDeadline;
  Clock::duration frontLeft{};

  // sdl sink: the first `pushed` blocks of the queue are in SDL's queue;
  // pushEnds[i] is the byte count pushed up to the end of block i.
  SDL_AudioDeviceID sdl = 0;
  uint64_t pushedBytes = 0;
  std::deque<uint64_t> pushEnds;
  uint32_t sdlAheadBytes = 0;

  // wav sink
  FILE* wav = nullptr;
  uint64_t wavDataBytes = 0;
};

std::mutex g_devicesLock;
std::set<Device*> g_devices;
std::atomic<uint32_t> g_level{0xFFFFFFFFu};
std::mutex g_sdlLock;  // one device opens or closes at a time

Device* findDevice(HWAVEOUT h) {
  std::lock_guard<std::mutex> lock(g_devicesLock);
  auto* d = reinterpret_cast<Device*>(h);
  return g_devices.count(d) ? d : nullptr;
}

bool validFormat(const WAVEFORMATEX* f) {
  if (f->nSamplesPerSec < kMinRate || f->nSamplesPerSec > kMaxRate) return false;
  if (f->wFormatTag == WAVE_FORMAT_PCM) {
    if (f->nChannels < 1 || f->nChannels > 2) return false;
    if (f->wBitsPerSample != 8 && f->wBitsPerSample != 16) return false;
    return f->nBlockAlign == f->nChannels * f->wBitsPerSample / 8;
  }
  if (f->wFormatTag == WAVE_FORMAT_GSM610) {
    if (f->nChannels != 1 || f->nBlockAlign != kGsmBlockBytes || f->cbSize < 2) return false;
    WORD samplesPerBlock;
    std::memcpy(&samplesPerBlock, reinterpret_cast<const uint8_t*>(f) + sizeof(WAVEFORMATEX), 2);
    return samplesPerBlock == kGsmBlockSamples;
  }
  return false;
}

// Bytes per second of what the sink receives.
uint32_t outBytesPerSecond(const Device& d) {
  return d.fmt.nSamplesPerSec * d.outChannels * (d.outBits / 8);
}

int32_t scaleSample(int32_t s, uint32_t level) {
  if (level >= 0xFFFF) return s;
  return static_cast<int32_t>(static_cast<int64_t>(s) * level / 0xFFFF);
}

// What the sink receives of one block.
struct Rendered {
  const uint8_t* data;
  size_t bytes;
};

// Renders one block as the sink receives it: GSM decoded to 16-bit, then
// the device level applied per channel. PCM at full level is the block's
// own data.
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
      int32_t s = static_cast<int32_t>(d.rendered[i]) - 128;
      d.rendered[i] = static_cast<uint8_t>(scaleSample(s, (ch == 2 && i % 2) ? right : left) + 128);
    }
  }
  return {d.rendered.data(), d.rendered.size()};
}

void putLe(std::vector<uint8_t>& v, uint32_t x, int bytes) {
  for (int i = 0; i < bytes; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

void putTag(std::vector<uint8_t>& v, const char* tag) {
  for (const char* c = tag; *c; ++c) v.push_back(static_cast<uint8_t>(*c));
}

std::vector<uint8_t> wavHeader(const Device& d, uint32_t dataBytes) {
  std::vector<uint8_t> h;
  h.reserve(44);
  const uint32_t align = d.outChannels * d.outBits / 8;
  putTag(h, "RIFF");
  putLe(h, 36 + dataBytes, 4);
  putTag(h, "WAVEfmt ");
  putLe(h, 16, 4);
  putLe(h, WAVE_FORMAT_PCM, 2);
  putLe(h, d.outChannels, 2);
  putLe(h, d.fmt.nSamplesPerSec, 4);
  putLe(h, d.fmt.nSamplesPerSec * align, 4);
  putLe(h, align, 2);
  putLe(h, d.outBits, 2);
  putTag(h, "data");
  putLe(h, dataBytes, 4);
  return h;
}

void finishWav(Device& d) {
  if (!d.wav) return;
  uint32_t bytes = static_cast<uint32_t>(std::min<uint64_t>(d.wavDataBytes, 0xFFFFFFFFu - 36));
  std::vector<uint8_t> h = wavHeader(d, bytes);
  if (std::fseek(d.wav, 0, SEEK_SET) == 0) std::fwrite(h.data(), 1, h.size(), d.wav);
  std::fclose(d.wav);
  d.wav = nullptr;
}

// Header flags are read by the owner while the worker hands blocks back,
// so every change of them is one atomic operation.
std::atomic_ref<DWORD> flagsOf(WAVEHDR* h) { return std::atomic_ref<DWORD>(h->dwFlags); }

void markDone(WAVEHDR* h) {
  flagsOf(h).fetch_or(WHDR_DONE);
  flagsOf(h).fetch_and(~static_cast<DWORD>(WHDR_INQUEUE));
}

// Hands blocks back to the owner; runs with no lock held.
void deliver(Device& d, const std::vector<WAVEHDR*>& done) {
  for (WAVEHDR* h : done)
    if (d.callback)
      d.callback(reinterpret_cast<HWAVEOUT>(&d), WOM_DONE, d.instance, reinterpret_cast<DWORD_PTR>(h), 0);
}

Clock::duration blockDuration(const Device& d, const WAVEHDR* h) {
  uint64_t frames;
  if (d.gsm610)
    frames = static_cast<uint64_t>(h->dwBufferLength / kGsmBlockBytes) * kGsmBlockSamples;
  else
    frames = h->dwBufferLength / d.fmt.nBlockAlign;
  return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(frames * 1000000000ull /
                                                                               d.fmt.nSamplesPerSec));
}

bool mayTake(const Device& d) { return !d.paused && !d.resetting && !d.closing; }

// Takes the front block off the queue for the worker: the caller holds the
// lock, and releases the block with releaseTaken after delivering it.
WAVEHDR* takeFront(Device& d) {
  WAVEHDR* h = d.queue.front();
  d.queue.pop_front();
  d.busy = true;
  d.handing.assign(1, h);
  return h;
}

void releaseTaken(Device& d, std::unique_lock<std::mutex>& lock) {
  lock.lock();
  d.busy = false;
  d.handing.clear();
  d.cv.notify_all();
}

void runImmediate(Device& d, std::unique_lock<std::mutex>& lock) {
  WAVEHDR* h = takeFront(d);
  lock.unlock();
  // The fast sink discards what it takes; only the file sink renders.
  if (d.wav) {
    const Rendered r = renderBlock(d, h);
    if (r.bytes != 0) {
      std::fwrite(r.data, 1, r.bytes, d.wav);
      d.wavDataBytes += r.bytes;
    }
  }
  markDone(h);
  deliver(d, {h});
  releaseTaken(d, lock);
}

void runNull(Device& d, std::unique_lock<std::mutex>& lock) {
  WAVEHDR* front = d.queue.front();
  if (!d.frontStarted) {
    d.frontStarted = true;
    d.frontDeadline = Clock::now() + blockDuration(d, front);
  }
  bool waitedOut = !d.cv.wait_until(lock, d.frontDeadline, [&] {
    return !mayTake(d) || d.queue.empty() || d.queue.front() != front;
  });
  if (!waitedOut) return;  // paused, reset or closing: look again
  d.frontStarted = false;
  WAVEHDR* h = takeFront(d);
  lock.unlock();
  markDone(h);
  deliver(d, {h});
  releaseTaken(d, lock);
}

void runSdl(Device& d, std::unique_lock<std::mutex>& lock) {
  // Keep a short lead in SDL's queue so that volume changes are heard soon.
  while (d.pushEnds.size() < d.queue.size() && SDL_GetQueuedAudioSize(d.sdl) < d.sdlAheadBytes) {
    WAVEHDR* h = d.queue[d.pushEnds.size()];
    d.busy = true;
    lock.unlock();
    const Rendered r = renderBlock(d, h);
    if (r.bytes != 0) SDL_QueueAudio(d.sdl, r.data, static_cast<Uint32>(r.bytes));
    lock.lock();
    d.busy = false;
    d.cv.notify_all();
    d.pushedBytes += r.bytes;
    d.pushEnds.push_back(d.pushedBytes);
    if (!mayTake(d)) return;
  }
  uint64_t played = d.pushedBytes - SDL_GetQueuedAudioSize(d.sdl);
  std::vector<WAVEHDR*> done;
  while (!d.pushEnds.empty() && d.pushEnds.front() <= played) {
    d.pushEnds.pop_front();
    done.push_back(d.queue.front());
    d.queue.pop_front();
  }
  if (!done.empty()) {
    d.busy = true;
    d.handing = done;
    lock.unlock();
    for (WAVEHDR* h : done) markDone(h);
    deliver(d, done);
    releaseTaken(d, lock);
    return;
  }
  d.cv.wait_for(lock, kSdlPoll);
}

void workerMain(Device* dp) {
  Device& d = *dp;
  std::unique_lock<std::mutex> lock(d.m);
  while (!d.closing) {
    if (!mayTake(d) || d.queue.empty()) {
      d.cv.wait(lock);
      continue;
    }
    switch (d.kind) {
      case SinkKind::Fast:
      case SinkKind::Wav: runImmediate(d, lock); break;
      case SinkKind::Null: runNull(d, lock); break;
      case SinkKind::Sdl: runSdl(d, lock); break;
    }
  }
}

MMRESULT openSdl(Device& d) {
  std::lock_guard<std::mutex> lock(g_sdlLock);
  if (!sdl::Start(SDL_INIT_AUDIO)) return MMSYSERR_NODRIVER;
  SDL_AudioSpec want{}, have{};
  want.freq = static_cast<int>(d.fmt.nSamplesPerSec);
  want.format = d.outBits == 8 ? AUDIO_U8 : AUDIO_S16LSB;
  want.channels = static_cast<Uint8>(d.outChannels);
  want.samples = 1024;
  want.callback = nullptr;  // fed with SDL_QueueAudio; SDL converts to what the hardware needs
  d.sdl = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (d.sdl == 0) {
    sdl::Stop(SDL_INIT_AUDIO);
    return MMSYSERR_NODRIVER;
  }
  d.sdlAheadBytes = std::max<uint32_t>(outBytesPerSecond(d) / 5, 4096);
  SDL_PauseAudioDevice(d.sdl, 0);
  return MMSYSERR_NOERROR;
}

void closeSdl(Device& d) {
  if (!d.sdl) return;
  std::lock_guard<std::mutex> lock(g_sdlLock);
  SDL_CloseAudioDevice(d.sdl);
  d.sdl = 0;
  sdl::Stop(SDL_INIT_AUDIO);
}

// Picks the sink from QMTARVO_AUDIO; false for an unknown choice.
bool chooseSink(SinkKind& kind, std::string& path) {
  const char* env = std::getenv("QMTARVO_AUDIO");
  std::string v = env ? env : "";
  if (v.empty() || v == "sdl") kind = SinkKind::Sdl;
  else if (v == "null") kind = SinkKind::Null;
  else if (v == "fast") kind = SinkKind::Fast;
  else if (v.rfind("wav:", 0) == 0 && v.size() > 4) {
    kind = SinkKind::Wav;
    path = v.substr(4);
  } else
    return false;
  return true;
}

void releaseDevice(Device* d) {
  if (d->decoder) gsm_destroy(d->decoder);
  delete d;
}

}  // namespace

UINT waveOutGetNumDevs() { return 1; }

MMRESULT waveOutOpen(LPHWAVEOUT phwo, UINT uDeviceID, LPCWAVEFORMATEX pwfx, DWORD_PTR dwCallback,
                     DWORD_PTR dwInstance, DWORD fdwOpen) {
  if (uDeviceID != 0 && uDeviceID != WAVE_MAPPER) return MMSYSERR_BADDEVICEID;
  if (!pwfx) return MMSYSERR_INVALPARAM;
  DWORD callbackType = fdwOpen & CALLBACK_TYPEMASK;
  if (callbackType != CALLBACK_FUNCTION && callbackType != CALLBACK_NULL) return MMSYSERR_INVALFLAG;
  if (!validFormat(pwfx)) return WAVERR_BADFORMAT;
  if (fdwOpen & WAVE_FORMAT_QUERY) return MMSYSERR_NOERROR;
  if (!phwo) return MMSYSERR_INVALPARAM;
  *phwo = nullptr;

  SinkKind kind;
  std::string path;
  if (!chooseSink(kind, path)) return MMSYSERR_NODRIVER;

  auto* d = new Device;
  d->kind = kind;
  d->fmt = *pwfx;
  d->gsm610 = pwfx->wFormatTag == WAVE_FORMAT_GSM610;
  d->outChannels = d->gsm610 ? 1 : pwfx->nChannels;
  d->outBits = d->gsm610 ? 16 : pwfx->wBitsPerSample;
  d->callback = callbackType == CALLBACK_FUNCTION ? reinterpret_cast<LPWAVECALLBACK>(dwCallback) : nullptr;
  d->instance = dwInstance;
  if (d->gsm610) {
    d->decoder = gsm_create();
    int one = 1;
    if (!d->decoder || gsm_option(d->decoder, GSM_OPT_WAV49, &one) < 0) {
      releaseDevice(d);
      return MMSYSERR_NOMEM;
    }
  }
  if (kind == SinkKind::Sdl) {
    MMRESULT r = openSdl(*d);
    if (r != MMSYSERR_NOERROR) {
      releaseDevice(d);
      return r;
    }
  } else if (kind == SinkKind::Wav) {
    d->wav = std::fopen(path.c_str(), "wb");
    std::vector<uint8_t> h = wavHeader(*d, 0);
    if (!d->wav || std::fwrite(h.data(), 1, h.size(), d->wav) != h.size()) {
      if (d->wav) std::fclose(d->wav);
      releaseDevice(d);
      return MMSYSERR_ERROR;
    }
  }
  {
    std::lock_guard<std::mutex> lock(g_devicesLock);
    g_devices.insert(d);
  }
  d->worker = std::thread(workerMain, d);
  *phwo = reinterpret_cast<HWAVEOUT>(d);
  if (d->callback) d->callback(*phwo, WOM_OPEN, d->instance, 0, 0);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT hwo) {
  Device* d = findDevice(hwo);
  if (!d) return MMSYSERR_INVALHANDLE;
  {
    std::lock_guard<std::mutex> lock(d->m);
    if (!d->queue.empty() || d->busy) return WAVERR_STILLPLAYING;
    d->closing = true;
    d->cv.notify_all();
  }
  d->worker.join();
  {
    std::lock_guard<std::mutex> lock(g_devicesLock);
    g_devices.erase(d);
  }
  closeSdl(*d);
  finishWav(*d);
  if (d->callback) d->callback(hwo, WOM_CLOSE, d->instance, 0, 0);
  releaseDevice(d);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) {
  if (!findDevice(hwo)) return MMSYSERR_INVALHANDLE;
  if (!pwh || cbwh < sizeof(WAVEHDR) || !pwh->lpData) return MMSYSERR_INVALPARAM;
  if (flagsOf(pwh).load() & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  flagsOf(pwh).fetch_or(WHDR_PREPARED);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) {
  Device* d = findDevice(hwo);
  if (!d) return MMSYSERR_INVALHANDLE;
  if (!pwh || cbwh < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  std::lock_guard<std::mutex> lock(d->m);
  if (flagsOf(pwh).load() & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  if (std::find(d->handing.begin(), d->handing.end(), pwh) != d->handing.end()) return WAVERR_STILLPLAYING;
  flagsOf(pwh).fetch_and(~static_cast<DWORD>(WHDR_PREPARED));
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutWrite(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) {
  Device* d = findDevice(hwo);
  if (!d) return MMSYSERR_INVALHANDLE;
  if (!pwh || cbwh < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  std::lock_guard<std::mutex> lock(d->m);
  DWORD flags = flagsOf(pwh).load();
  if (!(flags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
  if (flags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  flagsOf(pwh).fetch_or(WHDR_INQUEUE);
  flagsOf(pwh).fetch_and(~static_cast<DWORD>(WHDR_DONE));
  d->queue.push_back(pwh);
  d->cv.notify_all();
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutPause(HWAVEOUT hwo) {
  Device* d = findDevice(hwo);
  if (!d) return MMSYSERR_INVALHANDLE;
  std::lock_guard<std::mutex> lock(d->m);
  if (d->paused) return MMSYSERR_NOERROR;
  d->paused = true;
  if (d->frontStarted) d->frontLeft = std::max(d->frontDeadline - Clock::now(), Clock::duration::zero());
  if (d->sdl) SDL_PauseAudioDevice(d->sdl, 1);
  d->cv.notify_all();
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutRestart(HWAVEOUT hwo) {
  Device* d = findDevice(hwo);
  if (!d) return MMSYSERR_INVALHANDLE;
  std::lock_guard<std::mutex> lock(d->m);
  if (!d->paused) return MMSYSERR_NOERROR;
  d->paused = false;
  if (d->frontStarted) d->frontDeadline = Clock::now() + d->frontLeft;
  if (d->sdl) SDL_PauseAudioDevice(d->sdl, 0);
  d->cv.notify_all();
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutReset(HWAVEOUT hwo) {
  Device* d = findDevice(hwo);
  if (!d) return MMSYSERR_INVALHANDLE;
  std::vector<WAVEHDR*> done;
  {
    std::unique_lock<std::mutex> lock(d->m);
    d->resetting = true;
    d->cv.notify_all();
    d->cv.wait(lock, [&] { return !d->busy; });
    if (d->sdl) SDL_ClearQueuedAudio(d->sdl);
    d->pushEnds.clear();
    d->pushedBytes = 0;
    d->frontStarted = false;
    done.assign(d->queue.begin(), d->queue.end());
    d->queue.clear();
    for (WAVEHDR* h : done) markDone(h);
    d->busy = true;  // keep a close from overtaking the deliveries below
    d->handing = done;
  }
  deliver(*d, done);
  std::lock_guard<std::mutex> lock(d->m);
  d->busy = false;
  d->handing.clear();
  d->resetting = false;
  d->cv.notify_all();
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutSetVolume(HWAVEOUT hwo, DWORD dwVolume) {
  if (hwo && !findDevice(hwo)) return MMSYSERR_INVALHANDLE;
  g_level.store(dwVolume);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutGetVolume(HWAVEOUT hwo, LPDWORD pdwVolume) {
  if (hwo && !findDevice(hwo)) return MMSYSERR_INVALHANDLE;
  if (!pdwVolume) return MMSYSERR_INVALPARAM;
  *pdwVolume = g_level.load();
  return MMSYSERR_NOERROR;
}
