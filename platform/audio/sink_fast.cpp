// The fast sink: every block is taken the moment it is queued and its sound
// is thrown away, so a track plays as fast as the loop can decode it.
#include "platform/audio/device.h"

namespace waveout {

const Sink kFastSink = {kAudioSinkFast, nullptr, nullptr, nullptr, runAtOnce, nullptr, nullptr, nullptr, nullptr};

}  // namespace waveout
