// The sound device, through SDL2: blocks are pushed into SDL's queue a
// short way ahead of what is heard, and handed back as SDL plays them.
#include <SDL2/SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <deque>

#include "platform/audio/device.h"
#include "platform/kernel/program.h"
#include "platform/sdl/sdl.h"

namespace waveout {

namespace {

constexpr auto kSdlPoll = std::chrono::milliseconds(5);

// The first pushEnds.size() blocks of the queue are in SDL's queue;
// pushEnds[i] is the byte count pushed up to the end of block i.
struct SdlSink {
  SDL_AudioDeviceID device = 0;
  uint64_t pushedBytes = 0;
  std::deque<uint64_t> pushEnds;
  uint32_t aheadBytes = 0;
};

std::mutex g_sdlLock;  // one device opens or closes at a time

// ALSA reports every card it fails to open on standard error, which would
// land in the middle of a terminal program's screen. Its error handler is
// process-wide: loading the library first and setting a silent handler
// covers the copy SDL loads later. Where there is no ALSA nothing is done.
void ignoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

void silenceAlsa() {
  static std::once_flag once;
  std::call_once(once, [] {
    void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
    if (alsa == nullptr) return;
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"));
    if (set != nullptr) set(ignoreAlsaError);
    // The library stays loaded: SDL and the handler use it for the life of
    // the process.
  });
}

// Which of SDL's audio drivers plays (PipeWire, PulseAudio, ALSA, ...)
// decides where the sound goes; the terminal is told once.
void nameDriverOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    const char* driver = SDL_GetCurrentAudioDriver();
    std::fprintf(stderr, "%s: sound through SDL's %s audio driver\n", ProgramName(), driver ? driver : "unknown");
  });
}

MMRESULT noDevice(const char* what) {
  setSinkProblem(std::string("no sound device (") + what + ": " + SDL_GetError() +
                 "); QMTARVO_AUDIO=" + AudioSinkChoices(kAudioSinkNull) + " chooses another audio sink");
  return MMSYSERR_NODRIVER;
}

MMRESULT openSdl(Device& d, const std::string&) {
  SdlSink& s = privOf<SdlSink>(d);
  std::lock_guard<std::mutex> lock(g_sdlLock);
  silenceAlsa();
  if (!sdl::Start(SDL_INIT_AUDIO)) return noDevice("SDL audio");
  SDL_AudioSpec want{}, have{};
  want.freq = static_cast<int>(d.fmt.nSamplesPerSec);
  want.format = d.outBits == 8 ? AUDIO_U8 : AUDIO_S16LSB;
  want.channels = static_cast<Uint8>(d.outChannels);
  want.samples = 1024;
  want.callback = nullptr;  // fed with SDL_QueueAudio; SDL converts to what the hardware needs
  s.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (s.device == 0) {
    const MMRESULT r = noDevice("SDL");
    sdl::Stop(SDL_INIT_AUDIO);
    return r;
  }
  s.aheadBytes = std::max<uint32_t>(outBytesPerSecond(d) / 5, 4096);
  nameDriverOnce();
  SDL_PauseAudioDevice(s.device, 0);
  return MMSYSERR_NOERROR;
}

void runSdl(Device& d, std::unique_lock<std::mutex>& lock) {
  SdlSink& s = privOf<SdlSink>(d);
  // Keep a short lead in SDL's queue so that volume changes are heard soon.
  while (s.pushEnds.size() < d.queue.size() && SDL_GetQueuedAudioSize(s.device) < s.aheadBytes) {
    WAVEHDR* h = d.queue[s.pushEnds.size()];
    d.busy = true;
    lock.unlock();
    const Rendered r = renderBlock(d, h);
    if (r.bytes != 0) SDL_QueueAudio(s.device, r.data, static_cast<Uint32>(r.bytes));
    lock.lock();
    d.busy = false;
    d.cv.notify_all();
    s.pushedBytes += r.bytes;
    s.pushEnds.push_back(s.pushedBytes);
    if (d.paused || d.resetting || d.closing) return;
  }
  const uint64_t played = s.pushedBytes - SDL_GetQueuedAudioSize(s.device);
  std::vector<WAVEHDR*> done;
  while (!s.pushEnds.empty() && s.pushEnds.front() <= played) {
    s.pushEnds.pop_front();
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

void closeSdl(Device& d) {
  SdlSink& s = privOf<SdlSink>(d);
  if (!s.device) return;
  std::lock_guard<std::mutex> lock(g_sdlLock);
  SDL_CloseAudioDevice(s.device);
  s.device = 0;
  sdl::Stop(SDL_INIT_AUDIO);
}

void pauseSdl(Device& d, bool paused) { SDL_PauseAudioDevice(privOf<SdlSink>(d).device, paused ? 1 : 0); }

void resetSdl(Device& d) {
  SdlSink& s = privOf<SdlSink>(d);
  SDL_ClearQueuedAudio(s.device);
  s.pushEnds.clear();
  s.pushedBytes = 0;
}

}  // namespace

const Sink kSdlSink = {kAudioSinkSdl, newSinkPriv<SdlSink>, deleteSinkPriv<SdlSink>, openSdl, runSdl, nullptr, closeSdl, pauseSdl, resetSdl};

}  // namespace waveout
