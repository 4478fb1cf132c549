// The MP3 decoder's per-track state and its one-frame decode step.
//
// A track's whole decoder state lives in one Mp3Decoder record: the playback
// loop keeps it in the player state, and tests, tools, benchmarks and the
// fuzzer make their own. The step is split in two so that the playback loop
// can do its seek and fast-forward work between them:
//
//   mp3ResetDecoder(dec)                       at track start and after a seek
//   for each frame (header parsed by the frame finder):
//     rc = mp3BeginFrame(dec, header, frame, frameBytes, frameCount)
//     ... the loop's own tests (seek, fast forward) ...
//     for g in 0 .. headerGranules(header) - 1:
//       rc = mp3DecodeGranule(dec, g, pcm, outputChannels)
//       pcm += 576 * outputChannels
//
// Every call returns 0, or kBadFrame (-2) for a frame that must be skipped.
// Nothing is allocated and no PCM is copied: each granule's samples are
// synthesized straight into the caller's destination.
#pragma once

#include <atomic>

#include <cstdint>

#include "player/decoder/mp3_backend.h"
#include "player/decoder/mp3_types.h"

// Samples per granule and channel.
inline constexpr int32_t kGranuleSamples = 576;

// What the sub-band effects apply; the caller sets these and may change them
// between granules.
struct Mp3Effects {
  int32_t eqSubbandDb[2][32];  // per channel and sub-band, dB in steps of 3
  int32_t channelGainDb[2];    // per channel, dB in steps of 3
  int32_t stereoMode;          // 0 as decoded, 1 exchanged, 2 ch 0 inverted, 3 exchanged + ch 1 inverted
  int32_t vuMode;              // peaks are collected only when not 0
};

// The filter bank's overlap holds the second half of the last granule's
// sound, whose aliasing only the next granule of the same stream cancels.
// After a gap (a concealed granule, a rejected frame, a broken stream)
// nothing cancels it: the gap's tail is faded out and the next decoded
// granule, which starts without its own predecessor, is faded in up to half
// its level and the one after it rises to full, so that neither rises above
// the sound around them.
inline constexpr int32_t kOverlapUnplayed = 0;  // nothing decoded since the reset
inline constexpr int32_t kOverlapCarried = 1;   // it belongs to the next granule
inline constexpr int32_t kOverlapBroken = 2;    // a gap since the last decoded granule
inline constexpr int32_t kOverlapRising = 3;    // the last granule was faded in

struct Mp3Decoder {
  // Inputs set by the caller.
  Mp3Effects effects;
  int32_t crcCheck;            // 1: protected frames are checked

  // The current frame.
  FrameHeader header;
  SideInfo sideInfo;
  int32_t frameCount;          // 1 during the first frame after a (re)start: it is faded in
  int32_t crcRegister;         // result of the last frame check; -1 when it failed

  // Bit reservoir; reservoir.reservoir is the caller's buffer of
  // kReservoirBufferBytes bytes.
  BitReservoir reservoir;

  ScaleFactors scaleFactors[2];
  int32_t nonZero[2][2];                         // [granule][channel]
  int32_t overlap[2][kGranuleSamples];           // hybrid filter bank state
  int32_t activeSubbands[2];
  alignas(64) int32_t subbandSamples[2][kGranuleSamples];  // [ch][18 slots x 32 sub-bands], Q24
  alignas(64) int32_t synthV[2][kSynthHistory];  // polyphase synthesis history
  int32_t synthPhase[2];

  // Granules whose scale factors or Huffman data were inconsistent and were
  // played as silence instead (counted, never cleared by the decoder).
  int32_t concealedGranules;
  // Whether the filter bank's overlap belongs to the next granule
  // (kOverlap... above); kept by the decoder.
  int32_t overlapState;

  // Packed peak levels (channel 0 low half, channel 1 high half) collected
  // since the caller last cleared it.
  uint32_t peaks;
};

// Sets up a decoder on `reservoirBuffer` (kReservoirBufferBytes bytes) with
// flat effects (no equalizer, 0 dB, channels as decoded, no peaks) and the
// frame check off, then resets it.
void mp3InitDecoder(Mp3Decoder& dec, uint8_t* reservoirBuffer);

// Clears what a track start or a seek clears: reservoir fill, overlap,
// active sub-bands, synthesis history and phase, scale factors, peaks.
// Keeps the buffer, the effects and crcCheck.
void mp3ResetDecoder(Mp3Decoder& dec);

// The stream did not go on where the last frame ended (a damaged stretch
// was searched over): the reservoir's bytes are not the ones the next
// frames refer to, so they are dropped; a frame that refers back to them
// is then rejected instead of decoded from the wrong bytes. The filter
// bank's overlap and the synthesis history are dropped too: added to the
// sound of a frame they do not belong to, or cut off, they could ring above
// either; the next decoded granule is faded in.
void mp3StreamBroken(Mp3Decoder& dec);

// Fills effects.eqSubbandDb from the 16 equalizer slider steps (1..9, 5 is
// 0 dB; any other value counts as 5) when `loudnessOn`, else flat; and
// effects.channelGainDb from the two gain steps (same scale).
void mp3SetEqualizer(Mp3Effects& effects, const int32_t eqBands[16], int32_t loudnessOn);
void mp3SetGain(Mp3Effects& effects, const int32_t gainSteps[2]);

// First half of the step for one frame: `frame` points at the frame's header
// (already parsed into `header`) and holds `frameBytes` readable bytes, the
// frame length (for a free-format frame, bit-rate index 0, the length the
// caller measured between its header and the next). Parses the side information, runs the frame check when
// crcCheck is on and the frame is protected, and appends the main data to
// the reservoir. `frameCount` is the caller's frame counter (1 for the first
// frame after a (re)start, which is faded in). Returns kBadFrame for a frame
// shorter than its header says, bad or implausible side information (more
// big values than lines, granules longer than the main data the frame can
// reach), a failed check, or main data that refers to bytes the reservoir
// never received; the main data of a frame with bad side information or a
// failed check is still appended, since the next frames count back over
// it. Once something was played, the next granule decoded after a rejected
// frame is faded in (the frame leaves a gap).
int32_t mp3BeginFrame(Mp3Decoder& dec, const FrameHeader& header, const uint8_t* frame,
                      int32_t frameBytes, int32_t frameCount);

// Second half, once per granule g (0, and 1 for MPEG-1) of a frame that
// mp3BeginFrame accepted: scale factors, Huffman data, dequantization and
// stereo, hybrid filter bank, sub-band effects and synthesis. Writes
// 576 * outputChannels 16-bit samples at `pcm`, interleaved when
// outputChannels is 2, with the channels exchanged for effects.stereoMode
// 1 and 3. An output slot whose channel the frame does not carry (a mono
// frame in a two-channel output) repeats channel 0. A granule whose scale
// factors or Huffman data are inconsistent is played as silence (the
// previous granule's tail faded out) and counted in concealedGranules; the
// next decoded granule is faded in. Returns kBadFrame, with the destination
// possibly partly written, when a later stage rejects the granule.
int32_t mp3DecodeGranule(Mp3Decoder& dec, int32_t granule, int16_t* pcm, int32_t outputChannels);

// Test-only fault switch: while it is set, the next granule to be decoded
// reads an unmapped address (a real access violation inside the decoder)
// after clearing the switch. Tests use it to show that a fault in a playing
// track is survived; nothing else sets it.
extern std::atomic<uint32_t> g_mp3TestFault;

