// The fast sink: every block is taken the moment it is queued and its sound
// is thrown away, so a track plays as fast as the loop can decode it.
#include "platform/audio/device.h"

namespace waveout {

namespace {

void runFast(Device& d, std::unique_lock<std::mutex>& lock) { handBackFront(d, lock, nullptr); }

}  // namespace

const Sink kFastSink = {kAudioSinkFast, nullptr, nullptr, nullptr, runFast, nullptr, nullptr, nullptr};

}  // namespace waveout
