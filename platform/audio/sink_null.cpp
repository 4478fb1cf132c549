// The null sink: silent, but each block takes as long as its sound lasts,
// so that a track plays in real time (pause and reset behave as on a
// device).
#include "platform/audio/device.h"

#include <algorithm>

namespace waveout {

bool frontPlayed(Device& d, Pacing& pace, std::unique_lock<std::mutex>& lock) {
  WAVEHDR* front = d.queue.front();
  if (!pace.started) {
    pace.started = true;
    pace.deadline = Clock::now() + blockDuration(d, front);
  }
  const bool waitedOut = !d.cv.wait_until(lock, pace.deadline, [&] {
    return d.paused || d.resetting || d.closing || d.queue.empty() || d.queue.front() != front;
  });
  if (!waitedOut) return false;
  pace.started = false;
  return true;
}

void pausePacing(Pacing& pace, bool paused) {
  if (!pace.started) return;
  if (paused)
    pace.left = std::max(pace.deadline - Clock::now(), Clock::duration::zero());
  else
    pace.deadline = Clock::now() + pace.left;
}

namespace {

void runNull(Device& d, std::unique_lock<std::mutex>& lock) {
  if (frontPlayed(d, privOf<Pacing>(d), lock)) handBackFront(d, lock, nullptr);
}

void pauseNull(Device& d, bool paused) { pausePacing(privOf<Pacing>(d), paused); }

void resetNull(Device& d) { resetPacing(privOf<Pacing>(d)); }

}  // namespace

const Sink kNullSink = {kAudioSinkNull, newSinkPriv<Pacing>, deleteSinkPriv<Pacing>, nullptr, runNull, nullptr, nullptr, pauseNull, resetNull};

}  // namespace waveout
