// The sound device, through SDL2: blocks are pushed into SDL's queue a
// short way ahead of what is heard, and handed back as SDL plays them.
#include <SDL2/SDL.h>
#include <dlfcn.h>

#include <algorithm>

#include "platform/audio/device.h"
#include "platform/sdl/sdl.h"

namespace waveout {

namespace {

constexpr auto kSdlPoll = std::chrono::milliseconds(5);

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

MMRESULT noDevice(const char* what) {
  setSinkProblem(std::string("no sound device (") + what + ": " + SDL_GetError() +
                 "); QMTARVO_AUDIO=null (silent), fast or wav:PATH chooses another audio sink");
  return MMSYSERR_NODRIVER;
}

MMRESULT openSdl(Device& d, const std::string&) {
  std::lock_guard<std::mutex> lock(g_sdlLock);
  silenceAlsa();
  if (!sdl::Start(SDL_INIT_AUDIO)) return noDevice("SDL audio");
  SDL_AudioSpec want{}, have{};
  want.freq = static_cast<int>(d.fmt.nSamplesPerSec);
  want.format = d.outBits == 8 ? AUDIO_U8 : AUDIO_S16LSB;
  want.channels = static_cast<Uint8>(d.outChannels);
  want.samples = 1024;
  want.callback = nullptr;  // fed with SDL_QueueAudio; SDL converts to what the hardware needs
  d.sdl = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (d.sdl == 0) {
    const MMRESULT r = noDevice("SDL");
    sdl::Stop(SDL_INIT_AUDIO);
    return r;
  }
  d.sdlAheadBytes = std::max<uint32_t>(outBytesPerSecond(d) / 5, 4096);
  SDL_PauseAudioDevice(d.sdl, 0);
  return MMSYSERR_NOERROR;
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
    if (d.paused || d.resetting || d.closing) return;
  }
  const uint64_t played = d.pushedBytes - SDL_GetQueuedAudioSize(d.sdl);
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

void closeSdl(Device& d) {
  if (!d.sdl) return;
  std::lock_guard<std::mutex> lock(g_sdlLock);
  SDL_CloseAudioDevice(d.sdl);
  d.sdl = 0;
  sdl::Stop(SDL_INIT_AUDIO);
}

void pauseSdl(Device& d, bool paused) { SDL_PauseAudioDevice(d.sdl, paused ? 1 : 0); }

void resetSdl(Device& d) {
  SDL_ClearQueuedAudio(d.sdl);
  d.pushEnds.clear();
  d.pushedBytes = 0;
}

}  // namespace

const Sink kSdlSink = {"sdl", false, openSdl, runSdl, closeSdl, pauseSdl, resetSdl};

}  // namespace waveout
