// Inside the wave-out service (not for its users): one open device, the
// helpers every sink uses to take blocks off its queue and hand them back,
// and the table of sinks. waveout.cpp holds the Win32 functions and the
// worker thread; each sink_*.cpp holds one sink.
//
// The worker thread of a device runs the sink's `run` whenever the queue is
// not empty and the device is neither paused, reset nor closing, with the
// device's lock held. A sink hands a block back with takeFront (under the
// lock), then, with the lock released, markDone and deliver, and finally
// releaseTaken, which takes the lock again. Callbacks never run under the
// lock; a header stays in `handing` until its callback has returned, so that
// it cannot be unprepared under the owner's callback. On a device opened
// with WAVE_ALLOWSYNC, waveOutWrite takes the block itself in the same way
// when the sink takes blocks at once and nothing is ahead of it.
#pragma once

#include <gsm.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/sinks.h"
#include "platform/audio/waveout.h"

namespace waveout {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kGsmBlockBytes = 65;
constexpr uint32_t kGsmBlockSamples = 320;

struct Sink;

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

  const Sink* sink = nullptr;
  bool gsm610 = false;
  WAVEFORMATEX fmt{};
  uint32_t outChannels = 0, outBits = 0;  // what the sink receives
  LPWAVECALLBACK callback = nullptr;
  DWORD_PTR instance = 0;
  bool takesOnWrite = false;  // WAVE_ALLOWSYNC on a sink that takes blocks at once
  std::thread worker;

  gsm decoder = nullptr;
  gsm_byte gsmFrame[kGsmBlockBytes];
  std::vector<uint8_t> rendered;

  // The sink's own record (see Sink::newPriv and privOf).
  void* priv = nullptr;
};

// One way of consuming blocks, chosen by QMTARVO_AUDIO (its name in
// platform/audio/sinks.h). Every entry but `id` and `run` may be null.
struct Sink {
  AudioSinkId id;
  // The sink's own fields, as mpv's audio outputs keep theirs: a record made
  // for each device before `open` and deleted after `close` (see privOf).
  void* (*newPriv)();
  void (*deletePriv)(void* priv);
  // Called once the device's format is set; the argument after the colon.
  MMRESULT (*open)(Device& d, const std::string& argument);
  // One step of the worker (see above).
  void (*run)(Device& d, std::unique_lock<std::mutex>& lock);
  // A sink that takes blocks at once (not real time in kAudioSinks): what
  // it does with one block (null: nothing), with no lock held. Its `run` is
  // runAtOnce; on a synchronous device waveOutWrite calls it as well.
  void (*consume)(Device& d, const WAVEHDR* h);
  // The worker has ended; nothing is queued.
  void (*close)(Device& d);
  // Under the lock: output paused or restarted.
  void (*pause)(Device& d, bool paused);
  // Under the lock, with the worker holding no block: everything queued is
  // dropped.
  void (*reset)(Device& d);
};

// newPriv and deletePriv for a sink whose record is T.
template <typename T>
void* newSinkPriv() {
  return new T();
}
template <typename T>
void deleteSinkPriv(void* priv) {
  delete static_cast<T*>(priv);
}

// The device's record of its sink, which is T.
template <typename T>
T& privOf(Device& d) {
  return *static_cast<T*>(d.priv);
}

extern const Sink kSdlSink;
extern const Sink kNullSink;
extern const Sink kFastSink;
extern const Sink kWavSink;
extern const Sink kRecordSink;

// Real-time pacing (the null and rec sinks): the front block plays until
// `deadline`; while paused the rest of its time is kept in `left`.
struct Pacing {
  bool started = false;
  Clock::time_point deadline;
  Clock::duration left{};
};
// Under the lock: true once the front block's sound has lasted its time;
// false when a pause, reset or close came first (look again).
bool frontPlayed(Device& d, Pacing& pace, std::unique_lock<std::mutex>& lock);
// A pause keeps what is left of the front block's time; a reset forgets it.
void pausePacing(Pacing& pace, bool paused);
inline void resetPacing(Pacing& pace) { pace.started = false; }

// Bytes per second of what the sink receives.
uint32_t outBytesPerSecond(const Device& d);

// Plays through the sink's clock: how long the block lasts.
Clock::duration blockDuration(const Device& d, const WAVEHDR* h);

// What the sink receives of one block: GSM decoded to 16-bit, then the
// device level applied per channel. PCM at full level is the block's own
// data. Valid until the next call for the device.
struct Rendered {
  const uint8_t* data;
  size_t bytes;
};
Rendered renderBlock(Device& d, const WAVEHDR* h);

// Takes the front block off the queue for the worker (lock held); the
// caller releases it with releaseTaken after delivering it.
WAVEHDR* takeFront(Device& d);
void releaseTaken(Device& d, std::unique_lock<std::mutex>& lock);
void markDone(WAVEHDR* h);
// Hands blocks back to the owner; runs with no lock held.
void deliver(Device& d, const std::vector<WAVEHDR*>& done);

// Keeps why the last open found no sink, for waveOutSinkProblem.
void setSinkProblem(const std::string& text);

// The sink taken for one block at a time: hands the front block back once
// `consume` (run without the lock; null: nothing to do) has taken it.
void handBackFront(Device& d, std::unique_lock<std::mutex>& lock, void (*consume)(Device&, const WAVEHDR*));

// The worker's step for a sink that takes blocks at once: the front block
// through the sink's `consume`.
void runAtOnce(Device& d, std::unique_lock<std::mutex>& lock);

}  // namespace waveout
