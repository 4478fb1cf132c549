// The MP3 playback loop: plays the track named by trackPath to its end on
// the play control thread, decoding frame after frame straight into the
// free block of the output ring.
#pragma once

#include <cstdint>

// 0 when the track ended (end of data, a failed refill, or a stop); 8 when
// the bit reservoir cannot be allocated; 999 for an empty file; otherwise
// the error of the open, the cache, the output device, the ring, a wait for
// a free block or a block write.
uint32_t PlayMp3Track();

// The end-of-track clean-up, run on every exit once the loop has begun;
// returns `result`.
uint32_t EndMp3Track(uint32_t result);
