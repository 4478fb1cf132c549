// The MP3 playback loop: plays the track the links name to its end on the
// play control thread, decoding frame after frame straight into the free
// block of the output ring.
#pragma once

#include <cstdint>

#include "player/engine/engine.h"

// Result code 0 when the track ended (end of data, a failed refill, or a
// stop); 8 when the bit reservoir cannot be allocated; 999 for an empty
// file; otherwise the error of the open, the cache, the output device, the
// ring, a wait for a free block or a block write. In the resume order the
// track starts at the snapshot's resumePos, and the result hands back the
// position to resume from.
LoopResult PlayMp3Track(Engine& e);

// The end-of-track clean-up, run on every exit once the loop has begun;
// returns `result`.
uint32_t EndMp3Track(Engine& e, uint32_t result);
