// The null sink: silent, but each block takes as long as its sound lasts,
// so that a track plays in real time (pause and reset behave as on a
// device).
#include "platform/audio/device.h"

#include <algorithm>

namespace waveout {

namespace {

// The front block plays until frontDeadline; while paused the rest of its
// time is kept in frontLeft.
struct NullSink {
  bool frontStarted = false;
  Clock::time_point frontDeadline;
  Clock::duration frontLeft{};
};

void runNull(Device& d, std::unique_lock<std::mutex>& lock) {
  NullSink& n = privOf<NullSink>(d);
  WAVEHDR* front = d.queue.front();
  if (!n.frontStarted) {
    n.frontStarted = true;
    n.frontDeadline = Clock::now() + blockDuration(d, front);
  }
  const bool waitedOut = !d.cv.wait_until(lock, n.frontDeadline, [&] {
    return d.paused || d.resetting || d.closing || d.queue.empty() || d.queue.front() != front;
  });
  if (!waitedOut) return;  // paused, reset or closing: look again
  n.frontStarted = false;
  handBackFront(d, lock, nullptr);
}

// A pause keeps what is left of the front block's time.
void pauseNull(Device& d, bool paused) {
  NullSink& n = privOf<NullSink>(d);
  if (!n.frontStarted) return;
  if (paused)
    n.frontLeft = std::max(n.frontDeadline - Clock::now(), Clock::duration::zero());
  else
    n.frontDeadline = Clock::now() + n.frontLeft;
}

void resetNull(Device& d) { privOf<NullSink>(d).frontStarted = false; }

}  // namespace

const Sink kNullSink = {kAudioSinkNull, newSinkPriv<NullSink>, deleteSinkPriv<NullSink>, nullptr, runNull, nullptr, pauseNull, resetNull};

}  // namespace waveout
