// The null sink: silent, but each block takes as long as its sound lasts,
// so that a track plays in real time (pause and reset behave as on a
// device).
#include "platform/audio/device.h"

#include <algorithm>

namespace waveout {

namespace {

void runNull(Device& d, std::unique_lock<std::mutex>& lock) {
  WAVEHDR* front = d.queue.front();
  if (!d.frontStarted) {
    d.frontStarted = true;
    d.frontDeadline = Clock::now() + blockDuration(d, front);
  }
  const bool waitedOut = !d.cv.wait_until(lock, d.frontDeadline, [&] {
    return d.paused || d.resetting || d.closing || d.queue.empty() || d.queue.front() != front;
  });
  if (!waitedOut) return;  // paused, reset or closing: look again
  d.frontStarted = false;
  handBackFront(d, lock, nullptr);
}

// A pause keeps what is left of the front block's time.
void pauseNull(Device& d, bool paused) {
  if (!d.frontStarted) return;
  if (paused)
    d.frontLeft = std::max(d.frontDeadline - Clock::now(), Clock::duration::zero());
  else
    d.frontDeadline = Clock::now() + d.frontLeft;
}

void resetNull(Device& d) { d.frontStarted = false; }

}  // namespace

const Sink kNullSink = {"null", false, nullptr, runNull, nullptr, pauseNull, resetNull};

}  // namespace waveout
