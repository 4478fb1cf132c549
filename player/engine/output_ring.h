// The audio output: the wave-out device and a ring of up to 32 blocks
// carved from one memory area. The playback loops fill and queue the blocks
// in turn; the device hands each back through WaveOutCallback, which frees
// it, stamps the played position and the peaks, and wakes the loop.
#pragma once

#include <cstdint>

#include "platform/audio/waveout.h"
#include "player/engine/engine.h"

// 1 when the device is open.
uint32_t IsOutputOpen(const AudioOutputArea& out);

// While the ring is first filled the loops give the processor away after
// each block, so that the loader and the window thread run while the
// device starts; a device that takes blocks at once (no real-time pacing)
// needs no such pause. 1 when the pause is to be taken.
uint32_t PrimingPauseWanted(const AudioOutputArea& out);

// Opens the device for formatTag (PCM or GSM 6.10) with the track's format
// fields; `noDirect` drops WAVE_FORMAT_DIRECT. The waveOutOpen result, or
// 97 for another format tag. The device's callback stamps the played
// position into e.format. The device may be synchronous (WAVE_ALLOWSYNC):
// the callback does constant work under no lock, so a sink that takes
// blocks at once may call it inside WriteBlock.
uint32_t OpenOutput(Engine& e, uint32_t channels, uint32_t rate, uint32_t noDirect);

// Sizes, allocates and prepares the ring: 0, 8 (no memory even after
// halving the seconds down to 4, which lowers the snapshot's bufferSeconds
// of its media mode), 87 (more than 32 or no blocks, seconds outside
// 1..16), 97 (format not supported), 9 (an old ring could not be freed) or
// the waveOutPrepareHeader error.
uint32_t PrepareRing(Engine& e, uint32_t seconds, uint32_t blocks, uint32_t channels, uint32_t rate);

// Queues block `index` (its header's dwBufferLength bytes); 0 without
// writing when `length` is 0. The waveOutWrite result.
uint32_t WriteBlock(AudioOutputArea& out, uint32_t index, uint32_t length, uint32_t posStamp, uint32_t peaks);

// The device's callback; acts on WOM_DONE only. `instance` is the output
// area.
void WaveOutCallback(HWAVEOUT device, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2);

// 1 when there is no ring, else 0.
uint32_t ResetOutput(AudioOutputArea& out);
uint32_t PauseOutput(AudioOutputArea& out);
uint32_t RestartOutput(AudioOutputArea& out);

// Unprepares every block and frees the ring. Mode 1 stops at once, any
// other mode lets queued blocks play out. 1 when there is no ring, 9 when
// the memory could not be freed, else 0. The write and completion counts
// since the last collection are handed back (when asked for) and zeroed.
uint32_t ReleaseRing(AudioOutputArea& out, uint32_t mode, uint32_t* writes = nullptr, uint32_t* completions = nullptr);

// The waveOutClose result, 0 when already closed.
uint32_t CloseOutput(AudioOutputArea& out);

// waveOutSetVolume on device 0: with `useTable` the value is a volume 0..63
// turned into a level for both channels, else a level pair as is.
uint32_t SetOutputVolume(uint32_t value, uint32_t useTable);
// The device's level pair, 0 when it cannot be read.
uint32_t GetOutputVolume();

// The device level of one channel for volume 0..63.
uint32_t VolumeLevel(uint32_t volume);

// Takes the starting volume from the device: a level of 0 means the device
// does not report it, so the output is closed after every track and 0x9FFF
// is assumed.
void TakeInitialVolume(AudioOutputArea& out);
