// The WAV playback loop: plays the RIFF/WAVE file named by trackPath (PCM
// 8 or 16 bits, or GSM 6.10) on the play control thread, copying the audio
// data block by block from the read-ahead cache into the output ring.
#pragma once

#include <cstdint>

#include "player/engine/cache.h"  // kResultEmptyFile
#include "player/engine/engine.h"

// Result code 0 when the track ended, was stopped or was refused by the
// header check (whose code is then in trackError); 999 for an empty file;
// otherwise the error of the open, the cache, the device, the ring or a
// wait.
LoopResult PlayWavTrack(Engine& e);

// 1 while audio data remains, else 0. Reads the header when needHeader is
// set and refills the window when it runs short; a failure is stored in
// trackError and shown on the error light.
uint32_t NextWavData(Engine& e);

// Applies gain, polarity and channel order to the PCM samples of ring
// block `index` in place; the packed peaks (channel 0 + channel 1 * 65536).
uint32_t ProcessWavBlock(Engine& e, uint32_t index, uint32_t stereoMode);

// The end-of-track clean-up of the WAV loop; returns `result`.
uint32_t EndWavTrack(Engine& e, uint32_t result);

// The lighter clean-up of the remote play loop: leaves the device, the ring
// and the track file alone; the loop's result with code `result`.
LoopResult EndRemoteTrack(Engine& e, uint32_t result);

// Result codes of the WAV loop.
constexpr uint32_t kWavNotRiff = 5001;
constexpr uint32_t kWavNotWaveFmt = 5002;
constexpr uint32_t kWavBadFormatTag = 5003;
constexpr uint32_t kWavNoGsmData = 5005;
